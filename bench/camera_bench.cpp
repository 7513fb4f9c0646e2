// The follow camera on the demo level (the checked-in data root, copied to a
// temporary folder first), against the world rays it casts:
// - BM_CameraFollowFrame: one camera frame of the demo's "CAMMODNORMAL" while
//   a figure walks the waypoints from the room through the doorway and the
//   corridor to the terrain and back. Every ray the camera casts is logged.
// - BM_CameraFollowRays: the same rays (start, vector, nearest or any hit,
//   the camera's trace flags) cast directly through the world, per frame.
//   Target: the camera frame within 1.5x of its rays.
// - BM_CameraTeleportSearch: the position search after the figure was placed
//   with a wall behind it (the mode's ideal position lies behind the room's
//   south wall), against BM_CameraTeleportRays, its rays cast directly.
//   Target: within 2x.
// The ratios and the rays per frame and per search are printed at the end.
#include "bench/demo_data.h"
#include "engine/camera/tests/zAICameraDemo_testsupport.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zViewBase.h"
#include "engine/script/zParser.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zVisual.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;

class ScreenView : public zCViewBase {
public:
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = 640, h = 480; }
};

struct Demo {
    benchdata::DemoEngine engine{"velkor-camera-bench-"};
    zCWorld* world = nullptr;
    zCVob* hero = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera view;
    ScreenView screen;
    zCAICamera* ai = nullptr;
    std::vector<zMATRIX4> walk;  // the figure's poses there and back
    size_t step = 0;
    std::string error;

    Demo() {
        error = engine.error;
        if (!error.empty()) return;
        world = new zCWorld;
        if (world->OpenWorldFile("DEMOLEVEL.VLK", 0) != 1) {
            error = "the demo world did not load";
            return;
        }
        if (zCVob* door = world->LookupVobByName("DOOR")) world->DetachVob(door);
        hero = camtest::NewFigure(world);
        cameraVob = camtest::NewCameraVob(world);
        view.BindView(&screen);
        view.SetCameraVob(cameraVob);
        zCViewCamera::activeCam = &view;
        ztimer.SetFrameTime(16.0f);

        walk = camtest::DemoWalk(world, true, error);
        if (walk.empty()) return;
        hero->SetLocalMatrix(walk[0]);
        zMATRIX4 cam = zMATRIX4::Identity;
        cam.SetPosition(walk[0].GetPosition() + zVECTOR3(0, 150, -150));
        cameraVob->SetLocalMatrix(cam);
        ai = zCAICamera::Create();
        ai->SetCameraVob(cameraVob);
        ai->SetTarget(hero);
        if (!ai->LoadMode("CAMMODNORMAL")) error = "the demo's camera script has no CAMMODNORMAL";
    }
    ~Demo() {
        zCAICamera::GlobalCleanup();
        zCViewCamera::activeCam = nullptr;
        if (world) world->Release();
        if (hero) hero->Release();
        if (cameraVob) cameraVob->Release();
    }
    float GroundAt(const zVECTOR3& p) { return camtest::GroundAt(world, p); }
    void Frame() {
        hero->SetLocalMatrix(walk[step]);
        step = (step + 1) % walk.size();
        int remove = 0;
        ai->UpdateAI(cameraVob, remove);
    }
    void CastDirectly(const std::vector<zCAICamera::LoggedRay>& rays) {
        for (const zCAICamera::LoggedRay& r : rays) {
            if (r.nearest)
                benchmark::DoNotOptimize(world->RayCastNearestIgnoring(r.start, r.ray, hero, zCAM_TRACE_FLAGS));
            else benchmark::DoNotOptimize(world->RayCastAnyIgnoring(r.start, r.ray, hero, zCAM_TRACE_FLAGS));
        }
    }
};

Demo& TheDemo() {
    static Demo demo;
    return demo;
}

std::vector<zCAICamera::LoggedRay> g_followLog, g_searchLog;
double g_followFrames = 0;

void BM_CameraFollowFrame(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!demo.error.empty()) {
        state.SkipWithError(demo.error.c_str());
        return;
    }
    for (int i = 0; i < 200; ++i) demo.Frame();
    g_followLog.clear();
    g_followLog.reserve(1 << 20);
    demo.ai->rayLog = &g_followLog;
    double frames = 0, raysCast = 0;
    for (auto _ : state) {
        demo.Frame();
        raysCast += demo.ai->raysCast;
        ++frames;
    }
    demo.ai->rayLog = nullptr;
    g_followFrames = frames;
    state.counters["raysCast"] = raysCast / frames;
    state.counters["rays_logged"] = static_cast<double>(g_followLog.size()) / frames;
}
BENCHMARK(BM_CameraFollowFrame)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_CameraFollowRays(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (g_followLog.empty()) {
        state.SkipWithError("run BM_CameraFollowFrame first");
        return;
    }
    for (auto _ : state) demo.CastDirectly(g_followLog);
    state.counters["frames_per_pass"] = g_followFrames;
}
BENCHMARK(BM_CameraFollowRays)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The figure in the room's south, facing the doorway: the ideal position
// lies behind the south wall, so the teleport's search places the camera.
void PrepareTeleport(Demo& demo) {
    zVECTOR3 at(0, 0, -330);
    at.y = demo.GroundAt(at);
    demo.hero->SetLocalMatrix(LookAlongMatrix(at, zVECTOR3(0, 0, 1)));
    demo.ai->NotifyEvent(0x8000);
    int remove = 0;
    demo.ai->UpdateAI(demo.cameraVob, remove);
}

