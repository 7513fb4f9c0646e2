// The session's frame step: the silent frames after a placement, test mode,
// pause and the single step, and a pending level change.
#include "engine/foundation/zTimer.h"
#include "engine/frame/zWinWindow.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/sky/tests/zParticle_count_testsupport.h"
#include "engine/sky/zParticle.h"
#include "engine/ui/zView.h"
#include "engine/ui/zViewDraw.h"
#include "engine/world/zVob.h"
#include "game/session/oGameClock.h"
#include "game/session/oWorld.h"
#include "game/session/tests/oSession_testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace sessiontest {
namespace {

class CountingRenderer : public zCRendererStub {
public:
    void StartFrame() override { ++frames; }
    void Vid_Present(int, const zTRndRect*, const zTRndRect*) override { ++presents; }
    void Vid_SelectScreenMode(int mode) override { screenMode = mode == 0 ? 0 : 1; }
    int Vid_GetScreenMode() override { return screenMode; }
    int frames = 0;
    int presents = 0;
    int screenMode = 1;
};

class FrameTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        zrenderer = &renderer;
        zCView::InitScreenView(800, 600, 32, nullptr);
        WriteWorld("NEWWORLD.VLK");
        game->LoadGame(-2, "NEWWORLD.VLK");
        // The load screen drew pictures of its own.
        renderer.frames = renderer.presents = 0;
    }
    void TearDown() override {
        SessionTest::TearDown();
        zrenderer = nullptr;
    }
    float ClockTime() { return game->GetGameClock()->GetTimeOfDay(); }
    CountingRenderer renderer;
};

TEST_F(FrameTest, SilentFramesAfterAPlacementCountFrameTime) {
    ASSERT_TRUE(game->IsSkippingDrawing());
    game->SetForcedFrameTime(0.1f);
    const float start = ClockTime();
    // 25 frames of 100 ms reach 2500 ms: all silent, and none presents a
    // picture (the main loop presents after each step).
    for (int i = 0; i < 25; ++i) {
        game->DrawFrame();
        game->PresentFrame();
    }
    EXPECT_EQ(renderer.frames, 0);
    EXPECT_EQ(renderer.presents, 0);
    EXPECT_EQ(game->GetNumSilentFrames(), 25);
    EXPECT_FLOAT_EQ(ClockTime(), start);
    EXPECT_FALSE(game->IsSkippingDrawing());
    game->DrawFrame();
    game->PresentFrame();
    EXPECT_EQ(renderer.frames, 1);
    EXPECT_EQ(renderer.presents, 1);
    EXPECT_FLOAT_EQ(ClockTime(), start + 100.0f);
}

// The frames nobody sees age particle effects as drawn frames do, and count
// as the world's frames.
TEST_F(FrameTest, SilentFramesAgeParticleEffectsAndCountAsWorldFrames) {
    ASSERT_TRUE(game->IsSkippingDrawing());
    zCWorld* world = game->AsGameWorld();
    ASSERT_NE(world, nullptr);
    const int countedBefore = world->GetFrameCounter();
    zCParticleFX::InitParticlePool();
    zTPFXEmitterDef def;  // particles that live one second
    def.rateValue = 5;
    def.lifeAverage = 1000.0f;
    auto* vob = new zCVob();
    world->InsertVob(vob);
    auto* pfx = new zCParticleFX();
    vob->SetVisual(pfx);
    pfx->AssignEmitterAndStart(&def, 0);
    // One emission step of a second (five particles), whatever frame ran
    // before.
    const float keptFrame = ztimer.frameMillis;
    ztimer.frameMillis = 1000.0f;
    pfx->EmitParticles();
    ztimer.frameMillis = keptFrame;
    pfx->StopEmitting();
    ASSERT_GT(pfxtest::CountParticles(pfx), 0);
    game->SetForcedFrameTime(0.1f);
    for (int i = 0; i < 5; ++i) game->DrawFrame();
    EXPECT_GT(pfxtest::CountParticles(pfx), 0);
    EXPECT_EQ(world->GetFrameCounter(), countedBefore + 5);
    for (int i = 0; i < 8; ++i) game->DrawFrame();
    EXPECT_EQ(pfxtest::CountParticles(pfx), 0);
    EXPECT_EQ(world->GetFrameCounter(), countedBefore + 13);
    EXPECT_TRUE(game->IsSkippingDrawing());
    vob->SetVisual(static_cast<zCVisual*>(nullptr));
    pfx->Release();
    if (vob->GetHomeWorld()) world->DetachVob(vob);
    vob->Release();
    zCParticleFX::CleanupParticleSystem();
}

