// A full console page (24 lines of 80 characters) printed through the
// classic views and the demo font, against a minimal direct OpenGL loop that
// draws the same glyph quads with the same texture in the same context.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"
#include "platform/gfx/gfx.h"
#include "platform/window/window.h"

#include "bench/gl_reference.h"
#include "bench/offscreen_window.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// A page is 24 * 80 = 1920 characters. Both benchmarks report that as items per iteration, also
// when a line is cut at the page's right edge.
constexpr int kWidth = 800, kHeight = 600, kLines = 24, kColumns = 80;

// Stands in for a loaded texture: it answers that it is ready and hands out an id made by hand, so
// drawing with it starts no file load. It does not free the id.
class BenchTexture : public zCTexture {
public:
    uint32_t id = 0;
    int TouchForDrawing(float) override { return 1; }
    int IsLoaded() override { return 1; }
    int HasAlphaSurface() override { return 1; }
    uint32_t GetDeviceTexture() override { return id; }
};

// The three attribute pointers of the direct loop address this layout: position at byte 0, colour
// at 16, texture coordinates at 20, 28 bytes a vertex.
struct Vertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

// A null renderer marks a scene that could not be built, and both benchmarks test it before
// touching anything else. Members are destroyed in reverse order, so the page goes before the font
// and the renderer.
struct Scene {
    std::unique_ptr<zCRnd_D3D> renderer;
    BenchTexture texture;
    GLuint glTexture = 0, program = 0;
    zCTextFont font;
    std::unique_ptr<zCView> page;
    std::vector<zSTRING> lines;
    int lineStep = 0;

    Scene() {
        if (!benchwin::OpenOffscreenWindow(kWidth, kHeight)) return;
        renderer = std::make_unique<zCRnd_D3D>();
        renderer->Vid_SelectScreenMode(1);
        if (renderer->Vid_SetMode(1) != 1) {
            renderer.reset();
            return;
        }
        zrenderer = renderer.get();
        // The demo font, measured as the font loader does.
        const std::filesystem::path file = std::filesystem::path(__FILE__).parent_path() / ".." / "data" / "_WORK" /
                                           "DATA" / "TEXTURES" / "_FONTS_32BIT_NOMIP" / "FONT_DEFAULT.TGA";
        std::ifstream in(file, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        const std::string tga = bytes.str();
        zCTexStreamMemory stream(tga.data(), tga.size());
        zCTexConGeneric converter;
        auto* format = new zCTextureFileFormatTGA();
        const bool read = format->LoadFromStream(stream, &converter);
        format->Release();
        if (!read) {
            renderer.reset();
            return;
        }
        // One mip level of four bytes a pixel makes the rows exactly width * 4 bytes, which the
        // buffer size and the row copies below rely on.
        zTTexInfo info = converter.GetTextureInfo();
        info.format = zTEXFMT_RGBA8888;
        info.mipCount = 1;
        converter.ConvertTextureFormat(info);
        std::vector<uint8_t> rgba(static_cast<size_t>(info.width) * static_cast<size_t>(info.height) * 4);
        converter.Lock(zTEX_LOCK_READ);
        converter.CopyTextureDataTo(0, rgba.data(), info.width * 4);
        converter.Unlock();
        font.SetName("FONT_DEFAULT.TGA");
        font.ConvertFromImage(rgba.data(), info.width, info.height, info.width * 4);
        // The font is measured from RGBA, while both textures take blue first in memory. Bytes 10
        // 20 30 40 become 30 20 10 40.
        std::vector<uint8_t> bgra = rgba;
        for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
        plat::gfx::Device& d = renderer->GetDevice();
        texture.id = d.CreateTexture(plat::gfx::TEX_ARGB8888, info.width, info.height, 1);
        void* bits = nullptr;
        int pitch = 0;
        d.LockTextureLevel(texture.id, 0, bits, pitch);
        // Copied row by row, because the locked level's pitch may be larger than width * 4.
        for (int y = 0; y < info.height; ++y)
            std::memcpy(static_cast<uint8_t*>(bits) + y * pitch, bgra.data() + static_cast<size_t>(y) * info.width * 4,
                        static_cast<size_t>(info.width) * 4);
        d.UnlockTextureLevel(texture.id, 0);
        glTexture = glref::MakeTexture(bgra.data(), info.width, info.height, GL_LINEAR);
        program = glref::MakeProgram();
        font.SetTexture(&texture);

        zCView::InitScreenView(renderer->screenWidth, renderer->screenHeight, 0, nullptr);
        page = std::make_unique<zCView>(0, 0, 8191, 8191);
        zCView::screenView->AddChild(page.get());
        page->SelectFont(&font);
        page->ClearFlags(zCView::FLAG_CENTER_LINES);
        page->SetBlendMode(2);
        lineStep = page->GetLineHeight();
        for (int l = 0; l < kLines; ++l) {
            zSTRING text;
            for (int c = 0; c < kColumns; ++c) text += static_cast<char>(33 + (l * 7 + c * 13) % 94);
            lines.push_back(text);
            page->WriteText(0, l * lineStep, text);
        }
    }
};

// Built on the first call and kept for the process, so repeated calls of a benchmark function
// reuse one context, font and page.
Scene& TheScene() {
    static Scene scene;
    return scene;
}

// Reading a pixel back makes the driver complete the drawing first, so the time covers the
// rasterising and not just the queueing of calls.
void Finish(Scene& s) {
    s.renderer->GetDevice().EndScene();
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel[0]);
}

