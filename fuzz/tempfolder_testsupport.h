// A temporary folder for a fuzz target's files: made on first use below the
// system's temporary folder, removed with everything in it when the process
// ends normally (libFuzzer ends its runs with exit()). A crash leaves it for
// the crash's inspection.
#pragma once

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzsupport {

inline const std::string& TempFolder(const char* tag) {
    // Never destroyed: the removal at exit runs after static destructors
    // that were registered later.
    static const std::string* const folder = [tag] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string("velkor-") + tag + "-fuzz-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) std::abort();
        auto* made = new std::string(pattern);
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(*folder, error);
        });
        return made;
    }();
    return *folder;
}

}  // namespace fuzzsupport
