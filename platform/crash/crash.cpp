/*
 * Catches fatal signals, gathers the registers and call stack of the fault in a CrashContext and
 * turns them into text. SetCrashHandlerFilter installs OnFault, which fills the context and hands
 * it first to the thread's guard filter, then to the process-wide one, whose answer decides
 * between ending the process and the signal's default action. The formatting functions,
 * ForEachModule and the file helpers work in fixed buffers, which suits a filter running inside
 * the handler. Process facts and a thread's signal stack have to be prepared beforehand, outside
 * any handler.
 */
#include "platform/crash/crash.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace plat {

// ---------------------------------------------------------------------------
// FixedText

FixedText::FixedText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {
    // With capacity 0 the buffer is never touched, so it may then be null.
    if (capacity_ > 0) buffer_[0] = '\0';
}

void FixedText::Clear() {
    size_ = 0;
    if (capacity_ > 0) buffer_[0] = '\0';
}

FixedText& FixedText::Add(const char* text, std::size_t size) {
    if (capacity_ == 0 || !text) return *this;
    // One byte is kept back for the terminator and the rest of the text is dropped silently: with
    // capacity 4, "abcdef" becomes "abc".
    for (std::size_t i = 0; i < size && size_ + 1 < capacity_; ++i) buffer_[size_++] = text[i];
    buffer_[size_] = '\0';
    return *this;
}

FixedText& FixedText::Add(const char* text) { return text ? Add(text, std::strlen(text)) : *this; }

FixedText& FixedText::AddChar(char c) { return Add(&c, 1); }

FixedText& FixedText::AddUDec(uint64_t value, int minWidth, char pad) {
    // Digits are collected lowest first and written out backwards. The largest 64-bit value has 20
    // digits, so 24 are enough, and the do loop makes 0 print as one digit. The value 7 with
    // minWidth 3 and pad '0' gives "007".
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    for (int i = n; i < minWidth; ++i) AddChar(pad);
    while (n > 0) AddChar(digits[--n]);
    return *this;
}

FixedText& FixedText::AddDec(int64_t value, int minWidth, char pad) {
    if (value < 0) {
        // Negating in unsigned arithmetic also works for the smallest int64_t, whose magnitude no
        // int64_t can hold. The sign takes one place of the width: -5 with minWidth 4 and pad '0'
        // gives "-005".
        const uint64_t magnitude = ~static_cast<uint64_t>(value) + 1;
        AddChar('-');
        return AddUDec(magnitude, minWidth > 0 ? minWidth - 1 : 0, pad);
    }
    return AddUDec(static_cast<uint64_t>(value), minWidth, pad);
}

FixedText& FixedText::AddHex(uint64_t value, int minWidth, bool upper) {
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Four bits make one digit, so a 64-bit value needs at most 16. The value 0x2F with minWidth 4
    // gives "002f".
    char digits[20];
    int n = 0;
    do {
        digits[n++] = set[value & 0xF];
        value >>= 4;
    } while (value);
    for (int i = n; i < minWidth; ++i) AddChar('0');
    while (n > 0) AddChar(digits[--n]);
    return *this;
}

// ---------------------------------------------------------------------------
// Process facts taken once, outside any signal handler

