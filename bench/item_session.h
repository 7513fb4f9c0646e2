// A game session for the item benchmarks: the game's object factory, the
// item fixture's script compiled and linked, and an empty game world.
#pragma once

#include "engine/foundation/zObjectFactory.h"
#include "game/items/oItem.h"
#include "game/items/tests/oItems_fixture.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

namespace itembench {

struct ItemSession {
    ItemSession() {
        if (!zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory)) zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        game->GetGameParser().CompileSourceText("ITEMS.D", itemfixture::kScript);
        game->GetGameParser().LinkCode();
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
    }
    ~ItemSession() {
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        oCItem::ResetScriptInfo();
        oCNpc::ResetScriptInfo();
    }
    ItemSession(const ItemSession&) = delete;
    ItemSession& operator=(const ItemSession&) = delete;

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
};

}  // namespace itembench
