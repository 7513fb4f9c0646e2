// Test access to the frame timers' clock and shared state.
#pragma once

#include "engine/foundation/zTimer.h"

struct zCFrameTimerTestAccess {
    // Installs a clock in place of the platform clock; null restores it.
    static void SetClock(zCFrameTimer::Clock* clock) { zCFrameTimer::injectedClock = clock; }
    // The values shared by all timers back to their start (pacing target 1,
    // hold counter -1, frame stamp 0, smoothing on, default pacing cap 0).
    static void ResetSharedState() {
        zCFrameTimer::pacingTarget = 1;
        zCFrameTimer::holdCounter = -1;
        zCFrameTimer::frameStamp = 0;
        zCFrameTimer::smoothing = true;
        zCFrameTimer::defaultPacingCap = 0;
    }
};
