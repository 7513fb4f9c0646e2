// World polygons through the render dispatcher's frame flush (registration,
// lightmap sort, triangle lists written into the dynamic buffers, one draw
// per lightmap batch) against a minimal direct OpenGL loop that writes the
// same world-space triangle lists (position, colour, two coordinate sets)
// into a client array and draws them in the same batches with the same
// texture and lightmaps, projected and combined in one small program, in
// the same context.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "engine/render/zViewBase.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include "bench/gl_reference.h"
#include "bench/offscreen_window.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Draws one set of small lightmapped quads in two ways and reports polygons per second for both.
// TheScene creates the window, renderer, camera and textures on first use, with a second copy of
// the textures for raw OpenGL. World then makes the polygons for a single benchmark run. One
// benchmark registers and flushes them in each pass; the other turns them into vertex lists
// beforehand and copies and draws those lists in its loop. Both close a pass with a pixel
// read-back, and the direct loop must hand the context back to the device when it is done.
constexpr int kWidth = 640, kHeight = 480;
// World and the direct loop both pick a lightmap with i % kLightmaps; the two must agree, or the
// batches would be drawn with the wrong lightmap.
constexpr int kLightmaps = 8;

// Gives the camera a fixed rectangle of the window's size, in place of a real view.
class WholeScreen : public zCViewBase {
public:
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = kWidth, h = kHeight; }
};

// A 16 x 16 RGB565 texture of a pattern.
zCTexture* MakeTexture(zCRnd_D3D& r, int seed, std::vector<uint32_t>& bgra) {
    zCTexConGeneric conv;
    zTTexInfo info;
    info.format = zTEXFMT_RGB565;
    info.width = info.height = info.refWidth = info.refHeight = 16;
    info.mipCount = 1;
    conv.Lock(zTEX_LOCK_WRITE);
    conv.SetTextureInfo(info);
    void* bits = nullptr;
    int pitch = 0;
    conv.GetTextureBuffer(0, bits, pitch);
    // bgra receives the same texels in 32-bit form for the OpenGL copy. Its old contents are
    // replaced, so a caller reusing one vector must upload it before the next call.
    bgra.assign(256, 0);
    for (int i = 0; i < 256; ++i) {
        // The product wraps at 32 bits, and bits 7 to 22 of the sum become the texel. For i = 0
        // and seed 1 that is 40503 >> 7 = 316.
        const uint16_t v = static_cast<uint16_t>((i * 2654435761u + static_cast<uint32_t>(seed) * 40503u) >> 7);
        // Rows are addressed through the pitch the exchange reported, with two bytes per texel.
        std::memcpy(static_cast<uint8_t*>(bits) + (i / 16) * pitch + (i % 16) * 2, &v, 2);
        // Widens 5, 6 and 5 bits to 8 each, leaving the low bits zero, so full red 31 becomes 248.
        // The texel 316 has red 0, green 9 and blue 28, which gives 0xFF0024E0.
        bgra[static_cast<size_t>(i)] =
            0xFF000000u | ((v >> 11 & 31u) << 19) | ((v >> 5 & 63u) << 10) | ((v & 31u) << 3);
    }
    // Writing ends before the copy below reads from conv, which is gone once this function
    // returns.
    conv.Unlock();
    zCTexture* t = r.NewTexture();
    CopyTextureExchange(&conv, t);
    return t;
}

// 32 bytes: 12 of position, 4 of colour and 16 of coordinates. A change here must be followed in
// the four attribute pointers of the direct loop.
struct Vertex {  // the reference's vertex, as the dispatcher writes it
    float x, y, z;
    uint32_t diffuse;
    float u0, v0, u1, v1;
};

// The reference program: the camera's projection (identity view), the
// lightmap plus the vertex colour, times the texture.
GLuint MakeWorldProgram() {
    // The view is the identity, so a_pos.z is already the view depth and becomes w; the divide by
    // w then gives the perspective. Just four projection terms are passed in, so a projection with
    // other terms, such as an off-centre one, would not be reproduced.
    const char* vs =
        "#version 130\nin vec3 a_pos; in vec4 a_color; in vec2 a_tex0; in vec2 a_tex1; uniform vec4 u_proj;\n"
        "out vec4 v_color; out vec2 v_tex0; out vec2 v_tex1;\n"
        "void main() { v_color = a_color; v_tex0 = a_tex0; v_tex1 = a_tex1;\n"
        "  gl_Position = vec4(a_pos.x * u_proj.x, a_pos.y * u_proj.y, a_pos.z * u_proj.z + u_proj.w, a_pos.z); }\n";
    const char* fs =
        "#version 130\nin vec4 v_color; in vec2 v_tex0; in vec2 v_tex1; uniform sampler2D u_tex; uniform sampler2D "
        "u_light;\n"
        "void main() { gl_FragColor = (texture2D(u_light, v_tex1) + v_color) * texture2D(u_tex, v_tex0); }\n";
    const auto compile = [](GLenum kind, const char* text) {
        GLuint sh = glCreateShader(kind);
        glShaderSource(sh, 1, &text, nullptr);
        glCompileShader(sh);
        return sh;
    };
    GLuint program = glCreateProgram();
    glAttachShader(program, compile(GL_VERTEX_SHADER, vs));
    glAttachShader(program, compile(GL_FRAGMENT_SHADER, fs));
    // Attribute locations take effect at link time, so they are bound before glLinkProgram. The
    // numbers must match the arrays enabled in the direct loop.
    glBindAttribLocation(program, 0, "a_pos");
    glBindAttribLocation(program, 2, "a_color");
    glBindAttribLocation(program, 4, "a_tex0");
    glBindAttribLocation(program, 5, "a_tex1");
    glLinkProgram(program);
    return program;
}

