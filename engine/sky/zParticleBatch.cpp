#include "engine/sky/zParticleBatch.h"

#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVertexBuffer.h"

#include <array>
#include <vector>

int zCPFXBatcher::s_enabled = 1;

namespace {

constexpr uint32_t kFormat = zVBUFFER_VERTFORMAT_XYZRHW | zVBUFFER_VERTFORMAT_COLOR | zVBUFFER_VERTFORMAT_TEXUV1;
constexpr int kMaxVerts = zCPFXBatcher::kMaxQuads * 4;

struct BatchState {
    zCVertexBuffer* buffer = nullptr;  // counted
    zCRenderer* bufferRenderer = nullptr;  // the renderer that made it (or failed to)
    bool triedRenderer = false;
    zCMaterial* material = nullptr;  // counted; the drawing material of every batch
    std::array<zCPFXBatch, zCPFXBatcher::kMaxBatches> batches{};
    int numBatches = 0;
    int fill = 0;  // quads used in the buffer
    int pending = 0;  // queued and not yet drawn
    uint32_t generation = 1;
    uint32_t stamp = 0xFFFFFFFFu;
    bool writerOpen = false;  // one writer at a time owns the locked buffer
};

// The buffer's own index list holds the quads' list (two triangles per
// quad) followed by the triangles' list (one per quad).
constexpr int kQuadIndexCount = zCPFXBatcher::kMaxQuads * 6;
constexpr int kIndexCount = kQuadIndexCount + zCPFXBatcher::kMaxQuads * 3;

BatchState& State() {
    // Kept to program end: the renderer may be gone at exit.
    static BatchState* const state = new BatchState();
    return *state;
}

void ForgetBatches(BatchState& s) {
    for (int i = 0; i < s.numBatches; ++i) {
        zCPFXBatch& b = s.batches[static_cast<size_t>(i)];
        if (b.texture) b.texture->Release();
        b.texture = nullptr;
        b.generation = 0;
    }
    s.numBatches = 0;
    s.fill = 0;
    s.pending = 0;
    ++s.generation;
}

// Fills the buffer's index list; false when the buffer keeps none.
bool BuildIndices(zCVertexBuffer* vb) {
    std::vector<uint16_t> quads(static_cast<size_t>(kQuadIndexCount));
    for (int q = 0; q < zCPFXBatcher::kMaxQuads; ++q) {
        const auto base = static_cast<uint16_t>(q * 4);
        uint16_t* quad = &quads[static_cast<size_t>(q) * 6];
        quad[0] = base, quad[1] = static_cast<uint16_t>(base + 1), quad[2] = static_cast<uint16_t>(base + 2);
        quad[3] = base, quad[4] = static_cast<uint16_t>(base + 2), quad[5] = static_cast<uint16_t>(base + 3);
    }
    // The triangles' list is appended behind the quads' in place.
    if (!vb->SetIndexList(quads) || !vb->ReserveIndices(kIndexCount)) return false;
    uint16_t* all = vb->GetIndexData();
    if (!all || vb->GetIndexCount() < kIndexCount) return false;
    for (int q = 0; q < zCPFXBatcher::kMaxQuads; ++q) {
        const auto base = static_cast<uint16_t>(q * 4);
        uint16_t* tri = all + kQuadIndexCount + q * 3;
        tri[0] = base, tri[1] = static_cast<uint16_t>(base + 1), tri[2] = static_cast<uint16_t>(base + 2);
    }
    return true;
}

// The buffer of the current renderer; null when it makes none.
zCVertexBuffer* EnsureBuffer(BatchState& s) {
    if (s.bufferRenderer != zrenderer || !s.triedRenderer) {
        // A new renderer: queued batches of the old one are forgotten and its
        // buffer (memory only by now) is dropped.
        ForgetBatches(s);
        if (s.buffer) s.buffer->Release();
        s.buffer = nullptr;
        s.bufferRenderer = zrenderer;
        s.triedRenderer = true;
        if (!zrenderer) return nullptr;
        zCVertexBuffer* vb = zrenderer->NewVertexBuffer();
        if (!vb) return nullptr;
        if (!vb->Create(kFormat, kMaxVerts, zVBUFFER_CREATE_FLAG_WRITEONLY | zVBUFFER_CREATE_FLAG_DONOTCLIP)) {
            vb->Release();
            return nullptr;
        }
        vb->SetPrimitiveKind(zVBUFFER_PT_TRIANGLELIST);
        if (!BuildIndices(vb)) {
            vb->Release();
            return nullptr;
        }
        s.buffer = vb;
    }
    return s.buffer;
}

}  // namespace

