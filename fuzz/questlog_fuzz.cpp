// The quest log's savegame reading on arbitrary bytes: the bytes are opened
// as an archive and a log with one topic reads its part from it.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "game/items/oQuestLog.h"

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
        oCQuestLogManager log;
        log.CreateTopic("Present", zELogSection_Notes);
        arc->ReadChunkStart("savedat");
        const bool read = log.ReadFromArchive(*arc);
        // A refused log adds nothing; the present topic always stays.
        if (!read && log.GetTopics().size() != 1) __builtin_trap();
        if (!log.FindTopic("Present")) __builtin_trap();
        arc->Close();
        arc->Release();
    }
    return 0;
}
