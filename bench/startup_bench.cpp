// The engine's start-up on the demo module, each phase timed: engine start,
// the first load of the demo level's world file, the first frame after it,
// a steady frame of the same view (the median of the 15 after the first),
// and the engine's stop. The engine starts once per process, so every
// repetition runs in a child process of its own and hands its figures back
// through a pipe.
//
//   BM_StartUp/0  the data root as an earlier start left it (the compiled
//                 textures, meshes and scripts there);
//   BM_StartUp/1  a fresh copy of the checked-in data root (the first start
//                 of a new install: everything is compiled on the way).
//
// Counters: wall milliseconds of each phase ("start_ms", "load_ms",
// "first_frame_ms", "steady_frame_ms", "stop_ms"), the process's processor
// milliseconds of the start and the load ("start_cpu_ms", "load_cpu_ms"),
// "first_over_steady", and "first_frame_programs" (the graphics device's
// shader programs built during the first frame). The reported time is the sum of the phases.
// Run with --benchmark_repetitions=N; the medians are what to read.
#include "engine/audio/tests/zAudioAccess_testsupport.h"
#include "engine/audio/zSndMSS.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zOptionStartup.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zViewBase.h"
#include "engine/script/zParser.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/startup/zEngine.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "platform/window/window.h"

#include "bench/bench_clock.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

using benchclock::ProcessSeconds;
using benchclock::WallSeconds;

namespace stdfs = std::filesystem;

// The figures a child hands back, in seconds; ok is 1 when every phase worked.
struct Figures {
    double start = 0, startCpu = 0, load = 0, loadCpu = 0, firstFrame = 0, steadyFrame = 0, stop = 0;
    double firstFramePrograms = 0;
    int ok = 0;
};

// The engine on a data root, in this (child) process.
Figures RunEngine(const stdfs::path& root) {
    Figures f;
    zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
    zInstallObjectFactory(new zCObjectFactory());
    SetOptionsExecutableDirectory(zSTRING((root / "SYSTEM").string()));
    zCSndSys_MSSTestAccess::SetLoopbackOutput(true);
    ParseCommandLine("-zwindow");
    if (!CreateApplicationWindow(true)) return f;
    void* window = plat::MainWindowHandle();
    auto* engine = new zCEngine();
    double w0 = WallSeconds(), c0 = ProcessSeconds();
    if (StartEngine(window) != 1) return f;
    f.start = WallSeconds() - w0, f.startCpu = ProcessSeconds() - c0;

    auto* world = new zCWorld;
    w0 = WallSeconds(), c0 = ProcessSeconds();
    const int loaded = world->OpenWorldFile("DEMOLEVEL.VLK", 0);
    f.load = WallSeconds() - w0, f.loadCpu = ProcessSeconds() - c0;
    if (loaded != 1 || !zCViewBase::screen) return f;

    // The view from the terrain towards the cliff.
    auto* eye = new zCVob;
    eye->SetCollDet(false);
    world->InsertVob(eye);
    zVECTOR3 ground(0, 0, 4600);
    zCPolygon* poly = nullptr;
    world->GetBspTree()->TraceRay(zVECTOR3(0, 3000, 4600), zVECTOR3(0, -3000, 4600), zTRACERAY_POLY_NEAREST, ground,
                                  poly, nullptr);
    eye->SetWorldPos(zVECTOR3(0, ground.y + 300, 4600));
    eye->FaceDirection(zVECTOR3(0, -0.2f, -1).Normalize());
    zCViewCamera camera;
    camera.BindView(zCViewBase::screen);
    camera.SetFarClipDistance(8000.0f);
    camera.SetCameraVob(eye);
    const auto frame = [&] {
        const double t0 = WallSeconds();
        ztimer.SetFrameTime(16.0f);
        zrenderer->StartFrame();
        zrenderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
        world->Render(camera);
        zrenderer->FlushAlphaSortQueue();
        zrenderer->FinishFrame();
        // The picture made: a read of the back buffer waits for it.
        zTRndBufferDesc desc;
        if (zrenderer->Vid_Lock(desc) == 1) zrenderer->Vid_Unlock();
        const double t1 = WallSeconds();
        zrenderer->Vid_Present(1, nullptr, nullptr);
        return t1 - t0;
    };
    auto* d3d = dynamic_cast<zCRnd_D3D*>(zrenderer);
    const uint64_t programsBefore = d3d ? d3d->GetDevice().CountProgramsBuilt() : 0;
    f.firstFrame = frame();
    if (d3d) f.firstFramePrograms = static_cast<double>(d3d->GetDevice().CountProgramsBuilt() - programsBefore);
    std::vector<double> steady;
    for (int i = 0; i < 15; ++i) steady.push_back(frame());
    std::nth_element(steady.begin(), steady.begin() + 7, steady.end());
    f.steadyFrame = steady[7];
    zCViewCamera::activeCam = nullptr;
    world->DetachVob(eye);
    eye->Release();
    world->Release();

    w0 = WallSeconds();
    const int stopped = StopEngine();
    f.stop = WallSeconds() - w0;
    delete engine;
    f.ok = stopped == 1;
    return f;
}

