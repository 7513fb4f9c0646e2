// oCAICamera flies its vob as a free camera steered by raw keys (the
// developer's look around the world). It stores nothing in archives.
#pragma once

#include "engine/foundation/zTimer.h"
#include "engine/world/zAIBase.h"

class oCAICamera : public zCAIBase {
    zCLASS_DECLARATION(oCAICamera)
public:
    // Raw key codes of the input device.
    enum : int {
        KEY_LSHIFT = 42,
        KEY_RSHIFT = 54,
        KEY_ALT = 56,
        KEY_A = 30,
        KEY_Y = 21,
        KEY_UP = 200,
        KEY_DOWN = 208,
        KEY_LEFT = 203,
        KEY_RIGHT = 205,
        KEY_PAGEUP = 201,
        KEY_PAGEDOWN = 209,
    };
    // Degrees and units per second; a frame of 0 ms counts as 20 ms.
    static constexpr float kTurnSpeed = 150.0f;
    static constexpr float kMoveSpeed = 350.0f;
    static constexpr float kZeroFrameSeconds = 0.02f;

    // One frame's steering from the keys held.
    struct Step {
        float yaw = 0.0f;  // about the world's up axis, degrees
        float pitch = 0.0f;  // about the vob's own x axis, degrees
        float side = 0.0f;  // along the vob's own axes, units
        float up = 0.0f;
        float forward = 0.0f;
    };

    oCAICamera();
    void UpdateAI(zCVob* host, int& removeHost) override;
    // The steering of a frame of that many milliseconds; `held` answers
    // whether a raw key is down.
    static Step ComputeStep(float frameMillis, bool (*held)(int code, void* context), void* context);

private:
    zCFrameTimer timer;  // restarted by the constructor; not used by the step
};
