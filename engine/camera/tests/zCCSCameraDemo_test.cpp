// The keyframed cameras of the demo level, headless on the checked-in world:
// the corridor's trigger flies its path (the game camera passes each key at
// the key's time) and gives the game camera, its field of view and the time
// factor back to the follow camera; "ZTOGGLE TIMEDEMO" flies the time demo's
// path and leaves an average; the dialogue mode places a shot around two
// speakers in the room and the normal mode cuts back.
#include "engine/camera/tests/zAICameraDemo_testsupport.h"
#include "engine/camera/zAICamera.h"
#include "engine/camera/zCCSCamera.h"
#include "engine/foundation/zTimer.h"
#include "engine/frame/zDisplay.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zParticle.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/startup/zEngine.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// The player's figure: triggers that only the player sets off fire for it.
class PlayerFigure : public zCVob {
public:
    int CharacterKind() override { return 1; }
};

class DemoKeyframedCameraTest : public demotest::DemoRootTest {
protected:
    void SetUp() override {
        DemoRootTest::SetUp();
        if (HasFatalFailure()) return;
        zCVisual::InitVisualClasses();
        zCParticleFX::InitParticleSystem();
        world = new zCWorld;
        ASSERT_EQ(world->OpenWorldFile("DEMOLEVEL.VLK", 0), 1);
        hero = new PlayerFigure;
        hero->SetCollDet(false);
        world->InsertVob(hero);
        hero->SetWorldPos(zVECTOR3(0, 0, 800));
        cameraVob = camtest::NewCameraVob(world);
        view.SetCameraVob(cameraVob);
        view.SetFieldOfViewX(70);
        zCViewCamera::activeCam = &view;
        ai = zCAICamera::Create();
        ai->SetCameraVob(cameraVob);
        ai->SetTarget(hero);
        ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
        ztimer.SetMotionFactor(0.5f);
        Frames(5);  // the follow camera settles behind the figure
    }
    void TearDown() override {
        if (world) {
            zCAICamera::GlobalCleanup();
            zCViewCamera::activeCam = nullptr;
            world->DetachVob(cameraVob);
            world->DetachVob(hero);
            cameraVob->Release();
            hero->Release();
            world->Release();
            zCCSCamera::s_savedCamState = zCCSCamera::zTSavedCamState();
            zCCSCamera::s_camPlaying = 0;
            zCCSCamera::s_timeDemo = 0;
            ztimer.SetMotionFactor(1.0f);
            zCParticleFX::CleanupParticleSystem();
            zCVisual::CleanupVisualClasses();
        }
        DemoRootTest::TearDown();
    }
    zCCSCamera* Camera(const char* name) { return zDYNAMIC_CAST<zCCSCamera>(world->LookupVobByName(name)); }
    // Frames of 125 ms real time (a time the float sums hit exactly, so the
    // frames land on the keys' times), each counted as a drawn frame: the
    // follow camera runs as in the game, then the active keyframed camera.
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            ztimer.SetFrameTime(125.0f * ztimer.motionFactor);
            RecordFrameTime();
            int remove = 0;
            ai->UpdateAI(cameraVob, remove);
            if (zCCSCamera* active = zCCSCamera::s_activeCam; active && active->IsStarted()) active->OnFrame();
        }
    }
    // A trigger's run starts with a frame of its own; no time passes in it here.
    void BeforeTrigger() { ztimer.SetFrameTime(0); }
    zVECTOR3 CameraPos() const { return cameraVob->trafoOSToWS.GetPosition(); }

    zCWorld* world = nullptr;
    PlayerFigure* hero = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera view;
    zCAICamera* ai = nullptr;
};

}  // namespace

