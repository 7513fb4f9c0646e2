// The world frame pass: the order of its steps, seen through recording
// doubles of the sound system, an awake vob, the cutscene player and a frame
// callback; and the clock step.
#include "engine/audio/zSound.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "engine/world/zZone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace wtest;

namespace {

// Renders frames of a small world and checks what they leave behind: the order of steps, frame
// counters, overlay and log text, the load budget, the camera's position and the draw distance.
// The doubles and the awake mover append a word to this shared list when Render reaches them, so
// its contents are the order of the frame. The sound system, text sinks, resource manager and
// active camera are globals that outlive a test, so the code that changes them resets them
// afterwards.
std::vector<std::string> calls;

class RecordingSound : public zCSoundSystemDummy {
public:
    void AttachListener(zCVob*) override { calls.push_back("listener"); }
    void UpdateFrame() override { calls.push_back("sound frame"); }
};

class RecordingCutscenes : public zCCSPlayerBase {
public:
    void ProcessFrame() override { calls.push_back("cutscenes"); }
};

class RecordingCallback : public zCWorldPerFrameCallback {
public:
    void DoWorldPerFrameCallback(zCWorld*, zCViewCamera*) override { calls.push_back("callback"); }
};

// Lets a test switch the loaded state by hand, without building a level.
class LoadedWorld : public zCWorld {
public:
    bool IsLoaded() const override { return loaded; }
    bool loaded = true;
};

class FramePassTest : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        // The double is a member of the fixture, so the global must get its old value back before
        // the fixture is destroyed.
        keptSound = g_soundSystem;
        g_soundSystem = &sound;
        world = new LoadedWorld();
        cameraVob = NewVob("CAMERA");
        // Render does nothing for a camera whose vob is not in the world being drawn, so the
        // camera vob has to be inserted.
        world->InsertVob(cameraVob);
        camera.SetCameraVob(cameraVob);
        mover = NewVob("MOVER");
        mover->onFrame = [](TestVob*) { calls.push_back("vob"); };
        world->InsertVob(mover);
        // Waking the mover puts it among the active vobs, which is what gets its onFrame called;
        // the camera vob is not woken and stays off that list.
        mover->ChangeSleepMode(zVOB_AWAKE);
        auto* player = new RecordingCutscenes();
        world->SetCutscenePlayer(player);
        player->Release();
        world->AddFrameCallback(&callback);
    }
    void TearDown() override {
        // The callback belongs to the fixture, so the world has to let go of it while both still
        // exist.
        world->RemoveFrameCallback(&callback);
        mover->Release();
        cameraVob->Release();
        world->Release();
        g_soundSystem = keptSound;
        // Render leaves this pointing at the fixture's camera, which is about to be destroyed.
        zCViewCamera::activeCam = nullptr;
    }

    RecordingSound sound;
    zCSoundSystem* keptSound = nullptr;
    RecordingCallback callback;
    LoadedWorld* world = nullptr;
    TestVob* cameraVob = nullptr;
    TestVob* mover = nullptr;
    zCViewCamera camera;
};

