/*
 * Runs the application's one window, its focus and full-screen hand-over, and the millisecond
 * clock. PumpSystemEvents drains the platform's event queue through MainWindowProc, which records
 * focus changes in shared file state; the pump then acts on that state to leave full screen or
 * bring it back. An exit on another thread raises a stop flag, and the main thread parks for good
 * at its next pump or wait, so neither may be skipped for long. Window mode changes and keyboard
 * grabbing work on the same state, which belongs to the main thread; only the stop flags and the
 * clock source are atomic.
 */
#include "engine/frame/zWinWindow.h"

#include "engine/foundation/zVideoHooks.h"
#include "engine/frame/zDisplay.h"
#include "engine/frame/zNet.h"
#include "engine/frame/zWinMain.h"
#include "platform/system/system.h"

#include <atomic>

namespace {

// Focus and window state (main thread).
bool pumping = false;
bool foreground = true;
bool focusLost = false;
// 0 from window creation until the first SetMainWindowFullscreen call, then 1 for windowed and 2
// for full screen.
int windowMode = 0;
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
Rect windowedRect;
bool windowedRectSaved = false;
int clientWidth = 0;
int clientHeight = 0;
int frameWidth = 0;
int frameHeight = 0;
int cursorVisible = -1;  // unknown until first set
bool systemKeysSuppressed = false;

std::atomic<bool> stopRequested{false};
std::atomic<bool> mainParked{false};

// Clock: the platform's monotonic microsecond counter serves as the
// performance counter.
constexpr uint64_t kCounterFrequency = 1000000;
// The second member is a divisor and is 0 here, so it may be used only when the first member is
// true.
zTClockChoice clockChoice {false, 0};
uint32_t startMillis = 0;
bool clockStarted = false;
std::atomic<uint32_t (*)()> clockSource{nullptr};

uint32_t RawMilliseconds() {
    if (clockChoice.usePerformanceCounter)
        return static_cast<uint32_t>(plat::ElapsedMicroseconds() / clockChoice.ticksPerMillisecond);
    return plat::ElapsedMilliseconds();
}

bool RendererFullscreen() { return zVideoPresent() && zvideoHooks().getScreenMode() == 0; }

// The renderer leaves full screen when the window loses the foreground.
void LeaveFullscreen() {
    // The hooks are called unchecked: callers must first have made sure that a renderer is
    // present. The focusLost flag set at the end is what makes the pump restore full screen later.
    zvideoHooks().setSurfaceLost(1);
    if (zframeHooks().pauseGame) zframeHooks().pauseGame();
    zvideoHooks().selectScreenMode(1);
    focusLost = true;
}

// System keys are kept only while they are suppressed and the game has the focus.
void UpdateKeyboardGrab() {
    // Compared with the real grab state, so repeated calls cost nothing. Call this after every
    // change to one of the inputs; a lost focus releases the grab even while suppression stays
    // switched on.
    const bool want = systemKeysSuppressed && foreground && plat::HasMainWindow();
    if (want != plat::IsKeyboardGrabbed()) plat::SetKeyboardGrab(want);
}

// In the client area the cursor is hidden on the full-screen display and an
// arrow otherwise; the window manager shows its own cursors on the frame.
void ApplyCursorRule() {
    const int visible = GetDisplayInfo().state == zDISPLAY_STATE_FULLSCREEN ? 0 : 1;
    // The initial -1 matches neither 0 nor 1, so the first call after a window is created always
    // reaches the platform.
    if (visible == cursorVisible) return;
    cursorVisible = visible;
    plat::SetCursorVisible(visible != 0);
    if (visible) plat::SetCursorShape(plat::CursorShape::Arrow);
}

void ParkMainThread() {
    // Set before the endless sleep, because ExitFromOtherThread polls this flag and otherwise
    // waits out its full two seconds. The function never returns, so the main thread touches
    // nothing more while the process ends.
    mainParked.store(true);
    for (;;) plat::SleepMs(100);
}

void ParkIfStopRequested() {
    if (stopRequested.load() && IsMainThread()) ParkMainThread();
}

// A minimise may be refused (windowed bitmap display with the minimise flag);
// otherwise the display is minimised until the window is restored.
void HandleMinimize() {
    if (GetWindowOptions().minimize && GetDisplayInfo().state == zDISPLAY_STATE_WINDOWED_BITMAP) {
        plat::ShowMainWindow(plat::ShowCommand::Restore);
        return;
    }
    MinimizeDisplay(true);
}

}  // namespace

// ---------------------------------------------------------------------------
// Window

