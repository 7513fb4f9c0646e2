// The BSP tree on a terrain of about 50,000 polygons (a 223 x 223 grid and
// a wall), each query against a plain loop over the same polygons:
// nearest-hit rays, small-box polygon gathering, coherent probe rays with
// and without a ray cache, loading the compiled block against a plain copy
// of its bytes, and a walk frame against frustum-testing every polygon.
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zViewBase.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zRayCache.h"
#include "engine/world/zVob.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Member order matters: tree is built from grid, so grid is made first and would be destroyed
// last. The block is saved only after the tree is built, since it is that tree's stored form,
// which the load benchmarks read back.
struct Terrain {
    bsptest::TerrainGrid grid{223, 50.0f, 8};
    zCBspTree tree;
    std::vector<uint8_t> block;
    Terrain() {
        tree.BuildFromCompileTree(grid.build);
        tree.SaveBIN(block);
    }
};

Terrain& World() {
    // Built on the first call and never deleted, so no teardown runs at exit. Callers fetch it
    // before their timed loop, which keeps the build out of the measurements.
    static Terrain* terrain = new Terrain;
    return *terrain;
}

// Deterministic ray ends over the terrain.
struct Rays {
    // Parallel arrays: starts[i] and ends[i] form one ray.
    std::vector<zVECTOR3> starts, ends;
    Rays() {
        uint32_t seed = 12345;
        auto next = [&seed](float lo, float hi) {
            // Unsigned arithmetic wraps at 2^32, so the sequence repeats exactly in each run.
            // Dropping the low 8 bits leaves 24, which a float holds exactly; divided by 2^24 they
            // give a fraction from 0 to below 1. A fraction of 0.5 between 100 and 300 gives 200.
            seed = seed * 1664525u + 1013904223u;
            return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
        };
        for (int i = 0; i < 256; ++i) {
            const float x = next(100, 11000), z = next(100, 11000);
            // Each ray starts at a height of 100 to 300 and ends at -50, so it always runs
            // downward, drifting at most about 300 units along x and z.
            starts.push_back(zVECTOR3(x, next(100, 300), z));
            ends.push_back(zVECTOR3(x + next(-300, 300), -50, z + next(-300, 300)));
        }
    }
};

const Rays& TheRays() {
    static Rays rays;
    return rays;
}

void BM_TraceRayNearest(benchmark::State& state) {
    Terrain& t = World();
    const Rays& rays = TheRays();
    size_t i = 0;
    for (auto _ : state) {
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        benchmark::DoNotOptimize(t.tree.TraceRay(rays.starts[i], rays.ends[i], 0x20, hit, poly, nullptr));
        i = (i + 1) % rays.starts.size();
    }
}
BENCHMARK(BM_TraceRayNearest);

void BM_TraceRayBruteForce(benchmark::State& state) {
    Terrain& t = World();
    const Rays& rays = TheRays();
    size_t i = 0;
    for (auto _ : state) {
        // The first hit with alpha below 2 is taken, and later ones replace it only when strictly
        // nearer, so on a tie the earlier polygon stays. alpha has no value until RayIntersection
        // reports a hit, which is why that call stands first in the condition.
        float best = 2.0f;
        zCPolygon* found = nullptr;
        const zVECTOR3 ray = rays.ends[i] - rays.starts[i];
        for (zCPolygon* poly : t.grid.polys) {
            zVECTOR3 p;
            float alpha;
            if (poly->RayIntersection(rays.starts[i], ray, p, alpha) && alpha < best) best = alpha, found = poly;
        }
        benchmark::DoNotOptimize(found);
        i = (i + 1) % rays.starts.size();
    }
}
BENCHMARK(BM_TraceRayBruteForce);

// A box 120 units wide around the x and z of ray start i, always from -10 to 100 in height
// whatever the start's own height. For x = 500 it spans 440 to 560. Both gather benchmarks use it,
// so they answer the same queries; i must stay below the number of rays.
zTAlignedBox3D SmallBox(size_t i) {
    const zVECTOR3& c = TheRays().starts[i];
    return zTAlignedBox3D(zVECTOR3(c.x - 60, -10, c.z - 60), zVECTOR3(c.x + 60, 100, c.z + 60));
}

