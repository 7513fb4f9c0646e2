// A game world with the game factory installed and a game session whose
// script knows a few instances, for the game-world tests.
#pragma once

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <gtest/gtest.h>

namespace gwtest {

// The script the tests' session compiles: instances of NPCs and items, the
// three bound instances and a function that counts its calls.
extern const char* const kTestScript;

class GameWorldTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    oCNpc* NewNpc(const char* name);
    oCItem* NewItem(const char* name);
    // The world archived into the buffer.
    void WriteWorld(zCBuffer& buffer, int mode, int savegame);
    // A new game world read from the buffer (one reference for the caller).
    oCWorld* ReadWorld(zCBuffer& buffer);
    int ScriptInt(const char* name);

    oCGame* game = nullptr;
    oCWorld* world = nullptr;
};

}  // namespace gwtest
