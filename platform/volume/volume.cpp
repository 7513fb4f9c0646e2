/*
 * Mounts volume files, merges their indexes into one case-folded file tree and serves reads,
 * listings and searches from it; it also writes and checks volumes. Startup takes each candidate
 * through LoadVolume, where ParseHeader and ParseIndex reject malformed data, and then through
 * MergeVolume, which lets later volumes replace files of earlier ones. The merged tree,
 * descriptors, handles and listings live in one State behind a mutex; the internal helpers that
 * take a State expect the caller to hold it. Open, Exists, FindFirst and Locate need a successful
 * Startup, and Shutdown ends all handles and listings. Writing and checking work without mounted
 * volumes and borrow just the case table.
 */
#include "platform/volume/volume.h"

#include "platform/error/error.h"
#include "platform/fs/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>

namespace plat::volume {

namespace {

// ---- little-endian fields -------------------------------------------------------

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    // Each byte is widened before its shift; shifting a byte of 80 hex or more by 24 as a signed
    // int would not fit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Appends the low byte first: 43 becomes 2B 00 00 00 in hex.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// ---- names --------------------------------------------------------------------------

struct Fold {
    unsigned char table[256];
    // Until SetCaseFold replaces it, the table raises ASCII letters alone ('a', 97, becomes 65)
    // and leaves bytes from 128 up unchanged.
    Fold() {
        for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
};

// Splits an engine path into folded components; "." and ".." are folded away
// and empty components (doubled or leading backslashes) skipped. False for a
// drive letter, a NUL or a ".." above the root.
bool Normalise(std::string_view path, const unsigned char* fold, std::string& out) {
    // Components are collected on a stack so that ".." can take back the one before it:
    // \DATA\TEX\..\SCRIPTS\.\MENU.D pushes DATA and TEX, pops TEX, pushes SCRIPTS and MENU.D, and
    // gives DATA\SCRIPTS\MENU.D.
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&]() -> bool {
        if (part.empty() || part == ".") {
        } else if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
        part.clear();
        return true;
    };
    for (char c : path) {
        if (c == '\0' || c == ':') return false;
        if (c == '\\' || c == '/') {
            if (!flush()) return false;
        } else {
            part.push_back(static_cast<char>(fold[static_cast<unsigned char>(c)]));
        }
    }
    // The last component has no separator after it and needs its own flush; a path ending in ".."
    // can still fail here.
    if (!flush()) return false;
    // The output is touched only after the whole path was accepted. The root itself gives an empty
    // string, so callers that need a file name must test for that.
    out.clear();
    for (const std::string& p : parts) {
        if (!out.empty()) out.push_back('\\');
        out += p;
    }
    return true;
}

// A stored name must already be in the strict form (the case aside).
bool ValidStoredName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    if (name.front() == '\\' || name.back() == '\\') return false;
    size_t start = 0;
    // Each round checks one component, and end + 1 steps past the backslash. For A\B.TXT the parts
    // start at 0 and 2; the next start is 8, beyond the size of 7, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('\\', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    // Normalise splits at a slash and rejects NUL and colon, so a stored name containing one of
    // them could never be looked up.
    for (char c : name)
        if (c == '\0' || c == '/' || c == ':') return false;
    return true;
}

// Maps byte for byte, so the length stays the same and folded keys can be compared directly.
std::string FoldText(std::string_view text, const unsigned char* fold) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(fold[static_cast<unsigned char>(c)]);
    return out;
}

// Drops the last component: DATA\TEX\STONE.TGA gives DATA\TEX, then DATA, then an empty string.
// The loops that climb through directories stop at that empty string.
std::string Parent(const std::string& name) {
    const size_t slash = name.rfind('\\');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}


// ---- parsing a volume ------------------------------------------------------------

struct Header {
    uint32_t count = 0;
    uint32_t indexOffset = 0;
    uint32_t indexSize = 0;
};

struct Entry {
    std::string name;  // folded
    // Counted from the start of the volume file, header included, so it can be used for reading
    // without adding a base.
    uint32_t offset = 0;
    uint32_t size = 0;
};

