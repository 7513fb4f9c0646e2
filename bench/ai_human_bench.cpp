// The human AI's per-frame step. BM_HumanAIFrame runs UpdateAI once for each
// of N idle NPCs (standing in the game world, N = 10 and 100): the cost per
// NPC should stay flat (100 NPCs at most 10x the cost of 10). BM_MovementBase
// runs only the movement base's frame preparation (zCAIPlayer::PrepareFrame)
// for the same 100 characters, the floor of any step: the whole step should
// stay within 2x of it; its rows for 10 and 100 show how much of the growth
// from 10 to 100 NPCs comes from the larger crowd's data alone.
// BM_HumanAIServices calls the services the step runs for an idle NPC
// directly, the floor of the step's own work.
// BM_RbtUpdate runs one robust-trace step (RbtUpdate) for each of 100 NPCs
// walking toward far targets on a floor with walls across their way;
// BM_TraceRays casts the rays a step casts (the object probe at the feet and
// the obstacle ray ahead, both as far as the trace looks) for the same NPCs
// in a plain loop: the trace should stay within 1.5x of its rays.
#include "bench/walker_model.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oNpcClass_testsupport.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <memory>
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

// A floor under the crowd and a wall across every row's way, 600 ahead.
struct TraceLevel {
    explicit TraceLevel(oCWorld* world) {
        Quad({-1000, 0, -1000}, {-1000, 0, 4000}, {4000, 0, 4000}, {4000, 0, -1000});
        for (int row = 0; row < 10; ++row) {
            const float z = static_cast<float>(row) * 300.0f + 600.0f, x = static_cast<float>(row % 3) * 300.0f;
            Quad({x - 200, 0, z}, {x + 200, 0, z}, {x + 200, 300, z}, {x - 200, 300, z});
        }
        std::vector<zCPolygon*> list;
        for (const auto& poly : polys) list.push_back(poly.get());
        world->GetBspTree()->BuildFlat(list);
    }
    void Quad(const zVECTOR3& a, const zVECTOR3& b, const zVECTOR3& c, const zVECTOR3& d) {
        auto poly = std::make_unique<zCPolygon>();
        poly->SetVertices({a, b, c, d});
        polys.push_back(std::move(poly));
    }
    std::vector<std::unique_ptr<zCPolygon>> polys;
};

// The crowd on the level, every NPC in its run loop with a trace toward a
// point 3000 ahead that it never reaches.
void StartTraces(Crowd& crowd) {
    for (oCNpc* npc : crowd.npcs) {
        npc->QueryAniCtrl()->PrepareFrame(npc);
        if (zCModel* model = npc->FetchModel()) model->PlayAniByName("S_RUNL");
        npc->RbtReset();
        npc->RbtInit(npc->GetWorldPos() + zVECTOR3(0, 0, 3000), nullptr);
        npc->rbt.timeLeft = 1.0e30f;
    }
}

void BM_RbtUpdate(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    TraceLevel level(crowd.world);
    StartTraces(crowd);
    for (auto _ : state)
        for (oCNpc* npc : crowd.npcs) {
            npc->rbt.timeLeft = 1.0e30f;
            benchmark::DoNotOptimize(npc->RbtUpdate());
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RbtUpdate)->Arg(100);

void BM_TraceRays(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    TraceLevel level(crowd.world);
    StartTraces(crowd);
    for (auto _ : state)
        for (oCNpc* npc : crowd.npcs) benchwalk::CastTraceStepRays(*crowd.world, *npc);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TraceRays)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
