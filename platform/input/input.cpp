/*
 * Turns SDL events into a small buffer of offset/data pairs per device, which the engine polls and
 * reads. Events reach HandleEvent by two paths: PumpInput takes keyboard, mouse and joystick
 * events off the queue, and the raw event hook brings in the window events that decide the focus.
 * A buffer accepts events while its device exists and is acquired, so the order is InitInput,
 * create, acquire, then poll and read. Losing the focus unacquires the devices, and they stay so
 * until acquired again. The injection functions push events into the same SDL queue, so simulated
 * input takes the same route as real input.
 */
#include "platform/input/input.h"

#include "platform/window/window.h"

#include "platform/error/error.h"

#include <SDL.h>

#include <array>

namespace plat {

namespace {

// One device's state and its unread events. An acquired device also exists: acquiring checks for
// it, and releasing resets the whole struct. The valid events are the first count entries, oldest
// first.
struct Device {
    bool exists = false;
    bool acquired = false;
    bool lost = false;      // InputLost not yet answered
    bool overflow = false;  // events dropped since the last read
    int count = 0;
    std::array<InputEvent, kInputBufferSize> events {};

    // A full buffer keeps the older events and drops the new one. With 16 entries, a 17th event is
    // discarded and the next read reports the overflow along with the first 16.
    void Add(uint32_t offset, uint32_t data) {
        if (!exists || !acquired) return;
        if (count == kInputBufferSize) {
            overflow = true;
            return;
        }
        events[count++] = InputEvent {offset, data};
    }
    // Leaves lost alone on purpose: LoseFocus sets it just before clearing, and the next read
    // still has to report it.
    void Clear() {
        count = 0;
        overflow = false;
    }
};

bool started = false;
// Can be false while the input system runs: keyboard and mouse work without joystick support.
bool joystickSystem = false;
bool focused = true;
// Indexed by the numeric value of InputDevice, see Dev.
Device devices[3];
int motionX = 0;  // mouse motion not yet handed to the buffer
int motionY = 0;
SDL_Joystick* joystick = nullptr;
// Joystick events name their source by instance id, not by device index. -1 matches no joystick,
// so events are ignored while none is open.
SDL_JoystickID joystickId = -1;
// A handle of its own, separate from the one CreateInputDevice opens. SDL counts opens, so both
// may refer to the same joystick and each needs its own close.
SDL_Joystick* virtualJoystick = nullptr;
int virtualIndex = -1;
// The last key event was a system repeat (dropped): the text it typed goes too.
bool keyWasRepeat = false;

Device& Dev(InputDevice d) { return devices[static_cast<int>(d)]; }

// SDL scancode -> key code. Keys of the 0xE0-prefixed set sit at +128.
struct ScanPair {
    SDL_Scancode scancode;
    uint8_t code;
};
// Order matters where two scancodes share a code: the earlier row wins the way back from code to
// scancode. Code 43 therefore gives the backslash key, though both backslash and the non-US hash
// key produce 43.
constexpr ScanPair kScanTable[] = {
    {SDL_SCANCODE_ESCAPE, 1},
    {SDL_SCANCODE_1, 2}, {SDL_SCANCODE_2, 3}, {SDL_SCANCODE_3, 4}, {SDL_SCANCODE_4, 5},
    {SDL_SCANCODE_5, 6}, {SDL_SCANCODE_6, 7}, {SDL_SCANCODE_7, 8}, {SDL_SCANCODE_8, 9},
    {SDL_SCANCODE_9, 10}, {SDL_SCANCODE_0, 11},
    {SDL_SCANCODE_MINUS, 12}, {SDL_SCANCODE_EQUALS, 13}, {SDL_SCANCODE_BACKSPACE, 14}, {SDL_SCANCODE_TAB, 15},
    {SDL_SCANCODE_Q, 16}, {SDL_SCANCODE_W, 17}, {SDL_SCANCODE_E, 18}, {SDL_SCANCODE_R, 19},
    {SDL_SCANCODE_T, 20}, {SDL_SCANCODE_Y, 21}, {SDL_SCANCODE_U, 22}, {SDL_SCANCODE_I, 23},
    {SDL_SCANCODE_O, 24}, {SDL_SCANCODE_P, 25},
    {SDL_SCANCODE_LEFTBRACKET, 26}, {SDL_SCANCODE_RIGHTBRACKET, 27}, {SDL_SCANCODE_RETURN, 28},
    {SDL_SCANCODE_LCTRL, 29},
    {SDL_SCANCODE_A, 30}, {SDL_SCANCODE_S, 31}, {SDL_SCANCODE_D, 32}, {SDL_SCANCODE_F, 33},
    {SDL_SCANCODE_G, 34}, {SDL_SCANCODE_H, 35}, {SDL_SCANCODE_J, 36}, {SDL_SCANCODE_K, 37},
    {SDL_SCANCODE_L, 38},
    {SDL_SCANCODE_SEMICOLON, 39}, {SDL_SCANCODE_APOSTROPHE, 40}, {SDL_SCANCODE_GRAVE, 41},
    {SDL_SCANCODE_LSHIFT, 42}, {SDL_SCANCODE_BACKSLASH, 43},
    {SDL_SCANCODE_Z, 44}, {SDL_SCANCODE_X, 45}, {SDL_SCANCODE_C, 46}, {SDL_SCANCODE_V, 47},
    {SDL_SCANCODE_B, 48}, {SDL_SCANCODE_N, 49}, {SDL_SCANCODE_M, 50},
    {SDL_SCANCODE_COMMA, 51}, {SDL_SCANCODE_PERIOD, 52}, {SDL_SCANCODE_SLASH, 53},
    {SDL_SCANCODE_RSHIFT, 54}, {SDL_SCANCODE_KP_MULTIPLY, 55}, {SDL_SCANCODE_LALT, 56},
    {SDL_SCANCODE_SPACE, 57}, {SDL_SCANCODE_CAPSLOCK, 58},
    {SDL_SCANCODE_F1, 59}, {SDL_SCANCODE_F2, 60}, {SDL_SCANCODE_F3, 61}, {SDL_SCANCODE_F4, 62},
    {SDL_SCANCODE_F5, 63}, {SDL_SCANCODE_F6, 64}, {SDL_SCANCODE_F7, 65}, {SDL_SCANCODE_F8, 66},
    {SDL_SCANCODE_F9, 67}, {SDL_SCANCODE_F10, 68},
    {SDL_SCANCODE_NUMLOCKCLEAR, 69}, {SDL_SCANCODE_SCROLLLOCK, 70},
    {SDL_SCANCODE_KP_7, 71}, {SDL_SCANCODE_KP_8, 72}, {SDL_SCANCODE_KP_9, 73}, {SDL_SCANCODE_KP_MINUS, 74},
    {SDL_SCANCODE_KP_4, 75}, {SDL_SCANCODE_KP_5, 76}, {SDL_SCANCODE_KP_6, 77}, {SDL_SCANCODE_KP_PLUS, 78},
    {SDL_SCANCODE_KP_1, 79}, {SDL_SCANCODE_KP_2, 80}, {SDL_SCANCODE_KP_3, 81}, {SDL_SCANCODE_KP_0, 82},
    {SDL_SCANCODE_KP_PERIOD, 83},
    {SDL_SCANCODE_NONUSBACKSLASH, 86}, {SDL_SCANCODE_F11, 87}, {SDL_SCANCODE_F12, 88},
    {SDL_SCANCODE_F13, 100}, {SDL_SCANCODE_F14, 101}, {SDL_SCANCODE_F15, 102},
    {SDL_SCANCODE_INTERNATIONAL2, 112}, {SDL_SCANCODE_INTERNATIONAL1, 115},
    {SDL_SCANCODE_INTERNATIONAL4, 121}, {SDL_SCANCODE_INTERNATIONAL5, 123},
    {SDL_SCANCODE_INTERNATIONAL3, 125}, {SDL_SCANCODE_KP_EQUALS, 141},
    {SDL_SCANCODE_AUDIOPREV, 144}, {SDL_SCANCODE_AUDIONEXT, 153},
    {SDL_SCANCODE_KP_ENTER, 156}, {SDL_SCANCODE_RCTRL, 157},
    {SDL_SCANCODE_MUTE, 160}, {SDL_SCANCODE_CALCULATOR, 161}, {SDL_SCANCODE_AUDIOPLAY, 162},
    {SDL_SCANCODE_AUDIOSTOP, 164}, {SDL_SCANCODE_VOLUMEDOWN, 174}, {SDL_SCANCODE_VOLUMEUP, 176},
    {SDL_SCANCODE_AC_HOME, 178}, {SDL_SCANCODE_KP_COMMA, 179}, {SDL_SCANCODE_KP_DIVIDE, 181},
    {SDL_SCANCODE_PRINTSCREEN, 183}, {SDL_SCANCODE_RALT, 184}, {SDL_SCANCODE_PAUSE, 197},
    {SDL_SCANCODE_HOME, 199}, {SDL_SCANCODE_UP, 200}, {SDL_SCANCODE_PAGEUP, 201},
    {SDL_SCANCODE_LEFT, 203}, {SDL_SCANCODE_RIGHT, 205}, {SDL_SCANCODE_END, 207},
    {SDL_SCANCODE_DOWN, 208}, {SDL_SCANCODE_PAGEDOWN, 209}, {SDL_SCANCODE_INSERT, 210},
    {SDL_SCANCODE_DELETE, 211}, {SDL_SCANCODE_LGUI, 219}, {SDL_SCANCODE_RGUI, 220},
    {SDL_SCANCODE_APPLICATION, 221}, {SDL_SCANCODE_POWER, 222}, {SDL_SCANCODE_SLEEP, 223},
    {SDL_SCANCODE_AC_SEARCH, 229}, {SDL_SCANCODE_AC_BOOKMARKS, 230}, {SDL_SCANCODE_AC_REFRESH, 231},
    {SDL_SCANCODE_AC_STOP, 232}, {SDL_SCANCODE_AC_FORWARD, 233}, {SDL_SCANCODE_AC_BACK, 234},
    {SDL_SCANCODE_COMPUTER, 235}, {SDL_SCANCODE_MAIL, 236}, {SDL_SCANCODE_MEDIASELECT, 237},
    // Keys with a second scancode on some keyboards.
    {SDL_SCANCODE_NONUSHASH, 43},
};

// Both directions of kScanTable as direct lookups. Zero means no entry, which works because no row
// uses scancode 0 or code 0.
struct KeyTables {
    std::array<uint8_t, SDL_NUM_SCANCODES> codeOf {};
    std::array<int, 256> scancodeOf {};
    KeyTables() {
        for (const ScanPair& p : kScanTable) {
            if (!codeOf[p.scancode]) codeOf[p.scancode] = p.code;
            if (!scancodeOf[p.code]) scancodeOf[p.code] = p.scancode;
        }
    }
};
// Built at the first call and constant from then on.
const KeyTables& Tables() {
    static const KeyTables tables;
    return tables;
}

// SDL's mouse buttons 1 left, 2 middle, 3 right, 4 X1, 5 X2... -> buttons 1
// left, 2 right, 3 middle, 4.. of the mouse data.
int MouseButtonIndex(int sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    // The result is an offset from MouseButton1, so SDL's button 5 becomes 4. Buttons outside 1 to
    // 8 give -1, which the caller must not add to the offset.
    default: return sdlButton >= 4 && sdlButton <= 8 ? sdlButton - 1 : -1;
    }
}

// Hundredths of a degree clockwise from up, 4500 for each eighth of a turn. A centred hat, or a
// combination that is no direction, gives kPovCentred.
uint32_t PovAngle(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return kPovCentred;
    }
}

