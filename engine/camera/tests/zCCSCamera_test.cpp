// Keyframed cameras: archive forms, key timing, playback over the game
// camera, control by messages and triggers, and keeping out of walls.
#include "engine/camera/zCCSCamera.h"
#include "engine/camera/tests/zCCSTestSupport.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

zMATRIX4 At(const zVECTOR3& p) {
    zMATRIX4 m = zMATRIX4::Identity;
    m.SetPosition(p);
    return m;
}

struct KeySpec {
    float time;
    zVECTOR3 position;
    int motion = zCAMTRJ_KEY_MOTION_LINEAR;
    float timeScale = 1;
};

zCCamTrj_KeyFrame* NewKey(const KeySpec& spec) {
    auto* key = new zCCamTrj_KeyFrame();
    key->time = spec.time;
    key->trafoOSToWS = key->originalPose = key->actualPose = At(spec.position);
    key->motionType = spec.motion;
    key->timeScale = spec.timeScale;
    return key;
}

class KeyframedCameraTest : public testing::Test {
protected:
    void SetUp() override {
        ztimer.Restart();
        ztimer.SetFrameTime(0);
        world = new zCWorld();
        gameCameraVob = new zCVob();
        gameCameraVob->SetObjectName("GAMECAMERA");
        gameCameraVob->trafoOSToWS = At(zVECTOR3(0, 2000, -3000));
        view.SetCameraVob(gameCameraVob);
        view.SetFieldOfViewX(90);
        zCViewCamera::activeCam = &view;
    }
    void TearDown() override {
        for (zCCSCamera* c : cameras) {
            if (c->GetHomeWorld()) world->DetachVob(c);
            c->Release();
        }
        zCAICamera::GlobalCleanup();
        zCViewCamera::activeCam = nullptr;
        gameCameraVob->Release();
        world->Release();
        EXPECT_EQ(zCCSCamera::s_activeCam, nullptr);
        zCCSCamera::s_savedCamState = zCCSCamera::zTSavedCamState();
        zCCSCamera::s_camPlaying = 0;
        zCCSCamera::s_timeDemo = 0;
        ztimer.Restart();
    }
    // A camera in the world with position keys and optional target keys.
    zCCSCamera* Camera(const std::vector<KeySpec>& pos, const std::vector<KeySpec>& targets = {}, float total = 10) {
        auto* camera = new zCCSCamera();
        camera->totalTime = total;
        camera->adaptToSurroundings = false;
        world->InsertVob(camera);
        for (const KeySpec& k : pos) {
            zCCamTrj_KeyFrame* key = NewKey(k);
            camera->InsertPosKey(key);
            key->Release();
        }
        for (const KeySpec& k : targets) {
            zCCamTrj_KeyFrame* key = NewKey(k);
            camera->InsertTargetKey(key);
            key->Release();
        }
        cameras.push_back(camera);
        return camera;
    }
    // A message to the camera; returns it (the test holds one reference).
    zCCSCamera_EventMsg* Send(zCCSCamera* camera, uint16_t type, float time = -2, int key = 0) {
        // A run starts with a frame of its own: no time passes in it here.
        ztimer.SetFrameTime(0);
        auto* message = new zCCSCamera_EventMsg(type);
        if (time != -2) message->time = time;
        message->key = key;
        camera->HandleEventMessage(message, nullptr);
        messages.emplace_back(message);
        return message;
    }
    // Real seconds in frames of 100 ms; the game's frame time is the real
    // one times the time factor the camera left in the timer.
    void Run(zCCSCamera* camera, float seconds) {
        const int frames = static_cast<int>(std::lround(seconds * 10.0f));
        for (int i = 0; i < frames; ++i) {
            ztimer.SetFrameTime(100.0f * ztimer.motionFactor);
            if (ztimer.motionFactor == 0.0f) ztimer.realFrameMillis = 100.0f;
            camera->OnFrame();
        }
    }
    // An activation message to the camera; whether it was marked done.
    bool Activate(zCCSCamera* camera, uint16_t type, zCVob* vob = nullptr) {
        auto* message = new zCCSCamera_EventMsgActivate(type);
        message->SetReferencedVob(vob);
        camera->HandleEventMessage(message, nullptr);
        const bool done = message->IsMarkedDeleted();
        message->Release();
        return done;
    }
    zVECTOR3 CameraPos() const { return gameCameraVob->trafoOSToWS.GetPosition(); }

