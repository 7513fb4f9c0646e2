// Collision detection on a 50,000-triangle terrain.
//
// - A falling point's contacts found through the level tree (gather the
//   polygons in the swept box, keep those it meets, run the detector)
//   against the plain reference of handing the detector every polygon. The
//   tree path should cost at least ten times less once the level is
//   partitioned.
// - One frame of 100 characters walking over the terrain (their floor,
//   ceiling and wall probes), with and without their ray caches; and the
//   same characters standing still.
// - The convex test of two characters with a warm pair cache (the last
//   separating direction) against a cold one (a new record each test); the
//   warm one should cost at most two thirds.
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zConvexCollision.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCache.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kCellsX = 125, kCellsZ = 200;  // 2 x 125 x 200 = 50,000 triangles
constexpr float kCell = 100.0f;

float Height(float x, float z) { return 40.0f * std::sin(x * 0.003f) + 30.0f * std::cos(z * 0.004f); }

class BoxVisual : public zCVisual {
public:
    bool Render(zTRenderContext&) override { return true; }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)); }
    zSTRING GetVisualName() override { return "BOX"; }
};

struct Terrain {
    Terrain() {
        if (!theObjectFactory) zInstallObjectFactory(new zCObjectFactory());
        auto* detector = new zCCollisionDetector();
        detector->RegisterEnginePairTests();
        zCCollisionDetector::SetGlobal(detector);
        for (int i = 0; i < kCellsX; ++i) {
            for (int k = 0; k < kCellsZ; ++k) {
                const float x0 = static_cast<float>(i) * kCell, x1 = x0 + kCell;
                const float z0 = static_cast<float>(k) * kCell, z1 = z0 + kCell;
                const zVECTOR3 a(x0, Height(x0, z0), z0), b(x0, Height(x0, z1), z1), c(x1, Height(x1, z1), z1),
                    d(x1, Height(x1, z0), z0);
                Add({a, b, c});
                Add({a, c, d});
            }
        }
        std::vector<zCPolygon*> list;
        for (auto& poly : polys) list.push_back(poly.get());
        world = new zCWorld();
        // The level as the compile makes it: a tree split at polygon borders.
        zCBspBuildTree build;
        build.bspTreeMode = zCBspTree::zBSP_MODE_OUTDOOR;
        build.root = bsptest::KdSplit(list, 8, 0);
        world->GetBspTree()->BuildFromCompileTree(build);
        all.polyList = list;
        ztimer.SetFrameTime(16.0f);
    }
    void Add(const std::vector<zVECTOR3>& corners) {
        polys.push_back(std::make_unique<zCPolygon>());
        polys.back()->SetVertices(corners);
    }
    std::vector<std::unique_ptr<zCPolygon>> polys;
    zCWorld* world = nullptr;
    zCCollObjectLevelPolys all;
};

Terrain& TheTerrain() {
    static Terrain terrain;
    return terrain;
}

// A point falling 30 units onto the terrain at a place that moves each run.
zCCollObjectPoint& FallingPoint(int n) {
    static zCCollObjectPoint point;
    // Inside cells, off the polygon borders the tree splits at.
    const float x = 537.0f + static_cast<float>((n * 37) % 100) * 100.0f;
    const float z = 541.0f + static_cast<float>((n * 53) % 180) * 100.0f;
    point.trafoOld = zMATRIX4::Identity;
    point.trafoOld.SetPosition(zVECTOR3(x, Height(x, z) + 10.0f, z));
    point.trafoNew = point.trafoOld;
    point.trafoNew.SetPosition(zVECTOR3(x, Height(x, z) - 20.0f, z));
    point.positionChanged = 1;
    return point;
}

void BM_PointContactsThroughTree(benchmark::State& state) {
    Terrain& terrain = TheTerrain();
    zCCollObjectLevelPolys level;
    std::vector<zCPolygon*> found;
    std::vector<zCCollisionReport*> reports;
    int n = 0, hits = 0;
    for (auto _ : state) {
        zCCollObjectPoint& point = FallingPoint(n++);
        zTAlignedBox3D swept(point.trafoOld.GetPosition(), point.trafoOld.GetPosition());
        swept.AddPoint(point.trafoNew.GetPosition());
        found.clear();
        terrain.world->GetBspTree()->GatherPolysInBox(swept, found);
        level.polyList.clear();
        const zVECTOR3 back = point.trafoOld.GetPosition() - point.trafoNew.GetPosition();
        for (zCPolygon* poly : found)
            if (back * poly->GetNormal() > 0.0f && poly->IntersectsBox(swept)) level.polyList.push_back(poly);
        zCCollisionDetector::GetGlobal()->FindContacts(&point, {&level}, reports);
        hits += static_cast<int>(reports.size());
    }
    benchmark::DoNotOptimize(hits);
    if (hits != n) state.SkipWithError("a fall missed the terrain");
}
BENCHMARK(BM_PointContactsThroughTree);

