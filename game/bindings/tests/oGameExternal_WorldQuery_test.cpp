// The world questions of the scripts: detection over a perception list the
// test writes, the clock, the weather and the player's rooms.
#include "game/bindings/tests/oGameExternal_queuesupport.h"

#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/sky/zSky.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWaynet.h"
#include "game/items/oMobInter.h"
#include "game/magic/oSpell.h"
#include "game/session/oGameClock.h"
#include "game/session/oGuilds.h"
#include "game/session/oRoom.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bindingstest::QueueTest;

const char* const kQueries =
    "INSTANCE C(C_NPC); INSTANCE D(C_NPC);\n"
    "INSTANCE NPC_C(C_NPC) { ID = 3; }; INSTANCE NPC_D(C_NPC) { ID = 4; };\n"
    "INSTANCE FOUND(C_NPC);\n"
    "FUNC VOID ZS_NOBODY() {};\n"
    "VAR INT V1; VAR INT V2; VAR INT V3; VAR INT V4; VAR INT V5;\n"
    "FUNC VOID DET_ITEM_A() { R = WLD_DETECTITEM(A, V1); };\n"
    "FUNC VOID DET_ITEM_HERO() { R = WLD_DETECTITEM(HERO, 0); };\n"
    "FUNC VOID DET_PLAYER_A() { R = WLD_DETECTPLAYER(A); };\n"
    "FUNC VOID DET_PLAYER_B() { R = WLD_DETECTPLAYER(B); };\n"
    "FUNC VOID DET_NPC() { R = WLD_DETECTNPC(A, V1, NOFUNC, V3); };\n"
    "FUNC VOID DET_NPC_NOSTATE() { R = WLD_DETECTNPC(A, -1, ZS_NOBODY, -1); };\n"
    "FUNC VOID DET_NPC_HERO() { R = WLD_DETECTNPC(HERO, -1, NOFUNC, -1); };\n"
    "FUNC VOID DET_EX() { R = WLD_DETECTNPCEX(A, V1, NOFUNC, V3, V4); };\n"
    "FUNC VOID DET_ATT() { R = WLD_DETECTNPCEXATT(A, V1, NOFUNC, V3, V4, V5); };\n"
    "FUNC VOID ISTIME() { R = WLD_ISTIME(V1, V2, V3, V4); };\n"
    "FUNC VOID DAY() { R = WLD_GETDAY(); };\n"
    "FUNC VOID RAINING() { R = WLD_ISRAINING(); };\n"
    "FUNC VOID PORTALS() { R = WLD_GETPLAYERPORTALGUILD() * 100 + WLD_GETFORMERPLAYERPORTALGUILD(); };\n"
    "FUNC VOID OWNER() { FOUND = WLD_GETPLAYERPORTALOWNER(); R = HLP_GETINSTANCEID(FOUND); };\n"
    "FUNC VOID FORMER_OWNER() { FOUND = WLD_GETFORMERPLAYERPORTALOWNER(); R = HLP_GETINSTANCEID(FOUND); };\n"
    "FUNC VOID MOBSTATE() { R = WLD_GETMOBSTATE(A, \"BENCH\"); };\n"
    "FUNC VOID MOBFREE() { R = WLD_ISMOBAVAILABLE(A, \"bench\"); };\n"
    "FUNC VOID FPFREE() { R = WLD_ISFPAVAILABLE(A, \"fp\") * 10 + WLD_ISNEXTFPAVAILABLE(A, \"fp\"); };\n"
    "FUNC VOID ONFP() { R = NPC_ISONFP(A, \"FP\"); };\n"
    "FUNC VOID COMRADES() { R = NPC_GETCOMRADES(A); };\n"
    "FUNC VOID BLOCKED() { R = NPC_ISWAYBLOCKED(A); };\n";

class WorldQueryTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        Compile(kQueries);
        c = Place("NPC_C", "C", zVECTOR3(150, 0, 0));
        d = Place("NPC_D", "D", zVECTOR3(-100, 0, 0));
        struct Who {
            oCNpc* npc;
            int guild;
            int hitpoints;
        };
        for (const Who& w : {Who{a, 4, 10}, Who{b, 2, 10}, Who{c, 3, 0}, Who{d, 2, 10}, Who{hero, 1, 10}}) {
            w.npc->AssignTrueGuild(w.guild);
            w.npc->AssignGuild(w.guild);
            w.npc->SetHitpoints(w.hitpoints);
        }
    }
    void TearDown() override {
        for (oCNpc* npc : npcs) npc->ClearVobList();
        QueueTest::TearDown();
    }
    void Set(const char* name, int value) { Parser().FindSymbol(name)->SetIntValue(value); }
    void SetArgs(std::initializer_list<int> values) {
        const char* names[] = {"V1", "V2", "V3", "V4", "V5"};
        int i = 0;
        for (const int v : values) Set(names[i++], v);
    }
    // The object bound to the symbol, by its world name; "-" for none.
    std::string Bound(const char* symbol) {
        const zCScriptBlock* block = Parser().FindSymbol(symbol)->GetBoundObject();
        if (!block) return "-";
        if (oCNpc* npc = oCNpc::FromScriptBlock(block)) return Name(npc);
        if (oCItem* item = oCItem::FromScriptBlock(block)) return Name(item);
        return "?";
    }
    void Perceives(oCNpc* npc, std::initializer_list<zCVob*> vobs) {
        npc->ClearVobList();
        for (zCVob* vob : vobs) npc->AddToVobList(vob);
    }
    int Index(const char* name) { return Parser().FindSymbolIndex(name); }

    oCNpc* c = nullptr;
    oCNpc* d = nullptr;
};

// The NPC searches: each filter narrows, the nearest wins and on equal
// distance the earlier perceived one; OTHER is bound only to a find.
TEST_F(WorldQueryTest, NpcDetectionFiltersAndBindsOther) {
    // A at 100: C 50 away (knocked out), B and D 200 (guild 2), the hero about 510 (guild 1).
    Perceives(a, {b, c, hero, d});
    oCGuildAttitudeTable* guilds = game->GetGuildTable();
    guilds->SetAttitude(2, 4, 0);
    guilds->SetAttitude(1, 4, 3);
    guilds->SetAttitude(3, 4, 1);
    struct Case {
        const char* function;
        std::initializer_list<int> args;
        const char* found;  // null: nothing, OTHER keeps "D" bound before
    };
    const int npcB = Index("NPC_B");
    const Case cases[] = {
        {"DET_NPC", {-1, -1, -1}, "C"},
        {"DET_NPC", {npcB, -1, -1}, "B"},
        {"DET_NPC", {-1, -1, 1}, "HERO"},
        {"DET_NPC", {-1, -1, 2}, "B"},  // D is as near, B was perceived first
        {"DET_NPC", {-1, -1, 9}, nullptr},
        {"DET_NPC", {Index("NPC_A"), -1, -1}, nullptr},  // never itself
        {"DET_NPC_NOSTATE", {}, nullptr},
        {"DET_EX", {-1, -1, -1, 1}, "B"},  // C is out of action
        {"DET_EX", {-1, -1, 3, 1}, nullptr},
        {"DET_EX", {-1, -1, 1, 1}, "HERO"},
        {"DET_EX", {-1, -1, 1, 0}, nullptr},
        {"DET_ATT", {-1, -1, -1, 1, 3}, "HERO"},
        {"DET_ATT", {-1, -1, -1, 0, 3}, nullptr},
        {"DET_ATT", {-1, -1, -1, 1, 0}, "B"},
        {"DET_ATT", {-1, -1, -1, 1, 1}, nullptr},  // only C's guild is at 1, and C is out
        {"DET_NPC_HERO", {}, nullptr},  // the player perceives nothing for the scripts
    };
    hero->AddToVobList(b);
    for (const Case& k : cases) {
        SetArgs(k.args);
        Parser().BindInstance("OTHER", d->GetScriptBlock());
        const int r = Call(k.function);
        EXPECT_EQ(r, k.found ? 1 : 0) << k.function;
        EXPECT_EQ(Bound("OTHER"), k.found ? k.found : "D") << k.function;
    }
    // The attitude is the candidate's true guild's towards the searcher's
    // guild, not towards its true guild.
    a->AssignGuild(5);
    guilds->SetAttitude(1, 5, 2);
    guilds->SetAttitude(2, 5, 0);
    SetArgs({-1, -1, -1, 1, 2});
    EXPECT_EQ(Call("DET_ATT"), 1);
    EXPECT_EQ(Bound("OTHER"), "HERO");
    a->AssignGuild(4);
    // The earlier perceived of two at one distance stays.
    Perceives(a, {d, b});
    SetArgs({-1, -1, 2});
    EXPECT_EQ(Call("DET_NPC"), 1);
    EXPECT_EQ(Bound("OTHER"), "D");
    // Knocked out by its AI state index (-4, -5): out of action.
    c->SetHitpoints(10);
    for (const int index : {-4, -5, 0}) {
        c->AssignAIStateIndex(index);
        Perceives(a, {c});
        SetArgs({-1, -1, -1, 1});
        EXPECT_EQ(Call("DET_EX"), index == 0 ? 1 : 0) << index;
    }
    // Under a spell that takes it out of a fight (33, 37, 39): out of action.
    for (const int spell : {33, 37, 39, 34}) {
        auto* under = new oCNpc();
        under->SetHitpoints(10);
        world->InsertVob(under);
        auto* active = new oCSpell(spell);
        under->AddActiveSpell(active);
        active->Release();
        Perceives(a, {under});
        SetArgs({-1, -1, -1, 1});
        EXPECT_EQ(Call("DET_EX"), spell == 34 ? 1 : 0) << spell;
        SetArgs({-1, -1, -1});
        EXPECT_EQ(Call("DET_NPC"), 1) << "the plain search asks no fitness";
        a->ClearVobList();
        under->RemoveAllActiveSpells();
        world->DetachVob(under);
        under->Release();
    }
}

