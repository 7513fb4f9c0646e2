// Character collision: against the level (floor, steps, slopes, ceilings,
// water, drops, wall slides) and against other characters.
#include "engine/spatial/tests/collision_testsupport.h"

#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/spatial/zConvexCollision.h"
#include "engine/spatial/zPhysicsBody.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

using namespace ctest;

namespace {

constexpr float kStep = 50.0f;
constexpr float kStand = 90.5f;  // origin height over a floor at 0 (the floor counts 0.5 higher)

// A test fills `level` first and then calls Start, which builds the world from it and puts a fresh
// character in it. After that it drives the character with Walk or ProbeSpatialState. Polygons go
// in before Start because Start is where the level is handed to the world. Start may be called
// again within one test to begin with a new vob and character.
class CharacterLevelTest : public testing::Test {
protected:
    // The character, 180 high (origin at its middle), at the position.
    void Start(const zVECTOR3& position, uint8_t config) {
        fx.Build(level);
        vob = fx.AddVob(position, zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)));
        vob->SetCollDetStat(true);
        character = MakeMover<TestCharacter>(vob, position);
        character->config = config;
        character->stepHeight = kStep;
        // The factor turns degrees into radians, so 50 degrees becomes about 0.873. The limit is
        // compared with an angle like the arc cosine of a floor normal's y, which is in radians as
        // well.
        character->maxSlopeAngle = 50.0f * 0.017453292f;
    }
    // One move from where the character stands.
    zVECTOR3 Walk(const zVECTOR3& to) {
        // The last result becomes the start of the next move, so walks can be chained. Setting
        // just the position keeps the heading the character has. A stopped move hands back the
        // start position, which is what the tests compare with.
        character->trafoOld = character->trafoNew;
        character->trafoNew.SetPosition(to);
        std::vector<zCCollisionReport*> reports;
        character->PrepareCollision({}, reports);
        // Contacts with the level are settled inside PrepareCollision and show up in the
        // character's bits, normals and transform. No report may be left for a later response.
        EXPECT_TRUE(reports.empty());
        return character->trafoNew.GetPosition();
    }

    WorldFixture fx;
    Level level;
    zCVob* vob = nullptr;
    std::unique_ptr<TestCharacter> character;
};

TEST_F(CharacterLevelTest, AStepIsClimbedUpToTheStepHeight) {
    // The limit is inclusive: a step of 50 is climbed with a step height of 50, and one of 51
    // stops the move.
    for (float height : {kStep, kStep + 1.0f}) {
        Level steps;
        steps.Horizontal(0, -500, -500, 100, 500);
        steps.Horizontal(height, 100, -500, 500, 500);
        steps.WallX(100, 0, height, -500, 500);
        // Start builds from the fixture's level, so the polygons made for this height are swapped
        // into it and swapped out again after the checks. Each round thus meets its own step alone
        // and not the one of the round before.
        level.polys.swap(steps.polys);
        Start(zVECTOR3(90, kStand, 0), zCHAR_CONFIG_FOLLOW_FLOOR);
        const zVECTOR3 at = Walk(zVECTOR3(110, kStand, 0));
        if (height == kStep) {
            // The origin comes to rest at the step's height plus the standing height: 50 + 90.5 =
            // 140.5.
            EXPECT_EQ(at, zVECTOR3(110, height + kStand, 0));
            EXPECT_EQ(character->hardBits, 0);
            EXPECT_EQ(character->GetSpatialState().floorY, height + 0.5f);
        } else {
            EXPECT_EQ(at, zVECTOR3(90, kStand, 0));
            EXPECT_EQ(character->hardBits, zCHAR_HARD_STEP_TOO_HIGH);
            EXPECT_EQ(character->GetSpatialState().floorY, 0.5f);  // the state of a stopped move is kept
        }
        level.polys.swap(steps.polys);
    }
}

TEST_F(CharacterLevelTest, ASlopeAtTheSteepestAngleIsWalkable) {
    level.Horizontal(0, -500, -500, 100, 500);
    // The ramp rises 300 over a run of 300, which is 45 degrees, and starts right where the flat
    // floor ends.
    zCPolygon* ramp = level.Add({{100, 0, -500}, {100, 0, 500}, {400, 300, 500}, {400, 300, -500}});
    ASSERT_TRUE(ramp->GetNormal().IsNearlyEqual(zVECTOR3(-0.70710678f, 0.70710678f, 0)));
    // Taken from the ramp's own normal instead of a written 45 degrees, so that the first round
    // tests the exact boundary without a rounding difference.
    const float slope = std::acos(ramp->GetNormal().y);
    Start(zVECTOR3(90, kStand, 0), zCHAR_CONFIG_FOLLOW_FLOOR);
    for (float steepest : {slope, slope - 0.01f}) {
        // Start ran once for both rounds, so the position and the bits of the first round have to
        // be put back by hand. Otherwise the second walk would begin on the ramp.
        character->trafoNew.SetPosition(zVECTOR3(90, kStand, 0));
        character->hardBits = 0;
        character->maxSlopeAngle = steepest;
        const zVECTOR3 at = Walk(zVECTOR3(110, kStand, 0));
        if (steepest == slope) {
            EXPECT_NEAR(at.x, 110.0f, 1e-3f);
            // At x = 110 the ramp is 10 high, so the origin belongs at 10 + 90.5 = 100.5.
            EXPECT_NEAR(at.y, 10.0f + kStand, 1e-3f);
            EXPECT_EQ(character->hardBits, 0);
        } else {
            EXPECT_EQ(at, zVECTOR3(90, kStand, 0));
            EXPECT_EQ(character->hardBits, zCHAR_HARD_SLOPE_TOO_STEEP_UP);
            // The reported normal is the ramp's normal with its height taken out and brought to
            // unit length: (-0.707, 0.707, 0) becomes (-1, 0, 0). A slope that is too steep acts
            // like an upright wall.
            EXPECT_NEAR(character->collisionNormal.x, -1.0f, 0.01f);
            EXPECT_EQ(character->collisionNormal.y, 0.0f);
        }
    }
}

