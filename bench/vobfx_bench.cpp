// Vob effects measured against references of the same run:
// - collecting the light sets of 1000 vobs with a warm light cache against
//   the same calls with every vob's light-changed flag set (a leaf walk and
//   a choice among the leaf's lights each time);
// - loading a PCX picture into 32-bit pixels (the engine's screen format)
//   against a plain read of the file's bytes (and, for comparison, a read of the same bytes through the
//   engine's file layer; the reader alone shows the decoding's share, and
//   filling a picture's pixels alone what any loader must pay to write them).
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/render/tests/grafix_testsupport.h"
#include "engine/render/zCamera.h"
#include "engine/render/zGrafix.h"
#include "engine/render/zVobLightSet.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// ---- light sets ----------------------------------------------------------------------------------------------

struct LightScene {
    zCWorld* world = new zCWorld();
    std::vector<zCVob*> vobs;
    zCVob* cameraVob = new zCVob();
    zCViewCamera camera;

    LightScene() {
        uint32_t seed = 1;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24);
        };
        for (int i = 0; i < 64; ++i) {
            auto* light = new zCVobLight();
            light->SetIsStatic(false);
            light->ChangeRange(600.0f + 1400.0f * next(), true);
            light->SetWorldPos(zVECTOR3(next() * 2000 - 1000, next() * 200, next() * 2000 - 1000));
            world->InsertVob(light);
            light->Release();  // the world holds it
        }
        for (int i = 0; i < 1000; ++i) {
            auto* vob = new zCVob();
            vob->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-20, 0, -20), zVECTOR3(20, 80, 20)));
            vob->SetWorldPos(zVECTOR3(next() * 2000 - 1000, 0, next() * 2000 - 1000));
            world->InsertVob(vob);
            vobs.push_back(vob);
        }
        camera.SetCameraVob(cameraVob);
    }
    void CollectAll(bool changed) {
        zTRenderContext context;
        context.world = world;
        context.cam = &camera;
        context.distance = 800.0f;
        zTVobLightSet set;
        for (zCVob* vob : vobs) {
            if (changed) vob->SetLightChanged(true);
            context.vob = vob;
            set.CollectLights(context);
            benchmark::DoNotOptimize(set.count);
        }
    }
};

LightScene& Scene() {
    static LightScene* scene = new LightScene();  // kept for the whole run
    return *scene;
}

void BM_CollectLightsLeafWalkEachTime(benchmark::State& state) {
    LightScene& scene = Scene();
    for (auto _ : state) scene.CollectAll(true);
    state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_CollectLightsWarmCache(benchmark::State& state) {
    LightScene& scene = Scene();
    scene.CollectAll(false);
    for (auto _ : state) scene.CollectAll(false);
    state.SetItemsProcessed(state.iterations() * 1000);
}

// ---- PCX pictures --------------------------------------------------------------------------------------------
//
// The pictures decode into the screen format the started engine runs with:
// the default video mode's 32 bits per pixel (X8R8G8B8), zTGrafixScreenFormat's
// default. Two 256 x 256 pictures: "noise" has short runs of 1 to 8 pixels of
// random colours (about 14500 runs in 28 KB: the hard case for any run-length
// reader), "drawn" is what inventory art looks like: flat areas, outlines and
// colour bands (long runs, few bytes).

enum Picture {
    kNoise = 0,
    kDrawn = 1
};

std::vector<uint8_t> NoiseIndices() {
    std::vector<uint8_t> indices(256 * 256);
    uint32_t seed = 7;
    for (size_t i = 0; i < indices.size();) {
        seed = seed * 1664525u + 1013904223u;
        const size_t run = 1 + ((seed >> 20) & 7);
        const uint8_t value = static_cast<uint8_t>(seed >> 24);
        for (size_t k = 0; k < run && i < indices.size(); ++k) indices[i++] = value;
    }
    return indices;
}

// A frame, a backdrop of horizontal colour bands, and filled boxes and discs
// with one-pixel outlines.
std::vector<uint8_t> DrawnIndices() {
    std::vector<uint8_t> indices(256 * 256);
    auto at = [&](int x, int y) -> uint8_t& { return indices[static_cast<size_t>(y) * 256 + static_cast<size_t>(x)]; };
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            at(x, y) = static_cast<uint8_t>(x < 4 || y < 4 || x > 251 || y > 251 ? 1 : 16 + y / 8);
    uint32_t seed = 11;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(range));
    };
    for (int shape = 0; shape < 24; ++shape) {
        const int cx = 20 + next(216), cy = 20 + next(216), r = 6 + next(30);
        const auto fill = static_cast<uint8_t>(64 + next(160));
        const bool disc = shape % 2 == 0;
        for (int y = std::max(4, cy - r); y <= std::min(251, cy + r); ++y)
            for (int x = std::max(4, cx - r); x <= std::min(251, cx + r); ++x) {
                const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                const bool inside = disc ? d2 <= r * r : true;
                const bool edge =
                    disc ? d2 > (r - 1) * (r - 1) : (x == cx - r || x == cx + r || y == cy - r || y == cy + r);
                if (inside) at(x, y) = edge ? 2 : fill;
            }
    }
    return indices;
}

