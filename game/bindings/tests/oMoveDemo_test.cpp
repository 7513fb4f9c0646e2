// Movement on the demo level, the engine started on a copy of the shipped
// data: a character sent along the waynet by a route message walks from the
// room through the doorway and the corridor out onto the terrain, and asks
// a door in his way to open; the hero,
// driven by injected keys, wades, swims and dives in the pond and climbs
// the blocks beside the corridor's mouth.
#include "engine/foundation/zObjectFactory.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAIHuman.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
#include "game/items/oMobContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

using demolevel::RunUntil;

class MoveDemoTest : public demolevel::DemoLevelTest {};

float FlatDistance(const zVECTOR3& a, const zVECTOR3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// A character of the hero's kind (no routine, no state of its own) put at
// the room's south waypoint walks its route to the terrain's west
// waypoint: it passes every waypoint between, and ends standing there.
TEST_F(MoveDemoTest, ACharacterSentByRouteWalksFromTheRoomThroughTheCorridorToTheTerrain) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys&) {
        testsupport::LogCapture log;
        const int instance = game.GetGameParser().FindSymbolIndex("PC_HERO");
        ASSERT_GE(instance, 0);
        oCNpc* walker = game.GetSpawner()->InsertNpcByInstance(instance, "WP_ROOM_SOUTH", 0.0f);
        ASSERT_NE(walker, nullptr);
        ASSERT_NE(walker, &hero);
        ASSERT_TRUE(RunUntil(game, world, 200, [&] { return walker->GetHomeWorld() == &world; }))
            << "spawned near the hero";
        // The hero waits in the room's corner, out of the way.
        demolevel::PlaceAt(hero, zVECTOR3(-300, hero.GetWorldPos().y, -300));
        zCWayNet* net = world.GetWayNet();
        const char* const passed[] = {"WP_ROOM_DOOR", "WP_CORRIDOR", "WP_MOUTH"};
        std::map<std::string, float> nearest;
        for (const char* name : passed) nearest[name] = FLT_MAX;
        zCWaypoint* target = net->LookupWaypoint("WP_TERRAIN_WEST");
        ASSERT_NE(target, nullptr);
        walker->GetEventManager()->ReceiveMessage(
            new oCMsgMovement(oCMsgMovement::EV_GOROUTE, zSTRING("WP_TERRAIN_WEST")), walker);
        const bool arrived = RunUntil(game, world, 1500, [&] {
            for (const char* name : passed)
                if (zCWaypoint* wp = net->LookupWaypoint(name))
                    nearest[name] =
                        std::min(nearest[name], FlatDistance(walker->GetWorldPos(), wp->GetPositionWorld()));
            return walker->GetEventManager()->CountMessages() == 0;
        });
        EXPECT_TRUE(arrived) << "at " << walker->GetWorldPos().x << " " << walker->GetWorldPos().z;
        EXPECT_LT(FlatDistance(walker->GetWorldPos(), target->GetPositionWorld()), 200.0f);
        for (const char* name : passed) EXPECT_LT(nearest[name], 200.0f) << name;
        EXPECT_EQ(walker->GetRoute(), nullptr);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The free point beside the terrain's east waypoint: a character sent to
// a free point by that name walks to it, holds it and stands there.
TEST_F(MoveDemoTest, ACharacterSentToTheFreePointByTheEastWaypointTakesIt) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys&) {
        testsupport::LogCapture log;
        const int instance = game.GetGameParser().FindSymbolIndex("PC_HERO");
        ASSERT_GE(instance, 0);
        oCNpc* walker = game.GetSpawner()->InsertNpcByInstance(instance, "WP_TERRAIN_EAST", 0.0f);
        ASSERT_NE(walker, nullptr);
        ASSERT_TRUE(RunUntil(game, world, 200, [&] { return walker->GetHomeWorld() == &world; }));
        demolevel::PlaceAt(hero, zVECTOR3(-300, hero.GetWorldPos().y, -300));
        zCVob* spot = world.LookupVobByName("FP_STAND_TERRAIN_EAST");
        ASSERT_NE(zDYNAMIC_CAST<zCVobSpot>(spot), nullptr);
        walker->GetEventManager()->ReceiveMessage(new oCMsgMovement(oCMsgMovement::EV_GOTOFP, zSTRING("FP_STAND")),
                                                  walker);
        EXPECT_TRUE(RunUntil(game, world, 300, [&] { return walker->GetEventManager()->CountMessages() == 0; }));
        EXPECT_LT(FlatDistance(walker->GetWorldPos(), spot->GetWorldPos()), 60.0f)
            << walker->GetWorldPos().x << " " << walker->GetWorldPos().z;
        EXPECT_EQ(static_cast<zCVobSpot*>(spot)->GetHolder(), walker);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The storeroom door stands free in the room, its hinge at x -250 and its
// leaf reaching west to x -350 (z -150); shut, it blocks the way. Two ways
// lead south across the leaf: one from just west of the hinge, so the door
// stands on it; one 70 further west, which the door stands beside. A
// character walking either way by route comes up to the leaf and asks the
// door to open (his reaction to a door in his way starts).
TEST_F(MoveDemoTest, ACharacterOnARouteAsksADoorInHisWayToOpen) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys&) {
        zCScriptParser& parser = game.GetGameParser();
        auto* door = zDYNAMIC_CAST<oCMobDoor>(world.LookupVobByName("STOREROOM_DOOR"));
        ASSERT_NE(door, nullptr);
        // Shut (the demo's lets walkers through).
        door->SetCollDetDyn(true);
        const int instance = parser.FindSymbolIndex("PC_HERO");
        const int reaction = parser.FindSymbolIndex("ZS_STAND");
        const zCScriptSymbol* symbol = parser.FindSymbol("PERC_MOVEMOB");
        ASSERT_TRUE(instance >= 0 && reaction >= 0 && symbol);
        int moveMob = 0;
        symbol->GetIntValue(moveMob);
        demolevel::PlaceAt(hero, zVECTOR3(300, hero.GetWorldPos().y, -300));
        zCWayNet* net = world.GetWayNet();
        struct Case {
            const char* north;
            const char* south;
            float x;
        };
        for (const Case& c :
             {Case{"WP_TEST_HINGE_N", "WP_TEST_HINGE_S", -260.0f}, Case{"WP_TEST_LEAF_N", "WP_TEST_LEAF_S", -330.0f}}) {
            SCOPED_TRACE(c.north);
            zCWaypoint* ends[2] = {};
            for (int i = 0; i < 2; ++i) {
                ends[i] = theObjectFactory->NewWaypoint();
                ends[i]->SetName(i == 0 ? c.north : c.south);
                ends[i]->SetPositionWorld(zVECTOR3(c.x, 0, i == 0 ? 100.0f : -220.0f));
                net->InsertWaypoint(ends[i]);
            }
            net->CreateWay(ends[0], ends[1]);
            oCNpc* walker = game.GetSpawner()->InsertNpcByInstance(instance, c.north, 0.0f);
            ASSERT_NE(walker, nullptr);
            ASSERT_TRUE(RunUntil(game, world, 200, [&] { return walker->GetHomeWorld() == &world; }));
            demolevel::PlaceAt(*walker, zVECTOR3(c.x, walker->GetWorldPos().y, 100));
            walker->FaceDirection(zVECTOR3(0, 0, -1));
            walker->EnablePerception(moveMob, reaction);
            walker->GetEventManager()->ReceiveMessage(new oCMsgMovement(oCMsgMovement::EV_GOROUTE, zSTRING(c.south)),
                                                      walker);
            float nearest = FLT_MAX;
            bool reacted = false;
            RunUntil(game, world, 150, [&] {
                nearest = std::min(nearest, std::fabs(walker->GetWorldPos().z + 150.0f));
                reacted = reacted || walker->state.IsRunningState(reaction);
                return reacted;
            });
            EXPECT_LT(nearest, 200.0f) << "never came up to the door";
            EXPECT_TRUE(reacted);
            // Out of the next walker's way.
            game.GetSpawner()->RemoveNpc(walker);
        }
    });
}

