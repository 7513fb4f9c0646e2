// NPCs walking routes on the demo level's waynet (a private copy of the
// shipped data). BM_RouteWalk runs frames of N NPCs (N = 10 and 100) that
// walk routes between the room and the terrain and back: each frame the
// event queues run (the route messages plan and advance, their legs' robust
// traces steer and probe the way) and every walking NPC is carried forward
// at running speed (the stand-in for the animation's root motion). The cost
// per NPC should stay flat: 100 NPCs at most 10x the cost of 10. Both sizes
// run the same fixed number of frames, so that they walk the same stretch
// of their routes whatever the timer makes of them.
// BM_RouteRaysFloor is the work's floor: the same walk is recorded first,
// then replayed frame by frame: every walker is put where it was and only
// the two rays a trace step casts (the object probe at the feet and the
// obstacle ray ahead) are cast for each in a plain loop. The walkers share
// the same room, door and corridor, so every ray meets more of them and of
// their cells as N grows: the floor's own growth from 10 to 100 bounds what
// the walk can reach.
// BM_RbtUpdate runs one robust-trace step for each of 100 NPCs caught
// under way on the level, each tracing toward the far end of its route and
// facing it; BM_RbtRays casts the two rays of a step for the same NPCs in
// the same poses in a plain loop: the step should cost at most 1.5x of its
// rays.
#include "bench/demo_data.h"
#include "bench/walker_model.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oNpcClass_testsupport.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The two ends the walkers go between.
const char* const kEnds[2] = {"WP_TERRAIN_EAST", "WP_ROOM_SOUTH"};

struct Walkers {
    benchdata::DemoEngine engine{"velkor-route-bench-"};
    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    zCModelPrototype* proto = nullptr;
    std::vector<oCNpc*> npcs;
    std::vector<int> heading;  // index into kEnds of each NPC's goal
    std::string error;

    explicit Walkers(int count) {
        error = engine.error;
        if (!error.empty()) return;
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        game->GetGameParser().CompileSourceText("BENCH.D", aitest::kNpcClass);
        game->GetGameParser().LinkCode();
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        if (world->OpenWorldFile("DEMOLEVEL.VLK", 0) != 1 || !world->GetWayNet()->LookupWaypoint(kEnds[0])) {
            error = "the demo world did not load";
            return;
        }
        // The level's door stands open.
        if (zCVob* door = world->LookupVobByName("DOOR")) door->SetCollDet(false);
        proto = benchwalk::MakeRunnerModel("WALKER");
        ztimer.frameMillisInt = 10;
        ztimer.frameMillis = 10.0f;
        ztimer.motionFactor = 1.0f;
        for (int i = 0; i < count; ++i) {
            oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
            npc->SetVisual(zSTRING("WALKER.MDS"));
            world->InsertVob(npc);
            // Spread over the room, clear of each other's way.
            npc->SetCollDet(false);
            npc->SetWorldPos(
                zVECTOR3(static_cast<float>(i % 10) * 60.0f - 270.0f, 0, static_cast<float>(i / 10) * 50.0f - 350.0f));
            npc->EnsureHumanAI();
            npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 100);
            npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 100);
            npc->QueryAniCtrl()->PrepareFrame(npc);
            npcs.push_back(npc);
            heading.push_back(0);
            Send(i);
        }
    }
    ~Walkers() {
        for (oCNpc* npc : npcs) npc->Release();
        if (world) {
            world->DeleteGameLists();
            game->AssignWorld(nullptr);
        }
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        if (proto) proto->DropReference();
    }
    void Send(int i) {
        npcs[i]->GetEventManager()->ReceiveMessage(
            new oCMsgMovement(oCMsgMovement::EV_GOROUTE, zSTRING(kEnds[heading[i]])), npcs[i]);
    }
    // One frame: the queues run; walkers move on at 350 a second; one that
    // arrived turns back.
    void Frame() {
        zCEventManager::ProcessActiveManagers();
        for (size_t i = 0; i < npcs.size(); ++i) {
            oCNpc* npc = npcs[i];
            if (npc->GetEventManager()->CountMessages() == 0) {
                heading[i] ^= 1;
                Send(static_cast<int>(i));
                continue;
            }
            if (npc->QueryAniCtrl()->IsInWalkLoop() || npc->QueryAniCtrl()->IsInStandPose())
                npc->SetWorldPos(npc->GetWorldPos() + npc->GetForwardDir() * 3.5f);
            npc->QueryAniCtrl()->PrepareFrame(npc);
        }
    }
};

