// Test helper: collects the log lines that the program's log writes while a
// LogCapture is alive (through the log's file target, in a private folder).
#pragma once

#include "engine/foundation/zError.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ztest {

class LogCapture {
public:
    LogCapture() {
        if (zerr.GetLogFilePath().IsEmpty()) {
            static const Folder folder;
            setenv("VELKOR_STATE_DIR", folder.path.c_str(), 1);
        }
        oldLevel = zerr.GetFilterLevel();
        oldTarget = zerr.GetTarget();
        zerr.Init("-ZLOG:0,F");  // faults and worse, no message boxes
        start = Size();
    }
    ~LogCapture() {
        zerr.SetFilterLevel(oldLevel);
        zerr.SetTarget(oldTarget);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines written since the capture began.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(zerr.GetLogFilePath().c_str(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(start));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // Number of lines that contain `text`.
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& l : Lines()) n += l.find(text) != std::string::npos;
        return n;
    }

private:
    struct Folder {
        std::string path;
        Folder() {
            path = (std::filesystem::temp_directory_path() / ("velkor-objtest-" + std::to_string(::getpid()))).string();
            std::filesystem::create_directories(path);
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };

    static std::uintmax_t Size() {
        std::error_code ec;
        const auto n = std::filesystem::file_size(zerr.GetLogFilePath().c_str(), ec);
        return ec ? 0 : n;
    }

    int8_t oldLevel;
    int oldTarget;
    std::uintmax_t start;
};

}  // namespace ztest
