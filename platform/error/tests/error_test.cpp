#include "platform/error/error.h"

#include "platform/fs/fs.h"
#include "platform/volume/volume.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::filesystem::path Scratch() {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    auto dir = std::filesystem::temp_directory_path() /
               (std::string("velkor-error-") + info->name() + "-" + std::to_string(std::rand()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

// Every layer's failure reaches the one per-thread text, saying what failed.
TEST(PlatformError, EachLayerReportsThroughTheOneLastError) {
    const auto dir = Scratch();
    const std::string missing = (dir / "missing").string();
    std::vector<plat::fs::FileInfo> entries;
    struct Case {
        const char* label;
        std::function<bool()> fails;
        std::string expected;
    };
    const Case cases[] = {
        {"fs open", [&] { return plat::fs::OpenStream(missing, "rb") == nullptr; }, "open " + missing + ": "},
        {"fs remove", [&] { return !plat::fs::Remove(missing); }, "remove " + missing + ": "},
        {"fs list", [&] { return !plat::fs::List(missing, entries); }, "list " + missing + ": "},
        {"fs directory", [&] { return !plat::fs::MakeDirectory(dir.string()); }, "make directory " + dir.string()},
        {"volume", [&] { return plat::volume::Open("X\\Y.TXT", 0) < 0; }, "volumes are not started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        plat::ClearLastError();
        errno = 0;
        ASSERT_TRUE(c.fails());
        EXPECT_NE(plat::LastError().find(c.expected), std::string::npos) << plat::LastError();
    }
    std::filesystem::remove_all(dir);
}

TEST(PlatformError, ErrnoIsKeptAndTheTextIsPerThread) {
    errno = ENOENT;
    plat::SetLastErrorFromErrno("open", "/x");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(plat::LastError(), "open /x: No such file or directory");
    std::string other = "unset";
    std::thread([&] { other = plat::LastError(); }).join();
    EXPECT_EQ(other, "");
    plat::ClearLastError();
    EXPECT_EQ(plat::LastError(), "");
}
