// Collision through the world's movement phase: the world hands a moving
// vob's collision object, the level polygons and the other vobs to the
// detector, and the responses decide where the vob ends.
#include "engine/spatial/tests/collision_testsupport.h"

#include "engine/spatial/zPhysicsBody.h"

#include <gtest/gtest.h>

using namespace ctest;

namespace {

class WorldMoveTest : public testing::Test {
protected:
    WorldFixture fx;
    Level level;
};

TEST_F(WorldMoveTest, AFallingArrowStopsOnTheFloorAndBouncesOff) {
    level.Horizontal(0, -500, -500, 500, 500);
    fx.Build(level);
    zCVob* arrow = fx.AddVob(zVECTOR3(0, 10, 0), zTAlignedBox3D(zVECTOR3(-1, 0, -1), zVECTOR3(1, 4, 1)));
    arrow->SelectCollObjectKind(&zCCollObjectProjectile::kind);
    arrow->SetCollDet(true);
    arrow->EnablePhysics(true);
    arrow->GetPhysicsBody()->AssignVelocity(zVECTOR3(0, -2000, 0));
    arrow->SetWorldPos(zVECTOR3(0, -10, 0));
    // Stopped 5% short of the floor on the way down, then bounced upwards.
    EXPECT_NEAR(arrow->GetWorldPos().y, 0.5f, 1e-3f);
    EXPECT_GT(arrow->GetPhysicsBody()->GetVelocity().y, 0.0f);
    EXPECT_TRUE(arrow->GetPhysicsEnabled());
}

TEST_F(WorldMoveTest, AWalkingCharacterClimbsAStepAndStopsAtAWall) {
    level.Horizontal(0, -500, -500, 100, 500);
    level.Horizontal(40, 100, -500, 300, 500);
    level.WallX(100, 0, 40, -500, 500);
    level.WallX(300, 0, 400, -500, 500);
    fx.Build(level);
    zCVob* npc = fx.AddVob(zVECTOR3(90, 90.5f, 0), zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)));
    npc->SelectCollObjectKind(&zCCollObjectCharacter::kind);
    npc->SetCollDet(true);
    npc->SetWorldPos(zVECTOR3(90, 90.5f, 0));  // the world makes the character object
    auto* character = static_cast<zCCollObjectCharacter*>(npc->GetCollObject());
    ASSERT_NE(character, nullptr);
    character->config = zCHAR_CONFIG_FOLLOW_FLOOR;
    character->stepHeight = 50.0f;
    character->maxSlopeAngle = 0.8f;

    npc->SetWorldPos(zVECTOR3(110, 90.5f, 0));
    EXPECT_EQ(npc->GetWorldPos(), zVECTOR3(110, 130.5f, 0));
    // The wall stops the centre short of it.
    npc->SetWorldPos(zVECTOR3(330, 130.5f, 0));
    EXPECT_LT(npc->GetWorldPos().x, 300.0f);
    EXPECT_TRUE(character->hardBits & zCHAR_HARD_CENTER_HIT);
}

}  // namespace
