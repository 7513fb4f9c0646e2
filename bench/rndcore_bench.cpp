// Polygon drawing and the transparent queue against references of the same
// run: a minimal direct OpenGL loop drawing the same fans (or the same
// pre-sorted batches) with the same textures in the same context, and on
// the recording device the number of device calls a repeated polygon costs.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "platform/gfx/gfx.h"
#include "platform/gfx/tests/gfx_fake.h"
#include "platform/window/window.h"

#include "bench/gl_reference.h"
#include "bench/offscreen_window.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Times polygons that already have screen coordinates, drawn by the renderer and by a plain OpenGL
// loop. Polys makes the quads and TheScene holds the renderer with two copies of the textures. The
// direct loops turn the same quads into vertices with VertexOf before timing starts, set their own
// states, and hand the context back afterwards. The opaque pair draws in the order given; the
// transparent pair compares the renderer's sorting queue with batches sorted in advance. The last
// benchmark needs no window: it counts calls on a recording device.
constexpr int kWidth = 640, kHeight = 480;
constexpr int kTextures = 4;

// Reports itself as loaded and ready and returns the id it was given, so no texture file is
// involved. id must be set before drawing.
class BenchTexture : public zCTexture {
public:
    uint32_t id = 0;
    int TouchForDrawing(float) override { return 1; }
    int IsLoaded() override { return 1; }
    uint32_t GetDeviceTexture() override { return id; }
};

// 28 bytes, in the order VertexOf fills them; Pointers describes the same layout to OpenGL.
struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

// Polygons with their transforms, materials and textures.
struct Polys {
    std::vector<std::unique_ptr<zCPolyVertex>> vertices;
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCMaterial*> materials;
    // runs decides how textures are spread: true gives long stretches of one material, false
    // changes the material with each polygon. The textures must outlive the materials that refer
    // to them.
    void Build(BenchTexture* textures, int count, int blendFunc, bool runs) {
        for (int t = 0; t < kTextures; ++t) {
            materials.push_back(new zCMaterial());
            materials.back()->AssignTexture(&textures[t]);
            materials.back()->SetAlphaBlendFunc(blendFunc);
        }
        for (int i = 0; i < count; ++i) {
            // x stays below 624 and y below 464, so a quad of 16 pixels fits inside the window and
            // needs no clipping.
            const float x = static_cast<float>((i * 37) % (kWidth - 16));
            const float y = static_cast<float>((i * 53) % (kHeight - 16));
            // 64 depths spread over the far range, as a scene's are.
            const float z = 100.0f + 100.0f * static_cast<float>(i % 64);
            auto p = std::make_unique<zCPolygon>();
            const float cx[4] = {x, x + 16, x + 16, x}, cy[4] = {y, y, y + 16, y + 16};
            for (int c = 0; c < 4; ++c) {
                vertices.push_back(std::make_unique<zCPolyVertex>());
                zCVertexTransform* tr = vertices.back()->AcquireTransform();
                // The transform is filled in by hand, so no camera takes part; camPos.z is what
                // the transparent reference sorts by.
                tr->screenX = cx[c], tr->screenY = cy[c], tr->invZ = 1.0f / z, tr->camPos = zVECTOR3(0, 0, z);
                p->AddVertex(vertices.back().get());
                zCPolyFeature f;
                // Alpha 160 gives a weight of about 0.63 when blending is on.
                f.dynamicLight = zRGBA(255, 255, 255, 160);
                f.texU = c == 1 || c == 2 ? 1.0f : 0.0f;
                f.texV = c >= 2 ? 1.0f : 0.0f;
                p->AssignFeature(c, f);
            }
            // With runs, 1,000 polygons and four textures, i = 249 gives 996 / 1000 = 0 and i =
            // 250 gives 1. Without runs the index cycles 0, 1, 2, 3.
            p->SetMaterial(materials[static_cast<size_t>(runs ? i * kTextures / count : i % kTextures)]);
            // Comes after the vertices and features are attached; VertexOf and the depth sort read
            // the clip lists.
            p->UseUnclippedVerts();
            polys.push_back(std::move(p));
        }
    }
    // Polygons go first because they refer to both the materials and the vertices.
    ~Polys() {
        polys.clear();
        for (zCMaterial* m : materials) m->Release();
        vertices.clear();
    }
};

