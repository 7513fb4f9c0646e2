// The camera script's class for tests that compile camera modes of their own.
#pragma once

#include "engine/script/zParser.h"

// "CCAMSYS" with its 20 floats and 3 ints, as a source text to put in front
// of the test's instances.
#define VELKOR_TEST_CCAMSYS_CLASS                                                                             \
    "CLASS CCAMSYS { VAR FLOAT BESTRANGE; VAR FLOAT MINRANGE; VAR FLOAT MAXRANGE; VAR FLOAT BESTELEVATION;\n" \
    "  VAR FLOAT MINELEVATION; VAR FLOAT MAXELEVATION; VAR FLOAT BESTAZIMUTH; VAR FLOAT MINAZIMUTH;\n"        \
    "  VAR FLOAT MAXAZIMUTH; VAR FLOAT SPARE1; VAR FLOAT SPARE2; VAR FLOAT SPARE3; VAR FLOAT ROTOFFSETX;\n"   \
    "  VAR FLOAT ROTOFFSETY; VAR FLOAT ROTOFFSETZ; VAR FLOAT TARGETOFFSETX; VAR FLOAT TARGETOFFSETY;\n"       \
    "  VAR FLOAT TARGETOFFSETZ; VAR FLOAT VELOTRANS; VAR FLOAT VELOROT; VAR INT TRANSLATE; VAR INT ROTATE;\n" \
    "  VAR INT COLLISION; };\n"

namespace camtest {

// A parser holding the compiled and linked camera script, or null when it
// does not compile.
inline zCScriptParser* CompileCameraScript(const char* source) {
    auto* parser = new zCScriptParser;
    if (parser->CompileSourceText("CAMERA.D", source) != 0 || parser->LinkCode() != 0) {
        delete parser;
        return nullptr;
    }
    return parser;
}

}  // namespace camtest