TEST_F(FrameTest, TestModeDrawsTheFirstFrame) {
    game->SetTestMode(true);
    game->SetForcedFrameTime(0.02f);
    game->DrawFrame();
    EXPECT_EQ(renderer.frames, 1);
    EXPECT_EQ(game->GetNumSilentFrames(), 0);
}

TEST_F(FrameTest, PauseStopsTimeAndTheSingleStepLetsFortyMillisecondsPass) {
    game->SetTestMode(true);
    EXPECT_EQ(game->ResumeGame(), 0);
    EXPECT_FLOAT_EQ(game->GetForcedFrameTime(), -1.0f);

    game->PauseGame(false);
    zCView* pauseView = game->GetPauseView();
    ASSERT_NE(pauseView, nullptr);
    EXPECT_EQ(pauseView->GetOwner(), zCView::screenView);
    game->PauseGame(false);
    EXPECT_EQ(game->GetPauseView(), pauseView);
    const int drawnBefore = renderer.frames;

    game->DrawFrame();  // the frame time of before the pause is used up
    const float paused = ClockTime();
    for (int i = 0; i < 3; ++i) game->DrawFrame();
    EXPECT_FLOAT_EQ(ClockTime(), paused);
    EXPECT_EQ(renderer.frames, drawnBefore + 4);

    game->StepOneFrame();
    for (int i = 0; i < 4; ++i) game->DrawFrame();
    EXPECT_FLOAT_EQ(ClockTime(), paused + 40.0f);

    EXPECT_EQ(game->ResumeGame(), 1);
    EXPECT_EQ(game->GetPauseView(), nullptr);
    EXPECT_FLOAT_EQ(game->GetForcedFrameTime(), -1.0f);
}

// The main window leaving full screen for another program pauses the running
// game with its pause view; full screen coming back resumes it.
TEST_F(FrameTest, LeavingFullScreenPausesTheGameUntilItComesBack) {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    ASSERT_TRUE(CreateApplicationWindow(false));
    PumpSystemEvents();
    renderer.screenMode = 0;
    plat::WindowEvent event;
    event.kind = plat::WindowEventKind::FocusLost;
    plat::PushWindowEvent(event);
    PumpSystemEvents();
    EXPECT_TRUE(game->IsPaused());
    EXPECT_NE(game->GetPauseView(), nullptr);
    EXPECT_EQ(renderer.screenMode, 1);
    event.kind = plat::WindowEventKind::FocusGained;
    plat::PushWindowEvent(event);
    PumpSystemEvents();
    EXPECT_FALSE(game->IsPaused());
    EXPECT_EQ(game->GetPauseView(), nullptr);
    EXPECT_EQ(renderer.screenMode, 0);
    DestroyApplicationWindow();
}

// A run on a fixed frame time is its own real time: a window with a 500-ms
// opening effect is open after five 100-ms frames (it used to creep on at the
// last measured frame, 1 ms per frame in a headless run); paused frames keep
// the measured integer frame time.
TEST_F(FrameTest, AFixedFrameTimeIsTheRealTimeOfViewEffects) {
    game->SetTestMode(true);
    game->SetForcedFrameTime(0.1f);
    game->DrawFrame();
    EXPECT_EQ(ztimer.frameMillisInt, 100u);
    auto* window = new zCViewFX();
    window->Setup(nullptr, 0, VIEW_FX_ZOOM, VIEW_FX_ZOOM, 500.0f, 500.0f, "");
    window->Open();
    for (int i = 0; i < 6 && !window->IsOpen(); ++i) {
        window->Draw();
        game->DrawFrame();
    }
    EXPECT_TRUE(window->IsOpen());
    window->Release();

    ztimer.frameMillisInt = 7;  // as measured before the pause
    game->PauseGame(true);
    game->DrawFrame();
    game->StepOneFrame();
    game->DrawFrame();
    EXPECT_EQ(ztimer.frameMillisInt, 7u);
    game->ResumeGame();
    ztimer.Restart();
}

TEST_F(FrameTest, APendingLevelChangeRunsInTheNextFrame) {
    WriteWorld("OTHERWORLD.VLK");
    game->SetTestMode(true);
    game->SetForcedFrameTime(0.02f);
    game->RequestLevelChange("OTHERWORLD.VLK", "");
    EXPECT_TRUE(game->IsLevelChangePending());
    game->DrawFrame();
    EXPECT_FALSE(game->IsLevelChangePending());
    EXPECT_EQ(game->AsGameWorld()->GetWorldName(), "OTHERWORLD");
}

}  // namespace
}  // namespace sessiontest
