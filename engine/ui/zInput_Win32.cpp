/*
 * Reads buffered keyboard, mouse and joystick events from the platform layer and turns them into
 * one shared code space. Each poll updates keyState (held now) and wentDown (fresh press), and
 * appends pressed codes to keyBuffer, where typed text is packed in beside its key. Game queries
 * read the two tables through the logical key bindings, while text entry takes keys one by one
 * with GetNextKey, which also produces repeats for a held key. A keyboard poll wipes wentDown, so
 * presses have to be read before the next one. Separate functions translate key codes to
 * characters for two layouts and route Caps Lock access through replaceable functions.
 */
#include "engine/ui/zInput_Win32.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/ui/zCapsLock.h"
#include "engine/ui/zConsole.h"
#include "platform/input/input.h"
#include "platform/window/window.h"

#include <cstring>

namespace {

using plat::InputDevice;
using plat::InputEvent;
using plat::InputResult;

// The two strings go to the message box in the opposite order from this function's own parameters:
// title first, then text.
void ShowInputError(const char* text, const char* title) {
    zERR_FAULT(text);
    plat::ShowMessageBox(title, text);
}

// ---------------------------------------------------------------------------
// Typed characters

enum : uint8_t {
    CAPS_NONE = 0,
    CAPS_PLAIN = 1,  // Caps Lock swaps plain and Shift
    CAPS_BOTH = 2,   // ... and AltGr and AltGr+Shift
    CAPS_ALTGR = 3,  // only AltGr and AltGr+Shift
};

// One key in its four shift levels, each a single-byte character, with 0 where the level types
// nothing. The caps field says which pairs of levels Caps Lock swaps.
struct zTCharRow {
    uint8_t code;
    uint8_t plain, shift, altGr, altGrShift;
    uint8_t caps;
};

// Rows are matched by key code, so their order is free, but a code must appear only once because
// the first match wins. Codes name key positions, not letters: 21 is 'z' here and 'y' in the US
// table. No row has an AltGr+Shift character.
constexpr zTCharRow kGerman[] = {
    {2, '1', 33, 0, 0, CAPS_PLAIN},     {3, '2', 34, 178, 0, CAPS_PLAIN},   {4, '3', 167, 179, 0, CAPS_PLAIN},
    {5, '4', 36, 0, 0, CAPS_PLAIN},     {6, '5', 37, 0, 0, CAPS_PLAIN},     {7, '6', 38, 0, 0, CAPS_PLAIN},
    {8, '7', 47, 123, 0, CAPS_PLAIN},   {9, '8', 40, 91, 0, CAPS_PLAIN},    {10, '9', 41, 93, 0, CAPS_PLAIN},
    {11, '0', 61, 125, 0, CAPS_PLAIN},  {12, 223, 63, 92, 0, CAPS_PLAIN},   {13, 180, 96, 0, 0, CAPS_NONE},
    {16, 'q', 'Q', 64, 0, CAPS_PLAIN},  {17, 'w', 'W', 0, 0, CAPS_PLAIN},   {18, 'e', 'E', 128, 0, CAPS_PLAIN},
    {19, 'r', 'R', 0, 0, CAPS_PLAIN},   {20, 't', 'T', 0, 0, CAPS_PLAIN},   {21, 'z', 'Z', 0, 0, CAPS_PLAIN},
    {22, 'u', 'U', 0, 0, CAPS_PLAIN},   {23, 'i', 'I', 0, 0, CAPS_PLAIN},   {24, 'o', 'O', 0, 0, CAPS_PLAIN},
    {25, 'p', 'P', 0, 0, CAPS_PLAIN},   {26, 252, 220, 0, 0, CAPS_PLAIN},   {27, 43, 42, 126, 0, CAPS_PLAIN},
    {30, 'a', 'A', 0, 0, CAPS_PLAIN},   {31, 's', 'S', 0, 0, CAPS_PLAIN},   {32, 'd', 'D', 0, 0, CAPS_PLAIN},
    {33, 'f', 'F', 0, 0, CAPS_PLAIN},   {34, 'g', 'G', 0, 0, CAPS_PLAIN},   {35, 'h', 'H', 0, 0, CAPS_PLAIN},
    {36, 'j', 'J', 0, 0, CAPS_PLAIN},   {37, 'k', 'K', 0, 0, CAPS_PLAIN},   {38, 'l', 'L', 0, 0, CAPS_PLAIN},
    {39, 246, 214, 0, 0, CAPS_PLAIN},   {40, 228, 196, 0, 0, CAPS_PLAIN},   {41, 94, 176, 0, 0, CAPS_NONE},
    {43, 35, 39, 0, 0, CAPS_PLAIN},     {44, 'y', 'Y', 0, 0, CAPS_PLAIN},   {45, 'x', 'X', 0, 0, CAPS_PLAIN},
    {46, 'c', 'C', 0, 0, CAPS_PLAIN},   {47, 'v', 'V', 0, 0, CAPS_PLAIN},   {48, 'b', 'B', 0, 0, CAPS_PLAIN},
    {49, 'n', 'N', 0, 0, CAPS_PLAIN},   {50, 'm', 'M', 181, 0, CAPS_PLAIN}, {51, 44, 59, 0, 0, CAPS_PLAIN},
    {52, 46, 58, 0, 0, CAPS_PLAIN},     {53, 45, 95, 0, 0, CAPS_NONE},      {86, 60, 62, 124, 0, CAPS_NONE},
};

// The caps field matters most here. With Caps Lock on, AltGr and key 16 (CAPS_BOTH) gives 196
// instead of 228, key 31 (CAPS_PLAIN) still gives 223, and key 51 (CAPS_ALTGR) keeps its plain 44
// but changes its AltGr character from 231 to 199.
constexpr zTCharRow kUSInternational[] = {
    {2, '1', 33, 161, 185, CAPS_NONE},   {3, '2', 64, 178, 0, CAPS_NONE},    {4, '3', 35, 179, 0, CAPS_NONE},
    {5, '4', 36, 164, 163, CAPS_NONE},   {6, '5', 37, 128, 0, CAPS_NONE},    {7, '6', 94, 188, 0, CAPS_NONE},
    {8, '7', 38, 189, 0, CAPS_NONE},     {9, '8', 42, 190, 0, CAPS_NONE},    {10, '9', 40, 145, 0, CAPS_NONE},
    {11, '0', 41, 146, 0, CAPS_NONE},    {12, 45, 95, 165, 0, CAPS_NONE},    {13, 61, 43, 215, 247, CAPS_NONE},
    {16, 'q', 'Q', 228, 196, CAPS_BOTH}, {17, 'w', 'W', 229, 197, CAPS_BOTH}, {18, 'e', 'E', 233, 201, CAPS_BOTH},
    {19, 'r', 'R', 174, 0, CAPS_PLAIN},  {20, 't', 'T', 254, 222, CAPS_BOTH}, {21, 'y', 'Y', 252, 220, CAPS_BOTH},
    {22, 'u', 'U', 250, 218, CAPS_BOTH}, {23, 'i', 'I', 237, 205, CAPS_BOTH}, {24, 'o', 'O', 243, 211, CAPS_BOTH},
    {25, 'p', 'P', 246, 214, CAPS_BOTH}, {26, 91, 123, 171, 0, CAPS_NONE},   {27, 93, 125, 187, 0, CAPS_NONE},
    {30, 'a', 'A', 225, 193, CAPS_BOTH}, {31, 's', 'S', 223, 167, CAPS_PLAIN}, {32, 'd', 'D', 240, 208, CAPS_BOTH},
    {33, 'f', 'F', 0, 0, CAPS_PLAIN},    {34, 'g', 'G', 0, 0, CAPS_PLAIN},   {35, 'h', 'H', 0, 0, CAPS_PLAIN},
    {36, 'j', 'J', 0, 0, CAPS_PLAIN},    {37, 'k', 'K', 0, 0, CAPS_PLAIN},   {38, 'l', 'L', 248, 216, CAPS_BOTH},
    {39, 59, 58, 182, 176, CAPS_NONE},   {40, 39, 34, 180, 168, CAPS_NONE}, {41, 96, 126, 0, 0, CAPS_NONE},
    {43, 92, 124, 172, 166, CAPS_NONE},  {44, 'z', 'Z', 230, 198, CAPS_BOTH}, {45, 'x', 'X', 0, 0, CAPS_PLAIN},
    {46, 'c', 'C', 169, 162, CAPS_PLAIN}, {47, 'v', 'V', 0, 0, CAPS_PLAIN},  {48, 'b', 'B', 0, 0, CAPS_PLAIN},
    {49, 'n', 'N', 241, 209, CAPS_BOTH}, {50, 'm', 'M', 181, 0, CAPS_PLAIN}, {51, 44, 60, 231, 199, CAPS_ALTGR},
    {52, 46, 62, 0, 0, CAPS_NONE},       {53, 47, 63, 191, 0, CAPS_NONE},
};

// Taking the array by reference lets the compiler deduce its length, which differs between the two
// tables: only the German one has a row for code 86.
template <size_t N>
const zTCharRow* FindCharRow(const zTCharRow (&table)[N], int code) {
    for (const zTCharRow& row : table)
        if (row.code == code) return &row;
    return nullptr;
}

// Only the right Alt key counts, as AltGr. Any other code, a Control key included, would be taken
// by KeyToCharacter as the key that types.
bool IsModifier(int code) { return code == KEY_LSHIFT || code == KEY_RSHIFT || code == KEY_RALT; }

}  // namespace

