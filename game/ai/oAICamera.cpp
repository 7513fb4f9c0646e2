/*
 * Turns the keys held into a yaw, a pitch and a move scaled by the frame time, then applies them
 * to the host vob; the key test is passed in, so ComputeStep itself needs no input device.
 */
#include "game/ai/oAICamera.h"

#include "engine/ui/zInput.h"
#include "engine/world/zVob.h"

zCLASS_DEFINITION(oCAICamera, zCAIBase, 0, 0)

namespace {

bool InputHeld(int code, void* context) {
    auto* input = static_cast<zCInput*>(context);
    // A null context reads as no key held, which gives a step of zeros.
    return input && input->IsKeyDown(code) != 0;
}

}  // namespace

oCAICamera::oCAICamera() { timer.Restart(); }

oCAICamera::Step oCAICamera::ComputeStep(float frameMillis, bool (*held)(int code, void* context), void* context) {
    auto down = [&](int code) { return held(code, context); };
    float t = frameMillis * 0.001f;
    if (t == 0.0f) t = kZeroFrameSeconds;
    float r = kTurnSpeed * t;
    float m = kMoveSpeed * t;
    if (down(KEY_LSHIFT) || down(KEY_RSHIFT)) {
        // A 20 ms frame gives 3 degrees and 7 units; with Shift, 6 degrees and 28 units.
        r *= 2.0f;
        m *= 4.0f;
    }
    Step step;
    step.forward = down(KEY_UP) ? m : down(KEY_DOWN) ? -m : 0.0f;
    const bool alt = down(KEY_ALT);
    // Right is looked at after left and overrides what it sets.
    if (down(KEY_LEFT)) {
        if (alt) step.side = -m, step.yaw = 0.0f;
        else step.yaw = -r, step.side = 0.0f;
    }
    if (down(KEY_RIGHT)) {
        if (alt) step.side = m;
        else step.yaw = r;
    }
    step.up = down(KEY_A) ? m : down(KEY_Y) ? -m : 0.0f;
    step.pitch = down(KEY_PAGEUP) ? -r : down(KEY_PAGEDOWN) ? r : 0.0f;
    return step;
}

void oCAICamera::UpdateAI(zCVob* host, int& removeHost) {
    removeHost = 0;
    if (!host) return;
    const Step step = ComputeStep(ztimer.frameMillis, &InputHeld, zinput);
    // Yaw about the world's axis adds no roll; the move comes last, along the axes already turned.
    host->TurnAroundWorldAxis(zVECTOR3(0, 1, 0), step.yaw);
    host->TurnAroundLocalAxis(zVECTOR3(1, 0, 0), step.pitch);
    host->MoveAlongLocalAxes(zVECTOR3(step.side, step.up, step.forward));
}