zTSearchParams TeleportParams() {
    zTSearchParams params;
    params.testFlags = 0x16;
    params.kind = 0x40000;
    params.minVisibility = 16;
    params.minScore = 1.0f;
    return params;
}

void BM_CameraTeleportSearch(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (!demo.error.empty()) {
        state.SkipWithError(demo.error.c_str());
        return;
    }
    PrepareTeleport(demo);
    zCPathSearch& search = *demo.ai->search;
    zCCamTracker& tracker = *demo.ai->tracker;
    const zTSearchParams params = TeleportParams();
    g_searchLog.clear();
    g_searchLog.reserve(1 << 20);
    demo.ai->rayLog = &g_searchLog;
    search.candidatesEvaluated = 0;
    double searches = 0;
    for (auto _ : state) {
        // As after a teleport: standing, seen from where the camera is now.
        tracker.motionState = zCAM_TARGET_STAND | zCAM_TARGET_ROT_NONE | zCAM_TARGET_TELEPORTED;
        search.previousResult = zTSearchResult();
        benchmark::DoNotOptimize(search.FindEvasion(params));
        ++searches;
    }
    demo.ai->rayLog = nullptr;
    state.counters["rays_per_search"] = static_cast<double>(g_searchLog.size()) / searches;
    state.counters["candidates"] = search.candidatesEvaluated / searches;
}
BENCHMARK(BM_CameraTeleportSearch)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_CameraTeleportRays(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (g_searchLog.empty()) {
        state.SkipWithError("run BM_CameraTeleportSearch first");
        return;
    }
    for (auto _ : state) demo.CastDirectly(g_searchLog);
}
BENCHMARK(BM_CameraTeleportRays)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Processor time of a call, in seconds.
template <class F>
double CpuSeconds(F&& f) {
    const std::clock_t start = std::clock();
    f();
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The ratios in alternating rounds (the best round of each side), so that a
// machine busy with other work weighs on both sides alike.
void PrintRatios() {
    Demo& demo = TheDemo();
    if (!demo.error.empty()) return;
    constexpr int kRounds = 7, kFrames = 2000, kSearches = 500;
    double frame = 1e9, frameRays = 1e9, search = 1e9, searchRays = 1e9;
    double raysPerFrame = 0, raysCastPerFrame = 0, raysPerSearch = 0;
    std::vector<zCAICamera::LoggedRay> log;
    log.reserve(1 << 20);
    for (int round = 0; round < kRounds; ++round) {
        log.clear();
        double raysCast = 0;
        demo.ai->rayLog = &log;
        frame = std::min(frame, CpuSeconds([&] {
                                    for (int i = 0; i < kFrames; ++i) {
                                        demo.Frame();
                                        raysCast += demo.ai->raysCast;
                                    }
                                }) / kFrames);
        demo.ai->rayLog = nullptr;
        raysPerFrame = static_cast<double>(log.size()) / kFrames;
        raysCastPerFrame = raysCast / kFrames;
        frameRays = std::min(frameRays, CpuSeconds([&] { demo.CastDirectly(log); }) / kFrames);
    }
    PrepareTeleport(demo);
    zCPathSearch& s = *demo.ai->search;
    const zTSearchParams params = TeleportParams();
    for (int round = 0; round < kRounds; ++round) {
        log.clear();
        demo.ai->rayLog = &log;
        search = std::min(search, CpuSeconds([&] {
                                      for (int i = 0; i < kSearches; ++i) {
                                          demo.ai->tracker->motionState =
                                              zCAM_TARGET_STAND | zCAM_TARGET_ROT_NONE | zCAM_TARGET_TELEPORTED;
                                          s.previousResult = zTSearchResult();
                                          benchmark::DoNotOptimize(s.FindEvasion(params));
                                      }
                                  }) / kSearches);
        demo.ai->rayLog = nullptr;
        raysPerSearch = static_cast<double>(log.size()) / kSearches;
        searchRays = std::min(searchRays, CpuSeconds([&] { demo.CastDirectly(log); }) / kSearches);
    }
    std::printf("follow frame: %.2f us, its %.1f rays cast directly %.2f us: %.2fx (target 1.5x); raysCast %.1f\n",
                frame * 1e6, raysPerFrame, frameRays * 1e6, frame / frameRays, raysCastPerFrame);
    std::printf("teleport search: %.2f us, its %.1f rays cast directly %.2f us: %.2fx (target 2x)\n", search * 1e6,
                raysPerSearch, searchRays * 1e6, search / searchRays);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintRatios();
    benchmark::Shutdown();
    return 0;
}