// The player search binds OTHER to him or to null; items bind ITEM.
TEST_F(WorldQueryTest, PlayerAndItemDetectionBindWhatTheyFind) {
    Perceives(a, {b, hero});
    Parser().BindInstance("OTHER", d->GetScriptBlock());
    EXPECT_EQ(Call("DET_PLAYER_A"), 1);
    EXPECT_EQ(Bound("OTHER"), "HERO");
    Perceives(b, {a});
    EXPECT_EQ(Call("DET_PLAYER_B"), 0);
    EXPECT_EQ(Bound("OTHER"), "-");

    auto* sword = new oCItem("ITMW_SWORD", 1);
    sword->SetObjectName("SWORD");
    world->InsertVob(sword);
    sword->SetWorldPos(zVECTOR3(120, 0, 0));
    auto* slotted = new oCItem("ITMW_SWORD", 1);
    slotted->SetObjectName("SLOTTED");
    world->InsertVob(slotted);
    slotted->SetWorldPos(zVECTOR3(101, 0, 0));
    slotted->AddFlags(oCItem::ITEM_INSLOT);
    world->InsertVob(apple);
    Perceives(a, {apple, slotted, sword});
    struct Case {
        int flags;
        const char* found;
    };
    for (const Case k :
         {Case{0, "SWORD"}, Case{2097152, "APPLE"}, Case{8192, "SWORD"}, Case{8192 | 2097152, nullptr}}) {
        Set("V1", k.flags);
        Parser().BindInstance("ITEM", sword->GetScriptBlock());
        EXPECT_EQ(Call("DET_ITEM_A"), k.found ? 1 : 0) << k.flags;
        EXPECT_EQ(Bound("ITEM"), k.found ? k.found : "-") << k.flags;
    }
    hero->AddToVobList(sword);
    Parser().BindInstance("ITEM", sword->GetScriptBlock());
    EXPECT_EQ(Call("DET_ITEM_HERO"), 0);
    EXPECT_EQ(Bound("ITEM"), "-");
    hero->ClearVobList();
    a->ClearVobList();
    world->DetachVob(sword);
    world->DetachVob(slotted);
    sword->Release();
    slotted->Release();
}

