#include "engine/foundation/zTimer.h"
#include "engine/foundation/tests/zTimerAccess_testsupport.h"

#include "engine/foundation/zOption.h"

#include "platform/system/system.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A clock that only moves when told to, or when the timer sleeps.
class FakeClock : public zCFrameTimer::Clock {
public:
    uint32_t Now() override { return now; }
    void Sleep(uint32_t ms) override {
        sleeps.push_back(ms);
        now += ms;
    }
    uint32_t now = 0;
    std::vector<uint32_t> sleeps;
};

class FrameTimerTest : public testing::Test {
protected:
    void SetUp() override {
        zCFrameTimerTestAccess::ResetSharedState();
        zCFrameTimerTestAccess::SetClock(&clock);
        clock.now = 5000;
        zoptions = &options;
    }
    void TearDown() override {
        zoptions = nullptr;
        zCFrameTimerTestAccess::SetClock(nullptr);
        zCFrameTimerTestAccess::ResetSharedState();
    }
    // One measured frame whose work took the given time.
    uint32_t Frame(zCFrameTimer& t, uint32_t workMs) {
        clock.now += workMs;
        return t.AdvanceFrame();
    }
    FakeClock clock;
    zCOption options;
};

}  // namespace

TEST_F(FrameTimerTest, ConstructionValues) {
    const zCFrameTimer t;
    EXPECT_EQ(t.motionFactor, 1.0f);
    EXPECT_EQ(t.frameMillis, 1.0f);
    EXPECT_EQ(t.frameMillisInt, 1u);
    EXPECT_EQ(t.frameSeconds, 0.0f);
    EXPECT_EQ(t.totalMillis, 0.0f);
    EXPECT_EQ(t.totalMillisInt, 0u);
    EXPECT_EQ(t.lastTick, 0u);
    EXPECT_EQ(t.minFrameEighths, 0u);
    EXPECT_EQ(t.pacingCapEighths, 0u);
}

TEST_F(FrameTimerTest, NoStepAdvancesMoreThan100Milliseconds) {
    zCFrameTimer t;
    // The first step measures from tick 0, the whole time since start.
    EXPECT_EQ(t.AdvanceFrame(), 100u);
    EXPECT_EQ(t.frameMillis, 100.0f);
    EXPECT_FLOAT_EQ(t.frameSeconds, 0.1f);
    EXPECT_EQ(t.lastTick, 5000u);
    // A frame of two seconds.
    EXPECT_EQ(Frame(t, 2000), 100u);
    EXPECT_FLOAT_EQ(t.frameSeconds, 0.1f);
    EXPECT_EQ(t.totalMillisInt, 200u);
    EXPECT_FLOAT_EQ(t.totalSeconds, 0.2f);
    EXPECT_EQ(Frame(t, 16), 16u);
    EXPECT_EQ(t.totalMillisInt, 216u);
    EXPECT_TRUE(clock.sleeps.empty() || clock.sleeps == std::vector<uint32_t>(clock.sleeps.size(), 0u));
}

TEST_F(FrameTimerTest, MotionFactorScalesTheMeasuredTime) {
    struct Case { float factor; uint32_t work, expected; };
    const Case cases[] = {{0.5f, 40, 20}, {2.0f, 80, 100}, {1.0f, 0, 0}, {-1.0f, 10, 100}, {0.3f, 10, 3}};
    for (const Case& c : cases) {
        zCFrameTimer t;
        t.AdvanceFrame();
        t.SetMotionFactor(c.factor);
        EXPECT_EQ(Frame(t, c.work), c.expected) << c.factor << " x " << c.work;
    }
}

TEST_F(FrameTimerTest, MaxFrameRateSetsTheMinimumFrameTimeAndSleeps) {
    zCFrameTimer t;
    struct Case { int rate; uint32_t eighths; };
    for (const Case& c : {Case{30, 266}, Case{60, 133}, Case{0, 0}, Case{-5, 0}, Case{8001, 0}}) {
        t.SetFrameRateLimit(c.rate);
        EXPECT_EQ(t.minFrameEighths, c.eighths) << c.rate;
    }
    t.SetFrameRateLimit(30);
    t.AdvanceFrame();
    clock.sleeps.clear();
    // 10 ms of work: the target 266 is lowered to 265, (265 - 80) / 8 = 23 ms.
    EXPECT_EQ(Frame(t, 10), 33u);
    EXPECT_EQ(clock.sleeps, std::vector<uint32_t>{23});
    // Work longer than the minimum frame: no sleep.
    clock.sleeps.clear();
    EXPECT_EQ(Frame(t, 40), 40u);
    EXPECT_TRUE(clock.sleeps.empty());
}