namespace {

char exePath[4096];
std::atomic<bool> factsTaken{false};
long utcOffsetSeconds = 0;

void TakeProcessFacts() {
    // The acquire load pairs with the release store at the end: a thread that sees true also sees
    // the finished path and offset.
    if (factsTaken.load(std::memory_order_acquire)) return;
    // readlink writes no terminator, so one byte is held back for it. A failed call leaves an
    // empty path.
    const ssize_t n = ::readlink("/proc/self/exe", exePath, sizeof exePath - 1);
    exePath[n > 0 ? n : 0] = '\0';
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // localtime_r is not async-signal-safe, so the offset is taken here and HandleMapsLine just
    // adds it to file times.
    if (::localtime_r(&now, &local)) utcOffsetSeconds = local.tm_gmtoff;
    // The first stack walk loads the unwinder; do it here, not in a handler.
    void* warm[4];
    ::backtrace(warm, 4);
    factsTaken.store(true, std::memory_order_release);
}

const char* BaseName(const char* path) {
    // Yields a pointer into path, not a copy: "/usr/bin/game" gives "game", and a path without a
    // slash comes back whole.
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/') name = p + 1;
    return name;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its counted year.
    // Traced for days = 0: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1
    // and year 369 + 1600 + 1 = 1970.
    days += 719468;
    // An era is 400 years or 146097 days. Division truncates toward zero, so negative days are
    // shifted first to round down.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

const char* ExecutablePath() {
    TakeProcessFacts();
    return exePath;
}

// ---------------------------------------------------------------------------
// Signal handlers

namespace {

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
constexpr int kSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];

std::atomic<CrashFilter> crashFilter{nullptr};
std::atomic<int> crashExitCode{3};
// Entry i holds the former action of kFaultSignals[i]; both arrays are walked with the same index.
struct sigaction previousActions[kSignalCount];
std::atomic<bool> handlersInstalled{false};
thread_local CrashFilter guardFilter = nullptr;

// The kernel id of the thread that handles a fault right now (0: none).
std::atomic<long> handlingThread{0};
// How long other threads wait for the handling thread to end the process.
constexpr int kHandlingWaitMsec = 20000;
// Where a fault inside CallCatchingFaults returns to.
thread_local sigjmp_buf* recoveryPoint = nullptr;
// Set while BreakIntoAttachedDebugger raises its breakpoint.
thread_local bool expectingBreak = false;
std::atomic<bool> exitWaitRegistered{false};

// The kernel never gives a thread the id 0, which lets handlingThread use 0 for "none".
long ThreadIdNow() { return static_cast<long>(::syscall(SYS_gettid)); }

void SleepTenMsec() {
    struct timespec ts {0, 10 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
}

void WaitForFaultHandlingAtExit() { WaitForFaultHandling(); }

// OnFault and the filters it calls run on this stack. A filter that calls ForEachModule needs over
// 12 KB for the buffers of that call chain alone.
constexpr std::size_t kAltStackSize = 128 * 1024;

// A thread's own alternate stack, released when the thread ends.
struct ThreadAltStack {
    void* memory = nullptr;
    ~ThreadAltStack() {
        if (!memory) return;
        // The stack is switched off before it is freed; otherwise a late signal would be delivered
        // onto released memory.
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory);
    }
};
thread_local ThreadAltStack threadAltStack;

void UseAltStack(void* memory, std::size_t size) {
    stack_t st {};
    st.ss_sp = memory;
    st.ss_size = size;
    st.ss_flags = 0;
    ::sigaltstack(&st, nullptr);
}

FaultKind ClassifyFault(int sig, int code, uintptr_t address, uintptr_t sp) {
    switch (sig) {
    case SIGTRAP: return FaultKind::Breakpoint;
    case SIGSEGV: {
        // Nearness to the stack pointer alone decides. With the pointer at 0x70001000, a fault at
        // 0x70000FF8 is 8 bytes away and counts as a stack overflow, while a null access is far
        // away and counts as an access violation.
        const uintptr_t distance = address > sp ? address - sp : sp - address;
        if (distance < 65536) return FaultKind::StackOverflow;
        return FaultKind::AccessViolation;
    }
    case SIGBUS: return code == BUS_ADRALN ? FaultKind::AccessViolation : FaultKind::PageFault;
    case SIGILL:
        return (code == ILL_PRVOPC || code == ILL_PRVREG) ? FaultKind::PrivilegedInstruction
                                                          : FaultKind::IllegalInstruction;
    case SIGFPE:
        if (code == FPE_INTDIV) return FaultKind::IntegerDivideByZero;
        if (code == FPE_FLTDIV) return FaultKind::FloatDivideByZero;
        return FaultKind::Other;
    case SIGABRT: return FaultKind::Abort;
    default: return FaultKind::Other;
    }
}

// A signal's context holds every register; a captured one (getcontext) only
// those that the call preserves.
void ReadRegisters(const void* ucv, CrashContext& ctx, uint32_t mask) {
#if defined(__x86_64__)
    const auto* uc = static_cast<const ucontext_t*>(ucv);
    // The NGREG bound keeps the loop inside the context's register array. Registers outside the
    // mask keep the value they had in ctx.
    for (int i = 0; i < kCrashRegisterCount && i < NGREG; ++i)
        if (mask & (1u << i)) ctx.registers[i] = static_cast<uint64_t>(uc->uc_mcontext.gregs[i]);
    ctx.registerMask = mask;
    ctx.hasRegisters = mask != 0;
    // These two are set whatever the mask says, because classification and the stack walk depend
    // on them.
    ctx.instructionAddress = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    ctx.stackPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#else
    (void)ucv;
    (void)ctx;
    (void)mask;
#endif
}

// One bit for each register. The shift needs kCrashRegisterCount to stay below 32, the width of
// the mask.
constexpr uint32_t kAllRegisters = (1u << kCrashRegisterCount) - 1;
#if defined(__x86_64__)
// RAX, R10, R11, the flags, the segments and the ERR and TRAPNO slots are left out, so
// FormatRegisters does not print them for a captured context.
constexpr uint32_t kCapturedRegisters =
    (1u << REG_R8) | (1u << REG_R9) | (1u << REG_R12) | (1u << REG_R13) | (1u << REG_R14) | (1u << REG_R15) |
    (1u << REG_RDI) | (1u << REG_RSI) | (1u << REG_RBP) | (1u << REG_RBX) | (1u << REG_RDX) | (1u << REG_RCX) |
    (1u << REG_RSP) | (1u << REG_RIP);
#endif

// The order of the checks matters. An expected breakpoint and a guarded step are settled before
// the handling is claimed, so a filter can itself use CallCatchingFaults while this thread is the
// handling one.
void OnFault(int sig, siginfo_t* info, void* ucv) {
    const int savedErrno = errno;
    // The breakpoint of BreakIntoAttachedDebugger came back: no debugger
    // took it, the program goes on.
    if (sig == SIGTRAP && expectingBreak && info && info->si_code == SI_TKILL && info->si_pid == ::getpid()) {
        errno = savedErrno;
        return;
    }
    // A fault inside a guarded step: back to its caller.
    if (sigjmp_buf* point = recoveryPoint) {
        // Cleared before the jump, so that a further fault on the way back does not jump to the
        // same point again; CallCatchingFaults then restores the outer one.
        recoveryPoint = nullptr;
        ::siglongjmp(*point, 1);
    }
    // One fault at a time.
    const long self = ThreadIdNow();
    // A failed exchange writes the current holder into owner, which tells a fault in this thread's
    // own handling from a fault in another thread.
    long owner = 0;
    if (!handlingThread.compare_exchange_strong(owner, self)) {
        // A fault in the handling itself: what was written stays.
        if (owner == self) ::_exit(crashExitCode.load());
        // Another thread reports its fault and then ends the process.
        for (int waited = 0; waited < kHandlingWaitMsec; waited += 10) SleepTenMsec();
        ::_exit(crashExitCode.load());
    }

    // A fault inside the handling must reach this handler again (to return
    // from a guarded step, or to end the process with the exit code), also
    // where the handler was entered with the fault signals blocked (a
    // sanitizer's wrapper around it).
    sigset_t faults;
    sigemptyset(&faults);
    for (int s : kFaultSignals) sigaddset(&faults, s);
    ::pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);

    CrashContext ctx;
    ctx.signal = sig;
    ctx.code = info ? info->si_code : 0;
    // Codes of 0 and below mark signals sent by kill, raise or abort. abort() therefore lands here
    // too, with this process as its own sender.
    if (info && info->si_code <= 0) {
        // Sent by a process: the address field holds no address.
        ctx.sentByProcess = true;
        ctx.senderPid = info->si_pid;
        ctx.senderUid = info->si_uid;
    } else {
        ctx.faultAddress = info ? reinterpret_cast<uintptr_t>(info->si_addr) : 0;
    }
    if (ucv) ReadRegisters(ucv, ctx, kAllRegisters);
    // Comes after the address and the registers are filled in, since the stack overflow test
    // compares the two.
    ctx.kind = ClassifyFault(sig, ctx.code, ctx.faultAddress, ctx.stackPointer);
#if defined(__x86_64__)
    // The page-fault error code tells a write (bit 1) from a read.
    if (ctx.hasRegisters && (sig == SIGSEGV || sig == SIGBUS) && ctx.registers[REG_TRAPNO] == 14)
        ctx.access = (ctx.registers[REG_ERR] & 2) ? AccessKind::Write : AccessKind::Read;
#endif
    if (!ctx.instructionAddress && ctx.kind != FaultKind::Abort) ctx.instructionAddress = ctx.faultAddress;

    // The walk starts in this handler and passes the signal trampoline; the
    // report begins at the faulting instruction.
    void* raw[kMaxCrashFrames + 8];
    const int n = ::backtrace(raw, kMaxCrashFrames + 8);
    int start = -1;
    for (int i = 0; i < n; ++i)
        if (reinterpret_cast<uintptr_t>(raw[i]) == ctx.instructionAddress) { start = i; break; }
    // When the walk does not contain the instruction, its address is put in front by hand, except
    // for SIGABRT, and the first two walked frames are skipped. A walk of two frames or fewer then
    // adds nothing.
    if (start < 0) {
        if (ctx.instructionAddress && sig != SIGABRT) ctx.frames[ctx.frameCount++] = reinterpret_cast<void*>(ctx.instructionAddress);
        start = n > 2 ? 2 : n;
    }
    for (int i = start; i < n && ctx.frameCount < kMaxCrashFrames; ++i) ctx.frames[ctx.frameCount++] = raw[i];

    // The guard only observes: its result is not used, and the process-wide filter runs after it
    // either way.
    if (CrashFilter guard = guardFilter) guard(ctx);
    const CrashFilter filter = crashFilter.load();
    // Only the answer 1 ends the process here. EndProcessNow does not wait in this case, because
    // this thread is the handling one.
    if (filter && filter(ctx) == 1) EndProcessNow(crashExitCode.load());

    // Declined: the default action follows (a fault repeats at once, a raised
    // signal is raised again).
    handlingThread.store(0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    if (!info || info->si_code <= 0) ::raise(sig);
    errno = savedErrno;
}

}  // namespace

// Every thread's stack is its own allocation, given up (and switched off)
// when the thread ends: a sanitizer's thread exit that releases the signal
// stack it finds then finds none.
void PrepareThreadForCrashes() {
    // A signal stack belongs to one thread, so a thread has to call this for itself;
    // SetCrashHandlerFilter does so only for its caller. A second call changes nothing. If malloc
    // fails, the thread goes on without a stack of its own for signals.
    if (threadAltStack.memory) return;
    threadAltStack.memory = std::malloc(kAltStackSize);
    if (threadAltStack.memory) UseAltStack(threadAltStack.memory, kAltStackSize);
}

// A non-null filter installs the handlers once; a later one only replaces the filter and exit
// code. Null puts the former actions back. The filter is stored before the handlers go in, so the
// first fault already finds it.
void SetCrashHandlerFilter(CrashFilter filter, int exitCode) {
    TakeProcessFacts();
    crashExitCode.store(exitCode);
    crashFilter.store(filter);
    // Lets a normal exit in one thread wait while another still reports its fault. An atexit entry
    // cannot be withdrawn, so the flag keeps it single when the filter is cleared and set again.
    if (filter && !exitWaitRegistered.exchange(true)) std::atexit(&WaitForFaultHandlingAtExit);
    if (filter && !handlersInstalled) {
        PrepareThreadForCrashes();
        for (int i = 0; i < kSignalCount; ++i) {
            struct sigaction sa {};
            sa.sa_sigaction = &OnFault;
            // SA_ONSTACK gives the handler room after a stack overflow. SA_NODEFER leaves the
            // signal unblocked, so a fault during the handling comes back to OnFault.
            sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
            sigemptyset(&sa.sa_mask);
            ::sigaction(kFaultSignals[i], &sa, &previousActions[i]);
        }
        handlersInstalled = true;
    } else if (!filter && handlersInstalled) {
        for (int i = 0; i < kSignalCount; ++i) ::sigaction(kFaultSignals[i], &previousActions[i], nullptr);
        handlersInstalled = false;
    }
}

// Returns false when a fault signal cut body short. The jump back is made by OnFault, so the
// handlers have to be installed. Nothing that body held, such as locks or memory, is released by
// the jump.
bool CallCatchingFaults(void (*body)(void*), void* arg) {
    sigjmp_buf point;
    sigjmp_buf* const outer = recoveryPoint;
    // The 1 saves the signal mask, so the jump out of the handler restores it as well. outer does
    // not change after this call, which keeps its value defined after the jump.
    if (sigsetjmp(point, 1) != 0) {
        recoveryPoint = outer;
        return false;
    }
    recoveryPoint = &point;
    body(arg);
    recoveryPoint = outer;
    return true;
}

void WaitForFaultHandling() {
    const long owner = handlingThread.load();
    // The handling thread must not wait for itself, or its own EndProcessNow would stall for the
    // whole limit.
    if (owner == 0 || owner == ThreadIdNow()) return;
    // Polls every 10 ms, at most 2000 times for the 20000 ms limit, and then returns even if the
    // handling has not ended.
    for (int waited = 0; waited < kHandlingWaitMsec && handlingThread.load() != 0; waited += 10) SleepTenMsec();
}

// Sets the guard for this thread only and puts the former one back afterwards, so calls can nest.
// The guard is called by OnFault; a body that merely returns an error does not trigger it.
int RunGuarded(int (*body)(void*), void* arg, CrashFilter guard) {
    const CrashFilter outer = guardFilter;
    guardFilter = guard;
    const int result = body(arg);
    guardFilter = outer;
    return result;
}

// Kept out of line because the return address below must be that of a real call to this function.
__attribute__((noinline)) void CaptureCurrentContext(CrashContext& out) {
    out = CrashContext();
#if defined(__x86_64__)
    ucontext_t uc {};
    if (::getcontext(&uc) == 0) ReadRegisters(&uc, out, kCapturedRegisters);
#endif
    // The walk begins inside this function; the caller's frame is the one
    // that returns to where this call was made.
    void* const callerReturn = __builtin_return_address(0);
    void* raw[kMaxCrashFrames + 4];
    const int n = ::backtrace(raw, kMaxCrashFrames + 4);
    // If the return address is not among the first four frames, only this function's own frame is
    // skipped.
    int start = 1;
    for (int i = 0; i < n && i < 4; ++i)
        if (raw[i] == callerReturn) {
            start = i;
            break;
        }
    for (int i = start; i < n && out.frameCount < kMaxCrashFrames; ++i) out.frames[out.frameCount++] = raw[i];
    // Replaces the address read by getcontext, which lies inside this function, with the caller's.
    // The saved RIP register keeps its value.
    if (out.frameCount > 0) out.instructionAddress = reinterpret_cast<uintptr_t>(out.frames[0]);
}

// ---------------------------------------------------------------------------
// Texts

namespace {

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

const char* CodeText(int sig, int code) {
    if (code <= 0) return "sent by a process";
    // The signal has to be known first, because the codes overlap: SEGV_MAPERR, BUS_ADRALN,
    // FPE_INTDIV and ILL_ILLOPC are all 1.
    switch (sig) {
    case SIGSEGV:
        if (code == SEGV_MAPERR) return "address not mapped";
        if (code == SEGV_ACCERR) return "access not permitted";
        break;
    case SIGBUS:
        if (code == BUS_ADRALN) return "misaligned address";
        if (code == BUS_ADRERR) return "address does not exist";
        if (code == BUS_OBJERR) return "hardware error on the object";
        break;
    case SIGFPE:
        if (code == FPE_INTDIV) return "integer divide by zero";
        if (code == FPE_INTOVF) return "integer overflow";
        if (code == FPE_FLTDIV) return "floating-point divide by zero";
        if (code == FPE_FLTOVF) return "floating-point overflow";
        if (code == FPE_FLTUND) return "floating-point underflow";
        if (code == FPE_FLTRES) return "floating-point inexact result";
        if (code == FPE_FLTINV) return "invalid floating-point operation";
        break;
    case SIGILL:
        if (code == ILL_ILLOPC) return "illegal opcode";
        if (code == ILL_ILLOPN) return "illegal operand";
        if (code == ILL_PRVOPC) return "privileged opcode";
        if (code == ILL_PRVREG) return "privileged register";
        break;
    default: break;
    }
    return "fault";
}

// "<function>+0x<offset>" or "0x<offset in module>", and the module path.
void DescribeAddress(uintptr_t address, uintptr_t lookup, FixedText& where, const char*& modulePath) {
    // The symbol is searched with lookup, but the printed offset counts from address. The two
    // differ by one for return addresses.
    Dl_info dl {};
    modulePath = nullptr;
    if (::dladdr(reinterpret_cast<void*>(lookup), &dl) == 0) {
        where.Add("0x").AddHex(address);
        return;
    }
    modulePath = dl.dli_fname;
    // dladdr knows only dynamic symbols. Without a match the offset from the module's load base is
    // printed, which does not depend on where the module was loaded.
    if (dl.dli_sname && dl.dli_saddr) {
        where.Add(dl.dli_sname).Add("+0x").AddHex(address - reinterpret_cast<uintptr_t>(dl.dli_saddr));
    } else {
        where.Add("0x").AddHex(address - reinterpret_cast<uintptr_t>(dl.dli_fbase));
    }
}

}  // namespace

// Builds one sentence, for example "game caused SIGSEGV (address not mapped) at 0x... in module
// game, main+0x16, writing address 0x...". Text beyond the capacity is cut, and the returned size
// is what was actually stored.
std::size_t FormatFaultReason(const CrashContext& ctx, char* out, std::size_t capacity) {
    FixedText text(out, capacity);
    char whereBuf[512];
    FixedText where(whereBuf, sizeof whereBuf);
    const char* module = nullptr;
    DescribeAddress(ctx.instructionAddress, ctx.instructionAddress, where, module);
    text.Add(BaseName(ExecutablePath()));
    // Signal 0 stands for a context that was captured by a call and not by a fault.
    if (ctx.signal == 0) {
        text.Add(" reported a failure at 0x").AddHex(ctx.instructionAddress, 16);
    } else {
        text.Add(" caused ").Add(SignalName(ctx.signal)).Add(" (").Add(CodeText(ctx.signal, ctx.code)).Add(")");
        text.Add(" at 0x").AddHex(ctx.instructionAddress, 16);
    }
    text.Add(" in module ").Add(module ? BaseName(module) : "<unknown>").Add(", ").Add(whereBuf);
    if (ctx.sentByProcess) {
        text.Add(", sent by process ").AddDec(ctx.senderPid).Add(" of user ").AddUDec(ctx.senderUid);
    } else if (ctx.signal == SIGSEGV || ctx.signal == SIGBUS) {
        text.Add(ctx.access == AccessKind::Write ? ", writing" : ctx.access == AccessKind::Read ? ", reading" : ", accessing");
        text.Add(" address 0x").AddHex(ctx.faultAddress, 16);
    }
    return text.Size();
}

std::size_t FormatRegisters(const CrashContext& ctx, char* out, std::size_t capacity) {
    FixedText text(out, capacity);
    if (!ctx.hasRegisters) {
        text.Add("(no registers)");
        return text.Size();
    }
#if defined(__x86_64__)
    struct Reg { const char* name; int index; };
    static const Reg kOrder[] = {
        {"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX},
        {"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RBP", REG_RBP}, {"RSP", REG_RSP},
        {"R8 ", REG_R8},  {"R9 ", REG_R9},  {"R10", REG_R10}, {"R11", REG_R11},
        {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15},
        {"RIP", REG_RIP}, {"EFL", REG_EFL}, {"ERR", REG_ERR}, {"TRP", REG_TRAPNO},
    };
    int column = 0;
    for (const Reg& r : kOrder) {
        if (!(ctx.registerMask & (1u << r.index))) continue;
        // Separators are written before an entry and not after it, so registers missing from the
        // mask leave no gaps and no line ends in a space.
        if (column == 4) {
            text.AddChar('\n');
            column = 0;
        } else if (column > 0) {
            text.AddChar(' ');
        }
        text.Add(r.name).AddChar('=').AddHex(ctx.registers[r.index], 16, true);
        ++column;
    }
    if (ctx.registerMask & (1u << REG_CSGSFS)) {
        // Three 16-bit selectors are packed in one slot, CS lowest. 0x002B000000000033 prints as
        // CS=0033 GS=0000 FS=0000; the top 16 bits are not shown.
        const uint64_t segs = ctx.registers[REG_CSGSFS];
        text.Add("\nCS=").AddHex(segs & 0xFFFF, 4, true).Add(" GS=").AddHex((segs >> 16) & 0xFFFF, 4, true);
        text.Add(" FS=").AddHex((segs >> 32) & 0xFFFF, 4, true);
    }
#endif
    return text.Size();
}

std::size_t FormatStackFrame(const CrashContext& ctx, int index, char* out, std::size_t capacity) {
    if (index < 0 || index >= ctx.frameCount) {
        if (capacity) out[0] = '\0';
        return 0;
    }
    FixedText text(out, capacity);
    const uintptr_t address = reinterpret_cast<uintptr_t>(ctx.frames[index]);
    // Return addresses (every frame of a captured context, the outer frames
    // of a fault) are looked up at the call instruction.
    const bool returnAddress = index > 0 || ctx.signal == 0;
    // A call can be the last instruction of its function, and its return address then belongs to
    // the next one. Looking up 0x4011FF for the return address 0x401200 names the caller. A null
    // address stays as it is, so it does not wrap around.
    const uintptr_t lookup = (returnAddress && address) ? address - 1 : address;
    char whereBuf[512];
    FixedText where(whereBuf, sizeof whereBuf);
    const char* module = nullptr;
    DescribeAddress(address, lookup, where, module);
    text.Add("0x").AddHex(address, 16);
    text.Add(" (").Add(module ? module : "unknown").Add(") ").Add(module ? BaseName(module) : "unknown");
    text.Add(", ").Add(whereBuf);
    return text.Size();
}

// ---------------------------------------------------------------------------
// Modules

namespace {

bool ParseHex(const char*& p, const char* end, uintptr_t& value) {
    // Moves p to the first character that is no hex digit and fails when there was no digit at
    // all: "1f4-" gives 0x1F4 and leaves p at the '-'.
    value = 0;
    const char* start = p;
    for (; p < end; ++p) {
        const char c = *p;
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else break;
        value = (value << 4) | static_cast<uintptr_t>(digit);
    }
    return p > start;
}

// The first four bytes of the GNU build id of the ELF image mapped at base
// (only what lies inside the first mapping is read), 0 when there is none.
uint32_t BuildIdStamp(uintptr_t base, uintptr_t mappedSize) {
    // The image is read straight from memory, so each size is checked against the mapping before
    // the bytes behind it are touched.
    if (mappedSize < sizeof(Elf64_Ehdr)) return 0;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(base);
    if (eh->e_ident[EI_CLASS] != ELFCLASS64 || eh->e_phentsize != sizeof(Elf64_Phdr)) return 0;
    const uint64_t phEnd = eh->e_phoff + uint64_t(eh->e_phnum) * sizeof(Elf64_Phdr);
    if (eh->e_phoff == 0 || phEnd > mappedSize) return 0;
    const auto* ph = reinterpret_cast<const Elf64_Phdr*>(base + eh->e_phoff);
    uintptr_t bias = base;
    for (int i = 0; i < eh->e_phnum; ++i) {
        if (ph[i].p_type == PT_LOAD) {
            // The bias is what must be added to a p_vaddr to get its address in memory. An image
            // linked at 0x400000 and mapped there has bias 0; one linked at 0 has its base as the
            // bias.
            bias = base - (ph[i].p_vaddr - ph[i].p_offset);
            break;
        }
    }
    for (int i = 0; i < eh->e_phnum; ++i) {
        if (ph[i].p_type != PT_NOTE) continue;
        const uintptr_t start = bias + ph[i].p_vaddr;
        const uintptr_t end = start + ph[i].p_filesz;
        // Skips a note segment that lies outside the first mapping or whose end wraps around.
        if (start < base || end > base + mappedSize || end < start) continue;
        uintptr_t p = start;
        while (p + sizeof(Elf64_Nhdr) <= end) {
            const auto* note = reinterpret_cast<const Elf64_Nhdr*>(p);
            const uintptr_t name = p + sizeof(Elf64_Nhdr);
            // Name and descriptor are each padded to a multiple of 4, so a size of 5 takes 8 bytes
            // and a size of 20 stays 20.
            const uintptr_t desc = name + ((note->n_namesz + 3u) & ~3u);
            const uintptr_t next = desc + ((note->n_descsz + 3u) & ~3u);
            // The second test guarantees progress, so damaged sizes cannot keep the loop running.
            if (next > end || next <= p) break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                std::memcmp(reinterpret_cast<const void*>(name), "GNU", 4) == 0 && note->n_descsz >= 4) {
                const auto* id = reinterpret_cast<const unsigned char*>(desc);
                // The first byte goes on top, so an id that starts ab cd ef 01 gives 0xABCDEF01
                // and reads the same as its usual hex text.
                return (uint32_t(id[0]) << 24) | (uint32_t(id[1]) << 16) | (uint32_t(id[2]) << 8) | id[3];
            }
            p = next;
        }
    }
    return 0;
}

struct MapsWalk {
    void (*visit)(const ModuleInfo&, void*);
    void* user;
    // The kernel lists mappings by rising address, so a start at or below this one is not a new
    // module.
    uintptr_t lastBase = 0;
};

void HandleMapsLine(const char* line, std::size_t size, MapsWalk& walk) {
    const char* p = line;
    const char* end = line + size;
    uintptr_t start = 0, stop = 0, offset = 0;
    if (!ParseHex(p, end, start) || p >= end || *p != '-') return;
    ++p;
    if (!ParseHex(p, end, stop) || p >= end || *p != ' ') return;
    ++p;
    // The permissions take four characters and a space, as in "r--p ".
    if (end - p < 5) return;
    const bool readable = p[0] == 'r';
    p += 5;
    if (!ParseHex(p, end, offset)) return;
    // Skip device and inode to the path.
    for (int field = 0; field < 2; ++field) {
        while (p < end && *p == ' ') ++p;
        while (p < end && *p != ' ') ++p;
    }
    while (p < end && *p == ' ') ++p;
    // A module is mapped in several pieces, and the piece with file offset 0 stands for it.
    // Anonymous memory and entries such as [stack] have no path that starts with '/'.
    if (p >= end || *p != '/' || offset != 0 || !readable || start <= walk.lastBase) return;
    // Mapped data files are left out by the ELF magic. Reading it relies on the readable check
    // above and on the mapping holding at least 4 bytes.
    if (stop - start < 4 || std::memcmp(reinterpret_cast<const void*>(start), "\x7f" "ELF", 4) != 0) return;

    char path[4096];
    const std::size_t len = static_cast<std::size_t>(end - p) < sizeof path - 1 ? static_cast<std::size_t>(end - p)
                                                                               : sizeof path - 1;
    std::memcpy(path, p, len);
    path[len] = '\0';

    ModuleInfo info {};
    // The path points into this function's buffer, so visit has to copy it if it is needed after
    // the call.
    info.path = path;
    info.base = start;
    // Stays -1, with no file time, when stat fails, for instance because the file was deleted
    // after loading.
    info.fileSize = -1;
    info.timeStamp = BuildIdStamp(start, stop - start);
    struct stat st {};
    if (::stat(path, &st) == 0) {
        info.fileSize = st.st_size;
        const int64_t local = static_cast<int64_t>(st.st_mtime) + utcOffsetSeconds;
        int64_t days = local / 86400;
        int64_t secs = local % 86400;
        // Rounds down for times before 1970: local = -1 becomes day -1 and second 86399, which is
        // 1969-12-31 23:59:59.
        if (secs < 0) {
            secs += 86400;
            --days;
        }
        CivilFromDays(days, info.year, info.month, info.day);
        info.hour = static_cast<int>(secs / 3600);
        info.minute = static_cast<int>(secs / 60 % 60);
        info.second = static_cast<int>(secs % 60);
        info.hasFileTime = true;
    }
    walk.lastBase = start;
    walk.visit(info, walk.user);
}

}  // namespace

void ForEachModule(void (*visit)(const ModuleInfo&, void*), void* user) {
    if (!visit) return;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    MapsWalk walk {visit, user};
    char chunk[4096];
    // A line can be split between two reads, so it is gathered here across chunks. One that does
    // not fit is dropped whole, since a cut path would name the wrong file.
    char line[4096 + 256];
    std::size_t lineSize = 0;
    bool overlong = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                if (!overlong) HandleMapsLine(line, lineSize, walk);
                lineSize = 0;
                overlong = false;
            } else if (lineSize < sizeof line) {
                line[lineSize++] = c;
            } else {
                overlong = true;
            }
        }
    }
    // Handles a last line that has no newline.
    if (lineSize > 0 && !overlong) HandleMapsLine(line, lineSize, walk);
    ::close(fd);
}

