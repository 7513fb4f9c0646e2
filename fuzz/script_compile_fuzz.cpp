// The script compiler on arbitrary source text. A compile that fails must
// stop by itself (the fatal routine returns here) without leaking or
// touching freed memory. A compile that succeeds must give byte code the
// interpreter accepts and a compiled file that loads again.
#include "engine/foundation/zError.h"
#include "engine/script/tests/zParserAccess_testsupport.h"
#include "engine/script/zParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void IgnoreFatal() {}

int External() { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zerr.onFatal = &IgnoreFatal;
    zCScriptParser parser(100);
    parser.RegisterExternal("EXT_INT", External, zPAR_TYPE_INT, zPAR_TYPE_INT, zPAR_TYPE_STRING);
    parser.RegisterExternal("EXT_FLOAT", External, zPAR_TYPE_FLOAT, zPAR_TYPE_FLOAT, zPAR_TYPE_FUNC);
    parser.RegisterExternal("EXT_INST", External, zPAR_TYPE_INSTANCE, zPAR_TYPE_INSTANCE);
    const zSTRING text(reinterpret_cast<const char*>(data), size);
    if (parser.CompileSourceText("FUZZ.D", text) != 0) return 0;
    if (parser.LinkCode() != 0) return 0;
    if (zCScriptParserTestAccess::VerifyCode(parser) != 1) std::abort();
    std::vector<uint8_t> compiled;
    if (parser.WriteCompiledToMemory(compiled) != 0) std::abort();
    zCScriptParser loaded(100);
    if (loaded.ReadCompiledFromMemory(compiled.data(), compiled.size()) != 0) std::abort();
    return 0;
}
