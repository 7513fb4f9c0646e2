// Progressive meshes: loading a compiled mesh against a plain copy of the
// same bytes; skinning against a plain weighted-sum loop over the same
// weights; building a sphere grid and one with four times the vertices.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/mesh/zSoftSkin.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Makes spherical test meshes and times three operations on them: loading a mesh from its saved
// bytes, skinning positions, and building a progressive mesh. MeshFile and Skin prepare their
// inputs in function-local statics on first use, before the timed loop of whichever benchmark asks
// first. A benchmark and its reference therefore work on the same bytes or the same weights. The
// build benchmark makes its own sphere per size and times the builder on it. The material here is
// created once and shared by the polygons of every sphere.
zCMaterial* Material() {
    static zCMaterial* m = new zCMaterial(zSTRING("BENCH_PM"));
    return m;
}

// The result has 2 + (rings - 1) * segments positions and 2 * (rings - 1) * segments triangles; 30
// by 64 gives 1,858 and 3,712. The caller owns the mesh and gives it up with Release.
zCMesh* Sphere(int rings, int segments) {
    auto* mesh = new zCMesh;
    const float pi = 3.14159265f, r = 100.0f;
    zCPolyVertex* top = mesh->AddVertex(zVECTOR3(0, r, 0));
    // The poles are single vertices, so there are rings - 1 rows between them. At least two rings
    // are needed, as the caps below index the first and last row.
    std::vector<std::vector<zCPolyVertex*>> grid(static_cast<size_t>(rings - 1));
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // i stays between 1 and rings - 1, so no row collapses onto a pole, and th stops one
            // step short of a full turn, so no column is doubled.
            const float phi = pi * i / rings, th = 2 * pi * j / segments;
            grid[static_cast<size_t>(i - 1)].push_back(mesh->AddVertex(
                zVECTOR3(r * std::sin(phi) * std::cos(th), r * std::cos(phi), r * std::sin(phi) * std::sin(th))));
        }
    zCPolyVertex* bottom = mesh->AddVertex(zVECTOR3(0, -r, 0));
    // UVs go by corner number, so a position shared by several triangles can carry different UVs:
    // the far end of a quad's diagonal gets (1,1) in one triangle and (1,0) in the other.
    auto tri = [&](zCPolyVertex* a, zCPolyVertex* b, zCPolyVertex* c) {
        zCPolygon* p = mesh->AddPoly(a, b, c);
        p->SetMaterial(Material());
        p->SetVertexUV(0, zVECTOR2(0, 0));
        p->SetVertexUV(1, zVECTOR2(1, 0));
        p->SetVertexUV(2, zVECTOR2(1, 1));
        p->ComputePlane();
    };
    for (int j = 0; j < segments; ++j) {
        // The modulo closes the sphere: with 64 segments, column 63 joins column 0.
        const size_t a = static_cast<size_t>(j), b = static_cast<size_t>((j + 1) % segments);
        tri(top, grid[0][b], grid[0][a]);
        for (size_t i = 0; i + 1 < grid.size(); ++i) {
            tri(grid[i][a], grid[i][b], grid[i + 1][b]);
            tri(grid[i][a], grid[i + 1][b], grid[i + 1][a]);
        }
        // Here a comes before b, the reverse of the top cap, which keeps the winding the same
        // across the whole surface.
        tri(bottom, grid.back()[a], grid.back()[b]);
    }
    mesh->CalcBBox3D(true);
    return mesh;
}

const std::vector<uint8_t>& MeshFile() {
    static std::vector<uint8_t> bytes = [] {
        zCMesh* source = Sphere(30, 64);  // 1,858 positions
        auto* pm = new zCProgMeshProto;
        zCProgMeshBuild::Build(source, pm, nullptr, 32);
        std::vector<uint8_t> out;
        pm->SaveMRM(out);
        // The saved bytes stand alone in the vector, so both meshes can go.
        pm->Release();
        source->Release();
        return out;
    }();
    return bytes;
}

