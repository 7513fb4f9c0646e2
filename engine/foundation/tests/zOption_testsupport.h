// A game tree for the option object's tests: the root "Game" with the
// executable's folder "System" holding a directory script, and a stand-in
// reader for that script (the script machine installs the real one).
#pragma once

#include "engine/foundation/tests/zDisk_testsupport.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "tests/support/fatal_testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace optiontest {

// Reads lines of the form   const string NAME = "value";   and ignores
// everything else. Only for tests: the directory script is a script of the
// game's language and is compiled by the script machine.
inline bool ReadTextConstants(const zSTRING&, const zSTRING& source, zCArray<zTScriptTextConstant>& out) {
    size_t pos = 0;
    while (pos < source.size()) {
        size_t end = source.find('\n', pos);
        if (end == std::string::npos) end = source.size();
        const std::string line = source.substr(pos, end - pos);
        pos = end + 1;
        const size_t keyword = line.find("const string ");
        const size_t equals = line.find('=');
        const size_t open = line.find('"');
        const size_t close = line.rfind('"');
        if (keyword == std::string::npos || equals == std::string::npos || open == std::string::npos || close <= open)
            continue;
        std::string name = line.substr(keyword + 13, equals - keyword - 13);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        out.Append(zTScriptTextConstant{zSTRING(name), zSTRING(line.substr(open + 1, close - open - 1))});
    }
    return true;
}

inline bool RefuseScript(const zSTRING&, const zSTRING&, zCArray<zTScriptTextConstant>&) { return false; }

// Keeps a Fatal message from ending the test process.
using testsupport::FatalCatcher;

// The directory script of the test tree: every entry, "$DATA$" in three of
// them (one read before DIR_DATA), one value in lower case.
inline const char* const kPathsScript =
    "// directories of the test tree\r\n"
    "const string DIR_ROOT = \"..\\\";\r\n"
    "const string DIR_SYSTEM = \"\\SYSTEM\\\";\r\n"
    "const string DIR_WEB = \"\\WEB\\\";\r\n"
    "const string DIR_SAVEGAMES = \"$DATA$\\SAVES\\\";\r\n"
    "const string DIR_DATA = \"\\DATA\\\";\r\n"
    "const string DIR_ANIMS = \"$DATA$\\ANIMS\\\";\r\n"
    "const string DIR_CUTSCENES = \"\\DATA\\CUTSCENES\\\";\r\n"
    "const string DIR_OUTPUTUNITS = \"\\DATA\\OU\\\";\r\n"
    "const string DIR_MESHES = \"\\DATA\\MESHES\\\";\r\n"
    "const string DIR_SCRIPTS = \"\\data\\scripts\\\";\r\n"
    "const string DIR_SOUND = \"\\DATA\\SOUND\\\";\r\n"
    "const string DIR_VIDEO = \"\\DATA\\VIDEO\\\";\r\n"
    "const string DIR_MUSIC = \"\\DATA\\MUSIC\\\";\r\n"
    "const string DIR_TEX = \"\\DATA\\TEX\\\";\r\n"
    "const string DIR_TEX_DESKTOP = \"\\DATA\\TEX\\DESKTOP\\\";\r\n"
    "const string DIR_WORLD = \"$DATA$\\SAVES\\\";\r\n"
    "const string DIR_PRESETS = \"\\DATA\\PRESETS\\\";\r\n"
    "const string DIR_TOOLS_DATA = \"\\TOOLS\\DATA\\\";\r\n"
    "const string DIR_COMPILED_ANIMS = \"\\DATA\\ANIMS\\_COMPILED\\\";\r\n"
    "const string DIR_COMPILED_MESHES = \"\\DATA\\MESHES\\_COMPILED\\\";\r\n"
    "const string DIR_COMPILED_SCRIPTS = \"\\DATA\\SCRIPTS\\_COMPILED\\\";\r\n"
    "const string DIR_COMPILED_TEXTURES = \"\\DATA\\TEX\\_COMPILED\\\";\r\n"
    "const string DIR_TOOLS_CONFIG = \"\\TOOLS\\CONFIG\\\";\r\n"
    "const string SUBDIR_INTERN = \"_INTERN\\\";\r\n";

// Folders of the test tree below the root (DIR_WEB's is left out).
inline const std::vector<std::string> kTreeFolders = {"System",
                                                      "Data/Saves",
                                                      "Data/Anims/_compiled",
                                                      "Data/Cutscenes",
                                                      "Data/OU",
                                                      "Data/Meshes/_compiled",
                                                      "Data/Scripts/_compiled",
                                                      "Data/Sound",
                                                      "Data/Video",
                                                      "Data/Music",
                                                      "Data/Tex/Desktop",
                                                      "Data/Tex/_compiled",
                                                      "Data/Presets",
                                                      "Tools/Data",
                                                      "Tools/Config",
                                                      "Data/Saves"};

// A temporary root with the test tree and an option object that read its
// directory script (through the stand-in reader).
class OptionTest : public disktest::DiskTest {
protected:
    void SetUp() override {
        DiskTest::SetUp();
        savedReader = zCOption::SetDirectoryScriptReader(&ReadTextConstants);
        savedFactory = theObjectFactory;
        if (savedFactory) savedFactory->AddReference();
        zInstallObjectFactory(new zCObjectFactory());
    }

    void TearDown() override {
        delete options;
        options = nullptr;
        zInstallObjectFactory(savedFactory);
        zCOption::SetDirectoryScriptReader(savedReader);
        DiskTest::TearDown();
    }

    void MakeTree(const std::string& script = kPathsScript) {
        for (const std::string& f : kTreeFolders) disktest::stdfs::create_directories(root / f);
        disktest::Touch(root / "System" / "paths.d", script);
    }

    // A new option object after Init with the command line, the executable
    // in the tree's System folder.
    zCOption& Start(const zSTRING& commandLine = zSTRING()) {
        delete options;
        options = new zCOption();
        options->Init(commandLine, zSTRING((root / "System").string()));
        return *options;
    }

    zCOption* options = nullptr;

private:
    zTDirectoryScriptReader savedReader = nullptr;
    zCObjectFactory* savedFactory = nullptr;
};

}  // namespace optiontest
