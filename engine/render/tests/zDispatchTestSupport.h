// A renderer that records what the render dispatcher asks of it, with
// vertex buffers in plain memory, and a stand-in for the level drawing's
// polygon registration (world polygons with materials and lightmaps).
#pragma once

#include "engine/mesh/zMaterial.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVertexBuffer.h"
#include "engine/spatial/zPolygon.h"

#include <memory>
#include <string>
#include <vector>

namespace dispatchtest {

// A vertex buffer in memory with the usual component order.
class MemoryVertexBuffer : public zCVertexBuffer {
public:
    // Sizes the buffer from the format flags: position is present in every format and takes 12
    // bytes, the other components add to it. Old contents are dropped and the new memory is
    // zeroed, so unwritten components read as 0.
    int Create(uint32_t fmt, int n, uint32_t) override {
        format = fmt;
        numVertex = n;
        // TEXUV2 adds 16 because it brings both coordinate pairs. Position, colour and TEXUV2 give
        // 12 + 4 + 16 = 32 bytes.
        stride = 12 + ((fmt & zVBUFFER_VERTFORMAT_NORMAL) ? 12 : 0) + ((fmt & zVBUFFER_VERTFORMAT_COLOR) ? 4 : 0) +
                 ((fmt & zVBUFFER_VERTFORMAT_TEXUV1) ? 8 : 0) + ((fmt & zVBUFFER_VERTFORMAT_TEXUV2) ? 16 : 0);
        memory.assign(static_cast<size_t>(stride) * static_cast<size_t>(n), 0);
        return 1;
    }
    // Points each component at its place in the first vertex; a writer reaches the next vertex by
    // adding the stride. The order walked here has to match the sum in Create. With position,
    // colour and TEXUV2, the colour lies at byte 12 and the pairs at 16 and 24.
    int Lock(uint32_t) override {
        basePtr = memory.data();
        uint8_t* p = basePtr;
        XYZPtr = reinterpret_cast<zVECTOR3*>(p);
        p += 12;
        // The comma keeps the advance under the same condition, so a missing component takes no
        // room and its pointer is left untouched.
        if (format & zVBUFFER_VERTFORMAT_NORMAL) normalPtr = reinterpret_cast<zVECTOR3*>(p), p += 12;
        if (format & zVBUFFER_VERTFORMAT_COLOR) colorPtr = reinterpret_cast<uint32_t*>(p), p += 4;
        if (format & (zVBUFFER_VERTFORMAT_TEXUV1 | zVBUFFER_VERTFORMAT_TEXUV2))
            texUV0Ptr = reinterpret_cast<float*>(p), p += 8;
        if (format & zVBUFFER_VERTFORMAT_TEXUV2) texUV1Ptr = reinterpret_cast<float*>(p);
        locked = 1;
        return 1;
    }
    // The bytes stay in memory after unlocking, which lets DrawVertexBuffer copy them later.
    int Unlock() override {
        ClearComponentPointers();
        locked = 0;
        return 1;
    }
    int IsLocked() override { return locked; }
    uint32_t GetVertexFormat() override { return format; }
    int GetVertexType() override { return (format & zVBUFFER_VERTFORMAT_NORMAL) ? 0 : 1; }

    std::vector<uint8_t> memory;
    uint32_t format = 0;
    int locked = 0;
};

// A texture whose load state and alpha the test sets.
class FakeTexture : public zCTexture {
public:
    // The name given here is what RecordingRenderer::Name reads back for the call log, so tests
    // need distinct names to tell textures apart.
    explicit FakeTexture(const char* name, bool alpha = false) {
        SetObjectName(name);
        SetCacheState(zRES_STATE_IN);
        SetTextureFlag(FLAG_ALPHA, alpha);
    }
};

// One recorded draw. The buffer is only referenced, while the vertices are a copy that survives a
// later refill of it.
struct Draw {
    zCVertexBuffer* buffer;
    int first, count;
    std::vector<uint8_t> vertices;  // the drawn range
};

class RecordingRenderer : public zCRendererStub {
public:
    // These three are the answers QueryCapability gives; a test sets them before the dispatcher
    // asks.
    int units = 1;
    int blendDiffuseAlpha = 1;
    int alwaysSet2 = 1;
    // State changes and buffer draws share this one list, so their relative order can be checked.
    // Polygons and queued objects go to their own lists and leave no entry here.
    std::vector<std::string> calls;
    std::vector<Draw> draws;
    std::vector<zCPolygon*> renderedPolys;
    std::vector<zCRndAlphaSortObject*> queue;
    zCTexture* stageTex[4] = {};

