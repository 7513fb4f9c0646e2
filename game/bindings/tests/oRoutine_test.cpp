// Daily routines on a small waynet with a settable clock: the routine
// functions of a compiled script insert the entries through TA and TA_Min,
// the routine manager finds and switches the current entries, plans the
// routes and the way boxes, the overlays come and go, and the spawner takes
// NPCs out and brings them back at their routine position.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/tests/oGameExternal_testsupport.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWaynet.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oRtnManager.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"
#include "game/session/tests/oSessionAccess_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// C_NPC at the engine's layout, a few states and routine functions.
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
    "FUNC VOID ZS_A() {}; FUNC VOID ZS_B() {}; FUNC VOID ZS_C() {}; FUNC VOID ZS_TALK() {};\n"
    "FUNC VOID NOT_A_STATE() {};\n"
    "VAR INT RTN_CALLS;\n"
    "FUNC VOID RTN_START_42() {\n"
    "  RTN_CALLS = RTN_CALLS + 1;\n"
    "  TA(SELF, 0, 8, ZS_A, \"WP_A\"); TA(SELF, 8, 16, ZS_B, \"WP_B\"); TA(SELF, 16, 0, ZS_C, \"WP_C\");\n"
    "};\n"
    "FUNC VOID RTN_NIGHT_42() { TA_MIN(SELF, 22, 0, 6, 0, ZS_C, \"WP_C\"); TA(SELF, 6, 22, ZS_A, \"WP_A\"); };\n"
    "INSTANCE NPC_R(C_NPC) { ID = 42; ATTRIBUTE[0] = 10; DAILY_ROUTINE = RTN_START_42; };\n"
    "INSTANCE NPC_S(C_NPC) { ID = 7; ATTRIBUTE[0] = 10; START_AISTATE = ZS_A; };\n"
    "INSTANCE NPC_PLAIN(C_NPC) { ID = 8; ATTRIBUTE[0] = 10; };\n"
    "INSTANCE PC_HERO(C_NPC) { ID = 0; ATTRIBUTE[0] = 10; };\n"
    "FUNC VOID OVERLAY() { TA_BEGINOVERLAY(SELF); TA_MIN(SELF, 0, 0, 0, 30, ZS_B, \"WP_B\"); TA_ENDOVERLAY(SELF); };\n"
    "FUNC VOID EXCHANGE() { RTN_EXCHANGE(\"start\", \"night\"); };\n"
    "FUNC VOID CUTSCENE() { TA_CS(SELF, \"meet\", \"guest\"); };\n"
    "FUNC VOID SPAWN_THREE() { WLD_SPAWNNPCRANGE(SELF, NPC_PLAIN, 3, 50.0); };\n"
    "FUNC VOID SPAWN_MANY() {\n"
    "  WLD_SPAWNNPCRANGE(SELF, ITEM, 2147483647, 50.0); WLD_SPAWNNPCRANGE(SELF, NPC_PLAIN, 2147483647, 50.0);\n"
    "};\n"
    "FUNC VOID INSERT_R() { WLD_INSERTNPC(NPC_R, \"WP_B\"); };\n"
    "FUNC VOID STARTUP_GLOBAL() { WLD_INSERTNPC(NPC_R, \"WP_B\"); };\n"
    "FUNC VOID SPAWN_NONE() {\n"
    "  WLD_SPAWNNPCRANGE(SELF, NPC_PLAIN, 0, 50.0); WLD_SPAWNNPCRANGE(OTHER, NPC_PLAIN, 2, 0.0);\n"
    "};\n";