// Spans within a day and over midnight, the end minute left out, at exact
// boundary times; the day counter.
TEST_F(WorldQueryTest, TimeSpansExcludeTheirEndMinute) {
    EXPECT_EQ(Call("ISTIME"), 0) << "no clock";
    game->CreateGameClock();
    oCGameClock* clock = game->GetGameClock();
    struct Case {
        int h1, m1, h2, m2, hour, minute;
        int inside;
    };
    const Case cases[] = {
        {8, 0, 8, 0, 8, 0, 1},   {8, 0, 8, 0, 8, 1, 0},   {8, 0, 8, 0, 7, 59, 0}, {8, 0, 9, 0, 8, 59, 1},
        {8, 0, 9, 0, 9, 0, 0},   {8, 0, 9, 0, 7, 59, 0},  {8, 0, 9, 0, 8, 0, 1},  {22, 0, 6, 0, 23, 30, 1},
        {22, 0, 6, 0, 5, 0, 1},  {22, 0, 6, 0, 5, 59, 1}, {22, 0, 6, 0, 6, 0, 0}, {22, 0, 6, 0, 21, 59, 0},
        {22, 0, 6, 0, 22, 0, 1}, {22, 0, 6, 0, 0, 0, 1},  {0, 0, 0, 0, 0, 0, 1},
    };
    for (const Case& k : cases) {
        clock->SetTime(k.hour, k.minute);
        SetArgs({k.h1, k.m1, k.h2, k.m2});
        EXPECT_EQ(Call("ISTIME"), k.inside)
            << k.h1 << ":" << k.m1 << "-" << k.h2 << ":" << k.m2 << " at " << k.hour << ":" << k.minute;
    }
    clock->SetDay(12);
    EXPECT_EQ(Call("DAY"), 12);
}

// Rain counts above a weight of 0.3 on an outdoor sky only.
TEST_F(WorldQueryTest, RainNeedsAnOutdoorSkyAboveTheThreshold) {
    EXPECT_EQ(Call("RAINING"), 0) << "no sky";
    auto* sky = new zCSkyControler_Outdoor();
    zCSkyControler* before = zCSkyControler::GetActiveSkyControler();
    zCSkyControler::SetActiveSkyControler(sky);
    sky->SetTimeOfDay(0.5f);
    sky->UpdateSkyState();
    struct Case {
        float phase;  // a fifth of the window's first fifth per 0.04
        int raining;
    };
    for (const Case k : {Case{0.05f, 0}, Case{0.07f, 1}, Case{0.5f, 1}, Case{0.99f, 0}}) {
        sky->StartPrecipitation(k.phase, 0.1f);
        sky->UpdateWeather();
        EXPECT_EQ(Call("RAINING"), k.raining) << sky->GetRainWeight();
    }
    // Indoors it never rains, whatever the outdoor sky does.
    sky->StartPrecipitation(0.5f, 0.1f);
    sky->UpdateWeather();
    auto* indoor = new zCSkyControler_Indoor();
    zCSkyControler::SetActiveSkyControler(indoor);
    EXPECT_EQ(Call("RAINING"), 0);
    zCSkyControler::SetActiveSkyControler(before);
    indoor->Release();
    sky->Release();
}

