// The NPC's senses on a flat world of 20,000 x 20,000 units (no renderer).
//
// BM_PerceptionPass: one active perception pass of every NPC, all five
// active kinds on, the NPCs in groups of eight (100 units apart, groups
// 2,500 apart) so that each one's senses box holds the same crowd at
// N = 200 and 1,000: the cost per NPC (items per second) should fall by at
// most 1.3x from 200 to 1,000.
//
// BM_FightSoundBroadcast sends one fight sound to 100 receivers;
// BM_FightSoundReference makes the same box query and 100 direct calls of
// the reaction function: the broadcast should cost at most 3x that.
//
// BM_FocusSearch is one forced focus search of the player among 50
// candidates; BM_FocusReference makes its box query and the two rays per
// candidate directly: the search should cost at most 2x that.
#include "bench/bench_floor.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/world/zWorld.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

const char* const kScript =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT HITCHANCE[5]; VAR INT PROTECTION[8]; VAR INT DAMAGE[8];\n"
    "  VAR INT DAMAGETYPE; VAR INT GUILD; VAR INT LEVEL; VAR FUNC MISSION[5]; VAR INT FIGHT_TACTIC;\n"
    "  VAR INT WEAPON; VAR INT VOICE; VAR INT VOICEPITCH; VAR INT BODYMASS; VAR FUNC DAILY_ROUTINE;\n"
    "  VAR FUNC START_AISTATE; VAR STRING SPAWNPOINT; VAR INT SPAWNDELAY; VAR INT SENSES;\n"
    "  VAR INT SENSES_RANGE; VAR INT AIVAR[70]; VAR STRING WP; VAR INT EXP; VAR INT EXP_NEXT; VAR INT LP;\n"
    "  VAR INT BODYSTATEINTERRUPTABLEOVERRIDE; VAR INT NOFOCUS; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "CLASS C_FOCUS { VAR FLOAT A; VAR FLOAT B; VAR FLOAT C; VAR FLOAT D; VAR FLOAT E; VAR FLOAT F; VAR INT G;\n"
    "  VAR FLOAT H; VAR FLOAT I; VAR FLOAT J; VAR FLOAT K; VAR FLOAT L; VAR INT M;\n"
    "  VAR FLOAT N; VAR FLOAT O; VAR FLOAT P; VAR FLOAT Q; VAR FLOAT R; VAR INT S; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE FOCUS_NORMAL(C_FOCUS) { C = 2000.0; D = 90.0; E = -90.0; F = 90.0; G = 1; M = -1; S = -1; };\n"
    "VAR INT HEARD;\n"
    "FUNC VOID R_REACT() { HEARD = HEARD + 1; };\n";

constexpr int kKinds[] = {1, 2, 3, 4, 5};

struct FlatWorld {
    FlatWorld() {
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        game->GetGameParser().CompileSourceText("BENCH.D", kScript);
        game->GetGameParser().LinkCode();
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        benchfloor::CompileFloor(*world, -40000, -40000, 40000, 40000, -1);
        oCNpc::InitPerceptions();
        reaction = game->GetGameParser().FindSymbolIndex("R_REACT");
        ztimer.frameMillis = 100.0f;
    }
    ~FlatWorld() {
        oplayer = nullptr;
        oCFocusMode::DeleteFocusModes();
        for (oCNpc* npc : npcs) {
            npc->ReleasePerceivedObjects();
            world->DetachVob(npc);
            npc->Release();
        }
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
    }
    oCNpc* AddNpc(const zVECTOR3& at) {
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 10);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 10);
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_SENSES, 4);
        npc->GetScriptBlock()->SetInt(oCNpc::OFS_SENSESRANGE, 1000);
        world->InsertVob(npc);
        npc->SetCollDet(false);
        npc->SetWorldPos(at);
        npc->AssignWorldBBox(zTAlignedBox3D(at - zVECTOR3(25, 0, 25), at + zVECTOR3(25, 180, 25)));
        npcs.push_back(npc);
        return npc;
    }
    // n NPCs on a square grid `spacing` apart around the origin.
    void Grid(int n, float spacing) {
        const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
        for (int i = 0; i < n; ++i) {
            const float x = (static_cast<float>(i % side) - side / 2.0f) * spacing;
            const float z = (static_cast<float>(i / side) - side / 2.0f) * spacing;
            AddNpc({x, 0, z});
        }
    }

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    std::vector<oCNpc*> npcs;
    int reaction = -1;
};

// Groups of eight NPCs, 2,500 units apart.
void PlaceGroups(FlatWorld& flat, int n) {
    const int groups = n / 8;
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(groups))));
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < 8; ++i)
            flat.AddNpc({static_cast<float>(g % side - side / 2) * 2500.0f + static_cast<float>(i % 4) * 100.0f, 0,
                         static_cast<float>(g / side - side / 2) * 2500.0f + static_cast<float>(i / 4) * 100.0f});
}

