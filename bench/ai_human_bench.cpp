// The human AI's per-frame step. BM_HumanAIFrame runs UpdateAI once for each
// of N idle NPCs (standing in the game world, N = 10 and 100): the cost per
// NPC should stay flat (100 NPCs at most 10x the cost of 10). BM_MovementBase
// runs only the movement base's frame preparation (zCAIPlayer::PrepareFrame)
// for the same 100 characters, the floor of any step: the whole step should
// stay within 2x of it; its rows for 10 and 100 show how much of the growth
// from 10 to 100 NPCs comes from the larger crowd's data alone.
// BM_HumanAIServices calls the services the step runs for an idle NPC
// directly, the floor of the step's own work.
#include "bench/walker_model.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oNpcClass_testsupport.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

struct Crowd {
    explicit Crowd(int count) {
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new oCGame();
        ogame = game;
        game->GetGameParser().CompileSourceText("BENCH.D", aitest::kNpcClass);
        game->GetGameParser().LinkCode();
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        proto = benchwalk::MakeRunnerModel("CROWD");
        for (int i = 0; i < count; ++i) {
            oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
            npc->SetVisual(zSTRING("CROWD.MDS"));
            npc->SetWorldPos(zVECTOR3(static_cast<float>(i % 10) * 300.0f, 0, static_cast<float>(i / 10) * 300.0f));
            world->InsertVob(npc);
            npc->EnsureHumanAI();
            npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
            npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
            npcs.push_back(npc);
        }
        ztimer.frameMillisInt = 10;
        ztimer.frameMillis = 10.0f;
        ztimer.motionFactor = 1.0f;
    }
    ~Crowd() {
        for (oCNpc* npc : npcs) npc->Release();
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        proto->DropReference();
        zCVisual::CleanupVisualClasses();
    }
    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    zCModelPrototype* proto = nullptr;
    std::vector<oCNpc*> npcs;
};

void BM_HumanAIFrame(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (oCNpc* npc : crowd.npcs) {
            int remove = 0;
            npc->QueryAniCtrl()->UpdateAI(npc, remove);
            benchmark::DoNotOptimize(remove);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HumanAIFrame)->Arg(10)->Arg(100);

void BM_MovementBase(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (oCNpc* npc : crowd.npcs) npc->QueryAniCtrl()->PrepareFrame(npc);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MovementBase)->Arg(10)->Arg(100);

// The floor of the step for the same idle NPCs: the services the step runs
// for each of them, called one after the other in a plain loop, without
// the step's own order, flags and branches (the eye blink and the blood
// trail, the AI's own, are left out). What the whole step costs above
// this row is its own; what this row costs above BM_MovementBase is the
// services' work.
void BM_HumanAIServices(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (oCNpc* npc : crowd.npcs) {
            oCAIHuman* ai = npc->QueryAniCtrl();
            npc->EnsureModel();
            benchmark::DoNotOptimize(ai->UpdateDeadState());
            npc->UpdateTempAttitude(10.0f);
            ai->StopOtherModeStands();
            ai->PrepareFrame(npc);
            ai->CheckWaterLevel();
            ai->UpdateJumpAndClimb();
            npc->state.DoAIState();
            ai->TidyCarriedVobs();
            benchmark::DoNotOptimize(ai->GetUpFromFall());
            npc->PerceiveActive();
            ai->UpdateSurfaceEffects();
            benchmark::DoNotOptimize(ai->UpdateLookAt());
            ai->UpdateLean();
            npc->ProcessSpellBook();
            npc->UpdateSlotVobs();
            npc->ProcessAniEventTags();
            npc->ProcessPerFrame();
            benchmark::DoNotOptimize(npc->ProcessActiveSpells());
            if (oCNpcSpawner* spawner = crowd.game->GetSpawner())
                benchmark::DoNotOptimize(spawner->CheckRemoveNpc(npc));
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HumanAIServices)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