// Shared by both benchmarks. A null renderer is the sign that the window or the video mode could
// not be had; the benchmarks test it before they touch any other member.
struct Scene {
    std::unique_ptr<zCRnd_D3D> renderer;
    WholeScreen view;
    zCVob* vob = nullptr;
    // Declared after view and vob, so it is destroyed before view, whose address it was given.
    std::unique_ptr<zCViewCamera> camera;
    zCTexture* texture = nullptr;
    zCTexture* lightTextures[kLightmaps] = {};
    zCLightMap* lightmaps[kLightmaps] = {};
    zCMaterial* material = nullptr;
    GLuint glLight[kLightmaps] = {};
    GLuint glTexture = 0;
    GLuint program = 0;

    Scene() {
        if (!benchwin::OpenOffscreenWindow(kWidth, kHeight)) return;
        renderer = std::make_unique<zCRnd_D3D>();
        zrenderer = renderer.get();
        renderer->Vid_SelectScreenMode(1);
        if (renderer->Vid_SetMode(1) != 1) {
            renderer.reset();
            return;
        }
        renderer->StartFrame();
        zrenderDispatcher.Init();
        vob = new zCVob();
        camera = std::make_unique<zCViewCamera>();
        camera->BindView(&view);
        camera->SetCameraVob(vob);
        camera->MakeActive();
        // One buffer serves the nine textures: MakeTexture refills it, and the OpenGL copy is made
        // straight afterwards.
        std::vector<uint32_t> pixels;
        texture = MakeTexture(*renderer, 1, pixels);
        glTexture = glref::MakeTexture(pixels.data(), 16, 16, GL_LINEAR);
        material = new zCMaterial();
        material->AssignTexture(texture);
        for (int l = 0; l < kLightmaps; ++l) {
            // Seeds 10 to 17 give eight different patterns, none made with the seed of the polygon
            // texture.
            lightTextures[l] = MakeTexture(*renderer, 10 + l, pixels);
            glLight[l] = glref::MakeTexture(pixels.data(), 16, 16, GL_LINEAR);
            lightmaps[l] = new zCLightMap();
            // Two axes of 64 units along y and x, parallel to the plane of the quads. The direct
            // loop obtains its second coordinate set from these through GetUV.
            lightmaps[l]->SetLightMapParameters(zVECTOR3(0, 0, 0), zVECTOR3(0, 64, 0), zVECTOR3(64, 0, 0));
            lightmaps[l]->AttachTexture(lightTextures[l]);
        }
        program = MakeWorldProgram();
    }
};

// The scene is built by the first benchmark that asks; a failed set-up is kept and not tried
// again.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

// n small quads facing the camera, lightmaps mixed (the sort gathers them).
struct World {
    // Polygons point to these vertices. polys is declared second and so destroyed first, while the
    // vertices still exist.
    std::vector<std::unique_ptr<zCPolyVertex>> vertices;
    std::vector<std::unique_ptr<zCPolygon>> polys;
    explicit World(Scene& s, int n) {
        for (int i = 0; i < n; ++i) {
            // x runs from -300 to 299 and y from -220 to 219; i = 20 gives (-160, -40). The pair
            // repeats after 6,600 quads, so 2,000 of them have distinct places.
            const float x = -300.0f + static_cast<float>((i * 37) % 600);
            const float y = -220.0f + static_cast<float>((i * 53) % 440);
            const float z = 400.0f;
            auto p = std::make_unique<zCPolygon>();
            for (const zVECTOR3& c :
                 {zVECTOR3(x, y, z), zVECTOR3(x + 8, y, z), zVECTOR3(x + 8, y + 8, z), zVECTOR3(x, y + 8, z)}) {
                vertices.push_back(std::make_unique<zCPolyVertex>());
                vertices.back()->position = c;
                p->AddVertex(vertices.back().get());
            }
            for (int k = 0; k < 4; ++k) {
                zCPolyFeature f;
                f.dynamicLight = zRGBA(0, 0, 0, 255);
                // Corners 0 to 3 get (0,0), (1,0), (1,1) and (0,1).
                f.texU = static_cast<float>(k == 1 || k == 2);
                f.texV = static_cast<float>(k >= 2);
                p->AssignFeature(k, f);
            }
            p->ComputePlane();
            p->SetMaterial(s.material);
            // Neighbouring polygons differ in lightmap, which leaves the sort real work; 2,000
            // polygons make 250 per lightmap.
            p->SetLightMap(s.lightmaps[i % kLightmaps]);
            polys.push_back(std::move(p));
        }
    }
};

