// Collision detection on a 50,000-triangle terrain.
//
// - A falling point's contacts found through the level tree (gather the
//   polygons in the swept box, keep those it meets, run the detector)
//   against the plain reference of handing the detector every polygon. The
//   tree path should cost at least ten times less once the level is
//   partitioned.
// - One frame of 100 characters walking over the terrain (their floor,
//   ceiling and wall probes) with their ray caches, in turn with a frame of
//   100 others at the same places without them; and the same standing still.
// - The convex test of two characters with a warm pair cache (the last
//   separating direction) against a cold one (a new record each test, the
//   cache cleared outside the timing), in turn; the warm one should cost at
//   most two thirds.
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

#include "bench/bench_clock.h"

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

// Two timers for runs that alternate in one loop, so that a changing load on
// the machine falls on both alike: per-frame times of each side and the
// ratio of the first over the second ("cached_over_uncached"). Processor
// time of this thread: a busy machine that takes the processor away in one
// half and not in the other moves the wall clock, not this.
struct PairTimer {
    double seconds[2] = {};
    static double Now() { return benchclock::ThreadSeconds(); }
    template <class F>
    void Time(int side, F&& run) {
        const double t0 = Now();
        run();
        seconds[side] += Now() - t0;
    }
    void Report(benchmark::State& state, double unit, const char* const (&names)[2]) const {
        const double frames = static_cast<double>(state.iterations());
        if (frames <= 0) return;
        state.counters[names[0]] = seconds[0] / frames * unit;
        state.counters[names[1]] = seconds[1] / frames * unit;
        if (seconds[1] > 0) state.counters["cached_over_uncached"] = seconds[0] / seconds[1];
    }
};

// Characters of one run: a vob with a box visual and a collision object each.
struct Characters {
    std::vector<zCVob*> vobs;
    std::vector<std::unique_ptr<zCCollObjectCharacter>> objects;
    int floors = 0;
    explicit Characters(Terrain& terrain) {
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
            character->config =
                zCHAR_CONFIG_SOFT_COLLISION | zCHAR_CONFIG_FOLLOW_FLOOR | zCHAR_CONFIG_SLIDE_ALONG_WALLS;
            character->stepHeight = 50.0f;
            character->maxSlopeAngle = 0.8f;
            objects.push_back(std::move(character));
        }
    }
    void Frame(float dz, std::vector<zCCollisionReport*>& reports) {
        for (auto& character : objects) {
            character->trafoOld = character->trafoNew;
            character->trafoNew.SetPosition(character->trafoOld.GetPosition() + zVECTOR3(0, 0, dz));
            character->PrepareCollision({}, reports);
            floors += character->GetSpatialState().floorPoly != nullptr;
        }
    }
    void Remove(Terrain& terrain) {
        objects.clear();
        for (zCVob* vob : vobs) {
            terrain.world->DetachVob(vob);
            vob->Release();
        }
    }
};

// 100 characters through their ray caches and another 100 at the same
// places without them, one frame of each in turn.
void RunHundredCharacters(benchmark::State& state, float step) {
    Terrain& terrain = TheTerrain();
    Characters cached(terrain), uncached(terrain);
    std::vector<zCCollisionReport*> reports;
    const zTRayCacheStatistics before = zCRayCache::GetStatistics();
    PairTimer timer;
    int frame = 0;
    for (auto _ : state) {
        const float dz = (frame++ % 200) < 100 ? step : -step;  // back and forth
        zCCollObjectCharacter::s_useRayCaches = true;
        timer.Time(0, [&] { cached.Frame(dz, reports); });
        zCCollObjectCharacter::s_useRayCaches = false;
        timer.Time(1, [&] { uncached.Frame(dz, reports); });
    }
    zCCollObjectCharacter::s_useRayCaches = true;
    timer.Report(state, 1e3, {"cached_ms", "uncached_ms"});
    // The characters walk along cell borders, their probes meeting seams and
    // corners; every one of them finds its floor in every frame, both runs.
    if (cached.floors != frame * 100 || uncached.floors != frame * 100)
        state.SkipWithError("a character lost its floor");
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
    cached.Remove(terrain);
    uncached.Remove(terrain);
}

void BM_HundredCharactersWalkOneFrame(benchmark::State& state) { RunHundredCharacters(state, 5.0f); }
BENCHMARK(BM_HundredCharactersWalkOneFrame)->Iterations(400)->Unit(benchmark::kMillisecond);

// The same characters standing still (each frame asks the same probes again).
void BM_HundredCharactersStandOneFrame(benchmark::State& state) { RunHundredCharacters(state, 0.0f); }
BENCHMARK(BM_HundredCharactersStandOneFrame)->Iterations(400)->Unit(benchmark::kMillisecond);

