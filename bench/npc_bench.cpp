// Binding NPCs to a script instance. BM_BindNpcs binds N NPCs (already in
// the game world's lists) to one instance at N = 100 and 1,000: the cost per
// NPC should stay flat (at most 1.3x from 100 to 1,000). BM_InstanceCodeOnBlock
// runs the same instance code on a bare 660-byte script block, the floor of
// any binding: one binding should cost at most 3x that.
#include "engine/foundation/zObjectFactory.h"
#include "engine/script/zParser.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The members form the layout of the script block. They hold 125 ints and functions and 8 strings,
// which at 4 and 20 bytes make 500 + 160 = 660 bytes, so adding, removing or resizing a member
// here changes that size.
const char* const kScript =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT HITCHANCE[5]; VAR INT PROTECTION[8]; VAR INT DAMAGE[8];\n"
    "  VAR INT DAMAGETYPE; VAR INT GUILD; VAR INT LEVEL; VAR FUNC MISSION[5]; VAR INT FIGHT_TACTIC;\n"
    "  VAR INT WEAPON; VAR INT VOICE; VAR INT VOICEPITCH; VAR INT BODYMASS; VAR FUNC DAILY_ROUTINE;\n"
    "  VAR FUNC START_AISTATE; VAR STRING SPAWNPOINT; VAR INT SPAWNDELAY; VAR INT SENSES;\n"
    "  VAR INT SENSES_RANGE; VAR INT AIVAR[70]; VAR STRING WP; VAR INT EXP; VAR INT EXP_NEXT; VAR INT LP;\n"
    "  VAR INT BODYSTATEINTERRUPTABLEOVERRIDE; VAR INT NOFOCUS; };\n"
    "INSTANCE SELF(C_NPC);\n"
    "INSTANCE BDT_1001_GUARD(C_NPC) {\n"
    "  NAME[0] = \"Guard\"; GUILD = 4; LEVEL = 12; NPCTYPE = 1; VOICE = 7;\n"
    "  ATTRIBUTE[0] = 160; ATTRIBUTE[1] = 160; ATTRIBUTE[4] = 60; ATTRIBUTE[5] = 20;\n"
    "  PROTECTION[1] = 40; PROTECTION[2] = 40; PROTECTION[3] = 10; HITCHANCE[1] = 50; HITCHANCE[2] = 30;\n"
    "  SENSES = 7; SENSES_RANGE = 2000; FIGHT_TACTIC = 2; WEAPON = 0; WP = \"GUARD_POST_01\";\n"
    "  AIVAR[4] = 1; AIVAR[12] = 3; EXP = 0; EXP_NEXT = 500; LP = 0;\n"
    "};\n";

struct Session {
    Session() {
        // Installed only if the current factory isn't already of this type, so later sessions
        // reuse it. It must be in place before NewWorld, whose result is cast to oCWorld without a
        // check.
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        game->GetGameParser().CompileSourceText("BENCH.D", kScript);
        // Linking follows compiling and comes before any instance code is run.
        game->GetGameParser().LinkCode();
        game->AssignWorld(static_cast<oCWorld*>(theObjectFactory->NewWorld()));
        // Looked up once, so the timed loops work by index and don't pay for a search by name.
        index = game->GetGameParser().FindSymbolIndex("BDT_1001_GUARD");
    }
    ~Session() {
        // The lists are emptied while the game still has its world; only then is the world
        // detached and the game deleted.
        game->AsGameWorld()->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        // This state belongs to the class, not to the game object, so deleting the game doesn't
        // reset it.
        oCNpc::ResetScriptInfo();
    }
    oCGame* game = nullptr;
    int index = -1;
};

void BM_BindNpcs(benchmark::State& state) {
    Session session;
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<oCNpc*> npcs;
    for (size_t i = 0; i < n; ++i) npcs.push_back(new oCNpc());
    // The NPCs are created once, so every iteration after the first binds NPCs that were bound
    // before.
    for (auto _ : state)
        for (oCNpc* npc : npcs) npc->BindScriptInstance(session.index);
    // Counts single bindings, which makes the rates for 100 and 1,000 NPCs comparable.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
    // The session was declared first and is destroyed last, so the game still exists during these
    // releases.
    for (oCNpc* npc : npcs) npc->Release();
}
BENCHMARK(BM_BindNpcs)->Arg(100)->Arg(1000);

void BM_InstanceCodeOnBlock(benchmark::State& state) {
    Session session;
    zCScriptParser& parser = session.game->GetGameParser();
    zCScriptBlock block(oCNpc::kScriptBlockSize);
    for (auto _ : state) {
        // The one block is reused, so it is emptied before each run; this clearing is part of the
        // measured time.
        block.Clear();
        parser.InitInstanceObjectAt(session.index, &block);
        benchmark::DoNotOptimize(block.GetBytes());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_InstanceCodeOnBlock);

}  // namespace
