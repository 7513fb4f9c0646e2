// A temporary folder of its own for one test: made empty on construction
// (unique per process, test and instance), removed with everything in it on
// destruction.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TempFolder {
public:
    // `tag` goes into the folder's name to tell test programs apart.
    explicit TempFolder(const std::string& tag = "test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path; }
    std::string String() const { return path.string(); }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path / name; }

private:
    std::filesystem::path path;
};

// Removes the folders of every TempFolder still alive, for a process that
// ends without running destructors: a death test's re-executed child ran
// the fixture's set-up itself and ends with _Exit before its tear-down.
void RemoveLiveTempFolders();

}  // namespace testsupport