// Frames per size: about half a minute of game time, the walkers going
// from the room to the terrain and part of the way back.
constexpr int kWalkFrames = 3000;

void BM_RouteWalk(benchmark::State& state) {
    Walkers walkers(static_cast<int>(state.range(0)));
    if (!walkers.error.empty()) {
        state.SkipWithError(walkers.error.c_str());
        return;
    }
    // Under way before the measured frames.
    for (int i = 0; i < 50; ++i) walkers.Frame();
    for (auto _ : state) walkers.Frame();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RouteWalk)->Arg(10)->Arg(100)->Iterations(kWalkFrames);

void BM_RouteRaysFloor(benchmark::State& state) {
    Walkers walkers(static_cast<int>(state.range(0)));
    if (!walkers.error.empty()) {
        state.SkipWithError(walkers.error.c_str());
        return;
    }
    for (int i = 0; i < 50; ++i) walkers.Frame();
    // The walk's poses, frame by frame, recorded before the timing starts.
    const size_t count = walkers.npcs.size();
    std::vector<zMATRIX4> poses;
    poses.reserve(count * kWalkFrames);
    for (int frame = 0; frame < kWalkFrames; ++frame) {
        walkers.Frame();
        for (oCNpc* npc : walkers.npcs) poses.push_back(npc->GetEffectiveMatrix());
    }
    zCWorld* world = walkers.world;
    const zMATRIX4* pose = poses.data();
    for (auto _ : state)
        for (oCNpc* npc : walkers.npcs) {
            npc->SetWorldMatrix(*pose++);
            benchwalk::CastTraceStepRays(*world, *npc);
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RouteRaysFloor)->Arg(10)->Arg(100)->Iterations(kWalkFrames);

// The walkers under way, spread over the room, the door and the corridor,
// each with a fresh trace toward the far end of its route that it keeps
// steering to (it is not moved: the model has no root motion) and never
// reaches or gives up.
void TraceTowardTheFarEnds(Walkers& walkers) {
    for (int i = 0; i < 200; ++i) walkers.Frame();
    zCWayNet* waynet = walkers.world->GetWayNet();
    for (size_t i = 0; i < walkers.npcs.size(); ++i) {
        oCNpc* npc = walkers.npcs[i];
        if (zCModel* model = npc->FetchModel()) model->PlayAniByName("S_RUNL");
        npc->RbtReset();
        npc->RbtInit(waynet->LookupWaypoint(kEnds[walkers.heading[i]])->GetPositionWorld(), nullptr);
        npc->rbt.timeLeft = 1.0e30f;
    }
    // A few steps turn them toward their targets: the timed steps and the
    // floor's rays look where they then face.
    for (int step = 0; step < 50; ++step)
        for (oCNpc* npc : walkers.npcs) npc->RbtUpdate();
}

void BM_RbtUpdate(benchmark::State& state) {
    Walkers walkers(static_cast<int>(state.range(0)));
    if (!walkers.error.empty()) {
        state.SkipWithError(walkers.error.c_str());
        return;
    }
    TraceTowardTheFarEnds(walkers);
    for (auto _ : state)
        for (oCNpc* npc : walkers.npcs) {
            npc->rbt.timeLeft = 1.0e30f;
            benchmark::DoNotOptimize(npc->RbtUpdate());
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RbtUpdate)->Arg(100);

void BM_RbtRays(benchmark::State& state) {
    Walkers walkers(static_cast<int>(state.range(0)));
    if (!walkers.error.empty()) {
        state.SkipWithError(walkers.error.c_str());
        return;
    }
    TraceTowardTheFarEnds(walkers);
    zCWorld* world = walkers.world;
    for (auto _ : state)
        for (oCNpc* npc : walkers.npcs) benchwalk::CastTraceStepRays(*world, *npc);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RbtRays)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
