// The frame step of the character movement base in small levels built in
// code: water levels, falls and landing, slides and bounces, the lean, the
// collision object's settings and the savegame keys.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/world/tests/aiplayer_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace aitest;

namespace {

class AIPlayerMoveTest : public testing::Test {
protected:
    void SetUp() override {
        savedFrame = ztimer.frameMillis;
        ztimer.SetFrameTime(10.0f);
    }
    void TearDown() override { ztimer.SetFrameTime(savedFrame); }
    float savedFrame = 0.0f;
};

TEST_F(AIPlayerMoveTest, BindingTakesTheModelSizeAndHead) {
    Level level;
    level.Floor(0, -500, -500, 500, 500);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    EXPECT_FLOAT_EQ(hero.ai->GetSizeFactor(), 1.0f);
    EXPECT_NE(hero.ai->GetHeadNode(), nullptr);
    EXPECT_EQ(hero.ai->GetModel(), hero.model);
    EXPECT_NEAR(hero.ai->GetJumpHeight(), 286.70f, 0.01f);
    // Between the hands (30, 60, 10) and (-30, 60, 10) of the model.
    const zVECTOR3 hands = hero.ai->GetHandsPosition();
    EXPECT_NEAR(hands.x, 0.0f, 1e-4f);
    EXPECT_NEAR(hands.y, 61.0f, 1e-4f);
    EXPECT_NEAR(hands.z, 10.0f, 1e-4f);
    // A visual that is not exactly a skeletal model: the frame does nothing.
    auto* other = new zCAIPlayer();
    wtest::TestVob* plain = wtest::NewVob("PLAIN");
    other->PrepareFrame(plain);
    EXPECT_EQ(other->GetVob(), nullptr);
    plain->Release();
    other->Release();
}

// Water depth above the floor against the wading and swimming depths; the
// floor probe reports the floor half a unit above its polygon, and a surface
// seen from below half a unit under it.
TEST_F(AIPlayerMoveTest, WaterLevelsAtTheThresholds) {
    struct Case {
        float surface;
        int level;
    };
    const Case cases[] = {{0.0f, 0}, {50.99f, 0}, {51.01f, 1}, {151.99f, 1}, {152.01f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface);
        Level level;
        level.Floor(0, -500, -500, 500, 500);
        if (c.surface > 0.0f) level.Water(c.surface, -500, -500, 500, 500);
        level.Build();
        Character hero(level, zVECTOR3(0, 1, 0));
        hero.Frame();
        EXPECT_EQ(hero.ai->GetWaterLevel(), c.level);
        // Wading or swimming never sends the character on the dry-ground
        // rules of the collision object.
        EXPECT_EQ((hero.Coll()->config & zAIPLAYER_OPT_DRY_GROUND) != 0, c.level == 0);
    }
}

// The options and the collision mode handed to the collision object.
TEST_F(AIPlayerMoveTest, CollisionObjectSettingsFollowTheState) {
    Level level;
    level.Floor(0, -500, -500, 500, 500);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    hero.Frame();
    zCCollObjectCharacter* coll = hero.Coll();
    EXPECT_FLOAT_EQ(coll->stepHeight, 75.0f);
    EXPECT_FLOAT_EQ(coll->maxSlopeAngle, hero.ai->GetMaxWalkSlope());
    EXPECT_EQ(coll->config, zAIPLAYER_OPT_B | zAIPLAYER_OPT_C | zAIPLAYER_OPT_DRY_GROUND);
    struct Case {
        int state;
        int mode;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 4}, Case{5, 0}}) {
        hero.ai->ConfigureCollObject(c.state);
        EXPECT_EQ(hero.ai->GetCollMode(), c.mode) << c.state;
        EXPECT_EQ(coll->movementMode, c.mode) << c.state;
    }
    hero.ai->SetWadeDepth(zCAIPlayer::NO_WATER_DEPTH);
    hero.ai->SetAlignMode(zCAIPlayer::zALIGN_GROUND_RAISED);
    hero.vob->characterKind = 1;
    hero.ai->ConfigureCollObject(1);
    EXPECT_EQ(coll->config, zAIPLAYER_OPT_NO_WATER | zAIPLAYER_OPT_B | zAIPLAYER_OPT_C | zAIPLAYER_OPT_KIND_1 |
                                zAIPLAYER_OPT_RAISED_CENTRE);
    // A sliding body is in the sliding mode whatever the state.
    hero.vob->EnablePhysics(true);
    hero.Body()->SetSliding(zVECTOR3(0, 1, 0));
    hero.ai->ConfigureCollObject(0);
    EXPECT_EQ(hero.ai->GetCollMode(), zCAIPlayer::zCOLL_SLIDE);
}

