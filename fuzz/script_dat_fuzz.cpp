// The compiled script file loader on arbitrary bytes. What loads is run: every
// function is called (twice), every instance initialised over a small data
// block, and the script written back. Script errors are fatal in the program; here the
// fatal routine returns, so that a run must stop safely by itself.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
void IgnoreFatal() {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zerr.onFatal = &IgnoreFatal;
    zCScriptParser parser(100);
    if (parser.ReadCompiledFromMemory(data, size) != 0) return 0;
    zCScriptBlock block(64);
    for (int i = 0; i < parser.GetSymbolTable().GetCount(); ++i) {
        const zCScriptSymbol* sym = parser.GetSymbolByIndex(i);
        // Twice: the second engine call takes what the first one kept.
        if (sym->GetType() == zPAR_TYPE_FUNC) {
            parser.CallScriptFunction(i);
            parser.CallScriptFunction(i);
        }
        if (sym->GetType() == zPAR_TYPE_INSTANCE) parser.InitInstanceObjectAt(i, &block);
    }
    std::vector<uint8_t> out;
    parser.WriteCompiledToMemory(out);
    return 0;
}