    static std::string Name(zCTexture* t) { return t ? std::string(t->GetObjectName().c_str()) : "none"; }
    int QueryCapability(int q) override {
        switch (q) {
        case zRND_CAP_MAX_SIMULTANEOUS_TEXTURES: return units;
        case zRND_CAP_BLEND_DIFFUSE_ALPHA: return blendDiffuseAlpha;
        case zRND_CAP_ALWAYS_SET2: return alwaysSet2;
        default: return 0;
        }
    }
    int SetTexture(int stage, zCTexture* t) override {
        // The mask keeps the index within the four slots: stage 5 would land in slot 1, while the
        // log keeps the number 5.
        stageTex[stage & 3] = t;
        calls.push_back("tex " + std::to_string(stage) + " " + Name(t));
        return 1;
    }
    int SetTextureStageState(int stage, int state, uint32_t value) override {
        calls.push_back("tss " + std::to_string(stage) + " " + std::to_string(state) + " " + std::to_string(value));
        return 1;
    }
    int ApplyBlendFuncNow(int func) override {
        calls.push_back("blend " + std::to_string(func));
        return 1;
    }
    int ApplyRenderValue(int kind, uint32_t value) override {
        calls.push_back("value " + std::to_string(kind) + " " + std::to_string(value));
        return 1;
    }
    int SetTransform(int kind, const zMATRIX4* m) override {
        // The matrix is copied for texture transforms only, and a later one for whichever stage
        // replaces it. For these kinds the pointer must not be null.
        if (kind >= zRND_TRAFO_TEXTURE0) lastTextureMatrix = *m;
        calls.push_back("trafo " + std::to_string(kind));
        return 1;
    }
    void SetDepthCompare(const int& c) override { calls.push_back("zcmp " + std::to_string(c)); }
    void EnableDepthWrite(int on) override { calls.push_back("zwrite " + std::to_string(on)); }
    void RenderPoly(zCPolygon* p) override { renderedPolys.push_back(p); }
    void QueueAlphaSortObject(zCRndAlphaSortObject* o) override { queue.push_back(o); }
    // Draws the highest sort key first; equal keys keep their queue order. Keys 5, 9, 5 draw as 9,
    // then the two fives as queued. Queued objects are not owned and must live until this call.
    void FlushAlphaSortQueue() override {
        std::stable_sort(queue.begin(), queue.end(), [](const zCRndAlphaSortObject* a, const zCRndAlphaSortObject* b) {
            return a->sortKey > b->sortKey;
        });
        // Indexing with the size read anew each pass also reaches objects queued during a Draw,
        // though those come unsorted at the end.
        for (size_t i = 0; i < queue.size(); ++i) queue[i]->Draw(static_cast<int>(i));
        queue.clear();
    }
    int DrawVertexBuffer(zCVertexBuffer* b, int first, int count, const uint16_t*, int) override {
        Draw d{b, first, count, {}};
        // The unchecked cast relies on the buffer having come from NewVertexBuffer.
        auto* mb = static_cast<MemoryVertexBuffer*>(b);
        // The range counts in vertices: first 4, count 3 and stride 32 copy bytes 128 up to 224.
        // It must lie inside the buffer. The indices are not recorded.
        d.vertices.assign(mb->memory.begin() + static_cast<ptrdiff_t>(first) * mb->stride,
                          mb->memory.begin() + static_cast<ptrdiff_t>(first + count) * mb->stride);
        draws.push_back(d);
        calls.push_back("draw " + std::to_string(count));
        return 1;
    }
    zCVertexBuffer* NewVertexBuffer() override { return new MemoryVertexBuffer(); }
    // Counts exact matches of the whole string, so numbers must be written as logged, such as "tex
    // 0 none".
    int Count(const std::string& call) const {
        int n = 0;
        for (const std::string& c : calls)
            if (c == call) ++n;
        return n;
    }
    zMATRIX4 lastTextureMatrix;
};

// World polygons for the registration stand-in: the level drawing registers
// each visible polygon with the dispatcher and flushes once per render.
class World {
public:
    // Polygons go first because they refer to the materials and lightmaps, which in turn refer to
    // textures. Each Release gives up the reference World holds from creating the object.
    ~World() {
        polys.clear();
        for (zCLightMap* l : lightmaps) l->Release();
        for (zCMaterial* m : materials) m->Release();
        for (zCTexture* t : textures) t->Release();
    }
    // World keeps the reference, so callers must not release what the maker methods return.
    zCTexture* Texture(const char* name, bool alpha = false) {
        textures.push_back(new FakeTexture(name, alpha));
        return textures.back();
    }
    zCMaterial* Material(zCTexture* t, int blend = zRND_ALPHA_FUNC_NONE, zRGBA color = zRGBA(255, 255, 255, 255)) {
        auto* m = new zCMaterial();
        m->AssignTexture(t);
        m->SetAlphaBlendFunc(blend);
        m->SetColor(color);
        materials.push_back(m);
        return m;
    }
    // A lightmap over the plane z = const mapping x, y in 0..size to 0..1.
    zCLightMap* LightMap(zCTexture* t, float size) {
        auto* l = new zCLightMap();
        l->SetLightMapParameters(zVECTOR3(0, 0, 0), zVECTOR3(0, size, 0), zVECTOR3(size, 0, 0));
        l->AttachTexture(t);
        lightmaps.push_back(l);
        return l;
    }
    // An n-gon in the plane z (corner 0 at (x, y)), feature light as given.
    zCPolygon* Poly(zCMaterial* m, const std::vector<zVECTOR3>& corners, zRGBA light = zRGBA(255, 255, 255, 255),
                    zCLightMap* lm = nullptr) {
        auto p = std::make_unique<zCPolygon>();
        for (const zVECTOR3& c : corners) {
            // Every corner gets its own vertex, even where polygons touch. Holding them by
            // unique_ptr keeps the addresses stable when the vector grows.
            vertices.push_back(std::make_unique<zCPolyVertex>());
            vertices.back()->position = c;
            p->AddVertex(vertices.back().get());
        }
        for (int i = 0; i < static_cast<int>(corners.size()); ++i) {
            zCPolyFeature f;
            // Both lights are set alike, so a test sees the same colour whichever is read.
            f.dynamicLight = f.staticLight = light;
            f.normal = zVECTOR3(0, 0, -1);
            // Texture coordinates equal the corner's x and y: a quad from 0 to 2 spans 0 to 2 in
            // the texture.
            f.texU = corners[static_cast<size_t>(i)].x;
            f.texV = corners[static_cast<size_t>(i)].y;
            p->AssignFeature(i, f);
        }
        // Needs the corner positions, so it follows the AddVertex loop.
        p->ComputePlane();
        p->SetMaterial(m);
        if (lm) p->SetLightMap(lm);
        polys.push_back(std::move(p));
        return polys.back().get();
    }
    // The lightmap comes before the light here, the reverse of Poly. Corners run (x0, y0), (x1,
    // y0), (x1, y1), (x0, y1).
    zCPolygon* Quad(zCMaterial* m, float x0, float y0, float x1, float y1, float z, zCLightMap* lm = nullptr,
                    zRGBA light = zRGBA(255, 255, 255, 255)) {
        return Poly(m, {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, light, lm);
    }

    // Declared before the polygons so that it is destroyed after them; they hold plain pointers to
    // these vertices.
    std::vector<std::unique_ptr<zCPolyVertex>> vertices;
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCMaterial*> materials;
    std::vector<zCTexture*> textures;
    std::vector<zCLightMap*> lightmaps;
};

}  // namespace dispatchtest