class RoutineTest : public bindingstest::GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        zCScriptParser& p = Parser();
        oCGame::RegisterScriptFunctions(p);
        ASSERT_EQ(p.CompileSourceText("RTN.D", kScript), 0) << zScriptLastError();
        ASSERT_GE(p.LinkCode(), 0);
        game->CreateGameClock();
        // A line of waypoints along x, 1000 apart, and one far away.
        zCWayNet* net = world->GetWayNet();
        zCWaypoint* previous = nullptr;
        for (const auto& [name, x] : {std::pair{"WP_A", 0.0f}, {"WP_B", 1000.0f}, {"WP_C", 2000.0f}}) {
            zCWaypoint* wp = Waypoint(name, zVECTOR3(x, 0, 0));
            if (previous) net->CreateWay(previous, wp);
            previous = wp;
        }
        Waypoint("WP_FAR", zVECTOR3(0, 0, 90000));
        hero = Npc("PC_HERO");
        oplayer = hero;
        world->InsertVob(hero);
        hero->SetWorldPos(zVECTOR3(0, 0, 0));
        savedFrameMillis = ztimer.frameMillis;
    }
    void TearDown() override {
        ztimer.frameMillis = savedFrameMillis;
        oCNpcSpawner::SetInsertRange(oCNpcSpawner::kDefaultInsertRange);
        oCNpcSpawner::SetRemoveRange(oCNpcSpawner::kDefaultRemoveRange);
        game->GetSpawner()->ClearEntries();
        game->GetRoutineManager()->Reset();
        GameTest::TearDown();
    }
    zCWaypoint* Waypoint(const char* name, const zVECTOR3& pos) {
        auto* wp = new zCWaypoint();
        wp->SetName(name);
        wp->SetPositionWorld(pos);
        world->GetWayNet()->InsertWaypoint(wp);
        return wp;
    }
    oCNpc* Npc(const char* instance) { return BoundNpc(Parser().FindSymbolIndex(instance)); }
    // A flat floor 6000 wide around the origin.
    void AddFloor() {
        auto* material = new zCMaterial("FLOOR");
        auto* mesh = new zCMesh;
        bsptest::AddQuad(mesh, {-3000, 0, -3000}, {3000, 0, -3000}, {3000, 0, 3000}, {-3000, 0, 3000}, {0, 1, 0},
                         material);
        mesh->CalcBBox3D(true);
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(mesh);
        compo->Release();
        mesh->Release();
        material->Release();
        world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    }
    oCRtnManager& Manager() { return *game->GetRoutineManager(); }
    void SetTime(int hour, int minute) { game->GetGameClock()->SetTime(hour, minute); }
    std::string StateName(int index) {
        zCScriptSymbol* symbol = Parser().GetSymbolByIndex(index);
        return index == -1 ? "-1" : symbol ? symbol->name.ToChar() : "?";
    }
    std::string EntryText(const oCRtnEntry* e) { return e ? Manager().FormatEntry(e).ToChar() : "null"; }
    int ScriptInt(const char* name) {
        int value = -1;
        Parser().FindSymbol(name)->GetIntValue(value);
        return value;
    }
    void Call(oCNpc* npc, const char* function) {
        Parser().BindInstance("SELF", npc->GetScriptBlock());
        Parser().CallScriptFunctionByName(function);
    }

    oCNpc* hero = nullptr;
    float savedFrameMillis = 0;
};

// The routine function's TA entries: the current and previous entry at
// three times of day, a lone entry out of its span, and the list order.
TEST_F(RoutineTest, CurrentEntriesAndEntryOrder) {
    oCNpc* npc = Npc("NPC_R");
    ASSERT_TRUE(npc->hasRoutine);
    ASSERT_EQ(Manager().GetEntriesOf(npc).size(), 3u);
    struct Case {
        int hour;
        const char* now;
        const char* before;
    };
    for (const Case& c : {Case{4, "ZS_A", "ZS_B"}, Case{12, "ZS_B", "ZS_A"}, Case{20, "ZS_C", "ZS_B"}}) {
        SCOPED_TRACE(c.hour);
        SetTime(c.hour, 0);
        oCRtnEntry* now = nullptr;
        oCRtnEntry* before = nullptr;
        ASSERT_TRUE(Manager().FindCurrentEntries(npc, now, before));
        EXPECT_EQ(StateName(now->stateFunc), c.now);
        EXPECT_EQ(StateName(before->stateFunc), c.before);
    }

    // A lone entry that does not hold is both; no entries: false.
    oCNpc* lone = Npc("NPC_PLAIN");
    oCRtnEntry* now = nullptr;
    oCRtnEntry* before = nullptr;
    EXPECT_FALSE(Manager().FindCurrentEntries(lone, now, before));
    lone->InsertRoutine(8, 0, 9, 0, Parser().FindSymbolIndex("ZS_A"), "WP_A");
    SetTime(12, 0);
    ASSERT_TRUE(Manager().FindCurrentEntries(lone, now, before));
    EXPECT_EQ(now, before);
    EXPECT_EQ(now, lone->rtnBefore);

    // Equal starts: an overlay entry goes first, the others keep their order.
    oCNpc* other = Npc("NPC_PLAIN");
    other->InsertRoutine(8, 0, 9, 0, 0, "FIRST");
    other->InsertRoutine(8, 0, 9, 0, 0, "SECOND");
    auto* overlay = new oCRtnEntry(8, 0, 9, 0, 0, "OVERLAY", -1);
    overlay->overlay = true;
    Manager().InsertEntry(other, overlay);
    std::vector<std::string> order;
    for (oCRtnEntry* e : oCRtnManagerTestAccess::AllEntries(Manager()))
        if (e->hour1 == 8 && e->min1 == 0) order.emplace_back(e->wpName.ToChar());
    EXPECT_EQ(order, (std::vector<std::string>{"OVERLAY", "WP_B", "WP_A", "FIRST", "SECOND"}));
}

