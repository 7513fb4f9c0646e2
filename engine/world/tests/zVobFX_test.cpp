// Earthquakes and the camera shake, the particle-effect controller's name
// rules, and the screen effects: fades, cinema bars and the field-of-view
// morph, their messages and savegame records.
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/world/tests/vobs_testsupport.h"
#include "engine/world/zVobEffect.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Puts one camera vob at the origin of a fresh world and makes its camera the active one, the
// camera a quake shakes. Frame time starts at zero, so nothing advances until a test sets
// ztimer.frameMillis.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        vtest::InstallEventManagers();
        world = new zCWorld;
        cameraVob = new zCVob;
        world->InsertVob(cameraVob);
        camera.SetCameraVob(cameraVob);
        zCViewCamera::activeCam = &camera;
        ztimer.frameMillis = 0.0f;
    }
    void TearDown() override {
        // activeCam is global while the camera is a member of the fixture, so the pointer must be
        // cleared before the fixture is destroyed.
        zCViewCamera::activeCam = nullptr;
        cameraVob->Release();
        world->Release();
    }
    zCWorld* world = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera camera;
};

// The amplitude falls with the squared distance. At 100 from the camera and with a radius of 200
// the factor is 1 - 10000 / 40000 = 0.75, while the strength starts at 1 whatever the distance.
TEST_F(CameraTest, EarthquakesShakeTheCameraByDistance) {
    auto* quake = new zCEarthquake;
    quake->SetWorldPos(zVECTOR3(100, 0, 0));
    quake->OnTrigger(nullptr, nullptr);
    EXPECT_FLOAT_EQ(camera.GetShakeStrength(), 1.0f);
    EXPECT_FLOAT_EQ(camera.GetShakeAmplitude().y, 30.0f * 0.75f);
    EXPECT_FLOAT_EQ(camera.GetShakeAmplitude().x, 2.0f * 0.75f);

    // A second camera is needed because the first already has strength 1. At 200 the factor is 1 -
    // 40000 / 40000 = 0, and no shake may start.
    zCViewCamera far;
    far.SetCameraVob(cameraVob);
    quake->SetWorldPos(zVECTOR3(200, 0, 0));  // exactly at the radius
    zCViewCamera::activeCam = &far;
    quake->OnTrigger(nullptr, nullptr);
    EXPECT_EQ(far.GetShakeStrength(), 0.0f);
    zCViewCamera::activeCam = &camera;

    // Archive: the radius and seconds written, squared and milliseconds kept.
    quake->radiusSquared = 90000.0f;
    // The archive carries a radius of 300 and 2 seconds, which loading has to turn back into 90000
    // and 2000.
    quake->durationMillis = 2000.0f;
    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        auto* copy = new zCEarthquake;
        ASSERT_TRUE(vtest::RoundTrip(quake, copy, mode));
        EXPECT_FLOAT_EQ(copy->radiusSquared, 90000.0f);
        EXPECT_FLOAT_EQ(copy->durationMillis, 2000.0f);
        EXPECT_FLOAT_EQ(copy->amplitudeCM.y, 30.0f);
        copy->Release();
    }
    quake->Release();
}

TEST_F(CameraTest, ShakesMergeDecayAndLeaveTheCameraInPlace) {
    // Both shakes sit at the camera's own position, so distance takes nothing off. They share no
    // axis, so the merged amplitude shows each of them, and the strength is (1 + 1) / 2 = 1.
    camera.AccumulateShake(zVECTOR3(0, 0, 0), 100.0f, 1000.0f, zVECTOR3(10, 0, 0));
    camera.AccumulateShake(zVECTOR3(0, 0, 0), 100.0f, 1000.0f, zVECTOR3(0, 5, 0));
    EXPECT_FLOAT_EQ(camera.GetShakeAmplitude().x, 10.0f);
    EXPECT_FLOAT_EQ(camera.GetShakeAmplitude().y, 5.0f);
    EXPECT_FLOAT_EQ(camera.GetShakeStrength(), 1.0f);

    cameraVob->SetWorldPos(zVECTOR3(1, 2, 3));
    // A fixed seed makes every run see the same random numbers.
    zSRand(3);
    ztimer.frameMillis = 16.0f;
    int frames = 0;
    // The frame limit ends the loop if the strength should never reach zero.
    while (camera.GetShakeStrength() > 0.0f && frames < 1000) {
        camera.ApplyShake();
        camera.FinishRender();
        // The vob is compared after both calls and without tolerance, so even a rounding error
        // left by shaking and undoing would add up and fail here.
        const zVECTOR3 p = cameraVob->GetWorldPos();
        ASSERT_EQ(p.x, 1.0f);
        ASSERT_EQ(p.y, 2.0f);
        ASSERT_EQ(p.z, 3.0f);
        ++frames;
        // 31 frames of 16 ms are 496 ms of 1000, so the strength is near 0.504 and the merge lifts
        // it to about 0.752.
        if (frames == 31) {
            // About half decayed: a new shake merges to (s + 1) / 2.
            const float before = camera.GetShakeStrength();
            camera.AccumulateShake(cameraVob->GetWorldPos(), 100.0f, 1000.0f, zVECTOR3(1, 1, 1));
            EXPECT_FLOAT_EQ(camera.GetShakeStrength(), (before + 1.0f) * 0.5f);
        }
    }
    // An undisturbed shake ends after 63 frames, so the one merged in half way must have made it
    // last longer.
    EXPECT_GT(frames, 63);

    // Measures a single shake without a merge: 62 frames cover 992 ms, and the 63rd has only 8 ms
    // left to take away.
    zCViewCamera fresh;
    fresh.SetCameraVob(cameraVob);
    fresh.AccumulateShake(cameraVob->GetWorldPos(), 100.0f, 1000.0f, zVECTOR3(1, 1, 1));
    int count = 0;
    while (fresh.GetShakeStrength() > 0.0f && count < 1000) {
        fresh.ApplyShake();
        fresh.FinishRender();
        ++count;
    }
    EXPECT_EQ(count, 63) << "1000 ms in 16 ms frames, the last step clamped";
}