    struct Releaser {
        void operator()(zCObject* o) const { o->Release(); }
    };
    std::vector<std::unique_ptr<zCCSCamera_EventMsg, Releaser>> messages;
    zCWorld* world = nullptr;
    zCVob* gameCameraVob = nullptr;
    zCViewCamera view;
    std::vector<zCCSCamera*> cameras;
};

const std::vector<KeySpec> kLine = {{0, zVECTOR3(0, 0, 0)}, {10, zVECTOR3(0, 0, 1000)}};

}  // namespace

// ---- archives ------------------------------------------------------------------------------

TEST_F(KeyframedCameraTest, CameraAndKeysRoundTripInTextAndBinarySafeModes) {
    zCCSCamera* camera = Camera({{0, zVECTOR3(1, 2, 3)}, {4, zVECTOR3(4, 5, 6)}}, {{0, zVECTOR3(7, 8, 9)}});
    camera->SetObjectName("PATH");
    camera->loopMode = zCAMTRJ_LOOPMODE_PINGPONG;
    camera->splLerpMode = zSPL_LERP_PATH_IGNOREROLL;
    camera->camTrjFOR = zCAMTRJ_KEY_FOR_OBJECT;
    camera->easeToFirstKey = camera->easeFromLastKey = true;
    camera->autoCamFocusVobName = "_PLAYER";
    camera->autoCamUntriggerOnLastKeyDelay = 1.5f;
    camera->GetPosKey(1)->tension = 0.5f;
    camera->GetPosKey(1)->motionTypeFOV = zCAMTRJ_KEY_MOTION_FAST;
    camera->GetPosKey(1)->timeIsFixed = true;
    for (int mode : {int(zARC_MODE_ASCII), int(zARC_MODE_BIN_SAFE), int(zARC_MODE_ASCII_PROPS)}) {
        SCOPED_TRACE(mode);
        const std::string bytes = cstest::WriteArchive(camera, mode, false);
        EXPECT_EQ(bytes.find("started"), std::string::npos);  // run state only in savegames
        auto* read = zDYNAMIC_CAST<zCCSCamera>(cstest::ReadArchive(bytes));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetObjectName(), "PATH");
        EXPECT_EQ(read->loopMode, zCAMTRJ_LOOPMODE_PINGPONG);
        EXPECT_EQ(read->splLerpMode, zSPL_LERP_PATH_IGNOREROLL);
        EXPECT_EQ(read->camTrjFOR, zCAMTRJ_KEY_FOR_OBJECT);
        EXPECT_TRUE(read->easeToFirstKey);
        EXPECT_FALSE(read->easeFromLastKey);  // never read back
        EXPECT_EQ(read->autoCamFocusVobName, "_PLAYER");
        EXPECT_FLOAT_EQ(read->autoCamUntriggerOnLastKeyDelay, 1.5f);
        if (mode == zARC_MODE_ASCII_PROPS) {
            EXPECT_EQ(read->GetNumPosKeys(), 0);
            EXPECT_EQ(bytes.find("numPos"), std::string::npos);
        } else {
            ASSERT_EQ(read->GetNumPosKeys(), 2);
            ASSERT_EQ(read->GetNumTargetKeys(), 1);
            const zCCamTrj_KeyFrame* key = read->GetPosKey(1);
            EXPECT_EQ(key->kind, zCAMTRJ_KEYTYPE_CAM);
            EXPECT_EQ(read->GetTargetKey(0)->kind, zCAMTRJ_KEYTYPE_TARGET);
            EXPECT_EQ(key->owner, read);
            EXPECT_FLOAT_EQ(key->tension, 0.5f);
            EXPECT_EQ(key->motionTypeFOV, zCAMTRJ_KEY_MOTION_FAST);
            EXPECT_TRUE(key->timeIsFixed);
            EXPECT_EQ(key->originalPose.GetPosition(), zVECTOR3(4, 5, 6));
            EXPECT_EQ(key->actualPose.GetPosition(), zVECTOR3(4, 5, 6));
            EXPECT_FALSE(key->adapted);
        }
        read->Release();
    }
    const std::string save = cstest::WriteArchive(camera, zARC_MODE_ASCII, true);
    EXPECT_NE(save.find("started"), std::string::npos);
    EXPECT_NE(save.find("csTime"), std::string::npos);
}

