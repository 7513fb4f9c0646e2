/*
 * Gives file objects that read through mounted volumes once the volume layer has started and
 * otherwise act as the plain disk class they derive from. InitFileSystem must run before volume
 * reads are possible; it creates the shared lock, mounts the volumes and sets a flag that the
 * methods test before choosing a path. Each object then holds its own volume handle, search handle
 * and end mark, while an open for writing goes to the disk class. Calls that use those handles
 * take the shared lock one call at a time, and line reads fetch chunks and set the position back
 * behind the line end.
 */
#include "engine/foundation/zDiskArfs.h"

#include "engine/foundation/zDiskPrivate.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zThread.h"
#include "platform/error/error.h"
#include "platform/volume/volume.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

namespace {

// The flags word of every volume file object: volumes and plain files.
constexpr int kFileFlags = plat::volume::kFlagVolumes | plat::volume::kFlagDisk;

const char* const kProductName = "TARVOS";

// Becomes true only when Startup returned 0, and false again in DeinitFileSystem.
std::atomic<bool> volumesStarted{false};
// Exists from the first InitFileSystem to DeinitFileSystem; while it is null, VolumeCall locks
// nothing.
zCCriticalSection* volumeLock = nullptr;

// The string is made on first use and never deleted, so it stays valid during static
// initialisation and destruction.
zSTRING& VolumeFolder() {
    static zSTRING* folder = new zSTRING("\\DATA\\");
    return *folder;
}

// Holds the volume lock for one call into the volume layer.
class VolumeCall {
public:
    VolumeCall() {
        if (volumeLock) volumeLock->Lock();
    }
    ~VolumeCall() {
        if (volumeLock) volumeLock->Unlock();
    }
    VolumeCall(const VolumeCall&) = delete;
    VolumeCall& operator=(const VolumeCall&) = delete;
};

zFILE* MakeFileObject(const zSTRING& path) { return new zFILE_ARFS(path); }

// Lines are read in pieces of this size and the position set back behind the
// line end, rather than one call per byte.
constexpr int kLineChunk = 256;

}  // namespace

// Every file object the factory makes reads through the volumes. zDisk.cpp
// refers to this flag, so that every program using files links the maker
// (the linker would drop an object nothing refers to, installer and all).
extern const bool zarfsFileObjectMakerInstalled;
// The comma expression installs the maker during static initialisation and then yields true. The
// extern declaration above gives this const the external linkage it would otherwise lack.
const bool zarfsFileObjectMakerInstalled = (zCObjectFactory::SetFileObjectMaker(&MakeFileObject), true);

// ---------------------------------------------------------------------------
// The volume layer

bool zFILE_ARFS::InitFileSystem() {
    zFILE::InitFileSystem();
    // A start that failed leaves the lock in place, and the next attempt reuses it.
    if (!volumeLock) volumeLock = new zCCriticalSection();
    if (volumesStarted) return true;

    unsigned char upper[256];
    // One entry for each byte value, taken from zSTRING, so that the volume layer folds names as
    // the engine does. It is handed over before Startup runs.
    for (int i = 0; i < 256; ++i) upper[i] = zSTRING::ToUpperByte(static_cast<unsigned char>(i));
    plat::volume::SetCaseFold(upper);

    std::string host;
    const zSTRING folder = zDiskInternal::AbsoluteOf(VolumeFolder());
    if (plat::fs::ToHostPath(folder, host) != plat::fs::PathStatus::Ok) return false;
    std::vector<std::string> refused;
    int result;
    {
        VolumeCall call;
        result = plat::volume::Startup(kProductName, host, &refused);
    }
    // Refused volumes are reported whether or not the start succeeded, and after the guard's block
    // has released the lock.
    for (const std::string& text : refused) zERR_FAULT(zSTRING("B: VFILE: Volume refused: ") + zSTRING(text));
    if (result == 0) {
        volumesStarted = true;
        for (const std::string& volume : plat::volume::MountedVolumes())
            zERR_MESSAGE(3, 0, zSTRING("B: VFILE: Volume mounted: ") + zSTRING(volume));
    }
    return volumesStarted;
}

