// The fight-AI table read from a compiled fight script on arbitrary bytes:
// the bytes are loaded as a compiled script and every set and situation is
// read from it. Refused instances are Faults; nothing may crash, hang or
// leak, and every record stays within its moves.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "game/combat/oFightAI.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zerr.onFatal = &IgnoreFatal;
    if (size > (1u << 20)) return 0;
    zCScriptParser parser(100);
    if (parser.ReadCompiledFromMemory(data, size) != 0) return 0;
    oCFightAITable table;
    const int sets = table.LoadFromParser(parser);
    if (sets < 0 || sets > oCFightAITable::kMaxSets) __builtin_trap();
    for (int set = 0; set < sets; ++set)
        for (int s = 0; s < FA_NUM_SITUATIONS; ++s) {
            const oSFightSituation* record = table.Get(set, s);
            if (!record || record->count < 0 || record->count > 6) __builtin_trap();
        }
    table.ReleaseFightAI();
    return 0;
}
