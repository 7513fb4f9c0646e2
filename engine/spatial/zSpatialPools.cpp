#include "engine/spatial/zSpatialPools.h"

#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace {

// Made on first use and never destroyed: records of meshes that live until
// the end of the program go back to their pool during static destruction.
zCBlockPool* MakePool(size_t recordBytes) { return new zCBlockPool(static_cast<uint32_t>(recordBytes)); }

// The pools exist once static initialisation is over.
struct CreatePools {
    CreatePools() {
        zPolyVertexPool();
        zPolyFeaturePool();
        zPolygonPool();
        zBspBuilderPool();
    }
} createPools;

}  // namespace

zCBlockPool& zPolyVertexPool() {
    static zCBlockPool* pool = MakePool(sizeof(zCPolyVertex));
    return *pool;
}

zCBlockPool& zPolyFeaturePool() {
    static zCBlockPool* pool = MakePool(sizeof(zCPolyFeature));
    return *pool;
}

zCBlockPool& zPolygonPool() {
    static zCBlockPool* pool = MakePool(sizeof(zCPolygon));
    return *pool;
}

static_assert(sizeof(zCBspBuildNode) <= zBSP_BUILDER_RECORD_BYTES, "the builder's records fit the pool's blocks");

zCBlockPool& zBspBuilderPool() {
    static zCBlockPool* pool = MakePool(zBSP_BUILDER_RECORD_BYTES);
    return *pool;
}

void* zAllocPoolBlock(const zCBlockPool& pool, size_t count) {
    return ::operator new[](pool.GetBlockSize() * (count ? count : 1));
}

void zAdoptPoolBlock(zCBlockPool& pool, void* block, size_t count) {
    if (!block) return;
    pool.AddChunk(block, static_cast<int32_t>(count), false);
}

void zFreePoolBlock(void* block) { ::operator delete[](block); }

// ---- the records' allocation ----

void* zCBspBuildNode::operator new(size_t size) {
    if (size > zBSP_BUILDER_RECORD_BYTES) return ::operator new(size);
    return zBspBuilderPool().Alloc();
}

void zCBspBuildNode::operator delete(void* p, size_t size) {
    if (!p) return;
    if (size > zBSP_BUILDER_RECORD_BYTES) ::operator delete(p);
    else zBspBuilderPool().Free(p);
}

void* zCPolyVertex::operator new(size_t size) {
    if (size != sizeof(zCPolyVertex)) return ::operator new(size);
    return zPolyVertexPool().Alloc();
}

void zCPolyVertex::operator delete(void* p, size_t size) {
    if (!p) return;
    if (size != sizeof(zCPolyVertex)) ::operator delete(p);
    else zPolyVertexPool().Free(p);
}

void* zCPolyFeature::operator new(size_t size) {
    if (size != sizeof(zCPolyFeature)) return ::operator new(size);
    return zPolyFeaturePool().Alloc();
}

void zCPolyFeature::operator delete(void* p, size_t size) {
    if (!p) return;
    if (size != sizeof(zCPolyFeature)) ::operator delete(p);
    else zPolyFeaturePool().Free(p);
}

namespace {

// Feature arrays of up to kPooledCorners corners (and the array's size word)
// come from pools in steps of 32 bytes.
constexpr size_t kPooledCorners = 8;
constexpr size_t kArrayStep = 32;
constexpr size_t kArrayClasses = (kPooledCorners * sizeof(zCPolyFeature) + 2 * sizeof(size_t)) / kArrayStep + 1;

zCBlockPool* FeatureArrayPool(size_t bytes) {
    const size_t index = (bytes + kArrayStep - 1) / kArrayStep;
    if (index == 0 || index >= kArrayClasses) return nullptr;
    static zCBlockPool* pools[kArrayClasses] = {};
    if (!pools[index]) pools[index] = MakePool(index * kArrayStep);
    return pools[index];
}

}  // namespace