// The hero's situation as the checks below read it.
struct Situation {
    int action, walk, body;
    zVECTOR3 at;
    float feet, head, water;
};

Situation Read(oCNpc& hero) {
    oCAIHuman* ai = hero.QueryAniCtrl();
    const auto* coll = dynamic_cast<const zCCollObjectCharacter*>(hero.GetCollObject());
    return {ai->GetActionMode(),
            ai->GetWalkMode(),
            hero.QueryBodyState(),
            hero.GetWorldPos(),
            ai->GetFeetY(),
            ai->GetHeadY(),
            coll ? coll->spatialState.waterY : -1.0e6f};
}

std::string Describe(const Situation& s) {
    char text[200];
    std::snprintf(text, sizeof text, "at (%.0f %.0f %.0f) feet %.0f head %.0f water %.0f action %d walk %d body %d",
                  s.at.x, s.at.y, s.at.z, s.feet, s.head, s.water, s.action, s.walk, s.body);
    return text;
}

using Ani = oCAniCtrl_Human;
enum : int {
    kKeySMove = 11,  // jump, climb, dive
    kBodyJump = 8,
};

// Puts the hero down at the point facing along the direction and lets him
// settle on the ground.
void PutDown(oCGame& game, oCWorld& world, oCNpc& hero, const zVECTOR3& at, const zVECTOR3& facing) {
    demolevel::PlaceAt(hero, at);
    hero.FaceDirection(facing);
    RunUntil(game, world, 20, [] { return false; });
}