// Checks the fixed fields before the index is read. The bytes at h are not touched when fileSize
// is too small, so a caller may pass a short file's size with an unfilled buffer.
bool ParseHeader(const uint8_t* h, uint64_t fileSize, Header& out, std::string& error) {
    if (fileSize < kHeaderSize) {
        error = "shorter than a volume header";
        return false;
    }
    if (std::memcmp(h, kMagic, 4) != 0) {
        error = "not a volume (wrong magic)";
        return false;
    }
    if (Get32(h + 4) != kVersion) {
        error = "unknown version " + std::to_string(Get32(h + 4));
        return false;
    }
    // The recorded size must match exactly, which catches a file cut short or extended before its
    // offsets are used.
    if (Get32(h + 20) != fileSize) {
        error = "size field " + std::to_string(Get32(h + 20)) + " but the file has " + std::to_string(fileSize) +
                " bytes";
        return false;
    }
    out.count = Get32(h + 8);
    out.indexOffset = Get32(h + 12);
    out.indexSize = Get32(h + 16);
    // The sum is formed in 64 bits; an offset of FFFFFFF0 hex plus a size could wrap round in 32
    // bits and look small enough.
    if (out.indexOffset < kHeaderSize ||
        static_cast<uint64_t>(out.indexOffset) + out.indexSize > fileSize) {
        error = "index outside the file";
        return false;
    }
    // The smallest record is 2 + 1 + 8 bytes.
    if (static_cast<uint64_t>(out.count) * 11 > out.indexSize) {
        error = "entry count " + std::to_string(out.count) + " does not fit the index";
        return false;
    }
    return true;
}

// Walks the records one after another, checking each field before it moves on. On failure the
// output may hold the records read so far, so callers must use it only after true.
bool ParseIndex(const Header& header, const uint8_t* index, const unsigned char* fold, std::vector<Entry>& out,
                std::string& error) {
    out.clear();
    out.reserve(header.count);
    size_t pos = 0;
    const size_t size = header.indexSize;
    std::set<std::string> names;
    for (uint32_t i = 0; i < header.count; ++i) {
        const std::string where = "entry " + std::to_string(i) + ": ";
        // The position never passes the size, so the subtraction cannot wrap; the same holds for
        // the check of name and fields below.
        if (size - pos < 2) {
            error = where + "index ends inside the record";
            return false;
        }
        const uint32_t length = Get16(index + pos);
        pos += 2;
        // The rest of the index must hold the name and the two four-byte fields after it, so that
        // the reads below stay inside the buffer.
        if (length == 0 || length > kMaxNameLength || size - pos < length + 8u) {
            error = where + "bad name length " + std::to_string(length);
            return false;
        }
        const std::string_view raw(reinterpret_cast<const char*>(index + pos), length);
        pos += length;
        if (!ValidStoredName(raw)) {
            error = where + "invalid name";
            return false;
        }
        Entry e;
        e.name = FoldText(raw, fold);
        e.offset = Get32(index + pos);
        e.size = Get32(index + pos + 4);
        pos += 8;
        // File data must lie between the header and the index. An empty file may stand exactly at
        // the index offset, since offset plus 0 does not exceed it.
        if (e.offset < kHeaderSize || static_cast<uint64_t>(e.offset) + e.size > header.indexOffset) {
            error = where + "data of \"" + e.name + "\" outside the data area";
            return false;
        }
        // Names are compared after folding, so two spellings that differ in case alone count as
        // duplicates.
        if (!names.insert(e.name).second) {
            error = where + "\"" + e.name + "\" stands twice";
            return false;
        }
        out.push_back(std::move(e));
    }
    if (pos != size) {
        error = "index holds " + std::to_string(size - pos) + " bytes after its last record";
        return false;
    }
    // This waits until all names are known, because the file A may be recorded after A\B. Each
    // parent directory is looked up among the file names, and a hit means one path would be both.
    for (const Entry& e : out) {
        for (std::string dir = Parent(e.name); !dir.empty(); dir = Parent(dir)) {
            if (names.count(dir)) {
                error = "\"" + dir + "\" is a file and a directory";
                return false;
            }
        }
    }
    return true;
}

// ---- state --------------------------------------------------------------------------

struct Volume {
    std::string hostPath;
    std::string fileName;
    // Stays open as long as the volume is mounted, and handles on its files borrow it; closing it
    // earlier would break them.
    int fd = -1;
};

