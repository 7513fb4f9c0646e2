// Route following leg by leg: what a route message puts in front of itself
// for a plain way, a jump way and a ladder, how it ends at its waypoint, and
// how a failed leg makes it plan again from where the NPC stands; the
// trace's turns, the characters and doors it asks to make way, and the
// trail it follows.
#include "engine/mesh/zModel.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/tests/oAniCtrl_testsupport.h"
#include "game/items/oMobContainer.h"
#include "game/items/oMobLadder.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oWaypoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using aitest::LevelPolys;
using Move = oCMsgMovement;

class RouteTest : public aitest::AniCtrlFixture {
protected:
    void SetUp() override {
        AniCtrlFixture::SetUp();
        Compile(
            "INSTANCE SELF(C_NPC); INSTANCE OTHER(C_NPC); VAR INT ASKED; VAR INT ASKEDLEVEL;\n"
            "FUNC VOID R_MOVENPC() { ASKED = ASKED + 1; ASKEDLEVEL = OTHER.LEVEL; };\n"
            "FUNC VOID R_MOVEMOB() { ASKED = ASKED + 1; };\n");
        MakeModel("ROUTER", {"S_RUN", "S_RUNL", "S_WALK", "S_WALKL"});
    }
    void TearDown() override {
        for (Move* go : routes) go->Release();
        for (zCVob* fp : spots) fp->Release();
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
    // their target state).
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
    int ScriptInt(const char* name) {
        int value = 0;
        game->GetGameParser().FindSymbol(name)->GetIntValue(value);
        return value;
    }
    int Function(const char* name) { return game->GetGameParser().FindSymbolIndex(name); }
    // An object of the class showing a model of its own with that box.
    template <class T>
    T* Mob(const char* model, const zTAlignedBox3D& box, const zVECTOR3& at) {
        MakeModel(model, {})->bbox3D = box;
        auto* mob = new T();
        mob->SetVisual(zSTRING(model) + ".MDS");
        mob->SetCollDetDyn(true);
        world->InsertVob(mob);
        mob->SetWorldPos(at);
        spots.push_back(mob);
        return mob;
    }
    std::vector<Move*> routes;
    std::vector<zCVob*> spots;
};

// A solid slab: rays meet its box.
class SlabVisual : public zCVisual {
public:
    bool Render(zTRenderContext&) override { return false; }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-100, 0, -10), zVECTOR3(100, 200, 10)); }
    zSTRING GetVisualName() override { return "SLAB"; }
};

// A ladder whose consent the test decides.
class TestLadder : public oCMobLadder {
public:
    bool CanInteractWith(oCNpc*) override { return free; }
    bool free = true;
};

