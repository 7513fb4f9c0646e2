// Main window, event pump, focus, cursor, keyboard grab, screen saver and
// message boxes (over SDL2).
//
// Without a display (no DISPLAY / WAYLAND_DISPLAY, or SDL_VIDEODRIVER set to
// "offscreen" or "dummy") the window lives on SDL's offscreen driver, and
// dialogs write their text to standard error and return their default answer.
// Window-manager things with no SDL counterpart (a system menu, caption
// painting, refusing a minimise) are left to the window manager.
#pragma once

#include <string>
#include <vector>

namespace plat {

// ---- message boxes ----------------------------------------------------------

// A modal message box with one OK button, which Return, keypad Enter, Space
// and Escape press (on X11 the box is given the keyboard focus, see
// boxkeys.h). Without a display the text goes to standard error and the
// call returns at once.
void ShowMessageBox(const std::string& caption, const std::string& text);

// While one lives the main window gives back the keyboard it grabbed and the
// mouse it keeps relative, so that a box or dialog in a window of its own
// gets the user's keys (its Return and Escape); at its end the window takes
// both again. The boxes and dialogs below hold one while they are up.
class InputReleaseScope {
public:
    InputReleaseScope();
    ~InputReleaseScope();
    InputReleaseScope(const InputReleaseScope&) = delete;
    InputReleaseScope& operator=(const InputReleaseScope&) = delete;

private:
    bool keyboard;
    bool relativeMouse;
};

enum class DialogAnswer { Ok, Retry, Cancel, Quit, EndTask, Debug };

struct DialogButton {
    DialogAnswer answer;
    std::string label;
};

// A modal dialog with the given buttons: Return (and Space) presses the
// default answer's button, Escape the Cancel button (or the one button
// there is). Without a display, or when no box can
// be shown, the caption and text go to standard error and the default answer
// comes back at once.
DialogAnswer ShowDialog(const std::string& caption, const std::string& text,
                        const std::vector<DialogButton>& buttons, DialogAnswer defaultAnswer);

// True when no real display is used (tests, CI, a machine without one).
bool IsHeadless();
// Makes this process headless: SDL's offscreen video driver from now on.
// Call before the window system starts.
void UseOffscreenVideo();

// ---- window system ------------------------------------------------------------

// Starts SDL's video subsystem once (the offscreen driver when headless). False
// with plat::LastError() when that fails.
bool InitWindowSystem();
void ShutdownWindowSystem();

struct WindowParams {
    std::string title;
    int clientWidth = 320;
    int clientHeight = 240;
    bool openGL = true;   // falls back to a plain window when OpenGL is not available
};

// Creates the (hidden) main window; a second call replaces it.
bool CreateMainWindow(const WindowParams& params);
void DestroyMainWindow();
bool HasMainWindow();
bool MainWindowHasOpenGL();
// The SDL_Window of the main window for the graphics layer (null when none).
void* MainWindowHandle();

// ---- events -------------------------------------------------------------------

enum class WindowEventKind {
    None,
    FocusGained,
    FocusLost,
    CloseRequested,   // the window's close button or the window manager's close
    QuitRequested,    // the session asks the program to end
    Shown,
    Hidden,
    Exposed,
    Minimized,
    Maximized,
    Restored,
    Resized,          // x, y: new client size
    MouseEnter,
    MouseLeave,
    MouseButtonDown,  // button: 1 left, 2 middle, 3 right
    MouseButtonUp,
    MouseMotion,
    Other,            // input and everything else (already given to the raw hook)
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::None;
    int x = 0;
    int y = 0;
    int button = 0;
};

// Takes the next pending event off the queue; false when none is waiting.
bool PollWindowEvent(WindowEvent& out);
// Puts an event for the main window on the queue (any thread).
void PushWindowEvent(const WindowEvent& event);

// Every raw event (an SDL_Event) is handed here before it is turned into a
// WindowEvent; the input layer reads keys and mouse through it.
using RawEventHook = void (*)(const void* sdlEvent, void* user);
void SetRawEventHook(RawEventHook hook, void* user);
// Further hooks beside the one above (the input layer keeps one here), called
// after it in the order they were added. Adding a hook twice keeps one; at
// most eight are kept (false when full).
bool AddRawEventHook(RawEventHook hook, void* user);
void RemoveRawEventHook(RawEventHook hook, void* user);

// ---- window state and placement --------------------------------------------------

enum class ShowCommand { Hide, Show, Minimize, Restore };
void ShowMainWindow(ShowCommand command);
bool IsMainWindowVisible();
bool IsMainWindowMinimized();
bool IsMainWindowMaximized();
// Raises the window and asks for the input focus; false without a window.
bool RaiseMainWindow();

// Borderless full-screen on the desktop, or back to a framed window.
void SetMainWindowFullscreen(bool fullscreen);
void SetMainWindowClientSize(int width, int height);
void GetMainWindowClientSize(int& width, int& height);
void SetMainWindowPosition(int x, int y);
void GetMainWindowPosition(int& x, int& y);
void SetMainWindowMinimumSize(int width, int height);

// ---- cursor, keyboard, screen saver ------------------------------------------------

enum class CursorShape { Arrow };
void SetCursorVisible(bool visible);
void SetCursorShape(CursorShape shape);
// The cursor's position on the desktop; false when the window system cannot
// tell it (not started, or a driver without a pointer).
bool GetCursorPosition(int& x, int& y);
// Moves the cursor to that desktop position; false when it cannot be moved.
bool SetCursorPosition(int x, int y);
// Takes the system keys (Alt+Tab and the like) into the window while set.
void SetKeyboardGrab(bool grab);
bool IsKeyboardGrabbed();
void InhibitScreenSaver(bool inhibit);
bool IsScreenSaverInhibited();

// ---- clipboard ------------------------------------------------------------------------

// True when the started window system has a clipboard shared with other
// programs (the offscreen and dummy drivers have none).
bool HasSystemClipboard();
// Puts the text on the clipboard. Only from the thread that started the
// window system; false with LastError() when there is no clipboard or
// it refused the text.
bool SetClipboardText(const std::string& text);
// The clipboard's text ("" when there is none or no clipboard).
std::string GetClipboardText();

// ---- display -------------------------------------------------------------------------

int DesktopBitsPerPixel();
void DesktopSize(int& width, int& height);

}  // namespace plat