// Up to three codes held together give one character, or 0 if the combination types nothing. The
// modifiers may stand before or after the main key: left Shift and 16 give 'Q' in either order, as
// long as Caps Lock is off.
unsigned char KeyToCharacter(int first, int second, int third) {
    const int keys[3] = {first, second, third};
    int main = 0;
    for (int k : keys) {
        // An unused slot holding 0 is not a modifier either, so it ends the search too. A 0 ahead
        // of the real key therefore yields no character.
        if (!IsModifier(k)) {
            main = k;
            break;
        }
    }
    if (main == 0) return 0;
    bool shift = false, altGr = false;
    for (int k : keys) {
        if (k == KEY_LSHIFT || k == KEY_RSHIFT) shift = true;
        if (k == KEY_RALT) altGr = true;
    }
    const bool caps = plat::IsCapsLockOn();
    const bool german = zCInput::IsGermanLayout() != 0;

    // These keys give the same character in both layouts and ignore Shift, AltGr and Caps Lock, so
    // they are settled before the table lookup. Codes 28 and 156 both end a line; 71 to 82 are the
    // number pad digits.
    switch (main) {
    case 14: return 8;
    case 15: return 9;
    case 28:
    case 156: return 13;
    case 57: return 32;
    case 71: return '7';
    case 72: return '8';
    case 73: return '9';
    case 75: return '4';
    case 76: return '5';
    case 77: return '6';
    case 79: return '1';
    case 80: return '2';
    case 81: return '3';
    case 82: return '0';
    default: break;
    }

    const zTCharRow* row = german ? FindCharRow(kGerman, main) : FindCharRow(kUSInternational, main);
    if (!row) return 0;
    if (!altGr) {
        bool useShift = shift;
        // Caps Lock inverts Shift instead of forcing it, so Shift with Caps Lock on gives the
        // plain character again: 'q', not 'Q'.
        if (caps && (row->caps == CAPS_PLAIN || row->caps == CAPS_BOTH)) useShift = !useShift;
        return useShift ? row->shift : row->plain;
    }
    // The German table has nothing on its fourth level, so the combination ends here.
    if (german && shift) return 0;
    bool useShift = shift;
    if (caps && (row->caps == CAPS_BOTH || row->caps == CAPS_ALTGR)) useShift = !useShift;
    return useShift ? row->altGrShift : row->altGr;
}