struct Location {
    // Index into State::volumes, so entries must not be removed from or reordered in that vector
    // while the volumes are mounted.
    size_t volume = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct OpenFile {
    int fd = -1;
    bool ownsFd = false;  // a plain file's own descriptor
    // Where the file's first byte stands behind the descriptor: 0 for a plain file, the entry's
    // offset for a file in a volume.
    int64_t base = 0;
    int64_t size = 0;
    // Relative to base, and may lie beyond size after a Seek; Read has to allow for that.
    int64_t position = 0;
};

struct Listing {
    // A copy taken by FindFirst, so an open listing does not follow later changes on the disk.
    std::vector<FindEntry> entries;
    size_t next = 0;
};

struct State {
    std::mutex lock;
    Fold fold;
    bool started = false;
    std::string product;
    std::vector<Volume> volumes;
    std::map<std::string, Location> files;  // folded path -> where
    // folded directory ("" the root) -> its children (folded name -> directory?)
    std::map<std::string, std::map<std::string, bool>> children;
    std::unordered_map<int, OpenFile> handles;
    std::unordered_map<int, Listing> listings;
    // File handles start at 0, while listings start at 1, so 0 is a valid file handle but never a
    // listing.
    int nextHandle = 0;
    int nextListing = 1;
};

// Alive until the process ends: the resource loader may still read while
// statics are destroyed.
State& S() {
    // A local static is initialised once even when several threads arrive together, so they all
    // get the same State.
    static State* state = new State();
    return *state;
}

// Stores the message and returns -1, so that a call can report and leave in one statement.
int Fail(const std::string& text) {
    plat::SetLastError(text);
    return -1;
}

int NewHandle(State& s) {
    // Handles are not reused soon, so a stale handle of a closed file does not
    // reach another file.
    for (;;) {
        const int h = s.nextHandle;
        // Wraps to 0 before the increment could overflow. Numbers still in use are skipped by the
        // test below.
        s.nextHandle = s.nextHandle == INT_MAX ? 0 : s.nextHandle + 1;
        if (!s.handles.count(h)) return h;
    }
}

int NewListing(State& s) {
    for (;;) {
        const int h = s.nextListing;
        s.nextListing = s.nextListing == INT_MAX ? 1 : s.nextListing + 1;
        if (!s.listings.count(h)) return h;
    }
}

// Reads exactly count bytes or fails. The offset is passed to pread and the descriptor's own
// position is left alone, which lets many handles share one volume descriptor.
bool ReadAt(int fd, void* destination, size_t count, int64_t offset) {
    auto* out = static_cast<uint8_t*>(destination);
    while (count > 0) {
        const ssize_t n = ::pread(fd, out, count, offset);
        // An interrupted call is simply repeated. A result of 0 means the file ended too early and
        // counts as failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        count -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

// Reads and checks one volume file; the entries come back folded.
bool LoadVolume(State& s, const std::string& hostPath, int& fdOut, std::vector<Entry>& entries, std::string& error) {
    const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // The open descriptor is examined, not the path, so the answer belongs to the very file that
    // is read below.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) error = "not a plain file";
    uint64_t fileSize = ok ? static_cast<uint64_t>(st.st_size) : 0;
    // Offsets and sizes in the format have 32 bits and could not address anything beyond.
    if (ok && fileSize > UINT32_MAX) {
        error = "larger than 4 GB";
        ok = false;
    }
    uint8_t raw[kHeaderSize] = {};
    // A file shorter than the header is not read at all; ParseHeader then refuses it by its size
    // with a more exact message.
    if (ok && fileSize >= kHeaderSize && !ReadAt(fd, raw, kHeaderSize, 0)) {
        error = "cannot be read";
        ok = false;
    }
    Header header;
    // Each later step runs only while ok holds, so the first error text is the one that is kept.
    ok = ok && ParseHeader(raw, fileSize, header, error);
    std::vector<uint8_t> index;
    if (ok) {
        // ParseHeader has shown that the index lies inside the file, so this allocation cannot
        // exceed the file's size.
        index.resize(header.indexSize);
        if (header.indexSize > 0 && !ReadAt(fd, index.data(), header.indexSize, header.indexOffset)) {
            error = "index cannot be read";
            ok = false;
        }
    }
    ok = ok && ParseIndex(header, index.data(), s.fold.table, entries, error);
    if (!ok) {
        ::close(fd);
        return false;
    }
    // The caller owns the descriptor from here on. On failure it was closed above and fdOut keeps
    // its old value.
    fdOut = fd;
    return true;
}

// Adds a checked volume to the merged index; false (nothing changed) when its
// files and the directories of earlier volumes collide.
bool MergeVolume(State& s, size_t volumeIndex, const std::vector<Entry>& entries, std::string& error) {
    // The first pass only tests, so a refusal on the last entry still leaves the tree untouched.
    // Both directions matter: a new file where a directory exists, and a new directory where a
    // file exists.
    for (const Entry& e : entries) {
        if (s.children.count(e.name)) {
            error = "\"" + e.name + "\" is a directory in an earlier volume";
            return false;
        }
        for (std::string dir = Parent(e.name); !dir.empty(); dir = Parent(dir)) {
            if (s.files.count(dir)) {
                error = "\"" + dir + "\" is a file in an earlier volume";
                return false;
            }
        }
    }
    for (const Entry& e : entries) {
        // Assignment replaces a file of the same name, and this is how a later volume patches an
        // earlier one.
        s.files[e.name] = Location{volumeIndex, e.offset, e.size};
        std::string child = e.name;
        bool directory = false;
        // Climbs from the file to the root and enters each level in its parent. DATA\TEX\STONE.TGA
        // adds STONE.TGA as a file under DATA\TEX, then TEX under DATA and DATA under the root as
        // directories. The collision tests ensure that a name already entered keeps its kind.
        for (;;) {
            const std::string dir = Parent(child);
            const size_t cut = dir.empty() ? 0 : dir.size() + 1;
            s.children[dir][child.substr(cut)] = directory;
            if (dir.empty()) break;
            child = dir;
            directory = true;
        }
    }
    return true;
}

// Handles on volume files borrow their descriptors, so only those with ownsFd are closed in the
// first loop; closing the others too would close a volume's descriptor twice. The number counters
// and the case table survive, so handles from before a Shutdown are not reused at once.
void ClearAll(State& s) {
    for (auto& [h, f] : s.handles)
        if (f.ownsFd) ::close(f.fd);
    s.handles.clear();
    s.listings.clear();
    for (Volume& v : s.volumes)
        if (v.fd >= 0) ::close(v.fd);
    s.volumes.clear();
    s.files.clear();
    s.children.clear();
    s.started = false;
}

bool HostOfEngine(const std::string& enginePath, std::string& host) {
    return plat::fs::ToHostPath(enginePath, host) == plat::fs::PathStatus::Ok;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

// ---- set-up ---------------------------------------------------------------------------

void SetCaseFold(const unsigned char* upperTable) {
    // Expects 256 bytes. It has to be called before Startup: the keys of mounted volumes were
    // folded with the old table, and lookups with a new one could miss them.
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    std::memcpy(s.fold.table, upperTable, sizeof s.fold.table);
}

int Startup(const std::string& productName, const std::string& hostFolder, std::vector<std::string>* refused) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // Returns 0 when at least one volume is mounted, 1 when the folder cannot be listed or holds
    // no volume, 2 when all volumes found were refused, and 3 here, before anything is changed.
    if (s.started) return 3;
    s.product = productName;

    std::vector<plat::fs::FileInfo> entries;
    if (!plat::fs::List(hostFolder, entries)) return 1;
    int found = 0;
    for (const plat::fs::FileInfo& info : entries) {
        // The length test keeps the subtraction in the next line from wrapping on names shorter
        // than the extension.
        if (info.directory || info.name.size() < 4) continue;
        if (FoldText(info.name.substr(info.name.size() - 4), s.fold.table) != ".VOL") continue;
        ++found;
        const std::string host = hostFolder + "/" + info.name;
        int fd = -1;
        std::vector<Entry> files;
        std::string error;
        // The entries are merged under the index this volume will have once it is appended below.
        // A refused volume is not appended, so the next one gets the same index.
        if (!LoadVolume(s, host, fd, files, error) || !MergeVolume(s, s.volumes.size(), files, error)) {
            // The descriptor is set when loading succeeded and the merge refused; after a failed
            // load it is already closed and still -1 here.
            if (fd >= 0) ::close(fd);
            if (refused) refused->push_back(info.name + ": " + error);
            continue;
        }
        s.volumes.push_back(Volume{host, info.name, fd});
    }
    if (s.volumes.empty()) {
        ClearAll(s);
        // The count includes refused files, which separates an empty folder from one with damaged
        // volumes.
        return found == 0 ? 1 : 2;
    }
    s.started = true;
    return 0;
}

void Shutdown() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    ClearAll(s);
}

bool IsStarted() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.started;
}

std::vector<std::string> MountedVolumes() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<std::string> out;
    // In mounting order, so for a file present in several volumes the last one listed here
    // provides it.
    for (const Volume& v : s.volumes) out.push_back(v.hostPath);
    return out;
}