// The clock switches routine NPCs at their entries' starts, several in one
// frame; setting the world time re-evaluates every NPC.
TEST_F(RoutineTest, CheckRoutinesSwitchesAtTheStartAndSettingTheTimeRestarts) {
    oCNpc* first = Npc("NPC_R");
    oCNpc* second = Npc("NPC_R");
    for (oCNpc* npc : {first, second}) world->InsertVob(npc);
    game->SetWorldTime(0, 7, 59);
    for (oCNpc* npc : {first, second}) {
        ASSERT_NE(npc->rtnNow, nullptr);
        EXPECT_EQ(StateName(npc->GetRunningStateFunc()), "ZS_A");
        EXPECT_EQ(npc->GetWaypointName(), "WP_A");
    }
    EXPECT_EQ(StateName(Manager().GetCursor()->stateFunc), "ZS_B");
    // A frame of AI takes up the queued routine state, then a frame of a
    // minute reaches 8:00: both switch in that frame.
    for (oCNpc* npc : {first, second}) npc->state.DoAIState();
    game->GetGameClock()->AdvanceBy(oCGameClock::kUnitsPerMinute + 10.0f);
    for (oCNpc* npc : {first, second}) {
        EXPECT_EQ(StateName(npc->GetRunningStateFunc()), "ZS_B");
        EXPECT_EQ(npc->GetWaypointName(), "WP_B");
        EXPECT_EQ(StateName(npc->rtnBefore->stateFunc), "ZS_A");
        // The route between the two waypoints.
        ASSERT_NE(npc->rtnRoute, nullptr);
        EXPECT_EQ(npc->rtnRoute->GetNumWays(), 1);
    }
    EXPECT_EQ(StateName(Manager().GetCursor()->stateFunc), "ZS_C");
    // A jump of the clock: everyone is evaluated anew.
    game->SetWorldTime(0, 17, 0);
    for (oCNpc* npc : {first, second}) EXPECT_EQ(StateName(npc->GetRunningStateFunc()), "ZS_C");
}

// Overlays: times relative to now across midnight, a second overlay
// restoring the routine first, the closing entry running out restoring the
// daily routine; an exhausted overlay entry leaves once past.
TEST_F(RoutineTest, OverlaysComeAndGo) {
    oCNpc* npc = Npc("NPC_R");
    world->InsertVob(npc);
    ASSERT_EQ(ScriptInt("RTN_CALLS"), 1);
    SetTime(23, 50);
    Call(npc, "OVERLAY");
    std::vector<std::string> entries;
    for (oCRtnEntry* e : Manager().GetEntriesOf(npc)) entries.push_back(EntryText(e));
    EXPECT_EQ(entries,
              (std::vector<std::string>{"0:20 - 0:20  ???  WP:WP_B  (O)", "23:50 - 0:20  ZS_B  WP:WP_B  (O)"}));
    EXPECT_EQ(npc->rtnOverlayCount, 1);
    EXPECT_EQ(ScriptInt("RTN_CALLS"), 1);
    EXPECT_EQ(StateName(npc->rtnNow->stateFunc), "ZS_B");

    // A second overlay: the routine comes back first, then every entry goes.
    SetTime(10, 0);
    Call(npc, "OVERLAY");
    EXPECT_EQ(ScriptInt("RTN_CALLS"), 2);
    entries.clear();
    for (oCRtnEntry* e : Manager().GetEntriesOf(npc)) entries.push_back(EntryText(e));
    EXPECT_EQ(entries,
              (std::vector<std::string>{"10:0 - 10:30  ZS_B  WP:WP_B  (O)", "10:30 - 10:30  ???  WP:WP_B  (O)"}));
    EXPECT_EQ(Manager().GetNumWayBoxes(), 1);  // one per routine NPC, however often rebuilt

    // Past the closing entry: it is removed, the daily routine is back.
    game->GetGameClock()->AdvanceBy(oCGameClock::kUnitsPerMinute * 5.0f);
    game->GetGameClock()->AdvanceBy(oCGameClock::kUnitsPerMinute * 27.0f);
    EXPECT_EQ(ScriptInt("RTN_CALLS"), 3);
    EXPECT_EQ(npc->rtnOverlayCount, 0);
    int daily = 0;
    for (oCRtnEntry* e : Manager().GetEntriesOf(npc)) daily += e->overlay ? 0 : 1;
    EXPECT_EQ(daily, 3);
    EXPECT_EQ(StateName(npc->rtnNow->stateFunc), "ZS_B");

    // Removing all overlays at once restores as well.
    Call(npc, "OVERLAY");
    npc->RemoveAllOverlays();
    EXPECT_EQ(Manager().GetEntriesOf(npc).size(), 3u);
    EXPECT_EQ(ScriptInt("RTN_CALLS"), 4);
}

