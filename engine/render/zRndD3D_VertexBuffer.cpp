/*
 * Keeps vertices in a CPU byte block and hands out typed pointers into it while the buffer is
 * locked. Create fixes the format and size, Lock sets one pointer per component, the caller writes
 * through them, and Unlock takes them away again. Optimize ends writing, after which Lock refuses
 * until ReleaseBuffer and a new Create. The size from StrideOf and the offsets in Lock rest on the
 * same component order, so the two must change together. Live buffers are also entered in a shared
 * list by the constructor and leave it in the destructor.
 */
#include "engine/render/zRndD3D_VertexBuffer.h"

#include "engine/render/zRndD3D.h"

#include <algorithm>

using namespace plat::gfx;

zCLASS_DEFINITION(zCVertexBuffer_D3D, zCVertexBuffer, 0, 0)

std::vector<zCVertexBuffer_D3D*>& zD3D_VertexBufferList() {
    static auto* list = new std::vector<zCVertexBuffer_D3D*>;
    return *list;
}

namespace {
// How often a busy answer of a lock is retried before giving up.
constexpr int kBusyRetries = 1000;
}  // namespace

zCVertexBuffer_D3D::zCVertexBuffer_D3D() : zCVertexBuffer_D3D(nullptr) {}

zCVertexBuffer_D3D::zCVertexBuffer_D3D(zCRnd_D3D* r) : renderer(r) {
    std::vector<zCVertexBuffer_D3D*>& list = zD3D_VertexBufferList();
    if (list.capacity() < 512) list.reserve(512);
    list.push_back(this);
}

zCVertexBuffer_D3D::~zCVertexBuffer_D3D() {
    hasBuffer = false;
    memory.clear();
    std::vector<zCVertexBuffer_D3D*>& list = zD3D_VertexBufferList();
    // The last entry takes the place of the one removed, so the list is not shifted but its order
    // changes. Code that walks the list must not destroy buffers on the way without allowing for
    // this.
    auto it = std::find(list.begin(), list.end(), this);
    if (it != list.end()) {
        *it = list.back();
        list.pop_back();
    }
}

// The lowest texture bit set wins, since the four are alternatives and not a sum. XYZ, NORMAL and
// TEXUV1 give 12 + 12 + 8 = 32 bytes.
int zCVertexBuffer_D3D::StrideOf(uint32_t format) {
    int s = 0;
    if (format & zVBUFFER_VERTFORMAT_XYZ) s += 12;
    if (format & zVBUFFER_VERTFORMAT_XYZRHW) s += 16;
    if (format & zVBUFFER_VERTFORMAT_NORMAL) s += 12;
    if (format & zVBUFFER_VERTFORMAT_COLOR) s += 4;
    if (format & zVBUFFER_VERTFORMAT_TEXUV1) s += 8;
    else if (format & zVBUFFER_VERTFORMAT_TEXUV2) s += 16;
    else if (format & zVBUFFER_VERTFORMAT_TEXUV3) s += 24;
    else if (format & zVBUFFER_VERTFORMAT_TEXUV4) s += 32;
    return s;
}

uint32_t zCVertexBuffer_D3D::GetDeviceLayout() const {
    uint32_t l = 0;
    if (vertexFormat & zVBUFFER_VERTFORMAT_XYZ) l |= VF_XYZ;
    if (vertexFormat & zVBUFFER_VERTFORMAT_XYZRHW) l |= VF_XYZRHW;
    if (vertexFormat & zVBUFFER_VERTFORMAT_NORMAL) l |= VF_NORMAL;
    if (vertexFormat & zVBUFFER_VERTFORMAT_COLOR) l |= VF_DIFFUSE;
    if (vertexFormat & zVBUFFER_VERTFORMAT_TEXUV1) l |= VF_TEX(1);
    else if (vertexFormat & zVBUFFER_VERTFORMAT_TEXUV2) l |= VF_TEX(2);
    else if (vertexFormat & zVBUFFER_VERTFORMAT_TEXUV3) l |= VF_TEX(3);
    else if (vertexFormat & zVBUFFER_VERTFORMAT_TEXUV4) l |= VF_TEX(4);
    return l;
}

// Refuses to replace a buffer that exists; ReleaseBuffer has to come first. The byte count is
// worked out in 64 bits so that the check sees the true product. Zero vertices are accepted and
// leave an empty block.
int zCVertexBuffer_D3D::Create(uint32_t format, int numVert, uint32_t cflags) {
    if (hasBuffer) return 0;
    const int s = StrideOf(format);
    // A size that is negative, or whose bytes do not fit in 32 bits, cannot be made.
    if (numVert < 0 || s == 0 || static_cast<int64_t>(numVert) * s > 0x7FFFFFFF) {
        zCRnd_D3D::Trace("X: [VBD3D]Create: Create VB failed! Error: invalid size");
        return 0;
    }
    memory.assign(static_cast<size_t>(numVert) * static_cast<size_t>(s), 0);
    hasBuffer = true;
    vertexFormat = format;
    numVertex = numVert;
    numVertsFilled = 0;
    createFlags = cflags;
    // Pre-transformed positions win over the other bits. A normal without a colour means the
    // lighting is still to be done; position alone counts as already lit.
    if (format & zVBUFFER_VERTFORMAT_XYZRHW) vertexType = zVBUFFER_VERTTYPE_T_L;
    else if ((format & zVBUFFER_VERTFORMAT_NORMAL) && !(format & zVBUFFER_VERTFORMAT_COLOR))
        vertexType = zVBUFFER_VERTTYPE_UT_UL;
    else vertexType = zVBUFFER_VERTTYPE_UT_L;
    return 1;
}

