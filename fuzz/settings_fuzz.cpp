// Values read from the settings and the command line on arbitrary input.
// The first line is the command line; the text after it is the ini file, up
// to a line "#PATHS" after which the rest is the directory script (the demo's
// script when there is none). The option object loads the ini file and takes
// the command line and the directory script; the engine's video settings and
// the outdoor sky's day colours are read from it, and the window layer parses
// the command line.
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zWinMain.h"
#include "engine/script/zParser.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/startup/zEngine.h"
#include "fuzz/tempfolder_testsupport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

void IgnoreFatal() {}

const char kDefaultPaths[] =
    "const string DIR_ROOT = \"..\\\";\n"
    "const string DIR_SYSTEM = \"\\SYSTEM\\\";\n"
    "const string DIR_DATA = \"\\_WORK\\DATA\\\";\n"
    "const string DIR_SCRIPTS = \"$DATA$\\SCRIPTS\\\";\n";

void WriteHostFile(const std::string& path, const std::string& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

std::string SetUp() {
    const std::string& dir = fuzzsupport::TempFolder("settings");
    zerr.onFatal = &IgnoreFatal;
    std::filesystem::create_directories(dir + "/SYSTEM");
    zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = SetUp();
    // Made once, with the defaults; the day colours are read again below.
    static zCSkyControler_Outdoor* const sky = new zCSkyControler_Outdoor(0);
    if (size > (1u << 16)) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t lineEnd = input.find('\n');
    const std::string commandLine = input.substr(0, lineEnd);
    std::string ini = lineEnd == std::string::npos ? std::string() : input.substr(lineEnd + 1);
    std::string paths = kDefaultPaths;
    const size_t marker = ini.find("\n#PATHS\n");
    if (marker != std::string::npos) {
        paths = ini.substr(marker + 8);
        ini.erase(marker + 1);
    }
    WriteHostFile(dir + "/SYSTEM/fuzz.ini", ini);
    WriteHostFile(dir + "/SYSTEM/paths.d", paths);

    zFILE::SetRootDirectory(zSTRING(dir));
    {
        zCOption options;
        options.Load("SYSTEM\\fuzz.ini");
        options.Init(zSTRING(commandLine), zSTRING(dir + "/SYSTEM"));
        for (const int device : {-1, 1}) ReadEngineVideoSettings(options, device);
        zoptions = &options;
        sky->LoadDayColors();
        zoptions = nullptr;
        zCSkyControler_Outdoor::ParseColorText(zSTRING(commandLine));
    }
    zFILE::SetRootDirectory(zSTRING(dir));
    ParseCommandLine(zSTRING(commandLine));
    return 0;
}