bool zFILE_ARFS::DeinitFileSystem() {
    if (volumesStarted) {
        VolumeCall call;
        plat::volume::Shutdown();
        volumesStarted = false;
    }
    // The guard's block has ended by now; deleting the lock inside it would destroy a lock that is
    // still held.
    delete volumeLock;
    volumeLock = nullptr;
    return zFILE::DeinitFileSystem();
}

// ---------------------------------------------------------------------------
// Construction

zFILE_ARFS::zFILE_ARFS() : zFILE_ARFS(zSTRING()) {}

zFILE_ARFS::zFILE_ARFS(const zSTRING& path) : zFILE_FILE(path) { SetFileFlags(kFileFlags); }

zFILE_ARFS::~zFILE_ARFS() {
    EndVolumeSearch();
    CloseVolumeFile();
}

// A handle left over from before a shutdown does not count as open.
bool zFILE_ARFS::IsVolumeOpen() const { return volumesStarted && volumeHandle >= 0; }

void zFILE_ARFS::CloseVolumeFile() {
    // After DeinitFileSystem the handle is only forgotten, since the layer that issued it has shut
    // down.
    if (volumeHandle >= 0 && volumesStarted) {
        VolumeCall call;
        volumeResult = plat::volume::Close(volumeHandle);
    }
    volumeHandle = -1;
    volumeAtEnd = false;
}

void zFILE_ARFS::EndVolumeSearch() {
    // Here 0 means no search, whereas a file handle uses -1 for none.
    if (volumeSearch != 0 && volumesStarted) {
        VolumeCall call;
        plat::volume::FindClose(volumeSearch);
    }
    volumeSearch = 0;
}

// ---------------------------------------------------------------------------
// Paths

zSTRING zFILE_ARFS::GetAbsolutePath() {
    // The result is root-relative, without a drive: with the current directory "\DATA\", "X.TGA"
    // gives "\DATA\X.TGA". DiskAbsolutePath gives the disk form.
    const zSTRING path = GetCompletePath();
    if (!path.empty() && path[0] == '\\') return path;
    return currentDirectory + path;
}

zSTRING zFILE_ARFS::SetToCurrentDirectory() {
    if (!volumesStarted) return zFILE_FILE::SetToCurrentDirectory();
    // Unlike the disk form, the name stays.
    const zSTRING base = GetBaseNamePart();
    const zSTRING extension = GetExtensionPart();
    zSTRING dir = currentDirectory;
    while (!dir.empty() && dir.back() == '\\') dir.pop_back();
    SetCompletePath(dir + "\\");
    SetBaseNamePart(base);
    SetExtensionPart(extension);
    return GetCompletePath();
}

int zFILE_ARFS::ChangeDirectory(bool unused) {
    zFILE_FILE::ChangeDirectory(unused);
    return 0;
}

int zFILE_ARFS::LocateFile(const zSTRING& name, const zSTRING& startDir, bool recursive) {
    volumeResult = -1;
    // Volumes are asked first; an empty name or a result of 0 or less falls through to the disk
    // search with the caller's original arguments.
    if (volumesStarted && !name.empty()) {
        // The start directory as the engine's current directory would become.
        zSTRING start = startDir.Upper();
        std::replace(start.begin(), start.end(), '/', '\\');
        if (start.empty()) {
            start = currentDirectory;
        } else if (start.size() > 1 && start[1] == ':') {
            // A temporary disk file object splits off the drive. The added backslash makes the
            // last component count as a directory, not as a file name.
            zFILE_FILE dir;
            dir.SetCompletePath(start + "\\");
            start = dir.GetDirPathPart();
        } else if (start[0] != '\\') {
            start = currentDirectory + start;
        }
        std::string found;
        {
            VolumeCall call;
            volumeResult = plat::volume::Locate(name, start, recursive, found);
        }
        if (volumeResult > 0) {
            // Only the text before the first '|' is the path; without a '|' the whole text is
            // used.
            SetCompletePath(zSTRING("\\") + zSTRING(found.substr(0, found.find('|'))));
            return 0;
        }
    }
    return zFILE_FILE::LocateFile(name, startDir, recursive);
}

// ---------------------------------------------------------------------------
// Listings

