// A temporary game tree bound as the root C:\GAMES\GAME, and the log
// captured so that tests can read the lines the file layer reported.
#pragma once

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "platform/fs/fs.h"
#include "tests/support/folder_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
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

// A small file system of its own (tmpfs) mounted on a directory, to make a
// full disk. The mount lives in a mount namespace private to this test
// process, so it disappears with the process whatever happens; the
// destructor takes it down at once. Needs the right to mount (root);
// Mount() gives the reason when it cannot. Directory descriptors opened
// before the first mount still see the old mount tree: bind the root again
// after mounting.
class SmallDisk {
public:
    ~SmallDisk() {
        if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    }

    bool Mount(const stdfs::path& dir, int kilobytes, std::string& why) {
        static const int privateNamespace = [] {
            if (::unshare(CLONE_NEWNS) != 0) return errno;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
            return 0;
        }();
        if (privateNamespace != 0) {
            why = std::string("no private mount namespace: ") + std::strerror(privateNamespace);
            return false;
        }
        stdfs::create_directories(dir);
        const std::string options = "size=" + std::to_string(kilobytes) + "k,mode=0755";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return false;
        }
        mounted_ = dir.string();
        return true;
    }

    // Fills the disk with a file of that name until no byte more fits.
    static void Fill(const stdfs::path& file) {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        if (!f) return;
        static const char block[1024] = {};
        while (std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {
        }
        while (std::fwrite(block, 1, 1, f) == 1 && std::fflush(f) == 0) {
        }
        std::fclose(f);
    }

private:
    std::string mounted_;
};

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