// The characters' floor probes alone: 100 vertical rays on cell borders
// moving with the walk (argument: the step), each through its own cache and
// again through none, in turn.
void BM_HundredFloorProbes(benchmark::State& state) {
    Terrain& terrain = TheTerrain();
    const float step = static_cast<float>(state.range(0));
    std::vector<zCRayCache> caches(100);
    int frame = 0, floors[2] = {};
    PairTimer timer;
    for (auto _ : state) {
        const float dz = static_cast<float>((frame % 200) < 100 ? frame % 200 : 200 - frame % 200) * step;
        ++frame;
        for (int side : {0, 1})
            timer.Time(side, [&] {
                for (int i = 0; i < 100; ++i) {
                    const float x = 1000.0f + static_cast<float>(i % 10) * 900.0f,
                                z = 1000.0f + static_cast<float>(i / 10) * 1500.0f + dz;
                    const zVECTOR3 start(x, Height(x, z) + 90.5f, z);
                    if (side == 0) terrain.world->GetBspTree()->SetNextRayCache(&caches[static_cast<size_t>(i)]);
                    zVECTOR3 hit;
                    zCPolygon* poly = nullptr;
                    floors[side] += terrain.world->GetBspTree()->TraceRay(start, start + zVECTOR3(0, -100000, 0), 0x20,
                                                                          hit, poly, nullptr);
                }
            });
    }
    timer.Report(state, 1e6, {"cached_us", "uncached_us"});
    if (floors[0] != frame * 100 || floors[1] != frame * 100) state.SkipWithError("a probe missed the floor");
}
BENCHMARK(BM_HundredFloorProbes)->Arg(0)->Arg(5)->Iterations(400)->Unit(benchmark::kMicrosecond);

// Rays that never reach a polygon (the characters' wall and ceiling probes
// above the ground): 600 short rays each frame through 600 caches and again
// through none, in turn; all a cache adds is its bookkeeping of every ray.
void BM_RaysAboveGround(benchmark::State& state) {
    Terrain& terrain = TheTerrain();
    std::vector<zCRayCache> caches(600);
    int frame = 0, hits = 0;
    PairTimer timer;
    for (auto _ : state) {
        const float dz = static_cast<float>(frame++ % 100) * 5.0f;
        for (int side : {0, 1})
            timer.Time(side, [&] {
                for (int i = 0; i < 600; ++i) {
                    const float x = 1000.0f + static_cast<float>(i % 60) * 150.0f + 37.0f,
                                z = 1000.0f + static_cast<float>(i / 60) * 1500.0f + dz + 41.0f;
                    const zVECTOR3 start(x, Height(x, z) + 150.0f, z);
                    if (side == 0) terrain.world->GetBspTree()->SetNextRayCache(&caches[static_cast<size_t>(i)]);
                    zVECTOR3 hit;
                    zCPolygon* poly = nullptr;
                    hits += terrain.world->GetBspTree()->TraceRay(start, start + zVECTOR3(40, 0, 20), 0x20, hit, poly,
                                                                  nullptr);
                }
            });
    }
    timer.Report(state, 1e6, {"cached_us", "uncached_us"});
    if (hits != 0) state.SkipWithError("a ray above the ground hit it");
}
BENCHMARK(BM_RaysAboveGround)->Iterations(400)->Unit(benchmark::kMicrosecond);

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

// 256 tests of distinct pairs a run: the cold side clears the pair cache
// before its run, outside the timing, so that each of its lookups makes a
// new record; the warm side then runs the same pairs again with the records
// the cold run made. The two alternate; "warm_over_cold" is their ratio.
void BM_ConvexTestWarmOverCold(benchmark::State& state) {
    constexpr int kPairs = 256;
    std::vector<Pair> pairs(kPairs);
    PairTimer timer;
    int separated = 0;
    const auto run = [&] {
        for (Pair& pair : pairs) {
            zCConvexCollisionCache* cached = LookupPairCache(&pair.objects[0], &pair.objects[1]);
            zVECTOR3 contact, axis;
            float separation;
            if (!ConvexTest(pair.a, pair.b, pair.ta, pair.tb, cached->direction, contact, separation, axis))
                ++separated;
        }
    };
    for (auto _ : state) {
        ClearPairCache();
        timer.Time(1, run);
        timer.Time(0, run);
    }
    benchmark::DoNotOptimize(separated);
    ClearPairCache();
    const double tests = static_cast<double>(state.iterations()) * kPairs;
    if (tests > 0) {
        state.counters["warm_ns"] = timer.seconds[0] / tests * 1e9;
        state.counters["cold_ns"] = timer.seconds[1] / tests * 1e9;
    }
    if (timer.seconds[1] > 0) state.counters["warm_over_cold"] = timer.seconds[0] / timer.seconds[1];
}
BENCHMARK(BM_ConvexTestWarmOverCold);

}  // namespace

BENCHMARK_MAIN();
