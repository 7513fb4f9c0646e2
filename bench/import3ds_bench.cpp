// Importing a 3DS file of 50,244 triangles (a terrain grid of one object, as
// the exporter writes it, and the same with its vertex list shuffled) with the
// sorted weld index against the linear weld ("ZLOAD3DSOLDMETHOD"). The ratio
// of the two is the figure: both runs do the same reading, normals, light and
// box work around the weld. The weld alone (the grid's vertices added to an
// empty mesh one by one, with and without the sorted index) is measured too.
#include "engine/mesh/zFile3DS.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kCellsX = 159, kCellsZ = 158;  // 2 * 159 * 158 = 50,244 triangles

const std::vector<uint8_t>& GridFile() {
    static std::vector<uint8_t> bytes = [] {
        auto* material = new zCMaterial(zSTRING("BENCHGRID"));
        auto* mesh = new zCMesh;
        std::vector<zCPolyVertex*> v;
        for (int z = 0; z <= kCellsZ; ++z)
            for (int x = 0; x <= kCellsX; ++x)
                v.push_back(
                    mesh->AddVertex(zVECTOR3(x * 100.0f, static_cast<float>((x * 7 + z * 13) % 50), z * 100.0f)));
        for (int z = 0; z < kCellsZ; ++z)
            for (int x = 0; x < kCellsX; ++x) {
                const int i = z * (kCellsX + 1) + x;
                mesh->AddPoly(v[i], v[i + kCellsX + 1], v[i + 1])->SetMaterial(material);
                mesh->AddPoly(v[i + 1], v[i + kCellsX + 1], v[i + kCellsX + 2])->SetMaterial(material);
            }
        mesh->CalcBBox3D(true);
        std::vector<uint8_t> out;
        Save3dsToMemory(mesh, out);
        mesh->Release();
        // The material stays for the imports (they find it by name).
        return out;
    }();
    return bytes;
}

// The same file with the object's vertex list in a random order (the faces
// renumbered with it).
const std::vector<uint8_t>& ShuffledFile() {
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out = GridFile();
        // Find the vertex list and face list chunks of the one object.
        size_t vertexAt = 0, faceAt = 0;
        for (size_t pos = 0; pos + 6 <= out.size(); ++pos) {
            const uint16_t id = static_cast<uint16_t>(out[pos] | (out[pos + 1] << 8));
            if (id == 0x4110 && !vertexAt) vertexAt = pos + 6;
            if (id == 0x4120 && vertexAt && !faceAt) faceAt = pos + 6;
        }
        uint16_t n;
        std::memcpy(&n, &out[vertexAt], 2);
        std::vector<uint16_t> order(n);
        for (uint16_t i = 0; i < n; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        std::vector<uint16_t> newIndex(n);
        std::vector<uint8_t> verts(out.begin() + static_cast<long>(vertexAt) + 2,
                                   out.begin() + static_cast<long>(vertexAt) + 2 + 12 * n);
        for (uint16_t i = 0; i < n; ++i) {
            std::memcpy(&out[vertexAt + 2 + 12u * i], &verts[12u * order[i]], 12);
            newIndex[order[i]] = i;
        }
        uint16_t faces;
        std::memcpy(&faces, &out[faceAt], 2);
        for (uint32_t f = 0; f < faces; ++f)
            for (int k = 0; k < 3; ++k) {
                uint16_t index;
                std::memcpy(&index, &out[faceAt + 2 + 8 * f + 2 * k], 2);
                std::memcpy(&out[faceAt + 2 + 8 * f + 2 * k], &newIndex[index], 2);
            }
        return out;
    }();
    return bytes;
}

void Import(benchmark::State& state, const std::vector<uint8_t>& bytes, bool sorted) {
    for (auto _ : state) {
        auto* mesh = new zCMesh;
        benchmark::DoNotOptimize(Load3dsFromMemory(bytes.data(), bytes.size(), mesh, "GRID.3DS", sorted));
        state.PauseTiming();
        if (mesh->GetNumPoly() != 2 * kCellsX * kCellsZ) state.SkipWithError("grid not imported whole");
        mesh->Release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * kCellsX * kCellsZ);
}

void BM_Import3ds_SortedWeld(benchmark::State& state) { Import(state, GridFile(), true); }
BENCHMARK(BM_Import3ds_SortedWeld)->Unit(benchmark::kMillisecond);

void BM_Import3ds_LinearWeld(benchmark::State& state) { Import(state, GridFile(), false); }
BENCHMARK(BM_Import3ds_LinearWeld)->Unit(benchmark::kMillisecond);

void BM_Import3dsShuffled_SortedWeld(benchmark::State& state) { Import(state, ShuffledFile(), true); }
BENCHMARK(BM_Import3dsShuffled_SortedWeld)->Unit(benchmark::kMillisecond);

void BM_Import3dsShuffled_LinearWeld(benchmark::State& state) { Import(state, ShuffledFile(), false); }
BENCHMARK(BM_Import3dsShuffled_LinearWeld)->Unit(benchmark::kMillisecond);

// The weld alone: every vertex of the grid (in the shuffled file's order)
// added to an empty mesh, equal positions reused.
void Weld(benchmark::State& state, bool sorted) {
    static const std::vector<zVECTOR3> positions = [] {
        std::vector<zVECTOR3> out;
        auto* mesh = new zCMesh;
        const std::vector<uint8_t>& bytes = ShuffledFile();
        Load3dsFromMemory(bytes.data(), bytes.size(), mesh, "GRID.3DS", true);
        for (int i = 0; i < mesh->GetNumVert(); ++i) out.push_back(mesh->Vertex(i)->position);
        mesh->Release();
        return out;
    }();
    for (auto _ : state) {
        auto* mesh = new zCMesh;
        if (sorted) zCMesh::SetVertexIndexActive(mesh, true);
        for (const zVECTOR3& p : positions) benchmark::DoNotOptimize(mesh->AddVertexSmart(p));
        if (sorted) zCMesh::SetVertexIndexActive(mesh, false);
        state.PauseTiming();
        mesh->Release();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(positions.size()));
}

void BM_Weld_Sorted(benchmark::State& state) { Weld(state, true); }
BENCHMARK(BM_Weld_Sorted)->Unit(benchmark::kMillisecond);

void BM_Weld_Linear(benchmark::State& state) { Weld(state, false); }
BENCHMARK(BM_Weld_Linear)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
