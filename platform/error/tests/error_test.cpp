/*
 * Checks the text that failing calls leave behind, from two sides. One test makes real fs and
 * volume calls fail and looks for their words in LastError(); the others set errno by hand and
 * compare the whole text, so they touch no files. Together they pin down that errno survives
 * recording, that threads do not share the text, and how refused writes are worded.
 */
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
        // True when the call failed in its own convention: a null stream, false or a negative
        // handle.
        std::function<bool()> fails;
        std::string expected;
    };
    // The path "missing" is never created, so open, remove and list fail on it; making a directory
    // fails because dir already exists. The volume case relies on no volumes having been started
    // in this process.
    const Case cases[] = {
        {"fs open", [&] { return plat::fs::OpenStream(missing, "rb") == nullptr; }, "open " + missing + ": "},
        {"fs remove", [&] { return !plat::fs::Remove(missing); }, "remove " + missing + ": "},
        {"fs list", [&] { return !plat::fs::List(missing, entries); }, "list " + missing + ": "},
        {"fs directory", [&] { return !plat::fs::MakeDirectory(dir.string()); }, "make directory " + dir.string()},
        {"volume", [&] { return plat::volume::Open("X\\Y.TXT", 0) < 0; }, "volumes are not started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, a layer that recorded nothing could pass on the text of the case before
        // it.
        plat::ClearLastError();
        errno = 0;
        ASSERT_TRUE(c.fails());
        // A substring is enough here: the system's reason after the colon is left open.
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
    // The new thread starts with its own empty text, so "unset" must become "". The join also
    // makes other safe to read afterwards.
    std::thread([&] { other = plat::LastError(); }).join();
    EXPECT_EQ(other, "");
    plat::ClearLastError();
    EXPECT_EQ(plat::LastError(), "");
}

// A write the place refuses is said to be refused by that folder or file,
// whatever the reason; other failures keep the system's words.
TEST(PlatformError, RefusedWritesNameTheFolderAsNotWritable) {
    const struct {
        int number;
        bool folder;
        const char* expected;
    } cases[] = {
        {EACCES, true, "the folder \"/g/saves\" is read-only or not writable (no permission to write)"},
        {EPERM, true, "the folder \"/g/saves\" is read-only or not writable (no permission to write)"},
        {EROFS, true, "the folder \"/g/saves\" is read-only (read-only file system)"},
        {EACCES, false, "the file \"/g/saves\" is read-only or not writable (no permission to write)"},
        {ENOSPC, true, "No space left on device"},
    };
    for (const auto& c : cases) {
        // ENOSPC is the one number in the table that is not a refusal.
        EXPECT_EQ(plat::IsWriteRefused(c.number), c.number != ENOSPC) << c.number;
        EXPECT_EQ(plat::WriteErrorText(c.number, "/g/saves", c.folder), c.expected);
        errno = c.number;
        // The subject is the temporary file and the place its folder, so both appear in the text.
        plat::SetLastWriteErrorFromErrno("create", "/g/saves/.a.tmp", "/g/saves", c.folder);
        EXPECT_EQ(errno, c.number);
        EXPECT_EQ(plat::LastError(), std::string("create /g/saves/.a.tmp: ") + c.expected);
    }
    // Subject and place are the same here, so the path appears once and the reason says just "the
    // file".
    errno = EACCES;
    plat::SetLastWriteErrorFromErrno("open", "/g/a.ini", "/g/a.ini", false);
    EXPECT_EQ(plat::LastError(), "open /g/a.ini: the file is read-only or not writable (no permission to write)");
}