// Contacts of the frame on the ground: a wall probe or a level hit counts,
// facing a wall or sliding along one does not; the contact animation plays
// once.
TEST_F(AIPlayerMoveTest, ContactFlag) {
    Level level;
    level.Floor(0, -500, -500, 500, 500);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    hero.Frame();
    struct Case {
        uint8_t soft;
        uint8_t hard;
        bool contact;
    };
    const Case cases[] = {{0, 0, false},
                          {zCHAR_SOFT_FRONT, 0, true},
                          {0, zCHAR_HARD_DROP_TOO_DEEP, true},
                          {0, zCHAR_HARD_CENTER_HIT, false},
                          {zCHAR_SOFT_FRONT | zCHAR_SOFT_FACING_WALL, 0, false},
                          {zCHAR_SOFT_LEFT, zCHAR_HARD_SLID_ALONG_WALL, false}};
    for (const Case& c : cases) {
        hero.Coll()->softBits = c.soft;
        hero.Coll()->hardBits = c.hard;
        hero.ai->UpdateContactFlag();
        EXPECT_EQ(hero.ai->GetHasContact(), c.contact) << int(c.soft) << " " << int(c.hard);
    }
    hero.Coll()->softBits = zCHAR_SOFT_FRONT;
    hero.Coll()->hardBits = 0;
    hero.ai->UpdateContactFlag();
    EXPECT_EQ(hero.ai->PlayContactAni(4), 1);
    EXPECT_TRUE(hero.Playing("T_LAND"));
    EXPECT_EQ(hero.ai->PlayContactAni(4), 0);

    // The frame's end empties the collision's contacts: a contact of one
    // frame is not reported again in the next.
    hero.Coll()->softBits = zCHAR_SOFT_LEFT | zCHAR_SOFT_RIGHT;
    hero.Coll()->hardBits = zCHAR_HARD_STEP_TOO_HIGH;
    hero.ai->UpdateSurfaceEffects();
    hero.ai->UpdateContactFlag();
    EXPECT_FALSE(hero.ai->GetHasContact());
}

// Stepping off into the air starts a fall; the fall distance grows while
// the body falls; back within the step height the character lands.
TEST_F(AIPlayerMoveTest, FallAndLanding) {
    Level level;
    level.Floor(0, -500, -500, 500, 500);
    level.Build();
    Character hero(level, zVECTOR3(0, 300, 0));
    hero.Frame();
    EXPECT_TRUE(hero.vob->GetPhysicsEnabled());
    EXPECT_TRUE(hero.Playing("S_FALLDN"));
    EXPECT_EQ(hero.ai->GetNextMoveState(), zCAIPlayer::zMOVE_AIR);
    EXPECT_FLOAT_EQ(hero.ai->GetFallStartY(), 300.0f);
    hero.vob->SetWorldPos(zVECTOR3(0, 200, 0));
    hero.Frame();
    EXPECT_EQ(hero.ai->GetMoveState(), zCAIPlayer::zMOVE_AIR);
    EXPECT_FLOAT_EQ(hero.ai->GetFallDistY(), 100.0f);
    EXPECT_FLOAT_EQ(hero.ai->GetFallStartY(), 300.0f);
    // Within the step height of the floor: physics off.
    hero.vob->SetWorldPos(zVECTOR3(0, 60, 0));
    hero.Frame();
    EXPECT_FALSE(hero.vob->GetPhysicsEnabled());
    EXPECT_EQ(hero.ai->Land(4), 1);
    EXPECT_TRUE(hero.Playing("T_LAND"));
    EXPECT_TRUE(hero.ai->GetDustRequested());
    // Deep water under the feet: no fall.
    Level pool;
    pool.Floor(-400, -500, -500, 500, 500);
    pool.Water(0, -500, -500, 500, 500);
    pool.Build();
    Character swimmer(pool, zVECTOR3(0, -100, 0));
    swimmer.Frame();
    EXPECT_EQ(swimmer.ai->GetWaterLevel(), zCAIPlayer::zWATER_SWIM);
    EXPECT_FALSE(swimmer.vob->GetPhysicsEnabled());
}