bool CreateApplicationWindow(bool openGL) {
    // Must come first: the window size below adds the frame size to the 320 by 240 client area.
    ComputeWindowFrameSize();
    windowedRect = Rect {0, 0, frameWidth + 320, frameHeight + 240};
    windowedRectSaved = false;
    plat::WindowParams params;
    params.title = zAPP_WINDOW_TITLE;
    params.clientWidth = windowedRect.width;
    params.clientHeight = windowedRect.height;
    params.openGL = openGL;
    if (!plat::CreateMainWindow(params)) return false;
    foreground = true;
    focusLost = false;
    windowMode = 0;
    cursorVisible = -1;
    clientWidth = 320;
    clientHeight = 240;
    // No screen saver and no monitor power-off while the game runs.
    plat::InhibitScreenSaver(true);
    return true;
}

void DestroyApplicationWindow() {
    if (!plat::HasMainWindow()) return;
    // Clears the suppression and releases the grab while the window still exists.
    KillSystemKeys(0);
    plat::InhibitScreenSaver(false);
    plat::DestroyMainWindow();
}

void MainWindowProc(const plat::WindowEvent& event) {
    // ExitApplication sets the closing flag before it tears the window down, so late events cannot
    // reach the renderer or the display.
    if (IsApplicationClosing()) return;
    switch (event.kind) {
    case plat::WindowEventKind::FocusLost:
        foreground = false;
        UpdateKeyboardGrab();
        if (RendererFullscreen()) LeaveFullscreen();
        break;
    case plat::WindowEventKind::FocusGained:
        // The pump brings full screen back.
        foreground = true;
        UpdateKeyboardGrab();
        break;
    case plat::WindowEventKind::CloseRequested:
    case plat::WindowEventKind::QuitRequested:
        // The program ends only through its own exits.
        break;
    case plat::WindowEventKind::Resized:
        clientWidth = event.x;
        clientHeight = event.y;
        break;
    case plat::WindowEventKind::Minimized: HandleMinimize(); break;
    case plat::WindowEventKind::MouseEnter:
    case plat::WindowEventKind::MouseMotion: ApplyCursorRule(); break;
    case plat::WindowEventKind::MouseButtonDown: BringWindowToFront(); break;
    default: break;
    }
}

void PumpSystemEvents() {
    ParkIfStopRequested();
    // A nested call from a network callback or an event handler returns here, so events are not
    // drained recursively.
    if (pumping) return;
    pumping = true;
    netProcessCallbacks();
    plat::WindowEvent event;
    while (plat::PollWindowEvent(event)) MainWindowProc(event);
    pumping = false;

    // Catches a renderer that went full screen after the FocusLost event had already been handled.
    if (!foreground) {
        if (!zVideoPresent()) return;
        if (zvideoHooks().getScreenMode() == 0) {
            LeaveFullscreen();
            return;
        }
    }
    if (!focusLost) return;
    const zTFrameHooks& hooks = zframeHooks();
    // Without an option reader this is false and full screen waits for FocusGained. With
    // zEnableTaskSwitch off and no DEVMODE switch it is true, and full screen is taken back even
    // though the focus is still away.
    const bool taskSwitchOff = hooks.readOptionBool &&
                               !hooks.readOptionBool("RENDERER_D3D", "zEnableTaskSwitch", true) &&
                               !(hooks.commandLineHasSwitch && hooks.commandLineHasSwitch("DEVMODE"));
    if (!taskSwitchOff && !foreground) return;
    // Cleared before the calls below, so a pump reached from one of them does not start a second
    // restore.
    focusLost = false;
    if (zVideoPresent()) zvideoHooks().selectScreenMode(0);
    ActivateMainWindow();
    if (hooks.resumeGame) hooks.resumeGame();
}

// Returns false only when there is no window; otherwise it blocks without a time limit. With
// restore set, a window that is not minimised ends the wait before any event is read.
bool WaitForWindowMessage(plat::WindowEventKind kind, bool restore) {
    if (!plat::HasMainWindow()) return false;
    for (;;) {
        ParkIfStopRequested();
        netProcessCallbacks();
        if (restore && !plat::IsMainWindowMinimized()) return true;
        plat::WindowEvent event;
        if (!plat::PollWindowEvent(event)) {
            // Yields for 2 ms when the queue is empty, so the wait does not spin.
            SystemSleep(2);
            continue;
        }
        if (event.kind == kind) return true;
    }
}

void RequestMainThreadStop() { stopRequested.store(true); }
bool IsMainThreadStopRequested() { return stopRequested.load(); }
bool IsMainThreadParked() { return mainParked.load(); }
bool IsMainWindowForeground() { return foreground; }
bool IsFocusLost() { return focusLost; }

// ---------------------------------------------------------------------------
// Clock