// A null renderer means that the set-up failed, and the benchmarks using this scene skip
// themselves. textures[t] and glTextures[t] hold the same texels.
struct Scene {
    std::unique_ptr<zCRnd_D3D> renderer;
    BenchTexture textures[kTextures];
    GLuint glTextures[kTextures] = {};
    GLuint program = 0;

    Scene() {
        if (!benchwin::OpenOffscreenWindow(kWidth, kHeight)) return;
        renderer = std::make_unique<zCRnd_D3D>();
        renderer->Vid_SelectScreenMode(1);
        if (renderer->Vid_SetMode(1) != 1) {
            renderer.reset();
            return;
        }
        std::vector<uint32_t> pixels(64 * 64);
        for (int t = 0; t < kTextures; ++t) {
            // The same sequence shifted by 77 texels per texture: texel 0 of texture 1 equals
            // texel 77 of texture 0. The alpha byte is forced to 255.
            for (size_t i = 0; i < pixels.size(); ++i)
                pixels[i] = 0xFF000000u | static_cast<uint32_t>((i + static_cast<size_t>(t) * 77) * 2654435761u);
            plat::gfx::Device& d = renderer->GetDevice();
            textures[t].id = d.CreateTexture(plat::gfx::TEX_ARGB8888, 64, 64, 1);
            void* bits = nullptr;
            int pitch = 0;
            d.LockTextureLevel(textures[t].id, 0, bits, pitch);
            std::memcpy(bits, pixels.data(), pixels.size() * 4);
            d.UnlockTextureLevel(textures[t].id, 0);
            glTextures[t] = glref::MakeTexture(pixels.data(), 64, 64, GL_LINEAR);
        }
        program = glref::MakeProgram();
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

// Reading a pixel back waits for earlier drawing, so the hardware's work falls within the pass.
// The direct loops come through here too and bear the same closing cost.
void Finish() {
    // The device may hold merged screen fans back until the scene ends.
    if (TheScene().renderer) TheScene().renderer->GetDevice().EndScene();
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel[0]);
}

// The direct loop's set-up: its program, client arrays, blending as asked.
void ReferenceStates(Scene& s, bool blend) {
    // Depth testing is off here as the counterpart of SetZBufferMode(0) in the renderer
    // benchmarks.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    if (blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    // glUniform calls act on the program in use, so this comes first.
    glUseProgram(s.program);
    glUniform2f(glGetUniformLocation(s.program, "u_screen"), static_cast<float>(kWidth), static_cast<float>(kHeight));
    glUniform1i(glGetUniformLocation(s.program, "u_tex"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Clears arrays the device may have left enabled, then turns on the three that Pointers sets.
    for (GLuint i = 0; i < 6; ++i) glDisableVertexAttribArray(i);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(2);
    glEnableVertexAttribArray(4);
}

// These are client memory addresses, as no buffer is bound; the vertices must stay in place until
// the draw call has returned.
void Pointers(const Vertex* v) {
    const GLsizei stride = sizeof(Vertex);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, &v->x);
    glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, &v->diffuse);
    glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, stride, &v->u);
}

// The device's bookkeeping does not know what the direct loop changed; a
// present puts its program and arrays back in order.
void HandBack(Scene& s) {
    s.renderer->GetDevice().SetTexture(0, 0);
    s.renderer->SetTexture(0, nullptr);
    s.renderer->GetDevice().Present();
}

