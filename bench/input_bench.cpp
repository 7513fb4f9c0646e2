// One frame of input: 16 pending key events taken in by the input object's
// poll and one key offered to the handler chain, against draining the same
// 16 events in a bare SDL event loop. Only the draining is timed; pushing
// the events (and emptying the key buffer afterwards) is not.
#include "engine/foundation/zOption.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zInput_Win32.h"
#include "platform/input/input.h"
#include "platform/window/window.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

namespace {

struct TakeAll : zCInputCallback {
    int HandleInput(int key) override {
        benchmark::DoNotOptimize(key);
        return 1;
    }
};

void PushSixteenKeyEvents() {
    for (int i = 0; i < 8; ++i) {
        plat::PushKeyEvent(16 + i, true);
        plat::PushKeyEvent(16 + i, false);
    }
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

void StartSystems() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    plat::InitWindowSystem();
}

void BM_DispatchKeyWithSixteenEvents(benchmark::State& state) {
    StartSystems();
    zCOption options;
    zoptions = &options;
    {
        zCInput_Win32 input;
        zinput = &input;
        input.BindKeys(1);
        input.BindKeys(0);
        TakeAll handler;
        handler.EnableInputHandler(1);
        input.ProcessInputEvents();
        for (auto _ : state) {
            plat::PushKeyEvent(30, true);  // one key waiting from the frame before
            plat::PushKeyEvent(30, false);
            input.ProcessInputEvents();
            PushSixteenKeyEvents();
            const auto t0 = std::chrono::steady_clock::now();
            zCInputCallback::DispatchKey();
            const auto t1 = std::chrono::steady_clock::now();
            state.SetIterationTime(Seconds(t0, t1));
            input.FlushKeyBuffer();
        }
        zinput = nullptr;
    }
    zoptions = nullptr;
}

void BM_BareSdlEventLoop(benchmark::State& state) {
    StartSystems();
    plat::InitInput();
    for (auto _ : state) {
        PushSixteenKeyEvents();
        const auto t0 = std::chrono::steady_clock::now();
        SDL_Event e;
        while (SDL_PollEvent(&e)) benchmark::DoNotOptimize(e);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(Seconds(t0, t1));
    }
    plat::ShutdownInput();
}

}  // namespace

BENCHMARK(BM_DispatchKeyWithSixteenEvents)->UseManualTime();
BENCHMARK(BM_BareSdlEventLoop)->UseManualTime();
