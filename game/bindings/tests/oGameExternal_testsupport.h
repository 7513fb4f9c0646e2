// A game session for the script-function tests: a test tree with its
// options, the game's object factory, the registered function table, a game
// with an empty game world, and the NPCs a test makes (released at the end).
#pragma once

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zVisual.h"
#include "game/bindings/oGameExternal.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <vector>

namespace bindingstest {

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
        game = new oCGame();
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

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    std::vector<oCNpc*> npcs;
};

}  // namespace bindingstest
