// Test program: "frame_testapp <scenario> [command line ...]" runs the entry
// with the scenario's main routine. Marks go to the file named by
// FRAME_TEST_MARKS (written with single calls, also from a fault handler).
#include "engine/foundation/zError.h"
#include "engine/foundation/zThread.h"
#include "engine/frame/zAssert.h"
#include "engine/frame/zCrashReport.h"
#include "engine/frame/zDisplay.h"
#include "engine/frame/zWinDialogs.h"
#include "engine/frame/zWinMain.h"
#include "engine/frame/zWinWindow.h"
#include "platform/crash/crash.h"
#include "platform/window/window.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

char marksPath[4096];
char emergencyOrder[64];
int emergencyOrderLength = 0;

void Mark(const char* text) {
    if (!marksPath[0]) return;
    const int fd = plat::OpenAppendFile(marksPath);
    plat::WriteAll(fd, text, std::strlen(text));
    plat::CloseFile(fd);
}

void Emergency(char letter) {
    if (emergencyOrderLength < 63) emergencyOrder[emergencyOrderLength++] = letter;
    char text[3] = {letter, '\n', '\0'};
    Mark(text);
}
void EmergencyA() { Emergency('A'); }
void EmergencyB() { Emergency('B'); }
void EmergencyC() { Emergency('C'); }
void EmergencyD() { Emergency('D'); }

char infoLine1[] = "Tarvos test build, Parser Version: 1";
char infoLine3[80];

void InfoCallback(zTCrashInfoLines* lines) {
    // The emergency functions have run by now; the report shows their order.
    plat::FixedText t(infoLine3, sizeof infoLine3);
    t.Add("Emergency order: ").Add(emergencyOrder, static_cast<std::size_t>(emergencyOrderLength));
    lines->lines[0] = infoLine1;
    lines->lines[1] = "User:  tester";
    lines->lines[2] = infoLine3;
    lines->count = 3;
}

void RegisterCallbacks() {
    AddCrashInfoCallback(&InfoCallback);
    AddCrashCallback(&EmergencyA);
    AddCrashCallback(&EmergencyB);
    AddCrashCallback(&EmergencyC);
    AddCrashCallback(&EmergencyB);  // listed once
    AddCrashCallback(&EmergencyD);
    RemoveCrashCallback(&EmergencyD);
}

}  // namespace

// Work after each call keeps the calls out of tail position, so that every
// function keeps its frame on the stack.
volatile int afterCall = 0;

__attribute__((noinline)) void CrashHere(volatile int* where) {
    *where = 1;
    afterCall = afterCall + 1;
}
__attribute__((noinline)) void CrashCaller() {
    CrashHere(reinterpret_cast<volatile int*>(0x10));
    afterCall = afterCall + 1;
}

volatile int assertionValue = 7;
__attribute__((noinline)) void AssertHere() {
    zASSERT_REASON(assertionValue == 12345, "the value is not ready");
    afterCall = afterCall + 1;
}

volatile int divisor = 0;
// The division is done by the processor even in builds whose checks would
// catch a division by zero in C++ first.
__attribute__((noinline)) int DivideHere(int x) {
#if defined(__x86_64__)
    int d = divisor;
    int quotient = 0;
    asm volatile("cltd\n\tidivl %2" : "=a"(quotient) : "a"(x), "r"(d) : "edx", "cc");
    afterCall = afterCall + 1;
    return quotient;
#else
    return x / divisor;
#endif
}

volatile int recursionLimit = -1;  // never reached
__attribute__((noinline)) int RecurseHere(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth == recursionLimit) return 0;
    return RecurseHere(depth + 1) + pad[0];
}

namespace {

void RoutineOverflow() {
    RegisterCallbacks();
    std::printf("%d\n", RecurseHere(0));
}

void RoutineNormal() {
    int w = 0, h = 0;
    plat::GetMainWindowClientSize(w, h);
    std::printf("cmdline=[%s]\n", GetStoredCommandLine().c_str());
    std::printf("mode=%d\n", GetDisplayRequest().state);
    std::printf("window=%d size=%dx%d headless=%d\n", plat::HasMainWindow() ? 1 : 0, w, h, plat::IsHeadless() ? 1 : 0);
    std::printf("crashhandler=%d\n", IsCrashHandlerInstalled() ? 1 : 0);
    std::fflush(stdout);
}

void RoutineHold() {
    const char* ready = std::getenv("FRAME_TEST_READY");
    const char* release = std::getenv("FRAME_TEST_RELEASE");
    if (ready) std::ofstream(ready) << "ready\n";
    for (int i = 0; i < 3000 && release && !std::filesystem::exists(release); ++i) {
        PumpSystemEvents();
        SystemSleep(10);
    }
    std::printf("held\n");
    std::fflush(stdout);
}

void RoutineExitTwice() {
    RegisterCallbacks();
    ExitApplication();
    ExitApplication();
}

void ForeignExitCallback() {
    Mark(IsMainThreadParked() ? "parked\n" : "not parked\n");
    Mark(IsMainThread() ? "on main\n" : "on other\n");
}

void RoutineExitThread() {
    AddCrashCallback(&ForeignExitCallback);
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        TerminateProgram();
    }).detach();
    for (int i = 0; i < 1000; ++i) {
        PumpSystemEvents();
        SystemSleep(10);
    }
    Mark("main loop ended\n");
}

