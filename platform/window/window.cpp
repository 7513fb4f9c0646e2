/*
 * Runs one main window and its event pump on top of SDL2, with the message boxes, cursor,
 * clipboard and display queries that go with them. State sits in file-level variables:
 * InitWindowSystem sets the started flag and the owning thread, CreateMainWindow sets the window
 * pointer, and functions that need either test it first and do nothing or return a fallback when
 * it is unset. PollWindowEvent takes an event off SDL's queue, hands it to the raw hooks and then
 * translates it. PushWindowEvent goes the other way through the same queue, so pushed events reach
 * the hooks too.
 */
#include "platform/window/window.h"

#include "platform/error/error.h"
#include "platform/window/boxkeys.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace plat {

namespace {

// Owned here: CreateMainWindow makes it, DestroyMainWindow frees it and sets it back to null.
// MainWindowHandle lends it out without giving up ownership.
SDL_Window* mainWindow = nullptr;
bool mainWindowGL = false;
bool videoStarted = false;
// True only while a window exists, because SetKeyboardGrab needs one to set it and
// DestroyMainWindow clears it.
bool keyboardGrabbed = false;
// The thread that ran InitWindowSystem; it means something only while videoStarted is true.
std::thread::id uiThread;
std::atomic<RawEventHook> rawHook{nullptr};
std::atomic<void*> rawHookUser{nullptr};
// Added hooks: main thread only.
struct AddedHook {
    RawEventHook hook;
    void* user;
};
constexpr int kMaxAddedHooks = 8;
// Entries 0 to numAddedHooks - 1 are in use, without gaps, in call order and with a non-null hook.
AddedHook addedHooks[kMaxAddedHooks] = {};
int numAddedHooks = 0;

bool EnvIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && SDL_strcasecmp(v, value) == 0;
}

bool EnvSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

void WriteBoxToStderr(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "[%s]%s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

// Boxes are shown only from the thread that runs the window system (or before
// it is started, from anywhere): SDL's boxes are not safe from other threads.
bool CanShowBox() {
    if (IsHeadless()) return false;
    return !videoStarted || std::this_thread::get_id() == uiThread;
}

WindowEventKind TranslateWindowEvent(Uint8 event) {
    switch (event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: return WindowEventKind::FocusGained;
    case SDL_WINDOWEVENT_FOCUS_LOST: return WindowEventKind::FocusLost;
    case SDL_WINDOWEVENT_CLOSE: return WindowEventKind::CloseRequested;
    case SDL_WINDOWEVENT_SHOWN: return WindowEventKind::Shown;
    case SDL_WINDOWEVENT_HIDDEN: return WindowEventKind::Hidden;
    case SDL_WINDOWEVENT_EXPOSED: return WindowEventKind::Exposed;
    case SDL_WINDOWEVENT_MINIMIZED: return WindowEventKind::Minimized;
    case SDL_WINDOWEVENT_MAXIMIZED: return WindowEventKind::Maximized;
    case SDL_WINDOWEVENT_RESTORED: return WindowEventKind::Restored;
    // SDL sends SIZE_CHANGED for every change of size, including those the program makes itself,
    // and RESIZED in addition for outside changes. RESIZED falls to Other, so one change is not
    // reported twice.
    case SDL_WINDOWEVENT_SIZE_CHANGED: return WindowEventKind::Resized;
    case SDL_WINDOWEVENT_ENTER: return WindowEventKind::MouseEnter;
    case SDL_WINDOWEVENT_LEAVE: return WindowEventKind::MouseLeave;
    default: return WindowEventKind::Other;
    }
}

// The inverse of TranslateWindowEvent. Kinds that are no SDL window event, such as None and Other,
// give SDL_WINDOWEVENT_NONE, which PushWindowEvent takes as nothing to send.
Uint8 WindowEventCode(WindowEventKind kind) {
    switch (kind) {
    case WindowEventKind::FocusGained: return SDL_WINDOWEVENT_FOCUS_GAINED;
    case WindowEventKind::FocusLost: return SDL_WINDOWEVENT_FOCUS_LOST;
    case WindowEventKind::CloseRequested: return SDL_WINDOWEVENT_CLOSE;
    case WindowEventKind::Shown: return SDL_WINDOWEVENT_SHOWN;
    case WindowEventKind::Hidden: return SDL_WINDOWEVENT_HIDDEN;
    case WindowEventKind::Exposed: return SDL_WINDOWEVENT_EXPOSED;
    case WindowEventKind::Minimized: return SDL_WINDOWEVENT_MINIMIZED;
    case WindowEventKind::Maximized: return SDL_WINDOWEVENT_MAXIMIZED;
    case WindowEventKind::Restored: return SDL_WINDOWEVENT_RESTORED;
    case WindowEventKind::Resized: return SDL_WINDOWEVENT_SIZE_CHANGED;
    case WindowEventKind::MouseEnter: return SDL_WINDOWEVENT_ENTER;
    case WindowEventKind::MouseLeave: return SDL_WINDOWEVENT_LEAVE;
    default: return SDL_WINDOWEVENT_NONE;
    }
}

}  // namespace

