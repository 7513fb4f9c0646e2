// Loading a compiled mesh of 100,352 triangles (a terrain grid with smooth
// normals) in both reading modes, against a plain copy of the same bytes into
// a buffer that is reused (no page faults measured); and building and freeing
// a mesh of that size with the geometry pools on and off.
#include "engine/foundation/zMemory.h"
#include "engine/mesh/zMesh.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kGrid = 224;  // 2 * 224 * 224 = 100,352 triangles

zCMesh* BuildGrid() {
    auto* mesh = new zCMesh;
    std::vector<zCPolyVertex*> v;
    v.reserve((kGrid + 1) * (kGrid + 1));
    for (int z = 0; z <= kGrid; ++z)
        for (int x = 0; x <= kGrid; ++x)
            v.push_back(mesh->AddVertex(zVECTOR3(x * 100.0f, static_cast<float>((x * 7 + z * 13) % 50), z * 100.0f)));
    for (int z = 0; z < kGrid; ++z)
        for (int x = 0; x < kGrid; ++x) {
            const int i = z * (kGrid + 1) + x;
            mesh->AddPoly(v[i], v[i + kGrid + 1], v[i + 1]);
            mesh->AddPoly(v[i + 1], v[i + kGrid + 1], v[i + kGrid + 2]);
        }
    return mesh;
}

const std::vector<uint8_t>& GridFile() {
    static std::vector<uint8_t> bytes = [] {
        zCMesh* mesh = BuildGrid();
        mesh->ComputeFeatureNormals(1);
        mesh->CalcBBox3D(true);
        std::vector<uint8_t> out;
        mesh->SaveMSH(out);
        mesh->Release();
        return out;
    }();
    return bytes;
}

// Reading only: the mesh is made before and freed after the timed part
// (freeing is measured on its own below).
void Load(benchmark::State& state, bool shared) {
    const std::vector<uint8_t>& bytes = GridFile();
    for (auto _ : state) {
        state.PauseTiming();
        auto* mesh = new zCMesh;
        state.ResumeTiming();
        benchmark::DoNotOptimize(mesh->LoadMSH(bytes.data(), bytes.size(), shared));
        state.PauseTiming();
        mesh->Release();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_LoadMSH_Block(benchmark::State& state) { Load(state, true); }
BENCHMARK(BM_LoadMSH_Block)->Unit(benchmark::kMillisecond);

void BM_LoadMSH_Pooled(benchmark::State& state) { Load(state, false); }
BENCHMARK(BM_LoadMSH_Pooled)->Unit(benchmark::kMillisecond);

// Reading and freeing together.
void LoadAndFree(benchmark::State& state, bool shared) {
    const std::vector<uint8_t>& bytes = GridFile();
    for (auto _ : state) {
        auto* mesh = new zCMesh;
        benchmark::DoNotOptimize(mesh->LoadMSH(bytes.data(), bytes.size(), shared));
        mesh->Release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_LoadAndFreeMSH_Block(benchmark::State& state) { LoadAndFree(state, true); }
BENCHMARK(BM_LoadAndFreeMSH_Block)->Unit(benchmark::kMillisecond);

void BM_LoadAndFreeMSH_Pooled(benchmark::State& state) { LoadAndFree(state, false); }
BENCHMARK(BM_LoadAndFreeMSH_Pooled)->Unit(benchmark::kMillisecond);

// The reference: the same bytes copied into a buffer made once.
void BM_PlainRead(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = GridFile();
    std::vector<uint8_t> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

// Building and freeing the grid: records from the geometry pools, or with the
// pools off ("ZNOMEMPOOL") from the plain heap.
void BuildAndFree(benchmark::State& state, bool pools) {
    zCBlockPool::SetPoolsDisabled(!pools);
    for (auto _ : state) {
        zCMesh* mesh = BuildGrid();
        benchmark::DoNotOptimize(mesh->GetNumPoly());
        mesh->Release();
    }
    zCBlockPool::SetPoolsDisabled(false);
}

void BM_BuildMesh_Pools(benchmark::State& state) { BuildAndFree(state, true); }
BENCHMARK(BM_BuildMesh_Pools)->Unit(benchmark::kMillisecond);

void BM_BuildMesh_NoPools(benchmark::State& state) { BuildAndFree(state, false); }
BENCHMARK(BM_BuildMesh_NoPools)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
