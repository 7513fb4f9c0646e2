// The static compile of a generated indoor level with its static light
// (BSP, portals, lightmaps at quality 1, vertex light). The level is a grid
// of closed rooms, each lit by one lamp, at about 2,000 and 8,000 polygons:
// BM_CompileAndLight/12 against /6 (four times the rooms) should take less
// than five times as long. BM_CompileOnly and BM_LightOnly split the time;
// BM_VertexLightOnly and BM_LightUnpacked split the light further (the rest
// of BM_LightOnly is the packing of the lightmaps into pages).
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zRndD3D.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// side x side rooms of 400 x 300 x 400, 1000 apart; every face is a grid of
// 3 x 3 quads in a checkerboard of two materials (so that no two
// neighbours merge), 54 polygons per room.
zCMesh* RoomGrid(int side, zCMaterial* a, zCMaterial* b) {
    auto* mesh = new zCMesh;
    const int k = 3;
    zVECTOR3 centre(0, 0, 0);
    const auto face = [&](const zVECTOR3& o, const zVECTOR3& du, const zVECTOR3& dv) {
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j) {
                const zVECTOR3 p0 = o + du * (float(i) / k) + dv * (float(j) / k);
                const zVECTOR3 p1 = p0 + du * (1.0f / k), p2 = p1 + dv * (1.0f / k), p3 = p0 + dv * (1.0f / k);
                const bool inward = PlaneFromPoints(p0, p1, p2).normal * (centre - p0) > 0;
                zCPolyVertex* v[4] = {mesh->AddVertex(p0), mesh->AddVertex(p1), mesh->AddVertex(p2),
                                      mesh->AddVertex(p3)};
                zCPolygon* poly =
                    inward ? mesh->AddPoly(v[0], v[1], v[2], v[3]) : mesh->AddPoly(v[3], v[2], v[1], v[0]);
                poly->SetMaterial(((i + j) & 1) ? a : b);
            }
    };
    for (int rx = 0; rx < side; ++rx)
        for (int rz = 0; rz < side; ++rz) {
            const zVECTOR3 o(rx * 1000.0f, 0, rz * 1000.0f);
            centre = o + zVECTOR3(200, 150, 200);
            const zVECTOR3 x(400, 0, 0), y(0, 300, 0), z(0, 0, 400);
            // Each face's corners run so that its normal points into the room.
            face(o, z, x);  // floor
            face(o + y, x, z);  // ceiling
            face(o, x, y);  // wall z = 0
            face(o + z, y, x);  // wall z = 400
            face(o, y, z);  // wall x = 0
            face(o + x, z, y);  // wall x = 400
        }
    mesh->CalcBBox3D(true);
    return mesh;
}

struct Level {
    zCMaterial* a = new zCMaterial("BENCH_WALL_A");
    zCMaterial* b = new zCMaterial("BENCH_WALL_B");
    zCMesh* mesh = nullptr;
    int side = 0;
    explicit Level(int n) : side(n) { mesh = RoomGrid(n, a, b); }
    ~Level() {
        mesh->Release();
        a->Release();
        b->Release();
    }
    // A world with the level as its one level component and a lamp in every room.
    zCWorld* MakeWorld() const {
        auto* world = new zCWorld;
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(mesh);
        compo->Release();
        for (int rx = 0; rx < side; ++rx)
            for (int rz = 0; rz < side; ++rz) {
                auto* light = new zCVobLight;
                light->GetLightData().SetRange(500.0f, true);
                world->InsertVob(light);
                light->SetWorldPos(zVECTOR3(rx * 1000.0f + 200, 250, rz * 1000.0f + 200));
                light->Release();
            }
        return world;
    }
};

void Run(benchmark::State& state, bool compile, bool light, int quality = 1, bool pack = true) {
    zCRnd_D3D renderer;
    zrenderer = &renderer;
    Level level(static_cast<int>(state.range(0)));
    int polys = 0;
    for (auto _ : state) {
        state.PauseTiming();
        zCWorld* world = level.MakeWorld();
        if (!compile) world->CompileWorld(0, 1.0f, 1, 0, nullptr);
        state.ResumeTiming();
        if (compile) world->CompileWorld(0, 1.0f, 1, 0, nullptr);
        zCMesh::s_packLightmaps = pack;
        if (light) world->CalcStaticLight(quality, nullptr);
        zCMesh::s_packLightmaps = true;
        state.PauseTiming();
        polys = world->GetBspTree()->GetMesh()->GetNumPoly();
        world->Release();
        state.ResumeTiming();
    }
    state.counters["polys"] = polys;
    zrenderer = nullptr;
}

void BM_CompileAndLight(benchmark::State& state) { Run(state, true, true); }
void BM_CompileOnly(benchmark::State& state) { Run(state, true, false); }
void BM_LightOnly(benchmark::State& state) { Run(state, false, true); }
// The parts of the light: vertex light alone, lightmaps without packing
// them into pages.
void BM_VertexLightOnly(benchmark::State& state) { Run(state, false, true, 0); }
void BM_LightUnpacked(benchmark::State& state) { Run(state, false, true, 1, false); }
BENCHMARK(BM_CompileAndLight)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileOnly)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightOnly)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VertexLightOnly)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightUnpacked)->Arg(6)->Arg(12)->Unit(benchmark::kMillisecond);

}  // namespace