// ---- files -----------------------------------------------------------------------------

int Open(const std::string& path, int flags) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started) return Fail(s.product + ": volumes are not started");
    // The disk is tried first, which makes a loose file hide the volumes' entry when both flags
    // are set. A directory or a failed open falls through to the volumes.
    if (flags & kFlagDisk) {
        std::string host;
        if (HostOfEngine(path, host)) {
            const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                struct stat st {};
                if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                    const int h = NewHandle(s);
                    s.handles[h] = OpenFile{fd, true, 0, static_cast<int64_t>(st.st_size), 0};
                    return h;
                }
                ::close(fd);
            }
        }
    }
    if (flags & kFlagVolumes) {
        std::string name;
        if (Normalise(path, s.fold.table, name)) {
            const auto it = s.files.find(name);
            if (it != s.files.end()) {
                const int h = NewHandle(s);
                // The handle covers just the entry's range of the volume: in a volume with a
                // 24-byte header and one file "hi", base is 24 and size is 2.
                s.handles[h] = OpenFile{s.volumes[it->second.volume].fd, false, it->second.offset, it->second.size, 0};
                return h;
            }
        }
    }
    return Fail(s.product + ": file not found: " + Quoted(path));
}

int Close(int handle) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.handles.find(handle);
    if (it == s.handles.end()) return Fail(s.product + ": handle " + std::to_string(handle) + " is not open");
    // A volume's descriptor must stay open for the other files in it, so just a plain file's own
    // one is closed.
    if (it->second.ownsFd) ::close(it->second.fd);
    s.handles.erase(it);
    return 0;
}

