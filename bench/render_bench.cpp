// Renderer measurements against references of the same run:
// - loading a compiled texture file against a plain read of its bytes;
// - textured quads through the graphics device against a minimal direct
//   OpenGL loop drawing the same quads (same context, same target, same
//   texture, the same number of draw calls). The reference loop is the one place outside platform/ that
//   calls OpenGL: it is what the device is measured against.
#define GL_GLEXT_PROTOTYPES 1
#include "engine/foundation/zDisk.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "platform/gfx/gfx.h"
#include "platform/window/window.h"

#include "bench/gl_reference.h"
#include "bench/offscreen_window.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- compiled texture load ---------------------------------------------------------

const std::string& TexPath() {
    static const std::string path = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkor_render_bench";
        std::filesystem::create_directories(dir);
        const std::string p = (dir / "velkor_render_bench.tex").string();
        zCTexConGeneric conv;
        zTTexInfo info;
        info.format = zTEXFMT_BGRA8888;
        info.width = info.height = info.refWidth = info.refHeight = 256;
        info.mipCount = 9;
        conv.Lock(zTEX_LOCK_WRITE);
        conv.SetTextureInfo(info);
        for (int l = 0; l < info.mipCount; ++l) {
            void* b = nullptr;
            int pitch = 0;
            conv.GetTextureBuffer(l, b, pitch);
            for (int64_t i = 0; i < zTexLevelBytes(info, l); ++i) static_cast<uint8_t*>(b)[i] = static_cast<uint8_t>(i);
        }
        conv.Unlock();
        zCTexStreamMemory out;
        auto* format = new zCTextureFileFormatInternal();
        format->SaveToStream(out, &conv);
        format->Release();
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(out.bytes.data(), 1, out.bytes.size(), f);
        std::fclose(f);
        zFILE::SetRootDirectory("C:\\BENCH", zSTRING(dir.string().c_str()));
        return p;
    }();
    return path;
}

void BM_TexPlainRead(benchmark::State& state) {
    const std::string& path = TexPath();
    const size_t size = std::filesystem::file_size(path);
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const size_t n = std::fread(bytes.get(), 1, size, f);
        std::fclose(f);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// A holder that keeps the levels as they come, as a device texture does.
class LevelHolder final : public zCTextureExchange {
public:
    bool Lock(int) override { return true; }
    bool Unlock() override { return true; }
    bool SetTextureInfo(const zTTexInfo& i) override {
        info = i;
        offsets.clear();
        int64_t total = 0;
        for (int l = 0; l < i.mipCount; ++l) {
            offsets.push_back(total);
            total += zTexLevelBytes(i, l);
        }
        bytes.reset(new uint8_t[static_cast<size_t>(total)]);
        return true;
    }
    void* GetPaletteBuffer() override { return info.format == zTEXFMT_PAL8 ? palette : nullptr; }
    bool GetTextureBuffer(int level, void*& buffer, int& pitch) override {
        if (level < 0 || level >= info.mipCount) return false;
        buffer = bytes.get() + offsets[static_cast<size_t>(level)];
        pitch = static_cast<int>(zTexRowBytes(info.format, zTexLevelWidth(info, level)));
        return true;
    }
    zTTexInfo GetTextureInfo() override { return info; }
    bool CopyPaletteDataTo(void*) override { return false; }
    bool CopyTextureDataTo(int, void*, int) override { return false; }
    bool HasAlpha() override { return false; }

    zTTexInfo info;
    std::unique_ptr<uint8_t[]> bytes;
    std::vector<int64_t> offsets;
    uint8_t palette[768] = {};
};

template <class Holder>
void BM_TexLoad(benchmark::State& state) {
    TexPath();
    for (auto _ : state) {
        Holder conv;
        zFILE_FILE file("\\VELKOR_RENDER_BENCH.TEX");
        file.Open(false);
        auto* format = new zCTextureFileFormatInternal();
        const bool ok = format->LoadFromFile(file, &conv);
        format->Release();
        file.Close();
        if (!ok) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(conv);
    }
}

// ---- textured quads ------------------------------------------------------------------

constexpr int kWidth = 640, kHeight = 480;

struct TLVertex {
    float x, y, z, rhw;
    uint32_t diffuse;
    float u, v;
};

struct Scene {
    std::unique_ptr<plat::gfx::Device> device;
    plat::gfx::TextureId texture = 0;
    GLuint referenceProgram = 0, referenceTexture = 0;
    std::vector<TLVertex> quads;  // 4 corners per quad
    double deviceDrawsPerFrame = 0;

    Scene() {
        if (!benchwin::OpenOffscreenWindow(kWidth, kHeight)) return;
        device = plat::gfx::CreateOpenGLDevice();
        plat::gfx::ContextParams cp;
        cp.width = kWidth;
        cp.height = kHeight;
        if (device->CreateContext(cp) != plat::gfx::OK) {
            device.reset();
            return;
        }
        std::vector<uint32_t> pixels(64 * 64);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u);
        texture = device->CreateTexture(plat::gfx::TEX_ARGB8888, 64, 64, 1);
        void* bits = nullptr;
        int pitch = 0;
        device->LockTextureLevel(texture, 0, bits, pitch);
        std::memcpy(bits, pixels.data(), pixels.size() * 4);
        device->UnlockTextureLevel(texture, 0);
        for (int i = 0; i < 4096; ++i) {
            const float x = static_cast<float>((i * 37) % (kWidth - 16));
            const float y = static_cast<float>((i * 53) % (kHeight - 16));
            quads.push_back({x, y, 0.5f, 1.0f, 0xFFFFFFFF, 0, 0});
            quads.push_back({x + 16, y, 0.5f, 1.0f, 0xFFFFFFFF, 1, 0});
            quads.push_back({x + 16, y + 16, 0.5f, 1.0f, 0xFFFFFFFF, 1, 1});
            quads.push_back({x, y + 16, 0.5f, 1.0f, 0xFFFFFFFF, 0, 1});
        }
        referenceTexture = glref::MakeTexture(pixels.data(), 64, 64, GL_NEAREST);
        referenceProgram = glref::MakeProgram();
    }
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void Finish() {
    uint8_t pixel[4];
    glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, pixel);
    benchmark::DoNotOptimize(pixel[0]);
}