// The first frame of a route plans it and puts its first leg in front of
// it: a trace for a plain way, turn and jump for a way over a gap (turned
// first), each toward the next waypoint.
TEST_F(RouteTest, ALegPutsItsTraceJumpOrLadderStepsInFrontOfTheRoute) {
    struct Row {
        const char* what;
        bool gap;
        std::vector<std::string> queued;
    };
    const Row rows[] = {
        {"plain way", false, {"EV_ROBUSTTRACE", "EV_GOROUTE"}},
        {"jump way", true, {"EV_TURNTOPOS", "EV_JUMP", "EV_GOROUTE"}},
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
        // The ends a little above the ground, where the ground probe starts.
        zCWaypoint* a = Waypoint(("WP_A" + std::to_string(i)).c_str(), zVECTOR3(x, 50, 0));
        zCWaypoint* b = Waypoint(target.c_str(), zVECTOR3(x, 50, 280));
        zCWay* way = Way(a, b);
        ASSERT_NE(way, nullptr);
        EXPECT_EQ(way->IsJumpable() != 0, row.gap);
        oCNpc* npc = Walker(zVECTOR3(x, 1, -20));
        Move* go = Route(npc, target.c_str());
        EXPECT_EQ(npc->EV_GoRoute(*go), 0);
        EXPECT_EQ(Queue(npc), row.queued);
        zCEventManager* events = npc->GetEventManager();
        for (int m = 0; m + 1 < events->CountMessages(); ++m)
            EXPECT_EQ(static_cast<Move*>(events->MessageAt(m))->targetPos, b->GetPositionWorld()) << "leg " << m;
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
    while (!npc->EV_GoRoute(*go) && ++frames < 20) {}
    EXPECT_LT(frames, 20);
    EXPECT_TRUE(Queue(npc) == std::vector<std::string>{"EV_GOROUTE"});
    EXPECT_EQ(npc->GetRoute(), nullptr);
    EXPECT_TRUE(npc->QueryAniCtrl()->IsInStandPose());
}

// A route over two ways walked through to its end, frame by frame as the
// game runs the queue (the walker carried forward at running speed in
// place of the root motion its model lacks): it passes the middle waypoint,
// stands at the target with its route dropped and its queue empty.
TEST_F(RouteTest, ARouteIsWalkedLegByLegAndEndsStandingAtItsWaypoint) {
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 2000, 2000);
    level.BuildInto(world);
    zCWaypoint* start = Waypoint("WP_START", zVECTOR3(0, 0, 0));
    zCWaypoint* middle = Waypoint("WP_MIDDLE", zVECTOR3(0, 0, 800));
    zCWaypoint* end = Waypoint("WP_END", zVECTOR3(800, 0, 800));
    Way(start, middle);
    Way(middle, end);
    oCNpc* npc = Walker(zVECTOR3(0, 1, -50));
    npc->GetEventManager()->ReceiveMessage(new Move(Move::EV_GOROUTE, zSTRING("WP_END")), npc);
    const auto flat = [npc](const zCWaypoint* wp) {
        zVECTOR3 d = wp->GetPositionWorld() - npc->GetWorldPos();
        d.y = 0;
        return d.Length();
    };
    float nearestMiddle = 1e9f;
    int frames = 0;
    for (; frames < 3000 && npc->GetEventManager()->CountMessages() > 0; ++frames) {
        zCEventManager::ProcessActiveManagers();
        oCAIHuman* ai = npc->QueryAniCtrl();
        if (ai->IsInWalkLoop() || ai->IsInStandPose())
            npc->SetWorldPos(npc->GetWorldPos() + npc->GetForwardDir() * 3.5f);
        ai->PrepareFrame(npc);
        nearestMiddle = std::min(nearestMiddle, flat(middle));
    }
    ASSERT_LT(frames, 3000) << "the route ends";
    EXPECT_LE(nearestMiddle, 150.0f) << "by way of the middle waypoint";
    EXPECT_LE(flat(end), 150.0f);
    EXPECT_EQ(npc->GetRoute(), nullptr);
    EXPECT_TRUE(npc->QueryAniCtrl()->IsInStandPose());
}