// Maps the axis to -1000..1000, for example 16384 to 500 and -32768 to -1000. The product needs
// more than 16 bits, hence the int. Negative values travel as their two's complement in the
// unsigned data field, and the reader casts them back.
uint32_t ScaledAxis(Sint16 value) {
    int scaled = static_cast<int>(value) * 1000 / 32767;
    if (scaled < -1000) scaled = -1000;
    return static_cast<uint32_t>(scaled);
}

// Unicode code point -> Windows-1252 byte (0 when the code page has none).
uint8_t WesternByte(uint32_t cp) {
    // These ranges have the same value in Unicode and in Windows-1252. Code points 0x80 to 0x9F
    // are left to the table, which has no row for them, so they yield 0.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<uint8_t>(cp);
    static constexpr struct {
        uint16_t cp;
        uint8_t byte;
    } kHigh[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86}, {0x2021, 0x87},
        {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91},
        {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98},
        {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
    };
    for (const auto& h : kHigh)
        if (h.cp == cp) return h.byte;
    return 0;
}

// The typed text (UTF-8) as keyboard events of its Windows-1252 characters;
// malformed sequences and characters without a byte are dropped.
void AddTypedText(const char* text) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and spoil the
    // comparison below.
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t cp = *p;
        // Number of continuation bytes the lead byte announces; -1 for a byte that cannot start a
        // sequence, which is skipped alone.
        int extra = cp < 0x80 ? 0 : (cp & 0xE0) == 0xC0 ? 1 : (cp & 0xF0) == 0xE0 ? 2 : (cp & 0xF8) == 0xF0 ? 3 : -1;
        ++p;
        if (extra < 0) continue;
        // Strips the length marker from the lead byte: the mask is 0x1F, 0x0F or 0x07 for one, two
        // or three further bytes. For C3 A9, C3 leaves 3, then 3 << 6 | 0x29 gives 0xE9.
        cp &= extra == 0 ? 0x7F : (0x3F >> extra);
        bool ok = true;
        for (int i = 0; i < extra; ++i, ++p) {
            // The terminating zero fails this test as well, so a sequence cut off at the end never
            // reads past the string. p stays on the offending byte, which is then examined as a
            // new start.
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        const uint8_t byte = ok ? WesternByte(cp) : 0;
        // Covers both the 0 of a failed conversion and control characters such as tab, which reach
        // the reader as key events instead.
        if (byte >= 32) Dev(InputDevice::Keyboard).Add(inputofs::KeyText, byte);
    }
}

