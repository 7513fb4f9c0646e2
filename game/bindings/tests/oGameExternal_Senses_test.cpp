// What an NPC senses and where it stands, asked by the scripts: sight,
// nearness, distances, waypoints and rooms.
#include "game/bindings/oGameExternal_internal.h"
#include "game/bindings/tests/oGameExternal_queuesupport.h"

#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWaynet.h"
#include "game/items/oMobInter.h"
#include "game/session/oRoom.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bindingstest::QueueTest;

// The script functions leave their answers in R or, for waypoint names, in S. S is also the input
// of TOWP, so a test must set it before that call. Several answers share one number by decimal
// place: SEE gives 10 if only the first question is true, 1 if only the second, 11 for both. In
// ROOMS the guild is added last and may be -1, which turns 10 into 9. MISSING_INT adds up eight
// queries whose neutral value is 0, so one stray nonzero answer shows in the sum.
const char* const kSenses =
    "VAR STRING S;\n"
    "FUNC VOID SEE() { R = NPC_CANSEENPC(A, B) * 10 + NPC_CANSEENPCFREELOS(A, B); };\n"
    "FUNC VOID SEE_ITEM() { R = NPC_CANSEEITEM(A, ITEM); };\n"
    "FUNC VOID SEE_SOURCE() { R = NPC_CANSEESOURCE(A); };\n"
    "FUNC VOID NEAR() { R = NPC_ISNEAR(A, B); };\n"
    "FUNC VOID DETECTED() { R = NPC_HASDETECTEDNPC(A, B) * 10 + NPC_HASDETECTEDNPC(HERO, B); };\n"
    "FUNC VOID DIST() { R = NPC_GETDISTTONPC(A, B); };\n"
    "FUNC VOID HEIGHT() { R = NPC_GETHEIGHTTONPC(A, B); };\n"
    "FUNC VOID TOPLAYER() { R = NPC_GETDISTTOPLAYER(A); };\n"
    "FUNC VOID TOITEM() { R = NPC_GETDISTTOITEM(A, ITEM); };\n"
    "FUNC VOID TOWP() { R = NPC_GETDISTTOWP(A, S); };\n"
    "FUNC VOID NEAREST() { S = NPC_GETNEARESTWP(A); };\n"
    "FUNC VOID NEXT() { S = NPC_GETNEXTWP(A); };\n"
    "FUNC VOID ROOMS() { R = NPC_ISPLAYERINMYROOM(A) * 1000 + NPC_WASPLAYERINMYROOM(A) * 100\n"
    "  + NPC_ISINPLAYERSROOM(A) * 10 + NPC_GETPORTALGUILD(A); };\n"
    "INSTANCE OWNER(C_NPC);\n"
    "FUNC VOID ROOM_OWNER() { OWNER = NPC_GETPORTALOWNER(A); R = HLP_ISVALIDNPC(OWNER); };\n"
    "FUNC VOID ONFP() { R = NPC_ISONFP(A, \"FP\"); };\n"
    "FUNC VOID BLOCKED() { R = NPC_ISWAYBLOCKED(A); };\n"
    "FUNC VOID MOBFREE() { R = WLD_ISMOBAVAILABLE(A, \"bench\") * 10 + WLD_ISMOBAVAILABLE(HERO, \"bench\"); };\n"
    "FUNC VOID MISSING_INT() { R = NPC_CANSEENPC(NOBODY, B) + NPC_ISNEAR(A, NOBODY) + NPC_GETCOMRADES(NOBODY)\n"
    "  + NPC_ISWAYBLOCKED(NOBODY) + NPC_HASDETECTEDNPC(WRONG, B) + NPC_ISONFP(NOBODY, \"FP\")\n"
    "  + NPC_ISINPLAYERSROOM(NOBODY) + NPC_CANSEESOURCE(NOBODY); };\n"
    "FUNC VOID MISSING_DIST() { R = NPC_GETDISTTONPC(NOBODY, B); };\n"
    "FUNC VOID MISSING_WP() { S = NPC_GETNEARESTWP(NOBODY); };\n";