void BM_PointContactsEveryPolygon(benchmark::State& state) {
    Terrain& terrain = TheTerrain();
    std::vector<zCCollisionReport*> reports;
    int n = 0, hits = 0;
    for (auto _ : state) {
        zCCollObjectPoint& point = FallingPoint(n++);
        zCCollisionDetector::GetGlobal()->FindContacts(&point, {&terrain.all}, reports);
        hits += static_cast<int>(reports.size());
    }
    benchmark::DoNotOptimize(hits);
    if (hits != n) state.SkipWithError("a fall missed the terrain");
}
BENCHMARK(BM_PointContactsEveryPolygon);

void RunHundredCharacters(benchmark::State& state, float step) {
    // Argument 1: through the characters' ray caches; 0: without them.
    zCCollObjectCharacter::s_useRayCaches = state.range(0) != 0;
    Terrain& terrain = TheTerrain();
    std::vector<zCVob*> vobs;
    std::vector<std::unique_ptr<zCCollObjectCharacter>> characters;
    for (int i = 0; i < 100; ++i) {
        auto* vob = new zCVob();
        auto* visual = new BoxVisual();
        vob->SetVisual(visual);
        visual->Release();
        const float x = 1000.0f + static_cast<float>(i % 10) * 900.0f,
                    z = 1000.0f + static_cast<float>(i / 10) * 1500.0f;
        vob->SetWorldPos(zVECTOR3(x, Height(x, z) + 90.5f, z));
        vob->SetCollDetStat(true);
        terrain.world->InsertVob(vob);
        vobs.push_back(vob);
        auto character = std::make_unique<zCCollObjectCharacter>();
        character->SetClientVob(vob);
        character->trafoOld = character->trafoNew = vob->trafoOSToWS;
        character->config = zCHAR_CONFIG_SOFT_COLLISION | zCHAR_CONFIG_FOLLOW_FLOOR | zCHAR_CONFIG_SLIDE_ALONG_WALLS;
        character->stepHeight = 50.0f;
        character->maxSlopeAngle = 0.8f;
        characters.push_back(std::move(character));
    }
    std::vector<zCCollisionReport*> reports;
    const zTRayCacheStatistics before = zCRayCache::GetStatistics();
    int frame = 0, floors = 0;
    for (auto _ : state) {
        const float dz = (frame++ % 200) < 100 ? step : -step;  // back and forth
        for (auto& character : characters) {
            character->trafoOld = character->trafoNew;
            character->trafoNew.SetPosition(character->trafoOld.GetPosition() + zVECTOR3(0, 0, dz));
            character->PrepareCollision({}, reports);
            floors += character->GetSpatialState().floorPoly != nullptr;
        }
    }
    // The characters walk along cell borders, their probes meeting seams and
    // corners; every one of them finds its floor in every frame, both runs.
    state.counters["floorsPerFrame"] = static_cast<double>(floors) / frame;
    if (floors != frame * static_cast<int>(characters.size())) state.SkipWithError("a character lost its floor");
    // How often a ray found its leaf's entry still valid for the new ray.
    const zTRayCacheStatistics& after = zCRayCache::GetStatistics();
    const int leafHits = after.leafHits - before.leafHits, leafMisses = after.leafMisses - before.leafMisses;
    if (leafHits + leafMisses > 0)
        state.counters["leafHitRate"] = static_cast<double>(leafHits) / (leafHits + leafMisses);
    // The share of the visited leafs' polygons whose answer was recomputed.
    const int64_t reused = after.totalPolysReused - before.totalPolysReused,
                  recomputed = after.totalPolysRecomputed - before.totalPolysRecomputed;
    if (reused + recomputed > 0)
        state.counters["recomputeRatio"] = static_cast<double>(recomputed) / static_cast<double>(reused + recomputed);
    characters.clear();
    for (zCVob* vob : vobs) {
        terrain.world->DetachVob(vob);
        vob->Release();
    }
    zCCollObjectCharacter::s_useRayCaches = true;
}
void BM_HundredCharactersWalkOneFrame(benchmark::State& state) { RunHundredCharacters(state, 5.0f); }
BENCHMARK(BM_HundredCharactersWalkOneFrame)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMillisecond);

// The same characters standing still (each frame asks the same probes again).
void BM_HundredCharactersStandOneFrame(benchmark::State& state) { RunHundredCharacters(state, 0.0f); }
BENCHMARK(BM_HundredCharactersStandOneFrame)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMillisecond);

