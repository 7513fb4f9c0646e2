// Directory services of the disk file: locating files, listings, directory
// creation, removal and tests, emptying and copying directories.
#include "engine/foundation/zDisk.h"

#include "engine/foundation/zDiskPrivate.h"
#include "engine/foundation/zError.h"
#include "platform/fs/fs.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using zDiskInternal::AbsoluteOf;
using zDiskInternal::CreateDirectoryLower;
using zDiskInternal::CurrentAbsolute;
using zDiskInternal::ToFindData;

struct zFILE_FILE::Listing {
    std::vector<zTFindData> entries;
    size_t next = 0;
};

namespace {

// Deeper trees than this are not searched.
constexpr int kMaxSearchDepth = 64;

// Directories searched so far, by device and inode: a directory reached
// again through a link is not searched twice (links that loop back to an
// ancestor would otherwise multiply the work without end).
using VisitedDirectories = std::set<std::pair<uint64_t, uint64_t>>;

// Existence test of an engine absolute path (a refused path is reported).
bool ExistsAt(const zSTRING& absolutePath, const zSTRING& shown) {
    std::string host;
    return zFILE_FILE::ResolveHost(absolutePath, "LocateFile", shown, host) && plat::fs::Exists(host);
}

zSTRING Normalised(zSTRING text) {
    text.MakeUpperCase();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Locating a file

namespace {

// Depth-first search below the directory of file for its name. The order is
// the sorted listing order, so the result does not depend on the platform.
bool SearchSubdirectories(zFILE_FILE& file, bool recursive, int depth, VisitedDirectories& visited) {
    if (ExistsAt(file.DiskAbsolutePath(), file.GetCompletePath())) return true;
    if (!recursive || depth >= kMaxSearchDepth) return false;
    std::string host;
    const zSTRING dir = AbsoluteOf(file.GetDirPathPart());
    if (!zFILE_FILE::ResolveHost(dir, "LocateFile", file.GetDirPathPart(), host)) return false;
    if (depth == 0) {
        plat::fs::FileInfo self;
        if (!plat::fs::Stat(host, self)) return false;
        visited.emplace(self.device, self.inode);
    }
    std::vector<plat::fs::FileInfo> entries;
    if (!plat::fs::List(host, entries)) return false;
    for (const plat::fs::FileInfo& e : entries) {
        if (!e.directory || e.name[0] == '.') continue;
        if (!visited.emplace(e.device, e.inode).second) continue;
        file.ChangeDirectoryPart(zSTRING(e.name));
        if (SearchSubdirectories(file, recursive, depth + 1, visited)) return true;
        file.ChangeDirectoryPart("..");
    }
    return false;
}

}  // namespace

int zFILE_FILE::LocateFile(const zSTRING& name, const zSTRING& startDir, bool recursive) {
    if (name.empty()) return zFILE_RESULT_NOT_FOUND;
    const zSTRING start = Normalised(startDir);

    // Adopts the place where the file was found; a relative directory there
    // counts from the current directory, as the existence test did.
    auto adopt = [this](const zFILE_FILE& found) {
        zSTRING dir = found.directoryPart;
        const bool rooted = !dir.empty() && dir[0] == '\\';
        if (!rooted && found.drivePart.empty()) {
            const zSTRING base = currentDirectory.empty() ? zSTRING("\\") : currentDirectory;
            dir = base + dir;
        }
        SetDirectoryPart(dir);
        SetBaseNamePart(found.baseNamePart);
        SetExtensionPart(found.extensionPart);
    };

    zFILE_FILE probe(name);
    if (ExistsAt(probe.DiskAbsolutePath(), probe.GetCompletePath()) &&
        probe.directoryPart.find(start) != std::string::npos) {
        adopt(probe);
        return 0;
    }
    zSTRING dir = start;
    if (!dir.empty() && dir.back() != '\\') dir += '\\';
    probe.SetCompletePath(dir);
    probe.SetFileNamePart(name);
    if (ExistsAt(probe.DiskAbsolutePath(), probe.GetCompletePath())) {
        adopt(probe);
        return 0;
    }
    VisitedDirectories visited;
    if (recursive && SearchSubdirectories(probe, recursive, 0, visited)) {
        adopt(probe);
        return 0;
    }
    return zFILE_RESULT_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Listings of the engine's current directory

void zFILE_FILE::EndSearch() {
    delete listing;
    listing = nullptr;
    listingHandle = 0;
}

bool zFILE_FILE::TakeListingEntry() {
    if (!listing || listing->next >= listing->entries.size()) {
        EndSearch();
        return false;
    }
    listingRecord = listing->entries[listing->next++];
    listingHandle = static_cast<long>(listing->next);
    const zSTRING name(listingRecord.name);
    SetCompletePath((listingRecord.attrib & zFILE_ATTRIB_SUBDIR) ? name + "\\" : name);
    return true;
}

bool zFILE_FILE::BeginSearch(const zSTRING& pattern) {
    EndSearch();
    std::string host;
    const zSTRING dir = CurrentAbsolute();
    if (!ResolveHost(dir, "BeginSearch", currentDirectory, host)) return false;
    std::vector<plat::fs::FileInfo> entries;
    if (!plat::fs::List(host, entries)) return false;

    auto found = std::make_unique<Listing>();
    // The directory itself and its parent come first, as directory entries.
    for (const char* self : {".", ".."}) {
        if (!plat::fs::MatchesPattern(self, pattern)) continue;
        plat::fs::FileInfo info;
        plat::fs::Stat(host, info);
        info.name = self;
        info.directory = true;
        zTFindData record;
        if (ToFindData(info, record)) found->entries.push_back(record);
    }
    for (const plat::fs::FileInfo& e : entries) {
        zTFindData record;
        if (plat::fs::MatchesPattern(e.name, pattern) && ToFindData(e, record)) found->entries.push_back(record);
    }
    if (found->entries.empty()) return false;
    listing = found.release();
    return TakeListingEntry();
}

bool zFILE_FILE::ContinueSearch() {
    if (!listing) return false;
    return TakeListingEntry();
}

// ---------------------------------------------------------------------------
// Directories

bool zFILE_FILE::MakeDirectory() {
    SwitchToCurrentDir(true);
    const bool ok = CreateDirectoryLower(AbsoluteDirPath(), "MakeDirectory");
    SwitchToCurrentDir(false);
    return ok;
}

bool zFILE_FILE::EraseDirectory() {
    SwitchToCurrentDir(true);
    std::string host;
    const bool ok = ResolveHost(AbsoluteDirPath(), "EraseDirectory", dirPath, host) &&
                    plat::fs::RemoveDirectory(host);
    SwitchToCurrentDir(false);
    return ok;
}

bool zFILE_FILE::HasDirectory() {
    SwitchToCurrentDir(true);
    std::string host;
    const bool ok = ResolveHost(AbsoluteDirPath(), "HasDirectory", dirPath, host) && plat::fs::IsDirectory(host);
    SwitchToCurrentDir(false);
    return ok;
}

namespace {

// Creates the directory or keeps it; its host path, or false.
bool EnsureDirectory(const zSTRING& absolute, const char* operation, std::string& host) {
    if (CreateDirectoryLower(absolute, operation, &host)) return true;
    return errno == EEXIST && plat::fs::IsDirectory(host);
}

void DeleteMatchingFiles(const std::string& host, const zSTRING& pattern) {
    std::vector<plat::fs::FileInfo> entries;
    if (!plat::fs::List(host, entries)) return;
    for (const plat::fs::FileInfo& e : entries) {
        if (e.directory || !plat::fs::MatchesPattern(e.name, pattern)) continue;
        const std::string path = host + "/" + e.name;
        if (e.readOnly) plat::fs::MakeWritable(path);
        plat::fs::Remove(path);
    }
}

}  // namespace

void zFILE::PrepareEmptyDirectory(const zSTRING& dir, const zSTRING& pattern) {
    SwitchToCurrentDir(true);
    std::string host;
    if (EnsureDirectory(AbsoluteOf(Normalised(dir)), "PrepareEmptyDirectory", host)) DeleteMatchingFiles(host, pattern);
    SwitchToCurrentDir(false);
}

bool zFILE::CopyDirectory(const zSTRING& source, const zSTRING& destination) {
    // Copies are gathered in a hidden folder inside the destination and
    // moved in only when every file copied.
    static const char* const kStaging = ".velkor-copy";

    zSTRING src = AbsoluteOf(Normalised(source));
    zSTRING dst = AbsoluteOf(Normalised(destination));
    if (src.back() != '\\') src += '\\';
    if (dst.back() != '\\') dst += '\\';

    SwitchToCurrentDir(true);
    struct Leave {
        ~Leave() { zFILE::SwitchToCurrentDir(false); }
    } leave;

    std::string srcHost;
    if (!zFILE_FILE::ResolveHost(src, "CopyDirectory", source, srcHost)) return false;
    if (!plat::fs::IsDirectory(srcHost)) {
        // A missing source is made (empty); the destination keeps its files.
        CreateDirectoryLower(src, "CopyDirectory");
        return false;
    }
    std::vector<plat::fs::FileInfo> files;
    if (!plat::fs::List(srcHost, files)) return false;

    std::string dstHost;
    if (!EnsureDirectory(dst, "CopyDirectory", dstHost)) return false;
    const zSTRING stagingDir = dst + zSTRING(kStaging).Upper() + "\\";
    std::string stagingHost;
    if (!EnsureDirectory(stagingDir, "CopyDirectory", stagingHost)) return false;
    DeleteMatchingFiles(stagingHost, "*.*");

    // The clean-up keeps errno: a caller reads the cause of a failed copy there.
    auto dropStaging = [&] {
        const int cause = errno;
        DeleteMatchingFiles(stagingHost, "*.*");
        plat::fs::RemoveDirectory(stagingHost);
        errno = cause;
    };
    for (const plat::fs::FileInfo& f : files) {
        if (f.directory) continue;
        std::unique_ptr<zFILE> file(zNewFileObject(src + zSTRING(f.name)));
        if (!file->CopyTo(stagingDir + zSTRING(f.name), false)) {
            dropStaging();
            return false;
        }
    }

    DeleteMatchingFiles(dstHost, "*.*");
    std::vector<plat::fs::FileInfo> staged;
    bool ok = plat::fs::List(stagingHost, staged);
    for (const plat::fs::FileInfo& f : staged) {
        if (f.directory) continue;
        if (!plat::fs::Rename(stagingHost + "/" + f.name, dstHost + "/" + f.name, true)) {
            zFILE_FILE::ReportPlatformError("CopyDirectory", dst + zSTRING(f.name), 3, zSTRING());
            ok = false;
        }
    }
    dropStaging();
    return ok;
}
