// zCInput_Win32: the input device over the platform's buffered keyboard,
// mouse and joystick.
//
// Keeps a state byte and a went-down byte per key code, queues pressed keys
// (at most kMaxKeyBuffer pending; later ones are dropped), repeats a held
// key, pairs each queued key with the character the system's text input
// says it typed, filters and scales the mouse, turns joystick axes and hats into
// direction keys and notices when the player has stopped turning. Devices
// are polled once per frame by ProcessInputEvents.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zContainer.h"
#include "engine/ui/zInput.h"

#include <cstdint>

class zCInput_Win32 : public zCInput {
public:
    static constexpr int kMaxKeyBuffer = 256;

    // Sets up the devices (the mouse and joystick start switched off) and
    // reads [GAME] keyDelayRate and keyDelayFirst.
    zCInput_Win32();
    ~zCInput_Win32() override;

    float GetLogicalKeyState(int logicalId) override;
    int SetLogicalKeyState(int logicalId, int state) override;
    int IsLogicalKeyPressed(int logicalId) override;

    void SetDeviceOn(int device, int on) override;
    int IsDeviceOn(int device) override;
    int IsDevicePresent(int device) override;
    int IsKeyDown(int code) override;
    int TakeKeyToggle(int code) override;
    int IsAnyKeyDown() override;
    void RestartKeyRepeat(int forget) override;
    uint16_t GetNextKey(int repeat, int restartDelay) override;
    void SetKeyState(int code, int state) override;
    unsigned char GetTypedCharacter() override;
    void FlushKeyBuffer() override;
    void GetMouseMove(float& x, float& y, float& wheel) override;
    int IsMouseButtonLeft() override { return mouseLeft; }
    int IsMouseButtonMiddle() override { return mouseMiddle; }
    int IsMouseButtonRight() override { return mouseRight; }
    void SetMouseScale(float x, float y) override;
    void GetMouseScale(float& x, float& y) override;
    int IsTurnIdle() override { return turnIdle; }
    void SetMouseInvert(int x, int y) override;
    void GetMouseInvert(int& x, int& y) override;
    void ProcessInputEvents() override;

    bool HasKeyboardDevice() const { return hasKeyboard; }
    int GetNumPendingKeys() const { return keyBuffer.GetNum(); }
    float GetRepeatRate() const { return repeatRate; }
    float GetFirstRepeatDelay() const { return firstRepeatDelay; }

private:
    void SetupKeyboard();
    void SetupMouse();
    void SetupJoystick();
    void UpdateKeyboard();
    void UpdateMouse();
    void UpdateJoystick();
    void ReleaseDevices();

    void ClearAllStates();
    void QueueKey(int code);
    void TypedTextEvent(uint32_t data);
    // A button-like event: state from bit 7; queued and toggled when it went down.
    void ButtonEvent(int code, uint32_t data);
    // An axis or hat direction that is past its threshold.
    void DirectionEvent(int code);
    void AxisEvent(int negativeCode, int positiveCode, int32_t value);
    float RealFrameSeconds() const;
    uint32_t RepeatTimerMillis() const;
    void AdvanceRepeatTimer();
    static bool ValidCode(int code) { return code >= 0 && code < zINPUT_NUM_CODES; }

    // Devices.
    bool inputStarted = false;
    bool hasKeyboard = false;
    bool hasMouse = false;
    bool hasJoystick = false;
    int keyboardOn = 1;
    int mouseOn = 0;
    int joystickOn = 0;
    int mousePresent = 0;
    int joystickPresent = 0;

    // Key state. A queued entry holds the key code in its low 16 bits and
    // the character the key typed in bits 16..23.
    uint8_t keyState[zINPUT_NUM_CODES] = {};
    uint8_t wentDown[zINPUT_NUM_CODES] = {};
    uint8_t repeatable[zINPUT_NUM_CODES] = {};
    zCArray<int32_t> keyBuffer;
    // The last queued entry is a keyboard key that may still get its text.
    bool lastKeyAwaitsText = false;
    // The character each key typed when it was last handed out (for repeats).
    uint8_t typedBy[zINPUT_NUM_CODES] = {};
    uint8_t lastTyped = 0;

    // Key repeat (milliseconds).
    uint32_t repeatTimerLast = 0;
    float firstRepeatDelay = 0.0f;
    float repeatRate = 200.0f;
    float repeatRestart = 0.0f;
    float repeatAccum = 0.0f;
    float extraDelay = 0.0f;
    uint16_t repeatKey = 0;
    int pendingRetoggle = 0;

    // Mouse.
    int32_t mouseX = 0;
    int32_t mouseY = 0;
    int32_t mouseWheel = 0;
    int mouseLeft = 0;
    int mouseMiddle = 0;
    int mouseRight = 0;
    float mouseScaleX = 1.0f;
    float mouseScaleY = 1.0f;
    int mouseInvertX = 0;
    int mouseInvertY = 0;
    zTValueSmoother mouseFilter;
    bool mouseFilterSeeded = false;

    // Turning.
    int turnIdle = 1;
    float keyIdleSeconds = 0.0f;
    float mouseIdleSeconds = 0.0f;
};
