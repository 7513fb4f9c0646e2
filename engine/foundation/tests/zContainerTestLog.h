// Collects the log lines written while an object of LogCapture lives: the
// program's log is pointed at a file in a temporary directory (one per test
// process; the log keeps its file open once made).
#pragma once

#include "engine/foundation/zError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

class LogCapture {
public:
    LogCapture() {
        // Removed again when the process ends.
        struct TempDir {
            TempDir() { std::filesystem::create_directories(path); }
            ~TempDir() {
                std::error_code ec;
                std::filesystem::remove_all(path, ec);
            }
            std::filesystem::path path =
                std::filesystem::temp_directory_path() / ("velkor-containers-" + std::to_string(::getpid()));
        };
        static const TempDir dir;
        setenv("VELKOR_STATE_DIR", dir.path.c_str(), 1);
        zerr.SetFilterLevel(0);
        zerr.SetTarget(zERR_TARGET_FILE);
        start = Size();
    }
    ~LogCapture() {
        zerr.SetFilterLevel(-1);
        zerr.SetTarget(zERR_TARGET_VIEWER);
        unsetenv("VELKOR_STATE_DIR");
    }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(zerr.GetLogFilePath());
        in.seekg(static_cast<std::streamoff>(start));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    int Count(const std::string& text) const {
        int n = 0;
        for (const auto& l : Lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    static uintmax_t Size() {
        std::error_code ec;
        const auto n = std::filesystem::file_size(zerr.GetLogFilePath().c_str(), ec);
        return ec ? 0 : n;
    }
    uintmax_t start = 0;
};