void SetupDeviceStates(plat::gfx::Device& d, plat::gfx::TextureId texture) {
    using namespace plat::gfx;
    d.SetRenderState(RS_ZENABLE, ZB_FALSE);
    d.SetRenderState(RS_CULLMODE, CULL_NONE);
    d.SetRenderState(RS_LIGHTING, 0);
    d.SetTexture(0, texture);
    d.SetTextureStageState(0, TSS_COLOROP, TOP_MODULATE);
    d.SetTextureStageState(0, TSS_COLORARG1, TA_TEXTURE);
    d.SetTextureStageState(0, TSS_COLORARG2, TA_DIFFUSE);
}

// The device gathers consecutive fans of the same state into triangle lists
// and hands them to OpenGL in a few draw calls; the counter "draw_calls" is
// how many one frame took.
void BM_QuadsThroughDevice(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.device) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    using namespace plat::gfx;
    SetupDeviceStates(*s.device, s.texture);
    const int n = static_cast<int>(state.range(0));
    const uint64_t before = s.device->CountDrawCalls();
    for (auto _ : state) {
        for (int q = 0; q < n; ++q)
            s.device->DrawPrimitive(PRIM_TRIANGLEFAN, VF_XYZRHW | VF_DIFFUSE | VF_TEX(1), &s.quads[q * 4], 4, nullptr,
                                    0);
        Finish();
    }
    s.deviceDrawsPerFrame = state.iterations() ? double(s.device->CountDrawCalls() - before) / state.iterations() : 0;
    state.counters["draw_calls"] = s.deviceDrawsPerFrame;
    state.SetItemsProcessed(state.iterations() * n);
}

// The reference draws the same quads as triangles from arrays made once (as
// a program of its own would keep them), in as many draw calls as the
// device made for them (the device benchmark runs first; without it, one
// call per 500 quads).
void BM_QuadsDirectGL(benchmark::State& state) {
    Scene& s = TheScene();
    if (!s.device) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    std::vector<TLVertex> triangles;
    triangles.reserve(static_cast<size_t>(n) * 6);
    for (int q = 0; q < n; ++q)
        for (int c : {0, 1, 2, 0, 2, 3}) triangles.push_back(s.quads[static_cast<size_t>(q * 4 + c)]);
    const int draws = s.deviceDrawsPerFrame >= 1 ? static_cast<int>(s.deviceDrawsPerFrame + 0.5) : (n + 499) / 500;
    const int quadsPerDraw = (n + draws - 1) / draws;
    // Same target (the device's frame buffer stays bound), same states.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glUseProgram(s.referenceProgram);
    glUniform2f(glGetUniformLocation(s.referenceProgram, "u_screen"), static_cast<float>(kWidth),
                static_cast<float>(kHeight));
    glUniform1i(glGetUniformLocation(s.referenceProgram, "u_tex"), 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.referenceTexture);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (GLuint i = 0; i < 6; ++i) glDisableVertexAttribArray(i);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(2);
    glEnableVertexAttribArray(4);
    const GLsizei stride = sizeof(TLVertex);
    int calls = 0;
    for (auto _ : state) {
        for (int q = 0; q < n; q += quadsPerDraw) {
            const TLVertex* v = &triangles[static_cast<size_t>(q) * 6];
            glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, stride, &v->x);
            glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, stride, &v->diffuse);
            glVertexAttribPointer(4, 2, GL_FLOAT, GL_FALSE, stride, &v->u);
            glDrawArrays(GL_TRIANGLES, 0, 6 * std::min(quadsPerDraw, n - q));
            ++calls;
        }
        Finish();
    }
    state.counters["draw_calls"] = state.iterations() ? double(calls) / state.iterations() : 0;
    state.SetItemsProcessed(state.iterations() * n);
    // The device's bookkeeping does not know what was changed here; a
    // present puts its program and arrays back in order.
    s.device->SetTexture(0, 0);
    s.device->SetRenderState(plat::gfx::RS_ZENABLE, plat::gfx::ZB_TRUE);
    s.device->Present();
}

}  // namespace

BENCHMARK(BM_TexPlainRead);
BENCHMARK(BM_TexLoad<LevelHolder>);
BENCHMARK(BM_TexLoad<zCTexConGeneric>);
BENCHMARK(BM_QuadsThroughDevice)->Arg(1000);
BENCHMARK(BM_QuadsDirectGL)->Arg(1000);
