#include "engine/foundation/zTimer.h"

#include "engine/foundation/zOption.h"

#include "platform/system/system.h"

#include <cmath>

namespace {

class PlatformClock final : public zCFrameTimer::Clock {
public:
    uint32_t Now() override { return plat::ElapsedMilliseconds(); }
    void Sleep(uint32_t ms) override { plat::SleepMs(ms); }
};

// The clock, held back to the previous stamp only when that lies ahead of it
// (at most 400 ms): (now + 3 stamp) / 4, then no less than now, and no more
// than 400 above it (else now - 400). Worked on the difference to the stamp,
// so that a tick wrapping through 2^32 reads as a short step.
uint32_t SmoothedReading(uint32_t now, uint32_t stamp) {
    const int32_t ahead = static_cast<int32_t>(now - stamp);  // clock past the stamp
    if (ahead >= 0) return now;
    const int32_t quarter = -static_cast<int32_t>((static_cast<uint32_t>(-static_cast<int64_t>(ahead)) + 3u) / 4u);
    const uint32_t s = stamp + static_cast<uint32_t>(quarter);  // floor((now + 3 stamp) / 4)
    if (static_cast<int32_t>(s - now) > 400) return now - 400u;
    return s;
}

}  // namespace

zCFrameTimer ztimer;

zCFrameTimer::Clock* zCFrameTimer::injectedClock = nullptr;
uint32_t zCFrameTimer::pacingTarget = 1;
int zCFrameTimer::holdCounter = -1;
uint32_t zCFrameTimer::frameStamp = 0;
bool zCFrameTimer::smoothing = true;
uint32_t zCFrameTimer::defaultPacingCap = 0;

// Usable from any static initialiser, whatever the order of initialisation.
zCFrameTimer::Clock& zCFrameTimer::GetClock() {
    if (injectedClock) return *injectedClock;
    static PlatformClock platformClock;
    return platformClock;
}

static uint32_t ClampPacingCap(uint32_t eighths) { return eighths > zMAX_PACING_CAP_EIGHTHS ? zMAX_PACING_CAP_EIGHTHS : eighths; }

zCFrameTimer::zCFrameTimer() : pacingCapEighths(defaultPacingCap) { Restart(); }

void zCFrameTimer::SetPacingCap(uint32_t eighths) { pacingCapEighths = ClampPacingCap(eighths); }

void zCFrameTimer::Restart() {
    motionFactor = 1.0f;
    frameMillis = 1.0f;
    realFrameMillis = 1.0f;
    totalMillis = 0.0f;
    frameSeconds = 0.0f;
    totalSeconds = 0.0f;
    lastTick = 0;
    frameMillisInt = 1;
    totalMillisInt = 0;
    minFrameEighths = 0;
    hasStepped = false;
}

uint32_t zCFrameTimer::AdvanceFrame() {
    if (pacingTarget < minFrameEighths) pacingTarget = minFrameEighths;
    if (pacingTarget > 1) --pacingTarget;

    // The first step has no previous one to pace against (the last tick 0 is
    // the program start, not a frame); a long gap saturates instead of wrapping.
    if (hasStepped) {
        const uint64_t gap = static_cast<uint64_t>(GetClock().Now() - lastTick) * 8u;
        const uint32_t elapsedEighths = gap > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(gap);
        if (pacingTarget > elapsedEighths) GetClock().Sleep((pacingTarget - elapsedEighths) / 8u);
        else pacingTarget = elapsedEighths;
    }
    hasStepped = true;
    if (pacingTarget > pacingCapEighths) pacingTarget = pacingCapEighths;

    uint32_t tick;
    if (holdCounter > 10) holdCounter = 10;
    --holdCounter;
    if (holdCounter >= 0) {
        tick = frameStamp;
    } else {
        const uint32_t now = GetClock().Now();
        tick = smoothing ? SmoothedReading(now, frameStamp) : now;
        frameStamp = tick;
        holdCounter = 0;
    }

    // Truncated toward zero; anything that would read above 100 as unsigned
    // (a long frame, a clock behind the last tick, a negative factor) is 100.
    const float scaled = static_cast<float>(tick - lastTick) * motionFactor;
    uint32_t ms = 100;
    if (scaled > -1.0f && scaled < 101.0f) ms = static_cast<uint32_t>(static_cast<int32_t>(scaled));
    if (ms > 100) ms = 100;
    frameMillisInt = ms;
    const float real = static_cast<float>(tick - lastTick);
    realFrameMillis = real >= 0.0f && real <= 100.0f ? real : 100.0f;

    totalMillisInt += frameMillisInt;
    lastTick = tick;
    frameMillis = static_cast<float>(frameMillisInt);
    frameSeconds = frameMillis * 0.001f;
    totalMillis += frameMillis;
    totalSeconds = totalMillis * 0.001f;
    return frameMillisInt;
}

void zCFrameTimer::SetFrameTime(float milliseconds) {
    lastTick = GetClock().Now();
    hasStepped = true;
    frameSeconds = milliseconds * 0.001f;
    frameMillis = milliseconds;
    realFrameMillis = milliseconds;
    totalMillis += milliseconds;
    totalSeconds = totalMillis * 0.001f;
    // The integer total goes on with the last measured frame while imposed
    // frames run. Wide arithmetic: a float sum would stop growing after hours.
    const double total = static_cast<double>(frameMillisInt) * motionFactor + static_cast<double>(totalMillisInt);
    if (total >= 4294967295.0) totalMillisInt = 4294967295u;
    else if (total > 0.0) totalMillisInt = static_cast<uint32_t>(total);
    else totalMillisInt = 0;
}

void zCFrameTimer::SetFrameRateLimit(int rate) {
    minFrameEighths = rate < 1 ? 0u : 8000u / static_cast<uint32_t>(rate);
    smoothing = zoptions ? zoptions->GetBool("ENGINE", "zSmoothTimer", false) : false;
}

void zCFrameTimer::SetDefaultPacingCap(uint32_t eighths) { defaultPacingCap = ClampPacingCap(eighths); }

uint32_t zCFrameTimer::GetDefaultPacingCap() { return defaultPacingCap; }

void zCFrameTimer::StampFrame() {
    if (!smoothing) {
        frameStamp = GetClock().Now();
        return;
    }
    frameStamp = SmoothedReading(GetClock().Now(), frameStamp);
    ++holdCounter;
    if (holdCounter < 3) holdCounter = 3;
    if (holdCounter > 10) holdCounter = 10;
}
