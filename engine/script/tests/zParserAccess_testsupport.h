// Test access to the parser's settings and internals that the running program
// never changes from outside: the folders that stand in for the option
// object's script folders, the compiler's progress observer, the call-trace
// list, the byte-code check and a class member's offset in a script block.
#pragma once

#include "engine/script/zParser.h"
#include "engine/script/zParser_Compiler.h"

#include <cstdint>
#include <cstring>

struct zCScriptParserTestAccess {
    // Engine folder of the script sources; empty: the option object's DIR_SCRIPTS.
    static void SetScriptsDirectory(const zSTRING& folder) { zCScriptParser::ScriptsDirectory() = folder; }
    // Engine folder of the compiled scripts; empty: DIR_COMPILED_SCRIPTS.
    static void SetCompiledScriptsDirectory(const zSTRING& folder) {
        zCScriptParser::CompiledScriptsDirectory() = folder;
    }
    // Sees the compiler's progress texts; null removes the observer.
    static void SetMessageObserver(void (*observer)(const zSTRING& text)) {
        zCScriptParser::messageObserver = observer;
    }
    // Calls of the function are written to the trace file when they are parsed.
    static void AddTracedFunction(zCScriptParser& p, const zSTRING& name) {
        p.cc->tracedFunctions.push_back(name.Upper());
    }
    static void SetCallTraceFile(zCScriptParser& p, const zSTRING& fileName) {
        p.cc->traceFile = fileName;
        p.cc->traceStarted = false;
    }
    // 1 when the byte code passes the interpreter's check.
    static int VerifyCode(zCScriptParser& p) { return p.EnsureVerified() ? 1 : 0; }
    // The result of the last engine call read as a float.
    static float CallResultFloat() {
        const int32_t word = zCScriptParser::GetCallResult();
        float f;
        std::memcpy(&f, &word, sizeof f);
        return f;
    }
    // Offset of a class member ("CLASS.MEMBER") inside the script block, -1
    // when there is no such member of a class.
    static int MemberOffset(const zCScriptParser& p, const zSTRING& memberName) {
        const zCScriptSymbol* sym = p.FindSymbol(memberName);
        if (!sym || !sym->HasFlag(zPAR_FLAG_CLASSVAR)) return -1;
        const zCScriptSymbol* cls = sym->GetParent();
        if (!cls || cls->GetType() != zPAR_TYPE_CLASS) return -1;
        const int64_t offset = int64_t(sym->GetAddressWord()) - cls->GetValueWord();
        return offset >= 0 && offset <= 0x7FFFFFFF ? static_cast<int>(offset) : -1;
    }
};
