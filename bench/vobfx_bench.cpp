// Vob effects measured against references of the same run:
// - collecting the light sets of 1000 vobs with a warm light cache against
//   the same calls with every vob's light-changed flag set (a leaf walk and
//   a choice among the leaf's lights each time);
// - loading a PCX picture into 32-bit pixels against a plain read of the
//   file's bytes (and, for comparison, a read of the same bytes through the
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

const std::string& PcxPath() {
    static const std::string path = [] {
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "velkor_vobfx_bench";
        std::filesystem::create_directories(dir);
        const std::string p = (dir / "picture.pcx").string();
        std::vector<uint8_t> indices(256 * 256);
        uint32_t seed = 7;
        for (size_t i = 0; i < indices.size();) {
            seed = seed * 1664525u + 1013904223u;
            const size_t run = 1 + ((seed >> 20) & 7);
            const uint8_t value = static_cast<uint8_t>(seed >> 24);
            for (size_t k = 0; k < run && i < indices.size(); ++k) indices[i++] = value;
        }
        std::vector<uint8_t> palette(768);
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i * 13);
        const std::vector<uint8_t> bytes = grafixtest::MakePCX(256, 256, indices, palette);
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        zFILE::SetRootDirectory("C:\\BENCH", zSTRING(dir.string().c_str()));
        zFILE::InitFileSystem();
        return p;
    }();
    return path;
}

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
    const std::string& path = PcxPath();
    const size_t size = std::filesystem::file_size(path);
    std::vector<uint8_t> bytes(size);
    for (auto _ : state)
        if (PlainRead(path, bytes.data(), size) != size) state.SkipWithError("picture did not read");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The same bytes through the engine's file layer, as the loader reads them:
// a file object from the factory, opened by its engine name, its size asked
// and the whole file read at once.
void BM_PcxFileLayerRead(benchmark::State& state) {
    const size_t size = std::filesystem::file_size(PcxPath());
    const zSTRING name("picture.pcx");
    for (auto _ : state) {
        std::unique_ptr<zFILE> file(theObjectFactory ? theObjectFactory->NewFileObject(name) : new zFILE_FILE(name));
        if (file->Open(name, false) != 0) state.SkipWithError("picture did not open");
        const int length = file->GetFileSize();
        std::unique_ptr<uint8_t[]> bytes(new uint8_t[static_cast<size_t>(length)]);
        benchmark::DoNotOptimize(file->Read(bytes.get(), length));
        file->Close();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_PcxLoad(benchmark::State& state) {
    const size_t size = std::filesystem::file_size(PcxPath());
    SetGrafixScreenFormat(zTGrafixScreenFormat());
    for (auto _ : state) {
        std::unique_ptr<zTGrafixImage> image(LoadGrafix("picture.pcx"));
        if (!image) state.SkipWithError("picture did not load");
        benchmark::DoNotOptimize(image.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

// The reader alone, on the bytes already in memory.
void BM_PcxDecodeOnly(benchmark::State& state) {
    const std::string& path = PcxPath();
    std::vector<uint8_t> bytes(std::filesystem::file_size(path));
    std::FILE* f = std::fopen(path.c_str(), "rb");
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    SetGrafixScreenFormat(zTGrafixScreenFormat());
    for (auto _ : state) {
        std::unique_ptr<zTGrafixImage> image(LoadGrafixFromMemory("picture.pcx", bytes.data(), bytes.size()));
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
    const std::string& path = PcxPath();
    const size_t size = std::filesystem::file_size(path);
    std::vector<uint8_t> bytes(size);
    SetGrafixScreenFormat(zTGrafixScreenFormat());
    double loadSeconds = 0, readSeconds = 0;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::unique_ptr<zTGrafixImage> image(LoadGrafix("picture.pcx"));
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
BENCHMARK(BM_PcxPlainRead);
BENCHMARK(BM_PcxFileLayerRead);
BENCHMARK(BM_PcxLoad);
BENCHMARK(BM_PcxDecodeOnly);
BENCHMARK(BM_PcxPictureFillOnly);
BENCHMARK(BM_PcxLoadOverPlainRead)->Repetitions(5);
BENCHMARK_MAIN();
