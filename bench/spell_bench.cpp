// Area spells. BM_AreaSetup sets up a spell that gathers every character
// in its range (target algorithm 3) with N = 50 and 200 characters inside
// that range, a full gathering every time: the time per set-up should grow
// at most 4.5x from 50 to 200 characters, both measured in the same run.
// BM_AreaSightLinesFloor casts the set-up's sight-line rays alone.
#include "bench/bench_floor.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "game/ai/tests/oNpcClass_testsupport.h"
#include "game/magic/oSpell.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const char* const kSpellScript =
    "CLASS C_SPELLSET { VAR FLOAT STEPTIME; VAR INT DAMAGE; VAR INT DAMAGETYPE; VAR INT CATEGORY;\n"
    "  VAR INT TURN; VAR INT RETARGET; VAR INT MULTI; VAR INT ALGO; VAR INT KINDS; VAR INT RANGE;\n"
    "  VAR INT AZI; VAR INT ELEV; };\n"
    "CONST STRING SPELLFXINSTANCENAMES[2] = {\"AREA\", \"AREA\"};\n"
    "INSTANCE SPELL_AREA(C_SPELLSET) { STEPTIME = 500.0; ALGO = 3; KINDS = 4; RANGE = 2000; AZI = 180;\n"
    "  ELEV = 90; RETARGET = 1; };\n";

// The game world with a hand on its frame counter: every set-up of the
// benchmark falls on a frame of a full gathering.
class BenchWorld : public oCWorld {
public:
    void NextFrame() {
        ++frameCounter;
        if (frameCounter % 4 == 0) ++frameCounter;
    }
};

struct Crowd {
    explicit Crowd(int count) {
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new oCGame();
        ogame = game;
        const std::string source = std::string(aitest::kNpcClass) + kSpellScript;
        game->GetGameParser().CompileSourceText("BENCH.D", zSTRING(source));
        game->GetGameParser().LinkCode();
        world = new BenchWorld();
        game->AssignWorld(world);
        benchfloor::CompileFloor(*world, -5000, -5000, 5000, 5000, -1);
        caster = Npc(zVECTOR3(0, 0, 0));
        // Rings around the caster, all well within the spell's range.
        for (int i = 0; i < count; ++i) {
            const float angle = static_cast<float>(i) * 2.399963f;  // golden angle
            const float radius = 200.0f + 1500.0f * std::sqrt((static_cast<float>(i) + 0.5f) / count);
            Npc(zVECTOR3(radius * std::cos(angle), 0, radius * std::sin(angle)));
        }
        spell = new oCSpell(0);
        ztimer.frameMillis = 10.0f;
    }
    oCNpc* Npc(const zVECTOR3& at) {
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS_MAX, 10);
        npc->AssignAttribute(oCNpc::ATR_HITPOINTS, 10);
        world->InsertVob(npc);
        npc->SetCollDet(false);
        npc->SetWorldPos(at);
        npc->AssignWorldBBox(zTAlignedBox3D(at - zVECTOR3(25, 0, 25), at + zVECTOR3(25, 180, 25)));
        npcs.push_back(npc);
        return npc;
    }
    ~Crowd() {
        spell->Release();
        for (oCNpc* npc : npcs) {
            if (npc->GetHomeWorld()) npc->GetHomeWorld()->DetachVob(npc);
            npc->Release();
        }
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        zCVisual::CleanupVisualClasses();
    }
    oCGame* game = nullptr;
    BenchWorld* world = nullptr;
    oCNpc* caster = nullptr;
    oCSpell* spell = nullptr;
    std::vector<oCNpc*> npcs;
};

void BM_AreaSetup(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    size_t gathered = 0;
    for (auto _ : state) {
        crowd.world->NextFrame();
        crowd.spell->Setup(crowd.caster, nullptr, 0);
        gathered = crowd.spell->GetCollectedTargets().size();
    }
    state.counters["npcs"] = static_cast<double>(state.range(0));
    state.counters["gathered"] = static_cast<double>(gathered);
}
BENCHMARK(BM_AreaSetup)->Arg(50)->Arg(200);

// The floor of the set-up: the same crowd, and from the caster the same
// sight-line rays to every character, cast in a plain loop without the
// spell. Each ray gathers the characters along its way, so the rays alone
// grow faster than the crowd.
void BM_AreaSightLinesFloor(benchmark::State& state) {
    Crowd crowd(static_cast<int>(state.range(0)));
    size_t free = 0;
    for (auto _ : state) {
        free = 0;
        for (oCNpc* npc : crowd.npcs)
            if (npc != crowd.caster && crowd.caster->IsSightLineFree(npc)) ++free;
        benchmark::DoNotOptimize(free);
    }
    state.counters["npcs"] = static_cast<double>(state.range(0));
    state.counters["free"] = static_cast<double>(free);
}
BENCHMARK(BM_AreaSightLinesFloor)->Arg(50)->Arg(200);

}  // namespace