TEST_F(CharacterLevelTest, ALowCeilingStopsTheCharacter) {
    for (float ceiling : {199.0f, 202.0f}) {
        Level room;
        room.Horizontal(0, -500, -500, 500, 500);
        room.Horizontal(ceiling, -500, -500, 500, 500, false);
        level.polys.swap(room.polys);
        Start(zVECTOR3(0, 100.5f, 0), zCHAR_CONFIG_FOLLOW_FLOOR);
        // This has to follow Start, which makes a new character with a box 180 high. Half of the
        // new height plus the half unit of the floor gives the 100.5 used as origin height here.
        character->SetModel(zTAlignedBox3D(zVECTOR3(-30, -100, -30), zVECTOR3(30, 100, 30)));  // 200 high
        const zVECTOR3 at = Walk(zVECTOR3(10, 100.5f, 0));
        // A body of 200 does not fit under 199, so the move is undone. Under 202 it fits, even
        // with the floor counted half a unit higher.
        if (ceiling < 200.0f) {
            EXPECT_EQ(at, zVECTOR3(0, 100.5f, 0));
            EXPECT_EQ(character->hardBits, zCHAR_HARD_CEILING_TOO_LOW);
            EXPECT_EQ(character->collisionNormal, zVECTOR3(0, 0, 0));  // floor and ceiling cancel
        } else {
            // The floor follow may settle a rounding step above the floor.
            EXPECT_EQ(at.x, 10.0f);
            EXPECT_NEAR(at.y, 100.5f, 1e-4f);
            EXPECT_EQ(at.z, 0.0f);
            EXPECT_EQ(character->hardBits, 0);
        }
        level.polys.swap(room.polys);
    }
}

TEST_F(CharacterLevelTest, WaterAndMissingCeilingsInTheSpatialState) {
    // The surface at 300 is made of two polygons, one facing down and one facing up, so that it
    // can be met from either side. The pool further along has just the upper side and no ground
    // under it.
    level.Horizontal(0, -500, -500, 0, 500);
    zCPolygon* surfaceFromBelow = level.Horizontal(300, -500, -500, 0, 500, false, level.water);
    level.Horizontal(300, -500, -500, 0, 500, true, level.water);
    zCPolygon* roof = level.Horizontal(500, -500, -500, 0, 500, false);
    zCPolygon* pool = level.Horizontal(0, 1000, -500, 1500, 500, true, level.water);  // nothing below
    Start(zVECTOR3(-100, 150, 0), 0);

    zTSpatialState under;
    character->ProbeSpatialState(zVECTOR3(-100, 150, 0), under);
    EXPECT_EQ(under.floorY, 0.5f);
    EXPECT_EQ(under.waterY, 299.5f);  // the surface seen from below, like a ceiling
    EXPECT_EQ(under.waterPoly, surfaceFromBelow);
    EXPECT_EQ(under.ceilingY, 500.0f);  // the ceiling above the surface
    // Height and polygon of the ceiling come from different places here: the height is the roof's,
    // while the polygon remains the water surface that was met first. Code that needs the roof
    // itself can't take it from ceilingPoly.
    EXPECT_EQ(under.ceilingPoly, surfaceFromBelow);
    EXPECT_FALSE(under.IsDirty());
    (void)roof;

    zTSpatialState overPool;
    character->ProbeSpatialState(zVECTOR3(1200, 100, 0), overPool);
    EXPECT_EQ(overPool.floorY, 0.0f);
    // Water is not taken for a floor, so the floor polygon is null and the height alone does not
    // tell that ground was found. In the same way, a ceiling height of 1000000 with a null polygon
    // stands for open sky.
    EXPECT_EQ(overPool.floorPoly, nullptr);
    EXPECT_EQ(overPool.waterPoly, pool);
    EXPECT_NEAR(overPool.waterY, 0.0f, 1e-4f);
    EXPECT_EQ(overPool.ceilingY, 1000000.0f);
    EXPECT_EQ(overPool.ceilingPoly, nullptr);

    // Ignoring water, the pool's surface is a floor.
    character->config = zCHAR_CONFIG_IGNORE_WATER;
    character->ProbeSpatialState(zVECTOR3(1200, 100, 0), overPool);
    // The same polygon gave 0.0 as water and gives 0.5 as floor, since the half unit is added to
    // floors and not to a surface seen from above.
    EXPECT_NEAR(overPool.floorY, 0.5f, 1e-4f);
    EXPECT_EQ(overPool.floorPoly, pool);
    EXPECT_EQ(overPool.waterPoly, nullptr);

    // Nothing below at all: the last floor height stays.
    zTSpatialState nowhere = overPool;
    // The state passed in is an input too: the last floor height it carries is what floorY falls
    // back to. That is why this one starts as a copy of a state that has seen a floor.
    character->ProbeSpatialState(zVECTOR3(5000, 100, 0), nowhere);
    EXPECT_EQ(nowhere.floorY, overPool.lastFloorY);
    EXPECT_EQ(nowhere.floorPoly, nullptr);
}

