/*
 * Builds and takes down a whole game session for tests: script text is compiled and linked into a
 * game, which then gets a fresh world and a clock. SetUp makes the directory tree and the options
 * first, because the later steps build on them, and installs the object factory before asking it
 * for a world. Script functions leave their traces in integer symbols, which tests preset and read
 * back by name. The globals ogame, oplayer and zoptions are shared with the code under test, so
 * TearDown clears them for the next test.
 */
#include "game/session/tests/oSession_testsupport.h"

#include "engine/camera/tests/zAICamera_testaccess.h"
#include "engine/camera/zAICamera.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWaynet.h"
#include "game/npc/oNPC.h"
#include "game/session/oGameClock.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSavegame.h"
#include "game/session/oWorld.h"

namespace sessiontest {

// Multiplying by ten before adding a digit makes ORDER keep the sequence of calls as well as the
// set: from 0, the functions 1, 2, 3, 4 in turn leave 1, 12, 123, 1234. C_NPC must keep its size:
// 135 integers of 4 bytes and 6 strings of 20 bytes make 660, so a new field has to come out of
// REST.
const char* const kScript =
    // The NPC class up to the attributes (hitpoints at index 0), as the NPC's
    // script block lays them out.
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR STRING SLOT; VAR INT NPCTYPE; VAR INT FLAGS;\n"
    "  VAR INT ATTRIBUTE[8]; VAR INT REST[124]; };\n"  // the full 660 bytes of the class
    "CLASS C_ITEM { VAR INT ID; };\n"
    "INSTANCE SELF(C_NPC);\n"
    "INSTANCE OTHER(C_NPC);\n"
    "INSTANCE VICTIM(C_NPC);\n"
    "INSTANCE ITEM(C_ITEM);\n"
    "INSTANCE PC_HERO(C_NPC) { ID = 1; ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE PC_OTHER(C_NPC) { ID = 2; ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE NPC_GUARD(C_NPC) { ID = 3; ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE NPC_PEASANT(C_NPC) { ID = 4; ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE ITLSTORCHBURNING(C_ITEM) { ID = 5; };\n"
    "VAR INT ORDER;\n"
    "VAR INT REFRESHED;\n"
    "VAR INT PERCEPTIONS;\n"
    "VAR INT CALLED;\n"
    "VAR INT STARTUP_ROUTINES;\n"
    "FUNC VOID STARTUP_GLOBAL() { ORDER = ORDER * 10 + 1; };\n"
    "FUNC VOID STARTUP_NEWWORLD() { ORDER = ORDER * 10 + 2; };\n"
    "FUNC VOID INIT_GLOBAL() { ORDER = ORDER * 10 + 3; };\n"
    "FUNC VOID INIT_NEWWORLD() { ORDER = ORDER * 10 + 4; };\n"
    "FUNC VOID STARTUP_OTHERWORLD() { ORDER = ORDER * 10 + 5; };\n"
    "FUNC VOID INIT_OTHERWORLD() { ORDER = ORDER * 10 + 6; };\n"
    "FUNC VOID B_REFRESHARMOR() { REFRESHED = REFRESHED + 1; };\n"
    "FUNC VOID B_SETCUTSCENEPERCEPTIONS() { PERCEPTIONS = PERCEPTIONS + 1; };\n"
    "FUNC VOID ON_CALL() { CALLED = CALLED + 1; };\n";

namespace {

// "SetPercentDone" as the game registers it: the percent goes to the
// parser's progress bar.
int ReportPercentDone() {
    // Script externals get no C++ arguments: the percent has to be popped from the stack of the
    // parser that is running the call.
    zCScriptParser* parser = zCScriptParser::GetCurrent();
    int percent = 0;
    parser->PopInt(percent);
    parser->ReportLoadProgress(percent);
    return 0;
}

}  // namespace

// A failed ASSERT leaves SetUp at once; the test body is then skipped, but TearDown still runs.
void SessionTest::SetUp() {
    OptionTest::SetUp();
    MakeTree();
    // The tree's savegame and world directory, and its web directory.
    for (const char* folder : {"SAVES", "WEB"}) disktest::stdfs::create_directories(root / folder);
    Restart("");
    zInstallObjectFactory(new oCObjectFactory());
    game = new oCGame();
    ogame = game;
    ASSERT_EQ(game->GetGameParser().CompileSourceText("TEST.D", kScript), 0);
    // The progress the functions of the world PROGRESSWORLD report (after
    // the script: its symbols keep the numbers a parser of kScript alone gives).
    game->GetGameParser().RegisterExternal("SETPERCENTDONE", &ReportPercentDone, zPAR_TYPE_VOID, zPAR_TYPE_INT);
    // Compiled only after SETPERCENTDONE is registered, since both functions call it. The values
    // 41 and 43 differ so that a test can tell the start-up report from the init report.
    ASSERT_EQ(game->GetGameParser().CompileSourceText("PROGRESS.D",
                                                      "FUNC VOID STARTUP_PROGRESSWORLD() { SETPERCENTDONE(41); };\n"
                                                      "FUNC VOID INIT_PROGRESSWORLD() { SETPERCENTDONE(43); };\n"),
              0);
    // Linking waits until both sources are in.
    ASSERT_GE(game->GetGameParser().LinkCode(), 0);
    game->AssignWorld(theObjectFactory->NewWorld());
    game->CreateGameClock();
    oCSavegameManager().ClearCurrent();
    zCAICameraTestAccess::UseScriptParser(&cameraScript);
}

void SessionTest::TearDown() {
    delete game;
    game = nullptr;
    ogame = nullptr;
    oplayer = nullptr;
    zoptions = nullptr;
    // The camera was lent a member of this fixture, so it must let go before the fixture is
    // destroyed.
    zCAICameraTestAccess::UseScriptParser(nullptr);
    OptionTest::TearDown();
}

void SessionTest::Restart(const zSTRING& commandLine) { zoptions = &Start(commandLine); }

// The ASSERTs at the end return from this helper only; a calling test runs on unless it checks for
// a fatal failure itself.
void SessionTest::WriteWorld(const char* name, const std::vector<const char*>& npcs) {
    auto* world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
    auto* material = new zCMaterial("FLOOR");
    auto* mesh = new zCMesh;
    bsptest::AddQuad(mesh, {-1000, 0, -1000}, {1000, 0, -1000}, {1000, 0, 1000}, {-1000, 0, 1000}, {0, 1, 0}, material);
    mesh->CalcBBox3D(true);
    auto* compo = new zCVobLevelCompo;
    compo->AssignName("LEVEL");
    world->InsertVob(compo);
    compo->SetVisual(mesh);
    compo->Release();
    mesh->Release();
    material->Release();

    // Positions are set in world coordinates after insertion, so START_B lands at its stated place
    // although it hangs below HOLDER. The Release gives up the creation reference and leaves the
    // object to the world.
    auto place = [&](zCVob* vob, const char* vobName, const zVECTOR3& at, zCVob* parent) {
        vob->AssignName(vobName);
        if (parent) world->InsertVobBelow(vob, parent);
        else world->InsertVob(vob);
        vob->SetWorldPos(at);
        vob->Release();
    };
    auto* holder = new zCVob;
    holder->AssignName("HOLDER");
    world->InsertVob(holder);
    place(new zCVobStartpoint, "START_A", zVECTOR3(100, 100, 100), nullptr);
    place(new zCVobStartpoint, "START_B", zVECTOR3(-300, 100, 200), holder);
    holder->Release();
    auto* light = new zCVobLight;
    light->GetLightData().SetRange(500.0f, true);
    place(light, "LIGHT", zVECTOR3(0, 300, 0), nullptr);
    for (const char* instance : npcs) {
        // A misspelt instance name does not stop here: it yields an NPC with instance index -1 and
        // a log message.
        zCVob* npc = world->CreateVobFromInstance(oCWorld::kKindNpc, instance);
        world->InsertVob(npc);
        npc->SetWorldPos(zVECTOR3(0, 0, 300));
        npc->Release();
    }
    zCWayNet* net = world->GetWayNet();
    auto* a = new zCWaypoint;
    a->SetName("WP_A");
    a->SetPositionWorld(zVECTOR3(500, 10, 500));
    auto* b = new zCWaypoint;
    b->SetName("WP_B");
    b->SetPositionWorld(zVECTOR3(-500, 10, -500));
    net->InsertWaypoint(a);
    net->InsertWaypoint(b);
    net->CreateWay(a, b);
    world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    ASSERT_EQ(world->GetCompiled(), 1);
    ASSERT_EQ(world->WriteWorldFile(name, 1, 1, 0), 1);
    world->Release();
}

// An unknown name gives -1, which looks the same as a symbol that holds -1.
int SessionTest::ScriptInt(const char* name) {
    zCScriptSymbol* sym = game->GetGameParser().FindSymbol(name);
    int value = -1;
    if (sym) sym->GetIntValue(value);
    return value;
}

// An unknown name is ignored without a failure.
void SessionTest::SetScriptInt(const char* name, int value) {
    if (zCScriptSymbol* sym = game->GetGameParser().FindSymbol(name)) sym->SetIntValue(value);
}

}  // namespace sessiontest
