#include "engine/spatial/zPolygon.h"

#include "engine/mesh/zMaterial.h"
#include "engine/render/zLightMap.h"

#include <memory>
#include <vector>

namespace {

// The frame's transforms; entry 0 is never handed out. Kept in a deque-like
// list of blocks so that handed-out pointers stay valid while it grows.
constexpr int kBlock = 4096;
std::vector<std::unique_ptr<zCVertexTransform[]>> poolBlocks;
int poolCount = 1;

zCVertexTransform* PoolAt(int index) {
    return &poolBlocks[static_cast<size_t>(index / kBlock)][index % kBlock];
}

}  // namespace

void zCVertexTransform::ResetFramePool() {
    for (int i = 1; i < poolCount; ++i) {
        zCVertexTransform* t = PoolAt(i);
        if (t->vertex) t->vertex->transformSlot = 0;
        *t = zCVertexTransform();
    }
    poolCount = 1;
}

int zCVertexTransform::GetFramePoolCount() { return poolCount - 1; }

zCPolyVertex::~zCPolyVertex() {
    if (transformSlot > 0 && transformSlot < poolCount) PoolAt(transformSlot)->vertex = nullptr;
    transformSlot = 0;
}

zCVertexTransform* zCPolyVertex::AcquireTransform() {
    if (transformSlot > 0 && transformSlot < poolCount) return PoolAt(transformSlot);
    if (poolCount / kBlock >= static_cast<int>(poolBlocks.size())) poolBlocks.push_back(std::make_unique<zCVertexTransform[]>(kBlock));
    transformSlot = poolCount++;
    zCVertexTransform* t = PoolAt(transformSlot);
    *t = zCVertexTransform();
    t->vertex = this;
    return t;
}

zCVertexTransform* zCPolyVertex::GetTransform() const {
    return transformSlot > 0 && transformSlot < poolCount ? PoolAt(transformSlot) : nullptr;
}

zCPolygon::zCPolygon() = default;

zCPolygon::~zCPolygon() {
    SetMaterial(nullptr);
    SetLightMap(nullptr);
    ReleaseVertArrays();
}

void zCPolygon::ReleaseVertArrays() {
    if (clipVertList == vertList) clipVertList = nullptr, clipFeatList = nullptr, numClipVert = 0;
    delete[] vertList;
    delete[] featList;
    delete[] featBlock;
    vertList = nullptr;
    featList = nullptr;
    featBlock = nullptr;
    numVert = 0;
}

void zCPolygon::ReserveVerts(int n) {
    if (n <= 0) return;
    const int total = numVert + n > 255 ? 255 : numVert + n;
    auto* verts = new zCPolyVertex*[total]();
    auto* feats = new zCPolyFeature*[total];
    auto* block = new zCPolyFeature[total];
    for (int i = 0; i < numVert; ++i) {
        verts[i] = vertList[i];
        block[i] = *featList[i];
    }
    for (int i = 0; i < total; ++i) feats[i] = &block[i];
    const bool clipWasOwn = clipVertList == vertList && vertList;
    delete[] vertList;
    delete[] featList;
    delete[] featBlock;
    vertList = verts;
    featList = feats;
    featBlock = block;
    numVert = static_cast<uint8_t>(total);
    if (clipWasOwn) UseUnclippedVerts();
}

void zCPolygon::AddVertex(zCPolyVertex* vertex) {
    if (numVert >= 255) return;
    ReserveVerts(1);
    vertList[numVert - 1] = vertex;
}

void zCPolygon::AssignFeature(int index, const zCPolyFeature& feature) {
    if (index < 0 || index > 254) return;
    if (index >= numVert) ReserveVerts(index - numVert + 1);
    *featList[index] = feature;
}

void zCPolygon::SetMaterial(zCMaterial* m) {
    if (m == material) return;
    if (m) m->AddReference();
    if (material) material->Release();
    material = m;
}

void zCPolygon::SetLightMap(zCLightMap* l) {
    if (l == lightmap) return;
    if (l) l->AddReference();
    if (lightmap) lightmap->Release();
    lightmap = l;
}

void zCPolygon::UseUnclippedVerts() {
    clipVertList = vertList;
    clipFeatList = featList;
    numClipVert = numVert;
}
