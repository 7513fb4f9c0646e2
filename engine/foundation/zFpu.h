// Floating-point control.
//
// The program computes in single precision with every floating-point
// exception masked and rounding to nearest, from static initialisation on.
// Numerically delicate work switches to a higher precision for its duration
// and restores the previous control word afterwards:
//
//   const uint32_t old = GetFpuControlWord();     // 53-bit bracket
//   zfpu.SetDoublePrecision();  ...work...  SetFpuControlWord(old);
//
//   zfpu.CaptureControlWord();                     // 64-bit bracket
//   zfpu.SetExtendedPrecision();  ...work...  zfpu.ReapplyControlWord();
//
// A control word has the classic x87 layout: bits 0-5 exception masks
// (invalid, denormal, divide by zero, overflow, underflow, inexact; a set bit
// masks), bits 8-9 precision (0 = 24, 2 = 53, 3 = 64-bit mantissa), bits
// 10-11 rounding (0 nearest, 1 down, 2 up, 3 towards zero). Rounding and the
// exception masks act on the calling thread's floating-point environment. The
// precision is recorded per thread but changes no result: on x86-64 float
// arithmetic is done in single precision already, double in double.
#pragma once

#include <cstdint>

enum : uint32_t {
    zFPU_MASK_INVALID = 0x0001,
    zFPU_MASK_DENORMAL = 0x0002,
    zFPU_MASK_ZERODIVIDE = 0x0004,
    zFPU_MASK_OVERFLOW = 0x0008,
    zFPU_MASK_UNDERFLOW = 0x0010,
    zFPU_MASK_INEXACT = 0x0020,
    zFPU_MASK_ALL = 0x003F,

    zFPU_PRECISION_BITS = 0x0300,
    zFPU_PRECISION_24 = 0x0000,
    zFPU_PRECISION_53 = 0x0200,
    zFPU_PRECISION_64 = 0x0300,

    zFPU_ROUND_BITS = 0x0C00,
    zFPU_ROUND_NEAREST = 0x0000,
    zFPU_ROUND_DOWN = 0x0400,
    zFPU_ROUND_UP = 0x0800,
    zFPU_ROUND_TOWARD_ZERO = 0x0C00,
};

// The calling thread's current control word.
uint32_t GetFpuControlWord();
// Writes all bits of a control word to the calling thread.
void SetFpuControlWord(uint32_t word);

class zCFpuState {
public:
    void CaptureControlWord() { savedControlWord = GetFpuControlWord(); }
    void ReapplyControlWord() { SetFpuControlWord(savedControlWord); }
    void ApplyWorkingControlWord() { SetFpuControlWord(workingControlWord); }
    void SetDoublePrecision();
    void SetExtendedPrecision();

    // Program start: remembers the word found, switches to masked exceptions,
    // round to nearest and 53-bit precision, derives the 24-bit working word
    // from it and applies that. Runs once during static initialisation.
    void InitStartupState();

    uint32_t savedControlWord = 0;
    uint32_t workingControlWord = 0;
};

// The one instance; every user goes through it (from the main thread).
extern zCFpuState zfpu;

// The 53-bit bracket around a scope: the caller's word comes back on every
// way out.
class zCFpuDoublePrecisionScope {
public:
    zCFpuDoublePrecisionScope() : old(GetFpuControlWord()) { zfpu.SetDoublePrecision(); }
    ~zCFpuDoublePrecisionScope() { SetFpuControlWord(old); }
    zCFpuDoublePrecisionScope(const zCFpuDoublePrecisionScope&) = delete;
    zCFpuDoublePrecisionScope& operator=(const zCFpuDoublePrecisionScope&) = delete;

private:
    uint32_t old;
};

// The 64-bit bracket around a scope, through the saved word.
class zCFpuExtendedPrecisionScope {
public:
    zCFpuExtendedPrecisionScope() {
        zfpu.CaptureControlWord();
        zfpu.SetExtendedPrecision();
    }
    ~zCFpuExtendedPrecisionScope() { zfpu.ReapplyControlWord(); }
    zCFpuExtendedPrecisionScope(const zCFpuExtendedPrecisionScope&) = delete;
    zCFpuExtendedPrecisionScope& operator=(const zCFpuExtendedPrecisionScope&) = delete;
};