TEST_F(FrameTimerTest, PacingCapHoldsLaterFramesAtALongFramesLength) {
    zCFrameTimer t;
    t.SetPacingCap(200);  // 25 ms
    t.AdvanceFrame();     // the first step has nothing to pace against
    Frame(t, 100);        // a 100 ms frame: the target becomes 800, capped to 200
    clock.sleeps.clear();
    // Shorter frames are held at the target, shrinking one eighth per step.
    EXPECT_EQ(Frame(t, 20), 24u);  // (199 - 160) / 8 = 4 ms of sleep
    EXPECT_EQ(Frame(t, 5), 24u);   // (198 - 40) / 8 = 19 ms
    EXPECT_EQ(clock.sleeps, (std::vector<uint32_t>{4, 19}));
    // Without a cap the target falls back to 0 after every step.
    t.SetPacingCap(0);
    Frame(t, 30);
    clock.sleeps.clear();
    EXPECT_EQ(Frame(t, 5), 5u);
    EXPECT_TRUE(clock.sleeps.empty());

    zCFrameTimer::SetDefaultPacingCap(77);
    EXPECT_EQ(zCFrameTimer::GetDefaultPacingCap(), 77u);
    EXPECT_EQ(zCFrameTimer().pacingCapEighths, 77u);
}

TEST_F(FrameTimerTest, PausedFramesKeepTheFloatTotalsButNotTheIntegerTotal) {
    zCFrameTimer t;
    t.AdvanceFrame();
    Frame(t, 30);
    t.SetMotionFactor(0.5f);
    const float totalMillis = t.totalMillis;
    const uint32_t totalInt = t.totalMillisInt;
    clock.now += 500;
    for (int i = 0; i < 3; ++i) t.SetFrameTime(0.0f);
    EXPECT_EQ(t.frameMillis, 0.0f);
    EXPECT_EQ(t.frameSeconds, 0.0f);
    EXPECT_EQ(t.totalMillis, totalMillis);
    EXPECT_EQ(t.frameMillisInt, 30u);
    EXPECT_EQ(t.totalMillisInt, totalInt + 3 * 15);
    // The imposed frames are not measured again by the next step.
    EXPECT_EQ(t.lastTick, clock.now);
    t.SetMotionFactor(1.0f);
    EXPECT_EQ(Frame(t, 12), 12u);

    t.SetFrameTime(40.0f);
    EXPECT_EQ(t.frameMillis, 40.0f);
    EXPECT_FLOAT_EQ(t.frameSeconds, 0.04f);
}

TEST_F(FrameTimerTest, SmoothingUsesTheStampTakenAfterDrawing) {
    zCFrameTimer t;
    t.AdvanceFrame();  // tick 5000
    clock.now = 5010;
    zCFrameTimer::StampFrame();  // drawn at 5010
    clock.now = 5025;            // views and present take 15 ms more
    // Three steps use the stamp; the fourth reads the clock itself.
    EXPECT_EQ(t.AdvanceFrame(), 10u);
    EXPECT_EQ(t.lastTick, 5010u);
    EXPECT_EQ(t.AdvanceFrame(), 0u);
    EXPECT_EQ(t.AdvanceFrame(), 0u);
    EXPECT_EQ(t.AdvanceFrame(), 15u);
    EXPECT_EQ(t.lastTick, 5025u);

    // A frame rate limit reads the smoothing from [ENGINE] zSmoothTimer: off
    // by default, the missing key then written with 0. Without smoothing a
    // stamp does not hold later steps.
    t.SetFrameRateLimit(0);
    EXPECT_EQ(options.GetString("ENGINE", "zSmoothTimer", "missing"), "0");
    zCFrameTimer::StampFrame();
    clock.now += 7;
    EXPECT_EQ(t.AdvanceFrame(), 7u);
    // zSmoothTimer=1 turns it on again.
    options.SetBool("ENGINE", "zSmoothTimer", true);
    t.SetFrameRateLimit(0);
    zCFrameTimer::StampFrame();
    clock.now += 7;
    EXPECT_EQ(t.AdvanceFrame(), 0u);
}

