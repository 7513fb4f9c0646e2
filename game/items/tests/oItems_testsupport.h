// A game session whose script holds the item fixture, with a game world, for
// the item tests.
#pragma once

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/tests/oItems_fixture.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace itemtest {

// Gives each test its own game, parser and world, and takes them down afterwards. Tests get
// objects from Item() and Npc() and must not release them; an object made in another way can be
// added to `owned`.
class ItemTest : public ::testing::Test {
protected:
    // The order matters: the factory must be installed before NewWorld() is called on it, and the
    // script must be linked before instances are looked up by name.
    void SetUp() override {
        zoptions = &options;
        zInstallObjectFactory(new oCObjectFactory());
        game = new oCGame();
        ogame = game;
        ASSERT_EQ(game->GetGameParser().CompileSourceText("ITEMS.D", itemfixture::kScript), 0);
        ASSERT_GE(game->GetGameParser().LinkCode(), 0);
        world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
        game->AssignWorld(world);
        // Static script data may stem from an earlier test's parser, so it is cleared before the
        // first item is made.
        oCItem::ResetScriptInfo();
        oCItemContainer::ResetCaches();
    }
    void TearDown() override {
        // Objects go first, while the world, the parser and the factory still exist.
        for (zCObject* object : owned) object->Release();
        owned.clear();
        world->DeleteGameLists();
        game->AssignWorld(nullptr);
        delete game;
        ogame = nullptr;
        oCItem::ResetScriptInfo();
        oCNpc::ResetScriptInfo();
        oCItemContainer::ResetCaches();
        zReleaseObjectFactory();
        zoptions = nullptr;
    }

    int Index(const char* name) { return game->GetGameParser().FindSymbolIndex(name); }
    // A bound item the fixture releases at the end.
    oCItem* Item(const char* instance, int amount = 1) {
        auto* item = static_cast<oCItem*>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
        item->SetAmount(amount);
        // The list takes over the reference that came with the new item.
        owned.push_back(item);
        return item;
    }
    oCNpc* Npc(const char* instance) {
        auto* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(Index(instance));
        owned.push_back(npc);
        return npc;
    }
    // Writes with `write`, reads back with `read` through one archive mode.
    template <class W, class R>
    void RoundTrip(int mode, int savegame, W&& write, R&& read) {
        zCBuffer buffer(1024);
        zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, mode, savegame, 0);
        // ASSERT needs a function returning void, so results leave through what the callbacks
        // capture.
        ASSERT_NE(out, nullptr);
        write(*out);
        out->Close();
        out->Release();
        // The same buffer is read back, so its position has to return to the start.
        buffer.Rewind();
        zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(in, nullptr);
        read(*in);
        in->Close();
        in->Release();
    }

    zCOption options;
    oCGame* game = nullptr;
    oCWorld* world = nullptr;
    // Holds one reference per entry; adding an object twice would release it twice.
    std::vector<zCObject*> owned;
};

}  // namespace itemtest