// Vertices of a polygon as the renderer makes them (same depth mapping).
Vertex VertexOf(zCRnd_D3D& r, const zCPolygon& p, int i) {
    // Depth is a + b / z with the renderer's own two terms: at z = 100, invZ is 0.01 and the depth
    // a + 0.01 * b. invZ is also passed on as rhw.
    float a, b;
    r.GetDepthMapping(a, b);
    const zCVertexTransform* t = p.clipVertList[i]->GetTransform();
    const zCPolyFeature* f = p.clipFeatList[i];
    return {t->screenX, t->screenY, a + b * t->invZ, t->invZ, f->dynamicLight.GetPacked(), f->texU, f->texV};
}

// Finds the texture by address so that the matching OpenGL copy can be bound. Without a match it
// falls back to 0, which does not occur for polygons made by Build with the scene's textures.
int TextureIndex(Scene& s, const zCPolygon& p) {
    for (int t = 0; t < kTextures; ++t)
        if (p.material->GetTexture() == &s.textures[t]) return t;
    return 0;
}

void BM_PolysThroughRenderPoly(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.renderer) return state.SkipWithError("no OpenGL context");
    Polys polys;
    polys.Build(s.textures, static_cast<int>(state.range(0)), zRND_ALPHA_FUNC_NONE, true);
    // Set for the timed part and put back to 1 at the end, since the renderer is shared with the
    // other benchmarks.
    s.renderer->SetZBufferMode(0);
    for (auto _ : state) {
        for (auto& p : polys.polys) s.renderer->RenderPoly(p.get());
        Finish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    s.renderer->SetZBufferMode(1);
}

void BM_PolysDirectGL(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.renderer) return state.SkipWithError("no OpenGL context");
    Polys polys;
    polys.Build(s.textures, static_cast<int>(state.range(0)), zRND_ALPHA_FUNC_NONE, true);
    std::vector<Vertex> verts;
    std::vector<int> tex;
    // The conversion is done before timing, so the loop holds nothing but binds, pointers and
    // draws.
    for (auto& p : polys.polys) {
        for (int i = 0; i < 4; ++i) verts.push_back(VertexOf(*s.renderer, *p, i));
        tex.push_back(TextureIndex(s, *p));
    }
    ReferenceStates(s, false);
    for (auto _ : state) {
        // Starts from no texture in each pass. With 1,000 polygons in four runs, that makes four
        // binds and 1,000 draw calls.
        int bound = -1;
        for (size_t q = 0; q < tex.size(); ++q) {
            if (tex[q] != bound) glBindTexture(GL_TEXTURE_2D, s.glTextures[tex[q]]), bound = tex[q];
            Pointers(&verts[q * 4]);
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        }
        Finish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    HandBack(s);
}

void BM_AlphaQueueAndFlush(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.renderer) return state.SkipWithError("no OpenGL context");
    Polys polys;
    // Materials alternate here, so texture runs arise from the depth sort and not from the order
    // of submission.
    polys.Build(s.textures, 2048, zRND_ALPHA_FUNC_BLEND, false);
    s.renderer->SetZBufferMode(0);
    zCViewCamera camera;
    // Beyond the farthest quad, which lies at 100 + 63 * 100 = 6,400.
    camera.SetFarClipDistance(6500);
    zCViewCamera::activeCam = &camera;
    s.renderer->StartFrame();
    // The camera is needed just for StartFrame; it is a local object, so the shared pointer to it
    // is cleared.
    zCViewCamera::activeCam = nullptr;
    for (auto _ : state) {
        for (auto& p : polys.polys) s.renderer->RenderPoly(p.get());
        // RenderPoly above is given the blended polygons, and this call empties the queue; both
        // are timed.
        s.renderer->FlushAlphaSortQueue();
        Finish();
    }
    state.SetItemsProcessed(state.iterations() * 2048);
    s.renderer->SetZBufferMode(1);
}