// ---------------------------------------------------------------------------
// Construction

zCInput_Win32::zCInput_Win32() {
    // Gives the repeat timer a starting point, so the first elapsed time is not measured from an
    // unset value.
    AdvanceRepeatTimer();
    inputStarted = plat::InitInput();
    if (!inputStarted) ShowInputError("DirectInput: DirectInputCreate failed", "DirectInputCreate");
    // The three setups run even when the input system did not start: they also clear their part of
    // the state tables, and leave the device flags false so that the polls skip the devices.
    SetupKeyboard();
    SetupMouse();
    SetupJoystick();

    float rate = zoptions ? zoptions->GetFloat(zOPT_SEC_GAME, "keyDelayRate", 0.0f) : 0.0f;
    // A missing, zero or negative rate becomes 200 ms and is written back, so the options then
    // hold the value in use.
    if (rate <= 0.0f) {
        rate = 200.0f;
        if (zoptions) zoptions->SetFloat(zOPT_SEC_GAME, "keyDelayRate", rate);
    }
    // The default of -1 marks a missing entry, since 0 is a valid setting. A missing or negative
    // value is stored as 0.
    float first = zoptions ? zoptions->GetFloat(zOPT_SEC_GAME, "keyDelayFirst", -1.0f) : 0.0f;
    if (first < 0.0f) {
        first = 0.0f;
        if (zoptions) zoptions->SetFloat(zOPT_SEC_GAME, "keyDelayFirst", first);
    }
    // The first delay already contains one repeat interval, and GetNextKey adds repeatRate on top.
    // With the defaults firstRepeatDelay is 0 + 200 = 200, so a held key first repeats once more
    // than 400 ms have built up.
    firstRepeatDelay = first + rate;
    extraDelay = firstRepeatDelay;
    repeatRate = rate;
    repeatAccum = rate;
    repeatKey = 0;
    turnIdle = 1;
}

zCInput_Win32::~zCInput_Win32() { ReleaseDevices(); }

void zCInput_Win32::SetupKeyboard() {
    hasKeyboard = false;
    if (inputStarted) {
        hasKeyboard = plat::CreateInputDevice(InputDevice::Keyboard);
        if (!hasKeyboard) ShowInputError("DirectInput(Keyboard): CreateDevice failed", "CreateDevice");
    }
    // The code space is split by device: keyboard up to 514, mouse 516 to 531, joystick 532 to
    // 575. Each setup clears its own range, so a change to one range must be matched in the
    // others.
    for (int c = 0; c <= 514; ++c) {
        repeatable[c] = 1;
        keyState[c] = 0;
        wentDown[c] = 0;
    }
}

void zCInput_Win32::SetupMouse() {
    mouseX = mouseY = mouseWheel = 0;
    mouseLeft = mouseMiddle = mouseRight = 0;
    for (int c = 516; c <= 531; ++c) {
        keyState[c] = 0;
        wentDown[c] = 0;
        // Mouse codes 516 to 521 do not repeat while held; those from 522 on do.
        repeatable[c] = c >= 522 ? 1 : 0;
    }
    mousePresent = 0;
    // The mouse starts switched off. UpdateMouse does nothing until SetDeviceOn turns it on.
    mouseOn = 0;
    hasMouse = false;
    if (!inputStarted) return;
    hasMouse = plat::CreateInputDevice(InputDevice::Mouse);
    if (!hasMouse) {
        ShowInputError("DirectInput(Mouse): CreateDevice failed", "CreateDevice");
        return;
    }
    mousePresent = 1;
}