void SetRelativeMouse(bool on) {
    // Input can be started without SDL's video part, and then there is no pointer to capture.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE);
}

void LoseFocus() {
    focused = false;
    for (Device& d : devices) {
        // Must come before acquired is cleared: a device that was not in use has nothing to report
        // as lost.
        if (d.acquired) d.lost = true;
        d.acquired = false;
        d.Clear();
    }
    motionX = motionY = 0;
    SetRelativeMouse(false);
}

// The meeting point of the queue and the hook. Events must arrive in their original order, since
// typed text is judged by the key event before it.
void HandleEvent(const SDL_Event& e) {
    switch (e.type) {
    case SDL_WINDOWEVENT:
        // Only the main window's focus counts (a message box has its own window).
        if (HasMainWindow() && e.window.windowID != SDL_GetWindowID(static_cast<SDL_Window*>(MainWindowHandle())))
            break;
        // Regaining the focus does not reacquire anything; it just lets AcquireInputDevice succeed
        // again.
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) LoseFocus();
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) focused = true;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        keyWasRepeat = e.key.repeat != 0;
        if (e.key.repeat) break;  // the engine repeats keys itself
        const int sc = e.key.keysym.scancode;
        // Scancodes without a table row give 0 and are dropped below. The range check protects the
        // array index.
        const int code = sc >= 0 && sc < SDL_NUM_SCANCODES ? Tables().codeOf[static_cast<size_t>(sc)] : 0;
        if (code) Dev(InputDevice::Keyboard).Add(static_cast<uint32_t>(code), e.type == SDL_KEYDOWN ? kInputDown : 0);
        break;
    }
    case SDL_TEXTINPUT:
        if (keyWasRepeat) break;
        AddTypedText(e.text.text);
        break;
    case SDL_MOUSEMOTION:
        if (!Dev(InputDevice::Mouse).acquired) break;
        // Motion is summed rather than buffered event by event, as a fast mouse would otherwise
        // fill the buffer within one poll.
        motionX += e.motion.xrel;
        motionY += e.motion.yrel;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const int index = MouseButtonIndex(e.button.button);
        if (index >= 0)
            Dev(InputDevice::Mouse).Add(inputofs::MouseButton1 + static_cast<uint32_t>(index),
                                        e.type == SDL_MOUSEBUTTONDOWN ? kInputDown : 0);
        break;
    }
    case SDL_MOUSEWHEEL: {
        int y = e.wheel.y;
        // A flipped wheel reports the opposite sign; this restores the usual direction.
        if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) y = -y;
        // One notch counts 120, so two notches back give -240 stored as unsigned. Purely
        // horizontal scrolling has y of 0 and adds nothing.
        if (y) Dev(InputDevice::Mouse).Add(inputofs::MouseWheel, static_cast<uint32_t>(y * 120));
        break;
    }
    case SDL_JOYAXISMOTION:
        if (e.jaxis.which != joystickId || e.jaxis.axis >= 8) break;
        // Axes lie four bytes apart: axis 1 is reported at offset 4. The limit of eight keeps the
        // last axis at 28, below the hats.
        Dev(InputDevice::Joystick).Add(4u * e.jaxis.axis, ScaledAxis(e.jaxis.value));
        break;
    case SDL_JOYHATMOTION:
        if (e.jhat.which != joystickId || e.jhat.hat >= 4) break;
        Dev(InputDevice::Joystick).Add(inputofs::JoyPov1 + 4u * e.jhat.hat, PovAngle(e.jhat.value));
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if (e.jbutton.which != joystickId || e.jbutton.button >= 32) break;
        // Buttons lie one byte apart, unlike axes and hats.
        Dev(InputDevice::Joystick).Add(inputofs::JoyButton1 + e.jbutton.button,
                                       e.type == SDL_JOYBUTTONDOWN ? kInputDown : 0);
        break;
    default: break;
    }
}