int Read(int handle, void* destination, int count) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.handles.find(handle);
    if (it == s.handles.end()) return Fail(s.product + ": handle " + std::to_string(handle) + " is not open");
    if (count < 0 || (count > 0 && !destination)) return Fail(s.product + ": bad read request");
    OpenFile& f = it->second;
    // Limits the request to what is left: with size 6 and position 4, a request for 16 gives 2. At
    // position 9 the difference is -3, which is raised to 0, so nothing is read.
    const int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, f.size - f.position));
    if (n > 0 && !ReadAt(f.fd, destination, static_cast<size_t>(n), f.base + f.position))
        return Fail(s.product + ": read error: " + std::strerror(errno ? errno : EIO));
    // The position moves only after a complete read; after an error the same range can be
    // requested again.
    f.position += n;
    return static_cast<int>(n);
}

int Seek(int handle, int position) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.handles.find(handle);
    if (it == s.handles.end()) return Fail(s.product + ": handle " + std::to_string(handle) + " is not open");
    // As on the disk, a position past the end is kept; reads there deliver nothing.
    if (position < 0) return Fail(s.product + ": negative position " + std::to_string(position));
    it->second.position = position;
    return position;
}

int Tell(int handle) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.handles.find(handle);
    if (it == s.handles.end()) return Fail(s.product + ": handle " + std::to_string(handle) + " is not open");
    return static_cast<int>(it->second.position);
}

int Size(int handle) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.handles.find(handle);
    if (it == s.handles.end()) return Fail(s.product + ": handle " + std::to_string(handle) + " is not open");
    // The result is an int, so a larger file is refused instead of giving a wrong or negative
    // size.
    if (it->second.size > INT_MAX) return Fail(s.product + ": file too large");
    return static_cast<int>(it->second.size);
}

int Exists(const std::string& path, int flags) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // The result has three values: 1 found, 0 absent, -1 not started. A caller that tests it for
    // non-zero would take the error as found.
    if (!s.started) return Fail(s.product + ": volumes are not started");
    if (flags & kFlagDisk) {
        std::string host;
        if (HostOfEngine(path, host) && plat::fs::Exists(host)) return 1;
    }
    if (flags & kFlagVolumes) {
        std::string name;
        // Directories count as well, through the children map; they have no records of their own
        // in a volume.
        if (Normalise(path, s.fold.table, name) && (s.files.count(name) || s.children.count(name))) return 1;
    }
    return 0;
}

// ---- listings ------------------------------------------------------------------------