// A floor steeper than the walkable slope starts a slide (the animation
// follows the facing), one at the slidable slope or steeper bounces the
// character off; walking up into a slide slope starts nothing.
TEST_F(AIPlayerMoveTest, SlopesSlideAndBounce) {
    struct Case {
        float degrees;
        bool faceDownhill;
        bool physics;
        bool sliding;
        const char* ani;
    };
    const Case cases[] = {{45.0f, false, false, false, nullptr}, {49.5f, false, false, false, nullptr},
                          {55.0f, true, true, true, "S_SLIDE"},  {55.0f, false, true, true, "S_SLIDEB"},
                          {69.0f, true, true, true, "S_SLIDE"},  {71.0f, true, true, false, "S_FALLDN"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degrees);
        Level level;
        // Rising along +x through the origin.
        level.SlopeX(c.degrees, -100, 100, -100 * std::tan(c.degrees * 3.14159265f / 180.0f), -500, 500);
        level.Build();
        Character hero(level, zVECTOR3(0, 1, 0));
        if (c.faceDownhill) hero.vob->FaceDirection(zVECTOR3(-1, 0, 0));
        hero.Frame();
        EXPECT_EQ(hero.vob->GetPhysicsEnabled(), c.physics);
        EXPECT_EQ(hero.ai->IsSliding(), c.sliding);
        if (c.ani) {
            EXPECT_TRUE(hero.Playing(c.ani));
        }
        if (c.sliding) {
            EXPECT_NEAR(hero.ai->GetLastSlideNormal().y, std::cos(c.degrees * 3.14159265f / 180.0f), 1e-4f);
        }
        if (c.ani && std::string(c.ani) == "S_FALLDN") {
            EXPECT_LT(hero.Body()->GetVelocity().x, 0.0f);
        }
    }
    // Walking (falling) up into the slope.
    Level level;
    level.SlopeX(55.0f, -100, 100, -100 * std::tan(55.0f * 3.14159265f / 180.0f), -500, 500);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    hero.vob->EnablePhysics(true);
    hero.Body()->SetVelocity(zVECTOR3(100, 0, 0));
    hero.Frame();
    EXPECT_FALSE(hero.ai->IsSliding());
}

// A slide ends standing on a flat floor and turns into a fall above one;
// water ends it too.
TEST_F(AIPlayerMoveTest, SlidesEnd) {
    struct Case {
        float y;
        bool falls;
    };
    for (const Case& c : {Case{1.0f, false}, Case{300.0f, true}}) {
        SCOPED_TRACE(c.y);
        Level level;
        level.SlopeX(60.0f, -300, 0, -300 * std::tan(60.0f * 3.14159265f / 180.0f), -500, 500);
        level.Floor(0, 0, -500, 1000, 500);
        level.Build();
        const float slopeY = -100 * std::tan(60.0f * 3.14159265f / 180.0f);
        Character hero(level, zVECTOR3(-100, slopeY + 1, 0));
        hero.Frame();
        ASSERT_TRUE(hero.ai->IsSliding());
        hero.vob->SetWorldPos(zVECTOR3(500, c.y, 0));
        hero.Frame();
        EXPECT_FALSE(hero.Body()->IsSliding());
        EXPECT_EQ(hero.vob->GetPhysicsEnabled(), c.falls);
        EXPECT_TRUE(hero.Playing(c.falls ? "S_FALLDN" : hero.AniName(0).c_str()));
    }
}

// The lean builds up at half the rate and returns at the full rate; the
// body rolls by 10 degrees per unit of tilt.
TEST_F(AIPlayerMoveTest, TiltRollsTheBody) {
    Level level;
    level.Floor(0, -500, -500, 500, 500);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    const auto rollDegrees = [&] {
        return std::asin(std::fabs(hero.vob->trafoOSToWS.GetAxisX().y)) * 180.0f / 3.14159265f;
    };
    hero.ai->SetTiltTarget(0.3f);
    for (int i = 0; i < 10; ++i) hero.Frame();
    EXPECT_NEAR(hero.ai->GetTiltCurrent(), 0.15f, 1e-5f);
    EXPECT_NEAR(rollDegrees(), 1.5f, 0.01f);
    for (int i = 0; i < 20; ++i) hero.Frame();
    EXPECT_FLOAT_EQ(hero.ai->GetTiltCurrent(), 0.3f);
    EXPECT_NEAR(rollDegrees(), 3.0f, 0.01f);
    hero.ai->SetTiltTarget(0.0f);
    for (int i = 0; i < 5; ++i) hero.Frame();
    EXPECT_NEAR(hero.ai->GetTiltCurrent(), 0.15f, 1e-5f);
    for (int i = 0; i < 5; ++i) hero.Frame();
    EXPECT_EQ(hero.ai->GetTiltCurrent(), 0.0f);
    EXPECT_NEAR(hero.vob->trafoOSToWS.GetAxisX().y, 0.0f, 1e-4f);
    // The forward axis keeps within 80 degrees of the horizontal.
    hero.ai->ChangePitchClamped(60.0f);
    hero.ai->ChangePitchClamped(60.0f);
    EXPECT_NEAR(std::fabs(hero.vob->GetForwardDir().y), std::sin(80.0f * 3.14159265f / 180.0f), 1e-3f);
}