// Adds sight range, level geometry and waypoints to the queue fixture. The tests place A, B and
// the player by hand and ask through the compiled script. A stands at (100,0,0) facing +z unless a
// test moves it.
class SensesTest : public QueueTest {
protected:
    void SetUp() override {
        QueueTest::SetUp();
        Compile(kSenses);
        // With a range of 1000, the sight cases at distances 300 and 600 fall inside and those at
        // 1200 outside.
        a->GetScriptBlock()->SetInt(oCNpc::OFS_SENSESRANGE, 1000);
    }
    void Move(oCNpc* npc, const zVECTOR3& to) { npc->SetWorldPos(to); }
    // S keeps its value between calls, so an expected text must differ from the one before it to
    // prove that the function wrote it. An empty answer after "W_SECOND" is such a proof.
    std::string Text(const char* function) {
        Call(function);
        zSTRING text;
        Parser().FindSymbol("S")->GetStringValue(text);
        return std::string(text);
    }
    // Level geometry of quads (corners, facing, material), compiled.
    struct Quad {
        // The corners are given in order around the edge. The facing is the normal of the visible
        // side: (0,1,0) for a floor, (0,0,-1) for a wall that looks back along z.
        zVECTOR3 a, b, c, d, facing;
        zCMaterial* material;
    };
    // Builds one mesh from all the quads, hangs it on a level object in the world and compiles the
    // world from it. The bounding box is computed after the last quad, since it has to enclose
    // them all. The two Release calls give up only the references that came with new; the object
    // holds the mesh and the world holds the object, which the compile still needs.
    void Level(std::initializer_list<Quad> quads) {
        auto* mesh = new zCMesh;
        for (const Quad& q : quads) bsptest::AddQuad(mesh, q.a, q.b, q.c, q.d, q.facing, q.material);
        mesh->CalcBBox3D(true);
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(mesh);
        compo->Release();
        mesh->Release();
        world->CompileWorld(0, 1.0f, 1, 0, nullptr);
    }
    // The fixture keeps the reference that came with new and gives it back in TearDown. A test
    // only borrows the pointer and must not release it.
    zCMaterial* Material(const char* name) {
        auto* material = new zCMaterial(zSTRING(name));
        materials.push_back(material);
        return material;
    }
    // The materials outlive the test body, so whatever a test hooks into them from its own stack
    // has to be unhooked before the body ends.
    void TearDown() override {
        for (zCMaterial* material : materials) material->Release();
        QueueTest::TearDown();
    }
    std::vector<zCMaterial*> materials;

    // The name is what the script looks the waypoint up by, so it is set before the net takes the
    // waypoint in.
    void Waypoint(const char* name, const zVECTOR3& at) {
        auto* wp = new zCWaypoint();
        wp->SetName(name);
        wp->SetPositionWorld(at);
        world->GetWayNet()->InsertWaypoint(wp);
    }
};