int FindFirst(const std::string& pattern, int flags) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started) return Fail(s.product + ": volumes are not started");
    std::string text = pattern;
    std::replace(text.begin(), text.end(), '/', '\\');
    const size_t slash = text.rfind('\\');
    const std::string dirText = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    std::string namePattern = slash == std::string::npos ? text : text.substr(slash + 1);
    // A pattern that ends in a backslash lists the whole directory.
    if (namePattern.empty()) namePattern = "*";

    bool dirFound = false;
    std::map<std::string, FindEntry> merged;  // folded name -> entry
    if (flags & kFlagDisk) {
        std::string host;
        std::vector<plat::fs::FileInfo> entries;
        if (HostOfEngine(dirText.empty() ? std::string("\\") : dirText, host) && plat::fs::IsDirectory(host) &&
            plat::fs::List(host, entries)) {
            dirFound = true;
            for (const plat::fs::FileInfo& e : entries) {
                if (!plat::fs::MatchesPattern(e.name, namePattern)) continue;
                // The emplace call keeps an entry that is already there. The disk is handled
                // before the volumes, so its spelling and kind win for a name found in both.
                merged.emplace(FoldText(e.name, s.fold.table),
                               FindEntry{e.name, e.directory ? kAttributeDirectory : 0u});
            }
        }
    }
    std::string dir;
    if ((flags & kFlagVolumes) && Normalise(dirText, s.fold.table, dir)) {
        const auto it = s.children.find(dir);
        if (it != s.children.end()) {
            dirFound = true;
            for (const auto& [name, isDir] : it->second) {
                if (!plat::fs::MatchesPattern(name, namePattern)) continue;
                merged.emplace(name, FindEntry{name, isDir ? kAttributeDirectory : 0u});
            }
        }
    }
    // Fails when neither source has the directory. A directory without matching names succeeds and
    // gives an empty listing.
    if (!dirFound) return Fail(s.product + ": directory not found: " + Quoted(dirText));
    const int h = NewListing(s);
    Listing& listing = s.listings[h];
    // The map is ordered by folded name, so the listing comes out sorted and without duplicates.
    for (auto& [key, entry] : merged) listing.entries.push_back(std::move(entry));
    return h;
}

int FindNext(int listing, FindEntry& entry) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto it = s.listings.find(listing);
    if (it == s.listings.end()) return Fail(s.product + ": listing " + std::to_string(listing) + " is not open");
    Listing& l = it->second;
    // The end of a listing is reported like an error, with -1 and a message, and entry is left
    // unchanged.
    if (l.next >= l.entries.size()) return Fail(s.product + ": no more entries");
    entry = l.entries[l.next++];
    return 0;
}

void FindClose(int listing) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    // An unknown number is ignored, so closing twice does no harm.
    s.listings.erase(listing);
}

// ---- location --------------------------------------------------------------------------

int Locate(const std::string& name, const std::string& startDirectory, bool recursive, std::string& found) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.started) return Fail(s.product + ": volumes are not started");
    std::string wanted, start;
    // An invalid path or an empty name means not found, 0, and no error text is set.
    if (!Normalise(name, s.fold.table, wanted) || wanted.empty() || !Normalise(startDirectory, s.fold.table, start))
        return 0;
    // The trailing backslash ends the prefix at a component, so a search in DATA does not enter
    // DATA2.
    const std::string prefix = start.empty() ? std::string() : start + "\\";
    if (!recursive) {
        const auto it = s.files.find(prefix + wanted);
        if (it == s.files.end()) return 0;
        // The result is the folded path, a bar and the volume's file name, and is written only
        // when something was found.
        found = it->first + "|" + s.volumes[it->second.volume].fileName;
        return 1;
    }
    // The leading backslash makes the match start at a component: STONE.TGA is found in
    // TEX\STONE.TGA but not in KEYSTONE.TGA.
    const std::string tail = "\\" + wanted;
    const std::string* best = nullptr;
    size_t bestDepth = 0;
    const Location* bestAt = nullptr;
    // Keys that share a prefix stand together in the sorted map, so the walk starts at the first
    // of them and stops at the first key without it.
    for (auto it = s.files.lower_bound(prefix); it != s.files.end(); ++it) {
        const std::string& key = it->first;
        if (key.compare(0, prefix.size(), prefix) != 0) break;
        const std::string_view rest = std::string_view(key).substr(prefix.size());
        const bool match = rest == wanted || (rest.size() > tail.size() && rest.substr(rest.size() - tail.size()) == tail);
        if (!match) continue;
        const size_t depth = static_cast<size_t>(std::count(rest.begin(), rest.end(), '\\'));
        // Fewer backslashes after the prefix win: TEX\STONE.TGA with 1 beats TEX\SUB\STONE.TGA
        // with 2. On equal depth the strict comparison keeps the first in sorted order.
        if (!best || depth < bestDepth) {
            best = &key;
            bestDepth = depth;
            bestAt = &it->second;
        }
    }
    if (!best) return 0;
    found = *best + "|" + s.volumes[bestAt->volume].fileName;
    return 1;
}