zTClockChoice ChooseClock(uint64_t frequency) {
    const uint32_t low = static_cast<uint32_t>(frequency);
    const uint32_t high = static_cast<uint32_t>(frequency >> 32);
    // A rate below 1000 would give a divisor of 0, and one of 2^32 or more does not fit; both fall
    // back to the millisecond counter. For 1000000 the result is 1000 ticks per millisecond.
    if (low >= 1000 && high == 0) return {true, low / 1000};
    return {false, 0};
}

void InitPlatformClock() {
    clockChoice = ChooseClock(kCounterFrequency);
    // Needs the clock choice made just above, since RawMilliseconds reads it.
    startMillis = RawMilliseconds();
    clockStarted = true;
}

uint32_t GetElapsedMilliseconds() {
    if (auto source = clockSource.load()) return source();
    if (!clockStarted) InitPlatformClock();
    // Unsigned subtraction survives one wrap of the 32-bit counter: a start of 4294967290 and a
    // reading of 4 give 10.
    return RawMilliseconds() - startMillis;
}

void SetElapsedMillisecondsSource(uint32_t (*source)()) { clockSource.store(source); }

void SystemSleep(uint32_t milliseconds) { plat::SleepMs(milliseconds); }

// ---------------------------------------------------------------------------
// System keys and window functions

bool KillSystemKeys(int suppress) {
    const zTFrameHooks& hooks = zframeHooks();
    // With the option off or no option reader, the call changes nothing and still reports success.
    if (!hooks.readOptionBool || !hooks.readOptionBool("ENGINE", "zKillSysKeys", false)) return true;
    systemKeysSuppressed = suppress != 0;
    UpdateKeyboardGrab();
    return true;
}

bool BringWindowToFront() { return plat::RaiseMainWindow(); }

// Asking for the focus is taken as having it, as on a system that grants a
// program's own request: a refusal shows up as a new focus loss.
bool GetSystemCursorPos(int& x, int& y) { return plat::GetCursorPosition(x, y); }

bool SetSystemCursorPos(int x, int y) { return plat::SetCursorPosition(x, y); }

void ActivateMainWindow() {
    if (!plat::HasMainWindow()) return;
    plat::ShowMainWindow(plat::ShowCommand::Restore);
    BringWindowToFront();
    // Set before the grab update, which reads it.
    foreground = true;
    UpdateKeyboardGrab();
}

void SetMainWindowFullscreen(bool fullscreen, bool show) {
    if (fullscreen) {
        // Saved only when coming from windowed mode, so a repeated full-screen call cannot
        // overwrite the rectangle with full-screen values. Going full screen straight from mode 0
        // saves nothing, and the way back then only switches the mode.
        if (windowMode == 1) {
            plat::GetMainWindowPosition(windowedRect.x, windowedRect.y);
            plat::GetMainWindowClientSize(windowedRect.width, windowedRect.height);
            windowedRectSaved = true;
        }
        plat::SetMainWindowFullscreen(true);
        windowMode = 2;
        if (show && !plat::IsMainWindowMaximized()) plat::ShowMainWindow(plat::ShowCommand::Show);
        return;
    }
    if (windowMode == 2 && windowedRectSaved) {
        // Hidden while mode, position and size change, and shown again below. FitWindowToDisplay
        // runs last, so a known display size wins over the saved one.
        plat::ShowMainWindow(plat::ShowCommand::Hide);
        plat::SetMainWindowFullscreen(false);
        plat::SetMainWindowPosition(windowedRect.x, windowedRect.y);
        plat::SetMainWindowClientSize(windowedRect.width, windowedRect.height);
        FitWindowToDisplay();
    } else {
        plat::SetMainWindowFullscreen(false);
    }
    windowMode = 1;
    plat::ShowMainWindow(plat::ShowCommand::Show);
    BringWindowToFront();
}

int GetMainWindowMode() { return windowMode; }

void FitWindowToDisplay() {
    if (GetWindowOptions().windowKind == 1 || !plat::HasMainWindow()) return;
    if (plat::IsMainWindowMaximized() || plat::IsMainWindowMinimized()) return;
    const zTDisplayInfo& d = GetDisplayInfo();
    if (d.width <= 0 || d.height <= 0) return;
    plat::SetMainWindowClientSize(d.width + frameWidth, d.height + frameHeight);
    // The window may not become smaller than the display (except window kind 4).
    if (GetWindowOptions().windowKind != 4) plat::SetMainWindowMinimumSize(d.width + frameWidth, d.height + frameHeight);
}

void ComputeWindowFrameSize() {
    frameWidth = 0;
    frameHeight = 0;
}

void GetWindowFrameSize(int& width, int& height) {
    width = frameWidth;
    height = frameHeight;
}

void* GetApplicationWindow() { return plat::MainWindowHandle(); }
