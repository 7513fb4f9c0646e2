// The demo module's data for the fuzz targets that run the game on it, with
// what the engine converted from it (compiled textures, meshes, models and
// scripts): the engine converts a source on first use and writes the result
// into the "_COMPILED" folder beside it, which takes most of a start under
// the sanitizers. The data is copied with its files' modification times, so
// that the engine's own checks (a compiled file older than its source is
// converted again) decide what is current:
// - what the game converted when it ran on the source tree's data (the
//   smoke run does that before the sanitizer pass) comes along;
// - the first start of a target keeps its data root, converted files and
//   all, in a cache folder below the system's temporary folder, and later
//   starts copy that root instead.
// The cache is named by a hash of the shipped data (every file's path and
// bytes): a changed source gets a cache of its own, and a stale one is never
// used.
#pragma once

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace fuzzsupport {

namespace democache {

namespace fs = std::filesystem;

// The player's files the game writes into a data root: the savegames and
// the settings. A target starts without them.
inline bool PlayersFile(const fs::path& relative) {
    const std::string first = relative.begin() != relative.end() ? relative.begin()->string() : std::string();
    return (first == "SAVES" && relative.filename() != ".keep") || relative == fs::path("SYSTEM") / "tarvos.ini";
}

// What the engine converted into a compiled folder.
inline bool Converted(const fs::path& relative) {
    for (const fs::path& part : relative)
        if (part == "_COMPILED") return relative.filename() != ".keep";
    return false;
}

inline bool WrittenByTheEngine(const fs::path& relative) { return PlayersFile(relative) || Converted(relative); }

// The shipped files below `root`, as paths relative to it, in a fixed order.
inline std::vector<fs::path> ShippedFiles(const fs::path& root) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const fs::path relative = it->path().lexically_relative(root);
        if (!WrittenByTheEngine(relative)) files.push_back(relative);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// FNV-1a over every shipped file's path, size and bytes.
inline std::string ContentKey(const fs::path& root, const std::vector<fs::path>& shipped) {
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const char* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            hash ^= static_cast<unsigned char>(bytes[i]);
            hash *= 1099511628211ull;
        }
    };
    for (const fs::path& relative : shipped) {
        const std::string name = relative.generic_string();
        mix(name.c_str(), name.size() + 1);
        std::ifstream in(root / relative, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string size = std::to_string(bytes.size()) + ":";
        mix(size.data(), size.size());
        mix(bytes.data(), bytes.size());
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Copies one file and its modification time; false on an error.
inline bool CopyFileAndTime(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_directories(to.parent_path(), error);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error) return false;
    fs::last_write_time(to, fs::last_write_time(from, error), error);
    return !error;
}

// Copies the folders and the files `keep` accepts from `from` into `to`,
// each file with its modification time; false on an error.
template <class Keep>
bool CopyTree(const fs::path& from, const fs::path& to, Keep keep) {
    std::error_code error;
    fs::create_directories(to, error);
    for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
        const fs::path relative = it->path().lexically_relative(from);
        if (it->is_directory(error)) {
            fs::create_directories(to / relative, error);
            if (error) return false;
        } else if (it->is_regular_file(error) && keep(relative) && !CopyFileAndTime(it->path(), to / relative)) {
            return false;
        }
    }
    return !error;
}

inline fs::path CacheFolder(const std::string& key) {
    return fs::temp_directory_path() / "velkor-fuzz-demo-cache" / key;
}

// Marks a complete cache: written last, so that a cache an interrupted run
// left half-made is never taken.
inline const char* const kComplete = "COMPLETE";

}  // namespace democache

// The demo data root of a target, made from the checked-in data at `source`
// into `root` (which must not exist yet).
class DemoData {
public:
    DemoData(const std::filesystem::path& source, const std::filesystem::path& root)
        : root_(root),
          shipped_(democache::ShippedFiles(source)),
          key_(democache::ContentKey(source, shipped_)) {
        namespace fs = std::filesystem;
        const fs::path cache = democache::CacheFolder(key_);
        std::error_code error;
        warm_ =
            fs::exists(cache / democache::kComplete, error) &&
            democache::CopyTree(cache, root, [](const fs::path& relative) { return relative != democache::kComplete; });
        if (warm_) return;
        fs::remove_all(root, error);
        copied_ = democache::CopyTree(source, root,
                                      [](const fs::path& relative) { return !democache::PlayersFile(relative); });
    }

    bool Copied() const { return warm_ || copied_; }
    bool FromCache() const { return warm_; }

    // Keeps what the engine converted so far for later starts: the shipped
    // files and the compiled folders (not the savegames and scripts the
    // target wrote). Once; nothing happens when the root came from the cache.
    // Several targets starting at once each make a cache; the first to finish
    // keeps its, the others drop theirs.
    void Keep() {
        namespace fs = std::filesystem;
        if (warm_ || kept_) return;
        kept_ = true;
        const fs::path cache = democache::CacheFolder(key_);
        const fs::path making = cache.string() + ".making-" + std::to_string(::getpid());
        std::error_code error;
        fs::remove_all(making, error);
        const bool copied = democache::CopyTree(root_, making, [this](const fs::path& relative) {
            return democache::Converted(relative) || std::binary_search(shipped_.begin(), shipped_.end(), relative);
        });
        if (copied) std::ofstream(making / democache::kComplete) << key_ << "\n";
        if (!copied || (fs::rename(making, cache, error), error)) fs::remove_all(making, error);
    }

private:
    std::filesystem::path root_;
    std::vector<std::filesystem::path> shipped_;
    std::string key_;
    bool warm_ = false;
    bool copied_ = false;
    bool kept_ = false;
};

}  // namespace fuzzsupport
