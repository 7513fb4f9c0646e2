// The per-frame cost of the NPC state machine and of the news memories.
//
// BM_DoAIStateBusy runs one frame of DoAIState for N NPCs in a looping state
// whose event queues are busy (the common case: a state waits for its
// queued actions), at N = 100 and 1,000: the frame should cost at most 12x
// from 100 to 1,000 NPCs (linear is 10x). BM_CheckSpreadNews runs one frame
// of CheckSpreadNews for N NPCs with full news memories (200 items, each
// waiting to be spread, none due) at N = 20 and 200: at most 12x from 20 to
// 200. (A memory sums the frame times and touches its items only on the
// frame its earliest item is due.)
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <benchmark/benchmark.h>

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
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE NPC_WORKER(C_NPC) { ATTRIBUTE[0] = 100; ATTRIBUTE[1] = 100; };\n"
    "FUNC VOID ZS_WORK() { SELF.AIVAR[0] = 1; };\n"
    "FUNC INT ZS_WORK_LOOP() { SELF.AIVAR[1] = SELF.AIVAR[1] + 1; return 0; };\n"
    "FUNC VOID ZS_WORK_END() {};\n";

class BusyMessage : public zCEventMessage {
public:
    bool IsQueuedJob() override { return true; }
};

struct Session {
    explicit Session(int count) {
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        zCScriptParser& parser = game->GetGameParser();
        parser.CompileSourceText("BENCH.D", kScript);
        parser.LinkCode();
        oCNpc_States::ResetProcessState();
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        const int instance = parser.FindSymbolIndex("NPC_WORKER");
        for (int i = 0; i < count; ++i) {
            oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
            npc->BindScriptInstance(instance);
            world->InsertVob(npc);
            npc->PutToSleep(false);
            npcs.push_back(npc);
        }
        ztimer.SetFrameTime(20.0f);
    }
    ~Session() {
        for (oCNpc* npc : npcs) {
            npc->GetNewsMemory().ClearNews();
            npc->state.ClearParserReferences();
            world->DetachVob(npc);
            npc->Release();
        }
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        oCNpc_States::ResetProcessState();
    }
    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    std::vector<oCNpc*> npcs;
};

void BM_DoAIStateBusy(benchmark::State& state) {
    Session session(static_cast<int>(state.range(0)));
    const int work = session.game->GetGameParser().FindSymbolIndex("ZS_WORK");
    for (oCNpc* npc : session.npcs) {
        npc->state.BeginState(work, false, false);
        npc->state.DoAIState();
        npc->GetEventManager()->ReceiveMessage(new BusyMessage(), npc);
    }
    for (auto _ : state)
        for (oCNpc* npc : session.npcs) benchmark::DoNotOptimize(npc->state.DoAIState());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DoAIStateBusy)->Arg(100)->Arg(1000);

void BM_CheckSpreadNews(benchmark::State& state) {
    Session session(static_cast<int>(state.range(0)));
    for (oCNpc* npc : session.npcs)
        for (int id = 0; id < oCNewsMemory::kMaxNews; ++id) {
            auto* news = new oCNews(id, false, npc, nullptr, nullptr, false);
            // Pending for longer than any run lasts: the countdown is measured.
            news->SetSpreadTime(1.0e12f);
            npc->GetNewsMemory().Insert(news);
        }
    for (auto _ : state)
        for (oCNpc* npc : session.npcs) npc->GetNewsMemory().CheckSpreadNews();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CheckSpreadNews)->Arg(20)->Arg(200);

}  // namespace
