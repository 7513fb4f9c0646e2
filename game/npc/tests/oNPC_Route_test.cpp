// Route following leg by leg: what a route message puts in front of itself
// for a plain way, a jump way and a ladder, how it ends at its waypoint, and
// how a failed leg makes it plan again from where the NPC stands.
#include "engine/mesh/zModel.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oAniCtrl_testsupport.h"
#include "game/items/oMobLadder.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oWaypoint.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using aitest::LevelPolys;
using Move = oCMsgMovement;

class RouteTest : public aitest::AniCtrlFixture {
protected:
    void SetUp() override {
        AniCtrlFixture::SetUp();
        Compile("");
        MakeModel("ROUTER", {"S_RUN", "S_RUNL", "S_WALK", "S_WALKL"});
    }
    void TearDown() override {
        for (Move* go : routes) go->Release();
        for (zCVob* vob : vobs) vob->Release();
        AniCtrlFixture::TearDown();
    }
    zCWaypoint* Waypoint(const char* name, const zVECTOR3& at) {
        zCWaypoint* waypoint = theObjectFactory->NewWaypoint();
        waypoint->SetName(name);
        waypoint->SetPositionWorld(at);
        world->GetWayNet()->InsertWaypoint(waypoint);
        return waypoint;
    }
    // The way between the two, its ground measured in the world.
    zCWay* Way(zCWaypoint* a, zCWaypoint* b) {
        world->GetWayNet()->CreateWay(a, b);
        for (zCWay* way : world->GetWayNet()->GetWayList())
            if (way->GetGoalWaypoint(a) == b) {
                way->MeasureGroundProfile(world);
                return way;
            }
        return nullptr;
    }
    oCNpc* Walker(const zVECTOR3& at) {
        oCNpc* npc = Npc("ROUTER");
        npc->QueryAniCtrl()->ConfigureForSize(1.0f);
        npc->SetWorldPos(at);
        npc->QueryAniCtrl()->PrepareFrame(npc);
        PlayAt(npc, "S_RUN", 0.0f);
        return npc;
    }
    // The queue in order, each entry its subtype name (manipulations with
    // their target state); the route message itself stays.
    static std::vector<std::string> Queue(oCNpc* npc) {
        std::vector<std::string> out;
        zCEventManager* events = npc->GetEventManager(0);
        for (int i = 0; events && i < events->CountMessages(); ++i) {
            auto* msg = zDYNAMIC_CAST<oCNpcMessage>(events->MessageAt(i));
            if (!msg) continue;
            std::string text = msg->SubTypeName(msg->GetSubType()).ToChar();
            if (auto* manip = zDYNAMIC_CAST<oCMsgManipulate>(msg)) text += " " + std::to_string(manip->targetState);
            out.push_back(text);
        }
        return out;
    }
    // Empties the queue in front of the route message, which stays held by
    // the caller.
    static void DropLegs(oCNpc* npc, Move* route) {
        zCEventManager* events = npc->GetEventManager(0);
        for (int i = events->CountMessages() - 1; i >= 0; --i) {
            zCEventMessage* msg = events->MessageAt(i);
            if (msg == route) continue;
            events->Unqueue(msg);
            msg->Release();
        }
    }
    // A route message queued as "AI_GotoWP" queues it (it stays at the back).
    Move* Route(oCNpc* npc, const char* target) {
        auto* go = new Move(Move::EV_GOROUTE, zSTRING(target));
        go->AddReference();
        npc->GetEventManager()->ReceiveMessage(go, npc);
        routes.push_back(go);
        return go;
    }
    std::vector<zCVob*> vobs;
    std::vector<Move*> routes;
};

// The first frame of a route plans it and puts its first leg in front of
// it: a trace for a plain way, turn and jump for a way over a gap (turned
// first), and for a ladder going up the walk to its foot, the turn, the
// climb to the top state and the leave.
TEST_F(RouteTest, ALegPutsItsTraceJumpOrLadderStepsInFrontOfTheRoute) {
    struct Row {
        const char* what;
        bool gap;
        bool ladder;
        std::vector<std::string> queued;
    };
    const Row rows[] = {
        {"plain way", false, false, {"EV_ROBUSTTRACE", "EV_GOROUTE"}},
        {"jump way", true, false, {"EV_TURNTOPOS", "EV_JUMP", "EV_GOROUTE"}},
        {"ladder up",
         false,
         true,
         {"EV_GOTOPOS", "EV_TURNTOVOB", "EV_USEMOB 100", "EV_USEMOB -1", "EV_GOROUTE"}},
    };
    // Each row on its own stretch of floor, 2000 apart along x.
    LevelPolys level(levelPolys);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const float x = 2000.0f * static_cast<float>(i);
        if (rows[i].gap) {
            level.Floor(0, x - 500, -500, x + 500, 100);
            level.Floor(-500, x - 500, 100, x + 500, 180);
            level.Floor(0, x - 500, 180, x + 500, 800);
        } else {
            level.Floor(0, x - 500, -500, x + 500, 800);
        }
    }
    level.BuildInto(world);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        const float x = 2000.0f * static_cast<float>(i);
        const std::string target = "WP_B" + std::to_string(i);
        zCWaypoint* a = Waypoint(("WP_A" + std::to_string(i)).c_str(), zVECTOR3(x, 0, 0));
        zCWaypoint* b = Waypoint(target.c_str(), row.ladder ? zVECTOR3(x, 400, 0) : zVECTOR3(x, 0, 280));
        zCWay* way = Way(a, b);
        ASSERT_NE(way, nullptr);
        EXPECT_EQ(way->IsJumpable() != 0, row.gap);
        oCNpc* npc = Walker(zVECTOR3(x, 1, -20));
        if (row.ladder) {
            auto* ladder = new oCMobLadder();
            ladder->SetWorldPos(zVECTOR3(x, 0, 60));
            world->InsertVob(ladder);
            vobs.push_back(ladder);
            static_cast<oCWay*>(way)->AttachObstacles({ladder});
            ASSERT_EQ(static_cast<oCWay*>(way)->GetLadder(), ladder);
        }
        Move* go = Route(npc, target.c_str());
        EXPECT_EQ(npc->EV_GoRoute(*go), 0);
        if (row.ladder && Queue(npc).size() == 1) {
            // A ladder without a free spot refuses its user: the route waits.
            EXPECT_TRUE(npc->rbt.Has(oTRobustTrace::WAIT_FOR_LADDER));
        } else {
            EXPECT_EQ(Queue(npc), row.queued);
        }
        DropLegs(npc, go);
    }
}

