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
// slot 1 and write its files, joined, into the folder. What changes from one
// save to the next (the archives' date and user lines, the save date, the
// checksums over those) is left out or fixed: the same build writes the
// same seed.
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
#include <utility>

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

// An archive's bytes without what differs between two saves of one game:
// the header's date and user lines go (a binary-safe body's name table
// position, counted from the file's start, moves with them), the record's
// save date is fixed and its checksums left empty.
std::string Canonical(std::string file) {
    constexpr std::string_view kMagic = "Velkor Archive\n", kEnd = "\nEND\n";
    const size_t end = file.find(kEnd);
    if (file.compare(0, kMagic.size(), kMagic) != 0 || end == std::string::npos) return file;
    std::string header, line;
    size_t removed = 0;
    for (size_t at = 0; at <= end;) {
        const size_t next = file.find('\n', at) + 1;
        line = file.substr(at, next - at);
        if (line.rfind("date ", 0) == 0 || line.rfind("user ", 0) == 0) removed += line.size();
        else header += line;
        at = next;
    }
    std::string body = file.substr(end + kEnd.size());
    if (header.find("\nBIN_SAFE\n") != std::string::npos && body.size() >= 12) {
        uint32_t table = 0;
        for (int i = 0; i < 4; ++i) table |= static_cast<uint32_t>(static_cast<uint8_t>(body[8 + i])) << (8 * i);
        table -= static_cast<uint32_t>(removed);
        for (int i = 0; i < 4; ++i) body[8 + static_cast<size_t>(i)] = static_cast<char>(table >> (8 * i) & 0xFF);
    }
    for (const auto& [key, value] :
         {std::pair{"\tSaveDate=string:", "1.1.2000 - 0:00"}, std::pair{"\tChecksums=string:", ""}}) {
        const size_t at = body.find(key);
        if (at == std::string::npos) continue;
        const size_t from = at + std::string_view(key).size();
        body.replace(from, body.find('\n', from) - from, value);
    }
    return header + "END\n" + body;
}

void WriteSeeds(const char* folder) {
    std::string seed;
    for (const char* name : kFiles) {
        std::ifstream in(Find(slotDirectory, name), std::ios::binary);
        seed += Canonical(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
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
