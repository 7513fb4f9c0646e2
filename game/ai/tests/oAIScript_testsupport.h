// A game session for the AI-state, news, mission and voice tests: a test
// tree with its options, the game's object factory, a game with an empty
// game world and a game script compiled from the test's text. The script
// may call MARK("text"), which appends the text to `marks`, so state
// functions show the order they ran in. NPCs a test makes are in the world
// and awake; the fixture lets them go at the end.
#pragma once

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/world/zVisual.h"
#include "game/ai/oMission.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aitest {

// C_NPC of our scripts, in the engine's member order, with the instances
// the engine binds.
inline const char* const kNpcScript =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT HITCHANCE[5]; VAR INT PROTECTION[8]; VAR INT DAMAGE[8];\n"
    "  VAR INT DAMAGETYPE; VAR INT GUILD; VAR INT LEVEL; VAR FUNC MISSION[5]; VAR INT FIGHT_TACTIC;\n"
    "  VAR INT WEAPON; VAR INT VOICE; VAR INT VOICEPITCH; VAR INT BODYMASS; VAR FUNC DAILY_ROUTINE;\n"
    "  VAR FUNC START_AISTATE; VAR STRING SPAWNPOINT; VAR INT SPAWNDELAY; VAR INT SENSES;\n"
    "  VAR INT SENSES_RANGE; VAR INT AIVAR[70]; VAR STRING WP; VAR INT EXP; VAR INT EXP_NEXT; VAR INT LP;\n"
    "  VAR INT BODYSTATEINTERRUPTABLEOVERRIDE; VAR INT NOFOCUS; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); INSTANCE VICTIM(C_NPC); INSTANCE ITEM(C_ITEM);\n"
    "FUNC VOID MARK_NONE() {};\n";

inline std::vector<std::string>& Marks() {
    static std::vector<std::string> marks;
    return marks;
}

inline int Ext_Mark() {
    zSTRING text;
    if (zCScriptParser* parser = zCScriptParser::GetCurrent()) parser->PopString(text);
    Marks().push_back(text);
    return 0;
}

class AIScriptTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        game = new oCGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        oCNpc::SetAIInterval(0.0f);
        oCNpc_States::ResetProcessState();
        oCMissionManager::GetMissionManager().ClearAll();
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        ztimer.SetFrameTime(20.0f);
        Marks().clear();
    }
    void TearDown() override {
        oCMissionManager::GetMissionManager().ClearAll();
        // News hold their NPCs: they go first.
        for (oCNpc* npc : npcs) npc->GetNewsMemory().ClearNews();
        for (oCNpc* npc : npcs) npc->state.ClearParserReferences();
        for (oCNpc* npc : npcs) {
            if (npc->GetHomeWorld()) world->DetachVob(npc);
            npc->Release();
        }
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        oplayer = nullptr;
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        oCNpc_States::ResetProcessState();
        zCVisual::CleanupVisualClasses();
        zoptions = nullptr;
        OptionTest::TearDown();
    }

    zCScriptParser& Parser() { return game->GetGameParser(); }
    // Compiles the NPC classes, the test's text and MARK.
    void Compile(const std::string& text) {
        zCScriptParser& p = Parser();
        p.RegisterExternal("MARK", &Ext_Mark, zPAR_TYPE_VOID, zPAR_TYPE_STRING);
        ASSERT_EQ(p.CompileSourceText("AI.D", std::string(kNpcScript) + text), 0) << zScriptLastError();
        ASSERT_GE(p.LinkCode(), 0);
        oCNpc_States::ResetProcessState();
    }
    int Symbol(const char* name) { return Parser().FindSymbolIndex(name); }
    // A new NPC of the instance, in the world and awake.
    oCNpc* Npc(const char* instance, bool inWorld = true) {
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        npc->BindScriptInstance(Symbol(instance));
        npc->SetObjectName(instance);
        if (inWorld) {
            world->InsertVob(npc);
            npc->PutToSleep(false);
        }
        npcs.push_back(npc);
        return npc;
    }
    void Steps(oCNpc* npc, int n) {
        for (int i = 0; i < n; ++i) npc->state.DoAIState();
    }
    std::vector<std::string> TakeMarks() {
        std::vector<std::string> taken;
        taken.swap(Marks());
        return taken;
    }

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    std::vector<oCNpc*> npcs;
};

}  // namespace aitest