void BM_AlphaPresortedDirectGL(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.renderer) return state.SkipWithError("no OpenGL context");
    Polys polys;
    polys.Build(s.textures, 2048, zRND_ALPHA_FUNC_BLEND, false);
    // Record the batches the queue makes: sort far to near, then runs of
    // one texture of at most 1024 vertices as triangle lists.
    std::vector<const zCPolygon*> order;
    for (auto& p : polys.polys) order.push_back(p.get());
    // The first corner is enough, as Build puts all four at one depth. Being stable, the sort
    // keeps the 32 quads of a depth in the order they were made.
    std::stable_sort(order.begin(), order.end(), [](const zCPolygon* a, const zCPolygon* b) {
        return a->clipVertList[0]->GetTransform()->camPos.z > b->clipVertList[0]->GetTransform()->camPos.z;
    });
    struct Batch {
        int texture;
        std::vector<Vertex> verts;
    };
    std::vector<Batch> batches;
    for (const zCPolygon* p : order) {
        const int t = TextureIndex(s, *p);
        // A new batch starts on a texture change or when six more vertices would pass 1,024. Quads
        // of one depth share a texture here and the next depth has another, so this gives 64
        // batches of 192 vertices.
        if (batches.empty() || batches.back().texture != t || batches.back().verts.size() + 6 > 1024)
            batches.push_back({t, {}});
        const Vertex v[4] = {VertexOf(*s.renderer, *p, 0), VertexOf(*s.renderer, *p, 1), VertexOf(*s.renderer, *p, 2),
                             VertexOf(*s.renderer, *p, 3)};
        for (int k : {0, 1, 2, 0, 2, 3}) batches.back().verts.push_back(v[k]);
    }
    ReferenceStates(s, true);
    for (auto _ : state) {
        for (const Batch& b : batches) {
            glBindTexture(GL_TEXTURE_2D, s.glTextures[b.texture]);
            Pointers(b.verts.data());
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(b.verts.size()));
        }
        Finish();
    }
    state.SetItemsProcessed(state.iterations() * 2048);
    state.counters["batches"] = static_cast<double>(batches.size());
    // Undoes the blending that ReferenceStates turned on, before the device takes the context
    // back.
    glDisable(GL_BLEND);
    HandBack(s);
}

// On the recording device: what one more polygon of the same material costs.
void BM_RepeatedPolygonDeviceCalls(benchmark::State& state) {
    auto dev = std::make_unique<plat::gfx::RecordingDevice>();
    // The renderer takes ownership of the device below; this plain pointer gives access to the
    // records and is valid as long as the renderer lives.
    plat::gfx::RecordingDevice* fake = dev.get();
    zCRnd_D3D renderer(std::move(dev));
    renderer.Vid_SetMode(1);
    renderer.StartFrame();
    BenchTexture textures[kTextures];
    // Nothing is really drawn, so distinct non-zero numbers serve as texture ids.
    for (int t = 0; t < kTextures; ++t) textures[t].id = static_cast<uint32_t>(t + 1);
    Polys polys;
    polys.Build(textures, 64, zRND_ALPHA_FUNC_NONE, true);
    // The first draw brings in the states of the material, so the loop sees just the cost of a
    // repeat.
    renderer.RenderPoly(polys.polys[0].get());
    size_t calls = 0, polysDrawn = 0;
    for (auto _ : state) {
        // The records are emptied before each draw, so calls adds up what one RenderPoly produced
        // per pass.
        fake->calls.clear();
        fake->draws.clear();
        renderer.RenderPoly(polys.polys[0].get());
        calls += fake->calls.size();
        ++polysDrawn;
    }
    // One call, the draw itself.
    state.counters["device_calls_per_poly"] = static_cast<double>(calls) / static_cast<double>(polysDrawn);
}

}  // namespace

// The direct loop gets the same count, so the two rates can be compared; the transparent pair
// takes no argument because its 2,048 polygons are fixed in the code.
BENCHMARK(BM_PolysThroughRenderPoly)->Arg(1000);
BENCHMARK(BM_PolysDirectGL)->Arg(1000);
BENCHMARK(BM_AlphaQueueAndFlush);
BENCHMARK(BM_AlphaPresortedDirectGL);
BENCHMARK(BM_RepeatedPolygonDeviceCalls);