void RoutineCrash() {
    RegisterCallbacks();
    CrashCaller();
}

void RoutineAssert() {
    RegisterCallbacks();
    AssertHere();
    Mark("returned from assertion\n");
}

void RoutineFatalError() {
    RegisterCallbacks();
    ShowFatalError("Could not register window class");
}

void RoutineFatalLog() {
    RegisterCallbacks();
    zerr.onFatal = &TerminateProgram;
    zERR_FATAL("D: test ends with a fatal message");
}

void RoutineOutOfMemory() {
    RegisterCallbacks();
    void* block = AllocateMemoryBlock(SIZE_MAX / 2);
    Mark(block ? "got a block\n" : "null block\n");
}

void RoutineNewOutOfMemory() {
    RegisterCallbacks();
    void* block = ::operator new(SIZE_MAX / 4);
    Mark(block ? "got a block\n" : "null block\n");
}

void RoutineAbort() {
    RegisterCallbacks();
    std::abort();
}

void RoutineDivide() {
    RegisterCallbacks();
    std::printf("%d\n", DivideHere(5));
}

// ---- faults on engine threads --------------------------------------------

int Argument(int index, int fallback);

std::atomic<bool> go{false};
std::atomic<bool> reportStarted{false};

void WaitForGo() {
    while (!go.load()) std::this_thread::yield();
}

// Faults on its own thread: "gap" milliseconds after the start signal times
// its position in the row.
class FaultingThread : public zCThread {
public:
    FaultingThread(int delayMs, bool overflow) : delayMs_(delayMs), overflow_(overflow) {}
    int RunThread() override {
        WaitForGo();
        if (overflow_) return RecurseHere(0);
        if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
        CrashCaller();
        return 0;
    }

private:
    int delayMs_;
    bool overflow_;
};

// The threads are left to the crash: the process ends with them.
void StartFaultingThreads(int count, int gapMs, bool overflow) {
    for (int i = 0; i < count; ++i) (new FaultingThread(i * gapMs, overflow))->StartThread();
    go.store(true);
}

// The main thread keeps pumping; it is not meant to get to the end.
void PumpForAWhile() {
    for (int i = 0; i < 1000; ++i) {
        PumpSystemEvents();
        SystemSleep(10);
    }
    Mark("main loop ended\n");
}

// "threads <count> <gap ms>": that many engine threads fault, gap apart.
void RoutineThreads() {
    RegisterCallbacks();
    StartFaultingThreads(Argument(2, 2), Argument(3, 0), false);
    PumpForAWhile();
}

void RoutineThreadOverflow() {
    RegisterCallbacks();
    StartFaultingThreads(1, 0, true);
    PumpForAWhile();
}

volatile int* volatile brokenPointer = nullptr;
void FaultingInfoCallback(zTCrashInfoLines* lines) {
    lines->lines[0] = "never shown";
    lines->count = 1;
    *brokenPointer = 1;
}

// An info function that faults, before one that works.
void RoutineInfoFault() {
    AddCrashInfoCallback(&FaultingInfoCallback);
    RegisterCallbacks();
    CrashCaller();
}

void SlowInfoCallback(zTCrashInfoLines* lines) {
    reportStarted.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    lines->lines[0] = "slow info done";
    lines->count = 1;
}

// A worker faults; the main routine returns while its report is written.
void RoutineMainReturns() {
    RegisterCallbacks();
    AddCrashInfoCallback(&SlowInfoCallback);
    StartFaultingThreads(1, 0, false);
    while (!reportStarted.load()) std::this_thread::yield();
    Mark("main returns\n");
}

// A segmentation fault signal sent by the program itself.
void RoutineSentSignal() {
    RegisterCallbacks();
    char text[32];
    std::snprintf(text, sizeof text, "pid %d\n", static_cast<int>(::getpid()));
    Mark(text);
    ::raise(SIGSEGV);
    Mark("returned from the signal\n");
}

struct Scenario {
    const char* name;
    zTMainProg routine;
};
const Scenario kScenarios[] = {
    {"normal", &RoutineNormal},       {"hold", &RoutineHold},           {"exit-twice", &RoutineExitTwice},
    {"exit-thread", &RoutineExitThread}, {"crash", &RoutineCrash},     {"assert", &RoutineAssert},
    {"fatal-error", &RoutineFatalError}, {"fatal-log", &RoutineFatalLog}, {"oom", &RoutineOutOfMemory},
    {"new-oom", &RoutineNewOutOfMemory}, {"abort", &RoutineAbort},    {"divide", &RoutineDivide},
    {"overflow", &RoutineOverflow},   {"threads", &RoutineThreads},   {"thread-overflow", &RoutineThreadOverflow},
    {"info-fault", &RoutineInfoFault}, {"main-returns", &RoutineMainReturns}, {"sent-signal", &RoutineSentSignal},
};

int savedArgc = 0;
char** savedArgv = nullptr;

int Argument(int index, int fallback) {
    return index < savedArgc ? std::atoi(savedArgv[index]) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 99;
    if (const char* marks = std::getenv("FRAME_TEST_MARKS")) std::snprintf(marksPath, sizeof marksPath, "%s", marks);
    savedArgc = argc;
    savedArgv = argv;
    for (const Scenario& s : kScenarios)
        if (std::strcmp(argv[1], s.name) == 0) return zWinMain(argc - 1, argv + 1, s.routine);
    return 98;
}