// The pond west of the corridor's mouth: knee deep at its rim, over a pit in
// its middle deeper than the hero is tall (surface at -40, the pit's floor
// near -300). Run into it from the east, the hero wades, then swims; the
// jump key dives, and he swims under water, head down, then head up until
// he is at the surface and swims again, on to the west rim where he wades.
TEST_F(MoveDemoTest, TheHeroWadesSwimsDivesAndSurfacesInThePond) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys& keys) {
        testsupport::LogCapture log;
        RunUntil(game, world, 10, [] { return false; });
        PutDown(game, world, hero, zVECTOR3(-350, 100, 1800), zVECTOR3(-1, 0, 0));
        Situation s = Read(hero);
        ASSERT_EQ(s.action, Ani::ANI_ACTION_STAND) << Describe(s);
        ASSERT_EQ(hero.QueryAniCtrl()->GetWaterLevel(), zCAIPlayer::zWATER_DRY);

        // Wading from knee depth (60 for the hero's guild): the water walk.
        keys.held = {demolevel::kKeyUp};
        ASSERT_TRUE(RunUntil(game, world, 40, [&] { return Read(hero).action == Ani::ANI_ACTION_WATERWALK; }))
            << Describe(Read(hero));
        s = Read(hero);
        EXPECT_EQ(s.walk, Ani::ANI_WALKMODE_WATER);
        EXPECT_EQ(hero.QueryAniCtrl()->GetWaterLevel(), zCAIPlayer::zWATER_WADE);
        EXPECT_NEAR(s.at.x, -630.0f, 40.0f) << Describe(s);
        EXPECT_NEAR(s.water - s.feet, 60.0f, 20.0f) << Describe(s);

        // Swimming from chest depth (140): the swimmer floats, head out.
        ASSERT_TRUE(RunUntil(game, world, 60, [&] { return Read(hero).action == Ani::ANI_ACTION_SWIM; }))
            << Describe(Read(hero));
        s = Read(hero);
        EXPECT_EQ(s.body, oCNpc::BS_SWIM);
        EXPECT_NEAR(s.at.x, -700.0f, 40.0f) << Describe(s);
        RunUntil(game, world, 2, [] { return false; });
        s = Read(hero);
        EXPECT_GT(s.head, s.water) << Describe(s);
        EXPECT_LT(s.feet, s.water - 100.0f) << Describe(s);

        // On over the pit, still swimming.
        ASSERT_TRUE(RunUntil(game, world, 40, [&] { return hero.GetWorldPos().x < -820.0f; })) << Describe(Read(hero));
        EXPECT_EQ(Read(hero).action, Ani::ANI_ACTION_SWIM);

        // The jump key dives; the forward key tips the diver's head down
        // (the back key up), the jump key swims on: he goes under.
        keys.held = {kKeySMove};
        demolevel::Frame(game, world);
        s = Read(hero);
        EXPECT_EQ(s.action, Ani::ANI_ACTION_DIVE) << Describe(s);
        EXPECT_EQ(s.walk, Ani::ANI_WALKMODE_DIVE);
        EXPECT_EQ(s.body, oCNpc::BS_DIVE);
        keys.held = {kKeySMove, demolevel::kKeyUp};
        ASSERT_TRUE(RunUntil(game, world, 30, [&] {
            const Situation now = Read(hero);
            return now.head < now.water - 60.0f;
        })) << Describe(Read(hero));
        s = Read(hero);
        EXPECT_EQ(s.action, Ani::ANI_ACTION_DIVE) << Describe(s);
        EXPECT_LT(s.at.x, -800.0f) << Describe(s);
        EXPECT_GT(s.at.x, -1150.0f) << Describe(s);

        // Head up and on: he reaches the surface and swims.
        keys.held = {kKeySMove, demolevel::kKeyDown};
        ASSERT_TRUE(RunUntil(game, world, 60, [&] { return Read(hero).action == Ani::ANI_ACTION_SWIM; }))
            << Describe(Read(hero));
        s = Read(hero);
        EXPECT_EQ(s.body, oCNpc::BS_SWIM);
        EXPECT_GT(s.head, s.water) << Describe(s);
        EXPECT_GT(s.at.x, -1200.0f) << Describe(s);
        // Swimming on at the surface, he reaches the pond's west rim and
        // wades again.
        keys.held = {demolevel::kKeyUp};
        ASSERT_TRUE(RunUntil(game, world, 60, [&] { return Read(hero).action == Ani::ANI_ACTION_WATERWALK; }))
            << Describe(Read(hero));
        s = Read(hero);
        EXPECT_EQ(s.walk, Ani::ANI_WALKMODE_WATER);
        EXPECT_LT(s.at.x, -1100.0f) << Describe(s);
        EXPECT_GT(s.at.x, -1400.0f) << Describe(s);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// The two stone blocks east of the corridor's mouth: the low one (90 high,
// above the hero's step height of 60, below his middle climb at 105) is
// climbed from a stand by the jump key; the high one (250, above the hang
// height of 205) takes a jump up to hang at its edge, held while the back
// and jump keys are held, and a pull-up once they are let go.
TEST_F(MoveDemoTest, TheHeroClimbsTheLowBlockAndTheHighWall) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys& keys) {
        testsupport::LogCapture log;
        oCAIHuman* ai = hero.QueryAniCtrl();
        RunUntil(game, world, 10, [] { return false; });

        PutDown(game, world, hero, zVECTOR3(880, 100, 1400), zVECTOR3(1, 0, 0));
        keys.held = {kKeySMove};
        demolevel::Frame(game, world);
        keys.held.clear();
        EXPECT_TRUE(ai->IsActiveByName("T_STAND_2_JUMPUPLOW")) << Describe(Read(hero));
        EXPECT_EQ(hero.QueryBodyState(), kBodyJump);
        ASSERT_TRUE(RunUntil(game, world, 60, [&] { return hero.QueryBodyState() == oCNpc::BS_STAND; }))
            << Describe(Read(hero));
        Situation s = Read(hero);
        EXPECT_NEAR(s.feet, 90.0f, 5.0f) << Describe(s);
        EXPECT_GT(s.at.x, 1000.0f) << Describe(s);
        EXPECT_LT(s.at.x, 1100.0f) << Describe(s);

        PutDown(game, world, hero, zVECTOR3(1300, 100, 1400), zVECTOR3(1, 0, 0));
        keys.held = {kKeySMove};
        demolevel::Frame(game, world);
        keys.held.clear();
        EXPECT_TRUE(ai->IsActiveByName("T_STAND_2_JUMPUP")) << Describe(Read(hero));
        ASSERT_TRUE(RunUntil(game, world, 20, [&] { return ai->IsActiveByName("S_JUMPUP"); })) << Describe(Read(hero));
        // Hanging at the edge while the back and jump keys are held.
        keys.held = {demolevel::kKeyDown, kKeySMove};
        ASSERT_TRUE(RunUntil(game, world, 40, [&] { return ai->IsActiveByName("S_HANG"); })) << Describe(Read(hero));
        RunUntil(game, world, 10, [] { return false; });
        s = Read(hero);
        EXPECT_TRUE(ai->IsActiveByName("S_HANG")) << Describe(s);
        EXPECT_NEAR(s.at.x, 1390.0f, 15.0f) << Describe(s);
        EXPECT_GT(s.feet, 100.0f) << Describe(s);
        EXPECT_LT(s.feet, 250.0f) << Describe(s);
        // Let go of the keys: he pulls himself up and stands on the top.
        keys.held.clear();
        ASSERT_TRUE(RunUntil(game, world, 60, [&] { return hero.QueryBodyState() == oCNpc::BS_STAND; }))
            << Describe(Read(hero));
        s = Read(hero);
        EXPECT_GT(s.at.x, 1400.0f) << Describe(s);
        EXPECT_NEAR(s.feet, 250.0f, 30.0f) << Describe(s);
        // A few steps on: on the top, not over its edge.
        keys.held = {demolevel::kKeyUp};
        RunUntil(game, world, 5, [] { return false; });
        keys.held.clear();
        RunUntil(game, world, 20, [] { return false; });
        s = Read(hero);
        EXPECT_NEAR(s.feet, 250.0f, 5.0f) << Describe(s);
        EXPECT_LT(s.at.x, 1600.0f) << Describe(s);
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

// Run into the low block (a step higher than the hero may take) with the
// forward key held, the hero does not run on the spot against it: each time
// the collision stops him he turns from his run into his stand, short of the
// block. Turned away, he runs off: the stop held him for its frame only.
TEST_F(MoveDemoTest, TheHeroRunningIntoTheLowBlockStopsInHisStand) {
    OnTheDemoLevel([](oCGame& game, oCWorld& world, oCNpc& hero, demolevel::InjectedKeys& keys) {
        testsupport::LogCapture log;
        RunUntil(game, world, 10, [] { return false; });
        PutDown(game, world, hero, zVECTOR3(600, 100, 1400), zVECTOR3(1, 0, 0));
        keys.held = {demolevel::kKeyUp};
        ASSERT_TRUE(RunUntil(game, world, 40, [&] { return Read(hero).at.x > 900.0f; })) << Describe(Read(hero));
        int standing = 0;
        for (int i = 0; i < 40; ++i) {
            demolevel::Frame(game, world);
            const Situation s = Read(hero);
            if (s.body == oCNpc::BS_STAND) ++standing;
            EXPECT_LT(s.at.x, 1000.0f) << Describe(s);
            EXPECT_LT(s.feet, 10.0f) << Describe(s);
        }
        EXPECT_GT(standing, 5) << "running on the spot against the block: " << Describe(Read(hero));

        keys.held.clear();
        RunUntil(game, world, 10, [] { return false; });
        hero.FaceDirection(zVECTOR3(-1, 0, 0));
        const float from = Read(hero).at.x;
        keys.held = {demolevel::kKeyUp};
        RunUntil(game, world, 30, [] { return false; });
        keys.held.clear();
        EXPECT_LT(Read(hero).at.x, from - 200.0f) << Describe(Read(hero));
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 0) << testing::PrintToString(log.Lines());
    });
}

}  // namespace