TEST_F(KeyframedCameraTest, MessagesNameTheirSubtypesAndRoundTrip) {
    auto* message = zDYNAMIC_CAST<zCCSCamera_EventMsg>(zCCSCamera_EventMsg::classDef.CreateNewInstance());
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->CountSubTypes(), 9);
    EXPECT_EQ(message->SubTypeName(8), "");
    EXPECT_EQ(message->SubTypeName(7), "EV_CAM_SET_TO_TIME");
    EXPECT_FLOAT_EQ(message->time, 0.0f);
    message->Release();
    for (auto [type, time] : {std::pair<uint16_t, float>{zCCSCamera_EventMsg::EV_PLAY, 10.0f},
                              {zCCSCamera_EventMsg::EV_GOTO_KEY, 10.0f},
                              {zCCSCamera_EventMsg::EV_PAUSE, -1.0f}}) {
        auto* typed = new zCCSCamera_EventMsg(type);
        EXPECT_FLOAT_EQ(typed->time, time);
        typed->Release();
    }

    auto* goTo = new zCCSCamera_EventMsg(zCCSCamera_EventMsg::EV_GOTO_KEY);
    goTo->key = 3;
    goTo->time = 2.5f;
    goTo->kind = zCAMTRJ_KEYTYPE_TARGET;
    EXPECT_TRUE(goTo->IsQueuedJob());
    EXPECT_FLOAT_EQ(goTo->MinimumDuration(), 2.5f);
    auto* read = zDYNAMIC_CAST<zCCSCamera_EventMsg>(cstest::ReadArchive(cstest::WriteArchive(goTo, 1, false)));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->key, 3);
    EXPECT_FLOAT_EQ(read->time, 2.5f);
    EXPECT_EQ(read->kind, zCAMTRJ_KEYTYPE_TARGET);
    read->Release();
    goTo->Release();

    auto* stop = new zCCSCamera_EventMsg(zCCSCamera_EventMsg::EV_STOP);
    EXPECT_EQ(cstest::WriteArchive(stop, 1, false).find("time"), std::string::npos);
    stop->Release();

    auto* activate = new zCCSCamera_EventMsgActivate(zCCSCamera_EventMsgActivate::EV_SETTARGETREFERENCE);
    activate->SetReferencedVobName("HERO");
    EXPECT_EQ(activate->CountSubTypes(), 3);
    auto* readActivate =
        zDYNAMIC_CAST<zCCSCamera_EventMsgActivate>(cstest::ReadArchive(cstest::WriteArchive(activate, 3, false)));
    ASSERT_NE(readActivate, nullptr);
    EXPECT_EQ(readActivate->ReferencedVobName(), "HERO");
    EXPECT_EQ(readActivate->GetSubType(), zCCSCamera_EventMsgActivate::EV_SETTARGETREFERENCE);
    readActivate->Release();
    activate->Release();
}

// ---- key timing and timing ranges ----------------------------------------------------------

TEST_F(KeyframedCameraTest, RetimingScalesSpreadsAndSeparatesKeys) {
    struct Case {
        const char* what;
        std::vector<float> times;
        float total;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"scaled, then equal times separated", {0, 2, 2}, 4, {0, 4, 4.0001f}},
        {"irregular: spread", {0, -1, 3}, 6, {0, 2, 4}},
        {"all at 0: spread", {0, 0, 0, 0}, 8, {0, 2, 4, 6}},
        {"one key", {5}, 8, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KeySpec> keys;
        for (size_t i = 0; i < c.times.size(); ++i) keys.push_back({c.times[i], zVECTOR3(0, 0, 100.0f * i)});
        zCCSCamera* camera = Camera({}, {}, c.total);
        zCArray<zCCamTrj_KeyFrame*> list;
        for (const KeySpec& k : keys) list.Append(NewKey(k));
        camera->RetimeKeys(list);
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_NEAR(list[static_cast<int>(i)]->time, c.expected[i], 1e-5f);
        for (zCCamTrj_KeyFrame* key : list) key->Release();
    }
    // The last key at the total time: constant speed along the path, fixed
    // keys keep their time.
    zCCSCamera* camera = Camera({}, {}, 3);
    zCArray<zCCamTrj_KeyFrame*> list;
    for (KeySpec k : {KeySpec{0, zVECTOR3(0, 0, 0)}, KeySpec{0.5f, zVECTOR3(0, 0, 100)},
                      KeySpec{1, zVECTOR3(0, 0, 200)}, KeySpec{3, zVECTOR3(0, 0, 300)}})
        list.Append(NewKey(k));
    camera->RetimeKeys(list);
    EXPECT_NEAR(list[1]->time, 1.0f, 0.05f);
    EXPECT_NEAR(list[2]->time, 2.0f, 0.05f);
    EXPECT_NEAR(list[3]->time, 3.0f, 1e-4f);
    for (zCCamTrj_KeyFrame* key : list) key->Release();
}