// A way up or down a ladder: the NPC walks to the ladder's end, turns to
// it, climbs to the top (100) or the bottom (1) and leaves it, all in front
// of the route; a ladder that refuses the NPC ends the route.
TEST_F(RouteTest, ALadderLegWalksTurnsUsesAndLeavesAndARefusingLadderEndsTheRoute) {
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 1000, 1000);
    level.BuildInto(world);
    auto* ladder = Mob<TestLadder>("LADDERPOLE", zTAlignedBox3D(zVECTOR3(-20, 0, -20), zVECTOR3(20, 400, 20)),
                                   zVECTOR3(0, 0, 200));
    zCWaypoint* low = Waypoint("WP_LOW", zVECTOR3(0, 10, 190));
    zCWaypoint* high = Waypoint("WP_HIGH", zVECTOR3(0, 390, 210));
    auto* way = dynamic_cast<oCWay*>(Way(low, high));
    ASSERT_NE(way, nullptr);
    way->AttachObstacles({ladder});
    ASSERT_EQ(way->GetLadder(), ladder);
    struct Row {
        const char* what;
        zVECTOR3 from;
        const char* target;
        float footY;
        std::vector<std::string> queued;
    };
    const Row rows[] = {
        {"up",
         zVECTOR3(0, 1, 150),
         "WP_HIGH",
         0,
         {"EV_GOTOPOS", "EV_TURNTOVOB", "EV_USEMOB 100", "EV_USEMOB -1", "EV_GOROUTE"}},
        {"down",
         zVECTOR3(0, 391, 230),
         "WP_LOW",
         400,
         {"EV_GOTOPOS", "EV_TURNTOVOB", "EV_USEMOB 1", "EV_USEMOB -1", "EV_GOROUTE"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        oCNpc* npc = Walker(row.from);
        Move* go = Route(npc, row.target);
        EXPECT_EQ(npc->EV_GoRoute(*go), 0);
        ASSERT_EQ(Queue(npc), row.queued);
        auto* walk = static_cast<Move*>(npc->GetEventManager()->MessageAt(0));
        EXPECT_EQ(walk->targetPos, zVECTOR3(0, row.footY, 200)) << "the ladder's end below or above";
        EXPECT_EQ(static_cast<Move*>(npc->GetEventManager()->MessageAt(1))->targetVob.Get(), ladder);
        DropLegs(npc, go);
    }

    ladder->free = false;
    oCNpc* npc = Walker(zVECTOR3(0, 1, 150));
    Move* go = Route(npc, "WP_HIGH");
    EXPECT_EQ(npc->EV_GoRoute(*go), 0);
    EXPECT_EQ(Queue(npc), std::vector<std::string>{"EV_GOROUTE"});
    EXPECT_TRUE(npc->rbt.Has(oTRobustTrace::WAIT_FOR_LADDER));
    // Still on his feet in the run: the route ends, and it stays ended (no
    // new plan toward the same ladder) until he stands.
    PlayAt(npc, "S_RUNL", 0.0f);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(npc->EV_GoRoute(*go), 0);
        EXPECT_EQ(npc->GetRoute(), nullptr);
        EXPECT_TRUE(go->IsInUse()) << frame;
        EXPECT_TRUE(npc->rbt.Has(oTRobustTrace::WAIT_FOR_LADDER)) << frame;
    }
    PlayAt(npc, "S_RUN", 0.0f);
    EXPECT_EQ(npc->EV_GoRoute(*go), 1);
    EXPECT_EQ(npc->GetRoute(), nullptr);
    EXPECT_EQ(Queue(npc), std::vector<std::string>{"EV_GOROUTE"});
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

// A wall ahead: the trace turns away from it by the turn rate each frame
// and records the way it gave up (the wall's reversed normal) once; when the
// wall is gone it turns back toward the target and forgets the direction.
TEST_F(RouteTest, TheTraceTurnsAwayFromAWallAndBackOnceTheWayIsFree) {
    const auto build = [this](bool wall) {
        levelPolys.clear();
        LevelPolys level(levelPolys);
        level.Floor(0, -2000, -2000, 2000, 2000);
        if (wall) level.WallZ(60, -300, 300, 0, 300, -1.0f);
        level.BuildInto(world);
    };
    build(true);
    oCNpc* npc = Walker(zVECTOR3(0, 1, 0));
    npc->turnRate = 0.1f;  // degrees per millisecond: 1 degree in a 10-ms frame
    npc->RbtReset();
    npc->RbtInit(zVECTOR3(0, 0, 1000), nullptr);
    const auto yaw = [npc] {
        const zVECTOR3 f = npc->GetForwardDir();
        return std::atan2(f.x, f.z) * 57.29578f;
    };
    EXPECT_EQ(npc->RbtUpdate(), 0);
    EXPECT_NEAR(std::fabs(yaw()), 1.0f, 0.05f);
    ASSERT_EQ(npc->rbt.avoidDirs.size(), 1u);
    EXPECT_NEAR(npc->rbt.avoidDirs[0]->z, 1.0f, 1e-4f);
    EXPECT_NEAR(npc->rbt.avoidDirs[0]->x, 0.0f, 1e-4f);
    const float side = yaw() > 0 ? 1.0f : -1.0f;
    for (int i = 0; i < 9; ++i) npc->RbtUpdate();
    EXPECT_NEAR(yaw() * side, 10.0f, 0.5f) << "the same side, a degree a frame";
    EXPECT_EQ(npc->rbt.avoidDirs.size(), 1u) << "the same wall is recorded once";

    build(false);
    int frames = 0;
    while ((!npc->rbt.avoidDirs.empty() || std::fabs(yaw()) > 0.5f) && ++frames < 50) npc->RbtUpdate();
    EXPECT_LT(frames, 50);
    EXPECT_TRUE(npc->rbt.avoidDirs.empty());
    // With nothing left to follow the next frame steers straight at the target.
    npc->RbtUpdate();
    EXPECT_FALSE(npc->rbt.Has(oTRobustTrace::EVADING));
    EXPECT_LT(std::fabs(yaw()), 0.5f);
}

// A free point held by one NPC is not handed to a second: without another
// free point its EV_GOTOFP ends at once, with one it goes there instead.
TEST_F(RouteTest, AFreePointIsHeldAgainstASecondNpc) {
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 1000, 1000);
    level.BuildInto(world);
    const auto spot = [this](const char* name, const zVECTOR3& at) {
        auto* fp = new zCVobSpot();
        fp->SetObjectName(name);
        fp->SetWorldPos(at);
        world->InsertVob(fp);
        spots.push_back(fp);
        return fp;
    };
    zCVobSpot* first = spot("FP_ROAM_A", zVECTOR3(0, 0, 300));
    oCNpc* holder = Walker(zVECTOR3(0, 1, 0));
    oCNpc* other = Walker(zVECTOR3(100, 1, 0));
    const auto go = [](oCNpc* npc) {
        auto* msg = new Move(Move::EV_GOTOFP, zSTRING("FP_ROAM"));
        const int done = npc->EV_GotoFP(*msg);
        zCVob* target = msg->targetVob.Get();
        msg->Release();
        return std::pair{done, target};
    };
    const auto [holderDone, holderTarget] = go(holder);
    EXPECT_EQ(holderDone, 0);
    EXPECT_EQ(holderTarget, first);
    EXPECT_EQ(first->GetHolder(), holder);
    const auto [otherDone, otherTarget] = go(other);
    EXPECT_EQ(otherDone, 1) << "no free point left";
    EXPECT_EQ(otherTarget, nullptr);

    zCVobSpot* second = spot("FP_ROAM_B", zVECTOR3(300, 0, 300));
    const auto [againDone, againTarget] = go(other);
    EXPECT_EQ(againDone, 0);
    EXPECT_EQ(againTarget, second);
}

