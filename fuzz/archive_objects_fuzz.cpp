// The archive readers of single objects that worlds and savegames hold
// (the outdoor sky's state, far-plane, reverb and music zones, decals, the
// music controller, camera and screen-effect event messages, screen-effect
// vobs, visual effects) on arbitrary bytes, with the game's object factory
// installed. The first byte picks the class, the rest is opened as an
// archive and read into a new object of that class (an archive naming
// another class is refused by the reader); a vob is put into a game world
// and taken out again, and whatever was read is written in both modes and
// read back from what was written.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to write every class, in the
// text and the binary-safe mode and as a savegame, into the folder.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "game/session/oObjectFactory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void IgnoreFatal() {}

const char* const kClasses[] = {
    "zCSkyControler_Outdoor",
    "zCZoneVobFarPlane",
    "zCZoneVobFarPlaneDefault",
    "zCZoneReverb",
    "zCZoneReverbDefault",
    "zCZoneMusic",
    "oCZoneMusic",
    "oCZoneMusicDefault",
    "zCDecal",
    "zCMusicControler",
    "zCEventMusicControler",
    "zCCSCamera_EventMsg",
    "zCCSCamera_EventMsgActivate",
    "zCEventScreenFX",
    "zCVobScreenFX",
    "oCVisualFX",
};
constexpr size_t kNumClasses = sizeof(kClasses) / sizeof(kClasses[0]);

zCWorld* world = nullptr;

std::string WriteObject(zCObject* object, int mode, int saveGame) {
    zCBuffer buffer;
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame, zARC_FLAG_QUIET | zARC_FLAG_BRIEF_HEADER);
    if (!arc) return {};
    arc->WriteObject(object);
    arc->Close();
    arc->Release();
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

// Reads the bytes into a new object of the class; null when nothing came.
zCObject* ReadObject(zCClassDef* classDef, const uint8_t* data, size_t size) {
    zCBuffer buffer(static_cast<int>(size));
    if (size) buffer.WriteBytes(data, static_cast<int>(size));
    buffer.Rewind();
    zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer, zARC_FLAG_QUIET);
    if (!arc) return nullptr;
    zCObject* object = classDef->CreateNewInstance();
    zCObject* read = object ? arc->ReadObject(object) : nullptr;
    arc->Close();
    arc->Release();
    if (read && read != object) read->Release();
    return object;
}

void WriteSeeds(const char* folder) {
    for (size_t i = 0; i < kNumClasses; ++i) {
        zCClassDef* classDef = zCClassDef::FindClass(kClasses[i]);
        zCObject* object = classDef ? classDef->CreateNewInstance() : nullptr;
        if (!object) continue;
        const struct {
            int mode, saveGame;
            const char* suffix;
        } forms[] = {{zARC_MODE_ASCII, 0, "ascii"}, {zARC_MODE_BIN_SAFE, 0, "binsafe"}, {zARC_MODE_ASCII, 1, "save"}};
        for (const auto& form : forms) {
            const std::string bytes =
                std::string(1, static_cast<char>(i)) + WriteObject(object, form.mode, form.saveGame);
            const std::string path = std::string(folder) + "/" + kClasses[i] + "_" + form.suffix;
            if (FILE* file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(bytes.data(), 1, bytes.size(), file);
                std::fclose(file);
            }
        }
        object->Release();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        zerr.onFatal = &IgnoreFatal;
        zInstallObjectFactory(new oCObjectFactory());
        world = theObjectFactory->NewWorld();
        if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
        return true;
    }();
    (void)once;
    if (size < 1 || size > (1u << 20)) return 0;
    zCClassDef* classDef = zCClassDef::FindClass(kClasses[data[0] % kNumClasses]);
    if (!classDef) return 0;
    zCObject* object = ReadObject(classDef, data + 1, size - 1);
    if (!object) return 0;
    if (auto* vob = zDYNAMIC_CAST<zCVob>(object)) {
        world->InsertVob(vob);
        world->DetachVob(vob);
    }
    for (const int saveGame : {0, 1}) {
        for (const int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
            const std::string written = WriteObject(object, mode, saveGame);
            zCObject* again = ReadObject(classDef, reinterpret_cast<const uint8_t*>(written.data()), written.size());
            if (again) again->Release();
        }
    }
    object->Release();
    return 0;
}
