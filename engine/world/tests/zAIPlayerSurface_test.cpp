// Surface effects of the character movement base: blood marks and their
// fading, the weapon trail, and effects that need particle emitters.
#include "engine/sky/zParticle.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/sky/zQuadMark.h"
#include "engine/world/tests/aiplayer_testsupport.h"

#include <gtest/gtest.h>

using namespace aitest;

namespace {

class AIPlayerSurfaceTest : public testing::Test {
protected:
    void SetUp() override {
        savedFrame = ztimer.frameMillis;
        ztimer.SetFrameTime(10.0f);
        level.Floor(0, -5000, -5000, 5000, 5000);
        level.Build();
    }
    void TearDown() override { ztimer.SetFrameTime(savedFrame); }
    float savedFrame = 0.0f;
    Level level;
};

// A bleeding character walking diagonally drops a mark per step; a mark
// vob that has grown beyond 500 x 500 units starts a new one; all but the
// newest three marks fade, and faded marks that were not drawn lately go.
TEST_F(AIPlayerSurfaceTest, BloodMarksGrowFadeAndGo) {
    ASSERT_EQ(zCParticleFX::GetNumEmitterDefs(), 0);
    Character hero(level, zVECTOR3(-3000, 1, -3000));
    hero.ai->SetBleeding(1.0f);
    for (int step = 0; step < 9; ++step) {
        hero.vob->SetWorldPos(zVECTOR3(-3000 + 600.0f * step, 1, -3000 + 600.0f * step));
        hero.Frame();
        hero.ai->UpdateSurfaceEffects();
    }
    ASSERT_EQ(hero.ai->GetNumBloodMarks(), 5u);
    int marks = 0;
    for (size_t i = 0; i < hero.ai->GetNumBloodMarks(); ++i) {
        zCVob* markVob = hero.ai->GetBloodMarkVob(i);
        ASSERT_NE(markVob, nullptr);
        EXPECT_EQ(markVob->GetHomeWorld(), level.world);
        EXPECT_TRUE(markVob->GetDontWriteIntoArchive());
        auto* mark = dynamic_cast<zCQuadMark*>(markVob->GetVisual());
        ASSERT_NE(mark, nullptr);
        marks += mark->CountMarks();
    }
    EXPECT_EQ(marks, 9);
    // Without emitters nothing else was made and the ring timer stands.
    EXPECT_EQ(hero.ai->GetWaterRingVob(), nullptr);
    EXPECT_EQ(hero.ai->GetWaterRingTimer(), 0.0f);

    // Two frames of fading with five marks: only the oldest two fade.
    EXPECT_LT(hero.ai->GetBloodMarkFade(0), 1.0f);
    EXPECT_LT(hero.ai->GetBloodMarkFade(1), 1.0f);
    for (size_t i = 2; i < 5; ++i) EXPECT_EQ(hero.ai->GetBloodMarkFade(i), 1.0f) << i;

    // A long frame fades the old marks out; the one drawn just now stays.
    zCVob* oldest = hero.ai->GetBloodMarkVob(0);
    zCVob* drawn = hero.ai->GetBloodMarkVob(1);
    oldest->SetLastTimeDrawn(level.world->GetFrameCounter() - 10);
    drawn->SetLastTimeDrawn(level.world->GetFrameCounter());
    hero.ai->SetBleeding(0.0f);
    ztimer.SetFrameTime(200000.0f);
    hero.ai->UpdateSurfaceEffects();
    ASSERT_EQ(hero.ai->GetNumBloodMarks(), 4u);
    EXPECT_EQ(hero.ai->GetBloodMarkVob(0), drawn);
    EXPECT_LT(hero.ai->GetBloodMarkFade(0), 0.0f);

    hero.ai->ReleaseEffects();
    EXPECT_EQ(hero.ai->GetNumBloodMarks(), 0u);
}

// In deep water swimming goes on without a new request; the collision
// object swims with it.
TEST_F(AIPlayerSurfaceTest, SwimmingPersists) {
    Level pool;
    pool.Floor(-400, -500, -500, 500, 500);
    pool.Water(0, -500, -500, 500, 500);
    pool.Build();
    Character swimmer(pool, zVECTOR3(0, -100, 0));
    swimmer.ai->SetNextMoveState(zCAIPlayer::zMOVE_SWIM);
    swimmer.Frame();
    ASSERT_EQ(swimmer.ai->GetMoveState(), zCAIPlayer::zMOVE_SWIM);
    ASSERT_EQ(swimmer.ai->GetNextMoveState(), zCAIPlayer::zMOVE_GROUND);
    swimmer.ai->UpdateSurfaceEffects();
    EXPECT_EQ(swimmer.ai->GetNextMoveState(), zCAIPlayer::zMOVE_SWIM);
    EXPECT_EQ(swimmer.Coll()->movementMode, zCAIPlayer::zCOLL_SWIM);
    // On dry land a request is needed every frame.
    Character walker(level, zVECTOR3(0, 1, 0));
    walker.ai->SetNextMoveState(zCAIPlayer::zMOVE_SWIM);
    walker.Frame();
    walker.ai->UpdateSurfaceEffects();
    EXPECT_EQ(walker.ai->GetNextMoveState(), zCAIPlayer::zMOVE_GROUND);
}

// A stamped mark goes into the current mark vob; no world, no mark.
TEST_F(AIPlayerSurfaceTest, StampQuadMark) {
    Character hero(level, zVECTOR3(0, 1, 0));
    hero.ai->StampQuadMark(zVECTOR3(0, 50, 0), zVECTOR3(0, -100, 0), 30.0f, true, nullptr);
    hero.ai->StampQuadMark(zVECTOR3(10, 50, 0), zVECTOR3(0, -100, 0), 30.0f, false, nullptr);
    ASSERT_EQ(hero.ai->GetNumBloodMarks(), 1u);
    auto* mark = dynamic_cast<zCQuadMark*>(hero.ai->GetBloodMarkVob(0)->GetVisual());
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->CountMarks(), 2);
    EXPECT_EQ(mark->GetDefaultMaterial()->GetTextureName(), zSTRING("ZBLOODSPLAT2.TGA"));
    level.world->DetachVob(hero.vob);
    EXPECT_EQ(hero.ai->GetNumBloodMarks(), 0u) << "the marks left with the host";
    EXPECT_EQ(hero.ai->GetBloodMark(), nullptr);
}

