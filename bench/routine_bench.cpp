// Daily routines and spawning at two sizes. BM_RestartRoutines re-evaluates
// N routine NPCs with 6 entries each (a jump of the clock) at N = 100 and
// 1,000: the whole run should cost at most 12x from 100 to 1,000 (no walk
// over every entry per NPC). BM_CheckRoutinesIdle is a frame's check with no
// entry due at N = 10 and 1,000 NPCs: within 2x. BM_SpawnPass is one spawn
// pass over N spawn entries and N way boxes at N = 100 and 1,000: at most
// 12x.
//
// The machine's load moves single runs of the two sizes apart; for a figure
// that holds, compare the medians of
//   routine_bench --benchmark_filter=RestartRoutines --benchmark_repetitions=7
//                 --benchmark_enable_random_interleaving=true
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/world/zWaynet.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr int kEntriesPerNpc = 6;
constexpr int kWaypoints = 36;

struct Session {
    explicit Session(size_t n) {
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        game->GetGameParser().CompileSourceText("BENCH.D", "FUNC VOID ZS_WORK() {};\n");
        game->GetGameParser().LinkCode();
        game->CreateGameClock();
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        // A 6 x 6 grid of waypoints 500 apart, joined along rows and columns.
        zCWayNet* net = world->GetWayNet();
        std::vector<zCWaypoint*> grid;
        for (int i = 0; i < kWaypoints; ++i) {
            auto* wp = new zCWaypoint();
            wp->SetName(("WP_" + std::to_string(i)).c_str());
            wp->SetPositionWorld(zVECTOR3(float(i % 6) * 500.0f, 0.0f, float(i / 6) * 500.0f));
            net->InsertWaypoint(wp);
            grid.push_back(wp);
        }
        for (int i = 0; i < kWaypoints; ++i) {
            if (i % 6 < 5) net->CreateWay(grid[size_t(i)], grid[size_t(i + 1)]);
            if (i + 6 < kWaypoints) net->CreateWay(grid[size_t(i)], grid[size_t(i + 6)]);
        }
        const int state = game->GetGameParser().FindSymbolIndex("ZS_WORK");
        for (size_t i = 0; i < n; ++i) {
            auto* npc = new oCNpc();
            npc->SetObjectName(("NPC_" + std::to_string(i)).c_str());
            npc->SetHitpoints(10);
            world->AddVobToLists(npc);
            // Six four-hour entries starting at 1:00, 5:00, ...
            for (int e = 0; e < kEntriesPerNpc; ++e) {
                const int start = (1 + e * 4) % 24;
                const std::string wp = "WP_" + std::to_string((int(i) + e * 7) % kWaypoints);
                npc->InsertRoutine(start, 0, (start + 4) % 24, 0, state, wp.c_str());
            }
            npcs.push_back(npc);
        }
        hero = new oCNpc();
        hero->SetHitpoints(10);
        oplayer = hero;
    }
    ~Session() {
        game->GetRoutineManager()->Reset();
        game->GetSpawner()->ClearEntries();
        for (oCNpc* npc : npcs) npc->Release();
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        oplayer = nullptr;
        hero->Release();
        delete game;
        ogame = nullptr;
    }
    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    oCNpc* hero = nullptr;
    std::vector<oCNpc*> npcs;
};

void BM_RestartRoutines(benchmark::State& state) {
    Session session(static_cast<size_t>(state.range(0)));
    session.game->GetGameClock()->SetTime(12, 0);
    for (auto _ : state) session.game->GetRoutineManager()->RestartRoutines(true);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RestartRoutines)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_CheckRoutinesIdle(benchmark::State& state) {
    Session session(static_cast<size_t>(state.range(0)));
    // Between 0:00 and the first start: nothing is due.
    session.game->GetGameClock()->SetTime(0, 30);
    oCRtnManager* routines = session.game->GetRoutineManager();
    routines->SetCursorToNow();
    for (auto _ : state) routines->CheckRoutines();
}
BENCHMARK(BM_CheckRoutinesIdle)->Arg(10)->Arg(1000);

void BM_SpawnPass(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    Session session(n);
    oCRtnManager* routines = session.game->GetRoutineManager();
    oCNpcSpawner* spawner = session.game->GetSpawner();
    // The player far from every waypoint along z; every way box and every
    // spawn entry lies across the player's x range, so each pass looks at
    // all of them and inserts none.
    session.hero->SetWorldPos(zVECTOR3(1000, 0, 50000));
    for (size_t i = 0; i < n; ++i) {
        routines->CreateWayBoxes(session.npcs[i]);
        auto* plain = new oCNpc();
        plain->SetHitpoints(10);
        spawner->AddSpawnEntry(plain, zVECTOR3(float(i), 0, 0), 0.0f);
        plain->Release();
    }
    const float savedFrame = ztimer.frameMillis;
    ztimer.frameMillis = oCNpcSpawner::GetSpawnInterval();
    for (auto _ : state) spawner->ProcessSpawns();
    ztimer.frameMillis = savedFrame;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SpawnPass)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