// A platform that carries what stands on it, and a character's vob.
class CarrierVob : public zCVob {
public:
    int IsAutoLinkMover() const override { return carries; }
    int carries = 1;
};
class RiderVob : public zCVob {
public:
    int CharacterKind() override { return 1; }
};

// Linking is a side effect of the probe: when the floor below belongs to a vob that carries,
// ProbeSpatialState makes it the parent of the character's vob. The first round, with a plate that
// does not carry, shows that standing on a vob is not enough for that.
TEST_F(CharacterLevelTest, StandingOnACarryingVobRidesAlong) {
    level.Horizontal(0, -500, -500, 500, 500);
    // Start is not used here, so the world is built directly. It has to exist before the vobs are
    // inserted below.
    fx.Build(level);
    for (int carries : {0, 1}) {
        auto* carrier = new CarrierVob();
        carrier->carries = carries;
        auto* plate = new BoxVisual(zTAlignedBox3D(zVECTOR3(-100, -10, -100), zVECTOR3(100, 0, 100)));
        carrier->SetVisual(plate);
        // The vob holds its own reference to the visual after SetVisual, so the one from creation
        // is given back.
        plate->Release();
        // The plates reach 100 to both sides, so with centres at x = 0 and x = 300 a gap of 100
        // lies between them. The rider of the second round can't touch the first plate, which is
        // still in the world.
        carrier->SetWorldPos(zVECTOR3(300.0f * carries, 20, 0));  // side by side
        carrier->SetCollDetDyn(true);
        fx.world->InsertVob(carrier);
        fx.vobs.push_back(carrier);
        auto* rider = new RiderVob();
        auto* body = new BoxVisual(zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)));
        rider->SetVisual(body);
        body->Release();
        // The plate's top is at its vob's origin, height 20, so the rider's origin stands at 20 +
        // 90.5 = 110.5.
        const zVECTOR3 at(300.0f * carries, 20 + kStand, 0);
        rider->SetWorldPos(at);
        rider->SetCollDetDyn(true);
        fx.world->InsertVob(rider);
        fx.vobs.push_back(rider);
        auto walker = MakeMover<TestCharacter>(rider, at);
        zTSpatialState state;
        walker->ProbeSpatialState(at, state);
        EXPECT_TRUE(state.flags & zTSpatialState::FLAG_FLOOR_IS_VOB);
        EXPECT_EQ(rider->GetParentVob(), carries ? carrier : nullptr);
        // Getting a parent must not move the rider: its world position is the same as before the
        // link.
        EXPECT_EQ(rider->GetWorldPos(), at);
    }
}

TEST_F(CharacterLevelTest, TheProbesAreDrawnWhileTheWorldShowsItsRays) {
    level.Horizontal(0, -500, -500, 500, 500);
    Start(zVECTOR3(0, kStand, 0), 0);
    zCVob* eye = fx.AddVob(zVECTOR3(0, 100, -800), zTAlignedBox3D(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1)));
    // The lines are counted with an active camera in place, looking from 800 units behind the
    // character.
    zCViewCamera camera;
    camera.SetCameraVob(eye);
    camera.MakeActive();
    for (int show : {0, 1}) {
        fx.world->SetShowTraceRays(show);
        // The line cache is shared by the whole program and may already hold lines, so the
        // difference is checked and not the total.
        const int before = zlineCache.GetCount();
        zTSpatialState state;
        character->ProbeSpatialState(zVECTOR3(0, kStand, 0), state);
        EXPECT_EQ(zlineCache.GetCount() - before, show ? 2 : 0);  // floor and ceiling
    }
    fx.world->SetShowTraceRays(0);
    // The camera is a local object, while activeCam outlives the test. Both the vob and the global
    // pointer are let go here, or the pointer would be left on a destroyed camera.
    camera.SetCameraVob(nullptr);
    zCViewCamera::activeCam = nullptr;
}

