// The cutscene player's pass over its contexts: ProcessFrame with 10, 100
// and 1000 looping cutscenes, each on its own actor, reported as time per
// context ("per_context"), once with the cutscenes playing their blocks and
// once with only the checks between messages. The cost per context should
// stay flat as the list grows (the ratio of the 1000 to the 10 case is the
// figure to watch). BM_ProcessFrameFloor is the memory floor of the checks:
// a plain loop over the same play list that reads what each check must read
// (the context, its main actor's position, its role actors' event managers)
// and nothing else; its own 1000-to-10 ratio shows how much of the growth
// the touching of more, scattered objects costs by itself.
#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct Scene {
    zCWorld* world = nullptr;
    zCCSManager* manager = nullptr;
    zCCSPlayer* player = nullptr;

    explicit Scene(int contexts) {
        zInstallObjectFactory(new zCObjectFactory());
        world = new zCWorld();
        manager = new zCCSManager();
        player = manager->NewPlayer(world);
        auto* cs = new zCCutscene();
        cs->InitNewCutscene(nullptr);
        cs->GetProperties()->csLoop = 1;
        auto* line = new zCCSAtomicBlock();
        auto* message = new zCEventCore(zCEventCore::zEVENT_TRIGGER, nullptr);
        line->SetCommand(message);
        message->Release();
        cs->GetChild(0)->InsertChild(line, 0);
        line->Release();
        for (int i = 0; i < contexts; ++i) {
            auto* actor = new zCVob();
            actor->SetObjectName(zSTRING("ACTOR" + std::to_string(i)));
            world->InsertVob(actor);
            actor->Release();
            player->StartCutscene(cs, actor, zSTRING("CS" + std::to_string(i)));
        }
        cs->Release();
    }
    ~Scene() {
        player->StopAndUnregister();
        player->Release();
        manager->Release();
        world->Release();
        zReleaseObjectFactory();
    }
};

// clockMoves: the block clock advances, so every looping cutscene plays its
// block again (a message copied to every actor); else the pass only checks
// the contexts (distance, roles) between their messages.
void ProcessFrames(benchmark::State& state, bool clockMoves) {
    const int contexts = static_cast<int>(state.range(0));
    Scene scene(contexts);
    ztimer.frameMillis = zCCSPlayer::PROCESS_INTERVAL;
    scene.player->ProcessFrame();
    for (auto _ : state) {
        // One frame gathers the interval, the next processes every context.
        if (clockMoves) ztimer.totalMillis += zCCSPlayer::PROCESS_INTERVAL;
        scene.player->ProcessFrame();
        scene.player->ProcessFrame();
    }
    state.counters["per_context"] = benchmark::Counter(
        static_cast<double>(contexts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(scene.player->GetPlayList().size()) + " contexts");
}

void BM_ProcessFrameFloor(benchmark::State& state) {
    const int contexts = static_cast<int>(state.range(0));
    Scene scene(contexts);
    const zVECTOR3 viewer(0, 0, 0);
    for (auto _ : state) {
        float near = 0.0f;
        int managers = 0;
        for (zCCSCutsceneContext* context : scene.player->GetPlayList()) {
            if (context->IsFinished()) continue;
            if (const zCVob* main = context->GetMainRoleVob()) near += (main->GetWorldPos() - viewer).LengthSquared();
            for (zCVob* actor : context->GetRoleVobs())
                if (actor && actor->GetEventManager(1)) ++managers;
        }
        benchmark::DoNotOptimize(near);
        benchmark::DoNotOptimize(managers);
    }
    state.counters["per_context"] = benchmark::Counter(
        static_cast<double>(contexts), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ProcessFramePlaying(benchmark::State& state) { ProcessFrames(state, true); }
void BM_ProcessFrameChecking(benchmark::State& state) { ProcessFrames(state, false); }
BENCHMARK(BM_ProcessFramePlaying)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ProcessFrameChecking)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ProcessFrameFloor)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