// Routine exchange by name and script id, the routine cutscene's name, and
// a change to the current pair that keeps the route and the counter.
TEST_F(RoutineTest, ExchangeCutsceneNamesAndRepeatedChanges) {
    oCNpc* npc = Npc("NPC_R");
    EXPECT_EQ(npc->GetRoutineName(), "RTN_START_42");
    npc->ChangeRoutine("MISSING");
    EXPECT_EQ(npc->GetRoutineName(), "RTN_START_42");
    hero->SetRoutine(Parser().FindSymbolIndex("RTN_START_42"));
    Parser().BindInstance("SELF", hero->GetScriptBlock());
    Parser().BindInstance("OTHER", nullptr);
    Parser().BindInstance("VICTIM", hero->GetScriptBlock());
    Parser().CallScriptFunctionByName("EXCHANGE");
    EXPECT_EQ(npc->GetRoutineName(), "RTN_NIGHT_42");
    // The new routine ran with SELF bound to the NPC; the caller's bindings
    // are back afterwards.
    EXPECT_EQ(Parser().FindSymbol("SELF")->GetBoundObject(), hero->GetScriptBlock());
    EXPECT_EQ(Parser().FindSymbol("OTHER")->GetBoundObject(), nullptr);
    EXPECT_EQ(Parser().FindSymbol("VICTIM")->GetBoundObject(), hero->GetScriptBlock());
    EXPECT_EQ(Manager().GetEntriesOf(npc).size(), 2u);
    // The player keeps his.
    EXPECT_EQ(hero->GetRoutineName(), "RTN_START_42");
    EXPECT_EQ(Manager().GetEntriesOf(hero).size(), 3u);

    struct Case {
        const char* name;
        const char* stored;
    };
    for (const Case& c :
         {Case{"meet", "MEET.CS"}, Case{"Talk.cs", "TALK.CS"}, Case{".hidden", ".HIDDEN.CS"}, Case{"a.b", "A.B"}}) {
        npc->InsertRoutineCutscene(c.name, "guest");
        ASSERT_NE(npc->rtnBefore->cutscene, nullptr);
        EXPECT_EQ(npc->rtnBefore->cutscene->csName, c.stored);
        EXPECT_EQ(npc->rtnBefore->cutscene->roleName, "GUEST");
    }
    oCNpc* fresh = Npc("NPC_PLAIN");
    Call(fresh, "CUTSCENE");  // before any entry: nothing
    EXPECT_EQ(fresh->rtnBefore, nullptr);

    // The same pair again: route and counter stay.
    std::vector<oCRtnEntry*> own = Manager().GetEntriesOf(npc);
    npc->ChangeRoutineEntry(own[1], own[0]);
    zCRoute* route = npc->rtnRoute;
    ASSERT_NE(route, nullptr);
    npc->rtnStartAttempts = 5;
    npc->ChangeRoutineEntry(own[1], own[0]);
    EXPECT_EQ(npc->rtnRoute, route);
    EXPECT_EQ(npc->rtnStartAttempts, 5);
    // Waypoints without a way between them: no route, the entry changes.
    auto* far = new oCRtnEntry(1, 0, 2, 0, 0, "WP_FAR", -1);
    Manager().InsertEntry(npc, far);
    npc->ChangeRoutineEntry(far, own[0]);
    EXPECT_EQ(npc->rtnNow, far);
    EXPECT_EQ(npc->rtnRoute, nullptr);
    EXPECT_EQ(npc->GetWaypointName(), "WP_FAR");
}

// Overlapping entries are reported from both sides; touching ones and
// overlays never.
TEST_F(RoutineTest, ConsistencyCheckReportsOverlaps) {
    struct Case {
        int h1, h2, k1, k2;
        bool secondIsOverlay;
        int reports;
    };
    for (const Case& c : {Case{8, 12, 10, 14, false, 2}, Case{8, 12, 12, 16, false, 0}, Case{8, 12, 10, 14, true, 0},
                          Case{22, 6, 1, 3, false, 0}}) {
        SCOPED_TRACE(c.h1 * 100 + c.k1);
        oCNpc* npc = Npc("NPC_PLAIN");
        npc->InsertRoutine(c.h1, 0, c.h2, 0, 0, "WP_A");
        auto* second = new oCRtnEntry(c.k1, 0, c.k2, 0, 0, "WP_B", -1);
        second->overlay = c.secondIsOverlay;
        Manager().InsertEntry(npc, second);
        testsupport::LogCapture log;
        Manager().CheckConsistency(npc);
        EXPECT_EQ(log.Count("C: TA Error for NPC NPC_PLAIN please check the daily routines !"), c.reports);
    }
}