// The weapon trail: one strip per character, alpha 0.6 for a character of
// kind 1, grey light without an outdoor sky; no frame time, no segment.
TEST_F(AIPlayerSurfaceTest, WeaponTrail) {
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        Character hero(level, zVECTOR3(0, 1, 0));
        hero.vob->characterKind = kind;
        hero.ai->UpdateWeaponTrail(zVECTOR3(0, 100, 0), zVECTOR3(0, 150, 50));
        hero.ai->UpdateWeaponTrail(zVECTOR3(10, 100, 0), zVECTOR3(10, 150, 50));
        zCVob* trailVob = hero.ai->GetWeaponTrailVob();
        ASSERT_NE(trailVob, nullptr);
        auto* strip = dynamic_cast<zCPolyStrip*>(trailVob->GetVisual());
        ASSERT_NE(strip, nullptr);
        EXPECT_FLOAT_EQ(strip->GetAlpha(), (kind == 1 ? 0.6f : 1.0f) * 255.0f);
        EXPECT_EQ(strip->GetCapacity(), 256);
        EXPECT_EQ(strip->GetNumUsed(), 2);
        EXPECT_EQ(strip->GetMaterial()->GetTextureName(), zSTRING("ZWEAPONTRAIL.TGA"));
        // (100 * 0.587 + 100 * 0.299 + 100 * 0.114 + 100) / 255 of 255.
        EXPECT_EQ(strip->GetMaterial()->GetColor().alpha, 200);
        EXPECT_EQ(zCAIPlayer::GetTrailColor(), zRGBA(100, 100, 100, 255).GetPacked());
        ztimer.SetFrameTime(0.0f);
        hero.ai->UpdateWeaponTrail(zVECTOR3(20, 100, 0), zVECTOR3(20, 150, 50));
        EXPECT_EQ(strip->GetNumUsed(), 2);
        ztimer.SetFrameTime(10.0f);
        hero.ai->ReleaseEffects();
        EXPECT_EQ(hero.ai->GetWeaponTrailVob(), nullptr);
    }
}

}  // namespace