const std::string& PcxPath(Picture picture) {
    static const std::array<std::string, 2> paths = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkor_vobfx_bench";
        std::filesystem::create_directories(dir);
        std::vector<uint8_t> palette(768);
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 13);
        auto write = [&](const char* name, const std::vector<uint8_t>& indices) {
            const std::string p = (dir / name).string();
            const std::vector<uint8_t> bytes = grafixtest::MakePCX(256, 256, indices, palette);
            std::FILE* f = std::fopen(p.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            return p;
        };
        std::array<std::string, 2> made = {write("picture.pcx", NoiseIndices()), write("drawn.pcx", DrawnIndices())};
        zFILE::SetRootDirectory("C:\\BENCH", zSTRING(dir.string().c_str()));
        zFILE::InitFileSystem();
        return made;
    }();
    return paths[picture];
}

const char* EngineName(Picture picture) { return picture == kNoise ? "picture.pcx" : "drawn.pcx"; }

// The plain read: fopen of the host path, one fread of the whole file into a
// buffer made once before the loop (the size known beforehand), fclose.
size_t PlainRead(const std::string& path, uint8_t* bytes, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    const size_t n = std::fread(bytes, 1, size, f);
    std::fclose(f);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    return n;
}

void BM_PcxPlainRead(benchmark::State& state) {
    const std::string& path = PcxPath(static_cast<Picture>(state.range(0)));
    const size_t size = std::filesystem::file_size(path);
    std::vector<uint8_t> bytes(size);
    for (auto _ : state)
        if (PlainRead(path, bytes.data(), size) != size) state.SkipWithError("picture did not read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The same bytes through the engine's file layer, as the loader reads them:
// a file object from the factory for the engine name, opened, its size asked
// and the whole file read at once.
void BM_PcxFileLayerRead(benchmark::State& state) {
    const auto picture = static_cast<Picture>(state.range(0));
    const size_t size = std::filesystem::file_size(PcxPath(picture));
    const zSTRING name(EngineName(picture));
    for (auto _ : state) {
        std::unique_ptr<zFILE> file(theObjectFactory ? theObjectFactory->NewFileObject(name) : new zFILE_FILE(name));
        if (file->Open(false) != 0) state.SkipWithError("picture did not open");
        const int length = file->GetFileSize();
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(length)]);
        benchmark::DoNotOptimize(file->Read(bytes.get(), length));
        file->Close();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The whole load; the picture's pixels are a new buffer each time (the
// caller owns the picture and frees it), as for any caller.
void BM_PcxLoad(benchmark::State& state) {
    const auto picture = static_cast<Picture>(state.range(0));
    const size_t size = std::filesystem::file_size(PcxPath(picture));
    SetGrafixScreenFormat(zTGrafixScreenFormat());
    for (auto _ : state) {
        std::unique_ptr<zTGrafixImage> image(LoadGrafix(EngineName(picture)));
        if (!image) state.SkipWithError("picture did not load");
        benchmark::DoNotOptimize(image.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The reader alone, on the bytes already in memory.
void BM_PcxDecodeOnly(benchmark::State& state) {
    const auto picture = static_cast<Picture>(state.range(0));
    const std::string& path = PcxPath(picture);
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    SetGrafixScreenFormat(zTGrafixScreenFormat());
    for (auto _ : state) {
        std::unique_ptr<zTGrafixImage> image(LoadGrafixFromMemory(EngineName(picture), bytes.data(), bytes.size()));
        if (!image) state.SkipWithError("picture did not load");
        benchmark::DoNotOptimize(image.get());
    }
}

// What the 32-bit picture alone costs to write: its 256 x 256 x 4 bytes
// filled in a new buffer (a floor for any loader of it).
void BM_PcxPictureFillOnly(benchmark::State& state) {
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> pixels(new uint8_t[256 * 256 * 4]);
        std::memset(pixels.get(), 0x5A, 256 * 256 * 4);
        benchmark::DoNotOptimize(pixels.get());
        benchmark::ClobberMemory();
    }
}

// Loading and the plain read alternating picture by picture, so that a
// changing load on the machine falls on both alike: the counter "ratio" is
// the loading time over the plain read's.
void BM_PcxLoadOverPlainRead(benchmark::State& state) {
    const auto picture = static_cast<Picture>(state.range(0));
    const std::string& path = PcxPath(picture);
    const size_t size = std::filesystem::file_size(path);
    std::vector<uint8_t> bytes(size);
    SetGrafixScreenFormat(zTGrafixScreenFormat());
    double loadSeconds = 0, readSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::unique_ptr<zTGrafixImage> image(LoadGrafix(EngineName(picture)));
        benchmark::DoNotOptimize(image.get());
        image.reset();
        const auto t1 = Clock::now();
        if (PlainRead(path, bytes.data(), size) != size) state.SkipWithError("picture did not read");
        const auto t2 = Clock::now();
        loadSeconds += std::chrono::duration<double>(t1 - t0).count();
        readSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio"] = readSeconds > 0 ? loadSeconds / readSeconds : 0.0;
}

}  // namespace

BENCHMARK(BM_CollectLightsLeafWalkEachTime);
BENCHMARK(BM_CollectLightsWarmCache);
// Argument: the picture (0 noise, 1 drawn).
BENCHMARK(BM_PcxPlainRead)->Arg(kNoise)->Arg(kDrawn);
BENCHMARK(BM_PcxFileLayerRead)->Arg(kNoise)->Arg(kDrawn);
BENCHMARK(BM_PcxLoad)->Arg(kNoise)->Arg(kDrawn);
BENCHMARK(BM_PcxDecodeOnly)->Arg(kNoise)->Arg(kDrawn);
BENCHMARK(BM_PcxPictureFillOnly);
BENCHMARK(BM_PcxLoadOverPlainRead)->Arg(kNoise)->Arg(kDrawn)->Repetitions(7);
BENCHMARK_MAIN();
