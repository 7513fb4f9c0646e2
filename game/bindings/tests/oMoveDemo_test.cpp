// Movement on the demo level, the engine started on a copy of the shipped
// data: a character sent along the waynet by a route message walks from the
// room through the doorway and the corridor out onto the terrain.
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/bindings/tests/oDemoLevel_testsupport.h"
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

}  // namespace
