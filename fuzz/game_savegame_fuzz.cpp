// A whole savegame loaded by the running game on the demo module, from
// mutated files: the input holds the slot's files one after the other, each
// ended by the marker "#~~#" ("saveinf.sav", "savehdr.sav", "savedat.sav"
// with the script globals, "log.sav", "thumb.sav" and the demo level's state
// "DEMOLEVEL.SAV"; a missing part leaves its file out; the input form of
// the savegame target). They are written into slot 1, the slot list is read
// again, the record's checksums are dropped (so that changed files reach the
// readers behind the check) and the session loads the slot as the load menu
// does: the world's static part, its state with the player, the game data
// with the dialogue infos, missions, quest log, script globals and guild
// attitudes. A loaded game then runs two frames.
//
// Seeds: run with VELKOR_WRITE_SEEDS=<folder> to save the new demo game into
// slot 1 and write its files, joined, into the folder.
#include "engine/world/zEventManager.h"
#include "fuzz/demosession_testsupport.h"
#include "game/session/oSavegame.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

const char* const kFiles[] = {"SAVEINF.SAV", "SAVEHDR.SAV", "SAVEDAT.SAV", "LOG.SAV", "THUMB.SAV", "DEMOLEVEL.SAV"};
constexpr std::string_view kMarker = "#~~#";
constexpr int kSlot = 1;

oCGame* game = nullptr;
oCSavegameManager* manager = nullptr;
fs::path slotDirectory;

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The entry of the folder whose name matches without regard to case.
fs::path Find(const fs::path& folder, const std::string& name) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (Upper(entry.path().filename().string()) == Upper(name)) return entry.path();
    return folder / name;
}

void WriteSeeds(const char* folder) {
    std::string seed;
    for (const char* name : kFiles) {
        std::ifstream in(Find(slotDirectory, name), std::ios::binary);
        seed.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        seed += kMarker;
    }
    std::ofstream(fs::path(folder) / "demo_new_game", std::ios::binary) << seed;
}

void Setup() {
    game = fuzzsupport::StartDemoEngine("game-savegame");
    if (!fuzzsupport::StartNewGame(*game)) std::abort();
    manager = new oCSavegameManager();
    game->SetSavegameManager(manager);
    manager->Reinit();
    // The new game saved once: the slot's folder as the game names it.
    manager->GetSlotInfo(kSlot)->title = "Seed";
    manager->GetSlotInfo(kSlot)->worldName = "DEMOLEVEL";
    manager->GetSlotInfo(kSlot)->timeDay = 1;
    if (!game->WriteSavegameSlot(kSlot, true)) std::abort();
    slotDirectory = Find(fuzzsupport::DemoRoot("game-savegame") / "SAVES", "savegame1");
    if (!fs::is_directory(slotDirectory)) std::abort();
    if (const char* folder = std::getenv("VELKOR_WRITE_SEEDS")) WriteSeeds(folder);
}

void WriteParts(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(slotDirectory, error)) fs::remove(entry.path(), error);
    size_t pos = 0;
    for (const char* name : kFiles) {
        if (pos > input.size()) break;
        size_t end = input.find(kMarker, pos);
        if (end == std::string_view::npos) end = input.size();
        std::ofstream(slotDirectory / name, std::ios::binary)
            .write(input.data() + pos, static_cast<std::streamsize>(end - pos));
        pos = end + kMarker.size();
    }
}

}  // namespace

// The engine's start and the game's compile take longer than one input may:
// they run before the first input.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzsupport::NoLeakCheckPerInput(argc, argv);
    fuzzsupport::StartUpAllocations startUp;
    Setup();
    fuzzsupport::StartUpDone();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    WriteParts(data, size);
    manager->Reinit();
    manager->GetSlotInfo(kSlot)->checksums.clear();
    if (game->ReadSavegameSlot(kSlot, true)) {
        for (int frame = 0; frame < 2; ++frame) {
            game->SetForcedFrameTime(0.04f);
            game->DrawFrame();
            zCEventManager::ProcessActiveManagers();
        }
    }
    return 0;
}
