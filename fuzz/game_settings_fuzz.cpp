// The game's own values from the settings and the command line on
// arbitrary input. The first line is the command line, the rest the ini
// file (the input form of the settings target, whose seeds fit here). The
// option object loads both; then the inventory's category order, the
// session's debug channels and its view and light ranges (with their
// command-line switches) are read from it, and every value read is used.
//
// Seeds: fuzz/corpus/game_settings/ holds the demo module's ini values and
// command lines naming the switches.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "fuzz/tempfolder_testsupport.h"
#include "game/items/oItemContainer.h"
#include "game/session/oGame.h"
#include "game/session/oObjectFactory.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

void IgnoreFatal() {}

// The session's readers of its settings, called as the session calls them.
class SettingsGame : public oCGame {
public:
    using oCGame::ReadDebugChannels;
};

volatile int g_sink = 0;

std::string SetUp() {
    const std::string& dir = fuzzsupport::TempFolder("game-settings");
    zerr.onFatal = &IgnoreFatal;
    zerr.SetFilterLevel(-1);
    zerr.SetTarget(0);
    std::filesystem::create_directories(dir + "/SYSTEM");
    zInstallObjectFactory(new oCObjectFactory());
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = SetUp();
    static SettingsGame* const game = new SettingsGame();
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    const std::string commandLine = input.substr(0, lineEnd);
    const std::string ini = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
    if (FILE* f = std::fopen((dir + "/SYSTEM/fuzz.ini").c_str(), "wb")) {
        if (!ini.empty()) std::fwrite(ini.data(), 1, ini.size(), f);
        std::fclose(f);
    }
    zFILE::SetRootDirectory(zSTRING(dir));
    zCOption options;
    options.Load("SYSTEM\\fuzz.ini");
    options.Init(zSTRING(commandLine), zSTRING(dir + "/SYSTEM"));
    zCOption* const previous = zoptions;
    zoptions = &options;
    int sink = 0;
    oCItemContainer::ReadCategoryOrder();
    for (int category = -1; category <= oCItemContainer::INV_MAX; ++category)
        sink += oCItemContainer::GetCategoryRank(category);
    game->ReadDebugChannels();
    for (int channel = 0; channel <= 33; ++channel) sink += game->IsDebugChannelSet(channel) ? 1 : 0;
    game->ReadViewRangeParameters();
    zoptions = previous;
    g_sink = sink;
    return 0;
}