bool zFILE_ARFS::BeginSearch(const zSTRING& pattern) {
    if (!volumesStarted) return zFILE_FILE::BeginSearch(pattern);
    EndVolumeSearch();
    const size_t dot = pattern.rfind('.');
    if (dot != std::string::npos) {
        // The '|' stands for the end of the name: "*.tga" gives ".TGA|", which is found in
        // "X.TGA|" but not in "X.TGA.BAK|". "*.*" gives ".*|" and is cleared to accept every name.
        searchFilter = zSTRING(pattern.substr(dot)) + "|";
        if (searchFilter == ".*|") searchFilter.clear();
        searchFilter.MakeUpperCase();
    } else {
        // "*" lists everything, whatever an earlier listing filtered.
        searchFilter.clear();
    }
    int handle;
    {
        VolumeCall call;
        handle = plat::volume::FindFirst(currentDirectory + pattern, GetFileFlags());
    }
    if (handle < 1) return false;
    volumeSearch = handle;
    // Takes the first entry at once, so true means that this object's path already names a match.
    return ContinueSearch();
}

bool zFILE_ARFS::ContinueSearch() {
    if (!volumesStarted) return zFILE_FILE::ContinueSearch();
    if (volumeSearch == 0) return false;
    // A listing object holds no open volume file.
    CloseVolumeFile();
    for (;;) {
        plat::volume::FindEntry entry;
        int result;
        {
            VolumeCall call;
            result = plat::volume::FindNext(volumeSearch, entry);
        }
        // A negative result ends the listing and frees the search, so further calls return false
        // at the check above.
        if (result < 0) {
            EndVolumeSearch();
            return false;
        }
        const zSTRING name(entry.name);
        if (entry.attributes & plat::volume::kAttributeDirectory) {
            if (!searchFilter.empty() && (name + "|").find(searchFilter) == std::string::npos) continue;
            // The final backslash marks the entry as a directory.
            SetCompletePath(name + "\\");
            return true;
        }
        if (!searchFilter.empty() && (name + "|").Upper().find(searchFilter) == std::string::npos) continue;
        SetCompletePath(name);
        return true;
    }
}

// ---------------------------------------------------------------------------
// Open state

bool zFILE_ARFS::HasOpenHandle() { return IsVolumeOpen() || zFILE_FILE::HasOpenHandle(); }

int zFILE_ARFS::Open(bool write) {
    // Reading needs no separate disk attempt here, as the flags word admits plain files as well as
    // volumes.
    if (!volumesStarted || write) return zFILE_FILE::Open(write);
    // An object that is already open keeps its handle and its read position.
    if (volumeHandle >= 0) return 0;
    if (GetCompletePath().empty()) return zFILE_RESULT_NO_DATA;
    {
        VolumeCall call;
        volumeHandle = plat::volume::Open(GetAbsolutePath(), GetFileFlags());
    }
    if (volumeHandle < 0) {
        volumeHandle = -1;
        zERR_FAULT(zSTRING("B: VFILE: ") + zSTRING(plat::LastError()));
        return zFILE_RESULT_UNKNOWN;
    }
    volumeAtEnd = false;
    return 0;
}

bool zFILE_ARFS::IsPresent() {
    if (!volumesStarted) return zFILE_FILE::IsPresent();
    if (volumeHandle >= 0 || zFILE_FILE::HasOpenHandle()) return true;
    VolumeCall call;
    volumeResult = plat::volume::Exists(GetAbsolutePath(), GetFileFlags());
    return volumeResult > 0;
}

int zFILE_ARFS::Close() {
    // Both forms are closed, as either may be open; the caller gets the disk result, and the
    // volume result stays in volumeResult.
    const int result = zFILE_FILE::Close();
    CloseVolumeFile();
    return result;
}

// ---------------------------------------------------------------------------
// Positions

int zFILE_ARFS::GetFileSize() {
    if (!IsVolumeOpen()) return zFILE_FILE::GetFileSize();
    VolumeCall call;
    volumeResult = plat::volume::Size(volumeHandle);
    return volumeResult;
}

int zFILE_ARFS::GetReadPosition() {
    if (!IsVolumeOpen()) return zFILE_FILE::GetReadPosition();
    VolumeCall call;
    volumeResult = plat::volume::Tell(volumeHandle);
    return volumeResult;
}

