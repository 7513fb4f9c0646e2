// A named texture cached in from its compiled file (the texture resource's
// load into a device texture, surfaces recycled through the surface cache)
// against a plain read of the same file into memory.
#include "engine/foundation/zDisk.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexFile.h"
#include "engine/render/zTexture.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// A 256 x 256 RGB565 texture with its 9 levels as "STONE-C.TEX" in a
// temporary root.
const std::string& TexPath() {
    // Runs once per process: writes the file and sets the engine's root directory. Both benchmarks
    // call TexPath first, so either can run alone.
    static const std::string path = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkor-texload-bench";
        std::filesystem::create_directories(dir);
        const std::string p = (dir / "STONE-C.TEX").string();
        zCTexConGeneric conv;
        zTTexInfo info;
        info.format = zTEXFMT_RGB565;
        info.width = info.height = info.refWidth = info.refHeight = 256;
        // 256 halves to 1 in eight steps, so the full chain has nine levels, 174762 bytes of
        // pixels at two bytes each.
        info.mipCount = 9;
        // The lock spans setting the format and filling the levels, and is released before the
        // texture is saved.
        conv.Lock(zTEX_LOCK_WRITE);
        conv.SetTextureInfo(info);
        for (int l = 0; l < info.mipCount; ++l) {
            void* b = nullptr;
            int pitch = 0;
            conv.GetTextureBuffer(l, b, pitch);
            // A repeating byte pattern, cut to 8 bits: 0, 7, 14, ..., 252, 3, ...
            for (int64_t i = 0; i < zTexLevelBytes(info, l); ++i)
                static_cast<uint8_t*>(b)[i] = static_cast<uint8_t>(i * 7);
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

void BM_TexFilePlainRead(benchmark::State& state) {
    const std::string& path = TexPath();
    const size_t size = std::filesystem::file_size(path);
    for (auto _ : state) {
        // A plain new[] leaves the bytes uninitialised, so no time goes into clearing them before
        // the read.
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const size_t n = std::fread(bytes.get(), 1, size, f);
        std::fclose(f);
        benchmark::DoNotOptimize(n);
        // Makes the compiler treat the buffer's contents as used, so the read cannot be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_NamedTextureCacheIn(benchmark::State& state) {
    // Needed for more than the size: the load by name below depends on the file and root directory
    // that this call sets up.
    const std::string& path = TexPath();
    const size_t size = std::filesystem::file_size(path);
    // The device keeps texture levels in memory; no context is needed.
    zCRnd_D3D renderer;
    zrenderer = &renderer;
    // Static settings shared by all textures, so they are set before the first load.
    zCTexture::texDepthMode = 0;
    zCTexture::texQualityLevel = 7;
    zCTexture::texSizeLimit = 16384;
    for (auto _ : state) {
        zCTexture* t = zCTexture::LoadByName("stone.tga");
        if (!t || !t->LoadData()) {
            state.SkipWithError("texture did not load");
            // LoadByName may have succeeded with only LoadData failing, in which case the
            // reference still has to be given back. Leaving by break rather than return lets the
            // code after the loop clear zrenderer.
            if (t) t->Release();
            break;
        }
        t->ReleaseData();
        t->Release();
    }
    // The renderer is a local object; the global must not outlive it.
    zrenderer = nullptr;
    // Counts the file's size per iteration, as the plain read does, so the two byte rates compare
    // directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

BENCHMARK(BM_TexFilePlainRead);
BENCHMARK(BM_NamedTextureCacheIn);

}  // namespace