void RawHook(const void* sdlEvent, void*) { HandleEvent(*static_cast<const SDL_Event*>(sdlEvent)); }

// Takes keyboard, mouse and joystick events off the queue; window events stay
// for the frame's pump.
void PumpInput() {
    // SDL_PeepEvents does not gather new input itself, so without this call the loop would see
    // just what was already queued.
    SDL_PumpEvents();
    SDL_Event batch[32];
    // The first range includes text input between the keys and the mouse, so a key and its text
    // stay in order. Joystick events are handled after both, whatever their time of arrival.
    const Uint32 ranges[][2] = {{SDL_KEYDOWN, SDL_MOUSEWHEEL}, {SDL_JOYAXISMOTION, SDL_JOYBATTERYUPDATED}};
    for (const auto& r : ranges) {
        for (;;) {
            const int n = SDL_PeepEvents(batch, 32, SDL_GETEVENT, r[0], r[1]);
            // Ends on an empty queue (0) as well as on an error (-1).
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) HandleEvent(batch[i]);
        }
    }
}

// Turns the summed motion into at most one event per axis: moves of (3, -1) and (4, 0) become X 7
// and Y -1. It runs after the queue is drained, so motion follows the buttons and wheel of the
// same poll in the buffer.
void FlushMotion() {
    Device& mouse = Dev(InputDevice::Mouse);
    if (motionX) mouse.Add(inputofs::MouseX, static_cast<uint32_t>(motionX));
    if (motionY) mouse.Add(inputofs::MouseY, static_cast<uint32_t>(motionY));
    motionX = motionY = 0;
}

