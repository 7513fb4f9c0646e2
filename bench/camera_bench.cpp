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

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

class ScreenView : public zCViewBase {
public:
    void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 0, y = 0, w = 640, h = 480; }
};

struct Demo {
    stdfs::path root;
    zCOption* options = nullptr;
    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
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
        root = stdfs::temp_directory_path() / ("velkor-camera-bench-" + std::to_string(std::random_device{}()));
        std::error_code ec;
        stdfs::copy(stdfs::path(VELKOR_SOURCE_DIR) / "data", root, stdfs::copy_options::recursive, ec);
        if (ec) {
            error = "cannot copy the demo data: " + ec.message();
            return;
        }
        zerr.SetFilterLevel(-1);
        zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
        options = new zCOption();
        options->Init(zSTRING(), zSTRING((root / "SYSTEM").string()));
        zoptions = options;
        renderer = std::make_unique<zCRnd_D3D>();
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
        zCVisual::InitVisualClasses();
        zCParticleFX::InitParticleSystem();
        world = new zCWorld;
        if (world->OpenWorldFile("DEMOLEVEL.VLK", 0) != 1) {
            error = "the demo world did not load";
            return;
        }
        if (zCVob* door = world->LookupVobByName("DOOR")) world->DetachVob(door);
        hero = new zCVob;
        auto* model = new zCModel();
        model->localBox = zTAlignedBox3D(zVECTOR3(-30, 0, -30), zVECTOR3(30, 180, 30));
        hero->SetVisual(model);
        model->Release();
        hero->SetCollDet(false);
        world->InsertVob(hero);
        cameraVob = new zCVob;
        cameraVob->SetCollDet(false);
        cameraVob->SetDontWriteIntoArchive(true);
        world->InsertVob(cameraVob);
        cameraVob->PutToSleep(false);
        view.BindView(&screen);
        view.SetCameraVob(cameraVob);
        zCViewCamera::activeCam = &view;
        ztimer.SetFrameTime(16.0f);

        std::vector<zVECTOR3> route;
        for (const char* name : {"WP_ROOM_SOUTH", "WP_ROOM_CENTRE", "WP_ROOM_DOOR", "WP_CORRIDOR", "WP_MOUTH",
                                 "WP_TERRAIN_WEST"}) {
            zCWaypoint* wp = world->GetWayNet()->LookupWaypoint(name);
            if (!wp) {
                error = std::string("no waypoint ") + name;
                return;
            }
            route.push_back(wp->GetPositionWorld());
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t leg = 0; leg + 1 < route.size(); ++leg) {
                const zVECTOR3 from = pass ? route[route.size() - 1 - leg] : route[leg];
                const zVECTOR3 to = pass ? route[route.size() - 2 - leg] : route[leg + 1];
                zVECTOR3 dir = to - from;
                dir.y = 0;
                dir.Normalize();
                const int steps = static_cast<int>((to - from).Length() / 4.0f) + 1;
                for (int s = 1; s <= steps; ++s) {
                    zVECTOR3 at = from + (to - from) * (static_cast<float>(s) / steps);
                    at.y = GroundAt(at);
                    walk.push_back(LookAlongMatrix(at, dir));
                }
            }
        }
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
        zCParticleFX::CleanupParticleSystem();
        zCVisual::CleanupVisualClasses();
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        zoptions = nullptr;
        delete options;
        std::error_code ec;
        stdfs::remove_all(root, ec);
    }
    float GroundAt(const zVECTOR3& p) {
        if (world->RayCastNearest(p + zVECTOR3(0, 200, 0), zVECTOR3(0, -2000, 0), nullptr, 0x2))
            return world->GetTraceRayReport().foundIntersection.y;
        return p.y;
    }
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
            else
                benchmark::DoNotOptimize(world->RayCastAnyIgnoring(r.start, r.ray, hero, zCAM_TRACE_FLAGS));
        }
    }
};

Demo& TheDemo() {
    static Demo demo;
    return demo;
}

struct Measured {
    double seconds = 0;
    double units = 0;
    double PerUnit() const { return units > 0 ? seconds / units : 0; }
};
Measured g_follow, g_followRays, g_search, g_searchRays;
std::vector<zCAICamera::LoggedRay> g_followLog, g_searchLog;
double g_followFrames = 0, g_searches = 0, g_raysCastPerFrame = 0, g_candidatesPerSearch = 0;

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
    const auto start = Clock::now();
    for (auto _ : state) {
        demo.Frame();
        raysCast += demo.ai->raysCast;
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    demo.ai->rayLog = nullptr;
    g_follow = {seconds, frames};
    g_followFrames = frames;
    g_raysCastPerFrame = raysCast / frames;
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
    double passes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        demo.CastDirectly(g_followLog);
        ++passes;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    g_followRays = {seconds, passes * g_followFrames};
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
    demo.ai->rayLog = &g_searchLog;
    search.candidatesEvaluated = 0;
    double searches = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        // As after a teleport: standing, seen from where the camera is now.
        tracker.motionState = zCAM_TARGET_STAND | zCAM_TARGET_ROT_NONE | zCAM_TARGET_TELEPORTED;
        search.previousResult = zTSearchResult();
        benchmark::DoNotOptimize(search.FindEvasion(params));
        ++searches;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    demo.ai->rayLog = nullptr;
    g_search = {seconds, searches};
    g_searches = searches;
    g_candidatesPerSearch = search.candidatesEvaluated / searches;
    state.counters["rays_per_search"] = static_cast<double>(g_searchLog.size()) / searches;
    state.counters["candidates"] = g_candidatesPerSearch;
}
BENCHMARK(BM_CameraTeleportSearch)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

void BM_CameraTeleportRays(benchmark::State& state) {
    Demo& demo = TheDemo();
    if (g_searchLog.empty()) {
        state.SkipWithError("run BM_CameraTeleportSearch first");
        return;
    }
    double passes = 0;
    const auto start = Clock::now();
    for (auto _ : state) {
        demo.CastDirectly(g_searchLog);
        ++passes;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    g_searchRays = {seconds, passes * g_searches};
}
BENCHMARK(BM_CameraTeleportRays)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (g_follow.units > 0 && g_followRays.units > 0)
        std::printf("follow frame: %.2f us, its %.1f rays directly %.2f us: %.2fx (target 1.5x); raysCast %.1f\n",
                    g_follow.PerUnit() * 1e6, static_cast<double>(g_followLog.size()) / g_followFrames,
                    g_followRays.PerUnit() * 1e6, g_follow.PerUnit() / g_followRays.PerUnit(), g_raysCastPerFrame);
    if (g_search.units > 0 && g_searchRays.units > 0)
        std::printf("teleport search: %.2f us, its %.1f rays directly %.2f us: %.2fx (target 2x); "
                    "%.1f candidates evaluated\n",
                    g_search.PerUnit() * 1e6, static_cast<double>(g_searchLog.size()) / g_searches,
                    g_searchRays.PerUnit() * 1e6, g_search.PerUnit() / g_searchRays.PerUnit(), g_candidatesPerSearch);
    benchmark::Shutdown();
    return 0;
}