// What stands in the way and can make way is asked to on every step: a
// character (its "MOVENPC" reaction, OTHER the one in the way) and a door
// whose scheme says "DOOR" ("MOVEMOB"); another door is not asked.
TEST_F(RouteTest, CharactersAndDoorsInTheWayAreAskedToMakeWayEveryStep) {
    LevelPolys level(levelPolys);
    level.Floor(0, -2000, -2000, 2000, 2000);
    level.BuildInto(world);
    struct Row {
        const char* what;
        const char* scheme;  // null: a character blocks
        int asked;
    };
    const Row rows[] = {{"a character", nullptr, 3}, {"a door", "DOOR", 3}, {"a gate", "GATE", 0}};
    auto* leafVisual = new SlabVisual();
    SlabVisual& leaf = *leafVisual;
    float x = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        x += 1000.0f;
        zCVob* blocker = nullptr;
        if (!row.scheme) {
            oCNpc* other = Walker(zVECTOR3(x, 0, 90));
            other->AssignLevel(7);
            ModelOf(other)->StepAnimations(1.0f);
            other->RefreshBBoxFromVisual();
            blocker = other;
        } else {
            auto* door = new oCMobDoor();
            door->SetVisual(&leaf);
            door->SetCollDetDyn(true);
            world->InsertVob(door);
            door->SetWorldPos(zVECTOR3(x, 0, 90));
            spots.push_back(door);
            door->SetScemeName(row.scheme);
            blocker = door;
        }
        oCNpc* npc = Walker(zVECTOR3(x, 1, 0));
        npc->EnablePerception(23, Function("R_MOVENPC"));
        npc->EnablePerception(22, Function("R_MOVEMOB"));
        game->GetGameParser().FindSymbol("ASKED")->SetIntValue(0);
        npc->RbtReset();
        npc->RbtInit(zVECTOR3(x, 0, 1000), nullptr);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(npc->RbtUpdate(), 0);
            if (row.asked) {
                EXPECT_EQ(npc->rbt.obstacleVob, blocker);
            }
        }
        EXPECT_EQ(ScriptInt("ASKED"), row.asked);
        if (!row.scheme) {
            EXPECT_EQ(ScriptInt("ASKEDLEVEL"), 7);
        }
    }
    leafVisual->Release();
}

