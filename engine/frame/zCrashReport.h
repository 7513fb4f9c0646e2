// Crash and assertion report.
//
// When the program faults, the registered emergency functions give the
// devices back (display mode, sound), then a plain-text report is appended to
// "<executable name>.RPT" in the per-user state folder: the fault, the
// registers, the lines of the registered info functions, the call stack and
// the loaded modules. The same texts go to the exception or assertion dialog.
//
// The fault side runs inside a signal handler: it allocates nothing, writes
// with single system calls from bounded buffers, and the record keeps at most
// 200 texts (an info function at most 20). Emergency and info functions run
// there too and must not take locks or allocate; one that faults is left out
// (noted in the report) and the report goes on. Faults on several threads
// give one report: the first thread writes it, the others wait for the end.
#pragma once

#include "engine/foundation/zString.h"
#include "platform/crash/crash.h"

#include <cstdint>

constexpr int zCRASH_INFO_LINES_MAX = 20;
constexpr int zCRASH_INFO_TEXTS_MAX = 200;

// Filled by one info function: texts that stay valid until the process ends.
struct zTCrashInfoLines {
    const char* lines[zCRASH_INFO_LINES_MAX];
    int32_t count;
};

// The record handed to the dialogs: info lines, "START", one line per frame.
struct zTCrashInfo {
    const plat::CrashContext* exceptionPointers;
    const char* faultReason;
    const char* lines[zCRASH_INFO_TEXTS_MAX];
    int32_t count;
};

// What a failed assertion reports.
struct zTAssertionInfo {
    const char* title;
    const char* expression;
    const char* file;
    unsigned line;
    const char* reason;  // never null; empty when none was given
    zTCrashInfo* crashInfo;
};

using zTEmergencyCallback = void (*)();
using zTCrashInfoCallback = void (*)(zTCrashInfoLines* lines);

// Fault handling on or off; the entry point turns it on unless "ZNOEXHND".
void InstallCrashHandler(bool install);
bool IsCrashHandlerInstalled();

// Emergency functions run newest first; each is listed at most once.
void AddCrashCallback(zTEmergencyCallback callback);
// Returns the position where the search stopped.
int RemoveCrashCallback(zTEmergencyCallback callback);
void AddCrashInfoCallback(zTCrashInfoCallback callback);
// "User:  <login>,  CPUType: <architecture>,  Mem: <n> MB total, <m> MB free"
// (megabytes rounded up); for crash-report information lines.
zSTRING CrashSystemSummaryLine();

// Gives the system keys back, runs the emergency functions newest first and
// empties the list (so a later call finds nothing to do).
void RunCrashCallbacks();
// The same from a fault filter: no window-system calls.
void RunCrashCallbacksFromFilter();

// The crash filter: returns 1 (the process ends) or 0 when a report was
// already written.
int WriteCrashReport(const plat::CrashContext& context);
int WriteAssertionReport(const plat::CrashContext& context, const zTAssertionInfo& assertion, zTCrashInfo* record);

// True when the last report (crash or assertion) reached its file whole.
bool WasReportWritten();

// Host path of the report ("" when the state folder cannot be made).
zSTRING GetCrashReportPath();
// The report's file name for an executable path: the name cut before its
// first "." (leading blanks, tabs and carriage returns dropped) + ".RPT".
zSTRING CrashReportFileName(const zSTRING& executablePath);

// Shared by the reports and the dialogs: the headline and title of the
// exception dialog, built without allocation.
struct zTExceptionTexts {
    char title[64];       // the title of the last known fault kind shown
    char headline[1024];
};
void BuildExceptionTexts(const plat::CrashContext& context, zTExceptionTexts& texts);