TEST_F(CharacterLevelTest, SwimmersFollowTheSurfaceAndDiversUnderRockAreSubmerged) {
    level.Horizontal(0, -500, -500, 500, 500);
    level.Horizontal(300, -500, -500, 0, 500, false, level.water);
    level.Horizontal(300, -500, -500, 0, 500, true, level.water);
    level.Horizontal(500, -500, -500, 500, 500, false);
    Start(zVECTOR3(-100, 250, 0), zCHAR_CONFIG_FOLLOW_FLOOR);
    character->movementMode = zCHAR_MOVE_SWIM;
    const zVECTOR3 at = Walk(zVECTOR3(-90, 250, 0));
    // The surface takes the place of the floor: standing is 0.5 + 90 = 90.5, and swimming is 299.5
    // + 90 = 389.5. The height of 250 asked for is overruled.
    EXPECT_EQ(at, zVECTOR3(-90, 299.5f + 90.0f, 0));  // the root kept at the surface
    EXPECT_EQ(character->GetSpatialState().waterY, 299.5f);  // seen from below, half a unit under it

    // Under rock without water a diver counts as deep under water; a walker
    // keeps the floor's height.
    zTSpatialState state;
    // The water ends at x = 0, so at x = 200 there is just the rock at 500. The same probe is read
    // in two movement modes, because without a surface the mode decides what waterY becomes.
    character->movementMode = zCHAR_MOVE_DIVE;
    character->ProbeSpatialState(zVECTOR3(200, 100, 0), state);
    EXPECT_NEAR(state.ceilingY, 499.5f, 1e-3f);
    // With the surface put 100000 above the ceiling, any depth worked out from waterY is huge and
    // the diver stays a diver. For the walker below, waterY equals floorY, which makes the depth
    // zero.
    EXPECT_EQ(state.waterY, state.ceilingY + 100000.0f);
    character->movementMode = zCHAR_MOVE_WALK;
    character->ProbeSpatialState(zVECTOR3(200, 100, 0), state);
    EXPECT_EQ(state.waterY, state.floorY);
}

TEST_F(CharacterLevelTest, TheHeadProbeLiftsTheWallProbes) {
    level.Horizontal(0, -500, -500, 500, 500);
    // The ledge begins at 190, above the top of the character's box at 90.5 + 90 = 180.5. Probes
    // at body height pass under it, while one at 207.5 meets it.
    level.WallX(100, 190, 230, -500, 500);  // a ledge at head height
    for (bool head : {false, true}) {
        Start(zVECTOR3(80, kStand, 0),
              static_cast<uint8_t>(zCHAR_CONFIG_SOFT_COLLISION | (head ? zCHAR_CONFIG_HEAD_PROBE : 0)));
        // The step runs along the ledge. At x = 80 with a half width of 30 the body reaches to
        // 110, past the ledge at 100, so the side probe decides alone.
        Walk(zVECTOR3(80, kStand, 10));
        // The head is 0.65 of the rest height above the origin: 207.5.
        EXPECT_EQ((character->softBits & zCHAR_SOFT_RIGHT) != 0, head);
    }
}

TEST_F(CharacterLevelTest, APlayerEasesTowardsTheFloorAhead) {
    level.Horizontal(0, -500, -500, 100, 500);
    level.Horizontal(20, 100, -500, 500, 500);
    level.WallX(100, 0, 20, -500, 500);
    for (bool player : {false, true}) {
        Start(zVECTOR3(0, kStand, 0), static_cast<uint8_t>(zCHAR_CONFIG_SOFT_COLLISION | zCHAR_CONFIG_FOLLOW_FLOOR |
                                                           (player ? zCHAR_CONFIG_IS_PLAYER : 0)));
        // The velocity belongs to the physics body, so physics is enabled before it is assigned.
        // The look ahead depends on it: 1000 units a second for a tenth of a second gives the 100
        // units.
        vob->EnablePhysics(true);
        vob->GetPhysicsBody()->AssignVelocity(zVECTOR3(1000, 0, 0));
        const zVECTOR3 at = Walk(zVECTOR3(10, kStand, 0));
        if (!player) {
            EXPECT_EQ(at.y, kStand);
            continue;
        }
        // The floor 100 units ahead is 19.5 higher; a tenth of a second of
        // motion eases a weighted part of that in.
        const float q = 10.0f * 1000.0f / (1000.0f * 1000.0f);
        // With q = 0.01 the weight is 0.1 / 1.1, about 0.091. Of the 19.5 units some 1.77 are
        // taken in this move, which gives a height of about 92.27.
        EXPECT_NEAR(at.y, kStand + (20.0f - 0.5f) * 10.0f * q / (10.0f * q + 1.0f), 1e-3f);
    }
}

