// zCInput: the program's input device, in key codes and logical keys, and
// zCInputCallback: the chain of objects that take buffered key presses.
//
// Key codes (16 bits, 576 of them, 0 = none): 1..255 keyboard keys (the
// classic PC scan codes, 0xE0-prefixed keys at +128), 516/517 mouse axes
// (names only), 522/523 wheel up/down, 524..531 mouse buttons (left, right,
// middle, 4..8), 532..539 joystick axis directions, 540..543 hat directions,
// 544..575 joystick buttons 1..32. Every query answers 0 for a code outside
// 0..575 and every setter ignores one.
//
// Logical keys are the game's actions, each bound to a list of key codes
// read from the ini file ([KEYS], with [KEYSDEFAULT0] and [KEYSDEFAULT1] as
// defaults). The one input object (zinput) is a zCInput_Win32.
#pragma once

#include "engine/foundation/zContainer.h"
#include "engine/foundation/zList.h"
#include "engine/foundation/zString.h"

#include <cstdint>

constexpr int zINPUT_NUM_CODES = 576;

enum zTKeyCode : uint16_t {
    KEY_ESCAPE = 1,
    KEY_BACKSPACE = 14,
    KEY_TAB = 15,
    KEY_RETURN = 28,
    KEY_LCTRL = 29,
    KEY_LSHIFT = 42,
    KEY_RSHIFT = 54,
    KEY_LALT = 56,
    KEY_SPACE = 57,
    KEY_CAPSLOCK = 58,
    KEY_NUMPADENTER = 156,
    KEY_RALT = 184,
    KEY_UPARROW = 200,
    KEY_LEFTARROW = 203,
    KEY_RIGHTARROW = 205,
    KEY_DOWNARROW = 208,
    MOUSE_XAXIS = 516,
    MOUSE_YAXIS = 517,
    MOUSE_WHEELUP = 522,
    MOUSE_WHEELDOWN = 523,
    MOUSE_BUTTONLEFT = 524,
    MOUSE_BUTTONRIGHT = 525,
    MOUSE_BUTTONMID = 526,
    MOUSE_BUTTONX1 = 527,
    JOY_LEFT = 532,
    JOY_RIGHT = 533,
    JOY_UP = 534,
    JOY_DOWN = 535,
    JOY_THROTTLEUP = 536,
    JOY_THROTTLEDOWN = 537,
    JOY_RUDDERLEFT = 538,
    JOY_RUDDERRIGHT = 539,
    JOY_POVLEFT = 540,
    JOY_POVRIGHT = 541,
    JOY_POVUP = 542,
    JOY_POVDOWN = 543,
    JOY_BUTTON_1 = 544,
    JOY_BUTTON_32 = 575,
};

// The game's actions (logical keys). 7, 9, 10, 12 and 13 are not defined.
enum zTLogicalKey : uint16_t {
    GAME_LEFT = 1,
    GAME_RIGHT = 2,
    GAME_UP = 3,
    GAME_DOWN = 4,
    GAME_ACTION = 5,
    GAME_SLOW = 6,
    GAME_WEAPON = 8,
    GAME_SMOVE = 11,
    GAME_END = 14,
    GAME_INVENTORY = 15,
    GAME_LOOK = 16,
    GAME_SNEAK = 17,
    GAME_STRAFELEFT = 18,
    GAME_STRAFERIGHT = 19,
    GAME_SCREEN_STATUS = 20,
    GAME_SCREEN_LOG = 21,
    GAME_SCREEN_MAP = 22,
    GAME_LOOK_FP = 23,
    GAME_LOCK_TARGET = 24,
    GAME_PARADE = 25,
    GAME_ACTIONLEFT = 26,
    GAME_ACTIONRIGHT = 27,
    GAME_POTION = 28,
    GAME_HEAL = 29,
};

enum zTInputDevice : int {
    zINPUT_KEYBOARD = 1,
    zINPUT_MOUSE = 2,
    zINPUT_JOYSTICK = 3,
};

// One logical key's binding.
struct zTKeyBinding {
    uint16_t logicalId = 0;
    zCArray<uint16_t> codes;
    int32_t forcedState = 0;  // non-zero: held and pressed whatever the devices say
};

struct zTKeyName {
    zSTRING name;  // Windows-1252 bytes
    uint16_t code = 0;
};

// [GAME] useTarvos1Controls, kept by the game: while set, the turn-idle test
// by keys is skipped.
extern int useTarvos1Controls;

class zCInput {
public:
    zCInput();
    virtual ~zCInput();
    zCInput(const zCInput&) = delete;
    zCInput& operator=(const zCInput&) = delete;

    // ---- logical keys (answered by the device) -----------------------------
    virtual float GetLogicalKeyState(int logicalId) {
        (void)logicalId;
        return 0.0f;
    }
    virtual int SetLogicalKeyState(int logicalId, int state) {
        (void)logicalId;
        (void)state;
        return 1;
    }
    virtual int IsLogicalKeyPressed(int logicalId) {
        (void)logicalId;
        return 1;
    }