// SMOOTH keys are passed through inside one range; other kinds end it.
TEST_F(KeyframedCameraTest, SmoothKeysOpenNoTimingRange) {
    zCCSCamera* camera = Camera({{0, zVECTOR3(0, 0, 0)},
                                 {4, zVECTOR3(0, 0, 400), zCAMTRJ_KEY_MOTION_SMOOTH},
                                 {6, zVECTOR3(0, 0, 600)},
                                 {10, zVECTOR3(0, 0, 1000)}});
    int s = 0, a = 0, b = 0;
    camera->FindKeysAtTime(2, zCArray<zCCamTrj_KeyFrame*>(), s, a, b);  // no keys: nothing breaks
    zCArray<zCCamTrj_KeyFrame*> keys;
    for (int i = 0; i < camera->GetNumPosKeys(); ++i) keys.Append(camera->GetPosKey(i));
    camera->FindKeysAtTime(2, keys, s, a, b);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 2);
    camera->FindKeysAtTime(7, keys, s, a, b);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(a, 2);
    EXPECT_EQ(b, 3);
    camera->FindKeysAtTime(10, keys, s, a, b);  // the total time belongs to the last segment
    EXPECT_EQ(s, 2);
    EXPECT_EQ(zCCSCamera::TimingCurveFor(zCAMTRJ_KEY_MOTION_SLOW, zCAMTRJ_KEY_MOTION_SLOW), zCAM_CURVE_EASE_INOUT);
    EXPECT_EQ(zCCSCamera::TimingCurveFor(zCAMTRJ_KEY_MOTION_FAST, zCAMTRJ_KEY_MOTION_FAST), zCAM_CURVE_ARCSINE);
    EXPECT_EQ(zCCSCamera::TimingCurveFor(zCAMTRJ_KEY_MOTION_LINEAR, zCAMTRJ_KEY_MOTION_STEP), zCAM_CURVE_STEP);
    EXPECT_NEAR(zCamTimingCurveValue(zCAM_CURVE_EASE_INOUT, 0.5f), 0.5f, 0.01f);
    EXPECT_NEAR(zCamTimingCurveValue(zCAM_CURVE_ARCSINE, 1.0f), 1.0f, 1e-5f);
}

// ---- playback ------------------------------------------------------------------------------

// The camera counts real seconds whatever the game's time factor is.
TEST_F(KeyframedCameraTest, LinearKeysRunInRealTimeAtAnyTimeFactor) {
    for (float factor : {1.0f, 0.5f, 2.0f}) {
        SCOPED_TRACE(factor);
        ztimer.SetMotionFactor(factor);
        zCCSCamera* camera = Camera(kLine);
        Send(camera, zCCSCamera_EventMsg::EV_PLAY, 10);
        ASSERT_TRUE(camera->IsStarted());
        Run(camera, 5);
        EXPECT_NEAR(camera->GetSplineTime(), 5.0f, 1e-3f);
        EXPECT_NEAR(CameraPos().z, 500.0f, 0.5f);
        EXPECT_FLOAT_EQ(ztimer.motionFactor, factor);
        Send(camera, zCCSCamera_EventMsg::EV_STOP);
        EXPECT_FLOAT_EQ(ztimer.motionFactor, factor);
    }
}

TEST_F(KeyframedCameraTest, StepJumpsAndPingPongRunsBack) {
    zCCSCamera* step = Camera({{0, zVECTOR3(0, 0, 0)}, {10, zVECTOR3(0, 0, 1000), zCAMTRJ_KEY_MOTION_STEP}});
    Send(step, zCCSCamera_EventMsg::EV_PLAY, 10);
    Run(step, 1);
    EXPECT_NEAR(CameraPos().z, 1000.0f, 0.5f);
    Send(step, zCCSCamera_EventMsg::EV_STOP);

    zCCSCamera* pingpong = Camera(kLine);
    pingpong->loopMode = zCAMTRJ_LOOPMODE_PINGPONG;
    Send(pingpong, zCCSCamera_EventMsg::EV_PLAY, 10);
    Run(pingpong, 10.1f);
    EXPECT_EQ(pingpong->GetDirection(), -1.0f);
    // Turned at the end (the frame that passed it may already run back).
    EXPECT_NEAR(pingpong->GetTime(), 10.0f, 0.11f);
    Run(pingpong, 4);
    EXPECT_NEAR(pingpong->GetTime(), 6.0f, 0.11f);
    Run(pingpong, 6.5f);
    EXPECT_EQ(pingpong->GetDirection(), 1.0f);
    EXPECT_TRUE(pingpong->IsStarted());
    EXPECT_LT(pingpong->GetTime(), 1.0f);
}