int zFILE_ARFS::SetReadPosition(int position) {
    if (!IsVolumeOpen()) return zFILE_FILE::SetReadPosition(position);
    VolumeCall call;
    volumeResult = plat::volume::Seek(volumeHandle, position);
    // Only a seek that succeeded clears the end mark.
    if (volumeResult >= 0) volumeAtEnd = false;
    return 0;
}

int zFILE_ARFS::SeekToEnd() {
    if (!IsVolumeOpen()) return zFILE_FILE::SeekToEnd();
    // Both calls take the lock themselves, so none is held here. AtEnd stays false after the seek
    // until a read comes up short.
    return SetReadPosition(GetFileSize());
}

bool zFILE_ARFS::AtEnd() {
    if (!IsVolumeOpen()) return zFILE_FILE::AtEnd();
    return volumeAtEnd;
}

// ---------------------------------------------------------------------------
// Reading

int zFILE_ARFS::Read(void* data, int size) {
    if (!IsVolumeOpen()) return zFILE_FILE::Read(data, size);
    if (!data || size <= 0) return 0;
    VolumeCall call;
    volumeResult = plat::volume::Read(volumeHandle, data, size);
    // Reading exactly the last bytes does not set the mark: in a 10-byte file a read of 10 leaves
    // AtEnd false, and the next read returns 0 and sets it.
    if (volumeResult >= 0 && volumeResult < size) volumeAtEnd = true;
    return volumeResult;
}

// Needs an open volume file. The line feed stays in out, and a negative limit means no limit.
void zFILE_ARFS::ReadVolumeLine(std::string& out, int limit) {
    out.clear();
    char chunk[kLineChunk];
    while (limit < 0 || static_cast<int>(out.size()) < limit) {
        int want = kLineChunk;
        // With a limit of 1023 the pieces are 256, 256, 256 and 255 bytes.
        if (limit >= 0) want = std::min(want, limit - static_cast<int>(out.size()));
        int got;
        {
            // One lock spans Tell, Read and Seek, so that no other volume call under the lock
            // comes between them.
            VolumeCall call;
            const int start = plat::volume::Tell(volumeHandle);
            got = plat::volume::Read(volumeHandle, chunk, want);
            if (got > 0) {
                const void* feed = std::memchr(chunk, '\n', static_cast<size_t>(got));
                if (feed) {
                    const int used = static_cast<int>(static_cast<const char*>(feed) - chunk) + 1;
                    out.append(chunk, static_cast<size_t>(used));
                    // If the piece began at 100 and its line feed is the third byte, used is 3 and
                    // the next read starts at 103. When the feed is the last byte read, the
                    // position is already right.
                    if (used < got) plat::volume::Seek(volumeHandle, start + used);
                    return;
                }
                out.append(chunk, static_cast<size_t>(got));
            }
        }
        // A read error ends reading as the end does; loops that read until
        // AtEnd would otherwise never stop.
        if (got < want) {
            volumeAtEnd = true;
            return;
        }
    }
}

int zFILE_ARFS::ReadTextLine(char* buffer) {
    if (!IsVolumeOpen()) return zFILE_FILE::ReadTextLine(buffer);
    if (!buffer) return 0;
    // The buffer must hold 1024 bytes: up to 1023 of text, line feed included, and the closing
    // NUL. The rest of a longer line comes with the next call.
    ReadVolumeLine(lineBuffer, 1023);
    std::memcpy(buffer, lineBuffer.c_str(), lineBuffer.size() + 1);
    return 0;
}

int zFILE_ARFS::ReadTextLine(zSTRING& line) {
    if (!IsVolumeOpen()) return zFILE_FILE::ReadTextLine(line);
    // The whole line, however long, as the disk form gives it.
    ReadVolumeLine(lineBuffer, -1);
    while (!lineBuffer.empty() && (lineBuffer.back() == '\n' || lineBuffer.back() == '\r')) lineBuffer.pop_back();
    // Both an empty line and the end of the file give an empty text and 0; only AtEnd tells them
    // apart.
    line.assign(lineBuffer);
    return 0;
}