// Where an NPC should be: along its route by the minutes since the entry's
// start (across midnight), at the route's end, or at a known waypoint.
TEST_F(RoutineTest, RoutinePositionAlongTheRouteAndItsFallbacks) {
    // A long line: 100000 units from WP_LA to WP_LB, 50000 to WP_SHORT.
    zCWaypoint* la = Waypoint("WP_LA", zVECTOR3(0, 0, 10000));
    zCWaypoint* lb = Waypoint("WP_LB", zVECTOR3(100000, 0, 10000));
    zCWaypoint* shortEnd = Waypoint("WP_SHORT", zVECTOR3(0, 0, 60000));
    world->GetWayNet()->CreateWay(la, lb);
    world->GetWayNet()->CreateWay(la, shortEnd);
    oCNpc* npc = Npc("NPC_PLAIN");
    npc->SetWorldPos(zVECTOR3(5, 5, 5));
    auto* from = new oCRtnEntry(20, 0, 23, 30, 0, "WP_LA", -1);
    auto* to = new oCRtnEntry(23, 30, 20, 0, 0, "WP_LB", -1);
    auto* toShort = new oCRtnEntry(23, 30, 20, 0, 0, "WP_SHORT", -1);
    auto* unknown = new oCRtnEntry(1, 0, 2, 0, 0, "NOWHERE", -1);
    for (oCRtnEntry* e : {from, to, toShort, unknown}) Manager().InsertEntry(npc, e);
    SetTime(1, 0);
    npc->ChangeRoutineEntry(to, from);
    zVECTOR3 pos = Manager().GetRoutinePos(npc);
    // 90 minutes at 833.33 units per minute, along ways measured by the
    // waynet's length estimate (15/16 of the longest axis).
    EXPECT_NEAR(pos.x, 90 * 833.333f / 0.9375f, 100.0f);
    EXPECT_NEAR(pos.z, 10000.0f, 1.0f);
    npc->ChangeRoutineEntry(toShort, from);
    pos = Manager().GetRoutinePos(npc);
    EXPECT_NEAR(pos.z, 60000.0f, 1.0f);
    // No route: the entry's waypoint, else the previous entry's, else its own place.
    npc->ChangeRoutineEntry(from, nullptr);
    npc->ChangeRoutineEntry(unknown, nullptr);
    delete npc->rtnRoute;
    npc->rtnRoute = nullptr;
    pos = Manager().GetRoutinePos(npc);
    EXPECT_NEAR(pos.z, 10000.0f, 1.0f);
    npc->rtnBefore = nullptr;
    pos = Manager().GetRoutinePos(npc);
    EXPECT_NEAR(pos.x, 5.0f, 0.01f);
}

// Way boxes: touching counts, one box per NPC however often it is built,
// no waypoint found leaves a box nothing finds; the listed lines.
TEST_F(RoutineTest, WayBoxesAndTheRoutineList) {
    oCNpc* npc = Npc("NPC_R");  // WP_A .. WP_C: x from 0 to 2000
    oCNpc* lost = Npc("NPC_PLAIN");
    lost->InsertRoutine(1, 0, 2, 0, 0, "NOWHERE");
    Manager().CreateWayBoxes(lost);
    Manager().CreateWayBoxes(npc);
    Manager().CreateWayBoxes(npc);
    EXPECT_EQ(Manager().GetNumWayBoxes(), 2);
    struct Case {
        zVECTOR3 mins, maxs;
        bool found;
    };
    const Case cases[] = {
        {{2000, 0, 0}, {3000, 10, 10}, true},  // touching the far face
        {{2001, 0, 0}, {3000, 10, 10}, false},  // just beyond
        {{-500, -1, -1}, {-1, 1, 1}, false},  // before it
        {{-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}, true},
    };
    for (const Case& c : cases) {
        std::vector<oCNpc*> found;
        EXPECT_EQ(Manager().CollectNpcsInBox(zTAlignedBox3D(c.mins, c.maxs), found), c.found);
        EXPECT_EQ(found, c.found ? std::vector<oCNpc*>{npc} : std::vector<oCNpc*>{});
    }
    Manager().RemoveWayBox(npc);
    Manager().RemoveWayBox(npc);
    EXPECT_EQ(Manager().GetNumWayBoxes(), 1);

    // Minutes without leading zeros; the list stops above the screen's bottom.
    auto* early = new oCRtnEntry(7, 5, 9, 0, Parser().FindSymbolIndex("ZS_A"), "WP_A", -1);
    EXPECT_EQ(Manager().FormatEntry(early), "7:5 - 9:0  ZS_A  WP:WP_A");
    delete early;
    EXPECT_EQ(Manager().RoutineListLines(7900, 100, npc).size(), 2u);
    EXPECT_EQ(Manager().RoutineListLines(8100, 100, npc).size(), 0u);
    EXPECT_EQ(Manager().RoutineListLines(1500, 100, npc).size(), 4u);
}