TEST_F(CharacterLevelTest, AvoidingDropsStopsAtAnEdgeDeeperThanAStep) {
    level.Horizontal(0, -500, -500, 100, 500);
    // The lower floor is 100 down, twice the step height, and there is no wall polygon between the
    // two levels. Only the floor probe can notice the edge.
    level.Horizontal(-100, 100, -500, 500, 500);
    for (bool avoid : {true, false}) {
        Start(zVECTOR3(90, kStand, 0),
              static_cast<uint8_t>(zCHAR_CONFIG_FOLLOW_FLOOR | (avoid ? zCHAR_CONFIG_AVOID_DROPS : 0)));
        const zVECTOR3 at = Walk(zVECTOR3(110, kStand, 0));
        if (avoid) {
            EXPECT_EQ(at, zVECTOR3(90, kStand, 0));
            EXPECT_EQ(character->hardBits, zCHAR_HARD_DROP_TOO_DEEP);
        } else {
            // Following the floor does not pull the character down a drop this deep. The height
            // stays as it was, while the spatial state already holds the new floor at -100 + 0.5.
            EXPECT_EQ(at, zVECTOR3(110, kStand, 0));  // walks off; falling is the AI's
            EXPECT_EQ(character->GetSpatialState().floorY, -99.5f);
        }
    }
}

TEST_F(CharacterLevelTest, WallsAreSlidAlongOnlyAtAGlancingAngle) {
    level.Horizontal(0, -500, -500, 500, 500);
    // The wall is the second polygon added, which the check of contactPolys against
    // `level.polys[1]` below relies on.
    ASSERT_EQ(level.WallX(100, 0, 300, -500, 500)->GetNormal(), zVECTOR3(-1, 0, 0));
    const struct {
        const char* why;
        float degreesFromNormal;
        bool slides;
    } cases[] = {{"walking into the wall", 20.0f, false}, {"walking along the wall", 90.0f, true}};
    for (const auto& c : cases) {
        // The character starts 20 from the wall with a half width of 30, so the side probe touches
        // in both cases. Only the direction of the move tells them apart.
        Start(zVECTOR3(80, kStand, 0), zCHAR_CONFIG_SOFT_COLLISION | zCHAR_CONFIG_SLIDE_ALONG_WALLS);
        const float a = c.degreesFromNormal * 0.017453292f;
        // The angle is measured from the wall's axis: 20 degrees gives about (9.4, 0, 3.4), mostly
        // into the wall, and 90 degrees gives (0, 0, 10), straight along it.
        const zVECTOR3 move = zVECTOR3(std::cos(a), 0, std::sin(a)) * 10.0f;
        const zVECTOR3 at = Walk(zVECTOR3(80, kStand, 0) + move);
        EXPECT_TRUE(character->softBits & zCHAR_SOFT_RIGHT) << c.why;
        EXPECT_EQ(character->contactPolys[3], level.polys[1].get()) << c.why;
        EXPECT_NEAR(character->collisionNormal.x, -1.0f, 1e-3f) << c.why;
        EXPECT_LT(at.x, 80.0f) << c.why;  // pushed back from the wall
        if (c.slides) {
            EXPECT_TRUE(character->softBits & zCHAR_SOFT_FACING_WALL) << c.why;
            // (The motion is normalised with the fast inverse square root.)
            EXPECT_NEAR(std::fabs(character->turnValue), 1.0f, 0.005f) << c.why;
            // A turn of 100 ms, of which this frame already took its part.
            EXPECT_NEAR(character->turnTimer, 100.0f - ztimer.frameMillis, 0.5f) << c.why;
            // The slide adds to the motion along the wall, so the character gets further than the
            // 10 it asked for, and its heading is turned as well.
            EXPECT_GT(at.z, 10.0f) << c.why;
            EXPECT_FALSE(character->trafoNew.GetAxisZ().IsNearlyEqual(zVECTOR3(0, 0, 1))) << c.why;
        } else {
            EXPECT_FALSE(character->softBits & zCHAR_SOFT_FACING_WALL) << c.why;
            EXPECT_EQ(character->turnTimer, 0.0f) << c.why;
            EXPECT_EQ(character->trafoNew.GetAxisZ(), zVECTOR3(0, 0, 1)) << c.why;
        }
    }
}

TEST_F(CharacterLevelTest, AMoveNeedingAThirdPassIsCancelled) {
    level.Horizontal(0, -500, -500, 500, 500);
    // The ceiling of 150 covers the whole floor, so a body of 180 fits nowhere. Sliding to another
    // spot can't help, and the pass after the slide fails again.
    level.Horizontal(150, -500, -500, 500, 500, false);  // lower than the character
    Start(zVECTOR3(0, kStand, 0), zCHAR_CONFIG_SLIDE_ALONG_WALLS | zCHAR_CONFIG_FOLLOW_FLOOR);
    const zVECTOR3 at = Walk(zVECTOR3(10, kStand, 0));
    EXPECT_EQ(at, zVECTOR3(0, kStand, 0));
    // A cancelled move takes back the turn that the slide would have started. The bits of both
    // passes stay set, so the caller can see what was tried.
    EXPECT_EQ(character->turnTimer, 0.0f);
    EXPECT_TRUE(character->hardBits & zCHAR_HARD_SLID_ALONG_WALL);
    EXPECT_TRUE(character->hardBits & zCHAR_HARD_CEILING_TOO_LOW);
}