TEST(PfxControlerTest, NamesGetTheirExtensionAndSavegamesDoNotRestart) {
    auto* controler = new zCPFXControler;
    controler->pfxName = "FIRE_SMALL";
    auto* copy = new zCPFXControler;
    ASSERT_TRUE(vtest::RoundTrip(controler, copy, zARC_MODE_ASCII));
    EXPECT_EQ(copy->pfxName, "FIRE_SMALL.PFX");
    EXPECT_TRUE(copy->pfxStartOn);
    controler->pfxName = "fire.pfx";
    // Reads into the same copy again, this time as a savegame. Only the name of the source has
    // changed, so the cleared pfxStartOn comes from the savegame load.
    ASSERT_TRUE(vtest::RoundTrip(controler, copy, zARC_MODE_BIN_SAFE, true));
    EXPECT_EQ(copy->pfxName, "fire.pfx.PFX") << "the extension test is case sensitive";
    EXPECT_FALSE(copy->pfxStartOn) << "a savegame does not start the effect again";
    // Without particle effects the name loads nothing and nothing happens.
    copy->OnTrigger(nullptr, nullptr);
    copy->OnUntrigger(nullptr, nullptr);
    controler->Release();
    copy->Release();
}

class ScreenFXTest : public CameraTest {
protected:
    // Hands the message straight to the handler instead of queueing it, so the effect has already
    // run its first step, with the current ztimer.frameMillis, when this returns.
    void Send(zCEventScreenFX::zTEventScreenFXSubType type, float duration, float fov = 0.0f) {
        auto* message = new zCEventScreenFX(type, duration, zRGBA(0, 0, 0, 255), fov);
        fx->HandleEventMessage(message, nullptr);
        message->Release();
    }
    // FinishRender drops the fade and cinema requests of the previous frame, and OnFrame then
    // renews those still running. In the other order a new request would be gone before a test
    // could look at it.
    void Frame(float millis) {
        ztimer.frameMillis = millis;
        camera.FinishRender();
        fx->OnFrame();
    }
    void SetUp() override {
        CameraTest::SetUp();
        fx = new zCVobScreenFX;
        world->InsertVob(fx);
    }
    void TearDown() override {
        // The effect vob gives up its reference while the world it was inserted into still exists.
        fx->Release();
        CameraTest::TearDown();
    }
    zCVobScreenFX* fx = nullptr;
};

TEST_F(ScreenFXTest, BlendFadesOutHoldsAndFadesBackIn) {
    // The duration is in seconds and the velocity in weight per millisecond: 1 / 2000 = 0.0005.
    // The frame time is still zero, so the weight starts at 0 and the next frame brings it to 0.5.
    Send(zCEventScreenFX::zEVENT_BLEND_FADE_OUT, 2.0f);
    EXPECT_FLOAT_EQ(fx->blend.velocity, 0.0005f);
    EXPECT_FALSE(fx->GetSleeping());
    Frame(1000.0f);
    EXPECT_TRUE(camera.IsFadeRequested());
    EXPECT_EQ(camera.GetFadeColor().alpha, 128) << "127.5 rounds half to even";
    Frame(1000.0f);
    EXPECT_EQ(camera.GetFadeColor().alpha, 255);
    Frame(1000.0f);
    EXPECT_EQ(camera.GetFadeColor().alpha, 255) << "the end state is held every frame";
    // Holding the end state means requesting it anew each frame, so the vob has to stay awake
    // after the fade is complete.
    EXPECT_FALSE(fx->GetSleeping());

    Send(zCEventScreenFX::zEVENT_BLEND_FADE_IN, 2.0f);
    // Three frames are more than the 2000 ms needed, so the effect passes its end, switches itself
    // off and lets the vob sleep.
    for (int i = 0; i < 3; ++i) Frame(1000.0f);
    EXPECT_FALSE(fx->blend.active);
    EXPECT_TRUE(fx->GetSleeping());
    Frame(16.0f);
    EXPECT_FALSE(camera.IsFadeRequested()) << "a fade not requested this frame is not drawn";
}

