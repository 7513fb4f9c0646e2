// A game session for the script-function tests: a test tree with its
// options, the game's object factory, the registered function table, a game
// with an empty game world, and the NPCs a test makes (released at the end).
#pragma once

#include "engine/camera/zAICamera.h"
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zVisual.h"
#include "game/bindings/oGameExternal.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <string>
#include <vector>

namespace bindingstest {

// C_NPC of the test scripts: 660 bytes in the engine's member order.
inline const std::string kNpcClassScript =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT HITCHANCE[5]; VAR INT PROTECTION[8]; VAR INT DAMAGE[8];\n"
    "  VAR INT DAMAGETYPE; VAR INT GUILD; VAR INT LEVEL; VAR FUNC MISSION[5]; VAR INT FIGHT_TACTIC;\n"
    "  VAR INT WEAPON; VAR INT VOICE; VAR INT VOICEPITCH; VAR INT BODYMASS; VAR FUNC DAILY_ROUTINE;\n"
    "  VAR FUNC START_AISTATE; VAR STRING SPAWNPOINT; VAR INT SPAWNDELAY; VAR INT SENSES;\n"
    "  VAR INT SENSES_RANGE; VAR INT AIVAR[70]; VAR STRING WP; VAR INT EXP; VAR INT EXP_NEXT; VAR INT LP;\n"
    "  VAR INT BODYSTATEINTERRUPTABLEOVERRIDE; VAR INT NOFOCUS; };\n";

// The session of the tests: a test may give it a camera AI of its own.
class TestGame : public oCGame {
public:
    void UseCameraAI(zCAICamera* ai) {
        ai->AddReference();
        if (cameraAI) cameraAI->Release();
        cameraAI = ai;
    }
};

class GameTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        zInstallObjectFactory(new oCObjectFactory());
        zCVisual::InitVisualClasses();
        InstallGameScriptFunctions();
        ResetPlaceholderReports();
        game = new TestGame();
        ogame = game;
        oCNpc::ResetScriptInfo();
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
    }
    void TearDown() override {
        for (oCNpc* npc : npcs) npc->Release();
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        oplayer = nullptr;
        delete game;
        ogame = nullptr;
        oCNpc::ResetScriptInfo();
        oCGame::SetScriptFunctionRegistrar(nullptr);
        zCVisual::CleanupVisualClasses();
        zoptions = nullptr;
        OptionTest::TearDown();
    }

    zCScriptParser& Parser() { return game->GetGameParser(); }
    // A new NPC bound to the game script's instance (the game world lists it).
    oCNpc* BoundNpc(int instanceIndex) {
        oCNpc* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
        npc->BindScriptInstance(instanceIndex);
        npcs.push_back(npc);
        return npc;
    }

    TestGame* game = nullptr;
    oCWorld* world = nullptr;
    std::vector<oCNpc*> npcs;
};

}  // namespace bindingstest