TEST_F(FrameTimerTest, TicksWrapAround) {
    for (bool smooth : {true, false}) {
        zCFrameTimerTestAccess::ResetSharedState();
        zCFrameTimer t;
        options.SetBool("ENGINE", "zSmoothTimer", smooth);
        t.SetFrameRateLimit(0);
        for (uint32_t at : {0x70000000u, 0xE0000000u, 0xFFFFFFF0u}) {
            clock.now = at;
            t.AdvanceFrame();
        }
        zCFrameTimer::StampFrame();
        clock.now = 0x10u;
        while (t.AdvanceFrame() == 0u) {
        }
        EXPECT_EQ(t.frameMillisInt, 32u) << smooth;
    }
}

TEST_F(FrameTimerTest, RestartReturnsToTheConstructedState) {
    zCFrameTimer t;
    t.SetPacingCap(40);
    t.SetFrameRateLimit(30);
    t.SetMotionFactor(3.0f);
    t.AdvanceFrame();
    t.Restart();
    EXPECT_EQ(t.motionFactor, 1.0f);
    EXPECT_EQ(t.frameMillis, 1.0f);
    EXPECT_EQ(t.frameMillisInt, 1u);
    EXPECT_EQ(t.totalMillis, 0.0f);
    EXPECT_EQ(t.totalMillisInt, 0u);
    EXPECT_EQ(t.totalSeconds, 0.0f);
    EXPECT_EQ(t.lastTick, 0u);
    EXPECT_EQ(t.minFrameEighths, 0u);
    EXPECT_EQ(t.pacingCapEighths, 40u);
}

TEST(PlatformClockTest, MonotonicAndSleeps) {
    const uint64_t us0 = plat::ElapsedMicroseconds();
    const uint32_t ms0 = plat::ElapsedMilliseconds();
    plat::SleepMs(5);
    const uint64_t us1 = plat::ElapsedMicroseconds();
    EXPECT_GE(us1 - us0, 5000u);
    EXPECT_GE(plat::ElapsedMilliseconds() - ms0, 5u);
    plat::SleepMs(0);
}

// The pacing never sleeps longer than its cap, whatever the configured cap
// ([ENGINE] zMaxFPS) and however long the program ran before the first step.
TEST_F(FrameTimerTest, PacingCapIsClampedAndTheFirstStepDoesNotSleep) {
    struct Case {
        uint32_t cap;
        uint32_t kept;
    };
    const Case cases[] = {{UINT32_MAX, zMAX_PACING_CAP_EIGHTHS}, {zMAX_PACING_CAP_EIGHTHS + 1, zMAX_PACING_CAP_EIGHTHS},
                          {zMAX_PACING_CAP_EIGHTHS, zMAX_PACING_CAP_EIGHTHS}, {200, 200}, {0, 0}};
    for (const Case& c : cases) {
        zCFrameTimerTestAccess::ResetSharedState();
        clock.now = 3000000000u;  // about 35 days of uptime
        clock.sleeps.clear();
        zCFrameTimer::SetDefaultPacingCap(c.cap);
        EXPECT_EQ(zCFrameTimer::GetDefaultPacingCap(), c.kept) << c.cap;
        zCFrameTimer t;
        EXPECT_EQ(t.pacingCapEighths, c.kept) << c.cap;
        t.SetPacingCap(c.cap);
        EXPECT_EQ(t.pacingCapEighths, c.kept) << c.cap;
        t.AdvanceFrame();
        EXPECT_TRUE(clock.sleeps.empty()) << c.cap;
        for (int i = 0; i < 3; ++i) Frame(t, 1);
        for (uint32_t ms : clock.sleeps) EXPECT_LE(ms, c.kept / 8) << c.cap;
    }
}

// A gap between two steps too long for eighths of a millisecond in 32 bits
// (a suspended machine) counts as a long frame, not as a short one.
TEST_F(FrameTimerTest, VeryLongGapBetweenStepsDoesNotWrapIntoASleep) {
    zCFrameTimer t;
    t.SetPacingCap(zMAX_PACING_CAP_EIGHTHS);
    t.AdvanceFrame();
    Frame(t, 100);  // the target becomes the cap
    clock.sleeps.clear();
    clock.now += (1u << 29) + 1;  // * 8 would wrap to 8 eighths
    EXPECT_EQ(t.AdvanceFrame(), 100u);
    EXPECT_TRUE(clock.sleeps.empty());
}