void BM_ConsolePageThroughViews(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.renderer) return state.SkipWithError("no OpenGL context or no demo font");
    zTRndStatistics stats;
    for (auto _ : state) {
        s.renderer->StartFrame();
        zCView::screenView->DrawTree();
        Finish(s);
        // Overwritten each frame, so the quads counter describes the last frame and not a sum.
        s.renderer->CopyStatistics(stats);
    }
    state.SetItemsProcessed(state.iterations() * kLines * kColumns);
    state.counters["quads"] = static_cast<double>(stats.numPolysRendered);
}

void BM_ConsolePageDirectGL(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.renderer) return state.SkipWithError("no OpenGL context or no demo font");
    // The quads the views draw: same places, texture corners and colour.
    std::vector<Vertex> verts;
    int px, py, pw, ph;
    s.page->GetPixelRect(px, py, pw, ph);
    for (int l = 0; l < kLines; ++l) {
        int x = px;
        const int y = py + s.page->ToPixelY(l * s.lineStep);
        for (unsigned char c : s.lines[static_cast<size_t>(l)]) {
            float pos[4], uv[4];
            const int w = s.font.GetGlyphQuad(c, x, y, pos, uv);
            // Stops at the first glyph that would cross the page's right edge. With px 0 and pw
            // 800, a glyph 10 wide still fits at x 790 (last pixel 799) but not at 791.
            if (x + w - 1 > px + pw - 1) break;
            const float z = 0.0f;
            // The corners run around the quad, so a fan of four vertices covers it with two
            // triangles.
            verts.push_back({pos[0], pos[1], z, 1, 0xFFFFFFFF, uv[0], uv[1]});
            verts.push_back({pos[0], pos[3], z, 1, 0xFFFFFFFF, uv[0], uv[3]});
            verts.push_back({pos[2], pos[3], z, 1, 0xFFFFFFFF, uv[2], uv[3]});
            verts.push_back({pos[2], pos[1], z, 1, 0xFFFFFFFF, uv[2], uv[1]});
            // One pixel is left between glyphs: a glyph 9 wide at x 0 puts the next at 10.
            x += w + 1;
        }
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(s.program);
    glUniform2f(glGetUniformLocation(s.program, "u_screen"), static_cast<float>(s.renderer->screenWidth),
                static_cast<float>(s.renderer->screenHeight));
    glUniform1i(glGetUniformLocation(s.program, "u_tex"), 0);
    glActiveTexture(GL_TEXTURE0);
    // With no buffer bound, the attribute pointers are read as client memory addresses; otherwise
    // they would count as offsets into the buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Arrays the renderer left enabled would still be fetched by the draw calls, from pointers
    // that have nothing to do with these vertices.
    for (GLuint i = 0; i < 6; ++i) glDisableVertexAttribArray(i);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(2);
    glEnableVertexAttribArray(4);
    glBindTexture(GL_TEXTURE_2D, s.glTexture);
    const GLsizei stride = sizeof(Vertex);
    for (auto _ : state) {
        // One draw call per glyph, with the pointers set anew each time. They point into verts,
        // which must not grow from here on.
        for (size_t q = 0; q < verts.size(); q += 4) {
            const Vertex* v = &verts[q];
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, &v->x);
            glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, &v->diffuse);
            glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, stride, &v->u);
            glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        }
        uint8_t pixel[4];
        // The same wait as in Finish, so both benchmarks time finished pictures.
        glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
        benchmark::DoNotOptimize(pixel[0]);
    }
    state.SetItemsProcessed(state.iterations() * kLines * kColumns);
    state.counters["quads"] = static_cast<double>(verts.size() / 4);
    glDisable(GL_BLEND);
    // The raw calls bound a texture without the device or renderer knowing. Clearing stage 0 in
    // both, then presenting, brings their records back in line for whatever draws next.
    s.renderer->GetDevice().SetTexture(0, 0);
    s.renderer->SetTexture(0, nullptr);
    s.renderer->GetDevice().Present();
}

}  // namespace

BENCHMARK(BM_ConsolePageThroughViews);
BENCHMARK(BM_ConsolePageDirectGL);