// ---------------------------------------------------------------------------
// Files and process

int OpenAppendFile(const char* path) {
    if (!path || !*path) return -1;
    // O_APPEND puts each write at the current end of the file, O_NOFOLLOW refuses a path whose
    // last part is a symbolic link, and 0600 limits a newly created file to its owner.
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool WriteAll(int fd, const char* text, std::size_t size) {
    if (fd < 0 || !text) return false;
    while (size > 0) {
        // write may take only part of the text: of 100 bytes it may store 60, and the next round
        // sends the other 40. An interrupted call is repeated.
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

void WriteStandardError(const char* text, std::size_t size) { WriteAll(STDERR_FILENO, text, size); }

void EndProcessNow(int exitCode) {
    // Lets another thread finish its fault report first. _exit then skips atexit functions and
    // static destructors.
    WaitForFaultHandling();
    ::_exit(exitCode);
}

bool IsDebuggerAttached() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return false;
    buf[n] = '\0';
    const char* at = std::strstr(buf, "TracerPid:");
    if (!at) return false;
    // Steps over the 10 characters of "TracerPid:". The number after it is 0 without a tracer, so
    // a first digit from 1 to 9 means one is attached.
    at += 10;
    while (*at == ' ' || *at == '\t') ++at;
    return *at >= '1' && *at <= '9';
}

// expectingBreak is not set here, so with the handlers installed this counts as a fault of kind
// Breakpoint.
void RaiseBreakpoint() { ::raise(SIGTRAP); }

void BreakIntoAttachedDebugger() {
    // Without the fault handlers the breakpoint is ignored meanwhile; a
    // tracer still sees it.
    struct sigaction quiet {}, previous {};
    const bool swap = !handlersInstalled.load();
    if (swap) {
        quiet.sa_handler = SIG_IGN;
        sigemptyset(&quiet.sa_mask);
        ::sigaction(SIGTRAP, &quiet, &previous);
    }
    // raise delivers the signal to this thread before it returns, so the flag covers just this one
    // breakpoint, and OnFault returns from it without a report.
    expectingBreak = true;
    ::raise(SIGTRAP);
    expectingBreak = false;
    if (swap) ::sigaction(SIGTRAP, &previous, nullptr);
}

}  // namespace plat