TEST_F(ScreenFXTest, CinemaBarsWithoutDurationAndFieldOfViewMorph) {
    ztimer.frameMillis = 16.0f;
    // With no duration there is no rate to work out, and full alpha has to be reached within the
    // message, before any call of Frame.
    Send(zCEventScreenFX::zEVENT_CINEMA_FADE_OUT, 0.0f);
    EXPECT_TRUE(camera.IsCinemaRequested()) << "the message frame runs at once";
    EXPECT_EQ(camera.GetCinemaColor().alpha, 255);

    // The two angles have a ratio of 0.75, which the morph keeps: half way from 90 to 60 is 75,
    // and 75 * 0.75 = 56.25.
    camera.SetFieldOfViewXY(90.0f, 67.5f);
    ztimer.frameMillis = 0.0f;  // the message's own frame takes no time here
    Send(zCEventScreenFX::zEVENT_FOV_MORPH, 1.0f, 60.0f);
    Frame(500.0f);
    float x = 0, y = 0;
    camera.GetFieldOfViewXY(x, y);
    EXPECT_NEAR(x, 75.0f, 1e-3f);
    EXPECT_NEAR(y, 56.25f, 1e-3f);
    // 500 and 600 ms overshoot the one second, and the angle must stop at 60 instead of running
    // on.
    Frame(600.0f);
    camera.GetFieldOfViewXY(x, y);
    EXPECT_NEAR(x, 60.0f, 1e-3f);
    EXPECT_NEAR(y, 45.0f, 1e-3f);
    ztimer.frameMillis = 0.0f;
    // An angle of 0 asks for the way back. The frame time was cleared first because the last Frame
    // left it at 600 ms, which the message would have used up at once.
    Send(zCEventScreenFX::zEVENT_FOV_MORPH, 1.0f, 0.0f);
    Frame(1000.0f);
    camera.GetFieldOfViewXY(x, y);
    EXPECT_NEAR(x, 90.0f, 1e-3f) << "back to the field of view before the first morph";
    EXPECT_NEAR(y, 67.5f, 1e-3f);
}

TEST_F(ScreenFXTest, MessagesPackAndSavegamesKeepTheEffects) {
    auto* message = new zCEventScreenFX(zCEventScreenFX::zEVENT_FOV_MORPH, 1.5f, zRGBA(1, 2, 3, 4), 75.0f);
    EXPECT_EQ(message->SubTypeName(4), "FOV_MORPH");
    // A number past the last subtype gives an empty name.
    EXPECT_EQ(message->SubTypeName(5), "");
    EXPECT_EQ(message->TimingKind(), 1);
    zCBuffer buffer;
    message->Pack(buffer, nullptr);
    EXPECT_EQ(buffer.GetUsedBits(), 64u) << "duration and field of view, no colour";
    buffer.Rewind();
    auto* copy = new zCEventScreenFX;
    // The 64 bits are just two floats and hold no subtype, so the receiver must set it before
    // Unpack can know which fields follow.
    copy->SetSubType(zCEventScreenFX::zEVENT_FOV_MORPH);
    copy->Unpack(buffer, nullptr);
    EXPECT_EQ(copy->duration, 1.5f);
    EXPECT_EQ(copy->fovDeg, 75.0f);
    message->Release();
    copy->Release();

    Send(zCEventScreenFX::zEVENT_BLEND_FADE_OUT, 2.0f);
    // Set after the message so that the source does have a texture name, which makes the empty one
    // in the restored vob meaningful.
    fx->blend.textureName = "FADE.TGA";
    Frame(500.0f);
    auto* restored = new zCVobScreenFX;
    ASSERT_TRUE(vtest::RoundTrip(fx, restored, zARC_MODE_BIN_SAFE, true));
    EXPECT_FLOAT_EQ(restored->blend.weight, fx->blend.weight);
    EXPECT_EQ(restored->blend.active, 1);
    EXPECT_EQ(restored->blend.textureName, "") << "the savegame record carries no texture name";
    // The same running fade, at weight 500 / 2000 = 0.25, goes through an archive that is not a
    // savegame and comes back switched off.
    auto* plain = new zCVobScreenFX;
    ASSERT_TRUE(vtest::RoundTrip(fx, plain, zARC_MODE_ASCII, false));
    EXPECT_EQ(plain->blend.active, 0) << "a world file keeps no effect state";
    restored->Release();
    plain->Release();
}

}  // namespace