// One target key is looked at throughout; key time scales set the game's
// time factor, and 0 freezes the game while the camera moves on.
TEST_F(KeyframedCameraTest, TargetKeyIsLookedAtAndTimeScalesReachTheTimer) {
    const zVECTOR3 target(500, 0, 500);
    zCCSCamera* camera = Camera(kLine, {{0, target}});
    Send(camera, zCCSCamera_EventMsg::EV_PLAY, 10);
    for (int i = 0; i < 4; ++i) {
        Run(camera, 2);
        zVECTOR3 toTarget = target - CameraPos();
        toTarget.Normalize();
        EXPECT_GT(gameCameraVob->trafoOSToWS.GetAxisZ() * toTarget, 0.9999f);
    }
    Send(camera, zCCSCamera_EventMsg::EV_STOP);

    for (float scale : {0.5f, 0.0f}) {
        SCOPED_TRACE(scale);
        ztimer.SetMotionFactor(1.0f);
        zCCSCamera* slow = Camera({{0, zVECTOR3(0, 0, 0), zCAMTRJ_KEY_MOTION_LINEAR, scale},
                                   {10, zVECTOR3(0, 0, 1000), zCAMTRJ_KEY_MOTION_LINEAR, scale}});
        Send(slow, zCCSCamera_EventMsg::EV_PLAY, 10);
        Run(slow, 3);
        EXPECT_FLOAT_EQ(ztimer.motionFactor, scale);
        EXPECT_NEAR(slow->GetTime(), 3.0f, 1e-3f);
        Send(slow, zCCSCamera_EventMsg::EV_STOP);
        EXPECT_FLOAT_EQ(ztimer.motionFactor, 1.0f);
    }
}

// ---- control ---------------------------------------------------------------------------------

TEST_F(KeyframedCameraTest, PlayPauseResumeAndStop) {
    zCCSCamera* camera = Camera(kLine);
    zCCSCamera_EventMsg* first = Send(camera, zCCSCamera_EventMsg::EV_PLAY, 10);
    EXPECT_EQ(zCCSCamera::s_activeCam, camera);
    EXPECT_EQ(zCCSCamera::s_camPlaying, 1);
    Run(camera, 2);
    zCCSCamera_EventMsg* second = Send(camera, zCCSCamera_EventMsg::EV_PLAY, 10);
    EXPECT_FLOAT_EQ(camera->GetTime(), 0.0f);
    EXPECT_TRUE(first->IsMarkedDeleted());
    ASSERT_EQ(camera->GetNumPendingJobs(), 1);
    EXPECT_EQ(camera->GetPendingJob(0), second);

    zCCSCamera_EventMsg* resume = Send(camera, zCCSCamera_EventMsg::EV_RESUME);
    EXPECT_FALSE(resume->IsMarkedDeleted());  // it was not paused
    EXPECT_TRUE(Send(camera, zCCSCamera_EventMsg::EV_PAUSE)->IsMarkedDeleted());
    Run(camera, 1);
    EXPECT_FLOAT_EQ(camera->GetTime(), 0.0f);
    EXPECT_TRUE(Send(camera, zCCSCamera_EventMsg::EV_RESUME)->IsMarkedDeleted());
    Send(camera, zCCSCamera_EventMsg::EV_SETTOTIME, 9.5f);
    Run(camera, 1);
    EXPECT_TRUE(second->IsMarkedDeleted());  // the end of the run finished it
    EXPECT_EQ(camera->GetNumPendingJobs(), 0);

    Send(camera, zCCSCamera_EventMsg::EV_STOP);
    EXPECT_FALSE(camera->IsStarted());
    EXPECT_EQ(zCCSCamera::s_camPlaying, 0);

    zCCSCamera* defaulted = Camera(kLine, {}, 3);
    Send(defaulted, zCCSCamera_EventMsg::EV_PLAY, -1);
    EXPECT_FLOAT_EQ(defaulted->totalTime, 10.0f);
    EXPECT_FALSE(camera->IsStarted());
}

