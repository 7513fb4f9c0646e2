#include "engine/frame/zWinMain.h"

#include "engine/foundation/zError.h"
#include "engine/frame/zCrashReport.h"
#include "engine/frame/zDisplay.h"
#include "engine/frame/zNet.h"
#include "engine/frame/zWinDialogs.h"
#include "engine/frame/zWinWindow.h"
#include "platform/crash/crash.h"
#include "platform/error/error.h"
#include "platform/system/system.h"
#include "platform/window/window.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

const char* const zAPP_SHORT_NAME = "Tarvos II";
const char* const zAPP_WINDOW_TITLE = "Tarvos II - 1.28 (demo)";

namespace {

// Static initialisation runs on the main thread; the entry confirms it.
std::thread::id mainThreadId = std::this_thread::get_id();
std::atomic<bool> exitOnce{false};
std::atomic<bool> closing{false};
bool crashHandlerFlag = false;
int screenBitsPerPixel = 32;
zSTRING storedCommandLine;
plat::InstanceLockResult instanceLock = plat::InstanceLockResult::Unavailable;

// Without a lock a second instance could start and truncate this one's log:
// the start is refused.
[[noreturn]] void RefuseStartWithoutLock() {
    char buffer[512];
    plat::FixedText text(buffer, sizeof buffer);
    text.Add(zAPP_SHORT_NAME).Add(" cannot start: no single-instance lock can be taken (neither the runtime folder "
                                  "nor the state folder can hold the lock file).\n");
    plat::WriteStandardError(text.Text(), text.Size());
    plat::EndProcessNow(zEXIT_SECOND_INSTANCE);
}

void TakeInstanceLock() {
    instanceLock = plat::AcquireInstanceLock(zSTRING("Lock_") + zAPP_SHORT_NAME);
    if (instanceLock == plat::InstanceLockResult::AlreadyRunning) plat::EndProcessNow(zEXIT_SECOND_INSTANCE);
    if (instanceLock == plat::InstanceLockResult::Unavailable) RefuseStartWithoutLock();
}

// How long an exit on another thread waits for the main thread to stop.
constexpr int kParkWaitMsec = 2000;

const char* const kPlatformSwitches[] = {"-windowed", "-fullscreen", "-safelog", "-nonetwork",
                                         "-noddrawwin", "-noddraw", "-noddrawmemcheck", "-noreg"};

int GuardFilter(const plat::CrashContext&) {
    RunCrashCallbacksFromFilter();
    return 0;
}

struct GuardedStart {
    const zSTRING* commandLine;
    zTMainProg mainProg;
};

int RunStart(void* arg) {
    const auto* start = static_cast<GuardedStart*>(arg);
    return StartApplication(*start->commandLine, start->mainProg);
}

// The system check of the original platform refused systems and displays
// this platform cannot have; what is left is naming the system.
void CheckOperatingSystem() {
    screenBitsPerPixel = plat::DesktopBitsPerPixel();
    plat::OperatingSystemVersion os;
    if (!plat::QueryOperatingSystem(os)) os.type = "an unknown operating system";
    // "6.1.0-18-amd64": major and minor version, then the patch level as the build.
    unsigned number[3] = {0, 0, 0};
    const char* p = os.release.c_str();
    for (int i = 0; i < 3 && *p; ++i) {
        while (*p >= '0' && *p <= '9') number[i] = number[i] * 10 + unsigned(*p++ - '0');
        if (*p != '.') break;
        ++p;
    }
    PlatformTrace("WIN: Running %s version %u.%u, Build %u", os.type.c_str(), number[0], number[1], number[2] & 0xFFFF);
}

// An exit on another thread: the main thread is asked to stop at its next
// pump and is given a moment to do so; then only what needs no lock and no
// window-system call runs. The caller ends the process.
void ExitFromOtherThread() {
    closing.store(true);
    RequestMainThreadStop();
    for (int waited = 0; waited < kParkWaitMsec && !IsMainThreadParked(); waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (crashHandlerFlag) RunCrashCallbacksFromFilter();
}

}  // namespace

zTFrameHooks& zframeHooks() {
    static zTFrameHooks hooks;
    return hooks;
}

bool IsMainThread() { return std::this_thread::get_id() == mainThreadId; }
bool IsApplicationClosing() { return closing.load(); }
bool IsCrashHandlerFlagSet() { return crashHandlerFlag; }
int GetScreenBitsPerPixel() { return screenBitsPerPixel; }
const zSTRING& GetStoredCommandLine() { return storedCommandLine; }

void PlatformTrace(const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (!text[0]) return;
    // No source position: every trace would name this line.
    zerr.Report(zERR_TYPE_INFO, 0, zSTRING("W: ") + text, 10, 0, 0, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Entry

zSTRING JoinCommandLine(int argc, char** argv) {
    zSTRING line;
    for (int i = 1; i < argc; ++i) {
        if (!argv[i]) continue;
        const zSTRING arg(argv[i]);
        if (!line.empty()) line += ' ';
        if (arg.find_first_of(" \t") != std::string::npos) line += zSTRING("\"") + arg + "\"";
        else line += arg;
    }
    return line;
}

int zWinMain(int argc, char** argv, zTMainProg mainProg) { return zWinMain(JoinCommandLine(argc, argv), mainProg); }

int zWinMain(const zSTRING& commandLine, zTMainProg mainProg) {
    mainThreadId = std::this_thread::get_id();
    // The second instance is refused before it touches anything the running
    // one uses (the log file would be truncated by the log's set-up).
    TakeInstanceLock();

    zerr.Init(commandLine);
    zSTRING upper(commandLine);
    upper.MakeUpperCase();
    crashHandlerFlag = upper.FindText("ZNOEXHND") < 0;
    if (crashHandlerFlag) {
        InstallCrashHandler(true);
        PlatformTrace("WIN: Crash reports go to %s", GetCrashReportPath().c_str());
    }
    return RunGuardedApplication(commandLine, mainProg);
}

int RunGuardedApplication(const zSTRING& commandLine, zTMainProg mainProg) {
    if (!crashHandlerFlag) return StartApplication(commandLine, mainProg);
    GuardedStart start {&commandLine, mainProg};
    return plat::RunGuarded(&RunStart, &start, &GuardFilter);
}

int StartApplication(const zSTRING& commandLine, zTMainProg mainProg) {
    mainThreadId = std::this_thread::get_id();
    if (instanceLock == plat::InstanceLockResult::Unavailable) TakeInstanceLock();
    InitPlatformClock();
    ParseCommandLine(commandLine);
    InstallOutOfMemoryHandler();

    // The window system takes the place of the two window classes (the main
    // window's and the network layer's notification window, which is never
    // created); its failure is the failed class registration.
    if (!plat::InitWindowSystem()) {
        zERR_FAULT(zSTRING("W: WIN: ") + zSTRING(plat::LastError()));
        ShowFatalError("Could not register window class");
    }
    CheckOperatingSystem();
    if (!CreateApplicationWindow()) {
        zERR_FAULT(zSTRING("W: WIN: Could not create the main window: ") + zSTRING(plat::LastError()));
        ExitApplication();
        return zEXIT_APPLICATION_ERROR;
    }
    PlatformTrace("---- Starting execution: invoke MainProg()");
    if (mainProg) mainProg();
    ExitApplication();
    return zEXIT_NORMAL;
}

// ---------------------------------------------------------------------------
// Command line

int FindCommandLineSwitch(zSTRING& lowerCopy, const char* switchText, int cut) {
    const std::size_t length = std::char_traits<char>::length(switchText);
    if (length == 0) return 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = lowerCopy.find(switchText, from, length);
        if (at == std::string::npos) return 0;
        const std::size_t after = at + length;
        const bool atEnd = after >= lowerCopy.size();
        const bool blankAfter = !atEnd && (lowerCopy[after] == ' ' || lowerCopy[after] == '\t');
        if (atEnd || blankAfter) {
            if (cut) {
                const std::size_t n = length + (blankAfter ? 1 : 0);
                lowerCopy.erase(at, n);
                if (at < storedCommandLine.size()) storedCommandLine.erase(at, n);
            }
            return 1;
        }
        from = at + 1;
    }
}

void ParseCommandLine(const zSTRING& commandLine) {
    storedCommandLine = commandLine;
    zSTRING lower(commandLine);
    lower.MakeLowerCase();

    const int logAt = lower.FindText("-log=");
    if (logAt >= 0) {
        const std::size_t at = static_cast<std::size_t>(logAt);
        std::size_t end = lower.find(' ', at);
        // The value and the one character after it go with the switch.
        const std::size_t n = end == std::string::npos ? lower.size() - at : end - at + 1;
        lower.erase(at, n);
        storedCommandLine.erase(at, n);
    }

    const bool safe = FindCommandLineSwitch(lower, "-safe", 1) != 0;
    zTDisplayMode& request = GetDisplayRequest();
    for (const char* sw : kPlatformSwitches) {
        if (!FindCommandLineSwitch(lower, sw, 1)) continue;
        const zSTRING name(sw);
        if (name == "-windowed") request.state = zDISPLAY_REQUEST_WINDOWED;
        else if (name == "-fullscreen") request.state = zDISPLAY_REQUEST_FULLSCREEN;
    }
    if (safe) {
        PlatformTrace("WIN: Safe mode startup");
        request.state = zDISPLAY_REQUEST_SAFE;
    }
}

// ---------------------------------------------------------------------------
// Exit

void ExitApplication() {
    if (exitOnce.exchange(true)) return;
    if (!IsMainThread()) {
        ExitFromOtherThread();
        return;
    }
    closing.store(true);
    PlatformTrace("---- Exiting program");
    netShutdown();
    PlatformTrace("WIN: Closing window");
    DestroyApplicationWindow();
    plat::ShutdownWindowSystem();
    CloseDisplay(false);
    plat::ReleaseInstanceLock();
    instanceLock = plat::InstanceLockResult::Unavailable;
    storedCommandLine.clear();
    KillSystemKeys(0);
    if (crashHandlerFlag) RunCrashCallbacks();
    PlatformTrace("WIN: All done! Have a nice day");
}

void EndApplicationProcess(int exitCode) {
    // The log writes through at every line; nothing else needs flushing on
    // the way out, and no static destructor may race the other threads.
    if (IsMainThread()) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    plat::EndProcessNow(exitCode);
}

void TerminateProgram() { TerminateProgram(zEXIT_FATAL); }

void TerminateProgram(int exitCode) {
    ExitApplication();
    EndApplicationProcess(exitCode);
}