// Sight: in front within range both ways; behind only with the free-line
// option; beyond the sight range never; hidden in a barrel in state 1 never.
TEST_F(SensesTest, SightDependsOnAngleRangeAndHiding) {
    struct Case {
        zVECTOR3 at;  // A stands at (100,0,0) facing +z
        int seen;  // tens: without the free-line option, ones: with it
    };
    // Straight ahead at 300 both questions say yes, 1 * 10 + 1 = 11. At 300 behind only the
    // free-line one does, 0 * 10 + 1 = 1. The place (700,0,0) is 600 exactly to the side and still
    // counts as seen by both. At 1200 the range of 1000 rules out both, whichever way A faces.
    for (const Case& k : {Case{{100, 0, 300}, 11}, Case{{100, 0, -300}, 1}, Case{{700, 0, 0}, 11},
                          Case{{100, 0, 1200}, 0}, Case{{100, 0, -1200}, 0}}) {
        Move(b, k.at);
        EXPECT_EQ(Call("SEE"), k.seen) << Pos(k.at);
    }
    // B goes back to a place already shown to give 11, so only the barrel can change the answer.
    Move(b, {100, 0, 300});
    auto* barrel = new oCMobInter();
    barrel->SetScemeName("BARREL");
    b->AssignInteractMob(barrel);
    // State 1 comes first and state 0 second, so the 11 at the end shows that using the barrel
    // alone does not hide B and that leaving state 1 makes it visible again.
    for (const int state : {1, 0}) {
        barrel->SetState(state);
        EXPECT_EQ(Call("SEE"), state == 1 ? 0 : 11) << state;
    }
    // B lets go of the barrel before the test gives up its reference, so B is not left pointing at
    // a deleted object.
    b->AssignInteractMob(nullptr);
    barrel->Release();

    apple->SetWorldPos(zVECTOR3(100, 0, 50));
    world->InsertVob(apple);
    EXPECT_EQ(Call("SEE_ITEM"), 1);
    EXPECT_EQ(Call("SEE_SOURCE"), 0) << "no sound heard";
}

// Near below 500; perceived only for a non-player.
TEST_F(SensesTest, NearnessAndPerceivedNpcs) {
    // The bound itself is not near: B at x = 599 is 499 away and near, B at x = 600 is 500 away
    // and not.
    for (const float gap : {499.0f, 500.0f}) {
        Move(b, {100 + gap, 0, 0});
        EXPECT_EQ(Call("NEAR"), gap < 500 ? 1 : 0) << gap;
    }
    // Both lists get B, so the lists are equal and only the asker differs. A's yes gives the 10,
    // and the player's answer adds 0 although B is on his list too.
    a->AddToVobList(b);
    hero->AddToVobList(b);
    EXPECT_EQ(Call("DETECTED"), 10);
    // The lists are emptied so that neither NPC still refers to B when the fixture is torn down.
    a->ClearVobList();
    hero->ClearVobList();
}

// Exact and approximate distances cut toward zero; far apart or unknown
// gives 2147483647; missing NPCs give the neutral values.
TEST_F(SensesTest, DistancesExactApproximateAndNone) {
    // B is 300 off in x and 400 in z, so the exact distance is 500. The approximation used for the
    // player would give 487, which tells the two apart.
    Move(b, {400, 0, 400});
    EXPECT_EQ(Call("DIST"), 500);
    // B is lower than A, yet the answer is positive: the sign is dropped and 70.9 is cut to 70,
    // not rounded to 71.
    Move(b, {100, -70.9f, 0});
    EXPECT_EQ(Call("HEIGHT"), 70);
    Move(b, {3.0e9f, 0, 0});
    EXPECT_EQ(Call("DIST"), 2147483647) << "beyond the int range";
    struct Case {
        zVECTOR3 offset;
        int approx;  // largest * 15/16 + others * 3/8
    };
    // For (300,400,0) the largest part gives 400 * 15/16 = 375 and the other 300 * 3/8 = 112.5,
    // together 487.5, cut to 487. For (-100,100,-100) it is 93.75 + 37.5 + 37.5 = 168.75, cut to
    // 168, so signs do not matter. Along a single axis the result falls short of the true
    // distance: 300 becomes 281.
    for (const Case& k : {Case{{300, 0, 0}, 281}, Case{{300, 400, 0}, 487}, Case{{-100, 100, -100}, 168},
                          Case{{0, 0, 0}, 0}, Case{{0, 0, -16}, 15}}) {
        Move(hero, zVECTOR3(100, 0, 0) + k.offset);
        EXPECT_EQ(Call("TOPLAYER"), k.approx) << Pos(k.offset);
    }
    // The item distance is exact: the approximation would turn 30 into 28.
    apple->SetWorldPos(zVECTOR3(100, 0, 30));
    EXPECT_EQ(Call("TOITEM"), 30);

    Waypoint("W_NEAR", {100, 0, 100});
    Waypoint("W_SECOND", {100, 0, 300});
    Waypoint("W_FAR", {100, 0, -1000});
    // W_FAR is 1000 behind A, and 1000 * 15/16 = 937.5 is cut to 937, so the waypoint distance is
    // the approximate one. An unknown name gives the same largest value as a place too far away.
    Parser().FindSymbol("S")->SetStringValue("W_FAR");
    EXPECT_EQ(Call("TOWP"), 937);
    Parser().FindSymbol("S")->SetStringValue("W_NOWHERE");
    EXPECT_EQ(Call("TOWP"), 2147483647);
    // From A the waypoints lie 100, 300 and 1000 away. The nearest one is the first, and the next
    // one is the second nearest, whatever the direction.
    EXPECT_EQ(Text("NEAREST"), "W_NEAR");
    EXPECT_EQ(Text("NEXT"), "W_SECOND");
    EXPECT_EQ(Text("MISSING_WP"), "");
    EXPECT_EQ(Call("MISSING_INT"), 0);
    EXPECT_EQ(Call("MISSING_DIST"), 2147483647);
    EXPECT_EQ(Call("ONFP"), 0);
}

