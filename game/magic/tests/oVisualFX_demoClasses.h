// The demo module's effect script classes compiled into the effect parser
// together with a test's own effect instances, for test programs of the
// game's folders (their test data lies four levels below the repository).
#pragma once

#include "engine/script/zParser.h"
#include "game/magic/oVisualFX.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The text of a file of the demo module's system scripts (empty when it
// cannot be read).
inline std::string ReadDemoSystemScript(const char* name) {
    std::ifstream in((std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data" / "_WORK" / "DATA" /
                      "SCRIPTS" / "SYSTEM" / name)
                         .lexically_normal());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// False when the classes cannot be read or a source does not compile. The
// caller drops the parser again with oCVisualFX::ReleaseParser.
inline bool CompileDemoEffectClasses(const char* instances) {
    const std::string classes = ReadDemoSystemScript("VISUALFX_DEFS.D");
    if (classes.empty()) return false;
    zCScriptParser* parser = oCVisualFX::GetParser();
    if (parser->CompileSourceText("VISUALFX_DEFS.D", zSTRING(classes.c_str())) != 0) return false;
    if (parser->CompileSourceText("TEST_FX.D", instances) != 0) return false;
    parser->LinkCode();
    return true;
}