void BM_GatherPolysInBox(benchmark::State& state) {
    Terrain& t = World();
    size_t i = 0;
    for (auto _ : state) {
        zCPolygon** found = nullptr;
        int count = 0;
        benchmark::DoNotOptimize(t.tree.GatherPolysInBox(t.tree.GetRoot(), SmallBox(i), found, count));
        // 256 is the number of rays that Rays makes; the two must change together, as SmallBox
        // indexes the starts unchecked.
        i = (i + 1) % 256;
    }
}
BENCHMARK(BM_GatherPolysInBox);

void BM_GatherPolysBruteForce(benchmark::State& state) {
    Terrain& t = World();
    std::vector<zCPolygon*> found;
    // clear() keeps the capacity, so up to 2048 finds cost no allocation inside the timed loop.
    found.reserve(2048);
    size_t i = 0;
    for (auto _ : state) {
        found.clear();
        const zTAlignedBox3D box = SmallBox(i);
        for (zCPolygon* poly : t.grid.polys)
            if (poly->ComputeBounds().IsIntersecting(box)) found.push_back(poly);
        benchmark::DoNotOptimize(found.data());
        i = (i + 1) % 256;
    }
}
BENCHMARK(BM_GatherPolysBruteForce);

// A ground probe under a walker: a vertical ray moving one unit per step.
void ProbeRays(benchmark::State& state, bool cached) {
    Terrain& t = World();
    // One cache lives through the whole run, so what one probe leaves in it can serve the next
    // probe, a single unit further on.
    zCRayCache cache;
    float x = 500.0f;
    for (auto _ : state) {
        x += 1.0f;
        // The walk covers x from 501 to 10000, then jumps back to 500; that jump is the one step
        // that isn't a single unit.
        if (x > 10000.0f) x = 500.0f;
        // Handed over again before each trace, inside the timed part, so the cached figure
        // includes this call.
        if (cached) t.tree.SetNextRayCache(&cache);
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        benchmark::DoNotOptimize(
            t.tree.TraceRay(zVECTOR3(x, 150, 700), zVECTOR3(x, -50, 700), 0x20, hit, poly, nullptr));
    }
    if (cached) state.counters["recompute_ratio"] = cache.GetRecomputeRatio();
}
void BM_ProbeRaysUncached(benchmark::State& state) { ProbeRays(state, false); }
void BM_ProbeRaysCached(benchmark::State& state) { ProbeRays(state, true); }
BENCHMARK(BM_ProbeRaysUncached);
BENCHMARK(BM_ProbeRaysCached);