void zCInput_Win32::SetupJoystick() {
    for (int c = 532; c <= 575; ++c) {
        keyState[c] = 0;
        wentDown[c] = 0;
        repeatable[c] = 1;
    }
    joystickPresent = 0;
    joystickOn = 0;
    hasJoystick = false;
    if (!inputStarted) return;
    // Without a joystick that can be opened the joystick counts as present
    // and its poll does nothing.
    hasJoystick = plat::CountJoysticks() > 0 && plat::CreateInputDevice(InputDevice::Joystick);
    joystickPresent = 1;
}

void zCInput_Win32::ReleaseDevices() {
    // Makes a second call harmless, as the flag is cleared at the end. The devices have to go
    // before ShutdownInput, which closes the system they belong to.
    if (!inputStarted) return;
    plat::ReleaseInputDevice(InputDevice::Keyboard);
    plat::ReleaseInputDevice(InputDevice::Mouse);
    plat::ReleaseInputDevice(InputDevice::Joystick);
    plat::ShutdownInput();
    hasKeyboard = hasMouse = hasJoystick = false;
    inputStarted = false;
}

// ---------------------------------------------------------------------------
// Helpers

void zCInput_Win32::ClearAllStates() {
    // Only the tables are cleared. Keys already waiting in keyBuffer stay there and can still be
    // taken.
    std::memset(keyState, 0, sizeof(keyState));
    std::memset(wentDown, 0, sizeof(wentDown));
}

void zCInput_Win32::QueueKey(int code) {
    // Code 0 must not enter the queue, because GetNextKey reads a 0 at the front as no key
    // waiting.
    if (code <= 0 || !ValidCode(code)) return;
    if (keyBuffer.GetNum() >= kMaxKeyBuffer) return;  // nobody takes keys: later ones are dropped
    keyBuffer.Append(code);
    // A queued key expects no text by default; UpdateKeyboard turns the flag on again for keyboard
    // keys. Text therefore cannot attach to a mouse or joystick code.
    lastKeyAwaitsText = false;
}

// The text follows the key that typed it; a second character of one key (or
// text without a key) has no key to go with and is dropped.
void zCInput_Win32::TypedTextEvent(uint32_t data) {
    const int last = keyBuffer.GetNum() - 1;
    if (!lastKeyAwaitsText || last < 0) return;
    // An entry holds the key code in its low 16 bits and the character in the next 8. Key 16 with
    // 'q' (0x71) becomes 0x710010, which GetNextKey takes apart again.
    keyBuffer[last] |= static_cast<int32_t>((data & 0xFF) << 16);
    lastKeyAwaitsText = false;
}

// Handles a press or release of a key or button. A release clears only keyState and leaves
// wentDown set, so TakeKeyToggle still reports a tap that began and ended within one poll. A
// repeated down event is queued again but is no new press. The code indexes the tables unchecked,
// so callers must pass one inside them.
void zCInput_Win32::ButtonEvent(int code, uint32_t data) {
    const uint8_t down = (data & plat::kInputDown) ? 1 : 0;
    const uint8_t before = keyState[code];
    keyState[code] = down;
    if (!down) return;
    QueueKey(code);
    if (!before) wentDown[code] = 1;
}

// Directions have no down bit of their own, so the caller decides when one is active and clears
// keyState when it ends. Each event queues the code, but wentDown is set only if the direction was
// not already held.
void zCInput_Win32::DirectionEvent(int code) {
    if (!keyState[code]) wentDown[code] = 1;
    keyState[code] = 1;
    QueueKey(code);
}

void zCInput_Win32::AxisEvent(int negativeCode, int positiveCode, int32_t value) {
    // Readings from -500 to 500 are the dead zone and release both directions, so a stick resting
    // slightly off centre presses nothing.
    if (value < -500) DirectionEvent(negativeCode);
    else if (value > 500) DirectionEvent(positiveCode);
    else keyState[negativeCode] = keyState[positiveCode] = 0;
}

float zCInput_Win32::RealFrameSeconds() const {
    // Divides the motion factor back out of the frame time, so idle times run in real seconds: 10
    // ms at factor 0.5 is 0.02 s. A factor of 0 or less counts as 1, which avoids a division by
    // zero.
    const float factor = ztimer.motionFactor > 0.0f ? ztimer.motionFactor : 1.0f;
    return ztimer.frameMillis / factor * 0.001f;
}

// The repeat timer measures the real time between repeat checks (at most
// 100 ms a step); it does not take part in the frame limiter.
uint32_t zCInput_Win32::RepeatTimerMillis() const {
    // Reading the elapsed time does not restart it; AdvanceRepeatTimer does. After a stall of 3000
    // ms only 100 are counted, so one long frame adds little towards a repeat.
    const uint32_t elapsed = zCFrameTimer::GetClock().Now() - repeatTimerLast;
    return elapsed > 100 ? 100 : elapsed;
}

