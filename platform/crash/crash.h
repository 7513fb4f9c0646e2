// Fault handling: signal handlers on an alternate stack, the fault text, the
// registers, the call stack with symbol names and the list of loaded modules.
//
// Everything a crash filter may call here is async-signal-safe (or as close
// as the C library allows: dladdr takes the loader's lock), writes into
// caller-supplied bounded buffers and never allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

enum class FaultKind {
    None,
    Breakpoint,
    AccessViolation,
    PageFault,
    IllegalInstruction,
    PrivilegedInstruction,
    IntegerDivideByZero,
    FloatDivideByZero,
    StackOverflow,
    Abort,
    Other,
};

enum class AccessKind { Unknown, Read, Write };

constexpr int kMaxCrashFrames = 64;
constexpr int kCrashRegisterCount = 23;

// What is known about a fault (or, for a captured context, about the place
// that captured it): the counterpart of the exception pointers.
struct CrashContext {
    int signal = 0;
    int code = 0;
    FaultKind kind = FaultKind::None;
    AccessKind access = AccessKind::Unknown;
    uintptr_t faultAddress = 0;
    uintptr_t instructionAddress = 0;
    uintptr_t stackPointer = 0;
    bool hasRegisters = false;
    uint32_t registerMask = 0;                     // bit i: registers[i] holds a value
    uint64_t registers[kCrashRegisterCount] = {};  // x86-64 general registers in ucontext order
    // A signal sent by a process (kill, raise) has no faulting address: it
    // carries the sender instead.
    bool sentByProcess = false;
    int senderPid = 0;
    uint32_t senderUid = 0;
    int frameCount = 0;
    void* frames[kMaxCrashFrames] = {};           // innermost first
};

// Returns 1 when the fault is handled (the process then ends with the exit
// code given to SetCrashHandlerFilter), 0 to let the default action happen.
using CrashFilter = int (*)(const CrashContext& context);

// Installs the fault signal handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP) with the filter, or removes them again with a null filter.
// Also prepares the calling thread's alternate signal stack.
//
// One fault is handled at a time: a thread that faults while another one
// is in the filter waits there until that one has ended the process (or,
// after a long time without an end, ends it with the exit code itself). A
// second fault of the handling thread outside CallCatchingFaults ends the
// process with the exit code at once. A normal end of the process (exit,
// EndProcessNow) waits for a fault being handled on another thread.
void SetCrashHandlerFilter(CrashFilter filter, int exitCode);

// Runs body(arg) and returns true; a fault on this thread inside it returns
// false at once instead (the rest of body is skipped). Meant for the steps of
// a crash report that call code which may be broken.
bool CallCatchingFaults(void (*body)(void*), void* arg);

// Waits (bounded) while another thread handles a fault.
void WaitForFaultHandling();

// Gives the calling thread its own alternate signal stack, so that a stack
// overflow on it still reaches the filter. Threads that do not call it handle
// faults on their own stack.
void PrepareThreadForCrashes();

// Runs body(arg); a fault inside it on this thread first goes to guardFilter
// (whose result is ignored: it always declines), then to the crash filter.
int RunGuarded(int (*body)(void*), void* arg, CrashFilter guardFilter);

// The context of the calling place: no fault, the registers of this moment and
// the call stack whose first frame is the caller of CaptureCurrentContext.
void CaptureCurrentContext(CrashContext& out);

// Texts; each returns the length written (always zero-terminated, truncated
// at capacity).
std::size_t FormatFaultReason(const CrashContext& context, char* out, std::size_t capacity);
std::size_t FormatRegisters(const CrashContext& context, char* out, std::size_t capacity);
// One frame, "0x<address> (<module path>) <module name>, <function>+0x<offset>";
// returns 0 for an index past the last frame.
std::size_t FormatStackFrame(const CrashContext& context, int index, char* out, std::size_t capacity);

// A loaded ELF module (from /proc/self/maps: the first mapping of each file).
struct ModuleInfo {
    const char* path;
    uintptr_t base;
    int64_t fileSize;        // -1 when the file cannot be read
    uint32_t timeStamp;      // first four bytes of the build id, 0 without one
    bool hasFileTime;
    int year, month, day, hour, minute, second;  // last write, local time
};
void ForEachModule(void (*visit)(const ModuleInfo& module, void* user), void* user);

// The running executable's path (cached at the first call, which the crash
// handler's installation makes), empty when unknown.
const char* ExecutablePath();

// Unbuffered file output for reports: append-only, created 0600, symlinks refused.
int OpenAppendFile(const char* path);
// False when the text could not be written completely (or fd is -1).
bool WriteAll(int fd, const char* text, std::size_t size);
void CloseFile(int fd);
void WriteStandardError(const char* text, std::size_t size);

// Ends the process at once: no static destructors, no exit handlers (a
// fault being handled on another thread is waited for first).
[[noreturn]] void EndProcessNow(int exitCode);

// True while a tracer (debugger) is attached to the process.
bool IsDebuggerAttached();
// Stops in an attached debugger; without one, it is a Breakpoint fault.
void RaiseBreakpoint();
// Stops in an attached debugger when there is one. A breakpoint that comes
// back to the program (no tracer, or a tracer that is no debugger and passes
// the signal on, such as a system-call tracer) is ignored.
void BreakIntoAttachedDebugger();

// A text builder over a fixed buffer, usable inside a signal handler: appends
// stop silently at the capacity, the text stays zero-terminated.
class FixedText {
public:
    FixedText(char* buffer, std::size_t capacity);
    FixedText& Add(const char* text);
    FixedText& Add(const char* text, std::size_t size);
    FixedText& AddChar(char c);
    FixedText& AddDec(int64_t value, int minWidth = 0, char pad = ' ');
    FixedText& AddUDec(uint64_t value, int minWidth = 0, char pad = ' ');
    FixedText& AddHex(uint64_t value, int minWidth = 0, bool upper = false);
    const char* Text() const { return buffer_; }
    std::size_t Size() const { return size_; }
    bool Full() const { return size_ + 1 >= capacity_; }
    void Clear();

private:
    char* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

}  // namespace plat
