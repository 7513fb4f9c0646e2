// The guild attitude table's savegame reading on arbitrary bytes: the bytes
// are opened as an archive and the table reads its entry from it.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "game/session/oGuilds.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    zCBuffer buffer(static_cast<int>(size ? size : 1));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    buffer.Rewind();
    if (zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer)) {
        oCGuildAttitudeTable table(nullptr);
        table.ReadFromArchive(*arc);
        // Every answer stays a byte or the outside value.
        for (int a = -1; a <= oCGuildAttitudeTable::kNumGuilds; ++a)
            if (table.AttitudeBetween(a, a) > 255) __builtin_trap();
        arc->Close();
        arc->Release();
    }
    return 0;
}