void BM_LoadMRM(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = MeshFile();
    for (auto _ : state) {
        // Creating and releasing the object belong to the timed work.
        auto* pm = new zCProgMeshProto;
        benchmark::DoNotOptimize(pm->LoadMRM(bytes.data(), bytes.size()));
        pm->Release();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LoadMRM);

// Reference: the same bytes copied into a reused buffer.
void BM_PlainReadSameBytes(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = MeshFile();
    std::vector<uint8_t> target(bytes.size());
    for (auto _ : state) {
        std::memcpy(target.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(target.data());
        // Makes the compiler treat the copied bytes as read, so that the memcpy is not dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_PlainReadSameBytes);

// A skin of the sphere: every position on three of 32 nodes.
struct SkinSetup {
    zCMeshSoftSkin* skin = nullptr;
    std::vector<zMATRIX4> nodes;
    // w, p and node run in parallel with one entry per weight; count has one entry per position.
    std::vector<float> w;
    std::vector<zVECTOR3> p;
    std::vector<int> node;
    std::vector<int> count;
    SkinSetup() {
        zCMesh* source = Sphere(30, 64);
        skin = new zCMeshSoftSkin;
        std::vector<int> map;
        zCProgMeshBuild::Build(source, skin, &map, 42);
        skin->AllocWeightStream(skin->positions.num, skin->positions.num * 3);
        for (int i = 0; i < skin->positions.num; ++i) {
            // The count for a position goes in before its three weights.
            skin->AddWeightCount(3);
            count.push_back(3);
            for (int k = 0; k < 3; ++k) {
                zTSkinWeight rec;
                rec.weight = k == 0 ? 0.5f : 0.25f;
                rec.position = skin->positions[i];
                // Offsets 0, 7 and 14 differ modulo 32, so a position gets three distinct nodes: i
                // = 30 gives 30, 5 and 12.
                rec.nodeIndex = static_cast<uint8_t>((i + k * 7) % 32);
                skin->AddWeight(rec);
                w.push_back(rec.weight);
                p.push_back(rec.position);
                node.push_back(rec.nodeIndex);
            }
        }
        skin->BuildNodeIndexList();
        for (int n = 0; n < 32; ++n) {
            zMATRIX4 m = zMATRIX4::Identity;
            m.SetPosition(zVECTOR3(static_cast<float>(n), 2.0f, -3.0f));
            nodes.push_back(m);
        }
        source->Release();
    }
};

SkinSetup& Skin() {
    static SkinSetup s;
    return s;
}

void BM_SkinPositions(benchmark::State& state) {
    SkinSetup& s = Skin();
    std::vector<zVECTOR3> out;
    for (auto _ : state) {
        s.skin->SkinPositions(s.nodes, 1.0f, 0.0f, out);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_SkinPositions);

// Reference: the weighted sum over the same weights from plain arrays.
void BM_PlainWeightedSum(benchmark::State& state) {
    SkinSetup& s = Skin();
    std::vector<zVECTOR3> out(s.count.size());
    for (auto _ : state) {
        // k runs on across positions, so the weights of position i start at 3 * i.
        size_t k = 0;
        for (size_t i = 0; i < s.count.size(); ++i) {
            zVECTOR3 v(0, 0, 0);
            for (int j = 0; j < s.count[i]; ++j, ++k) v += (s.nodes[static_cast<size_t>(s.node[k])] * s.p[k]) * s.w[k];
            out[i] = v;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainWeightedSum);

// The source sphere is made once outside the loop; a pass covers a new object, its build and its
// release.
void BM_BuildSphere(benchmark::State& state) {
    const int rings = static_cast<int>(state.range(0));
    zCMesh* source = Sphere(rings, rings * 2);
    for (auto _ : state) {
        auto* pm = new zCProgMeshProto;
        zCProgMeshBuild::Build(source, pm, nullptr, 4);
        pm->Release();
    }
    // Shows the real size beside the time: 266 positions for 12 rings and 1,106 for 24.
    state.counters["positions"] = source->GetNumVert();
    source->Release();
}
// 12 x 24 and 24 x 48: about four times the vertices.
BENCHMARK(BM_BuildSphere)->Arg(12)->Arg(24)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main for the program, so other files linked into it can only register their benchmarks.
BENCHMARK_MAIN();
