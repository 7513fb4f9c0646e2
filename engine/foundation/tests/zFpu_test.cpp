/*
 * Checks the floating-point control word: its start-up state, the precision changes, the rounding
 * modes, the exception masks and its per-thread scope. Tests change the word through zfpu, the
 * scope classes or SetFpuControlWord, then read it back and compare bit fields. Where the C
 * library can report the same setting, it is asked as well, so that the word and the library have
 * to agree.
 */
#include "engine/foundation/zFpu.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <thread>

namespace {

// Restores the thread's control word and the global words after each test.
class FpuTest : public testing::Test {
protected:
    void SetUp() override {
        word = GetFpuControlWord();
        saved = zfpu.savedControlWord;
    }
    void TearDown() override {
        SetFpuControlWord(word);
        zfpu.savedControlWord = saved;
    }
    uint32_t word = 0, saved = 0;
};

}  // namespace

TEST_F(FpuTest, ProgramStartsInSinglePrecisionWithEverythingMasked) {
    EXPECT_EQ(zfpu.workingControlWord & zFPU_PRECISION_BITS, uint32_t(zFPU_PRECISION_24));
    EXPECT_EQ(zfpu.workingControlWord & zFPU_MASK_ALL, uint32_t(zFPU_MASK_ALL));
    EXPECT_EQ(zfpu.workingControlWord & zFPU_ROUND_BITS, uint32_t(zFPU_ROUND_NEAREST));
    EXPECT_EQ(GetFpuControlWord(), zfpu.workingControlWord);
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);

    // The engine start-up makes the working word the saved one.
    zfpu.ApplyWorkingControlWord();
    zfpu.CaptureControlWord();
    EXPECT_EQ(zfpu.savedControlWord, zfpu.workingControlWord);
}

TEST_F(FpuTest, PrecisionBracketsChangeOnlyThePrecision) {
    const uint32_t old = GetFpuControlWord();
    zfpu.SetDoublePrecision();
    EXPECT_EQ(GetFpuControlWord(), (old & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_53);
    SetFpuControlWord(old);
    EXPECT_EQ(GetFpuControlWord(), old);

    // The capture has to come before the precision change. ReapplyControlWord brings back the
    // captured word, so a later capture would keep the extended setting.
    zfpu.CaptureControlWord();
    zfpu.SetExtendedPrecision();
    EXPECT_EQ(GetFpuControlWord(), (old & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_64);
    zfpu.ReapplyControlWord();
    EXPECT_EQ(GetFpuControlWord(), old);

    // The scoped forms, nested as a compile runs the tree build.
    {
        // Each scope restores the word it found, not a fixed one: leaving the inner scope gives 53
        // bits again, leaving the outer one gives old.
        const zCFpuDoublePrecisionScope outer;
        EXPECT_EQ(GetFpuControlWord(), (old & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_53);
        {
            const zCFpuExtendedPrecisionScope inner;
            EXPECT_EQ(GetFpuControlWord(), (old & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_64);
        }
        EXPECT_EQ(GetFpuControlWord(), (old & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_53);
    }
    EXPECT_EQ(GetFpuControlWord(), old);
}

// The value -0.5 lies halfway between -1 and 0, so rounding down gives -1.0 and the other modes
// give zero, nearest because ties go to the even number. EXPECT_EQ treats -0.0 and 0.0 as equal,
// so the sign of the zero is not checked.
TEST_F(FpuTest, RoundingBitsSetTheRoundingMode) {
    struct Case { uint32_t bits; int mode; double minusHalf; };
    const Case cases[] = {
        {zFPU_ROUND_NEAREST, FE_TONEAREST, -0.0},
        {zFPU_ROUND_DOWN, FE_DOWNWARD, -1.0},
        {zFPU_ROUND_UP, FE_UPWARD, -0.0},
        {zFPU_ROUND_TOWARD_ZERO, FE_TOWARDZERO, -0.0},
    };
    for (const Case& c : cases) {
        SetFpuControlWord((word & ~zFPU_ROUND_BITS) | c.bits);
        EXPECT_EQ(std::fegetround(), c.mode);
        EXPECT_EQ(GetFpuControlWord() & zFPU_ROUND_BITS, c.bits);
        // Volatile keeps the rounding at run time, under the mode just set.
        volatile double minusHalf = -0.5;
        EXPECT_EQ(std::nearbyint(minusHalf), c.minusHalf) << c.bits;
    }
}

#if defined(__GLIBC__)
TEST_F(FpuTest, ExceptionMasksArmAndDisarmTraps) {
    // A cleared mask bit arms the trap, so the division below has to wait until the full word is
    // back.
    SetFpuControlWord(word & ~zFPU_MASK_ZERODIVIDE);
    EXPECT_NE(fegetexcept() & FE_DIVBYZERO, 0);
    EXPECT_EQ(GetFpuControlWord() & zFPU_MASK_ALL, uint32_t(zFPU_MASK_ALL & ~zFPU_MASK_ZERODIVIDE));
    SetFpuControlWord(word);
    EXPECT_EQ(fegetexcept(), 0);
    volatile double zero = 0.0;
    EXPECT_TRUE(std::isinf(1.0 / zero));  // masked again: no trap
}
#endif

TEST_F(FpuTest, ControlWordBelongsToTheCallingThread) {
    zfpu.SetDoublePrecision();
    uint32_t other = 0;
    std::thread t([&] {
        SetFpuControlWord(GetFpuControlWord() | zFPU_PRECISION_64);
        other = GetFpuControlWord();
    });
    // The join makes it valid to read other, and shows that the thread's change left this thread
    // at 53 bits.
    t.join();
    EXPECT_EQ(other & zFPU_PRECISION_BITS, uint32_t(zFPU_PRECISION_64));
    EXPECT_EQ(GetFpuControlWord() & zFPU_PRECISION_BITS, uint32_t(zFPU_PRECISION_53));
}
