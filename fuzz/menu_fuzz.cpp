// Menu and menu-item definitions from arbitrary script text: the text is the
// menu script's only source file; every menu and every item it declares is
// made from it (menus with their items), then everything is dropped again.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/ui/zMenu.h"
#include "engine/ui/zMenuItem.h"
#include "fuzz/tempfolder_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void IgnoreFatal() {}

void WriteHostFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

std::string SetUp() {
    const std::string& dir = fuzzsupport::TempFolder("menu");
    zerr.onFatal = &IgnoreFatal;
    std::filesystem::create_directories(dir + "/SYSTEM");
    const std::string list = "MENU.D\n";
    WriteHostFile(dir + "/SYSTEM/MENU.SRC", reinterpret_cast<const uint8_t*>(list.data()), list.size());
    zFILE::SetRootDirectory(zSTRING(dir));
    zCScriptParser::SetReparse(true);
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = SetUp();
    if (size > (1u << 16)) return 0;
    WriteHostFile(dir + "/SYSTEM/MENU.D", data, size);
    zCMenu::Startup();
    if (zCScriptParser* parser = zCMenu::GetParser()) {
        std::vector<int> menus, items;
        parser->CollectInstancesOfClass(zCMenu::kScriptClass, menus);
        parser->CollectInstancesOfClass(zCMenuItem::kScriptClass, items);
        std::vector<zSTRING> names;
        for (int index : items) names.push_back(parser->GetSymbolByIndex(index)->name);
        for (const zSTRING& name : names) zCMenuItem::Create(name);
        names.clear();
        for (int index : menus) names.push_back(parser->GetSymbolByIndex(index)->name);
        for (const zSTRING& name : names) {
            zCMenu* menu = zCMenu::GetOrCreate(name);
            // Menus the registry did not take are the caller's.
            if (menu && zCMenu::Find(name) != menu) delete menu;
        }
    }
    zCMenu::Shutdown();
    return 0;
}
