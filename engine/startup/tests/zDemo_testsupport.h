// The checked-in demo data root for tests: copied into a temporary root
// first (what the loaders write never lands in the repository), its
// directory script read by the script machine as at a game's start.
#pragma once

#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zResource.h"
#include "engine/render/zRndD3D.h"
#include "engine/script/zParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// The files the engine writes below the data root: compiled scripts,
// textures, meshes and animations ("_COMPILED" folders) and the ini file.
inline std::vector<std::filesystem::path> EngineWrittenFiles(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file() || it->path().filename() == ".keep") continue;
        if (it->path().parent_path().filename() == "_COMPILED" || it->path().filename() == "tarvos.ini")
            files.push_back(it->path());
    }
    return files;
}

// The demo data as a new user gets it: a copy without anything the engine
// wrote on an earlier run.
inline std::string CopyFreshDemoData(const std::filesystem::path& root) {
    std::string error = CopyDemoData(root);
    if (!error.empty()) return error;
    std::error_code removeError;
    for (const std::filesystem::path& file : EngineWrittenFiles(root)) {
        std::filesystem::remove(file, removeError);
        if (removeError) return removeError.message();
    }
    return std::string();
}

// Options on the copied root's SYSTEM folder, installed as the program's.
inline zCOption* OpenDemoOptions(const std::filesystem::path& root) {
    auto* options = new zCOption();
    options->Init(zSTRING(), zSTRING((root / "SYSTEM").string()));
    zoptions = options;
    return options;
}

// The data root and renderer without the start-up: options on a copy of the
// data root, a renderer without a window, a resource manager loading at once.
// A derived SetUp goes on only when this one had no fatal failure.
class DemoRootTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        const std::string copyError = CopyDemoData(root);
        ASSERT_TRUE(copyError.empty()) << copyError;
        options = OpenDemoOptions(root);
        renderer = std::make_unique<zCRnd_D3D>();
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
    }
    void TearDown() override {
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        zoptions = nullptr;
        OptionTest::TearDown();
    }

    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
};

}  // namespace demotest