// ---- the batcher ------------------------------------------------------------------------

void zCPFXBatcher::Release() {
    BatchState& s = State();
    ForgetBatches(s);
    if (s.buffer) s.buffer->Release();
    s.buffer = nullptr;
    s.bufferRenderer = nullptr;
    s.triedRenderer = false;
    if (s.material) s.material->Release();
    s.material = nullptr;
}

zCVertexBuffer* zCPFXBatcher::GetVertexBuffer() { return State().buffer; }

void zCPFXBatcher::GetDepthMapping(float& a, float& b) {
    a = 1.0f;
    b = 0.0f;
    if (auto* d3d = dynamic_cast<zCRnd_D3D*>(zrenderer)) d3d->GetDepthMapping(a, b);
}

// ---- one batch --------------------------------------------------------------------------

void zCPFXBatch::Draw(int) {
    BatchState& s = State();
    zCTexture* tex = texture;
    texture = nullptr;
    const bool current = generation == s.generation;
    generation = 0;
    if (current && s.pending > 0) --s.pending;
    if (current && tex && zrenderer && s.buffer && numQuads > 0) {
        if (!s.material) s.material = new zCMaterial();
        zCMaterial* m = s.material;
        m->AssignTexture(tex);
        m->SetAlphaBlendFunc(blendFunc);
        m->texAniState = zTTexAniState();
        zTRndShader* shader = zrenderDispatcher.BuildShader(m, nullptr, 1, 0);
        if (shader && shader->numStages > 0) {
            zTRndShaderStage* stage = shader->stages[0];
            stage->blendFunc = blendFunc;
            stage->alphaSource = zTRndShaderStage::ALPHA_VERTEX;
            stage->colorOp = 1;
            // Additive and multiplying particles are not fogged (they would
            // glow or darken in the fog colour).
            const int fogWas = zrenderer->IsFogEnabled();
            const bool noFog = blendFunc == zRND_ALPHA_FUNC_ADD || blendFunc == zRND_ALPHA_FUNC_MUL ||
                               blendFunc == zRND_ALPHA_FUNC_MUL2;
            if (noFog && fogWas) zrenderer->EnableFog(0);
            const uint16_t* indices = s.buffer->GetIndexData() + (triangles ? kQuadIndexCount : 0);
            const int indexCount = numQuads * (triangles ? 3 : 6);
            zrenderDispatcher.DrawVertexBufferShader(s.buffer, first, numQuads * 4, indices, indexCount, shader);
            if (noFog && fogWas) zrenderer->EnableFog(fogWas);
        }
        m->AssignTexture(nullptr);
    }
    if (tex) tex->Release();
}

// ---- the writer -------------------------------------------------------------------------

zCPFXBatchWriter::~zCPFXBatchWriter() { End(); }

