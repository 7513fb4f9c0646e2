/*
 * Drives the main window without a display and checks how focus, close, minimise, full-screen and
 * key-grab handling behave. Plain functions and a fake renderer are plugged into the video and
 * frame hooks; those that would act on the game append a word to one shared log. A test pushes
 * window events, lets PumpSystemEvents handle them, then compares the log, which shows both the
 * calls and their order. The hooks are global, so the fixture installs them before a test and
 * resets them after it.
 */
#include "engine/frame/zWinWindow.h"

#include "engine/foundation/zVideoHooks.h"
#include "engine/frame/zDisplay.h"
#include "engine/frame/zWinMain.h"
#include "platform/error/error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string events;

// The renderer as the window sees it through the video hooks.
struct FakeRenderer {
    // Starts at 0, the mode in which a focus loss triggers the pause and mode switch; tests that
    // want no reaction set it to 1 first.
    int mode = 0;
};
FakeRenderer* fakeRenderer = nullptr;

// The hooks are reset before they are filled, so passing null leaves none of the earlier ones
// behind and stands for a program without a renderer.
void UseRenderer(FakeRenderer* renderer) {
    fakeRenderer = renderer;
    zTVideoHooks& hooks = zvideoHooks();
    hooks = zTVideoHooks();
    if (!renderer) return;
    hooks.present = [] { return fakeRenderer != nullptr; };
    hooks.selectScreenMode = [](int m) {
        events += "select" + std::to_string(m) + ";";
        // The log keeps the requested number but the mode is folded to 0 or 1: a request for 2
        // logs "select2;" and getScreenMode then returns 1.
        fakeRenderer->mode = m == 0 ? 0 : 1;
    };
    hooks.getScreenMode = [] { return fakeRenderer->mode; };
    hooks.setSurfaceLost = [](int) { events += "lost;"; };
}

bool taskSwitch = true;
bool killSysKeys = false;
bool devMode = false;

// Only the two options under test come from the globals; for other keys the window code gets back
// its own default.
bool ReadOption(const char* section, const char* key, bool defaultValue) {
    const std::string k = std::string(section) + "." + key;
    if (k == "RENDERER_D3D.zEnableTaskSwitch") return taskSwitch;
    if (k == "ENGINE.zKillSysKeys") return killSysKeys;
    return defaultValue;
}
bool HasSwitch(const char* name) { return devMode && std::string(name) == "DEVMODE"; }
void Pause() { events += "pause;"; }
void Resume() { events += "resume;"; }

void Push(plat::WindowEventKind kind) {
    plat::WindowEvent e;
    e.kind = kind;
    plat::PushWindowEvent(e);
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override {
        // Must come before the window is created, because SDL reads the variable when its video
        // part starts. The last argument replaces a value already in the environment.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);  // never a real display
        ASSERT_TRUE(CreateApplicationWindow(false)) << plat::LastError();
        // Handles what the creation itself queued while no hooks are installed, so those events
        // cannot add to a test's log.
        PumpSystemEvents();
        events.clear();
        taskSwitch = true;
        killSysKeys = false;
        devMode = false;
        zTFrameHooks& hooks = zframeHooks();
        hooks.readOptionBool = &ReadOption;
        hooks.commandLineHasSwitch = &HasSwitch;
        hooks.pauseGame = &Pause;
        hooks.resumeGame = &Resume;
        UseRenderer(&renderer);
    }
    void TearDown() override {
        // The hooks go first, so destroying the window cannot call into a renderer that is a
        // member of this fixture and ends with it.
        UseRenderer(nullptr);
        zframeHooks() = zTFrameHooks();
        plat::SetRawEventHook(nullptr, nullptr);
        DestroyApplicationWindow();
    }
    FakeRenderer renderer;
};

}  // namespace