TEST_F(KeyframedCameraTest, GotoKeyRunsAtTheSpeedThatArrivesInTime) {
    zCCSCamera* camera = Camera({{0, zVECTOR3(0, 0, 0)}, {6, zVECTOR3(0, 0, 600)}, {10, zVECTOR3(0, 0, 1000)}});
    zCCSCamera_EventMsg* go = Send(camera, zCCSCamera_EventMsg::EV_GOTO_KEY, 2, 1);
    EXPECT_TRUE(camera->IsStarted());
    EXPECT_FLOAT_EQ(camera->GetSpeed(), 3.0f);
    zCCSCamera_EventMsg* again = Send(camera, zCCSCamera_EventMsg::EV_GOTO_KEY, 2, 1);
    EXPECT_EQ(camera->GetNumPendingJobs(), 1);  // the same goal: ignored
    EXPECT_TRUE(again->IsMarkedDeleted());
    Run(camera, 2);
    EXPECT_FLOAT_EQ(camera->GetTime(), 6.0f);
    EXPECT_TRUE(go->IsMarkedDeleted());
    Run(camera, 1);
    EXPECT_FLOAT_EQ(camera->GetTime(), 6.0f);  // it holds the goal
    // No time to get there: a jump.
    zCCSCamera_EventMsg* jump = Send(camera, zCCSCamera_EventMsg::EV_GOTO_KEY, 0, 0);
    EXPECT_FLOAT_EQ(camera->GetTime(), 0.0f);
    EXPECT_TRUE(jump->IsMarkedDeleted());
    // Key numbers outside the list aim at the first key.
    camera->HandleEventMessage(nullptr, nullptr);
    Send(camera, zCCSCamera_EventMsg::EV_GOTO_KEY, 1, 99);
    EXPECT_EQ(camera->GetNumPendingJobs(), 0);
}

// Stop and deactivation give back the key times and the total time the
// ease keys changed; play cycles never grow the key list.
TEST_F(KeyframedCameraTest, EaseKeysComeAndGoWithTheRun) {
    zCCSCamera* camera = Camera({{0, zVECTOR3(0, 0, 0)}, {5, zVECTOR3(0, 0, 500)}, {10, zVECTOR3(0, 0, 1000)}});
    camera->easeToFirstKey = camera->easeFromLastKey = true;
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        Send(camera, zCCSCamera_EventMsg::EV_PLAY, 10);
        ASSERT_EQ(camera->GetNumPosKeys(), 5);
        EXPECT_FLOAT_EQ(camera->totalTime, 12.0f);
        EXPECT_FLOAT_EQ(camera->GetPosKey(1)->time, 1.0f);
        // The ease key starts where the game camera stands.
        EXPECT_EQ(camera->GetPosKey(0)->actualPose.GetPosition(), zVECTOR3(0, 2000, -3000));
        Run(camera, 0.5f);
        if (cycle == 1) {
            EXPECT_TRUE(Activate(camera, zCCSCamera_EventMsgActivate::EV_DEACTIVATE));
        } else {
            Send(camera, zCCSCamera_EventMsg::EV_STOP);
        }
        EXPECT_FALSE(camera->IsStarted());
        ASSERT_EQ(camera->GetNumPosKeys(), 3);
        EXPECT_FLOAT_EQ(camera->totalTime, 10.0f);
        EXPECT_FLOAT_EQ(camera->GetPosKey(1)->time, 5.0f);
        EXPECT_FLOAT_EQ(camera->GetPosKey(2)->time, 10.0f);
    }
    // Easing back from the last key puts the game camera back.
    EXPECT_EQ(CameraPos(), zVECTOR3(0, 2000, -3000));
}

// The run with ease keys arrives at the game camera's pose at its end, and
// the first key turns to where its target key stands in the world.
TEST_F(KeyframedCameraTest, EaseKeysLeadBackToTheGameCameraAndFaceTheTarget) {
    zCCSCamera* camera = Camera({{0, zVECTOR3(0, 0, -500)}, {5, zVECTOR3(0, 0, 500)}, {10, zVECTOR3(0, 0, 1000)}},
                                {{0, zVECTOR3(0, 0, 0)}});
    camera->easeToFirstKey = camera->easeFromLastKey = true;
    camera->targetTrjFOR = zCAMTRJ_KEY_FOR_OBJECT;
    zCVob* reference = new zCVob();
    reference->trafoOSToWS = At(zVECTOR3(1000, 0, 0));
    Activate(camera, zCCSCamera_EventMsgActivate::EV_SETTARGETREFERENCE, reference);
    Send(camera, zCCSCamera_EventMsg::EV_PLAY, 10);
    ASSERT_EQ(camera->GetNumPosKeys(), 5);
    zVECTOR3 toTarget = zVECTOR3(1000, 0, 0) - zVECTOR3(0, 0, -500);
    toTarget.Normalize();
    EXPECT_GT(camera->GetPosKey(1)->actualPose.GetAxisZ() * toTarget, 0.999f);
    EXPECT_FLOAT_EQ(camera->GetPosKey(4)->time, camera->totalTime);
    Run(camera, 11.9f);
    ASSERT_TRUE(camera->IsStarted());
    EXPECT_LT((CameraPos() - zVECTOR3(0, 2000, -3000)).Length(), 300.0f);
    Send(camera, zCCSCamera_EventMsg::EV_STOP);
    reference->Release();
}

