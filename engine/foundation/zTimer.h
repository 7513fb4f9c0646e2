// zCFrameTimer: how much time one frame represents.
//
// A step measures the real time since the last step (times the motion factor,
// never more than 100 ms), limits the frame rate by sleeping up to a minimum
// frame time, and keeps frame lengths steady with a pacing target shared by
// all timers. Durations of the limiter and the pacing count eighths of a
// millisecond. Ticks are unsigned 32-bit milliseconds since program start.
#pragma once

#include <cstdint>

class zCFrameTimer {
public:
    // The time source of every frame timer: the platform clock (tests
    // install their own).
    class Clock {
    public:
        virtual ~Clock() = default;
        virtual uint32_t Now() = 0;               // milliseconds since program start, wrapping
        virtual void Sleep(uint32_t ms) = 0;
    };
    static Clock& GetClock();

    zCFrameTimer();

    // One frame step; returns frameMillisInt.
    uint32_t AdvanceFrame();
    // Imposes a frame time instead of measuring one (0 while paused).
    void SetFrameTime(float milliseconds);
    // Minimum frame time 8000 / rate eighths (none below 1); also reads the
    // smoothing of the frame stamp from [ENGINE] zSmoothTimer (default off).
    // Called for "ZMAXFRAMERATE".
    void SetFrameRateLimit(int rate);
    // The pacing cap in eighths of a millisecond, at most
    // zMAX_PACING_CAP_EIGHTHS (a larger value is taken as that).
    void SetPacingCap(uint32_t eighths);
    void SetMotionFactor(float factor) { motionFactor = factor; }
    // Back to the constructed state (the pacing cap stays): motion factor
    // 1, frame time 1 ms, totals 0, last tick 0, no minimum frame time.
    void Restart();

    static void SetDefaultPacingCap(uint32_t eighths);  // clamped as SetPacingCap
    static uint32_t GetDefaultPacingCap();
    // Takes the frame stamp: the moment the last frame was drawn.
    static void StampFrame();

    float motionFactor;          // 1.0 is real time
    float frameMillis;
    // The last frame's length in real time, before the motion factor (an
    // imposed frame time counts as real time).
    float realFrameMillis = 1.0f;
    float totalMillis;
    float frameSeconds;
    float totalSeconds;
    uint32_t lastTick;
    uint32_t frameMillisInt;     // at most 100 after a step
    uint32_t totalMillisInt;
    uint32_t minFrameEighths;    // 0: no minimum
    uint32_t pacingCapEighths;

private:
    friend struct zCFrameTimerTestAccess;

    // A clock installed in place of the platform clock, null for none.
    static Clock* injectedClock;
    // Shared by all frame timers; main thread only.
    static uint32_t pacingTarget;
    static int holdCounter;
    static uint32_t frameStamp;
    static bool smoothing;
    static uint32_t defaultPacingCap;

    // False until the first step (or imposed frame time): the pacing has
    // nothing to measure from before.
    bool hasStepped = false;
};

// The longest frame the pacing holds to (100 ms, the longest step a frame
// may take anyway).
constexpr uint32_t zMAX_PACING_CAP_EIGHTHS = 800;

// The global frame timer that the world's clock step advances once per frame.
extern zCFrameTimer ztimer;