// The spawner: routine NPCs leave when they and their home are far and come
// back at their routine position through the way boxes; state-driven NPCs
// come back at their state position; the home test is not strict.
TEST_F(RoutineTest, SpawnerBringsRoutineNpcsBackAtTheirRoutinePosition) {
    oCNpc* npc = Npc("NPC_R");
    game->SetWorldTime(0, 12, 0);  // at WP_B
    game->GetSpawner()->CheckAll(true);
    ASSERT_EQ(npc->GetHomeWorld(), world);
    EXPECT_NEAR(npc->GetWorldPos().x, 1000.0f, 150.0f);
    EXPECT_EQ(npc->GetRunningStateFunc(), Parser().FindSymbolIndex("ZS_B"));

    // The hero walks off: the NPC leaves and has no spawn entry.
    hero->SetWorldPos(zVECTOR3(0, 0, 20000));
    game->GetSpawner()->CheckAll(true);
    EXPECT_EQ(npc->GetHomeWorld(), nullptr);
    EXPECT_EQ(game->GetSpawner()->GetNumEntries(), 0);
    // Back near WP_B: inserted there by the routine pass.
    hero->SetWorldPos(zVECTOR3(0, 0, 3000));
    game->GetSpawner()->CheckAll(true);
    ASSERT_EQ(npc->GetHomeWorld(), world);
    EXPECT_NEAR(npc->GetWorldPos().x, 1000.0f, 150.0f);

    // An NPC that walked away from its waypoint towards the hero stays
    // while its home is near the hero.
    hero->SetWorldPos(zVECTOR3(4000, 0, 0));
    npc->SetWorldPos(zVECTOR3(9500, 0, 0));
    EXPECT_EQ(game->GetSpawner()->CheckRemoveNpc(npc), 0);

    // A state-driven NPC: its home is its state position. With the range
    // at the estimate of 5000 straight ahead (4687.5), the NPC exactly there
    // stays, a home exactly there lets it go.
    oCNpc* guard = Npc("NPC_S");
    ASSERT_TRUE(guard->IsAIStateDriven());
    world->InsertVob(guard);
    hero->SetWorldPos(zVECTOR3(0, 0, 0));
    oCNpcSpawner::SetRemoveRange(4687.5f);
    struct Case {
        float npcZ, homeZ;
        int removed;
    };
    for (const Case& c : {Case{5000, 9000, 0}, Case{9000, 4999, 0}, Case{9000, 5000, 1}}) {
        SCOPED_TRACE(c.homeZ);
        guard->SetWorldPos(zVECTOR3(0, 0, c.npcZ));
        guard->SetAIStatePos(zVECTOR3(0, 0, c.homeZ));
        EXPECT_EQ(game->GetSpawner()->CheckRemoveNpc(guard), c.removed);
    }
    ASSERT_EQ(game->GetSpawner()->GetNumEntries(), 1);
    EXPECT_FLOAT_EQ(game->GetSpawner()->GetEntries()[0].spawnPos.z, 5000.0f);
}

// Inserting and spawning by instance: an unknown spawn point lists the NPC
// without an entry, a known one remembers it there; SpawnNpc puts it in at
// at the nearest free place (none without a floor) and deletes it when it
// leaves.
TEST_F(RoutineTest, InsertAndSpawnByInstance) {
    oCNpcSpawner* spawner = game->GetSpawner();
    const int plain = Parser().FindSymbolIndex("NPC_PLAIN");
    oCNpc* nowhere = spawner->InsertNpcByInstance(plain, "NOWHERE", 0.0f);
    ASSERT_NE(nowhere, nullptr);
    EXPECT_TRUE(world->IsNpcListed(nowhere));
    EXPECT_EQ(spawner->GetNumEntries(), 0);
    EXPECT_EQ(nowhere->GetSpawnPointName(), "");
    oCNpc* atB = spawner->InsertNpcByInstance(plain, "WP_B", 0.0f);
    ASSERT_NE(atB, nullptr);
    EXPECT_EQ(atB->GetSpawnPointName(), "WP_B");
    EXPECT_EQ(atB->GetHomeWorld(), nullptr);
    spawner->CheckAll(true);
    EXPECT_EQ(atB->GetHomeWorld(), world);
    EXPECT_EQ(spawner->GetNumEntries(), 0);
    // A routine NPC is not remembered: its routine brings it.
    oCNpc* routine = spawner->InsertNpcByInstance(Parser().FindSymbolIndex("NPC_R"), "WP_C", 0.0f);
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(spawner->GetNumEntries(), 0);

    // No floor, no free place: nothing is spawned.
    const int before = world->GetNumListedNpcs();
    EXPECT_EQ(spawner->SpawnNpc(plain, zVECTOR3(300, 0, 0), 0.0f), nullptr);
    EXPECT_EQ(world->GetNumListedNpcs(), before);
    AddFloor();
    oCNpc* spawned = spawner->SpawnNpc(plain, zVECTOR3(300, 100, 0), 0.0f);
    ASSERT_NE(spawned, nullptr);
    EXPECT_EQ(spawned->GetHomeWorld(), world);
    EXPECT_NE(spawned->QueryStateFlags() & oCNpcSpawner::kSpawnedFlag, 0u);
    // Far away a spawned NPC is deleted, not kept.
    spawned->AddReference();
    hero->SetWorldPos(zVECTOR3(0, 0, 50000));
    EXPECT_EQ(spawner->CheckRemoveNpc(spawned), 1);
    EXPECT_FALSE(world->IsNpcListed(spawned));
    spawned->Release();
}