// True if SDL queued the event. Nothing reaches a device buffer until the next pump handles it.
bool PushSdlEvent(SDL_Event& e) {
    if (!started) return false;
    e.common.timestamp = SDL_GetTicks();
    return SDL_PushEvent(&e) == 1;
}

}  // namespace

// ---- the input system --------------------------------------------------------

bool InitInput() {
    if (started) return true;
    // Must be set before SDL starts, or SDL may install its own handlers for interrupt and
    // terminate signals.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Focus is judged here, from the window's events.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
        plat::SetLastError(SDL_GetError());
        return false;
    }
    // Failure here is not fatal: the error is recorded, and the function still succeeds without
    // joysticks.
    joystickSystem = SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0;
    if (joystickSystem) SDL_JoystickEventState(SDL_ENABLE);
    else plat::SetLastError(SDL_GetError());
    AddRawEventHook(&RawHook, nullptr);
    // Typed characters come from the system's text input, which follows the
    // user's keyboard layout.
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_StartTextInput();
    started = true;
    focused = true;
    // A restart begins with no devices, so they must be created and acquired again.
    for (Device& d : devices) d = Device();
    motionX = motionY = 0;
    return true;
}

void ShutdownInput() {
    if (!started) return;
    // Devices go first, while SDL is still running: releasing them closes the joystick and frees
    // the captured pointer.
    for (int i = 0; i < 3; ++i) ReleaseInputDevice(static_cast<InputDevice>(i));
    DetachVirtualJoystick();
    RemoveRawEventHook(&RawHook, nullptr);
    if (joystickSystem) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    joystickSystem = false;
    started = false;
}

bool IsInputStarted() { return started; }

// ---- devices -------------------------------------------------------------------

int CountJoysticks() {
    if (!joystickSystem) return 0;
    const int n = SDL_NumJoysticks();
    return n > 0 ? n : 0;
}

// Creating an existing device succeeds and leaves its state and buffer untouched. A new one starts
// unacquired. For the joystick, SDL's first one is opened, and creation fails if there is none.
bool CreateInputDevice(InputDevice device) {
    if (!started) return false;
    Device& d = Dev(device);
    if (d.exists) return true;
    if (device == InputDevice::Joystick) {
        if (CountJoysticks() == 0) return false;
        joystick = SDL_JoystickOpen(0);
        if (!joystick) {
            plat::SetLastError(SDL_GetError());
            return false;
        }
        joystickId = SDL_JoystickInstanceID(joystick);
    }
    d = Device();
    d.exists = true;
    return true;
}

