// The zone query the world runs once per frame: the incremental query of the
// box sorter with a camera walking through 1,000 zones, against the plain
// reference of testing every zone's box (the same zones, the same path).
// The incremental query should cost at least ten times less per frame.
#include "engine/foundation/zRand.h"
#include "engine/world/zZone.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

class BoxZone : public zCZone {
public:
    explicit BoxZone(const zTAlignedBox3D& box) { AssignWorldBBox(box); }
};

float Random(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(zRand()) / zRAND_MAX; }

struct Scene {
    Scene() {
        zSRand(4711);
        for (int i = 0; i < 1000; ++i) {
            const zVECTOR3 c(Random(-20000, 20000), Random(-1000, 1000), Random(-20000, 20000));
            const zVECTOR3 h(Random(100, 1500), Random(50, 500), Random(100, 1500));
            zones.push_back(new BoxZone(zTAlignedBox3D(c - h, c + h)));
        }
        // A camera walking at about 3 m/s in 60 frames per second.
        zVECTOR3 camera(0, 0, 0);
        for (int frame = 0; frame < 4096; ++frame) {
            camera = camera + zVECTOR3(Random(-6, 8), Random(-1, 1), Random(-6, 8));
            path.push_back(camera);
        }
    }
    ~Scene() {
        for (BoxZone* zone : zones) zone->Release();
    }
    std::vector<BoxZone*> zones;
    std::vector<zVECTOR3> path;
};

Scene& TheScene() {
    static Scene scene;
    return scene;
}

void BM_ZoneQueryIncremental(benchmark::State& state) {
    Scene& scene = TheScene();
    zCVobBBox3DSorter<BoxZone> sorter;
    for (BoxZone* zone : scene.zones) sorter.Insert(zone);
    zCVobBBox3DSorter<BoxZone>::zTBoxSortHandle handle;
    sorter.AddHandle(&handle);
    size_t frame = 0, found = 0;
    sorter.GetActiveList(zTAlignedBox3D(scene.path[0], scene.path[0]), &handle);
    for (auto _ : state) {
        const zVECTOR3& p = scene.path[frame++ & 4095];
        sorter.UpdateActiveList(zTAlignedBox3D(p, p), &handle);
        found += handle.activeList.size();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ZoneQueryIncremental);

void BM_ZoneQueryBruteForce(benchmark::State& state) {
    Scene& scene = TheScene();
    std::vector<BoxZone*> active;
    size_t frame = 0, found = 0;
    for (auto _ : state) {
        const zVECTOR3& p = scene.path[frame++ & 4095];
        const zTAlignedBox3D query(p, p);
        active.clear();
        for (BoxZone* zone : scene.zones)
            if (zCBBox3DSorterBase::Overlap(zone->GetBBox3DWorld(), query)) active.push_back(zone);
        found += active.size();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ZoneQueryBruteForce);

}  // namespace