// ---- writing ----------------------------------------------------------------------------

namespace {

// Builds the whole volume in memory, then writes it to a temporary file that is renamed to the
// target, so a failure on the way does not leave a half-written target.
bool WriteVolumeTo(const std::string& hostVolumePath, const std::vector<SourceFile>& files, std::string& err) {
    unsigned char fold[256];
    {
        State& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        // Working on a copy of the case table frees the lock before the slow file work, and other
        // threads can go on reading.
        std::memcpy(fold, s.fold.table, sizeof fold);
    }

    std::vector<Entry> entries;
    std::set<std::string> names;
    for (const SourceFile& f : files) {
        Entry e;
        // Normalise resolves separators and ".."; ValidStoredName then adds the limits it does not
        // check, an empty result and the maximum length.
        if (!Normalise(f.name, fold, e.name) || !ValidStoredName(e.name)) {
            err = "invalid name " + Quoted(f.name);
            return false;
        }
        if (!names.insert(e.name).second) {
            err = Quoted(e.name) + " stands twice";
            return false;
        }
        entries.push_back(std::move(e));
    }
    for (const Entry& e : entries) {
        for (std::string dir = Parent(e.name); !dir.empty(); dir = Parent(dir)) {
            if (names.count(dir)) {
                err = Quoted(dir) + " is a file and a directory";
                return false;
            }
        }
    }

    // Zero bytes hold the header's place from the start, so the image's size is at each moment the
    // file offset of the next byte. The real header replaces them when the sizes are known.
    std::string image(kHeaderSize, '\0');
    // Entry i describes source file i; the two vectors must keep the same order, which is also the
    // order of the records.
    for (size_t i = 0; i < files.size(); ++i) {
        std::FILE* in = std::fopen(files[i].hostPath.c_str(), "rb");
        if (!in) {
            err = "cannot read " + Quoted(files[i].hostPath);
            return false;
        }
        entries[i].offset = static_cast<uint32_t>(image.size());
        char buffer[65536];
        size_t n = 0;
        uint64_t total = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
            image.append(buffer, n);
            total += n;
            // Leaves the loop as soon as the limit of 2147483647 bytes is passed, so a huge source
            // file is not loaded to its end; the same test below turns this into an error.
            if (image.size() > UINT32_MAX / 2) break;
        }
        // A read result of 0 means either the end or an error, and the stream's error flag tells
        // them apart before it is closed.
        const bool bad = std::ferror(in) != 0;
        std::fclose(in);
        if (bad) {
            err = "cannot read " + Quoted(files[i].hostPath);
            return false;
        }
        if (image.size() > UINT32_MAX / 2) {
            err = "the volume would be too large";
            return false;
        }
        entries[i].size = static_cast<uint32_t>(total);
    }
    const uint32_t indexOffset = static_cast<uint32_t>(image.size());
    for (const Entry& e : entries) {
        Put16(image, static_cast<uint32_t>(e.name.size()));
        image += e.name;
        Put32(image, e.offset);
        Put32(image, e.size);
    }
    std::string header;
    header.append(kMagic, 4);
    Put32(header, kVersion);
    Put32(header, static_cast<uint32_t>(entries.size()));
    Put32(header, indexOffset);
    Put32(header, static_cast<uint32_t>(image.size() - indexOffset));
    Put32(header, static_cast<uint32_t>(image.size()));
    // The header is the four magic bytes and five fields of four bytes, 24 in all. It must be
    // exactly as long as the placeholder, or the offsets recorded above would shift.
    image.replace(0, kHeaderSize, header);