// Unacquiring comes before the reset because it needs the acquired flag to know that the pointer
// must be given back.
void ReleaseInputDevice(InputDevice device) {
    Device& d = Dev(device);
    if (!d.exists) return;
    UnacquireInputDevice(device);
    d = Device();
    if (device == InputDevice::Joystick && joystick) {
        SDL_JoystickClose(joystick);
        joystick = nullptr;
        joystickId = -1;
    }
}

bool HasInputDevice(InputDevice device) { return Dev(device).exists; }

bool AcquireInputDevice(InputDevice device) {
    Device& d = Dev(device);
    if (!d.exists) return false;
    if (!focused) {
        // What arrives without the focus is not read later.
        PumpInput();
        return false;
    }
    // Acquiring again while already acquired keeps the unread events. A fresh acquire starts empty
    // and withdraws a loss not yet reported.
    if (!d.acquired) {
        d.acquired = true;
        d.lost = false;
        d.Clear();
        if (device == InputDevice::Mouse) {
            motionX = motionY = 0;
            SetRelativeMouse(true);
        }
    }
    return true;
}

// A deliberate release, so lost is not set: the next read answers NotAcquired instead of
// InputLost. A loss already pending is kept by the early return.
void UnacquireInputDevice(InputDevice device) {
    Device& d = Dev(device);
    if (!d.acquired) return;
    d.acquired = false;
    d.Clear();
    if (device == InputDevice::Mouse) {
        motionX = motionY = 0;
        SetRelativeMouse(false);
    }
}

bool IsInputDeviceAcquired(InputDevice device) { return Dev(device).acquired; }

// Pumping serves all devices at once, so polling the mouse may also add to the keyboard's buffer.
// Motion is handed over just when the mouse itself is polled.
void PollInputDevice(InputDevice device) {
    if (!started || !Dev(device).exists) return;
    PumpInput();
    if (device == InputDevice::Mouse) FlushMotion();
}

// On entry count is the room in out, on return the number of events written, 0 unless the device
// is acquired. Offer kInputBufferSize entries: the buffer is emptied even if just a part of it
// fits.
InputResult ReadInputEvents(InputDevice device, InputEvent* out, int& count) {
    Device& d = Dev(device);
    const int room = count;
    count = 0;
    if (!d.exists) return InputResult::NoDevice;
    if (!d.acquired) {
        if (d.lost) {
            // The loss is answered once; further reads give NotAcquired until the device is
            // acquired again.
            d.lost = false;
            return InputResult::InputLost;
        }
        return InputResult::NotAcquired;
    }
    const int n = d.count < room ? d.count : room;
    for (int i = 0; i < n; ++i) out[i] = d.events[static_cast<size_t>(i)];
    count = n < 0 ? 0 : n;
    const bool overflow = d.overflow;
    d.Clear();
    // An overflow is not a failure: the events copied out are valid, but later ones were dropped.
    return overflow ? InputResult::BufferOverflow : InputResult::Ok;
}

bool InputHasFocus() { return focused; }

bool IsCapsLockOn() { return started && (SDL_GetModState() & KMOD_CAPS) != 0; }

// Recognised by layout, not by language setting: the key at the US Y position types z and the one
// at the US semicolon position types o umlaut. The first test alone would also accept other QWERTZ
// layouts.
bool IsSystemKeyboardGerman() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    constexpr SDL_Keycode kOUmlaut = 0xF6;
    return SDL_GetKeyFromScancode(SDL_SCANCODE_Y) == SDLK_z &&
           SDL_GetKeyFromScancode(SDL_SCANCODE_SEMICOLON) == kOUmlaut;
}

// ---- injection ---------------------------------------------------------------------

void PushKeyEvent(int keyCode, bool down, bool repeat) {
    // Goes back through the table, so a code shared by two keys is sent as the first one. A code
    // without a key sends nothing.
    const int sc = ScancodeOfKeyCode(keyCode);
    if (sc) PushScancodeEvent(sc, down, repeat);
}

void PushScancodeEvent(int sc, bool down, bool repeat) {
    if (sc <= 0 || sc >= SDL_NUM_SCANCODES) return;
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(sc);
    e.key.keysym.sym = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc));
    PushSdlEvent(e);
}