// One start in a child process.
bool RunChild(const stdfs::path& root, Figures& figures) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::close(fds[0]);
        const Figures f = RunEngine(root);
        const ssize_t written = ::write(fds[1], &f, sizeof(f));
        ::_exit(written == static_cast<ssize_t>(sizeof(f)) ? 0 : 1);
    }
    ::close(fds[1]);
    size_t got = 0;
    while (got < sizeof(figures)) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&figures) + got, sizeof(figures) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return got == sizeof(figures) && figures.ok;
}

struct Roots {
    stdfs::path base = stdfs::temp_directory_path() / ("velkor-startup-bench-" + std::to_string(::getpid()));
    stdfs::path used = base / "used";
    int fresh = 0;
    ~Roots() {
        std::error_code ec;
        stdfs::remove_all(base, ec);
    }
    static bool Copy(const stdfs::path& to) {
        std::error_code ec;
        stdfs::remove_all(to, ec);
        stdfs::create_directories(to.parent_path(), ec);
        stdfs::copy(stdfs::path(VELKOR_SOURCE_DIR) / "data", to, stdfs::copy_options::recursive, ec);
        return !ec;
    }
};

Roots& TheRoots() {
    static Roots roots;
    return roots;
}

void BM_StartUp(benchmark::State& state) {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    Roots& roots = TheRoots();
    const bool fresh = state.range(0) != 0;
    for (auto _ : state) {
        stdfs::path root = roots.used;
        if (fresh) {
            root = roots.base / ("fresh" + std::to_string(roots.fresh++));
            if (!Roots::Copy(root)) return state.SkipWithError("cannot copy the demo data");
        } else if (!stdfs::exists(root)) {
            // Started once unmeasured, so that its compiled files are there.
            Figures unused;
            if (!Roots::Copy(root) || !RunChild(root, unused)) return state.SkipWithError("the engine did not start");
        }
        Figures f;
        if (!RunChild(root, f)) return state.SkipWithError("a phase of the start failed");
        state.SetIterationTime(f.start + f.load + f.firstFrame + f.stop);
        state.counters["start_ms"] = f.start * 1e3;
        state.counters["start_cpu_ms"] = f.startCpu * 1e3;
        state.counters["load_ms"] = f.load * 1e3;
        state.counters["load_cpu_ms"] = f.loadCpu * 1e3;
        state.counters["first_frame_ms"] = f.firstFrame * 1e3;
        state.counters["steady_frame_ms"] = f.steadyFrame * 1e3;
        state.counters["first_over_steady"] = f.steadyFrame > 0 ? f.firstFrame / f.steadyFrame : 0;
        state.counters["stop_ms"] = f.stop * 1e3;
        state.counters["first_frame_programs"] = f.firstFramePrograms;
        if (fresh) {
            std::error_code ec;
            stdfs::remove_all(root, ec);
        }
    }
}
BENCHMARK(BM_StartUp)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
