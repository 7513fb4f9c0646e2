#include "engine/foundation/zFpu.h"

#include <cfenv>

namespace {

// Bits without a counterpart in the floating-point environment (precision,
// the denormal mask) are kept here per thread. A new thread starts like a
// freshly reset x87 unit: everything masked, nearest, 64-bit.
constexpr uint32_t kResetWord = zFPU_MASK_ALL | zFPU_PRECISION_64 | zFPU_ROUND_NEAREST;
thread_local uint32_t recordedWord = kResetWord;

struct MaskMap {
    uint32_t maskBit;
    int except;
};
constexpr MaskMap kMasks[] = {
    {zFPU_MASK_INVALID, FE_INVALID},     {zFPU_MASK_ZERODIVIDE, FE_DIVBYZERO}, {zFPU_MASK_OVERFLOW, FE_OVERFLOW},
    {zFPU_MASK_UNDERFLOW, FE_UNDERFLOW}, {zFPU_MASK_INEXACT, FE_INEXACT},
};
constexpr uint32_t kEnvMaskBits =
    zFPU_MASK_INVALID | zFPU_MASK_ZERODIVIDE | zFPU_MASK_OVERFLOW | zFPU_MASK_UNDERFLOW | zFPU_MASK_INEXACT;

uint32_t RoundBitsFromEnv() {
    switch (std::fegetround()) {
    case FE_DOWNWARD: return zFPU_ROUND_DOWN;
    case FE_UPWARD: return zFPU_ROUND_UP;
    case FE_TOWARDZERO: return zFPU_ROUND_TOWARD_ZERO;
    default: return zFPU_ROUND_NEAREST;
    }
}

int EnvRoundFromBits(uint32_t word) {
    switch (word & zFPU_ROUND_BITS) {
    case zFPU_ROUND_DOWN: return FE_DOWNWARD;
    case zFPU_ROUND_UP: return FE_UPWARD;
    case zFPU_ROUND_TOWARD_ZERO: return FE_TOWARDZERO;
    default: return FE_TONEAREST;
    }
}

uint32_t MaskBitsFromEnv() {
#if defined(__GLIBC__)
    const int trapping = fegetexcept();
    uint32_t bits = 0;
    for (const MaskMap& m : kMasks)
        if (!(trapping & m.except)) bits |= m.maskBit;
    return bits;
#else
    return recordedWord & kEnvMaskBits;
#endif
}

void ApplyMasks(uint32_t word) {
#if defined(__GLIBC__)
    int mask = 0, trap = 0;
    for (const MaskMap& m : kMasks) (word & m.maskBit ? mask : trap) |= m.except;
    fedisableexcept(mask);
    if (trap) {
        // A flag raised earlier must not fire the moment its trap is armed.
        std::feclearexcept(trap);
        feenableexcept(trap);
    }
#else
    (void)word;
#endif
}

}  // namespace

uint32_t GetFpuControlWord() {
    return (recordedWord & ~(kEnvMaskBits | zFPU_ROUND_BITS)) | MaskBitsFromEnv() | RoundBitsFromEnv();
}

void SetFpuControlWord(uint32_t word) {
    recordedWord = word;
    std::fesetround(EnvRoundFromBits(word));
    ApplyMasks(word);
}

void zCFpuState::SetDoublePrecision() {
    SetFpuControlWord((GetFpuControlWord() & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_53);
}

void zCFpuState::SetExtendedPrecision() {
    SetFpuControlWord((GetFpuControlWord() & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_64);
}

void zCFpuState::InitStartupState() {
    savedControlWord = GetFpuControlWord();
    const uint32_t startWord = (savedControlWord & ~(zFPU_MASK_ALL | zFPU_PRECISION_BITS | zFPU_ROUND_BITS)) |
                               zFPU_MASK_ALL | zFPU_ROUND_NEAREST | zFPU_PRECISION_53;
    SetFpuControlWord(startWord);
    workingControlWord = (startWord & ~zFPU_PRECISION_BITS) | zFPU_PRECISION_24;
    ApplyWorkingControlWord();
}

// Constant-initialised, so it is usable before the start-up below has run.
constinit zCFpuState zfpu;

namespace {
struct FpuStartup {
    FpuStartup() { zfpu.InitStartupState(); }
} fpuStartup;
}  // namespace
