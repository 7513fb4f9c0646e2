// The character movement base: limits from the size, jump height, water
// levels, slope reactions and the lean.
#include "engine/world/zAIPlayer.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/tests/zWorldTestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace wtest;

namespace {

// Turns degrees into radians. The slope and ledge limits are read back in radians, so expected
// values written in degrees are multiplied by it.
constexpr float kDeg = std::numbers::pi_v<float> / 180.0f;

class AIPlayerTest : public testing::Test {
protected:
    void SetUp() override {
        host = NewVob("HERO");
        ai = new zCAIPlayer();
        ai->BindVob(host);
    }
    void TearDown() override {
        // The AI goes first, while the test's reference still keeps the vob it was bound to alive.
        ai->Release();
        host->Release();
    }
    TestVob* host = nullptr;
    zCAIPlayer* ai = nullptr;
};

TEST_F(AIPlayerTest, BindingWithoutModelUsesTheDefaultSize) {
    EXPECT_FLOAT_EQ(ai->GetSizeFactor(), 1000.0f / 280.0f);
    EXPECT_FLOAT_EQ(host->GetPhysicsBody()->GetMass(), 80.0f);
    EXPECT_FLOAT_EQ(host->GetPhysicsBody()->GetInverseMass(), 0.0125f);
    // The step height scales with the size factor: 75 * 1000 / 280 is about 267.9, against 75 at
    // size 1.
    EXPECT_FLOAT_EQ(ai->GetMaxStepHeight(), 75.0f * 1000.0f / 280.0f);
    // A model 100 wide, 120 high and 100 deep is of size 1.
    EXPECT_FLOAT_EQ(zCAIPlayer::SizeFactorOfBounds(100, 120, 100), 1.0f);
    // Degenerate sizes keep sane limits.
    ai->ConfigureForSize(0.0f);
    EXPECT_FLOAT_EQ(ai->GetSizeFactor(), 1000.0f / 280.0f);
}

TEST_F(AIPlayerTest, LimitsFollowTheSize) {
    ai->ConfigureForSize(1.0f);
    EXPECT_FLOAT_EQ(ai->GetProbeRadius(), 50.0f);
    EXPECT_FLOAT_EQ(ai->GetChasmProbeDistance(), 50.0f);
    EXPECT_FLOAT_EQ(ai->GetMaxStepHeight(), 75.0f);
    EXPECT_FLOAT_EQ(ai->GetWadeDepth(), 50.0f);
    EXPECT_FLOAT_EQ(ai->GetSwimDepth(), 151.0f);
    EXPECT_FLOAT_EQ(ai->GetAuxHeight(4), 205.0f);
    EXPECT_FLOAT_EQ(ai->GetMaxWalkSlope(), 50.0f * kDeg);
    EXPECT_FLOAT_EQ(ai->GetMaxSlideSlope(), 70.0f * kDeg);
    EXPECT_FLOAT_EQ(ai->GetLedgeAngle1(), 45.0f * kDeg);
    EXPECT_TRUE(ai->EntersWater());
    // Entering water depends on the wade depth: 50 lets the character in, 999999 keeps it out.
    ai->SetWadeDepth(999999.0f);
    EXPECT_FALSE(ai->EntersWater());
}

TEST_F(AIPlayerTest, JumpHeightRoundTrips) {
    ai->ConfigureForSize(1.0f);
    EXPECT_NEAR(ai->GetJumpHeight(), 286.70f, 0.01f);
    for (float h : {1.0f, 50.0f, 286.7f, 1000.0f}) {
        ai->SetJumpHeight(h);
        // The tolerance grows with the height, from 0.00001 at 1 to 0.01 at 1000, because float
        // rounding grows too.
        EXPECT_NEAR(ai->GetJumpHeight(), h, h * 1e-5f) << h;
    }
    // A negative height counts as 0 and reads back as exactly 0.
    ai->SetJumpHeight(-5.0f);
    EXPECT_EQ(ai->GetJumpHeight(), 0.0f);
}

TEST_F(AIPlayerTest, WaterLevelsAndSlopeReactions) {
    ai->ConfigureForSize(1.0f);
    struct Water {
        float depth;
        int level;
    };
    // Both thresholds belong to the deeper level: 49.99 is still level 0, the wade depth of 50
    // gives 1 and the swim depth of 151 gives 2.
    const Water water[] = {{-10.0f, 0}, {49.99f, 0}, {50.0f, 1}, {150.99f, 1}, {151.0f, 2}, {1000.0f, 2}};
    for (const Water& w : water) EXPECT_EQ(ai->WaterLevelForDepth(w.depth), w.level) << w.depth;

    struct Slope {
        float degrees;
        zCAIPlayer::zTSlopeReaction reaction;
    };
    // The walk limit of 50 degrees still walks, but the slide limit of 70 already bounces. At 180
    // degrees the answer is walk again.
    const Slope slopes[] = {{0.0f, zCAIPlayer::zSLOPE_WALK},    {50.0f, zCAIPlayer::zSLOPE_WALK},
                            {50.1f, zCAIPlayer::zSLOPE_SLIDE},  {69.9f, zCAIPlayer::zSLOPE_SLIDE},
                            {70.0f, zCAIPlayer::zSLOPE_BOUNCE}, {120.0f, zCAIPlayer::zSLOPE_BOUNCE},
                            {180.0f, zCAIPlayer::zSLOPE_WALK}};
    for (const Slope& s : slopes) EXPECT_EQ(ai->ClassifySlope(s.degrees * kDeg), s.reaction) << s.degrees;
}

TEST_F(AIPlayerTest, TheLeanReturnsTwiceAsFastAsItBuilds) {
    EXPECT_FLOAT_EQ(ai->GetTiltTarget(), 1.0f);
    EXPECT_FLOAT_EQ(ai->StepTilt(100.0f), 0.15f);  // 100 ms * 0.003 * 0.5
    // A full lean of 1 is a roll of 10 degrees, so 0.15 gives 1.5.
    EXPECT_FLOAT_EQ(ai->GetTiltRollDegrees(), 1.5f);
    // The step would be 1000 * 0.003 * 0.5 = 1.5, taking the lean from 0.15 to 1.65; it is held at
    // the target.
    ai->StepTilt(1000.0f);
    EXPECT_FLOAT_EQ(ai->GetTiltCurrent(), 1.0f);  // no overshoot
    ai->SetTiltTarget(0.0f);
    EXPECT_FLOAT_EQ(ai->StepTilt(100.0f), 0.7f);  // 100 ms * 0.003
    // A step of 3 from 0.7 would end at -2.3; the lean stops at the target of 0.
    ai->StepTilt(1000.0f);
    EXPECT_FLOAT_EQ(ai->GetTiltCurrent(), 0.0f);
}

}  // namespace