TEST_F(WindowTest, MainWindowIsCreatedHeadless) {
    EXPECT_TRUE(plat::IsHeadless());
    EXPECT_TRUE(plat::HasMainWindow());
    int w = 0, h = 0;
    plat::GetMainWindowClientSize(w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_TRUE(plat::IsScreenSaverInhibited());
    EXPECT_TRUE(IsMainWindowForeground());
}

TEST_F(WindowTest, CloseRequestsAreIgnored) {
    Push(plat::WindowEventKind::CloseRequested);
    Push(plat::WindowEventKind::QuitRequested);
    PumpSystemEvents();
    EXPECT_TRUE(plat::HasMainWindow());
    EXPECT_FALSE(IsApplicationClosing());
    EXPECT_EQ(events, "");
}

TEST_F(WindowTest, FocusLossWithoutTaskSwitchingComesBackAtOnce) {
    taskSwitch = false;
    Push(plat::WindowEventKind::FocusLost);
    PumpSystemEvents();
    // One pump does the whole round: the loss gives lost, pause and select1, and the return gives
    // select0 and resume without a FocusGained event.
    EXPECT_EQ(events, "lost;pause;select1;select0;resume;");
    EXPECT_FALSE(IsFocusLost());
    EXPECT_EQ(renderer.mode, 0);
}

TEST_F(WindowTest, FocusLossWithTaskSwitchingWaitsForTheWindowToBeActive) {
    struct Case {
        bool taskSwitch;
        bool devMode;
        bool optionObject;
    };
    // Three separate grounds for waiting: the option is on, the DEVMODE switch is given, or there
    // is no option reader to ask.
    const Case cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
    for (const Case& c : cases) {
        events.clear();
        renderer.mode = 0;
        taskSwitch = c.taskSwitch;
        devMode = c.devMode;
        zframeHooks().readOptionBool = c.optionObject ? &ReadOption : nullptr;
        Push(plat::WindowEventKind::FocusLost);
        PumpSystemEvents();
        // The second pump shows that waiting holds: without FocusGained no further call is logged.
        PumpSystemEvents();
        EXPECT_EQ(events, "lost;pause;select1;") << c.taskSwitch << c.devMode << c.optionObject;
        EXPECT_TRUE(IsFocusLost());
        EXPECT_EQ(renderer.mode, 1);
        Push(plat::WindowEventKind::FocusGained);
        PumpSystemEvents();
        EXPECT_EQ(events, "lost;pause;select1;select0;resume;");
        EXPECT_FALSE(IsFocusLost());
    }
}

TEST_F(WindowTest, FocusLossWhileWindowedChangesNothing) {
    renderer.mode = 1;
    Push(plat::WindowEventKind::FocusLost);
    PumpSystemEvents();
    Push(plat::WindowEventKind::FocusGained);
    PumpSystemEvents();
    EXPECT_EQ(events, "");
    UseRenderer(nullptr);  // no renderer at all
    Push(plat::WindowEventKind::FocusLost);
    PumpSystemEvents();
    EXPECT_EQ(events, "");
}

namespace {
int hookCalls = 0;
// Runs inside the pump for each raw event, so its own call to PumpSystemEvents is always a nested
// one.
void ReenteringHook(const void*, void*) {
    ++hookCalls;
    PumpSystemEvents();  // returns at once: the pump is running
}
}  // namespace

TEST_F(WindowTest, PumpCalledFromAnEventHandlerReturnsAtOnce) {
    hookCalls = 0;
    plat::SetRawEventHook(&ReenteringHook, nullptr);
    Push(plat::WindowEventKind::Exposed);
    Push(plat::WindowEventKind::Exposed);
    PumpSystemEvents();
    EXPECT_EQ(hookCalls, 2);
}

TEST_F(WindowTest, SystemKeysAreKeptOnlyWhenAskedForAndFocused) {
    // [ENGINE] zKillSysKeys off: nothing changes.
    EXPECT_TRUE(KillSystemKeys(1));
    EXPECT_FALSE(plat::IsKeyboardGrabbed());
    zframeHooks().readOptionBool = nullptr;  // no option object
    EXPECT_TRUE(KillSystemKeys(1));
    EXPECT_FALSE(plat::IsKeyboardGrabbed());

    zframeHooks().readOptionBool = &ReadOption;
    killSysKeys = true;
    // Mode 1 keeps the focus changes below from switching the screen mode, so only the grab
    // changes.
    renderer.mode = 1;
    EXPECT_TRUE(KillSystemKeys(1));
    EXPECT_TRUE(plat::IsKeyboardGrabbed());
    Push(plat::WindowEventKind::FocusLost);
    PumpSystemEvents();
    EXPECT_FALSE(plat::IsKeyboardGrabbed());
    Push(plat::WindowEventKind::FocusGained);
    PumpSystemEvents();
    // The grab returns without a second KillSystemKeys(1): the request outlives the focus loss
    // until KillSystemKeys(0) withdraws it.
    EXPECT_TRUE(plat::IsKeyboardGrabbed());
    EXPECT_TRUE(KillSystemKeys(0));
    EXPECT_FALSE(plat::IsKeyboardGrabbed());
}

TEST_F(WindowTest, MinimisingDoesNotStopTheGameWhenTheWindowIsNotMinimised) {
    Push(plat::WindowEventKind::Minimized);
    PumpSystemEvents();  // the wait for the restore ends at once
    EXPECT_FALSE(GetDisplayInfo().minimized);
    EXPECT_EQ(events, "");
}

TEST_F(WindowTest, FullScreenAndBackRestoresTheWindowedPlace) {
    SetMainWindowFullscreen(false, true);
    EXPECT_EQ(GetMainWindowMode(), 1);
    // Gives the window a size that differs from the 320 by 240 it was created with, so a return to
    // the creation size would fail the checks below.
    plat::SetMainWindowClientSize(400, 300);
    SetMainWindowFullscreen(true, true);
    EXPECT_EQ(GetMainWindowMode(), 2);
    SetMainWindowFullscreen(false, true);
    EXPECT_EQ(GetMainWindowMode(), 1);
    // The saved place, fitted to the display when one is set.
    const zTDisplayInfo& d = GetDisplayInfo();
    int w = 0, h = 0;
    plat::GetMainWindowClientSize(w, h);
    EXPECT_EQ(w, d.width > 0 ? d.width : 400);
    EXPECT_EQ(h, d.height > 0 ? d.height : 300);
}