// ---- message boxes ----------------------------------------------------------

bool IsHeadless() {
    // The environment is read anew on each call, so a change by UseOffscreenVideo counts at once.
    // The driver name goes first: "dummy" means headless even when DISPLAY is set.
    if (EnvIs("SDL_VIDEODRIVER", "offscreen") || EnvIs("SDL_VIDEODRIVER", "dummy")) return true;
    return !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY");
}

// The final 1 replaces a driver the environment already names.
void UseOffscreenVideo() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }

void ShowMessageBox(const std::string& caption, const std::string& text) {
    if (CanShowBox()) {
        // One OK button that Return and Escape press.
        SDL_MessageBoxButtonData ok{};
        ok.flags = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
        ok.text = "OK";
        SDL_MessageBoxData box{};
        box.flags = SDL_MESSAGEBOX_ERROR;
        // With no main window this is null, and SDL then shows the box without a parent.
        box.window = mainWindow;
        box.title = caption.c_str();
        box.message = text.c_str();
        box.numbuttons = 1;
        box.buttons = &ok;
        // Built before the BoxKeys object and so destroyed after it: the window takes its keyboard
        // and mouse back last. Both are gone before the text is written to standard error on
        // failure.
        InputReleaseScope release;
        detail::BoxKeys keys(caption);
        int pressed = -1;
        if (SDL_ShowMessageBox(&box, &pressed) == 0) return;
    }
    WriteBoxToStderr(caption, text);
}

DialogAnswer ShowDialog(const std::string& caption, const std::string& text,
                        const std::vector<DialogButton>& buttons, DialogAnswer defaultAnswer) {
    // An empty button list cannot be shown as a box, so it takes the standard error path and gives
    // the default answer.
    if (CanShowBox() && !buttons.empty()) {
        std::vector<SDL_MessageBoxButtonData> data;
        for (size_t i = 0; i < buttons.size(); ++i) {
            SDL_MessageBoxButtonData b {};
            // The button's index serves as its id, so the id SDL returns leads straight back to
            // the answer. With Retry and Cancel, a press on Cancel returns 1, and
            // buttons[1].answer is Cancel.
            b.buttonid = static_cast<int>(i);
            // Only the pointer is stored; the label stays valid because the caller's buttons
            // outlive this modal call.
            b.text = buttons[i].label.c_str();
            if (buttons[i].answer == defaultAnswer) b.flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
            // Escape presses Cancel, or the one button there is.
            if (buttons[i].answer == DialogAnswer::Cancel || buttons.size() == 1)
                b.flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
            data.push_back(b);
        }
        SDL_MessageBoxData box {};
        box.flags = SDL_MESSAGEBOX_ERROR;
        box.window = mainWindow;
        box.title = caption.c_str();
        box.message = text.c_str();
        box.numbuttons = static_cast<int>(data.size());
        box.buttons = data.data();
        InputReleaseScope release;
        detail::BoxKeys keys(caption);
        int pressed = -1;
        if (SDL_ShowMessageBox(&box, &pressed) == 0) {
            // SDL reports -1 when the box is closed without a button, so the id must be checked
            // before it is used as an index.
            if (pressed >= 0 && pressed < static_cast<int>(buttons.size())) return buttons[pressed].answer;
            return defaultAnswer;  // closed without a button
        }
    }
    WriteBoxToStderr(caption, text);
    return defaultAnswer;
}

// ---- window system ------------------------------------------------------------