void zCInput_Win32::AdvanceRepeatTimer() { repeatTimerLast = zCFrameTimer::GetClock().Now(); }

// ---------------------------------------------------------------------------
// Polls

void zCInput_Win32::ProcessInputEvents() {
    ResetForcedStates();
    UpdateKeyboard();
}

// Polls all devices, keyboard first, then updates turnIdle. If the keyboard cannot be acquired,
// every state is cleared, so keys held at that moment do not stay down.
void zCInput_Win32::UpdateKeyboard() {
    if (hasKeyboard) {
        if (!plat::AcquireInputDevice(InputDevice::Keyboard)) {
            ClearAllStates();
        } else {
            plat::PollInputDevice(InputDevice::Keyboard);
            // This clears the press marks of all devices, so it has to come before UpdateMouse and
            // UpdateJoystick set theirs for this poll.
            std::memset(wentDown, 0, sizeof(wentDown));
            InputEvent events[plat::kInputBufferSize];
            int count = plat::kInputBufferSize;
            const InputResult r = plat::ReadInputEvents(InputDevice::Keyboard, events, count);
            if (r == InputResult::Ok) {
                for (int i = 0; i < count; ++i) {
                    if (events[i].offset < 256) {
                        const int before = keyBuffer.GetNum();
                        ButtonEvent(static_cast<int>(events[i].offset), events[i].data);
                        // The count changes only if the event really queued a key. Releases and
                        // keys dropped by a full buffer leave it alone, and so do not ask for
                        // text.
                        if (keyBuffer.GetNum() != before) lastKeyAwaitsText = true;
                    } else if (events[i].offset == plat::inputofs::KeyText) {
                        TypedTextEvent(events[i].data);
                    }
                }
            } else if (r != InputResult::BufferOverflow) {
                // An overflow costs only this poll's events and keeps the held keys. After any
                // other failure the states can no longer be relied on, so all are released.
                ClearAllStates();
            }
        }
    }
    UpdateMouse();
    UpdateJoystick();

    // With the mouse in use, UpdateMouse has already judged turnIdle from its movement, and the
    // turn keys must not overrule it.
    if (useTarvos1Controls || (hasMouse && mouseOn)) return;
    // Both calls also give 0 while a console is active, so typing there counts as idle time unless
    // a turn key is forced.
    if (GetLogicalKeyState(GAME_LEFT) == 0.0f && GetLogicalKeyState(GAME_RIGHT) == 0.0f) {
        keyIdleSeconds += RealFrameSeconds();
        if (keyIdleSeconds > 0.5f) turnIdle = 1;
    } else {
        turnIdle = 0;
        keyIdleSeconds = 0.0f;
    }
}

void zCInput_Win32::UpdateMouse() {
    if (!mouseOn) return;
    // Movement is valid for one poll only. A still mouse sends no events, so old values would
    // otherwise keep the view turning.
    mouseX = mouseY = mouseWheel = 0;
    // The wheel sends no release. Its two codes are held for the poll that saw the movement and
    // let go here at the next.
    keyState[MOUSE_WHEELUP] = keyState[MOUSE_WHEELDOWN] = 0;
    if (!hasMouse) return;

    plat::AcquireInputDevice(InputDevice::Mouse);
    plat::PollInputDevice(InputDevice::Mouse);
    InputEvent events[plat::kInputBufferSize];
    int count = plat::kInputBufferSize;
    const InputResult r = plat::ReadInputEvents(InputDevice::Mouse, events, count);
    if (r == InputResult::InputLost) {
        if (mouseOn) plat::AcquireInputDevice(InputDevice::Mouse);
        else plat::UnacquireInputDevice(InputDevice::Mouse);
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t ofs = events[i].offset;
        const int32_t value = static_cast<int32_t>(events[i].data);
        if (ofs == plat::inputofs::MouseX) {
            mouseX = value;
        } else if (ofs == plat::inputofs::MouseY) {
            mouseY = value;
        } else if (ofs == plat::inputofs::MouseWheel) {
            mouseWheel = value;
            const int code = value > 0 ? MOUSE_WHEELUP : (value < 0 ? MOUSE_WHEELDOWN : 0);
            if (code) {
                keyState[code] = 1;
                wentDown[code] = 1;
                QueueKey(code);
            }
        } else if (ofs >= plat::inputofs::MouseButton1 && ofs < plat::inputofs::MouseButton1 + 8) {
            const int button = static_cast<int>(ofs - plat::inputofs::MouseButton1);
            const int down = (events[i].data & plat::kInputDown) ? 1 : 0;
            if (button == 0) mouseLeft = down;
            else if (button == 1) mouseRight = down;
            else if (button == 2) mouseMiddle = down;
            // Button codes follow each other from MOUSE_BUTTONLEFT in the platform's order, in
            // which the right button (1) comes before the middle one (2).
            ButtonEvent(MOUSE_BUTTONLEFT + button, events[i].data);
        }
    }

    // The first poll seeds the filter with the current movement, so smoothing does not start from
    // an unrelated value. The strength option is read only here; later changes to it have no
    // effect on a running filter. A strength of 0 switches smoothing off.
    if (!mouseFilterSeeded) {
        mouseFilterSeeded = true;
        mouseFilter.rawValue = static_cast<float>(mouseX);
        mouseFilter.smoothedValue = static_cast<float>(mouseX);
        const float strength = zoptions ? zoptions->GetFloat(zSTRING("ENGINE"), "zSmoothMouse", 3.0f) : 3.0f;
        mouseFilter.enabled = strength != 0.0f ? 1 : 0;
        mouseFilter.timeConstant = strength;
    } else {
        float x = static_cast<float>(mouseX);
        mouseFilter.Update(x);
        // The cast drops the fraction: 2.7 becomes 2, and 0.9 becomes 0, which the idle check
        // below takes as a still mouse. Only the horizontal movement is smoothed.
        mouseX = static_cast<int32_t>(x);
    }

    if (mouseX == 0) {
        mouseIdleSeconds += RealFrameSeconds();
        if (mouseIdleSeconds > 0.5f) turnIdle = 1;
    } else {
        turnIdle = 0;
        mouseIdleSeconds = 0.0f;
    }
}