// The text is cut to the size of SDL's event field; a character split by the cut is dropped on
// arrival. Text pushed right after a repeated key is dropped too, like real typing.
void PushTextInput(const std::string& utf8) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    e.text.windowID = HasMainWindow() ? SDL_GetWindowID(static_cast<SDL_Window*>(MainWindowHandle())) : 0;
    SDL_strlcpy(e.text.text, utf8.c_str(), sizeof(e.text.text));
    PushSdlEvent(e);
}

void PushMouseMotion(int dx, int dy) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    PushSdlEvent(e);
}

// Takes SDL's numbering, where 3 is the right button, which is read back as the second button of
// the mouse data.
void PushMouseButton(int button, bool down) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = static_cast<Uint8>(button);
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    PushSdlEvent(e);
}

void PushMouseWheel(int notches) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = notches;
    e.wheel.preciseY = static_cast<float>(notches);
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    PushSdlEvent(e);
}

// Polling a device does not pick this up, since PumpInput leaves window events queued; the window
// pump has to run. The window id must be the main window's, or HandleEvent ignores the event.
void PushFocusEvent(bool gained) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST;
    e.window.windowID = HasMainWindow() ? SDL_GetWindowID(static_cast<SDL_Window*>(MainWindowHandle())) : 0;
    PushSdlEvent(e);
}

// Changes the modifier state SDL reports, which IsCapsLockOn reads, and sends no key event.
void SetCapsLock(bool on) {
    if (!started) return;
    const SDL_Keymod mod = SDL_GetModState();
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (mod | KMOD_CAPS) : (mod & ~KMOD_CAPS)));
}

// Bypasses the queue and lands in the buffer at once, but still needs an acquired device.
void InjectInputEvent(InputDevice device, uint32_t offset, uint32_t data) { Dev(device).Add(offset, data); }

// One virtual joystick at a time. It is opened here because setting its values needs a handle; to
// receive its events the Joystick device must still be created and acquired.
bool AttachVirtualJoystick(int axes, int buttons, int hats) {
    if (!joystickSystem || virtualJoystick) return false;
    virtualIndex = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
    if (virtualIndex < 0) {
        plat::SetLastError(SDL_GetError());
        return false;
    }
    virtualJoystick = SDL_JoystickOpen(virtualIndex);
    if (!virtualJoystick) {
        plat::SetLastError(SDL_GetError());
        // Undoes the attach, so a failed open leaves no joystick behind and a later call can try
        // again.
        SDL_JoystickDetachVirtual(virtualIndex);
        virtualIndex = -1;
        return false;
    }
    return true;
}

void DetachVirtualJoystick() {
    if (!virtualJoystick) return;
    // Read before the close, while the handle is still valid. The index from attaching may have
    // shifted as other joysticks came or went, so the loop finds the current one by this id.
    const SDL_JoystickID id = SDL_JoystickInstanceID(virtualJoystick);
    SDL_JoystickClose(virtualJoystick);
    virtualJoystick = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    }
    virtualIndex = -1;
}

// SDL applies the value at its next joystick update, so it shows up as an event after the next
// poll. This holds for hats and buttons too.
void SetVirtualJoystickAxis(int axis, int value) {
    if (virtualJoystick) SDL_JoystickSetVirtualAxis(virtualJoystick, axis, static_cast<Sint16>(value));
}

// The directions are SDL's hat bits: 1 | 2, up and right, is read back as 4500.
void SetVirtualJoystickHat(int hat, int directions) {
    if (virtualJoystick) SDL_JoystickSetVirtualHat(virtualJoystick, hat, static_cast<Uint8>(directions));
}

void SetVirtualJoystickButton(int button, bool down) {
    if (virtualJoystick) SDL_JoystickSetVirtualButton(virtualJoystick, button, down ? SDL_PRESSED : SDL_RELEASED);
}

int KeyCodeOfScancode(int scancode) {
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return Tables().codeOf[static_cast<size_t>(scancode)];
}

// Inverse of KeyCodeOfScancode except for shared codes. 0 means that no key has the code or that
// it lies outside 1 to 255.
int ScancodeOfKeyCode(int keyCode) {
    if (keyCode <= 0 || keyCode > 255) return 0;
    return Tables().scancodeOf[static_cast<size_t>(keyCode)];
}

}  // namespace plat