// The player's rooms: guilds of the current and the former room (0 outside
// any room, -1 without room ownership); an owner NPC only while the world's
// NPC list holds it.
TEST_F(WorldQueryTest, PlayerRoomsAnswerTheirOwners) {
    EXPECT_EQ(Call("PORTALS"), -101);
    game->CreateRoomOwnership();
    oCRoomList* rooms = game->GetRoomOwnership();
    EXPECT_EQ(Call("PORTALS"), 0);
    // The world's name hash takes the name on insertion.
    c->AddReference();
    world->DetachVob(c);
    c->SetObjectName("NPC_C");
    world->InsertVob(c);
    c->Release();
    rooms->AssignRoomToGuild("HALL", 7);
    rooms->AssignRoomToNpc("KITCHEN", "NPC_C");
    const zSTRING hall("HALL"), kitchen("KITCHEN");
    rooms->UpdatePlayerPortalTo(&hall);
    rooms->UpdatePlayerPortalTo(&kitchen);
    EXPECT_EQ(Call("PORTALS"), -100 + 7);
    EXPECT_EQ(Call("OWNER"), Index("NPC_C"));
    EXPECT_EQ(Call("FORMER_OWNER"), -1);
    world->RemoveVobFromLists(c);
    EXPECT_EQ(Call("OWNER"), -1) << "not in the world's NPC list";
    world->AddVobToLists(c);
}

// Free points around A: the nearest one of the name counts, the one A holds
// itself too, except for the next-point question; one another NPC holds
// for a while is not free; on a point means holding the nearest within 100.
TEST_F(WorldQueryTest, FreePointsAndComradesNearTheNpc) {
    // A floor, so that the level's tree finds the objects standing on it.
    auto* material = new zCMaterial("FLOOR");
    auto* mesh = new zCMesh;
    bsptest::AddQuad(mesh, {-3000, 0, -3000}, {3000, 0, -3000}, {3000, 0, 3000}, {-3000, 0, 3000}, {0, 1, 0}, material);
    mesh->CalcBBox3D(true);
    auto* compo = new zCVobLevelCompo;
    world->InsertVob(compo);
    compo->SetVisual(mesh);
    compo->Release();
    mesh->Release();
    material->Release();
    world->CompileWorld(0, 1.0f, 1, 0, nullptr);

    EXPECT_EQ(Call("FPFREE"), 0) << "none near";
    auto* spot = new zCVobSpot();
    spot->SetObjectName("FP_STAND_1");
    world->InsertVob(spot);
    spot->SetWorldPos(zVECTOR3(100, 0, 20));  // A stands within its box
    EXPECT_EQ(Call("FPFREE"), 11);
    EXPECT_EQ(Call("ONFP"), 0) << "free, not held";
    spot->MarkAsUsed(100000.0f, a);
    EXPECT_EQ(Call("FPFREE"), 10) << "its own point is no next one";
    EXPECT_EQ(Call("ONFP"), 1);
    spot->MarkAsUsed(100000.0f, b);
    b->SetWorldPos(zVECTOR3(100, 0, 30));
    EXPECT_EQ(Call("FPFREE"), 0) << "held by B standing there";
    EXPECT_EQ(Call("ONFP"), 0);
    world->DetachVob(spot);
    spot->Release();

    // Comrades: fit NPCs of A's guild within perception range 2, A not.
    const float range = oCNpc::QueryPerceptionRange(2);
    oCNpc::AssignPerceptionRange(2, 1000.0f);
    for (oCNpc* npc : {b, c, d}) npc->AssignGuild(4);  // C is out of action
    EXPECT_EQ(Call("COMRADES"), 2);
    d->SetWorldPos(zVECTOR3(2500, 0, 0));
    EXPECT_EQ(Call("COMRADES"), 1) << "D beyond the range";
    oCNpc::AssignPerceptionRange(2, range);

    // The way ahead on open ground (A faces +z, no AI to ask for the ground).
    EXPECT_EQ(Call("BLOCKED"), 0);
}

// Interactive objects and free points without any near: none found.
TEST_F(WorldQueryTest, NoObjectOrFreePointNearGivesTheNeutralAnswers) {
    EXPECT_EQ(Call("MOBSTATE"), -1);
    // The object in use answers whatever its scheme.
    auto* bed = new oCMobInter();
    bed->SetScemeName("BED");
    bed->SetState(2);
    a->AssignInteractMob(bed);
    EXPECT_EQ(Call("MOBSTATE"), 2);
    a->AssignInteractMob(nullptr);
    bed->Release();
    EXPECT_EQ(Call("MOBFREE"), 0);
    EXPECT_EQ(Call("FPFREE"), 0);
}

}  // namespace