TEST_F(KeyframedCameraTest, ReferencesAndASecondCamera) {
    zCCSCamera* camera = Camera(kLine);
    EXPECT_TRUE(Activate(camera, zCCSCamera_EventMsgActivate::EV_SETPOSREFERENCE));
    EXPECT_EQ(camera->GetPosReference(), camera);
    zCVob* hero = new zCVob();
    Activate(camera, zCCSCamera_EventMsgActivate::EV_SETTARGETREFERENCE, hero);
    EXPECT_EQ(camera->GetTargetReference(), hero);
    Activate(camera, zCCSCamera_EventMsgActivate::EV_DEACTIVATE);
    EXPECT_EQ(camera->GetTargetReference(), nullptr);
    hero->Release();

    Send(camera, zCCSCamera_EventMsg::EV_PLAY, 10);
    zCCSCamera* other = Camera(kLine);
    Send(other, zCCSCamera_EventMsg::EV_PLAY, 10);
    EXPECT_FALSE(camera->IsStarted());
    EXPECT_TRUE(other->IsStarted());
    EXPECT_EQ(zCCSCamera::s_activeCam, other);
}

// A trigger makes an auto camera: the camera AI waits (and keeps the
// player still when asked) and gets its flag back; the run untriggers
// itself a delay after its end.
TEST_F(KeyframedCameraTest, TriggeredRunUntriggersAfterTheDelay) {
    zCAICamera* ai = zCAICamera::Create();
    ai->playerMovable = 1;
    zCVob* focus = new zCVob();
    focus->SetObjectName("FOCUS");
    world->InsertVob(focus);
    focus->trafoOSToWS = At(zVECTOR3(300, 0, 300));
    zCCSCamera* camera = Camera({}, {}, 2);
    camera->autoCamFocusVobName = "FOCUS";
    camera->autoCamPlayerMovable = false;
    camera->autoCamUntriggerOnLastKeyDelay = 1;
    camera->OnTrigger(nullptr, nullptr);
    EXPECT_TRUE(camera->IsStarted());
    EXPECT_EQ(ai->playerMovable, 0);
    EXPECT_EQ(zCAICamera::keyframedCameraPlaying, 1);
    ASSERT_EQ(camera->GetNumTargetKeys(), 1);  // a target key on the focus
    EXPECT_EQ(camera->GetTargetKey(0)->actualPose.GetPosition(), zVECTOR3(300, 0, 300));
    EXPECT_EQ(camera->GetNumPendingJobs(), 0);  // a triggered run keeps no PLAY job
    Run(camera, 2.5f);
    EXPECT_TRUE(camera->IsStarted());  // 0.5 s after the end
    Run(camera, 1);
    EXPECT_FALSE(camera->IsStarted());
    EXPECT_EQ(ai->playerMovable, 1);
    EXPECT_EQ(zCAICamera::keyframedCameraPlaying, 0);
    EXPECT_EQ(CameraPos(), zVECTOR3(0, 2000, -3000));  // the player stayed: the camera came back
    world->DetachVob(focus);
    focus->Release();
}

// A sleeping camera sent a PLAY (a cutscene's camera role, a camera read
// from a savegame) wakes: the world steps it, so its run ends.
TEST_F(KeyframedCameraTest, APlayWakesASleepingCamera) {
    zCCSCamera* camera = Camera(kLine, {}, 1);
    camera->PutToSleep(true);
    ASSERT_FALSE(world->IsActiveVob(camera));
    Send(camera, zCCSCamera_EventMsg::EV_PLAY, 1);
    EXPECT_TRUE(world->IsActiveVob(camera));
    for (int i = 0; i < 20 && camera->IsStarted(); ++i) {
        ztimer.SetFrameTime(100);
        world->ProcessActiveVobs();
    }
    EXPECT_EQ(camera->GetNumPendingJobs(), 0) << "the run ended";
}

