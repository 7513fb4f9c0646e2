/*
 * Sets up and tears down a small game session for world tests and gives them helpers to build
 * objects and archive a world. SetUp installs the object factory first, because the world and the
 * vobs are created through it, then compiles and links the test script and creates the world.
 * TearDown drops the world before the session and the factory last.
 */
#include "game/session/tests/oWorld_testsupport.h"

#include "engine/script/zParser_Symbol.h"
#include "game/session/oGame_internal.h"

namespace gwtest {

const char* const kTestScript =
    "CLASS C_NPC { VAR INT ID; };\n"
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC);\n"
    "INSTANCE OTHER(C_NPC);\n"
    "INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE PC_HERO(C_NPC) { ID = 1; };\n"
    "INSTANCE ITMW_SWORD(C_ITEM) { ID = 2; };\n"
    "VAR INT CALLS;\n"
    "FUNC VOID ON_FIRE() { CALLS = CALLS + 1; };\n";

void GameWorldTest::SetUp() {
    zInstallObjectFactory(new oCObjectFactory());
    game = new oCGame();
    ogame = game;
    ASSERT_EQ(game->GetGameParser().CompileSourceText("TEST.D", kTestScript), 0);
    ASSERT_GE(game->GetGameParser().LinkCode(), 0);
    world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
}

void GameWorldTest::TearDown() {
    // A failed assertion in SetUp returns before the world is created, and TearDown still runs, so
    // the pointer can be null here.
    if (world) world->Release();
    oplayer = nullptr;
    delete game;
    ogame = nullptr;
    zReleaseObjectFactory();
}

oCNpc* GameWorldTest::NewNpc(const char* name) {
    auto* npc = static_cast<oCObjectFactory*>(theObjectFactory)->NewNpc(-1);
    npc->SetObjectName(name);
    return npc;
}

oCItem* GameWorldTest::NewItem(const char* name) {
    auto* item = static_cast<oCObjectFactory*>(theObjectFactory)->NewItem(-1);
    item->SetObjectName(name);
    return item;
}

void GameWorldTest::WriteWorld(zCBuffer& buffer, int mode, int savegame) {
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, savegame, 0);
    ASSERT_NE(arc, nullptr);
    arc->WriteObject(world);
    arc->Close();
    arc->Release();
}

oCWorld* GameWorldTest::ReadWorld(zCBuffer& buffer) {
    // Starts reading at the front, whatever position the buffer was left at.
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
    if (!arc) return nullptr;
    auto* loaded = static_cast<oCWorld*>(theObjectFactory->NewWorld());
    arc->ReadObject(loaded);
    arc->Close();
    arc->Release();
    return loaded;
}

int GameWorldTest::ScriptInt(const char* name) {
    zCScriptSymbol* sym = game->GetGameParser().FindSymbol(name);
    // An unknown symbol yields -1, which looks the same as a variable holding -1.
    int value = -1;
    if (sym) sym->GetIntValue(value);
    return value;
}

}  // namespace gwtest