// The characters' floor probes alone: 100 vertical rays on cell borders
// moving with the walk, each through its own cache (argument 1) or none (0).
void BM_HundredFloorProbes(benchmark::State& state) {
    Terrain& terrain = TheTerrain();
    const bool cached = state.range(0) != 0;
    const float step = static_cast<float>(state.range(1));
    std::vector<zCRayCache> caches(100);
    int frame = 0, floors = 0;
    for (auto _ : state) {
        const float dz = static_cast<float>((frame % 200) < 100 ? frame % 200 : 200 - frame % 200) * step;
        ++frame;
        for (int i = 0; i < 100; ++i) {
            const float x = 1000.0f + static_cast<float>(i % 10) * 900.0f,
                        z = 1000.0f + static_cast<float>(i / 10) * 1500.0f + dz;
            const zVECTOR3 start(x, Height(x, z) + 90.5f, z);
            if (cached) terrain.world->GetBspTree()->SetNextRayCache(&caches[static_cast<size_t>(i)]);
            zVECTOR3 hit;
            zCPolygon* poly = nullptr;
            floors +=
                terrain.world->GetBspTree()->TraceRay(start, start + zVECTOR3(0, -100000, 0), 0x20, hit, poly, nullptr);
        }
    }
    if (floors != frame * 100) state.SkipWithError("a probe missed the floor");
}
BENCHMARK(BM_HundredFloorProbes)->ArgsProduct({{0, 1}, {0, 5}})->Iterations(400)->Unit(benchmark::kMicrosecond);

// Rays that never reach a polygon (the characters' wall and ceiling probes
// above the ground): 600 short rays each frame, through 600 caches (1) or
// none (0); all a cache adds is its bookkeeping of every ray.
void BM_RaysAboveGround(benchmark::State& state) {
    Terrain& terrain = TheTerrain();
    const bool cached = state.range(0) != 0;
    std::vector<zCRayCache> caches(600);
    int frame = 0, hits = 0;
    for (auto _ : state) {
        const float dz = static_cast<float>(frame++ % 100) * 5.0f;
        for (int i = 0; i < 600; ++i) {
            const float x = 1000.0f + static_cast<float>(i % 60) * 150.0f + 37.0f,
                        z = 1000.0f + static_cast<float>(i / 60) * 1500.0f + dz + 41.0f;
            const zVECTOR3 start(x, Height(x, z) + 150.0f, z);
            if (cached) terrain.world->GetBspTree()->SetNextRayCache(&caches[static_cast<size_t>(i)]);
            zVECTOR3 hit;
            zCPolygon* poly = nullptr;
            hits += terrain.world->GetBspTree()->TraceRay(start, start + zVECTOR3(40, 0, 20), 0x20, hit, poly, nullptr);
        }
    }
    if (hits != 0) state.SkipWithError("a ray above the ground hit it");
}
BENCHMARK(BM_RaysAboveGround)->Arg(0)->Arg(1)->Iterations(400)->Unit(benchmark::kMicrosecond);

// Two flat characters side by side and a little apart, so that the
// direction between their centres does not separate them at once.
struct Pair {
    Pair()
        : a(zTAlignedBox3D(zVECTOR3(-80, -20, -20), zVECTOR3(80, 20, 20)), false),
          b(zTAlignedBox3D(zVECTOR3(-80, -20, -20), zVECTOR3(80, 20, 20)), false) {
        ta = tb = zMATRIX4::Identity;
        tb.SetPosition(zVECTOR3(150, 45, 0));
    }
    zCConvexPrimitiveEllipsoid a, b;
    zMATRIX4 ta, tb;
    int objects[2] = {};
};

void RunConvex(benchmark::State& state, bool warm) {
    Pair pair;
    ClearPairCache();
    int separated = 0;
    for (auto _ : state) {
        if (!warm) ClearPairCache();
        zCConvexCollisionCache* cached = LookupPairCache(&pair.objects[0], &pair.objects[1]);
        zVECTOR3 contact, axis;
        float separation;
        if (!ConvexTest(pair.a, pair.b, pair.ta, pair.tb, cached->direction, contact, separation, axis)) ++separated;
    }
    benchmark::DoNotOptimize(separated);
    ClearPairCache();
}

void BM_ConvexTestWarmCache(benchmark::State& state) { RunConvex(state, true); }
BENCHMARK(BM_ConvexTestWarmCache);

void BM_ConvexTestColdCache(benchmark::State& state) { RunConvex(state, false); }
BENCHMARK(BM_ConvexTestColdCache);

}  // namespace

BENCHMARK_MAIN();