int zCVertexBuffer_D3D::ReleaseBuffer() {
    memory.clear();
    memory.shrink_to_fit();
    spare.clear();
    spare.shrink_to_fit();
    hasBuffer = false;
    // Clears the optimised bit as well as the locked one, so a buffer created afterwards can be
    // locked again.
    flags = 0;
    ClearComponentPointers();
    return 1;
}

int zCVertexBuffer_D3D::Lock(uint32_t lockFlags) {
    if (!hasBuffer || IsOptimized()) return 0;
    // A lock on a locked buffer succeeds and keeps the pointers already given out. Its flags are
    // ignored, so a discard asked for here does not swap the memory.
    if (IsLocked()) return 1;
    ClearComponentPointers();
    if (renderer) {
        int r = renderer->GetDevice().LockVertexBuffer();
        for (int i = 0; r == ERR_SURFACE_BUSY && i < kBusyRetries; ++i) r = renderer->GetDevice().LockVertexBuffer();
        if (r == ERR_SURFACE_LOST) {
            renderer->SetSurfaceLost(1);
            return 0;
        }
        if (r < 0) {
            zCRnd_D3D::Trace("X: [VBD3D]Lock: Lock VB failed! Error: " +
                             zSTRING(renderer->GetDevice().ErrorText(r).c_str()));
            return 0;
        }
    }
    // A discarding lock gets fresh memory: the device may still read the old.
    // (Two blocks take turns, so a discard costs no allocation.)
    if ((lockFlags & zVBUFFER_LOCK_FLAG_DISCARDCONTENTS) && !memory.empty()) {
        // The block swapped in holds zeros or the vertices from two discards ago, so the caller
        // has to write everything it wants drawn. Pointers from GetVertexMemory taken before the
        // swap no longer show the current block.
        if (spare.size() != memory.size()) spare.assign(memory.size(), 0);
        memory.swap(spare);
    }
    uint8_t* base = memory.data();
    basePtr = base;
    // The offset runs on over the components present. XYZ, COLOR and TEXUV2 put the position at 0,
    // the colour at 12, the two texture sets at 16 and 24, and the stride at 32.
    int offset = 0;
    if (vertexFormat & zVBUFFER_VERTFORMAT_XYZ) XYZPtr = reinterpret_cast<zVECTOR3*>(base + offset), offset += 12;
    if (vertexFormat & zVBUFFER_VERTFORMAT_XYZRHW) XYZRHWPtr = reinterpret_cast<float*>(base + offset), offset += 16;
    if (vertexFormat & zVBUFFER_VERTFORMAT_NORMAL) normalPtr = reinterpret_cast<zVECTOR3*>(base + offset), offset += 12;
    if (vertexFormat & zVBUFFER_VERTFORMAT_COLOR) colorPtr = reinterpret_cast<uint32_t*>(base + offset), offset += 4;
    int sets = 0;
    if (vertexFormat & zVBUFFER_VERTFORMAT_TEXUV1) sets = 1;
    else if (vertexFormat & zVBUFFER_VERTFORMAT_TEXUV2) sets = 2;
    else if (vertexFormat & zVBUFFER_VERTFORMAT_TEXUV3) sets = 3;
    else if (vertexFormat & zVBUFFER_VERTFORMAT_TEXUV4) sets = 4;
    float** uv[4] = {&texUV0Ptr, &texUV1Ptr, &texUV2Ptr, &texUV3Ptr};
    for (int i = 0; i < sets; ++i) *uv[i] = reinterpret_cast<float*>(base + offset), offset += 8;
    stride = offset;
    flags |= 2;
    return 1;
}

int zCVertexBuffer_D3D::Unlock() {
    if (!hasBuffer) return 0;
    if (!IsLocked()) return 1;
    ClearComponentPointers();
    flags &= static_cast<uint8_t>(~2);
    return 1;
}

int zCVertexBuffer_D3D::Optimize() {
    if (!hasBuffer) return 0;
    if (IsOptimized()) return 1;
    flags |= 1;
    // After this no lock can report a fill count, so the whole buffer counts as filled.
    numVertsFilled = numVertex;
    return 1;
}

// The index storage grows but does not shrink, so a shorter list leaves old values behind it.
// indexCount marks where the valid ones end.
int zCVertexBuffer_D3D::SetIndexList(const std::vector<uint16_t>& list) {
    indexCount = 0;
    if (indices.size() < list.size()) indices.assign(list.size(), 0);
    std::copy(list.begin(), list.end(), indices.begin());
    indexCount = static_cast<int32_t>(list.size());
    return 1;
}

int zCVertexBuffer_D3D::ReserveIndices(int n) {
    if (n > 0 && static_cast<int>(indices.size()) < n) indices.resize(static_cast<size_t>(n), 0);
    // The count becomes the full storage size, even when n is smaller than what is already there.
    indexCount = static_cast<int32_t>(indices.size());
    return 1;
}
