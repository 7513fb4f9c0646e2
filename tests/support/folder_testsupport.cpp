/*
 * Gives each test its own empty directory under the system's temporary path and deletes it
 * afterwards. The constructor builds a unique name, creates the folder and enters it in a
 * mutex-guarded list; the destructor removes both. RemoveLiveTempFolders walks that list when
 * destructors will not run.
 */
#include "tests/support/folder_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <random>
#include <system_error>
#include <vector>

namespace testsupport {
namespace {

// Parameterised test names contain slashes, which would otherwise make nested folders: "A/B.C"
// becomes "A_B_C".
std::string Sanitize(std::string s) {
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return s;
}

// Unique per process without asking the system for its id: a random start
// drawn once, then a counter.
std::string NextSerial() {
    static const unsigned long long base = [] {
        std::random_device device;
        return (static_cast<unsigned long long>(device()) << 32) ^ device() ^
               static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    static std::atomic<unsigned> counter{0};
    return std::to_string(base) + "-" + std::to_string(counter++);
}

// Guards the list returned by Live().
std::mutex liveMutex;
std::vector<std::filesystem::path>& Live() {
    static auto* live = new std::vector<std::filesystem::path>;  // outlives every static destructor
    return *live;
}

}  // namespace

TempFolder::TempFolder(const std::string& tag) {
    std::string test = "global";
    if (const auto* info = testing::UnitTest::GetInstance()->current_test_info())
        test = std::string(info->test_suite_name()) + "." + info->name();
    path = std::filesystem::temp_directory_path() /
           ("velkor-" + Sanitize(tag) + "-" + Sanitize(test) + "-" + NextSerial());
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    // Unlike the removal above, this throws on failure, so a folder that could not be made never
    // enters the list.
    std::filesystem::create_directories(path);
    std::lock_guard<std::mutex> lock(liveMutex);
    Live().push_back(path);
}

TempFolder::~TempFolder() {
    // Errors go into a code that is ignored, since a destructor must not throw.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    std::lock_guard<std::mutex> lock(liveMutex);
    auto& live = Live();
    live.erase(std::remove(live.begin(), live.end(), path), live.end());
}

void RemoveLiveTempFolders() {
    std::lock_guard<std::mutex> lock(liveMutex);
    for (const std::filesystem::path& p : Live()) {
        std::error_code ec;
        std::filesystem::remove_all(p, ec);
    }
}

}  // namespace testsupport