TEST_F(CharacterLevelTest, WithoutAModelOrALevelTheCharacterMovesFreely) {
    level.Horizontal(0, -500, -500, 500, 500);
    level.WallX(100, 0, 300, -500, 500);
    Start(zVECTOR3(80, kStand, 0), zCHAR_CONFIG_SOFT_COLLISION | zCHAR_CONFIG_FOLLOW_FLOOR);
    // Without a model there is no shape to test with, so the character goes straight through the
    // wall at 100 and gives no limit for its step size.
    character->hasModel = false;
    EXPECT_EQ(Walk(zVECTOR3(150, kStand, 0)), zVECTOR3(150, kStand, 0));
    EXPECT_EQ(character->StepSizeHint(), 0.0f);
    // A wall in the way stops the centre short of it.
    character->hasModel = true;
    // The free move left the character behind the wall, so it is put back in front before the
    // model is used.
    character->trafoNew.SetPosition(zVECTOR3(80, kStand, 0));
    character->config = zCHAR_CONFIG_FOLLOW_FLOOR;
    const zVECTOR3 at = Walk(zVECTOR3(120, kStand, 0));
    EXPECT_TRUE(character->hardBits & zCHAR_HARD_CENTER_HIT);
    // The wall is met halfway, 20 of 40 units. The ratio of the squared distances is 0.25, and
    // with the factor 0.95 the move is 9.5 long and ends at x = 89.5.
    EXPECT_NEAR(at.x, 80.0f + 40.0f * 0.25f * 0.95f, 1e-3f);  // squared-distance ratio
    // The hint follows the half width of the box, which is 30: 1.08 * 30 = 32.4.
    EXPECT_FLOAT_EQ(character->StepSizeHint(), 1.08f * 30.0f);
}

// ---- character against character ------------------------------------------------

class CharacterContactTest : public testing::Test {
protected:
    void SetUp() override {
        a.trafoOld = a.trafoNew = zMATRIX4::Identity;
        b.trafoOld = b.trafoNew = zMATRIX4::Identity;
    }
    // A's test at a sample position, B resting at the origin.
    bool Test(const zVECTOR3& from, const zVECTOR3& sample, zCCollisionReport** report) {
        // The way from `from` to `sample` tells the test whether A approaches B or leaves it. The
        // shapes are compared at `sample`, and 0.5 is the time that ends up in the report.
        a.trafoOld.SetPosition(from);
        zMATRIX4 at = a.trafoOld;
        at.SetPosition(sample);
        return zCollTestCharacterVsCharacter(0.5f, &a, at, &b, b.trafoOld, report);
    }

    WorldFixture fx;
    TestCharacter a;
    TestNpcCollObject b;
};

TEST_F(CharacterContactTest, CoincidentCharactersAreSeparatedUpwards) {
    zCCollisionReport* report = nullptr;
    // A result of true does not promise a report: for coincident characters that move apart, the
    // pointer stays null. Callers have to check it before use.
    EXPECT_TRUE(Test(zVECTOR3(0, 0, 0), zVECTOR3(0.2f, 0, 0), &report));  // moving apart
    EXPECT_EQ(report, nullptr);
    EXPECT_TRUE(Test(zVECTOR3(0.3f, 0, 0), zVECTOR3(0.1f, 0, 0), &report));  // approaching
    ASSERT_NE(report, nullptr);
    // With the centres this close there is no usable direction between them, so up and down are
    // taken as the normals.
    EXPECT_EQ(report->normal0, zVECTOR3(0, 1, 0));
    EXPECT_EQ(report->normal1, zVECTOR3(0, -1, 0));
    EXPECT_EQ(report->contactPoint, zVECTOR3(0, 0, 0));
    EXPECT_EQ(report->time, 0.5f);

    b.lifeless = true;  // lifeless characters never collide with characters
    report = nullptr;
    EXPECT_FALSE(Test(zVECTOR3(0.3f, 0, 0), zVECTOR3(0.1f, 0, 0), &report));
    EXPECT_EQ(report, nullptr);
}

TEST_F(CharacterContactTest, APushedCharacterGivesItsPusherTenSimpleContacts) {
    zCVob* pusher = fx.AddVob(zVECTOR3(0, 0, 0), zTAlignedBox3D(), false);
    a.SetClientVob(pusher);
    b.RecordPusher(pusher);
    int contacts = 0;
    for (int i = 0; i < 12; ++i) {
        zCCollisionReport* report = nullptr;
        // The characters are 200 apart, far beyond their shapes, so a contact here can come just
        // from the recorded pusher. The budget is spent after ten, and the last two of the twelve
        // tries find nothing.
        if (!Test(zVECTOR3(300, 0, 0), zVECTOR3(200, 0, 0), &report)) continue;
        ++contacts;
        EXPECT_EQ(report->normal0, zVECTOR3(-1, 0, 0));
        // The contact lies midway between the centres at 200 and 0, and the normal points from A
        // to B.
        EXPECT_EQ(report->contactPoint, zVECTOR3(100, 0, 0));
    }
    EXPECT_EQ(contacts, 10);  // then the shapes decide, and these are far apart
    // Others get no simple contact.
    b.RecordPusher(nullptr);
    EXPECT_FALSE(Test(zVECTOR3(300, 0, 0), zVECTOR3(200, 0, 0), nullptr));
}