TEST_F(FramePassTest, StepsRunInTheirOrder) {
    // The stamp is shared by all worlds and carries over from earlier tests, so it is compared
    // with its old value; the frame counter belongs to the new world and starts at 0.
    const int stamp = zCWorld::s_renderFrameStamp;
    world->Render(camera);
    const std::vector<std::string> expected = {"listener", "sound frame", "vob", "cutscenes", "callback"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(world->GetFrameCounter(), 1);
    EXPECT_EQ(zCWorld::s_renderFrameStamp, stamp + 1);
    EXPECT_EQ(zCViewCamera::activeCam, &camera);
}

TEST_F(FramePassTest, UnloadedWorldMovesButStepsNothingElse) {
    world->loaded = false;
    world->Render(camera);
    // Sound, cutscenes and callback wait for a loaded world, but awake vobs still move and the
    // frame is still counted.
    EXPECT_EQ(calls, std::vector<std::string>{"vob"});
    EXPECT_EQ(world->GetFrameCounter(), 1);
}

TEST_F(FramePassTest, CameraOfAnotherWorldDoesNothing) {
    zCWorld* other = new zCWorld();
    TestVob* elsewhere = NewVob("ELSEWHERE");
    other->InsertVob(elsewhere);
    camera.SetCameraVob(elsewhere);
    world->Render(camera);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(world->GetFrameCounter(), 0);
    // A camera without a vob is turned away in the same manner, before the frame is counted. This
    // also unhooks the vob before it is released below.
    camera.SetCameraVob(nullptr);
    world->Render(camera);
    EXPECT_TRUE(calls.empty());
    elsewhere->Release();
    other->Release();
}

std::vector<std::string> texts;

TEST_F(FramePassTest, OverlaysAndListingsGoToTheirSinks) {
    texts.clear();
    // The lambda captures nothing, which works because texts sits at namespace scope.
    zCWorld::s_overlayTextSink = [](int x, int y, const zSTRING& text) {
        texts.push_back(std::to_string(x) + "," + std::to_string(y) + " " + text.ToChar());
    };
    zCWorld::s_logLineSink = [](const zSTRING& line) { texts.push_back(line.ToChar()); };
    world->SetShowZones(1);
    world->Render(camera);
    ASSERT_EQ(texts.size(), 1u);
    // Without a sky controller the time of day is noon.
    EXPECT_EQ(texts[0], "0,1000 ** Active Zones **     (time: 12)");
    texts.clear();
    world->LogStatus();
    ASSERT_GE(texts.size(), 13u);
    EXPECT_EQ(texts.front(), "D: *** World-Status ************************************");
    EXPECT_EQ(texts[9], "D: - Num Vobs        : 3");
    EXPECT_EQ(texts[10], "D: - Num activeVobs  : 1");
    EXPECT_EQ(texts[12], "D: - perFrameCallback: 1");
    EXPECT_EQ(texts[13], "D: uncompiled world");
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // changing figures after it open.
    EXPECT_EQ(texts[14].rfind("D: - RayCache recalc : ", 0), 0u) << texts[14];
    texts.clear();
    world->LogActiveVobs();
    ASSERT_EQ(texts.size(), 2u);
    const std::string moverLine = "D: 0: zCVob, id: " + std::to_string(mover->GetVobID()) + ", name: MOVER";
    EXPECT_EQ(texts[1].rfind(moverLine, 0), 0u) << texts[1];
    texts.clear();
    world->LogVobTree();
    EXPECT_EQ(texts.size(), 4u);
    zCWorld::s_overlayTextSink = nullptr;
    zCWorld::s_logLineSink = nullptr;
}

TEST_F(FramePassTest, ZoneOverlayListsActiveZonesAndFirstFrameGetsTheLoadBudget) {
    zCResourceManager manager;
    // The local manager stands in for the global one during the frame; the old pointer returns at
    // the end, before the local one is destroyed.
    zCResourceManager* keptManager = zresMan;
    zresMan = &manager;
    auto* fog = new zCZoneZFog();
    fog->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-100, -100, -100), zVECTOR3(100, 100, 100)));
    fog->SetObjectName("FOG_A");
    world->InsertVob(fog);
    texts.clear();
    zCWorld::s_overlayTextSink = [](int x, int y, const zSTRING& text) {
        texts.push_back(std::to_string(x) + "," + std::to_string(y) + " " + text.ToChar());
    };
    world->SetShowZones(1);
    ASSERT_EQ(world->GetLoadBudgetPending(), 1);
    world->Render(camera);
    EXPECT_EQ(world->GetLoadBudgetPending(), 0);
    // The budget was set before the frame's resource step took this frame's time off.
    EXPECT_GT(manager.cacheInImmedMsec, 0.0f);
    EXPECT_LE(manager.cacheInImmedMsec, zCWorld::kLoadBudgetMillis);
    // The heading comes at y = 1000 and the one active zone 250 lower, at 1250.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].rfind("0,1250 zCZoneZFog, \"FOG_A\", weight: ", 0), 0u) << texts[1];
    zCWorld::s_overlayTextSink = nullptr;
    world->DetachVob(fog);
    fog->Release();
    zresMan = keptManager;
}

TEST_F(FramePassTest, CameraShakeIsUndoneWithinTheFrame) {
    const zVECTOR3 before = cameraVob->GetWorldPos();
    camera.AccumulateShake(before, 1.0e6f, 1000.0f, zVECTOR3(10, 0, 0));
    world->Render(camera);
    // The comparison is exact on purpose: the old position has to come back bit for bit, since a
    // small remainder would add up over many frames.
    EXPECT_EQ(cameraVob->GetWorldPos().x, before.x);
    EXPECT_EQ(cameraVob->GetWorldPos().y, before.y);
    EXPECT_EQ(cameraVob->GetWorldPos().z, before.z);
}

TEST_F(FramePassTest, LevelDrawsObjectsOutToTheScaledFarDistance) {
    struct Case {
        float farZ, scalability, expected;
    };
    // The expected value is the product of the first two, as in 5000 x 0.5 = 2500; a far distance
    // of 0 stays 0.
    const Case cases[] = {{5000, 1, 5000}, {5000, 0.5f, 2500}, {1200, 0.62142857f, 745.714284f}, {0, 1, 0}};
    for (const Case& c : cases) {
        world->SetVobFarClipZ(c.farZ);
        world->SetVobFarClipZScalability(c.scalability);
        world->Render(camera);
        EXPECT_FLOAT_EQ(world->GetBspTree()->vobClipDistance, c.expected) << c.farZ << " x " << c.scalability;
    }
    // The object pass alone draws nothing and leaves the level as it is.
    world->SetVobFarClipZ(9000);
    // The last row left the distance at 0 with a scale of 1, so a pass that applied the new
    // setting would show 9000 here.
    world->ProcessActiveVobs();
    EXPECT_FLOAT_EQ(world->GetBspTree()->vobClipDistance, 0.0f);
}

TEST(WorldClockTest, AdvanceClockSetsTheFrameTime) {
    // The timer is global and may already have run, so the total is checked as a gain: 0.25
    // seconds adds 250 milliseconds.
    const float total = ztimer.totalMillis;
    zCWorld::AdvanceClock(0.25f);
    EXPECT_FLOAT_EQ(ztimer.frameMillis, 250.0f);
    EXPECT_FLOAT_EQ(ztimer.frameSeconds, 0.25f);
    EXPECT_FLOAT_EQ(ztimer.totalMillis, total + 250.0f);
}

TEST(WorldOverlayTest, ZoneOverlayHours) {
    // The day fraction counts from noon: 0.5 x 24 + 12 gives 24, which is not wrapped to 0, while
    // 0.6 x 24 + 12 = 26.4 wraps to 2.4.
    EXPECT_EQ(zCWorld::FormatHours(0.5f), zSTRING("24"));
    EXPECT_EQ(zCWorld::FormatHours(0.6f), zSTRING("2.4"));
    EXPECT_EQ(zCWorld::FormatHours(0.0f), zSTRING("12"));
}

}  // namespace
