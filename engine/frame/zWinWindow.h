// Main window behaviour, the system event pump, the platform clock and sleep,
// the system-key suppression and the small window functions of the display
// layer and the renderer.
//
// The window cannot be closed by the user: the program ends only through its
// own exits. When the window loses the foreground while the renderer is in
// full screen, the renderer goes windowed and the game pauses; the pump
// brings both back.
#pragma once

#include "platform/window/window.h"

#include <cstdint>

// Creates the main window (hidden, client area 320 x 240; OpenGL-capable when
// asked and available) and resets the frame's window state; false when no
// window can be made.
bool CreateApplicationWindow(bool openGL = true);
void DestroyApplicationWindow();

// Handles one event of the main window.
void MainWindowProc(const plat::WindowEvent& event);
// Processes all pending events and the focus rules; a call from inside an
// event handler returns at once.
void PumpSystemEvents();
// The main window's handle (null before it exists), for the engine start-up.
void* GetApplicationWindow();
// Waits (taking events without handling them) for an event of the kind, or,
// with restore set, until the main window is no longer minimised.
bool WaitForWindowMessage(plat::WindowEventKind kind, bool restore);

// Clock: milliseconds since the platform start, wrapping at 2^32.
struct zTClockChoice {
    bool usePerformanceCounter;
    uint32_t ticksPerMillisecond;
};
// The performance counter serves when its frequency is at least 1000 Hz and
// fits in 32 bits; otherwise the millisecond timer.
zTClockChoice ChooseClock(uint64_t frequency);
void InitPlatformClock();
uint32_t GetElapsedMilliseconds();
// Replaces the clock (tests); null restores it.
void SetElapsedMillisecondsSource(uint32_t (*source)());
void SystemSleep(uint32_t milliseconds);

// 1 keeps the system keys (Alt+Tab and the like) in the game while it has the
// focus, 0 gives them back. Does nothing without the option object or with
// [ENGINE] zKillSysKeys off. Returns true.
bool KillSystemKeys(int suppress);

// The system cursor's desktop position, for tools that steer by it; false
// when it cannot be told or moved.
bool GetSystemCursorPos(int& x, int& y);
bool SetSystemCursorPos(int x, int y);

bool BringWindowToFront();
void ActivateMainWindow();
// Window mode: 1 windowed, 2 full screen (0 before the first switch).
void SetMainWindowFullscreen(bool fullscreen, bool show);
int GetMainWindowMode();
void FitWindowToDisplay();
// The size the window's frame adds to its client area: 0 here, where window
// sizes are client sizes and the window manager draws the frame outside.
void ComputeWindowFrameSize();
void GetWindowFrameSize(int& width, int& height);

// Focus state as the frame sees it.
bool IsMainWindowForeground();
bool IsFocusLost();
// An exit on another thread asks the main thread to stop: the next pump or
// wait on the main thread then parks it until the process ends.
void RequestMainThreadStop();
bool IsMainThreadStopRequested();
// True once the main thread has stopped.
bool IsMainThreadParked();