TEST_F(CharacterContactTest, OverlappingShapesReportTheCachedDirection) {
    zCVob* vobA = fx.AddVob(zVECTOR3(0, 0, 0), zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)), false);
    zCVob* vobB = fx.AddVob(zVECTOR3(0, 0, 0), zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)), false);
    a.SetClientVob(vobA);
    b.SetClientVob(vobB);
    // The pair cache is shared between tests. It is emptied first so that no older direction is
    // found, and again at the end because its entries are looked up by vobs that belong to this
    // fixture.
    ClearPairCache();
    zCCollisionReport* report = nullptr;
    // Radii 36 each: touching below a centre distance of 72.
    EXPECT_FALSE(Test(zVECTOR3(100, 0, 0), zVECTOR3(80, 0, 0), &report));
    ASSERT_TRUE(Test(zVECTOR3(100, 0, 0), zVECTOR3(70, 0, 0), &report));
    EXPECT_TRUE(report->normal0.IsNearlyEqual(zVECTOR3(-1, 0, 0)));
    EXPECT_TRUE(LookupPairCache(vobA, vobB)->direction.IsNearlyEqual(zVECTOR3(-1, 0, 0)));
    // Moving away from B along the axis is no contact.
    EXPECT_FALSE(Test(zVECTOR3(60, 0, 0), zVECTOR3(70, 0, 0), &report));
    ClearPairCache();
}

TEST(CharacterResponseMathTest, SlideDisplacementDropsTheFallIntoTheOther) {
    // Falling onto the other (normal pointing down towards it).
    const zVECTOR3 fall = zCharacterSlideDisplacement(zVECTOR3(0, -1, 0), 13.0f, zVECTOR3(3, -4, 0));
    EXPECT_EQ(fall, zVECTOR3(0, 0, 0));
    // Passing by: the tangential part keeps the length of the move.
    const zVECTOR3 past = zCharacterSlideDisplacement(zVECTOR3(1, 0, 0), 0.0f, zVECTOR3(0, 0, 10));
    EXPECT_NEAR(past.Length(), 10.0f, 1e-4f);
    // The sideways part is then what is left of the length: the square root of 100 - 9, about 9.54
    // along z.
    EXPECT_NEAR(past.x, -3.0f, 1e-5f);  // a retreat of 3 along the normal
    // Clearance beyond 3 is approached by half, never beyond the move.
    const zVECTOR3 approach = zCharacterSlideDisplacement(zVECTOR3(1, 0, 0), 1003.0f, zVECTOR3(5, 0, 0));
    // Half of 1003 - 3 would be 500, which is cut to the length of the move, 5.
    EXPECT_NEAR(approach.x, 5.0f, 1e-5f);
}

TEST(CharacterResponseMathTest, OnlyTheTurnAboutTheUprightAxisIsKept) {
    zMATRIX4 before = zMATRIX4::Identity;
    before.SetPosition(zVECTOR3(5, 0, 0));
    zMATRIX4 wanted;
    wanted.SetToAxisRotation(zVECTOR3(0, 1, 0), 30.0f);
    zMATRIX4 tilt;
    tilt.SetToAxisRotation(zVECTOR3(1, 0, 0), 20.0f);
    // The wanted turn mixes 30 degrees about the upright axis with a tilt of 20. `yaw` holds the
    // first part alone, for comparison.
    wanted = wanted * tilt;
    wanted.SetPosition(zVECTOR3(9, 0, 0));
    zMATRIX4 yaw;
    yaw.SetToAxisRotation(zVECTOR3(0, 1, 0), 30.0f);

    TestCharacter upright;  // merged horizontal radii: symmetric about y
    const zMATRIX4 turned = zCharacterRotationResponse(upright, before, wanted, zVECTOR3(0, 1, 0), false);
    EXPECT_TRUE(turned.GetAxisY().IsNearlyEqual(zVECTOR3(0, 1, 0)));
    // The product of two vectors is their dot product, so 1 means that both unit axes point the
    // same way.
    EXPECT_NEAR(turned.GetAxisZ() * yaw.GetAxisZ(), 1.0f, 1e-3f);
    // Just the rotation is answered for: the position is that of `before`, 5, and not the wanted
    // 9.
    EXPECT_EQ(turned.GetPosition(), zVECTOR3(5, 0, 0));

    // A shape without an upright axis refuses the turn when several contacts
    // pull at it.
    TestCharacter flat;
    // Half widths of 50 and 10 make a turn about the upright axis change the room the shape takes
    // up. With the last argument false the old transform comes back unchanged, and with true the
    // turn is accepted.
    flat.model.collisionBox = zTAlignedBox3D(zVECTOR3(-50, -90, -10), zVECTOR3(50, 90, 10));
    EXPECT_EQ(zCharacterRotationResponse(flat, before, wanted, zVECTOR3(0, 1, 0), false), before);
    EXPECT_NE(zCharacterRotationResponse(flat, before, wanted, zVECTOR3(0, 1, 0), true), before);
}