void BM_LoadBlock(benchmark::State& state) {
    const std::vector<uint8_t>& block = World().block;
    for (auto _ : state) {
        // The tree is made and destroyed within the iteration, so its teardown is timed too;
        // BM_LoadBlockWithoutTeardown leaves that share out.
        zCBspTree tree;
        size_t consumed = 0;
        benchmark::DoNotOptimize(tree.LoadBIN(block.data(), block.size(), 0, consumed));
    }
    // Gives a byte rate that can be set directly against BM_PlainReadBlock, which moves the same
    // block.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_LoadBlock)->Unit(benchmark::kMillisecond);

// LoadBIN alone: the trees are torn down outside the timed part.
void BM_LoadBlockWithoutTeardown(benchmark::State& state) {
    const std::vector<uint8_t>& block = World().block;
    for (auto _ : state) {
        auto tree = std::make_unique<zCBspTree>();
        size_t consumed = 0;
        benchmark::DoNotOptimize(tree->LoadBIN(block.data(), block.size(), 0, consumed));
        state.PauseTiming();
        // The explicit reset is needed: left to the end of the scope, the tree would be destroyed
        // after ResumeTiming and be counted.
        tree.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_LoadBlockWithoutTeardown)->Unit(benchmark::kMillisecond);

// The level mesh part of the block alone (the compiled mesh reader).
void BM_LoadBlockMeshOnly(benchmark::State& state) {
    Terrain& t = World();
    std::vector<uint8_t> mesh;
    t.grid.mesh->SaveMSH(mesh);
    for (auto _ : state) {
        auto* loaded = new zCMesh;
        benchmark::DoNotOptimize(loaded->LoadMSH(mesh.data(), mesh.size()));
        // Gives up the reference from new, so meshes don't pile up over the iterations. It lies
        // inside the timed part, so the result is more than LoadMSH alone.
        loaded->Release();
    }
}
BENCHMARK(BM_LoadBlockMeshOnly)->Unit(benchmark::kMillisecond);

// The reference: the same bytes copied into a buffer made once (no page
// faults measured).
void BM_PlainReadBlock(benchmark::State& state) {
    const std::vector<uint8_t>& block = World().block;
    std::vector<uint8_t> copy(block.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), block.data(), block.size());
        benchmark::DoNotOptimize(copy.data());
        // Together with DoNotOptimize on the pointer, this makes the compiler treat the copied
        // bytes as read; otherwise it could drop the memcpy.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(block.size()));
}
BENCHMARK(BM_PlainReadBlock)->Unit(benchmark::kMillisecond);

// A renderer that draws nothing: the walk's own cost is measured.
class NullRenderer : public zCRendererStub {};

class View : public zCViewBase {
public:
    // A fixed 4:3 rectangle stands in for a window, so the view is the same on any machine.
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = 800, h = 600; }
};

// A fixed eye above the terrain looking slightly down, shared by the walk and its reference so
// that both see the same view. The camera holds pointers to view and eye, so a scene must not be
// copied. Users clear zCViewCamera::activeCam before their scene goes out of scope.
struct WalkScene {
    View view;
    zCViewCamera camera;
    zCVob* eye = new zCVob;
    WalkScene() {
        camera.BindView(&view);
        camera.SetFieldOfViewX(90.0f);
        camera.SetFarClipDistance(3000.0f);
        eye->SetWorldPos(zVECTOR3(5000, 400, 5000));
        zVECTOR3 dir(1, -0.3f, 0.2f);
        dir.Normalize();
        eye->FaceDirection(dir);
        camera.SetCameraVob(eye);
        camera.MakeActive();
    }
};

void BM_WalkFrame(benchmark::State& state) {
    Terrain& t = World();
    NullRenderer renderer;
    // The global points at a local object, so it is cleared again before this function returns.
    zrenderer = &renderer;
    WalkScene scene;
    zCBspTree::s_viewerLightRange = 0;
    for (auto _ : state) {
        // Both pools are reset before each Render, so every iteration starts alike; the resets are
        // part of the measured frame.
        zCPolygon::ResetClipPools();
        zCVertexTransform::ResetFramePool();
        t.tree.Render();
    }
    state.counters["leafs"] = t.tree.statLeafsDrawn;
    zrenderer = nullptr;
    zCViewCamera::activeCam = nullptr;
}
BENCHMARK(BM_WalkFrame)->Unit(benchmark::kMillisecond);

// The reference: every polygon's box tested against the frustum.
void BM_FrustumTestEveryPolygon(benchmark::State& state) {
    Terrain& t = World();
    WalkScene scene;
    for (auto _ : state) {
        int visible = 0;
        for (zCPolygon* poly : t.grid.polys) {
            // Set afresh for each polygon, so nothing carries over from one box to the next.
            int flags = 63;
            // The comparison binds before the addition: each result other than 1 adds one to the
            // count.
            visible += scene.camera.ClassifyBoxInFrustum(poly->ComputeBounds(), flags) != 1;
        }
        benchmark::DoNotOptimize(visible);
    }
    zCViewCamera::activeCam = nullptr;
}
BENCHMARK(BM_FrustumTestEveryPolygon)->Unit(benchmark::kMillisecond);

}  // namespace
