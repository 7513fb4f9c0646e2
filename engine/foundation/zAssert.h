// Consistency checks. A failed check breaks into an attached debugger, then
// reports the assertion and ends the program. The application frame installs
// the full report (report file and dialog) at start-up; before that, or in a
// program without the frame, the assertion goes to the log and the program
// ends with exit code 6.
#pragma once

#include "engine/foundation/zString.h"

bool IsDebuggerAttached();
void BreakIntoDebugger();

// The assertion report of a higher subsystem; null means the log's own.
struct zTAssertHooks {
    void (*reportAssertion)(const char* expression, const char* file, unsigned line, const zSTRING& reason) = nullptr;
};
zTAssertHooks& zassertHooks();

// The log's own report: the assertion as a Fault, then exit code 6.
[[noreturn]] void ReportAssertionToLog(const char* expression, const char* file, unsigned line, const zSTRING& reason);

// Always inlined, so that the report's call stack starts at the check.
[[gnu::always_inline]] inline void ReportAssertion(const char* expression, const char* file, unsigned line,
                                                   const zSTRING& reason) {
    if (zassertHooks().reportAssertion) zassertHooks().reportAssertion(expression, file, line, reason);
    else ReportAssertionToLog(expression, file, line, reason);
}

#define zASSERT_REASON(expr, reason)                                                            \
    do {                                                                                        \
        if (!(expr)) {                                                                          \
            if (IsDebuggerAttached()) BreakIntoDebugger();                                      \
            ReportAssertion(#expr, __FILE__, static_cast<unsigned>(__LINE__), zSTRING(reason)); \
        }                                                                                       \
    } while (0)

#define zASSERT(expr) zASSERT_REASON(expr, "")
