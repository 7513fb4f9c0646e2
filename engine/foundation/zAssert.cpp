#include "engine/foundation/zAssert.h"

#include "engine/foundation/zError.h"
#include "platform/crash/crash.h"

#include <cstdio>
#include <cstdlib>

zTAssertHooks& zassertHooks() {
    static zTAssertHooks hooks;
    return hooks;
}

bool IsDebuggerAttached() { return plat::IsDebuggerAttached(); }
// A tracer that is no debugger (a system-call tracer) hands the breakpoint
// back: it is ignored and the assertion is reported as usual.
void BreakIntoDebugger() { plat::BreakIntoAttachedDebugger(); }

void ReportAssertionToLog(const char* expression, const char* file, unsigned line, const zSTRING& reason) {
    const zSTRING text = zSTRING("ASSERTION failed: ") + (expression ? expression : "") + " in file " +
                         (file ? file : "") + ", Line: " + zSTRING(static_cast<int>(line)) + ", Reason: " + reason;
    zERR_FAULT("D: " + text);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(6);
}