// The player flag belongs to the triggered run that took it. A held run
// triggered while another held run plays takes over and, at its end, gives
// the player his own setting back (not the held one it found); a run that
// never held the player (a played shot) gives nothing back when it stops.
TEST_F(KeyframedCameraTest, OnlyTheRunThatHoldsThePlayerGivesHimBack) {
    zCAICamera* ai = zCAICamera::Create();
    ai->playerMovable = 1;
    const auto held = [&] {
        zCCSCamera* camera = Camera({}, {}, 2);
        camera->autoCamPlayerMovable = false;
        camera->autoCamUntriggerOnLastKeyDelay = 0;
        return camera;
    };

    // One held flight takes over from another.
    zCCSCamera* first = held();
    zCCSCamera* second = held();
    first->OnTrigger(nullptr, nullptr);
    Run(first, 1);
    second->OnTrigger(nullptr, nullptr);
    EXPECT_FALSE(first->IsStarted());
    EXPECT_EQ(ai->playerMovable, 0) << "the second flight holds the player";
    Run(second, 3);
    EXPECT_FALSE(second->IsStarted());
    EXPECT_EQ(ai->playerMovable, 1) << "both flights over: the player moves again";

    // A played shot stopped by a held flight, and a shot stopped during one.
    zCCSCamera* shot = Camera(kLine);
    Send(shot, zCCSCamera_EventMsg::EV_PLAY, 10);
    zCCSCamera* third = held();
    third->OnTrigger(nullptr, nullptr);
    EXPECT_FALSE(shot->IsStarted());
    EXPECT_EQ(ai->playerMovable, 0) << "the flight holds the player";
    zCCSCamera* other = Camera(kLine);
    other->Stop();
    EXPECT_EQ(ai->playerMovable, 0) << "a stop of a run that never held him";
    Run(third, 3);
    EXPECT_EQ(ai->playerMovable, 1);
}

// The time demo: a triggered run counts frames and leaves their average
// when it ends; the request is cleared.
TEST_F(KeyframedCameraTest, TimeDemoLeavesAnAverage) {
    zCCSCamera* camera = Camera(kLine, {}, 1);
    camera->SetObjectName("TIMEDEMO");
    zCCSCamera::s_timeDemo = 1;
    camera->OnTrigger(camera, camera);
    ASSERT_TRUE(camera->IsStarted());
    Run(camera, 1.5f);
    EXPECT_FALSE(camera->IsStarted());
    EXPECT_EQ(zCCSCamera::s_timeDemo, 0);
    EXPECT_GE(camera->GetTimeDemoAverage(), 0.0f);
    EXPECT_TRUE(std::isfinite(camera->GetTimeDemoAverage()));
}

// ---- keeping out of walls ------------------------------------------------------------------

// A key of an OBJECT frame that lies in a wall is moved out while the run
// passes it, and restored once the reference moved it free.
TEST_F(KeyframedCameraTest, KeysInWallsAreMovedOutAndRestored) {
    auto wall = std::make_unique<zCPolygon>();
    std::vector<zVECTOR3> corners = {zVECTOR3(-500, -100, 300), zVECTOR3(500, -100, 300), zVECTOR3(500, 500, 300),
                                     zVECTOR3(-500, 500, 300)};
    wall->SetVertices(corners);
    if (wall->GetNormal().z > 0) {  // it faces the reference at the origin
        std::reverse(corners.begin(), corners.end());
        wall = std::make_unique<zCPolygon>();
        wall->SetVertices(corners);
    }
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {wall.get()});
    zCVob* reference = new zCVob();
    world->InsertVob(reference);
    reference->trafoOSToWS = At(zVECTOR3(0, 0, 0));
    zCCSCamera* camera = Camera({{0, zVECTOR3(0, 100, 0)}, {5, zVECTOR3(0, 100, 300)}, {10, zVECTOR3(0, 100, 100)}});
    camera->camTrjFOR = zCAMTRJ_KEY_FOR_OBJECT;
    camera->adaptToSurroundings = true;
    Activate(camera, zCCSCamera_EventMsgActivate::EV_SETPOSREFERENCE, reference);
    Send(camera, zCCSCamera_EventMsg::EV_PLAY, 10);
    zCCamTrj_KeyFrame* inWall = camera->GetPosKey(1);
    EXPECT_TRUE(inWall->adapted);
    EXPECT_LT(inWall->actualPose.GetPosition().z, 290.0f);
    EXPECT_EQ(inWall->originalPose.GetPosition(), zVECTOR3(0, 100, 300));
    for (int i = 0; i < 50; ++i) {
        Run(camera, 0.1f);
        EXPECT_LT(CameraPos().z, 300.0f - 10.0f);  // never into the wall
    }
    reference->trafoOSToWS = At(zVECTOR3(2000, 0, 0));
    Run(camera, 0.1f);
    EXPECT_FALSE(inWall->adapted);
    EXPECT_EQ(inWall->actualPose.GetPosition(), zVECTOR3(0, 100, 300));
    world->DetachVob(reference);
    reference->Release();
}