class CharacterResponseTest : public CharacterContactTest {};

TEST_F(CharacterResponseTest, RelativeNormalSpeedBelowMinus300CountsAsNothing) {
    zCCollObjectLevelPolys wall;
    const struct {
        float speed;
        // The change is the same 150 at -299 and at 50, so it does not grow with the speed. At
        // -300 the partners already part fast enough, and the velocity is left alone.
        float expected;  // a partner 10000 times as heavy: the character bounces almost fully
    } cases[] = {{-299.0f, -299.0f - 150.0f}, {-300.0f, -300.0f}, {50.0f, 50.0f - 150.0f}};
    for (const auto& c : cases) {
        zCVob* vob = fx.AddVob(zVECTOR3(0, 0, 0), zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)), false);
        vob->EnablePhysics(true);
        vob->GetPhysicsBody()->AssignVelocity(zVECTOR3(0, 0, c.speed));
        auto character = MakeMover<TestCharacter>(vob, zVECTOR3(0, 0, -5));
        zCCollisionReport report;
        // The normal points from the character to its partner along z, so a positive speed closes
        // in and a negative one moves apart.
        report.normal0 = zVECTOR3(0, 0, 1);
        report.collObject0 = character.get();
        report.collObject1 = &wall;
        int again = 0;
        character->RespondToCollisions({&report}, again);
        EXPECT_EQ(again, 1);
        EXPECT_NEAR(vob->GetPhysicsBody()->GetVelocity().z, c.expected, 0.05f) << c.speed;
        EXPECT_EQ(character->trafoNew.GetAxisZ(), zVECTOR3(0, 0, 1));
    }
}

TEST_F(CharacterResponseTest, AResponseAsksForAnotherPassAndKeepsTheCharacterUpright) {
    zCVob* vob = fx.AddVob(zVECTOR3(0, 0, 0), zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)), false);
    auto character = MakeMover<TestCharacter>(vob, zVECTOR3(0, -10, 0));
    character->rotationChanged = 1;
    character->trafoNew.SetToAxisRotation(zVECTOR3(1, 0, 0), 30.0f);  // a tilt is never taken
    // The position is set after the rotation, since SetToAxisRotation writes the matrix anew. The
    // character has then sunk 10 into a partner below it.
    character->trafoNew.SetPosition(zVECTOR3(0, -10, 0));
    zCCollObjectLevelPolys floor;
    zCCollisionReport report;
    report.normal0 = zVECTOR3(0, -1, 0);
    report.collObject1 = &floor;
    int again = 0;
    character->RespondToCollisions({&report}, again);
    EXPECT_EQ(again, 1);
    EXPECT_TRUE(character->trafoNew.GetAxisY().IsNearlyEqual(zVECTOR3(0, 1, 0)));
    EXPECT_GE(character->trafoNew.GetPosition().y, 0.0f);  // no further down into the other
}

// A character whose visual is a model reads the model's boxes.
class ModelInfoProbe : public zCCollObjectCharacter {
public:
    // Opens the model lookup of the base class to the test, which needs no collision run for it.
    bool Read(zTCharacterModelInfo& info) const { return GetModelInfo(info); }
};

TEST(CharacterModelInfoTest, AModelVisualGivesItsBoxesAndRoot) {
    auto* proto = new zCModelPrototype;
    proto->SetModelProtoName("PROBE");
    modeltest::MakeSkeleton(*proto, 3);
    proto->PrepareAnis();
    // This reference belongs to the test and keeps the prototype alive until the model built on it
    // is gone. It is given back last.
    proto->AddReference();
    auto* model = new zCModel(proto);
    auto* vob = new zCVob;
    vob->SetVisual(model);
    ModelInfoProbe probe;
    probe.SetClientVob(vob);
    zTCharacterModelInfo info;
    ASSERT_TRUE(probe.Read(info));
    EXPECT_EQ(info.restBox.maxs.y, model->GetRestBox().maxs.y);
    EXPECT_EQ(info.collisionBox.maxs.x, model->GetCollisionBox().maxs.x);
    EXPECT_EQ(info.collisionBox.maxs.y, 40.0f);
    EXPECT_FALSE(info.flyAniActive);
    EXPECT_EQ(info.collisionVolumeScale, 1.0f);
    // The probe lives until the end of the test, longer than the vob, so it lets go of the vob
    // before that is released.
    probe.SetClientVob(nullptr);
    vob->Release();
    model->Release();
    proto->DropReference();
}

}  // namespace