void zCInput_Win32::UpdateJoystick() {
    // Without an opened joystick this returns at once, even though IsDevicePresent reports one.
    if (!joystickOn || !hasJoystick) return;
    plat::AcquireInputDevice(InputDevice::Joystick);
    plat::PollInputDevice(InputDevice::Joystick);
    InputEvent events[plat::kInputBufferSize];
    int count = plat::kInputBufferSize;
    const InputResult r = plat::ReadInputEvents(InputDevice::Joystick, events, count);
    if (r == InputResult::InputLost) {
        if (joystickOn) plat::AcquireInputDevice(InputDevice::Joystick);
        else plat::UnacquireInputDevice(InputDevice::Joystick);
        // The device was reacquired for the next poll; nothing from the failed read is used.
        return;
    }
    namespace ofs = plat::inputofs;
    for (int i = 0; i < count; ++i) {
        const uint32_t offset = events[i].offset;
        const uint32_t data = events[i].data;
        // Axis readings are signed but travel in an unsigned field, so the cast is needed before
        // the comparison with -500.
        const int32_t value = static_cast<int32_t>(data);
        if (offset == ofs::JoyX) {
            AxisEvent(JOY_LEFT, JOY_RIGHT, value);
        } else if (offset == ofs::JoyY) {
            AxisEvent(JOY_UP, JOY_DOWN, value);
        } else if (offset == ofs::JoyZ || offset == ofs::JoySlider1) {
            AxisEvent(JOY_THROTTLEUP, JOY_THROTTLEDOWN, value);
        } else if (offset == ofs::JoyRz || offset == ofs::JoySlider2) {
            AxisEvent(JOY_RUDDERLEFT, JOY_RUDDERRIGHT, value);
        } else if (offset >= ofs::JoyPov1 && offset < ofs::JoyPov1 + 16 && offset % 4 == 0) {
            // A hat reports one angle, so the old direction is dropped before the new one is set.
            // All hats share these four codes.
            for (int c = JOY_POVLEFT; c <= JOY_POVDOWN; ++c) keyState[c] = 0;
            if (data > 36000) continue;  // centred
            int code;
            // The angle is in hundredths of a degree, clockwise from up. Up wraps around zero,
            // hence the "or". Exact diagonals go to up or down: 4500 is up, 13500 and 22500 are
            // down, 31500 is up. An angle of 9000 is right.
            if (data >= 31500 || data <= 4500) code = JOY_POVUP;
            else if (data <= 13499) code = JOY_POVRIGHT;
            else if (data <= 22500) code = JOY_POVDOWN;
            else code = JOY_POVLEFT;
            DirectionEvent(code);
        } else if (offset >= ofs::JoyButton1 && offset < ofs::JoyButton1 + 32) {
            // The fixed shift moves button offsets into the joystick's code range; offset 48, for
            // example, becomes code 544.
            ButtonEvent(static_cast<int>(offset) + 496, data);
        }
    }
}

// ---------------------------------------------------------------------------
// Queries

float zCInput_Win32::GetLogicalKeyState(int logicalId) {
    if (!hasKeyboard) return 0.0f;
    const zTKeyBinding* b = FindBindingRecord(logicalId);
    if (!b) return 0.0f;
    // A forced state is tested first, so it counts even while a console is active and no bound key
    // is down.
    if (b->forcedState) return 1.0f;
    // A console with the keyboard takes what is typed: it does not act in
    // the game as well.
    if (zCConsole::activeConsole) return 0.0f;
    for (int i = 0; i < b->codes.GetNum(); ++i)
        if (ValidCode(b->codes[i]) && IsKeyDown(b->codes[i])) return 1.0f;
    return 0.0f;
}