    // ---- devices ------------------------------------------------------------
    virtual void SetDeviceOn(int device, int on) {
        (void)device;
        (void)on;
    }
    virtual int IsDeviceOn(int device) {
        (void)device;
        return 1;
    }
    virtual int IsDevicePresent(int device) {
        (void)device;
        return 1;
    }
    virtual int IsKeyDown(int code) {
        (void)code;
        return 0;
    }
    virtual int TakeKeyToggle(int code) {
        (void)code;
        return 0;
    }
    virtual int IsAnyKeyDown() { return 0; }
    virtual void RestartKeyRepeat(int forget) { (void)forget; }
    // The next buffered key or, while a key is held, its repeat; 0 for none.
    virtual uint16_t GetNextKey(int repeat, int restartDelay) {
        (void)repeat;
        (void)restartDelay;
        return 0;
    }
    virtual void SetKeyState(int code, int state) {
        (void)code;
        (void)state;
    }
    virtual unsigned char GetTypedCharacter() { return 0; }
    virtual void FlushKeyBuffer() {}
    // Reserved; nothing calls them.
    virtual int Reserved1() { return 0; }
    virtual int Reserved2() { return 0; }
    virtual float Reserved3() { return 0.0f; }
    virtual void Reserved4() {}
    virtual void Reserved5() {}
    virtual void GetMouseMove(float& x, float& y, float& wheel) { x = y = wheel = 0.0f; }
    virtual int IsMouseButtonLeft() { return 0; }
    virtual int IsMouseButtonMiddle() { return 0; }
    virtual int IsMouseButtonRight() { return 0; }
    virtual void SetMouseScale(float x, float y) {
        (void)x;
        (void)y;
    }
    virtual void GetMouseScale(float& x, float& y) { x = y = 0.0f; }
    virtual int IsTurnIdle() { return 0; }
    virtual void SetMouseInvert(int x, int y) {
        (void)x;
        (void)y;
    }
    virtual void GetMouseInvert(int& x, int& y) { x = y = 0; }
    // The per-frame poll of every device.
    virtual void ProcessInputEvents() = 0;

    // ---- bindings -------------------------------------------------------------
    // (Re)binds one logical key from [KEYS]; a missing entry is first written
    // with the default list.
    void BindLogicalKey(const zSTRING& iniKey, int logicalId, const zCArray<uint16_t>& defaults);
    // Binds every logical key from the ini with the defaults of layout 0 or 1.
    void BindKeys(int layout);
    int FindBinding(int logicalId, int code) const;
    // The code (a key handed out by GetNextKey) belongs to the logical key
    // and is a fresh press: the logical key's press is taken, or the key was
    // released again before it was handed out.
    int IsBindingPressed(int logicalId, int code);
    // The id of the first binding (by ascending id) that holds the code; 0 when none.
    int GetLogicalKeyOfCode(int code) const;
    const zTKeyBinding* GetBinding(int logicalId) const;
    int GetNumBindings() const { return bindings.GetNum(); }
    // The character that the key last handed out by GetNextKey typed (also
    // for its repeats), as the system's keyboard layout and text input made
    // it: a Windows-1252 byte, 0 when the key typed none. Edit fields, the
    // console and the status screen's word take typed text from here.

    // ---- key names ---------------------------------------------------------------
    static void BuildKeyNameTable();
    static zSTRING GetKeyName(int code);
    static int GetKeyCodeByName(const zSTRING& name);
    static const zCArray<zTKeyName>& GetKeyNameTable() { return keyNameTable; }
    // 1 when [GAME] keyboardLayout selects the German layout (read once per
    // run, on the first question or when the name table is built).
    static int IsGermanLayout();

protected:
    zTKeyBinding* FindBindingRecord(int logicalId) const;
    void ResetForcedStates();

    zCArraySort<zTKeyBinding*> bindings;

private:
    static zCArray<zTKeyName> keyNameTable;
};

// Reads [KEYSDEFAULT0] or [KEYSDEFAULT1] (layout 0 or 1) into the list: an
// entry with at least one byte replaces it; a missing entry is written with
// the list. Other layouts leave the list alone.
void ReadDefaultBinding(int layout, const zSTRING& iniKey, zCArray<uint16_t>& codes);
// The Windows-1252 character that three keys type together (see zInput_Win32).
unsigned char KeyToCharacter(int first, int second, int third);

// The one input object (null when none).
extern zCInput* zinput;

// ---------------------------------------------------------------------------
// zCInputCallback: anything that wants key presses. Once per frame
// DispatchKey offers at most one buffered key to the listed handlers, front
// first, until one takes it; whoever was enabled or moved to the front last
// is asked first.

class zCInputCallback {
public:
    zCInputCallback() = default;
    virtual ~zCInputCallback();
    zCInputCallback(const zCInputCallback&) = delete;
    zCInputCallback& operator=(const zCInputCallback&) = delete;

    // Non-zero when the key was handled (it is offered no further).
    virtual int HandleInput(int key) {
        (void)key;
        return 0;
    }

    // On: listed at the front unless already listed (then it keeps its place).
    // Off: taken out of the list.
    void EnableInputHandler(int on);
    void MoveHandlerToFront();
    bool IsInputHandlerEnabled() const;

    // Offers the input object's next key (with repeat) to the handlers, then
    // polls the devices; once per frame.
    static void DispatchKey();

    static zCLinkList<zCInputCallback*> handlerList;

private:
    void Unlink();
};
