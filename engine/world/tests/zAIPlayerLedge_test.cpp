// Room tests and the ledge search of the character movement base in small
// levels built in code.
#include "engine/foundation/zCache.h"
#include "engine/world/tests/aiplayer_testsupport.h"

#include <gtest/gtest.h>

using namespace aitest;

namespace {

class AIPlayerLedgeTest : public testing::Test {
protected:
    void SetUp() override {
        savedFrame = ztimer.frameMillis;
        ztimer.SetFrameTime(10.0f);
    }
    void TearDown() override { ztimer.SetFrameTime(savedFrame); }
    float savedFrame = 0.0f;
};

// What lies ahead (+z) of a character standing at the origin, for a
// character that enters water and one that never does.
TEST_F(AIPlayerLedgeTest, RoomAhead) {
    enum Kind {
        OPEN,
        WALL,
        CHASM,
        POOL,
        STEEP_DOWN,
        LOW_CEILING,
        OBJECT_ON_STEEP
    };
    struct Case {
        const char* name;
        Kind kind;
        bool noWater;
        int room;  // without skipping the chasm test
        int roomSkipping;  // skipping it
        int roomSwimming;  // requesting swimming
    };
    const Case cases[] = {
        {"open floor", OPEN, false, 1, 1, 1},
        {"wall", WALL, false, 0, 0, 0},
        {"chasm", CHASM, false, 0, 1, 1},
        {"pool", POOL, false, 0, 1, 1},
        {"pool, no water", POOL, true, 1, 1, 1},
        {"steep down", STEEP_DOWN, false, 0, 0, 1},
        {"low ceiling", LOW_CEILING, false, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Level level;
        switch (c.kind) {
        case OPEN: level.Floor(0, -500, -500, 500, 500); break;
        case WALL:
            level.Floor(0, -500, -500, 500, 500);
            level.WallZ(50, -500, 500, -10, 300);
            break;
        case CHASM:
            level.Floor(0, -500, -500, 500, 20);
            level.Floor(-1000, -500, -500, 500, 500);
            break;
        case POOL:
            level.Floor(0, -500, -500, 500, 20);
            level.Water(-20, -500, 20, 500, 500);
            level.Floor(-1000, -500, 20, 500, 500);
            break;
        case STEEP_DOWN:
            level.Floor(0, -500, -500, 500, 10);
            // Falls away by 60 degrees from z = 10 on.
            level.SlopeZ(-60.0f, 10, 300, 0, -500, 500);
            break;
        case LOW_CEILING:
            level.Floor(0, -500, -500, 500, 500);
            level.Floor(100, -500, 10, 500, 500, false);
            break;
        default: break;
        }
        level.Build();
        Character hero(level, zVECTOR3(0, 1, 0));
        if (c.noWater) hero.ai->SetWadeDepth(zCAIPlayer::NO_WATER_DEPTH);
        hero.Frame();
        EXPECT_EQ(hero.ai->HasRoomAhead(false), c.room);
        EXPECT_EQ(hero.ai->HasRoomAhead(true), c.roomSkipping);
        hero.ai->SetNextMoveState(zCAIPlayer::zMOVE_SWIM);
        EXPECT_EQ(hero.ai->HasRoomAhead(false), c.roomSwimming);
        hero.ai->SetNextMoveState(zCAIPlayer::zMOVE_GROUND);
        // Behind lies open floor everywhere; the chasm test off lets it pass.
        EXPECT_EQ(hero.ai->HasRoomBehind(false), 1);
        hero.ai->SetChasmCheck(false);
        EXPECT_EQ(hero.ai->HasRoomAhead(false), c.roomSkipping);
    }
}

// A step of the given height 100 units ahead (+z): from the head the top
// must lie above the head, from the feet it may be lower; a step beyond
// the jump reach yields nothing.
TEST_F(AIPlayerLedgeTest, LedgeOfAStep) {
    struct Case {
        float height;
        bool fromFeet;
        bool found;
    };
    const Case cases[] = {{150, false, true}, {150, true, true},   {100, true, true}, {100, false, false},
                          {350, false, true}, {450, false, false}, {450, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + (c.fromFeet ? " from the feet" : " from the head"));
        Level level;
        level.Floor(0, -500, -500, 500, 100);
        level.WallZ(100, -500, 500, 0, c.height);
        level.Floor(c.height, -500, 100, 500, 600);
        level.Build();
        Character hero(level, zVECTOR3(0, 1, 0));
        hero.Frame();
        zVECTOR3 point(0, 0, 0);
        EXPECT_EQ(hero.ai->DetectLedge(point, c.fromFeet), c.found ? 1 : 0);
        EXPECT_EQ(hero.ai->HasLedgeInfo(), c.found);
        if (!c.found) continue;
        EXPECT_NEAR(point.x, 0.0f, 0.01f);
        EXPECT_NEAR(point.y, c.height, 0.5f);
        EXPECT_NEAR(point.z, 100.0f, 0.5f);
        const zCAIPlayer::zTLedgeInfo* info = hero.ai->GetLedgeInfo();
        ASSERT_NE(info, nullptr);
        EXPECT_NEAR(info->intoWall.z, 1.0f, 1e-4f);
        EXPECT_NEAR(info->acrossTop.z, 1.0f, 1e-4f);
        EXPECT_FLOAT_EQ(info->freeDepth, 20.0f);
        hero.ai->ForgetLedgeInfo();
        EXPECT_FALSE(hero.ai->HasLedgeInfo());
    }
}

// A low ceiling over the character caps the reach of the search.
TEST_F(AIPlayerLedgeTest, CeilingLimitsTheSearch) {
    for (bool ceiling : {false, true}) {
        SCOPED_TRACE(ceiling);
        Level level;
        level.Floor(0, -500, -500, 500, 100);
        level.WallZ(100, -500, 500, 0, 200);
        level.Floor(200, -500, 100, 500, 600);
        if (ceiling) level.Floor(180, -500, -500, 500, 50, false);
        level.Build();
        Character hero(level, zVECTOR3(0, 1, 0));
        hero.Frame();
        zVECTOR3 point;
        EXPECT_EQ(hero.ai->DetectLedge(point, false), ceiling ? 0 : 1);
    }
}

// The character's move test: the straight way up and four columns a quarter
// of its width (25 here) to the sides.
TEST_F(AIPlayerLedgeTest, MoveTestOfTheCharacter) {
    enum Obstacle {
        NONE,
        LOW_CEILING,
        NEAR_WALL,
        FAR_WALL
    };
    struct Case {
        const char* name;
        Obstacle obstacle;
        int blocked;
        float hitY;  // of the blocking hit
    };
    const Case cases[] = {
        {"open", NONE, 0, 0.0f},
        {"low ceiling", LOW_CEILING, 1, 80.0f},
        {"wall beside the way", NEAR_WALL, 1, 1.0f},
        {"wall beyond the columns", FAR_WALL, 0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Level level;
        level.Floor(0, -500, -500, 500, 500);
        if (c.obstacle == LOW_CEILING) level.Floor(80, -500, -500, 500, 500, false);
        if (c.obstacle == NEAR_WALL) level.WallZ(20, -500, 500, -10, 300);
        if (c.obstacle == FAR_WALL) level.WallZ(40, -500, 500, -10, 300);
        level.Build();
        Character hero(level, zVECTOR3(0, 1, 0));
        hero.Frame();
        zTTraceRayReport blocking;
        blocking.foundHit = 1;
        EXPECT_EQ(hero.Coll()->TestMove(zVECTOR3(0, 1, 0), zVECTOR3(0, 121, 0), blocking), c.blocked);
        EXPECT_EQ(blocking.foundHit, c.blocked);
        if (c.blocked) EXPECT_NEAR(blocking.foundIntersection.y, c.hitY, 0.5f);
    }
}

// A cache entry ages out once unused for more than 100 frames; fetching it
// renews it.
TEST_F(AIPlayerLedgeTest, LedgeCacheAges) {
    Level level;
    level.Floor(0, -500, -500, 500, 100);
    level.WallZ(100, -500, 500, 0, 150);
    level.Floor(150, -500, 100, 500, 600);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    hero.Frame();
    zVECTOR3 point;
    ASSERT_EQ(hero.ai->DetectLedge(point, false), 1);
    // Every cache of the program is aged in turn, one per frame.
    for (int i = 0; i < 60; ++i) zCCacheBase::AgeNextCache();
    ASSERT_NE(hero.ai->GetLedgeInfo(), nullptr);
    for (int i = 0; i < 60; ++i) zCCacheBase::AgeNextCache();
    EXPECT_TRUE(hero.ai->HasLedgeInfo()) << "fetched 60 frames ago";
    for (int i = 0; i < 1000; ++i) zCCacheBase::AgeNextCache();
    EXPECT_FALSE(hero.ai->HasLedgeInfo());
}

}  // namespace