// Reports a press once: TakeKeyToggle uses it up, so a second call in the same poll gives 0, also
// for another logical key bound to the same code. A forced state is not used up and answers 1 each
// time.
int zCInput_Win32::IsLogicalKeyPressed(int logicalId) {
    if (!hasKeyboard) return 0;
    const zTKeyBinding* b = FindBindingRecord(logicalId);
    if (!b) return 0;
    if (b->forcedState) return 1;
    if (zCConsole::activeConsole) return 0;
    for (int i = 0; i < b->codes.GetNum(); ++i) {
        const int code = b->codes[i];
        // The order matters: the toggle is taken only from a key that is down, so an unsuccessful
        // test leaves the mark for others.
        if (ValidCode(code) && IsKeyDown(code) && TakeKeyToggle(code)) return 1;
    }
    return 0;
}

// The scenario runner acts after the game has read its keys, so it presses real keys instead.
// no caller here: a driver outside the devices (an automation or remote-control tool) forces a key
int zCInput_Win32::SetLogicalKeyState(int logicalId, int state) {
    if (!hasKeyboard || !plat::InputHasFocus()) return 0;
    zTKeyBinding* b = FindBindingRecord(logicalId);
    if (!b) {
        // A logical key without a binding gets a record with no codes, just to carry the forced
        // state. Its id is filled in before the ordered insert.
        b = new zTKeyBinding;
        b->logicalId = static_cast<uint16_t>(logicalId);
        bindings.InsertOrdered(b);
    }
    b->forcedState = state;
    return 1;
}

void zCInput_Win32::SetDeviceOn(int device, int on) {
    switch (device) {
    case zINPUT_KEYBOARD: keyboardOn = on; break;
    case zINPUT_MOUSE:
        mouseOn = on;
        // A mouse that is off is given back to the system.
        if (!on && hasMouse) plat::UnacquireInputDevice(InputDevice::Mouse);
        break;
    case zINPUT_JOYSTICK:
        joystickOn = on;
        if (!on && hasJoystick) plat::UnacquireInputDevice(InputDevice::Joystick);
        break;
    default: break;
    }
    ResetForcedStates();
}

int zCInput_Win32::IsDeviceOn(int device) {
    switch (device) {
    case zINPUT_KEYBOARD: return keyboardOn;
    case zINPUT_MOUSE: return mouseOn;
    case zINPUT_JOYSTICK: return joystickOn;
    default: return 0;
    }
}

int zCInput_Win32::IsDevicePresent(int device) {
    switch (device) {
    case zINPUT_KEYBOARD: return 1;
    case zINPUT_MOUSE: return mousePresent;
    case zINPUT_JOYSTICK: return joystickPresent;
    default: return 0;
    }
}

int zCInput_Win32::IsKeyDown(int code) { return ValidCode(code) ? keyState[code] : 0; }

// Reads and clears the press mark in one step, so each press reaches only the first caller.
int zCInput_Win32::TakeKeyToggle(int code) {
    if (!ValidCode(code)) return 0;
    const int toggle = wentDown[code];
    wentDown[code] = 0;
    return toggle;
}

int zCInput_Win32::IsAnyKeyDown() {
    for (int c = 0; c < zINPUT_NUM_CODES; ++c) {
        if (c >= 512 && c < 516) continue;
        if (keyState[c]) return 1;
    }
    return 0;
}

void zCInput_Win32::RestartKeyRepeat(int forget) {
    // With forget set, nothing repeats until another key is taken from the queue. Otherwise the
    // held key is kept, and once the full first delay has passed it is presented as a fresh press.
    if (forget) repeatKey = 0;
    else pendingRetoggle = 1;
    repeatAccum = 0.0f;
    extraDelay = firstRepeatDelay;
}

// Takes the oldest queued key or, if none waits and repeat is set, a repeat of the key taken last.
// Returns 0 for nothing. A repeat needs that key still held and its code marked repeatable.
uint16_t zCInput_Win32::GetNextKey(int repeat, int restartDelay) {
    if (!hasKeyboard || !plat::InputHasFocus()) return 0;
    if (keyBuffer.GetNum() > 0 && keyBuffer[0] != 0) {
        const uint16_t code = static_cast<uint16_t>(keyBuffer[0] & 0xFFFF);
        lastTyped = static_cast<uint8_t>((keyBuffer[0] >> 16) & 0xFF);
        // The character is remembered per key, because a repeat made here has no text event of its
        // own.
        typedBy[code] = lastTyped;
        keyBuffer.RemoveAtKeepOrder(0);
        if (keyBuffer.GetNum() == 0) lastKeyAwaitsText = false;
        AdvanceRepeatTimer();
        repeatKey = code;
        repeatAccum = 0.0f;
        pendingRetoggle = 0;
        if (restartDelay) extraDelay = firstRepeatDelay;
        return code;
    }
    if (!repeat || repeatRate < 0.0f || !repeatKey || !IsKeyDown(repeatKey) || !repeatable[repeatKey]) return 0;
    repeatAccum += static_cast<float>(RepeatTimerMillis());
    // With the defaults and a call every 16 ms, 25 calls add up to 400, which is not yet more than
    // 200 + 200; the 26th reaches 416 and repeats. After that extraDelay is 0 and the limit falls
    // to 200.
    if (!(repeatAccum > repeatRate + extraDelay)) {
        AdvanceRepeatTimer();
        return 0;
    }
    if (pendingRetoggle) {
        // The held key goes up and down again: it counts as a new press.
        SetKeyState(repeatKey, 0);
        // The release before it is needed: SetKeyState marks wentDown only on a change, so
        // pressing an already held key would clear the mark instead.
        SetKeyState(repeatKey, 1);
        extraDelay = 0.0f;
        pendingRetoggle = 0;
        return 0;
    }
    repeatAccum = repeatRestart;
    extraDelay = 0.0f;
    AdvanceRepeatTimer();
    lastTyped = typedBy[repeatKey];
    return repeatKey;
}

