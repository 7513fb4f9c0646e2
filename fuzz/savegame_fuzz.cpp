// A savegame slot read from mutated files: the input holds the slot's files
// one after the other, each ended by the marker "#~~#" ("saveinf.sav",
// "savehdr.sav", "savedat.sav", "log.sav", "thumb.sav" and the state file
// "TESTWORLD.SAV"; a missing part leaves its file out). They are written into
// slot 1 of a temporary game tree and read as the game reads a slot: the slot
// list, the checks before a load (record, checksums, header, game data,
// world state with its player), the statistics log and the thumbnail. A Fatal
// message ends the run as a failure.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/render/zTexConvert.h"
#include "game/session/oGame_internal.h"
#include "game/session/oMenuSavegame.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSavegame.h"
#include "game/session/oSavegameSlot.h"
#include "game/session/oStatisticsLog.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void FatalIsAFailure() { __builtin_trap(); }

const char* const kFiles[] = {"SAVEINF.SAV", "SAVEHDR.SAV", "SAVEDAT.SAV", "LOG.SAV", "THUMB.SAV", "TESTWORLD.SAV"};
constexpr std::string_view kMarker = "#~~#";

fs::path slotDirectory;
oCSavegameManager* manager = nullptr;

void Setup() {
    zerr.onFatal = &FatalIsAFailure;
    zerr.SetFilterLevel(-1);
    zerr.SetTarget(0);
    const fs::path root = fs::temp_directory_path() / ("velkor-savegame-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(root / "savegame1");
    slotDirectory = root / "savegame1";
    zFILE::SetRootDirectory("C:\\FUZZ", zSTRING(root.string()));
    zFILE::InitFileSystem();
    zInstallObjectFactory(new oCObjectFactory());
    manager = new oCSavegameManager();
}

void WriteParts(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    for (const char* name : kFiles) {
        const fs::path path = slotDirectory / name;
        std::error_code ec;
        if (pos > input.size()) {
            fs::remove(path, ec);
            continue;
        }
        size_t end = input.find(kMarker, pos);
        if (end == std::string_view::npos) end = input.size();
        std::ofstream(path, std::ios::binary).write(input.data() + pos, static_cast<std::streamsize>(end - pos));
        pos = end + kMarker.size();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool once = [] {
        Setup();
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    WriteParts(data, size);

    manager->Reinit();
    oCSavegameInfo* record = manager->GetSlotInfo(1);
    (void)record->GetGameTimeText();
    (void)oCMenuSavegame::PlayTimeText(record->playTimeSeconds);
    (void)oCMenuSavegame::LevelText(record->worldName);

    oplayer = nullptr;
    oCSavegameSlotCheck check;
    check.Run(*manager, 1);
    check.RunOnDirectory("SAVEGAME1\\");
    if (oplayer) __builtin_trap();  // a checked slot leaves no player behind

    oCStatisticsLog log;
    log.ReadStatisticsLog("SAVEGAME1\\");
    zCTexConGeneric picture;
    oCSavegameInfo::ReadThumbnailFile("SAVEGAME1\\THUMB.SAV", picture);
    record->LoadThumbnail();
    manager->ClearThumbnails();
    return 0;
}