bool zCPFXBatchWriter::Begin(zCTexture* tex, int blend, bool tris) {
    End();
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!zCPFXBatcher::s_enabled || !zrenderer || !tex || !camera) return false;
    BatchState& s = State();
    if (s.writerOpen) return false;
    // Everything queued was drawn, or a new frame began: the buffer is free.
    if (s.pending == 0 || s.stamp != ztimer.totalMillisInt) ForgetBatches(s);
    s.stamp = ztimer.totalMillisInt;
    zCVertexBuffer* vb = EnsureBuffer(s);
    if (!vb || s.numBatches >= zCPFXBatcher::kMaxBatches || s.fill >= zCPFXBatcher::kMaxQuads) return false;
    // Every range written before was drawn (or forgotten) when the fill is
    // back at the front: the same memory is written again, without a discard
    // (which would alternate between two blocks and double what the cache holds).
    const uint32_t flags = zVBUFFER_LOCK_FLAG_WRITEONLY | zVBUFFER_LOCK_FLAG_NOSYSLOCK | zVBUFFER_LOCK_FLAG_NOOVERWRITE;
    if (!vb->Lock(flags)) return false;
    if (!vb->basePtr || vb->stride != static_cast<int>(sizeof(zTPFXBatchVertex)) || vb->GetNumVert() < kMaxVerts) {
        vb->Unlock();
        return false;
    }
    out = reinterpret_cast<zTPFXBatchVertex*>(vb->basePtr) + static_cast<size_t>(s.fill) * 4;
    first = s.fill;
    room = zCPFXBatcher::kMaxQuads - s.fill;
    written = 0;
    texture = tex;
    blendFunc = blend;
    triangles = tris;
    depthSum = 0;
    s.writerOpen = true;
    cx = camera->centerX;
    cy = camera->centerY;
    scaleX = camera->scaleX;
    scaleY = camera->scaleY;
    zCPFXBatcher::GetDepthMapping(depthA, depthB);
    return true;
}

bool zCPFXBatchWriter::AddCameraSpace(const zVECTOR3* corners, const float (*uv)[2], uint32_t color) {
    if (!HasRoom()) return false;
    zTPFXBatchVertex* v = out + static_cast<size_t>(written) * 4;
    const int n = triangles ? 3 : 4;
    float z = 0;
    for (int k = 0; k < n; ++k) {
        const zVECTOR3& c = corners[k];
        const float invZ = 1.0f / c.z;
        v[k].x = cx + c.x * scaleX * invZ;
        v[k].y = cy - c.y * scaleY * invZ;
        v[k].z = depthA + depthB * invZ;
        v[k].rhw = invZ;
        v[k].color = color;
        v[k].u = uv[k][0];
        v[k].v = uv[k][1];
        z += c.z;
    }
    if (triangles) v[3] = v[2];
    depthSum += z / static_cast<float>(n);
    ++written;
    return true;
}

bool zCPFXBatchWriter::AddCentered(const zVECTOR3& c, float halfX, float halfY, const float (*uv)[2], uint32_t color) {
    if (!HasRoom()) return false;
    zTPFXBatchVertex* v = out + static_cast<size_t>(written) * 4;
    const float invZ = 1.0f / c.z;
    const float sx = cx + c.x * scaleX * invZ;
    const float sy = cy - c.y * scaleY * invZ;
    const float hx = halfX * scaleX * invZ;
    const float hy = halfY * scaleY * invZ;
    const float z = depthA + depthB * invZ;
    // Corner order: top left, top right, bottom right, bottom left.
    v[0] = {sx - hx, sy - hy, z, invZ, color, uv[0][0], uv[0][1]};
    v[1] = {sx + hx, sy - hy, z, invZ, color, uv[1][0], uv[1][1]};
    v[2] = {sx + hx, sy + hy, z, invZ, color, uv[2][0], uv[2][1]};
    v[3] = {sx - hx, sy + hy, z, invZ, color, uv[3][0], uv[3][1]};
    depthSum += c.z;
    ++written;
    return true;
}

int zCPFXBatchWriter::End() {
    if (!out) return 0;
    BatchState& s = State();
    out = nullptr;
    s.writerOpen = false;
    if (s.buffer) s.buffer->Unlock();
    const int n = written;
    written = 0;
    if (n == 0 || s.numBatches >= zCPFXBatcher::kMaxBatches) return 0;
    zCPFXBatch& b = s.batches[static_cast<size_t>(s.numBatches++)];
    b.texture = texture;
    texture->AddReference();
    b.blendFunc = blendFunc;
    b.first = first * 4;
    b.numQuads = n;
    b.triangles = triangles ? 1 : 0;
    b.generation = s.generation;
    b.sortKey = depthSum / static_cast<float>(n);
    b.nextSortObject = nullptr;
    s.fill += n;
    ++s.pending;
    zrenderer->QueueAlphaSortObject(&b);
    return n;
}
