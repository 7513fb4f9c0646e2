// Loading a compiled mesh of 100,000 triangles (a terrain grid) against a
// plain copy of the same bytes into vertex, feature and corner arrays.
#include "engine/mesh/zMesh.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

const std::vector<uint8_t>& GridFile() {
    static std::vector<uint8_t> bytes = [] {
        constexpr int n = 224;  // 2 * 224 * 224 = 100,352 triangles
        auto* mesh = new zCMesh;
        std::vector<zCPolyVertex*> v;
        for (int z = 0; z <= n; ++z)
            for (int x = 0; x <= n; ++x)
                v.push_back(mesh->AddVertex(zVECTOR3(x * 100.0f, static_cast<float>((x * 7 + z * 13) % 50), z * 100.0f)));
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x) {
                const int i = z * (n + 1) + x;
                mesh->AddPoly(v[i], v[i + n + 1], v[i + 1]);
                mesh->AddPoly(v[i + 1], v[i + n + 1], v[i + n + 2]);
            }
        mesh->CalcBBox3D(true);
        std::vector<uint8_t> out;
        mesh->SaveMSH(out);
        mesh->Release();
        return out;
    }();
    return bytes;
}

void BM_LoadMSH(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = GridFile();
    for (auto _ : state) {
        auto* mesh = new zCMesh;
        benchmark::DoNotOptimize(mesh->LoadMSH(bytes.data(), bytes.size()));
        mesh->Release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_LoadMSH)->Unit(benchmark::kMillisecond);

// The reference: the same bytes copied into plain arrays.
void BM_PlainRead(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = GridFile();
    for (auto _ : state) {
        std::vector<uint8_t> copy(bytes.size());
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
