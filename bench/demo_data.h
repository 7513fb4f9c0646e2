// A private copy of the checked-in demo data for one benchmark run, and the
// engine's options read from it, so that nothing a run writes (compiled
// caches, settings) reaches the tree.
#pragma once

#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"

#include <filesystem>
#include <random>
#include <string>

namespace benchdata {

// Copies data/ into a fresh temporary folder named after the prefix. On
// failure the error names it and the folder may be partly there.
inline std::filesystem::path CopyDemoData(const char* prefix, std::string& error) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / (std::string(prefix) + std::to_string(std::random_device{}()));
    std::error_code ec;
    std::filesystem::copy(std::filesystem::path(VELKOR_SOURCE_DIR) / "data", root,
                          std::filesystem::copy_options::recursive, ec);
    if (ec) error = "cannot copy the demo data: " + ec.message();
    return root;
}

// The options of the copied tree (its SYSTEM folder, directory script and
// all), made the engine's; the log stays quiet.
inline zCOption* OpenDemoOptions(const std::filesystem::path& root) {
    zerr.SetFilterLevel(-1);
    zCOption::SetDirectoryScriptReader(&zCScriptParser::ReadDirectoryScript);
    auto* options = new zCOption();
    options->Init(zSTRING(), zSTRING((root / "SYSTEM").string()));
    zoptions = options;
    return options;
}

}  // namespace benchdata
