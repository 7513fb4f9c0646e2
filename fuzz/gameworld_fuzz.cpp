// The game world's reader on arbitrary bytes, with the game's object factory
// installed: the bytes are opened as an archive and read into a game world
// (world file or savegame, as the header says), which also reads the NPCs
// listed out of the world and, in a savegame, the session's spawn list;
// whatever was read is written again as a world file and as a savegame.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSpawn.h"
#include "game/session/oWorld.h"

#include <cstddef>
#include <cstdint>

namespace {

void IgnoreFatal() {}

void ReadGameWorld(const uint8_t* data, size_t size) {
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
    if (!arc) return;
    auto* world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
    zworldFile = zTWorldFileGlobals();
    arc->ReadObject(world);
    arc->Close();
    arc->Release();
    for (const int savegame : {0, 1}) {
        zworldFile.saveMode = savegame ? 0 : 1;
        zCArchiver* out =
            zarcFactory.OpenWriteNewBuffer(zARC_MODE_BINARY, savegame, zARC_FLAG_BRIEF_HEADER | zARC_FLAG_QUIET);
        if (out) {
            out->WriteObject(world);
            out->Close();
            out->Release();
        }
    }
    world->Release();
    ogame->GetSpawner()->ClearEntries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        zInstallObjectFactory(new oCObjectFactory());
        // A session, so that savegames read and write its spawn list.
        ogame = new oCGame();
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    ReadGameWorld(data, size);
    return 0;
}