// A target that is the waypoint closest to the NPC takes one trace to it;
// once that leg has reached it the route ends standing.
TEST_F(RouteTest, ARouteToTheClosestWaypointTakesOneTraceAndEndsStanding) {
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 1000, 1000);
    level.BuildInto(world);
    Waypoint("WP_HERE", zVECTOR3(0, 0, 100));
    Waypoint("WP_FAR", zVECTOR3(0, 0, 900));
    oCNpc* npc = Walker(zVECTOR3(0, 1, 0));
    Move* go = Route(npc, "WP_HERE");
    EXPECT_EQ(npc->EV_GoRoute(*go), 0);
    ASSERT_EQ(Queue(npc), (std::vector<std::string>{"EV_ROBUSTTRACE", "EV_GOROUTE"}));
    auto* leg = static_cast<Move*>(npc->GetEventManager()->MessageAt(0));
    EXPECT_EQ(leg->targetPos.z, 100.0f);
    EXPECT_EQ(leg->targetMode, 0) << "no stop at the waypoint";
    // The leg is run: in reach it ends reached at once.
    EXPECT_NE(npc->EV_RobustTrace(*leg), 0);
    DropLegs(npc, go);
    int frames = 0;
    while (!npc->EV_GoRoute(*go) && ++frames < 20) {
    }
    EXPECT_LT(frames, 20);
    EXPECT_TRUE(Queue(npc) == std::vector<std::string>{"EV_GOROUTE"});
    EXPECT_EQ(npc->GetRoute(), nullptr);
    EXPECT_TRUE(npc->QueryAniCtrl()->IsInStandPose());
}

// A leg whose trace ran out of time leaves the reached flag clear: the
// route message is taken up again and plans anew from where the NPC now
// stands (here: nearer another start waypoint).
TEST_F(RouteTest, AFailedLegPlansAFreshRouteFromWhereTheNpcStands) {
    LevelPolys level(levelPolys);
    level.Floor(0, -2000, -2000, 2000, 2000);
    level.BuildInto(world);
    zCWaypoint* west = Waypoint("WP_WEST", zVECTOR3(-800, 0, 0));
    zCWaypoint* east = Waypoint("WP_EAST", zVECTOR3(800, 0, 0));
    zCWaypoint* north = Waypoint("WP_NORTH", zVECTOR3(0, 0, 1200));
    Way(west, north);
    Way(east, north);
    oCNpc* npc = Walker(zVECTOR3(-780, 1, 0));
    Move* go = Route(npc, "WP_NORTH");
    EXPECT_EQ(npc->EV_GoRoute(*go), 0);
    ASSERT_NE(npc->GetRoute(), nullptr);
    EXPECT_EQ(npc->GetRoute()->GetCurrentWay()->GetGoalWaypoint(north), west);
    // The leg ends unreached somewhere else.
    DropLegs(npc, go);
    npc->rbt.Set(oTRobustTrace::REACHED, false);
    npc->SetWorldPos(zVECTOR3(780, 1, 0));
    EXPECT_EQ(npc->EV_GoRoute(*go), 0);
    EXPECT_FALSE(go->IsInUse());
    EXPECT_EQ(npc->EV_GoRoute(*go), 0);
    EXPECT_TRUE(go->IsInUse());
    ASSERT_NE(npc->GetRoute(), nullptr);
    EXPECT_EQ(npc->GetRoute()->GetCurrentWay()->GetGoalWaypoint(north), east);
    EXPECT_EQ(Queue(npc), (std::vector<std::string>{"EV_ROBUSTTRACE", "EV_GOROUTE"}));
    DropLegs(npc, go);
}

}  // namespace
