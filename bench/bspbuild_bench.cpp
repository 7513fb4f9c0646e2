// The level compile and the horizon occlusion. Compiling a terrain of four
// times the area (BM_CompileTerrain/120 against /60) should take at most six
// times as long. An outdoor frame behind a ridge of walls with occlusion on
// (BM_RidgeFrame/1) should queue at most half the polygons of the same frame
// with occlusion off (BM_RidgeFrame/0, counter "queued") and take no longer.
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/render/zViewBase.h"
#include "engine/spatial/tests/bspbuild_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include <benchmark/benchmark.h>

namespace {

void BM_CompileTerrain(benchmark::State& state) {
    bspbuildtest::OutdoorHouse level(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        zCBspTree tree;
        tree.Build(level.mesh, zCBspTree::zBSP_MODE_OUTDOOR);
        benchmark::DoNotOptimize(tree.GetNumLeafs());
    }
    state.counters["polys"] = level.mesh->GetNumPoly();
}
BENCHMARK(BM_CompileTerrain)->Arg(60)->Arg(120)->Unit(benchmark::kMillisecond);

class CountingRenderer : public zCRendererStub {
public:
    long queued = 0;
    void RenderPoly(zCPolygon*) override { ++queued; }
};

class View : public zCViewBase {
public:
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = 800, h = 600; }
};

// A terrain of 120 x 120 tiles with a ridge of 100-unit walls (400 high,
// sunk 20 into the ground) across it at z = 3000, seen from just before it.
struct Ridge {
    bspbuildtest::OutdoorHouse level{120, 0, false};
    zCBspTree tree;
    Ridge() {
        zCMaterial* rock = level.materials.Get("ROCK");
        for (int i = 0; i < 120; ++i) {
            const float x = i * 100.0f;
            bspbuildtest::AddQuadEdgeFirst(level.mesh, {x, -20, 3050}, {x + 100, -20, 3050}, {x + 100, 400, 3050},
                                           {x, 400, 3050}, {0, 0, -1}, rock);
        }
        tree.Build(level.mesh, zCBspTree::zBSP_MODE_OUTDOOR);
    }
};

void BM_RidgeFrame(benchmark::State& state) {
    static Ridge* ridge = new Ridge;
    CountingRenderer renderer;
    zrenderer = &renderer;
    View view;
    zCViewCamera camera;
    zCVob* eye = new zCVob;
    camera.BindView(&view);
    camera.SetFieldOfViewX(90.0f);
    camera.SetFarClipDistance(20000.0f);
    eye->SetWorldPos(zVECTOR3(6000, 150, 2500));
    zVECTOR3 dir(0, -0.1f, 1);
    dir.Normalize();
    eye->FaceDirection(dir);
    camera.SetCameraVob(eye);
    camera.MakeActive();
    zCBspTree::s_viewerLightRange = 0;
    zCBspTree::s_occlusionEnabled = state.range(0) != 0;
    long frames = 0;
    for (auto _ : state) {
        zCPolygon::ResetClipPools();
        zCVertexTransform::ResetFramePool();
        ridge->tree.Render();
        ++frames;
    }
    state.counters["queued"] = frames > 0 ? static_cast<double>(renderer.queued) / static_cast<double>(frames) : 0;
    zCBspTree::s_occlusionEnabled = true;
    zCBspTree::s_viewerLightRange = 7000;
    zCViewCamera::activeCam = nullptr;
    zrenderer = nullptr;
    eye->Release();
}
BENCHMARK(BM_RidgeFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