TEST_F(DemoKeyframedCameraTest, CorridorTriggerFliesThePathAndGivesTheCameraBack) {
    zCCSCamera* camera = Camera("CAM_CORRIDOR");
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->GetNumPosKeys(), 4);
    auto* trigger = zDYNAMIC_CAST<zCTrigger>(world->LookupVobByName("CAM_CORRIDOR_TRIGGER"));
    ASSERT_NE(trigger, nullptr);

    // Something other than the player sets nothing off.
    auto* other = new zCVob;
    trigger->OnTouch(other);
    other->Release();
    EXPECT_FALSE(camera->IsStarted());
    const zMATRIX4 before = cameraVob->trafoOSToWS;
    BeforeTrigger();
    trigger->OnTouch(hero);
    ASSERT_TRUE(camera->IsStarted());
    EXPECT_EQ(ai->playerMovable, 0) << "the player holds still during the flight";
    // Leaving the trigger does not end the flight.
    trigger->OnUntouch(hero);
    EXPECT_TRUE(camera->IsStarted());

    float at = 0;
    for (int i = 0; i < camera->GetNumPosKeys(); ++i) {
        const zCCamTrj_KeyFrame* key = camera->GetPosKey(i);
        SCOPED_TRACE(key->time);
        Frames(static_cast<int>(std::lround((key->time - at) * 8.0f)));
        at = key->time;
        const zVECTOR3 expected = key->originalPose.GetPosition();
        EXPECT_LT((CameraPos() - expected).Length(), 1.0f)
            << CameraPos().x << " " << CameraPos().y << " " << CameraPos().z;
        EXPECT_EQ(zCAICamera::keyframedCameraPlaying, 1);
    }
    Frames(1);
    EXPECT_FALSE(camera->IsStarted()) << "the flight ends at its last key";
    EXPECT_EQ(zCAICamera::keyframedCameraPlaying, 0);
    EXPECT_FLOAT_EQ(view.GetFieldOfViewX(), 70.0f);
    EXPECT_FLOAT_EQ(ztimer.motionFactor, 0.5f);
    EXPECT_EQ(ai->playerMovable, 1);
    EXPECT_LT((CameraPos() - before.GetPosition()).Length(), 1.0f) << "the game camera is back where it was";

    // The follow camera follows again; the trigger fires once only.
    const zVECTOR3 held = CameraPos();
    hero->SetWorldPos(zVECTOR3(0, 0, 1100));
    Frames(20);
    EXPECT_GT(CameraPos().z - held.z, 150.0f);
    trigger->OnTouch(hero);
    EXPECT_FALSE(camera->IsStarted());
}

TEST_F(DemoKeyframedCameraTest, TimeDemoFliesItsPathAndLeavesAnAverage) {
    zCCSCamera* camera = Camera("TIMEDEMO");
    ASSERT_NE(camera, nullptr);
    zSTRING reply;
    BeforeTrigger();
    ASSERT_EQ(EvalEngineConsoleCommand("ZTOGGLE TIMEDEMO", reply), 1);
    EXPECT_EQ(reply, zSTRING("timedemo camera triggered"));
    ASSERT_TRUE(camera->IsStarted());
    EXPECT_EQ(zCCSCamera::s_timeDemo, 1);
    Frames(static_cast<int>(std::lround(camera->totalTime * 8.0f)) + 1);
    EXPECT_FALSE(camera->IsStarted());
    EXPECT_EQ(zCCSCamera::s_timeDemo, 0) << "the request ends with the flight";
    EXPECT_TRUE(std::isfinite(camera->GetTimeDemoAverage()));
    EXPECT_GT(camera->GetTimeDemoAverage(), 0.0f);
    EXPECT_FLOAT_EQ(view.GetFieldOfViewX(), 70.0f);
}

TEST_F(DemoKeyframedCameraTest, DialogueModePlaysAShotAroundTwoSpeakersAndNormalModeCutsBack) {
    // Two speakers in the room, the player one of them.
    auto* partner = new zCVob;
    partner->SetCollDet(false);
    world->InsertVob(partner);
    partner->SetWorldPos(zVECTOR3(0, 0, 100));
    hero->SetWorldPos(zVECTOR3(0, 0, -100));
    Frames(5);
    ai->SetDialogShotTime(4000.0f);  // as long as the line spoken, as the game sets it
    ai->SwitchMode("CAMMODDIALOG", {partner, hero});
    zCCSCamera* shot = ai->GetDialogCam();
    ASSERT_NE(shot, nullptr);
    EXPECT_EQ(std::string(shot->GetObjectName().c_str()).rfind("DIALOGCAM_", 0), 0u) << shot->GetObjectName().c_str();
    EXPECT_TRUE(shot->IsStarted());
    Frames(3);
    // The shot stands near the pair, inside the room, and looks at them.
    const zVECTOR3 centre(0, 90, 0);
    EXPECT_LT((CameraPos() - centre).Length(), 600.0f);
    zVECTOR3 towards = centre - CameraPos();
    towards.Normalize();
    EXPECT_GT(cameraVob->trafoOSToWS.GetAxisZ() * towards, 0.5f);
    EXPECT_EQ(zCAICamera::keyframedCameraPlaying, 1);

    ASSERT_TRUE(ai->LoadMode("CAMMODNORMAL"));
    EXPECT_EQ(ai->GetDialogCam(), nullptr);
    EXPECT_EQ(zCAICamera::keyframedCameraPlaying, 0);
    EXPECT_FLOAT_EQ(view.GetFieldOfViewX(), 70.0f);
    world->DetachVob(partner);
    partner->Release();
}