// glReadPixels has to wait for the drawing issued before it, so the time of a pass includes the
// work of the graphics hardware.
void Finish() {
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel[0]);
}

void BM_WorldPolysThroughFlushFrame(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.renderer) return state.SkipWithError("no OpenGL context");
    World world(s, static_cast<int>(state.range(0)));
    // The active camera is shared state and may have changed since the scene was made.
    s.camera->MakeActive();
    for (auto _ : state) {
        // Registration is repeated in each pass and is part of what is timed.
        for (auto& p : world.polys) zrenderDispatcher.RegisterPolygon(p.get());
        zrenderDispatcher.FlushFrame();
        // The scene is ended before the read-back so that its drawing is included, then reopened
        // for the next pass.
        s.renderer->GetDevice().EndScene();
        Finish();
        s.renderer->GetDevice().BeginScene();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_WorldPolysDirectGL(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.renderer) return state.SkipWithError("no OpenGL context");
    World world(s, static_cast<int>(state.range(0)));
    // The same triangle lists, grouped by lightmap as the sort groups them.
    std::vector<std::vector<Vertex>> batches(kLightmaps);
    for (size_t i = 0; i < world.polys.size(); ++i) {
        const zCPolygon& p = *world.polys[i];
        const zCLightMap* lm = p.GetLightMap();
        // Splits a quad into the triangles 0,1,2 and 0,2,3, six vertices per polygon.
        for (int tri = 1; tri <= 2; ++tri)
            for (int c : {0, tri, tri + 1}) {
                const zVECTOR3& v = p.GetVertex(c);
                const zCPolyFeature* f = p.GetFeature(c);
                float u1, v1;
                lm->GetUV(v, u1, v1);
                batches[i % kLightmaps].push_back(
                    {v.x, v.y, v.z, f->dynamicLight.GetPacked(), f->texU, f->texV, u1, v1});
            }
    }
    const zMATRIX4& proj = s.camera->projection;
    // Must hold at least the 1,980 vertices copied at a time below.
    std::vector<Vertex> stream(2048);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(s.program);
    glUniform4f(glGetUniformLocation(s.program, "u_proj"), proj.m[0][0], proj.m[1][1], proj.m[2][2], proj.m[3][2]);
    // The lightmap sits on unit 0, which stays active, so the loop can change lightmaps with a
    // bind alone while the texture remains on unit 1.
    glUniform1i(glGetUniformLocation(s.program, "u_tex"), 1);
    glUniform1i(glGetUniformLocation(s.program, "u_light"), 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s.glTexture);
    glActiveTexture(GL_TEXTURE0);
    // With no buffer bound, the attribute pointers below are plain memory addresses.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Arrays left enabled by the device would otherwise be read through their old pointers.
    for (GLuint i = 0; i < 6; ++i) glDisableVertexAttribArray(i);
    for (GLuint a : {0u, 2u, 4u, 5u}) glEnableVertexAttribArray(a);
    for (auto _ : state) {
        for (int l = 0; l < kLightmaps; ++l) {
            const std::vector<Vertex>& b = batches[static_cast<size_t>(l)];
            glBindTexture(GL_TEXTURE_2D, s.glLight[l]);
            // 1,980 is a multiple of 3, so a split does not cut a triangle. With 2,000 polygons a
            // lightmap has 1,500 vertices and takes a single draw.
            for (size_t at = 0; at < b.size(); at += 1980) {
                const size_t n = std::min<size_t>(1980, b.size() - at);
                // The copy is timed on purpose, as the counterpart of the dispatcher writing its
                // buffers. OpenGL has read a client array by the time the draw call returns, so
                // stream can be refilled for the next batch.
                std::memcpy(stream.data(), b.data() + at, n * sizeof(Vertex));
                const GLsizei stride = sizeof(Vertex);
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, &stream[0].x);
                // GL_BGRA reads the packed colour in its byte order and hands it to the shader as
                // normalised RGBA.
                glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, &stream[0].diffuse);
                glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, stride, &stream[0].u0);
                glVertexAttribPointer(5, 2, GL_FLOAT, GL_FALSE, stride, &stream[0].u1);
                glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(n));
            }
        }
        Finish();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Hand the context back to the device's bookkeeping.
    glActiveTexture(GL_TEXTURE1);
    // Clears the raw binding on unit 1 and makes unit 0 active again before the device takes over.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    s.renderer->GetDevice().SetTexture(0, 0);
    s.renderer->SetTexture(0, nullptr);
    s.renderer->GetDevice().Present();
}

// Both run with the same count, so their rates can be compared directly.
BENCHMARK(BM_WorldPolysThroughFlushFrame)->Arg(2000);
BENCHMARK(BM_WorldPolysDirectGL)->Arg(2000);

}  // namespace