// Wld_SpawnNpcRange: each of the characters is tried first 150 ahead of the
// NPC, whichever way it faces; without a floor every try fails and nothing
// is left in the world; no NPC or no count spawns nothing.
TEST_F(RoutineTest, SpawnNpcRangeAroundAnNpc) {
    oCNpcSpawner* spawner = game->GetSpawner();
    const int before = world->GetNumListedNpcs();
    Call(hero, "SPAWN_THREE");
    EXPECT_EQ(world->GetNumListedNpcs(), before);
    EXPECT_EQ(spawner->GetNumEntries(), 0);
    // Any count: an item's instance spawns nobody, and a huge count is cut
    // to a crowd's size.
    testsupport::LogCapture log;
    Call(hero, "SPAWN_MANY");
    EXPECT_EQ(world->GetNumListedNpcs(), before);
    EXPECT_EQ(log.Count("is no person's instance"), 1);
    EXPECT_EQ(log.Count("2147483647 characters asked for, 100 made at most"), 1);

    AddFloor();
    hero->SetWorldPos(zVECTOR3(0, 100, 0));  // standing, his origin above the floor
    for (const float turn : {0.0f, 90.0f}) {
        SCOPED_TRACE(turn);
        hero->TurnLocalY(turn);
        const zVECTOR3 ahead = hero->GetWorldPos() + hero->GetForwardDir() * 150.0f;
        spawner->ClearEntries();
        const int count = world->GetNumListedNpcs();
        Call(hero, "SPAWN_NONE");
        EXPECT_EQ(world->GetNumListedNpcs(), count);
        Call(hero, "SPAWN_THREE");
        ASSERT_EQ(world->GetNumListedNpcs(), count + 3);
        ASSERT_EQ(spawner->GetNumEntries(), 3);
        const oCNpc* first = spawner->GetEntries()[0].npc;
        EXPECT_NEAR(first->GetWorldPos().x, ahead.x, 0.5f);
        EXPECT_NEAR(first->GetWorldPos().z, ahead.z, 0.5f);
        for (const auto& entry : spawner->GetEntries()) {
            EXPECT_NE(entry.npc->QueryStateFlags() & oCNpcSpawner::kSpawnedFlag, 0u);
            const zVECTOR3 d = entry.npc->GetWorldPos() - ahead;
            EXPECT_LT(std::sqrt(d.x * d.x + d.z * d.z), 1000.0f);
        }
    }
}