// Rooms: without room ownership nothing; with it, A and the player both
// outside every room share one room, whose guild is -1 and owner none.
TEST_F(SensesTest, RoomsOutsideEveryRoom) {
    // Without ownership the three yes-or-no answers are 0, and only the guild's -1 is left in the
    // sum.
    EXPECT_EQ(Call("ROOMS"), -1);
    game->CreateRoomOwnership();
    // HALL gets a guild although nobody stands in it, so the -1 that follows shows that a room's
    // guild does not leak to those outside. The shared outside gives the tens digit: 10 - 1 = 9.
    game->GetRoomOwnership()->AssignRoomToGuild("HALL", 3);
    EXPECT_EQ(Call("ROOMS"), 10 - 1);
    EXPECT_EQ(Call("ROOM_OWNER"), 0);
}

// NPCs standing inside rooms: the sector under each one's feet decides
// whose room it is and whether it shares the player's.
TEST_F(SensesTest, RoomsOfNpcsStandingInside) {
    // The sectors live on this test's stack, while the materials that will point to them live
    // until TearDown.
    zTBspSector hall, kitchen;
    hall.sectorName = "HALL";
    kitchen.sectorName = "KITCHEN";
    zCMaterial* hallFloor = Material("HALLFLOOR");
    zCMaterial* kitchenFloor = Material("KITCHENFLOOR");
    // Two floors meet at x = 0, 50 below the places where the NPCs stand. The hall lies at
    // negative x and the kitchen at positive x, so the sign of x alone picks the room.
    Level({{{-3000, -50, -3000}, {0, -50, -3000}, {0, -50, 3000}, {-3000, -50, 3000}, {0, 1, 0}, hallFloor},
           {{0, -50, -3000}, {3000, -50, -3000}, {3000, -50, 3000}, {0, -50, 3000}, {0, 1, 0}, kitchenFloor}});
    // The link from floor to room is set by hand, since the quads carry only materials.
    hallFloor->sectorFront = &hall;
    kitchenFloor->sectorFront = &kitchen;
    game->CreateRoomOwnership();
    oCRoomList* rooms = game->GetRoomOwnership();
    // The kitchen belongs to A in person and the hall to guild 3, which is also A's guild. Both
    // therefore count as A's rooms, but only the hall answers with a guild; the kitchen gives -1.
    rooms->AssignRoomToNpc("KITCHEN", "NPC_A");
    rooms->AssignRoomToGuild("HALL", 3);
    a->AssignTrueGuild(3);
    struct Step {
        const char* what;
        zVECTOR3 self, player;
        int rooms;  // in my room * 1000 + was in my room * 100 + in the player's room * 10 + room guild
    };
    // The steps build on each other, because "was in my room" depends on where the player stood
    // before. The sums are 1009, 1099, 1113 and 1099. In the last two steps the player stays in
    // the hall and the hundreds digit remains, so updating him without a change of room does not
    // overwrite his former room.
    const Step steps[] = {
        {"both in A's kitchen", {100, 0, 0}, {200, 0, 500}, 1000 + 10 - 1},
        {"the player went on to the hall of A's guild", {100, 0, 0}, {-200, 0, 500}, 1000 + 100 - 1},
        {"A followed him", {-100, 0, 0}, {-200, 0, 500}, 1000 + 100 + 10 + 3},
        {"A back in the kitchen alone", {100, 0, 0}, {-200, 0, 500}, 1000 + 100 - 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        Move(a, step.self);
        Move(hero, step.player);
        // The order matters: first both positions, then the floor under each NPC, then the
        // player's room, which follows from his floor. Asked earlier, the script would answer for
        // the step before.
        a->CalcFloorPolygon();
        hero->CalcFloorPolygon();
        rooms->UpdatePlayerPortal();
        EXPECT_EQ(Call("ROOMS"), step.rooms);
    }
    // The links are cut before the sectors go out of scope, because the materials are released
    // only in TearDown.
    hallFloor->sectorFront = kitchenFloor->sectorFront = nullptr;
}

// The way ahead of A (facing +z): open, another NPC or a wall blocks it, a
// plain object does not.
TEST_F(SensesTest, WayBlockedByTheLevelOrAnNpcAhead) {
    zCMaterial* stone = Material("STONE");
    // A floor at height -50 and a wall at z = 2000 that faces A. The other cases keep A at z = 0,
    // far from the wall.
    Level({{{-3000, -50, -3000}, {3000, -50, -3000}, {3000, -50, 3000}, {-3000, -50, 3000}, {0, 1, 0}, stone},
           {{-3000, -50, 2000}, {3000, -50, 2000}, {3000, 500, 2000}, {-3000, 500, 2000}, {0, 0, -1}, stone}});
    // A box standing for a body, so that a ray can hit the object.
    auto body = [&]() {
        auto* mesh = new zCMesh;
        bsptest::AddQuad(mesh, {-40, -50, -20}, {40, -50, -20}, {40, 150, -20}, {-40, 150, -20}, {0, 0, -1}, stone);
        mesh->CalcBBox3D(true);
        return mesh;
    };
    // B and the crate get the same shape, so a different answer for the two comes from what they
    // are and not from their geometry.
    zCMesh* npcBody = body();
    b->SetVisual(npcBody);
    auto* crate = new zCVob();
    zCMesh* crateBody = body();
    crate->SetVisual(crateBody);
    world->InsertVob(crate);
    struct Case {
        const char* what;
        zVECTOR3 self, npc, object;
        int blocked;
    };
    // Whatever is not being tried is parked 800 or more to the side. The obstacle is 80 ahead in
    // each blocked case: B at z = 80, or the wall at 2000 with A at 1920. The crate at the same 80
    // leaves the way open.
    const Case cases[] = {
        {"open ground", {100, 0, 0}, {900, 0, 0}, {-900, 0, 0}, 0},
        {"an NPC right ahead", {100, 0, 0}, {100, 0, 80}, {-900, 0, 0}, 1},
        {"a plain object right ahead", {100, 0, 0}, {900, 0, 0}, {100, 0, 80}, 0},
        {"a wall right ahead", {100, 0, 1920}, {900, 0, 0}, {-900, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Move(a, c.self);
        Move(b, c.npc);
        crate->SetWorldPos(c.object);
        EXPECT_EQ(Call("BLOCKED"), c.blocked);
    }
    // The crate leaves the world before its last use here, and the mesh references from body() are
    // given back at the end.
    world->DetachVob(crate);
    crate->Release();
    npcBody->Release();
    crateBody->Release();
}

// An object with one seat wherever it stands (no model with spot nodes).
class OneSeat : public oCMobInter {
public:
    // The NPC and the distance are ignored, so a seat is always found and the tests see only the
    // other conditions, such as a reservation. The seat is part of the object and the pointer is
    // good as long as the object lives.
    oTMobSpot* SearchFreePosition(oCNpc*, float) override { return &seat; }
    oTMobSpot seat;
};

// A bench another NPC reserved is not available to A until the
// reservation runs out, and always to the player.
TEST_F(SensesTest, AReservedBenchIsAvailableOnlyToItsNpcAndThePlayer) {
    zCMaterial* stone = Material("STONE");
    Level({{{-3000, -50, -3000}, {3000, -50, -3000}, {3000, -50, 3000}, {-3000, -50, 3000}, {0, 1, 0}, stone}});
    Move(hero, {100, 0, 200});
    auto* bench = new OneSeat();
    // The script asks for "bench" in small letters and still finds this scheme.
    bench->SetScemeName("BENCH");
    world->InsertVob(bench);
    bench->SetWorldPos(zVECTOR3(100, 0, 100));
    EXPECT_EQ(Call("MOBFREE"), 11);
    // A's digit drops to 0 while the player's stays 1, so the sum is 0 * 10 + 1.
    bench->Reserve(20000.0f, b);
    EXPECT_EQ(Call("MOBFREE"), 1) << "B holds it";
    // A new reservation replaces the one before it; B's is not kept beside A's.
    bench->Reserve(20000.0f, a);
    EXPECT_EQ(Call("MOBFREE"), 11) << "A's own reservation";
    bench->Reserve(20000.0f, b);
    // The clock is pushed 1 past the 20000 of the reservation, so nothing has to wait.
    ztimer.totalMillis += 20001.0f;
    EXPECT_EQ(Call("MOBFREE"), 11) << "the reservation ran out";
    world->DetachVob(bench);
    bench->Release();
}

// Searching for an object of a scheme passes over one the NPC cannot use
// now, and asking changes nothing: no item is handed out for the use, no
// reservation is let go and the player hears no complaint.
TEST_F(SensesTest, AnObjectSearchTakesOnlyWhatTheNpcCanUseAndChangesNothing) {
    zCMaterial* stone = Material("STONE");
    Level({{{-3000, -50, -3000}, {3000, -50, -3000}, {3000, -50, 3000}, {-3000, -50, 3000}, {0, 1, 0}, stone}});
    Move(hero, {100, 0, 200});
    // Both benches ask for an apple to be used. The near one is 100 from A and the far one 300, so
    // the near one would win if it were not reserved for B.
    auto* near = new OneSeat();
    auto* far = new OneSeat();
    for (OneSeat* bench : {near, far}) {
        bench->SetScemeName("BENCH");
        bench->SetUseWithItem("ITFO_APPLE");
        world->InsertVob(bench);
    }
    near->SetWorldPos(zVECTOR3(100, 0, 100));
    far->SetWorldPos(zVECTOR3(100, 0, -300));
    near->Reserve(20000.0f, b);
    EXPECT_EQ(a->FindMob("BENCH"), far);
    // A still has the far bench, which gives the 10. The player gets 0 here, unlike in the test
    // before, because these benches need an apple and he has none.
    EXPECT_EQ(Call("MOBFREE"), 10);
    EXPECT_EQ(a->QueryInteractItem(), nullptr);
    EXPECT_EQ(near->GetReservedNpc(), b);
    // Once the time is up the near bench wins again on distance, yet it still names B as its
    // holder, since a search only reads the reservation.
    ztimer.totalMillis += 20001.0f;
    EXPECT_EQ(a->FindMob("BENCH"), near);
    EXPECT_EQ(near->GetReservedNpc(), b) << "only the use lets an old reservation go";
    // The player has no apple: nothing for him, and nothing said.
    zCEventManager* heard = hero->GetEventManager(0);
    // The queue is emptied first, so that the count afterwards covers only what the search itself
    // may have sent.
    heard->ReleaseAllMessages();
    EXPECT_EQ(hero->FindMob("BENCH"), nullptr);
    EXPECT_EQ(heard->CountMessages(), 0);
    for (OneSeat* bench : {near, far}) {
        world->DetachVob(bench);
        bench->Release();
    }
}

// Every function of these families is served by its handler.
TEST_F(SensesTest, NoPlaceholdersLeft) {
    // This asks only whether a handler is registered under each name, not whether it answers
    // correctly. A function added to one of these families belongs in the list too, and a failure
    // prints the name concerned.
    for (const char* name : {"Wld_DetectItem",
                             "Wld_DetectPlayer",
                             "Wld_DetectNpc",
                             "Wld_DetectNpcEx",
                             "Wld_DetectNpcExAtt",
                             "Wld_IsMobAvailable",
                             "Wld_GetMobState",
                             "Wld_IsFPAvailable",
                             "Wld_IsNextFPAvailable",
                             "Wld_IsTime",
                             "Wld_GetDay",
                             "Wld_IsRaining",
                             "Wld_GetGuildAttitude",
                             "Wld_GetPlayerPortalOwner",
                             "Wld_GetPlayerPortalGuild",
                             "Wld_GetFormerPlayerPortalOwner",
                             "Wld_GetFormerPlayerPortalGuild",
                             "Wld_InsertNpc",
                             "Wld_InsertNpcAndRespawn",
                             "Wld_SpawnNpcRange",
                             "Wld_RemoveNpc",
                             "Wld_InsertItem",
                             "Wld_RemoveItem",
                             "Wld_InsertObject",
                             "Wld_PlayEffect",
                             "Wld_StopEffect",
                             "Wld_SendTrigger",
                             "Wld_SendUntrigger",
                             "Wld_SetObjectRoutine",
                             "Wld_SetMobRoutine",
                             "Wld_SetTime",
                             "Wld_SetGuildAttitude",
                             "Wld_ExchangeGuildAttitudes",
                             "Wld_AssignRoomToGuild",
                             "Wld_AssignRoomToNpc",
                             "Npc_CanSeeNpc",
                             "Npc_CanSeeNpcFreeLOS",
                             "Npc_CanSeeItem",
                             "Npc_CanSeeSource",
                             "Npc_IsNear",
                             "Npc_HasDetectedNpc",
                             "Npc_GetComrades",
                             "Npc_IsWayBlocked",
                             "Npc_GetDistToNpc",
                             "Npc_GetDistToItem",
                             "Npc_GetDistToPlayer",
                             "Npc_GetHeightToNpc",
                             "Npc_GetDistToWP",
                             "Npc_GetNearestWP",
                             "Npc_GetNextWP",
                             "Npc_IsOnFP",
                             "Npc_IsPlayerInMyRoom",
                             "Npc_WasPlayerInMyRoom",
                             "Npc_IsInPlayersRoom",
                             "Npc_GetPortalOwner",
                             "Npc_GetPortalGuild",
                             "Npc_MemoryEntry",
                             "Npc_MemoryEntryGuild",
                             "Npc_HasNews",
                             "Npc_GetNewsWitness",
                             "Npc_GetNewsOffender",
                             "Npc_GetNewsVictim",
                             "Npc_IsNewsGossip",
                             "Npc_DeleteNews",
                             "Npc_CheckAvailableMission",
                             "Npc_CheckRunningMission",
                             "Npc_CheckOfferMission",
                             "Npc_KnowsInfo",
                             "Npc_CheckInfo",
                             "Npc_GiveInfo"})
        EXPECT_FALSE(IsPlaceholderScriptFunction(name)) << name;
}

}  // namespace
