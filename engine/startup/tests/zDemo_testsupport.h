// The checked-in demo data root for tests: copied into a temporary root
// first (what the loaders write never lands in the repository), its
// directory script read by the script machine as at a game's start.
#pragma once

#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"

#include <filesystem>
#include <string>

namespace demotest {

inline std::filesystem::path SourceData() {
    return (std::filesystem::path(VELKOR_TEST_DATA) / ".." / ".." / ".." / ".." / "data").lexically_normal();
}

// Copies the demo data below `root`; an empty text when it worked, else why not.
inline std::string CopyDemoData(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::copy(SourceData(), root,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          error);
    zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
    return error ? error.message() : std::string();
}

// Options on the copied root's SYSTEM folder, installed as the program's.
inline zCOption* OpenDemoOptions(const std::filesystem::path& root) {
    auto* options = new zCOption();
    options->Init(zSTRING(), zSTRING((root / "SYSTEM").string()));
    zoptions = options;
    return options;
}

}  // namespace demotest