    // A folder that refuses writing is named as such, like every other
    // write of the platform layer.
    const size_t slash = hostVolumePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : hostVolumePath.substr(0, slash);
    std::string temp;
    std::FILE* out = plat::fs::CreateTempBeside(hostVolumePath, temp);
    if (!out) {
        err = "cannot create a file beside " + Quoted(hostVolumePath) + ": " + WriteErrorText(errno, folder, true);
        return false;
    }
    bool ok = std::fwrite(image.data(), 1, image.size(), out) == image.size();
    // The code is saved at once, because closing the file may change errno.
    int failure = ok ? 0 : errno;
    // Buffered bytes may reach the disk only at closing, so a full disk can show up here. The test
    // of ok keeps an earlier failure as the reported one.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && !plat::fs::Rename(temp, hostVolumePath, true)) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        // The target was not replaced in this case, and the temporary file must not stay beside
        // it.
        plat::fs::Remove(temp);
        err = "cannot write " + Quoted(hostVolumePath) + ": " + WriteErrorText(failure ? failure : EIO, folder, true);
        return false;
    }
    return true;
}

// Directories packed so far, by device and inode: one reached again through
// a link is not packed twice (a link back to an ancestor would never end).
using PackedDirectories = std::set<std::pair<uint64_t, uint64_t>>;

bool Collect(const std::string& hostDirectory, const std::string& prefix, const std::string& skip,
             std::vector<SourceFile>& out, int depth, PackedDirectories& visited) {
    // Nesting deeper than this makes the whole packing fail, so no volume is written with part of
    // the tree left out.
    if (depth > 64) return false;
    std::vector<plat::fs::FileInfo> entries;
    if (!plat::fs::List(hostDirectory, entries)) return false;
    for (const plat::fs::FileInfo& e : entries) {
        const std::string host = hostDirectory + "/" + e.name;
        const std::string name = prefix.empty() ? e.name : prefix + "\\" + e.name;
        if (e.directory) {
            // Marks the directory before descending into it. One that was met before is skipped
            // without an error, and its files appear under the first path that reached it.
            if (!visited.emplace(e.device, e.inode).second) continue;
            if (!Collect(host, name, skip, out, depth + 1, visited)) return false;
        } else if (host != skip) {
            // The volume being written may lie inside the packed folder, and skip keeps an older
            // copy of it out. The paths are compared as text, so both must be spelled alike.
            out.push_back(SourceFile{name, host});
        }
    }
    return true;
}

// Declared ahead because CheckImage calls it before its definition further down.
bool CheckImageOf(const uint8_t* data, size_t size, std::string& err);

}  // namespace

bool WriteVolume(const std::string& hostVolumePath, const std::vector<SourceFile>& files) {
    std::string err;
    if (WriteVolumeTo(hostVolumePath, files, err)) return true;
    SetLastError(err);
    return false;
}

bool PackDirectory(const std::string& hostDirectory, const std::string& hostVolumePath) {
    std::vector<SourceFile> files;
    PackedDirectories visited;
    plat::fs::FileInfo self;
    // The starting directory is marked too, so a link inside the tree that leads back to it is not
    // followed.
    if (plat::fs::Stat(hostDirectory, self)) visited.emplace(self.device, self.inode);
    if (!Collect(hostDirectory, std::string(), hostVolumePath, files, 0, visited)) {
        SetLastError("cannot list " + Quoted(hostDirectory));
        return false;
    }
    return WriteVolume(hostVolumePath, files);
}

bool CheckImage(const uint8_t* data, size_t size) {
    std::string err;
    if (CheckImageOf(data, size, err)) return true;
    SetLastError(err);
    return false;
}

namespace {

// Applies the same header and index checks as mounting does, but to bytes in memory. Nothing is
// mounted and the parsed entries are dropped.
bool CheckImageOf(const uint8_t* data, size_t size, std::string& err) {
    if (!data && size > 0) {
        err = "no data";
        return false;
    }
    // Must come before the header check, since the format's fields have 32 bits.
    if (size > UINT32_MAX) {
        err = "larger than 4 GB";
        return false;
    }
    Header header;
    if (size < kHeaderSize) {
        err = "shorter than a volume header";
        return false;
    }
    if (!ParseHeader(data, size, header, err)) return false;
    unsigned char fold[256];
    {
        State& s = S();
        std::lock_guard<std::mutex> guard(s.lock);
        // The table decides which names count as duplicates, so the verdict follows the case table
        // in use at the time of the call.
        std::memcpy(fold, s.fold.table, sizeof fold);
    }
    std::vector<Entry> entries;
    // The index pointer is formed after ParseHeader has confirmed that offset and size lie inside
    // the data.
    return ParseIndex(header, data + header.indexOffset, fold, entries, err);
}

}  // namespace

}  // namespace plat::volume