bool InitWindowSystem() {
    if (videoStarted) return true;
    // The program ends only through its own exits; a terminal's interrupt
    // keeps its default meaning instead of becoming a quit event.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // SDL turns the screen saver off by default when video starts; this leaves it on until
    // InhibitScreenSaver is called.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // The hint is set only when the environment names no driver, so an explicit choice there
    // stands. Hints must be set before the subsystem starts, since that is when SDL picks its
    // driver.
    if (IsHeadless() && !EnvSet("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        plat::SetLastError(std::string("video start: ") + SDL_GetError());
        return false;
    }
    uiThread = std::this_thread::get_id();
    videoStarted = true;
    return true;
}

void ShutdownWindowSystem() {
    // The window must go first: quitting SDL's video destroys its windows, and mainWindow would be
    // left pointing at freed memory.
    DestroyMainWindow();
    if (!videoStarted) return;
    // Lifts any inhibition while the subsystem can still act on it.
    SDL_EnableScreenSaver();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    videoStarted = false;
}

bool CreateMainWindow(const WindowParams& params) {
    if (!InitWindowSystem()) return false;
    // The old window goes before the new one is tried, so a failure leaves no main window at all.
    DestroyMainWindow();
    // Starts hidden, so the caller can set size and position before ShowMainWindow makes it
    // visible.
    const Uint32 base = SDL_WINDOW_HIDDEN;
    if (params.openGL) mainWindow = SDL_CreateWindow(params.title.c_str(), 0, 0, params.clientWidth, params.clientHeight,
                                                   base | SDL_WINDOW_OPENGL);
    // Must stand between the two attempts: here a non-null window can only be the OpenGL one.
    // After the line below, a plain window would look the same.
    mainWindowGL = mainWindow != nullptr;
    if (!mainWindow) mainWindow = SDL_CreateWindow(params.title.c_str(), 0, 0, params.clientWidth, params.clientHeight, base);
    if (!mainWindow) {
        plat::SetLastError(std::string("window: ") + SDL_GetError());
        return false;
    }
    return true;
}

void DestroyMainWindow() {
    if (!mainWindow) return;
    // Done while the window still exists, so that the grab is let go and the flag does not carry
    // over to the next window.
    if (keyboardGrabbed) SetKeyboardGrab(false);
    SDL_DestroyWindow(mainWindow);
    mainWindow = nullptr;
    mainWindowGL = false;
}

bool HasMainWindow() { return mainWindow != nullptr; }
bool MainWindowHasOpenGL() { return mainWindowGL; }
void* MainWindowHandle() { return mainWindow; }

// ---- events -------------------------------------------------------------------

void SetRawEventHook(RawEventHook hook, void* user) {
    // The user pointer is stored before the hook, and PollWindowEvent loads them in the opposite
    // order, so a poll that sees a newly set hook does not pair it with an older pointer.
    rawHookUser.store(user);
    rawHook.store(hook);
}

bool AddRawEventHook(RawEventHook hook, void* user) {
    // PollWindowEvent calls the added hooks without a null test, so null must be refused here.
    if (!hook) return false;
    // Hook and user together identify an entry: one function with two user pointers counts as two.
    // This test precedes the capacity test, so adding a present pair again succeeds even when the
    // table is full.
    for (int i = 0; i < numAddedHooks; ++i)
        if (addedHooks[i].hook == hook && addedHooks[i].user == user) return true;
    if (numAddedHooks == kMaxAddedHooks) return false;
    addedHooks[numAddedHooks++] = AddedHook {hook, user};
    return true;
}

void RemoveRawEventHook(RawEventHook hook, void* user) {
    for (int i = 0; i < numAddedHooks; ++i) {
        if (addedHooks[i].hook != hook || addedHooks[i].user != user) continue;
        // Closes the gap by moving later entries down, which keeps the call order: removing A from
        // A, B, C leaves B, C.
        for (int k = i + 1; k < numAddedHooks; ++k) addedHooks[k - 1] = addedHooks[k];
        --numAddedHooks;
        return;
    }
}

// True means that an event was taken, even if it came out as Other; a loop that drains the queue
// ends on false only.
bool PollWindowEvent(WindowEvent& out) {
    if (!videoStarted) return false;
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return false;
    // Loaded once into a local, so the pointer tested is the pointer called even if the hook is
    // changed meanwhile.
    if (RawEventHook hook = rawHook.load()) hook(&e, rawHookUser.load());
    for (int i = 0; i < numAddedHooks; ++i) addedHooks[i].hook(&e, addedHooks[i].user);
    // Clears what the caller's object held from an earlier poll, so fields a kind does not use
    // read as zero.
    out = WindowEvent();
    switch (e.type) {
    case SDL_WINDOWEVENT:
        // Events of other SDL windows are reported as Other, so closing one of them is not taken
        // for closing the main window. The hooks above have already seen them.
        if (mainWindow && e.window.windowID != SDL_GetWindowID(mainWindow)) {
            out.kind = WindowEventKind::Other;
            break;
        }
        out.kind = TranslateWindowEvent(e.window.event);
        out.x = e.window.data1;
        out.y = e.window.data2;
        break;
    case SDL_QUIT: out.kind = WindowEventKind::QuitRequested; break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out.kind = e.type == SDL_MOUSEBUTTONDOWN ? WindowEventKind::MouseButtonDown : WindowEventKind::MouseButtonUp;
        out.x = e.button.x;
        out.y = e.button.y;
        // Buttons beyond the first three keep SDL's number, so the first extra button comes out as
        // 4.
        out.button = e.button.button == SDL_BUTTON_LEFT     ? 1
                     : e.button.button == SDL_BUTTON_MIDDLE ? 2
                     : e.button.button == SDL_BUTTON_RIGHT  ? 3
                                                            : e.button.button;
        break;
    case SDL_MOUSEMOTION:
        out.kind = WindowEventKind::MouseMotion;
        out.x = e.motion.x;
        out.y = e.motion.y;
        break;
    default: out.kind = WindowEventKind::Other; break;
    }
    return true;
}

void PushWindowEvent(const WindowEvent& event) {
    if (!videoStarted) return;
    SDL_Event e;
    SDL_zero(e);
    // PollWindowEvent compares this id with the main window's, so a window event without it would
    // come back as Other. Without a window it is 0, and the poll skips that comparison.
    const Uint32 id = mainWindow ? SDL_GetWindowID(mainWindow) : 0;
    switch (event.kind) {
    case WindowEventKind::QuitRequested: e.type = SDL_QUIT; break;
    case WindowEventKind::MouseButtonDown:
    case WindowEventKind::MouseButtonUp:
        e.type = event.kind == WindowEventKind::MouseButtonDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = id;
        // Any number other than 2 or 3, including the default 0, is sent as the left button.
        e.button.button = static_cast<Uint8>(event.button == 2 ? SDL_BUTTON_MIDDLE
                                             : event.button == 3 ? SDL_BUTTON_RIGHT
                                                                 : SDL_BUTTON_LEFT);
        e.button.x = event.x;
        e.button.y = event.y;
        break;
    case WindowEventKind::MouseMotion:
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = id;
        e.motion.x = event.x;
        e.motion.y = event.y;
        break;
    default: {
        const Uint8 code = WindowEventCode(event.kind);
        // None and Other have no SDL event to stand for them and are dropped.
        if (code == SDL_WINDOWEVENT_NONE) return;
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = id;
        e.window.event = code;
        e.window.data1 = event.x;
        e.window.data2 = event.y;
        break;
    }
    }
    SDL_PushEvent(&e);
}

// ---- window state and placement --------------------------------------------------

void ShowMainWindow(ShowCommand command) {
    if (!mainWindow) return;
    switch (command) {
    case ShowCommand::Hide: SDL_HideWindow(mainWindow); break;
    case ShowCommand::Show: SDL_ShowWindow(mainWindow); break;
    case ShowCommand::Minimize: SDL_MinimizeWindow(mainWindow); break;
    case ShowCommand::Restore:
        // Restoring alone undoes a minimise or maximise; showing first also covers a window that
        // was hidden.
        SDL_ShowWindow(mainWindow);
        SDL_RestoreWindow(mainWindow);
        break;
    }
}

bool IsMainWindowVisible() { return mainWindow && (SDL_GetWindowFlags(mainWindow) & SDL_WINDOW_SHOWN); }
bool IsMainWindowMinimized() { return mainWindow && (SDL_GetWindowFlags(mainWindow) & SDL_WINDOW_MINIMIZED); }
bool IsMainWindowMaximized() { return mainWindow && (SDL_GetWindowFlags(mainWindow) & SDL_WINDOW_MAXIMIZED); }

bool RaiseMainWindow() {
    if (!mainWindow) return false;
    SDL_RaiseWindow(mainWindow);
    return true;
}

void SetMainWindowFullscreen(bool fullscreen) {
    if (!mainWindow) return;
    // The desktop variant of full-screen covers the screen without changing the display mode; 0
    // returns to a normal window.
    SDL_SetWindowFullscreen(mainWindow, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_SetWindowBordered(mainWindow, fullscreen ? SDL_FALSE : SDL_TRUE);
}

void SetMainWindowClientSize(int width, int height) {
    if (mainWindow && width > 0 && height > 0) SDL_SetWindowSize(mainWindow, width, height);
}

void GetMainWindowClientSize(int& width, int& height) {
    // Gives callers 0 by 0 rather than unset values when there is no window.
    width = height = 0;
    if (mainWindow) SDL_GetWindowSize(mainWindow, &width, &height);
}

void SetMainWindowPosition(int x, int y) {
    if (mainWindow) SDL_SetWindowPosition(mainWindow, x, y);
}

void GetMainWindowPosition(int& x, int& y) {
    x = y = 0;
    if (mainWindow) SDL_GetWindowPosition(mainWindow, &x, &y);
}

void SetMainWindowMinimumSize(int width, int height) {
    // SDL refuses a minimum below 1, so such values become 1, which in effect lifts the limit on
    // that axis: (0, 200) sets 1 by 200.
    if (mainWindow) SDL_SetWindowMinimumSize(mainWindow, width > 0 ? width : 1, height > 0 ? height : 1);
}

// ---- cursor, keyboard, screen saver ------------------------------------------------

void SetCursorVisible(bool visible) {
    if (videoStarted) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

bool GetCursorPosition(int& x, int& y) {
    // x and y are left untouched in this case.
    if (!videoStarted) return false;
    SDL_GetGlobalMouseState(&x, &y);
    return true;
}

bool SetCursorPosition(int x, int y) { return videoStarted && SDL_WarpMouseGlobal(x, y) == 0; }

void SetCursorShape(CursorShape) {
    if (!videoStarted) return;
    static SDL_Cursor* arrow = nullptr;
    if (!arrow) arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (arrow) SDL_SetCursor(arrow);
}

// Notes what was active before releasing it, so the destructor restores only that. A nested scope
// finds both already released, notes false and restores nothing, leaving that to the outer one.
InputReleaseScope::InputReleaseScope()
    : keyboard(keyboardGrabbed),
      relativeMouse(videoStarted && SDL_GetRelativeMouseMode()) {
    if (keyboard) SetKeyboardGrab(false);
    if (relativeMouse) SDL_SetRelativeMouseMode(SDL_FALSE);
}

InputReleaseScope::~InputReleaseScope() {
    // The window may have been destroyed while the scope lived, so it is tested again.
    if (keyboard && mainWindow) SetKeyboardGrab(true);
    if (relativeMouse) SDL_SetRelativeMouseMode(SDL_TRUE);
}

void SetKeyboardGrab(bool grab) {
    // Without a window a request to grab is dropped, not kept for a later window.
    keyboardGrabbed = grab && mainWindow;
    if (mainWindow) SDL_SetWindowKeyboardGrab(mainWindow, grab ? SDL_TRUE : SDL_FALSE);
}

bool IsKeyboardGrabbed() { return keyboardGrabbed; }

void InhibitScreenSaver(bool inhibit) {
    if (!videoStarted) return;
    if (inhibit) SDL_DisableScreenSaver();
    else SDL_EnableScreenSaver();
}

bool IsScreenSaverInhibited() { return videoStarted && !SDL_IsScreenSaverEnabled(); }

// ---- clipboard ------------------------------------------------------------------------

bool HasSystemClipboard() {
    if (!videoStarted || IsHeadless()) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    // Asks which driver is really running, because InitWindowSystem can choose the offscreen one
    // by hint, which the environment does not show.
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

bool SetClipboardText(const std::string& text) {
    if (!HasSystemClipboard()) {
        plat::SetLastError("clipboard: the window system has no clipboard");
        return false;
    }
    // Comes after the clipboard test, which fails unless video has started, so uiThread is set by
    // now.
    if (std::this_thread::get_id() != uiThread) {
        plat::SetLastError("clipboard: not the window system's thread");
        return false;
    }
    // Passed as a C string, so text after an embedded null character is not copied.
    if (SDL_SetClipboardText(text.c_str()) != 0) {
        plat::SetLastError(std::string("clipboard: ") + SDL_GetError());
        return false;
    }
    return true;
}

std::string GetClipboardText() {
    if (!HasSystemClipboard() || std::this_thread::get_id() != uiThread) return {};
    char* text = SDL_GetClipboardText();
    if (!text) return {};
    // SDL allocates the returned text and the caller must free it with SDL_free, so it is copied
    // first.
    std::string result(text);
    SDL_free(text);
    return result;
}

// ---- display -------------------------------------------------------------------------

int DesktopBitsPerPixel() {
    SDL_DisplayMode mode;
    if (videoStarted && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        const int bits = SDL_BITSPERPIXEL(mode.format);
        // An unknown pixel format gives 0 bits and falls through to 32. The result counts colour
        // bits, not storage: SDL's RGB888 format gives 24 although a pixel takes four bytes.
        if (bits > 0) return bits;
    }
    return 32;
}

void DesktopSize(int& width, int& height) {
    SDL_DisplayMode mode;
    if (videoStarted && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        width = mode.w;
        height = mode.h;
        return;
    }
    width = 1024;
    height = 768;
}

}  // namespace plat