// A vob followed out of sight leaves a trail of where it was seen; when one
// follow message ends its leg, the next follow message goes on along that
// trail instead of heading for the vob.
TEST_F(RouteTest, ASecondFollowMessageGoesOnAlongTheFirstOnesTrail) {
    const auto build = [this](bool wall) {
        levelPolys.clear();
        LevelPolys level(levelPolys);
        level.Floor(0, -3000, -3000, 3000, 3000);
        if (wall) level.WallZ(400, -3000, 3000, 0, 500, -1.0f);
        level.BuildInto(world);
    };
    build(false);
    oCNpc* npc = Walker(zVECTOR3(0, 1, 0));
    oCNpc* led = Walker(zVECTOR3(0, 1, 700));
    const auto follow = [&](int frames) {
        auto* msg = new Move(Move::EV_GOTOVOB, static_cast<zCVob*>(led));
        int done = 0;
        for (int i = 0; i < frames && !done; ++i) done = npc->EV_GotoVob(*msg);
        msg->Release();
        return done;
    };
    // In sight for half a second: the trail starts at the vob.
    EXPECT_EQ(follow(50), 0);
    EXPECT_EQ(npc->rbt.trailIndex, 0);
    EXPECT_EQ(npc->rbt.trail[0], led->GetWorldPos());
    // Behind a wall it walks on; two positions are recorded 500 ms apart.
    build(true);
    const zVECTOR3 seen1(600, 1, 900), seen2(1200, 1, 900);
    led->SetWorldPos(seen1);
    EXPECT_EQ(follow(50), 0);
    led->SetWorldPos(seen2);
    EXPECT_EQ(follow(50), 0);
    EXPECT_FALSE(npc->rbt.Has(oTRobustTrace::SIGHT_LINE_FREE));
    EXPECT_EQ(npc->rbt.trailLast, 2);
    EXPECT_EQ(npc->rbt.trail[1], seen1);
    // At the first trail point the leg ends and the message with it.
    npc->SetWorldPos(npc->rbt.trail[0] + zVECTOR3(0, 0, -50));
    EXPECT_EQ(follow(1), 1);
    EXPECT_EQ(npc->rbt.trailIndex, 1);
    // The next message steers to the second trail point, not to the vob.
    led->SetWorldPos(zVECTOR3(2000, 1, 900));
    EXPECT_EQ(follow(1), 0);
    EXPECT_EQ(npc->rbt.targetPos, seen1);
    EXPECT_EQ(npc->rbt.reach2, 6400.0f);
}

// Standing below a vob above its head for 3 seconds (height mismatch)
// gives up the direct follow: a route to the target goes in front.
TEST_F(RouteTest, StandingBelowTheFollowedVobSwitchesToARoute) {
    LevelPolys level(levelPolys);
    level.Floor(0, -1000, -1000, 1000, 1000);
    level.BuildInto(world);
    oCNpc* npc = Walker(zVECTOR3(0, 1, 0));
    oCNpc* above = Walker(zVECTOR3(0, 300, 20));
    auto* msg = new Move(Move::EV_GOTOVOB, static_cast<zCVob*>(above));
    msg->AddReference();
    npc->GetEventManager()->ReceiveMessage(msg, npc);
    int frames = 0;
    while (Queue(npc).size() == 1 && ++frames < 400) EXPECT_EQ(npc->EV_GotoVob(*msg), 0);
    EXPECT_NEAR(frames, 300, 2) << "3000 ms of 10-ms frames";
    EXPECT_EQ(Queue(npc), (std::vector<std::string>{"EV_GOROUTE", "EV_GOTOVOB"}));
    auto* route = static_cast<Move*>(npc->GetEventManager()->MessageAt(0));
    EXPECT_EQ(route->targetPos, above->GetWorldPos());
    EXPECT_EQ(npc->rbt.heightMismatchTime, 0.0f) << "the trace was reset";
    routes.push_back(msg);
    DropLegs(npc, msg);
}

}  // namespace
