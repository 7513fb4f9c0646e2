// A temporary game tree bound as the root C:\GAMES\GAME, and the log
// captured so that tests can read the lines the file layer reported.
#pragma once

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "platform/fs/fs.h"
#include "tests/support/folder_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace disktest {

namespace stdfs = std::filesystem;

inline void Touch(const stdfs::path& p, const std::string& content = "x") {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

inline std::string Slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DiskTest : public testing::Test {
protected:
    void SetUp() override {
        log = std::make_unique<testsupport::LogCapture>();
        folder = std::make_unique<testsupport::TempFolder>("disk");
        base = folder->Path();
        root = base / "Game";
        stdfs::create_directories(root);
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        zFILE::directoryDepth = 0;
        zFILE::SetRootDirectory("C:\\GAMES\\GAME", zSTRING(root.string()));
        ASSERT_EQ(zFILE::rootDirectory, "C:\\GAMES\\GAME");
        zFILE::InitFileSystem();
        logMark = 0;
    }

    void TearDown() override {
        zFILE::DeinitFileSystem();
        log.reset();
        plat::fs::ClearRoot();
        zFILE::rootDirectory.clear();
        zFILE::currentDirectory.clear();
        zFILE::absoluteCurrentDirectory.clear();
        std::error_code ec;
        for (auto it = stdfs::recursive_directory_iterator(base, ec); it != stdfs::recursive_directory_iterator(); ++it)
            ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
        folder.reset();
    }

    // Log lines written since the last call (or the test's start).
    std::vector<std::string> NewLogLines() {
        const std::vector<std::string> all = log->Lines();
        std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(logMark, all.size())),
                                       all.end());
        logMark = all.size();
        return lines;
    }

    // The one log line written since the last call, without its source position.
    std::string OneLogLine() {
        const std::vector<std::string> lines = NewLogLines();
        EXPECT_EQ(lines.size(), 1u);
        if (lines.empty()) return {};
        const std::string& l = lines.back();
        const size_t at = l.find(" .... <");
        return at == std::string::npos ? l : l.substr(0, at);
    }

    std::unique_ptr<testsupport::LogCapture> log;
    std::unique_ptr<testsupport::TempFolder> folder;
    stdfs::path base, root;
    size_t logMark = 0;
};

}  // namespace disktest
