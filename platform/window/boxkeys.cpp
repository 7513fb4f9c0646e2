/*
 * Finds a message box's window by caption on X11 and lets Space act as Return there. The
 * constructor records the top-level windows that exist already and starts a thread; the thread
 * polls for a new, visible window with the caption, focuses it, then answers each real Space
 * release with a synthetic Return. The destructor stops and joins that thread. A BoxKeys must
 * therefore exist before its box is shown, or the box counts as an old window and is passed over.
 * Without X11 support compiled in, the class is empty.
 */
#include "platform/window/boxkeys.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#if defined(VELKOR_HAVE_X11)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#endif

namespace plat::detail {

#if defined(VELKOR_HAVE_X11)

namespace {

// Requests on the box's window may meet it gone (the box closed): such an
// error is no reason to end the program.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

std::set<Window> TopLevelWindows(Display* display) {
    std::set<Window> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Zero means the query failed; the set then stays empty.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) found.insert(children[i]);
        if (children) XFree(children);
    }
    return found;
}

bool IsShownBox(Display* display, Window window, const std::string& caption) {
    XWindowAttributes attributes;
    // A box that is created but not yet mapped is turned down here and met again on a later poll;
    // X refuses focus to a window that is not viewable.
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) return false;
    // The name's bytes as they stand (SDL stores it as UTF-8).
    XTextProperty name{};
    if (XGetWMName(display, window, &name) == 0 || !name.value) return false;
    const bool same = caption == std::string(reinterpret_cast<const char*>(name.value), name.nitems);
    XFree(name.value);
    return same;
}

// A Return key press and release sent to the box.
void SendReturn(Display* display, Window box) {
    XKeyEvent key{};
    key.display = display;
    key.window = box;
    key.root = DefaultRootWindow(display);
    key.subwindow = None;
    key.time = CurrentTime;
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(display, XK_Return);
    for (const int type : {KeyPress, KeyRelease}) {
        key.type = type;
        XEvent event{};
        event.xkey = key;
        // The mask routes the event to the clients that selected that key event on the box, so the
        // box's own connection receives it.
        XSendEvent(display, box, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
    XFlush(display);
}

}  // namespace

struct BoxKeys::Helper {
    Display* display = nullptr;
    std::set<Window> before;
    std::string caption;
    std::atomic<bool> stop{false};
    std::thread thread;
    XErrorHandler previousHandler = nullptr;

    void Run() {
        Window box = 0;
        // The ten seconds limit only the search; once the box is found, the loop runs until stop
        // is set.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!stop.load()) {
            if (!box) {
                if (std::chrono::steady_clock::now() > giveUp) return;
                for (const Window w : TopLevelWindows(display)) {
                    if (before.count(w) || !IsShownBox(display, w, caption)) continue;
                    box = w;
                    // Event masks are kept per client, so selecting keys here takes none away from
                    // the box's owner.
                    XSelectInput(display, box, KeyPressMask | KeyReleaseMask);
                    XSetInputFocus(display, box, RevertToPointerRoot, CurrentTime);
                    XFlush(display);
                    break;
                }
            }
            while (box && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                // Skipping send_event leaves out synthetic keys, including the Return sent from
                // here.
                if (event.type != KeyRelease || event.xkey.window != box || event.xkey.send_event) continue;
                const KeySym sym = XLookupKeysym(&event.xkey, 0);
                if (sym == XK_space || sym == XK_KP_Space) SendReturn(display, box);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

BoxKeys::BoxKeys(const std::string& caption) {
    const char* driver = SDL_GetCurrentVideoDriver();
    // With no SDL video driver running, a set DISPLAY decides instead.
    if (driver ? std::strcmp(driver, "x11") != 0 : !std::getenv("DISPLAY")) return;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    helper = std::make_unique<Helper>();
    helper->display = display;
    helper->caption = caption;
    helper->previousHandler = XSetErrorHandler(&IgnoreXError);
    helper->before = TopLevelWindows(display);
    helper->thread = std::thread([h = helper.get()] { h->Run(); });
}

BoxKeys::~BoxKeys() {
    if (!helper) return;
    // The thread must end before its display is closed, and the process-wide error handler is
    // restored last, so late errors on this connection still meet IgnoreXError.
    helper->stop.store(true);
    helper->thread.join();
    XCloseDisplay(helper->display);
    XSetErrorHandler(helper->previousHandler);
}

#else

struct BoxKeys::Helper {};
BoxKeys::BoxKeys(const std::string&) {}
BoxKeys::~BoxKeys() = default;

#endif

}  // namespace plat::detail