// Changes the tables only. Nothing is queued, so GetNextKey does not return a key pressed this
// way.
void zCInput_Win32::SetKeyState(int code, int state) {
    if (!hasKeyboard || !ValidCode(code) || !plat::InputHasFocus()) return;
    const uint8_t now = state ? 1 : 0;
    wentDown[code] = now != keyState[code] ? 1 : 0;
    keyState[code] = now;
}

// Belongs to the key GetNextKey returned last, so call it after that. It is 0 if that key typed no
// text.
unsigned char zCInput_Win32::GetTypedCharacter() { return hasKeyboard ? lastTyped : 0; }

void zCInput_Win32::FlushKeyBuffer() {
    const InputDevice devices[3] = {InputDevice::Keyboard, InputDevice::Mouse, InputDevice::Joystick};
    for (InputDevice d : devices) {
        if (!plat::HasInputDevice(d)) continue;
        plat::PollInputDevice(d);
        InputEvent events[plat::kInputBufferSize];
        int count = plat::kInputBufferSize;
        // The events are read and thrown away, so that input from before the flush does not turn
        // up at the next poll.
        plat::ReadInputEvents(d, events, count);
    }
    keyBuffer.EmptyList();
    keyBuffer.ReleaseStorage();
    lastKeyAwaitsText = false;
    lastTyped = 0;
    // This also stops a running repeat: repeatKey is kept, but GetNextKey finds it no longer down.
    ClearAllStates();
    ResetForcedStates();
    mouseX = mouseY = mouseWheel = 0;
    mouseLeft = mouseMiddle = mouseRight = 0;
}

// Reading does not use the movement up; calls before the next poll return the same values. The
// wheel is neither scaled nor inverted.
void zCInput_Win32::GetMouseMove(float& x, float& y, float& wheel) {
    x = static_cast<float>(mouseX) * mouseScaleX;
    y = static_cast<float>(mouseY) * mouseScaleY;
    wheel = static_cast<float>(mouseWheel);
    if (mouseInvertX) x = -x;
    if (mouseInvertY) y = -y;
}

void zCInput_Win32::SetMouseScale(float x, float y) {
    // The scale stays above zero, so it can neither freeze an axis completely nor reverse it;
    // reversing is left to the invert flags.
    mouseScaleX = x > 0.0f ? x : 0.0001f;
    mouseScaleY = y > 0.0f ? y : 0.0001f;
}

void zCInput_Win32::GetMouseScale(float& x, float& y) {
    x = mouseScaleX;
    y = mouseScaleY;
}

// The game's one inversion setting is the camera's own look-around sign; mirroring here too would undo it.
// no caller here: a front end outside the game that mirrors the mouse
void zCInput_Win32::SetMouseInvert(int x, int y) {
    mouseInvertX = x;
    mouseInvertY = y;
}

// The game's one inversion setting is the camera's own look-around sign; mirroring here too would undo it.
// no caller here: a front end outside the game that mirrors the mouse
void zCInput_Win32::GetMouseInvert(int& x, int& y) {
    x = mouseInvertX;
    y = mouseInvertY;
}

// ---- Caps Lock -----------------------------------------------------------------------------

namespace {

bool PlatformCapsLockOn() { return plat::IsCapsLockOn(); }
void PlatformSetCapsLock(bool on) { plat::SetCapsLock(on); }

// Both pointers start at the platform versions and stay non-null, which is why the two callers
// below use them unchecked.
bool (*g_capsLockOn)() = &PlatformCapsLockOn;
void (*g_setCapsLock)(bool) = &PlatformSetCapsLock;

}  // namespace

bool zIsCapsLockOn() { return g_capsLockOn(); }

void zSetCapsLock(bool on) { g_setCapsLock(on); }

// Each function is replaced on its own, and a null argument restores the platform version of that
// one. Passing two nulls undoes an earlier replacement.
void zSetCapsLockFunctions(bool (*isOn)(), void (*set)(bool)) {
    g_capsLockOn = isOn ? isOn : &PlatformCapsLockOn;
    g_setCapsLock = set ? set : &PlatformSetCapsLock;
}