void* zCPolyFeature::operator new[](size_t size) {
    if (zCBlockPool* pool = FeatureArrayPool(size)) return pool->Alloc();
    return ::operator new[](size);
}

void zCPolyFeature::operator delete[](void* p, size_t size) {
    if (!p) return;
    if (zCBlockPool* pool = FeatureArrayPool(size)) pool->Free(p);
    else ::operator delete[](p);
}

void* zCPolygon::operator new(size_t size) {
    if (size != sizeof(zCPolygon)) return ::operator new(size);
    return zPolygonPool().Alloc();
}

void zCPolygon::operator delete(void* p, size_t size) {
    if (!p) return;
    if (size != sizeof(zCPolygon)) ::operator delete(p);
    else zPolygonPool().Free(p);
}

// ---- the frame's vertex transforms ----

namespace {

// Entry 0 is never handed out. Blocks keep handed-out pointers valid while
// the pool grows. Made on first use and never destroyed, so vertices that go
// during static destruction still find it.
constexpr int kTransformBlock = 4096;
constexpr int kTransformStart = 20000;

struct FramePool {
    std::vector<std::unique_ptr<zCVertexTransform[]>> blocks;
    int count = 1;
};

FramePool& Frame() {
    static FramePool* pool = new FramePool;
    return *pool;
}

zCVertexTransform* TransformAt(int index) {
    return &Frame().blocks[static_cast<size_t>(index / kTransformBlock)][index % kTransformBlock];
}

}  // namespace

void zCVertexTransform::ResetFramePool() {
    FramePool& frame = Frame();
    for (int i = 1; i < frame.count; ++i) {
        zCVertexTransform* t = TransformAt(i);
        // Vertices clear their entry when they go: a named vertex is alive.
        if (t->vertex && t->vertex->transformSlot == i) const_cast<zCPolyVertex*>(t->vertex)->transformSlot = 0;
        *t = zCVertexTransform();
    }
    frame.count = 1;
}

void zFreeVertexBlock(zCPolyVertex* block, size_t count) {
    if (!block) return;
    FramePool& frame = Frame();
    if (static_cast<size_t>(frame.count - 1) < count) {
        // The vertices hold nothing else: forgetting the transforms that
        // name them is all their destructors would do.
        const auto first = reinterpret_cast<uintptr_t>(block);
        const auto end = reinterpret_cast<uintptr_t>(block + count);
        for (int i = 1; i < frame.count; ++i) {
            zCVertexTransform* t = TransformAt(i);
            const auto at = reinterpret_cast<uintptr_t>(t->vertex);
            if (at >= first && at < end) t->vertex = nullptr;
        }
    } else {
        for (size_t i = 0; i < count; ++i) block[i].~zCPolyVertex();
    }
    zFreePoolBlock(block);
}

zCVertexTransform* zCPolyVertex::GetTransform() const {
    if (transformSlot <= 0 || transformSlot >= Frame().count) return nullptr;
    zCVertexTransform* t = TransformAt(transformSlot);
    return t->vertex == this ? t : nullptr;
}

void zCPolyVertex::ReleaseTransform() {
    if (zCVertexTransform* t = GetTransform()) t->vertex = nullptr;
    transformSlot = 0;
}

zCVertexTransform* zCPolyVertex::AcquireTransform() {
    if (zCVertexTransform* t = GetTransform()) return t;
    FramePool& frame = Frame();
    if (frame.blocks.empty())
        while (static_cast<int>(frame.blocks.size()) * kTransformBlock < kTransformStart)
            frame.blocks.push_back(std::make_unique<zCVertexTransform[]>(kTransformBlock));
    if (frame.count / kTransformBlock >= static_cast<int>(frame.blocks.size()))
        frame.blocks.push_back(std::make_unique<zCVertexTransform[]>(kTransformBlock));
    transformSlot = frame.count++;
    zCVertexTransform* t = TransformAt(transformSlot);
    *t = zCVertexTransform();
    t->vertex = this;
    return t;
}