// Overlay entries and the spawn list travel through a savegame; stored
// state functions that are no "ZS_" functions, and impossible counts, are
// refused.
TEST_F(RoutineTest, OverlaysAndTheSpawnListRoundTripThroughASavegame) {
    oCNpc* npc = Npc("NPC_R");
    SetTime(10, 0);
    Call(npc, "OVERLAY");
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_BINARY, 1, 0);
    ASSERT_NE(arc, nullptr);
    Manager().WriteOverlays(*arc, npc, true);
    arc->WriteInt("rtnCount", 2);  // a second, damaged set
    arc->WriteInt("rtnHour1", 1);
    arc->WriteInt("rtnMin1", 0);
    arc->WriteInt("rtnHour2", 2);
    arc->WriteInt("rtnMin2", 0);
    arc->WriteInt("rtnScript", Parser().FindSymbolIndex("NOT_A_STATE"));
    arc->WriteInt("rtnInstance", -1);
    arc->WriteBool("rtnOverlay", 1);
    arc->WriteString("rtnWp", "WP_A");
    arc->WriteInt("rtnHour1", 3);
    arc->WriteInt("rtnMin1", 0);
    arc->WriteInt("rtnHour2", 4);
    arc->WriteInt("rtnMin2", 0);
    arc->WriteInt("rtnScript", Parser().FindSymbolIndex("ZS_C"));
    arc->WriteInt("rtnInstance", -1);
    arc->WriteBool("rtnOverlay", 1);
    arc->WriteString("rtnWp", "WP_C");
    arc->WriteInt("rtnCount", 1 << 30);
    arc->Close();
    arc->Release();

    buffer.Rewind();
    oCNpc* copy = Npc("NPC_PLAIN");
    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    ASSERT_NE(in, nullptr);
    testsupport::LogCapture log;
    Manager().ReadOverlays(*in, copy);
    std::vector<std::string> read;
    for (oCRtnEntry* e : Manager().GetEntriesOf(copy)) read.push_back(EntryText(e));
    EXPECT_EQ(read, (std::vector<std::string>{"10:0 - 10:30  ZS_B  WP:WP_B  (O)", "10:30 - 10:30  ???  WP:WP_B  (O)"}));
    Manager().ReadOverlays(*in, copy);
    read.clear();
    for (oCRtnEntry* e : Manager().GetEntriesOf(copy)) read.push_back(EntryText(e));
    EXPECT_EQ(read, (std::vector<std::string>{"3:0 - 4:0  ZS_C  WP:WP_C  (O)"}));
    EXPECT_EQ(log.Count("names no state function"), 1);
    Manager().ReadOverlays(*in, copy);
    EXPECT_EQ(Manager().GetEntriesOf(copy).size(), 1u);
    EXPECT_EQ(log.Count("more than it can hold"), 1);
    in->Close();
    in->Release();
}

// A routine NPC inserted by a script takes its current routine entry at
// once, but not while the start-up scripts run (the start brings every
// routine up afterwards).
TEST_F(RoutineTest, InsertedRoutineNpcsTakeTheirEntryExceptDuringStartUp) {
    game->SetWorldTime(0, 10, 0);
    const auto inserted = [&] {
        oCNpc* found = nullptr;
        for (oCNpc* npc : world->GetNpcList())
            if (npc->QueryInstanceIndex() == Parser().FindSymbolIndex("NPC_R")) found = npc;
        return found;
    };
    Parser().CallScriptFunctionByName("INSERT_R");
    oCNpc* now = inserted();
    ASSERT_NE(now, nullptr);
    ASSERT_NE(now->rtnNow, nullptr);
    EXPECT_EQ(StateName(now->rtnNow->stateFunc), "ZS_B");
    game->RunStartupScripts();
    oCNpc* atStart = inserted();  // the later one
    ASSERT_TRUE(atStart && atStart != now);
    EXPECT_EQ(atStart->rtnNow, nullptr);
}

// Re-evaluating a routine breaks off what the NPC was doing (its talk
// partner goes), for a routine exchange as for a jump of the clock. A
// restart sends away only NPCs that come back through their routine: a
// state-driven NPC and one with neither routine nor state have no spawn
// entry, so the spawner could never put them back.
TEST_F(RoutineTest, RoutineUpdatesBreakOffAndRestartsKeepNpcsWithoutAWayBack) {
    oCNpc* npc = Npc("NPC_R");
    oCNpc* guard = Npc("NPC_S");
    oCNpc* plain = Npc("NPC_PLAIN");
    oCNpc* partner = Npc("NPC_PLAIN");
    for (oCNpc* n : {npc, guard, plain, partner}) world->InsertVob(n);
    game->SetWorldTime(0, 12, 0);
    npc->state.DoAIState();  // takes up the queued routine state
    ASSERT_NE(npc->QueryAniCtrl(), nullptr);
    ASSERT_TRUE(npc->IsRoutineActive());

    npc->SetTalkPartner(partner);
    Manager().UpdateSingleRoutine(npc);
    EXPECT_EQ(npc->GetTalkPartner(), nullptr);

    guard->EnsureHumanAI();
    ASSERT_NE(guard->QueryAniCtrl(), nullptr);
    guard->SetTalkPartner(partner);
    game->SetWorldTime(0, 13, 0);
    EXPECT_EQ(guard->GetTalkPartner(), nullptr);

    for (bool keepStateDriven : {true, false}) {
        SCOPED_TRACE(keepStateDriven);
        Manager().RestartRoutines(keepStateDriven);
        game->GetSpawner()->CheckAll(true);
        EXPECT_EQ(guard->GetHomeWorld(), world);
        EXPECT_EQ(plain->GetHomeWorld(), world);
        EXPECT_EQ(npc->GetHomeWorld(), world);
    }
}

}  // namespace