// Ground alignment turns the body towards the slope under front and back.
TEST_F(AIPlayerMoveTest, AlignmentFollowsTheGround) {
    Level level;
    level.SlopeZ(20.0f, -300, 300, -300 * std::tan(20.0f * 3.14159265f / 180.0f), -500, 500);
    level.Build();
    Character hero(level, zVECTOR3(0, 1, 0));
    hero.ai->SetAlignMode(zCAIPlayer::zALIGN_GROUND);
    for (int i = 0; i < 100; ++i) hero.Frame();
    const zVECTOR3 forward = hero.vob->GetForwardDir();
    EXPECT_NEAR(forward.y, std::sin(20.0f * 3.14159265f / 180.0f), 0.02f);
    EXPECT_GT(forward.z, 0.9f);
}

std::string WriteAI(zCObject* object, bool savegame, zCBuffer& buffer) {
    zCArchiver* out = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, savegame ? 1 : 0);
    out->WriteObject("obj", object);
    out->Close();
    out->Release();
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

// The measured state goes into savegames only, in the fixed key order, and
// comes back into the AI and the collision object of the enclosing vob.
TEST_F(AIPlayerMoveTest, SavegameKeys) {
    Level level;
    level.Floor(0, -500, -500, 500, 500);
    level.Water(200.5f, -500, -500, 500, 500);
    level.Build();
    auto* host = new zCVob();
    host->SelectCollObjectKind(&zCCollObjectCharacter::kind);
    host->SetWorldPos(zVECTOR3(0, 1, 0));
    level.world->InsertVob(host);
    if (!host->GetCollObject()) host->ReplaceCollObject(new zCCollObjectCharacter());
    auto* ai = new zCAIPlayer();
    host->AttachAI(ai);
    ai->Release();  // the host keeps it
    ai->BindVob(host);
    auto* coll = static_cast<zCCollObjectCharacter*>(host->GetCollObject());
    coll->InvalidateSpatialState(true);
    ai->UpdateSurroundings();
    ASSERT_EQ(ai->GetWaterLevel(), 1);

    zCBuffer buffer;
    const std::string text = WriteAI(host, true, buffer);
    const char* keys[] = {"waterLevel=int:1", "floorY=float:0.5", "waterY=float:200",  "ceilY=float:",
                          "feetY=float:",     "headY=float:",     "fallDistY=float:0", "fallStartY=float:"};
    size_t at = 0;
    for (const char* key : keys) {
        const size_t found = text.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << "\n" << text;
        at = found;
    }
    zCBuffer worldBuffer;
    EXPECT_EQ(WriteAI(host, false, worldBuffer).find("waterLevel"), std::string::npos);

    zCArchiver* in = zarcFactory.OpenReadBuffer(buffer);
    ASSERT_NE(in, nullptr);
    auto* copy = new zCVob();
    EXPECT_EQ(in->ReadObject("obj", copy), copy);
    EXPECT_FALSE(in->IsDamaged());
    in->Close();
    in->Release();
    auto* readAI = dynamic_cast<zCAIPlayer*>(copy->GetAI());
    ASSERT_NE(readAI, nullptr);
    EXPECT_EQ(readAI->GetWaterLevel(), 1);
    EXPECT_FLOAT_EQ(readAI->GetFeetY(), ai->GetFeetY());
    EXPECT_FLOAT_EQ(readAI->GetHeadY(), ai->GetHeadY());
    EXPECT_FLOAT_EQ(readAI->GetFallStartY(), ai->GetFallStartY());
    auto* readColl = static_cast<zCCollObjectCharacter*>(copy->GetCollObject());
    ASSERT_NE(readColl, nullptr);
    EXPECT_FLOAT_EQ(readColl->spatialState.floorY, 0.5f);
    EXPECT_FLOAT_EQ(readColl->spatialState.waterY, 200.0f);
    EXPECT_EQ(readAI->GetVob(), nullptr) << "reading binds nothing";
    copy->Release();
    level.world->DetachVob(host);
    host->Release();
}

}  // namespace
