// Consistency checks. A failed check breaks into an attached debugger, then
// reports the assertion (report file and dialog) and ends the program.
#pragma once

#include "engine/foundation/zString.h"

void ReportAssertion(const char* expression, const char* file, unsigned line, const zSTRING& reason);
bool IsDebuggerAttached();
void BreakIntoDebugger();

#define zASSERT_REASON(expr, reason)                                                          \
    do {                                                                                      \
        if (!(expr)) {                                                                        \
            if (IsDebuggerAttached()) BreakIntoDebugger();                                    \
            ReportAssertion(#expr, __FILE__, static_cast<unsigned>(__LINE__), zSTRING(reason)); \
        }                                                                                     \
    } while (0)

#define zASSERT(expr) zASSERT_REASON(expr, "")
