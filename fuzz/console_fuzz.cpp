// Console command lines of any text for the game's three console handlers,
// on a small session (a player, another character, an item) whose files go
// to a folder of the run's own; an input starting with "HERO:" is instead a
// hero file for HERO IMPORT.
//
// Seeds: fuzz/corpus/console/ holds lines of every command set and an
// exported hero.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/world/zVisual.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameConsoleSets.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oWorld.h"

#include <sanitizer/lsan_interface.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

void IgnoreFatal() {}

oCGame* session = nullptr;
zCOption* options = nullptr;

const char kScript[] =
    "CLASS C_NPC { VAR INT ID; VAR STRING NAME[5]; VAR INT ATTRIBUTE[8]; };\n"
    "CLASS C_ITEM { VAR INT ID; VAR STRING NAME; };\n"
    "INSTANCE PC_HERO(C_NPC) { NAME[0] = \"Hero\"; ATTRIBUTE[0] = 40; ATTRIBUTE[1] = 40; };\n"
    "INSTANCE WOLF(C_NPC) { NAME[0] = \"Wolf\"; ATTRIBUTE[0] = 10; ATTRIBUTE[1] = 10; };\n"
    "INSTANCE ITFO_APPLE(C_ITEM) { NAME = \"Apple\"; };\n";

void MakeSession() {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("console_fuzz_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder);
    zFILE::SetRootDirectory("C:\\GAME", zSTRING(folder.string().c_str()));
    zFILE::InitFileSystem();
    options = new zCOption();
    zoptions = options;
    for (int dir : {DIR_SAVEGAMES, DIR_SCRIPTS, DIR_WORLD}) {
        std::unique_ptr<zFILE> made(zNewFileObject(options->GetDirectoryText(dir)));
        made->MakeDirectory();
    }
    zInstallObjectFactory(new oCObjectFactory());
    zCVisual::InitVisualClasses();
    session = new oCGame();
    ogame = session;
    session->GetGameParser().CompileSourceText("FUZZ.D", kScript);
    session->GetGameParser().LinkCode();
}

// A fresh world with the player and another character for every input.
oCWorld* MakeWorld() {
    auto* world = static_cast<oCWorld*>(theObjectFactory->NewWorld());
    session->AssignWorld(world);
    for (const char* name : {"PC_HERO", "WOLF"}) {
        auto* npc = zDYNAMIC_CAST<oCNpc>(world->CreateVobFromInstance(oCWorld::kKindNpc, name));
        if (!npc) continue;
        world->InsertVob(npc);
        npc->SetWorldPos(zVECTOR3(name[0] == 'P' ? 0.0f : 300.0f, 0, 0));
        if (name[0] == 'P') oplayer = npc;
        npc->Release();
    }
    return world;
}

void DropWorld(oCWorld* world) {
    oplayer = nullptr;
    world->DeleteGameLists();
    // The session held the world's reference.
    session->AssignWorld(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zerr.SetFilterLevel(-1);
    zerr.onFatal = &IgnoreFatal;
    // The session lives as long as the process.
    __lsan_disable();
    MakeSession();
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    oCWorld* world = MakeWorld();
    zSTRING answer;
    if (input.rfind("HERO:", 0) == 0) {
        const zSTRING path = options->GetDirectoryText(DIR_SAVEGAMES) + "FUZZ.VLK";
        if (zFILE* file = zCreateFileBeside(path)) {
            file->Write(input.data() + 5, static_cast<int>(input.size() - 5));
            zReplaceWithFile(file, path, true);
        }
        ImportHero(path, answer);
    } else {
        size_t start = 0;
        int lines = 0;
        while (start <= input.size() && lines++ < 16) {
            size_t end = input.find('\n', start);
            if (end == std::string::npos) end = input.size();
            const zSTRING line = zSTRING(input.substr(start, end - start).c_str()).Upper();
            answer.Clear();
            if (!session->EvalConsoleLine(line, answer) && !EvalGameConsoleCommandsB(line, answer))
                EvalGameConsoleCommandsC(line, answer);
            start = end + 1;
        }
    }
    ReleaseVisualFXParser();
    DropWorld(world);
    return 0;
}
