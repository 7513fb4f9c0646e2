// The world-file reader on arbitrary bytes: the bytes are opened as an
// archive and read as a world, once keeping and once dropping level
// components; whatever was read is written again (as a level and as a
// savegame), so that the reader can only accept what the writer can handle.
// Every vob class of the engine is linked in, so the tree may hold any of
// them (lights, triggers, movers, zones, waypoints).
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/world/zWorld.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

void ReadWorld(const uint8_t* data, size_t size, int loadMode) {
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
    if (!arc) return;
    auto* world = new zCWorld();
    zworldFile = zTWorldFileGlobals();
    zworldFile.loadMode = loadMode;
    arc->ReadObject(world);
    arc->Close();
    arc->Release();
    for (const int saveMode : {1, 0}) {
        zworldFile.saveMode = saveMode;
        zCArchiver* out = zarcFactory.OpenWriteNewBuffer(saveMode ? zARC_MODE_BIN_SAFE : zARC_MODE_BINARY, !saveMode,
                                                         zARC_FLAG_BRIEF_HEADER | zARC_FLAG_QUIET);
        if (out) {
            out->WriteObject(world);
            out->Close();
            out->Release();
        }
    }
    world->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    ReadWorld(data, size, 0);
    ReadWorld(data, size, 3);
    return 0;
}