// The box queries of one pass alone, made directly: how the world's own
// query scales at the same layout.
void BM_PerceptionQueries(benchmark::State& state) {
    FlatWorld flat;
    PlaceGroups(flat, static_cast<int>(state.range(0)));
    std::vector<zCVob*> found;
    const zVECTOR3 reach(1000, 1000, 1000);
    for (auto _ : state)
        for (oCNpc* npc : flat.npcs) {
            found.clear();
            const zVECTOR3 at = npc->GetWorldPos();
            flat.world->GetBspTree()->GatherVobsInBox(zTAlignedBox3D(at - reach, at + reach), found);
            benchmark::DoNotOptimize(found.data());
        }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PerceptionQueries)->Arg(200)->Arg(1000);

void BM_PerceptionPass(benchmark::State& state) {
    FlatWorld flat;
    PlaceGroups(flat, static_cast<int>(state.range(0)));
    for (oCNpc* npc : flat.npcs) {
        for (int kind : kKinds) npc->EnablePerception(kind, flat.reaction);
        npc->AssignPerceptionInterval(100.0f);
    }
    for (auto _ : state)
        for (oCNpc* npc : flat.npcs) npc->PerceiveActive();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_PerceptionPass)->Arg(200)->Arg(1000);

// The sender at the origin and 100 receivers around it, all inside the
// fight-sound range.
void PlaceListeners(FlatWorld& flat) {
    oCNpc::AssignPerceptionRange(13, 1000.0f);
    flat.AddNpc({0, 0, 0});
    flat.Grid(100, 150.0f);
    for (size_t i = 1; i < flat.npcs.size(); ++i) flat.npcs[i]->EnablePerception(13, flat.reaction);
}

void BM_FightSoundBroadcast(benchmark::State& state) {
    FlatWorld flat;
    PlaceListeners(flat);
    oCNpc* source = flat.npcs.front();
    for (auto _ : state) source->AssessFightSound(source, source->GetWorldPos(), nullptr);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FightSoundBroadcast);

void BM_FightSoundReference(benchmark::State& state) {
    FlatWorld flat;
    PlaceListeners(flat);
    const zVECTOR3 at = flat.npcs.front()->GetWorldPos(), reach(1000, 1000, 1000);
    zCScriptParser& parser = flat.game->GetGameParser();
    std::vector<zCVob*> found;
    for (auto _ : state) {
        found.clear();
        flat.world->GetBspTree()->GatherVobsInBox(zTAlignedBox3D(at - reach, at + reach), found);
        int calls = 0;
        for (zCVob* vob : found)
            if (vob != flat.npcs.front() && zDYNAMIC_CAST<oCNpc>(vob) && calls < 100) {
                parser.CallScriptFunction(flat.reaction);
                ++calls;
            }
        benchmark::DoNotOptimize(calls);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FightSoundReference);

// The player at the origin looking along +z, 50 NPCs in front of it.
oCNpc* PlaceCandidates(FlatWorld& flat) {
    oCNpc* hero = flat.AddNpc({0, 0, -100});
    oplayer = hero;
    oCFocusMode::InitFocusModes();
    for (int i = 0; i < 50; ++i)
        flat.AddNpc({static_cast<float>(i % 10) * 120.0f - 540.0f, 0, 200.0f + static_cast<float>(i / 10) * 150.0f});
    return hero;
}

void BM_FocusSearch(benchmark::State& state) {
    FlatWorld flat;
    oCNpc* hero = PlaceCandidates(flat);
    for (auto _ : state) hero->CollectFocusVob(true);
    benchmark::DoNotOptimize(hero->QueryFocusVob());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FocusSearch);

void BM_FocusReference(benchmark::State& state) {
    FlatWorld flat;
    oCNpc* hero = PlaceCandidates(flat);
    const zVECTOR3 at = hero->GetWorldPos(), reach(2000, 2000, 2000);
    std::vector<zCVob*> found;
    std::vector<zCVob*> ignore{hero, nullptr};
    const zVECTOR3 eye = at + zVECTOR3(0, 135, 0);
    for (auto _ : state) {
        found.clear();
        flat.world->GetBspTree()->GatherVobsInBox(zTAlignedBox3D(at - reach, at + reach), found);
        int free = 0;
        for (zCVob* vob : found) {
            if (vob == hero || !zDYNAMIC_CAST<oCNpc>(vob)) continue;
            ignore[1] = vob;
            const zVECTOR3 target = vob->GetWorldPos() + zVECTOR3(0, 135, 0);
            free += flat.world->RayCastAny(eye, (target - eye) * 0.95f, &ignore, 2304) ? 0 : 1;
            free += flat.world->RayCastAny(eye, (target - eye) * 0.95f, &ignore, 2304) ? 0 : 1;
        }
        benchmark::DoNotOptimize(free);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FocusReference);

}  // namespace
