#include "platform/fs/fs.h"

#include "platform/error/error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include <signal.h>
#include <strings.h>
#include <cctype>
#include <vector>

namespace plat::fs {

namespace {

// One cached directory: the folded names that exist, each with its real
// spelling, and the directory's modification time when it was listed.
struct DirIndex {
    timespec mtime{};
    timespec listedAt{};
    std::unordered_map<std::string, std::string> byFolded;
    std::unordered_set<std::string> links;  // folded names that are symbolic links
};

// File times advance in clock ticks of a few milliseconds: a name added in
// the same tick as the listing leaves the modification time unchanged. An
// index listed this soon after the directory's last change is not trusted
// to prove a name absent.
constexpr int64_t kSettleNanoseconds = 200'000'000;

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

timespec Now() {
    timespec t{};
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

bool Settled(const DirIndex& index) {
    return Nanoseconds(index.listedAt) - Nanoseconds(index.mtime) >= kSettleNanoseconds;
}

// An open directory descriptor, closed when the last user lets go (a root
// may be rebound while another thread still resolves below the old one).
struct DirHandle {
    int fd = -1;
    explicit DirHandle(int f) : fd(f) {}
    ~DirHandle() {
        if (fd >= 0) ::close(fd);
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
};

struct State {
    std::mutex lock;
    bool rootSet = false;
    std::string rootHost;
    std::string rootEngine;
    std::string rootReal;                  // the root's real path (links resolved)
    std::shared_ptr<DirHandle> rootDir;    // O_PATH descriptor of the root
    unsigned char fold[256];
    std::unordered_map<std::string, DirIndex> cache;

    State() {
        for (int i = 0; i < 256; ++i) fold[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 32 : i);
    }
};

// Alive until the process ends: the resource loader may still open files
// while statics are destroyed.
State& S() {
    static State* state = new State();
    return *state;
}

// A very large tree would keep every directory's names; past this many
// directories the cache starts over.
constexpr size_t kMaxCachedDirectories = 8192;

std::string Fold(std::string_view text, const unsigned char* table) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(table[static_cast<unsigned char>(c)]);
    return out;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool DirectoryTime(const std::string& dir, timespec& mtime) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    mtime = st.st_mtim;
    return true;
}

// Lists the names of a directory into an index (caller holds the lock).
bool BuildIndex(State& s, const std::string& dir, DirIndex& index) {
    const int saved = errno;
    index.listedAt = Now();
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        errno = saved;
        return false;
    }
    std::vector<std::string> names;
    index.links.clear();
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
        bool link = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
            struct stat ls {};
            link = ::fstatat(::dirfd(d), e->d_name, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode);
        }
        if (link) index.links.insert(Fold(e->d_name, s.fold));
    }
    struct stat st {};
    if (::fstat(::dirfd(d), &st) == 0) index.mtime = st.st_mtim;
    ::closedir(d);
    // Of several names that differ only in case, the first in byte order wins.
    std::sort(names.begin(), names.end());
    index.byFolded.clear();
    for (const std::string& n : names) index.byFolded.emplace(Fold(n, s.fold), n);
    errno = saved;
    return true;
}

void StoreIndex(State& s, const std::string& dir, DirIndex&& index) {
    if (s.cache.size() >= kMaxCachedDirectories) s.cache.clear();
    s.cache[dir] = std::move(index);
}

// The real spelling of one component inside a host directory, or false;
// link tells whether the listing saw a symbolic link there.
bool FindName(State& s, const std::string& dir, const std::string& component, std::string& real, bool& link) {
    const std::string folded = Fold(component, s.fold);
    auto it = s.cache.find(dir);
    if (it == s.cache.end()) {
        DirIndex index;
        if (!BuildIndex(s, dir, index)) return false;
        it = s.cache.emplace(dir, std::move(index)).first;
        if (s.cache.size() > kMaxCachedDirectories) {
            DirIndex keep = std::move(it->second);
            s.cache.clear();
            it = s.cache.emplace(dir, std::move(keep)).first;
        }
    }
    if (auto hit = it->second.byFolded.find(folded); hit != it->second.byFolded.end()) {
        real = hit->second;
        link = it->second.links.count(folded) != 0;
        return true;
    }
    // Not known: another program may have added it since the listing.
    timespec now{};
    if (!DirectoryTime(dir, now) || (SameTime(now, it->second.mtime) && Settled(it->second))) return false;
    if (!BuildIndex(s, dir, it->second)) {
        s.cache.erase(it);
        return false;
    }
    if (auto hit = it->second.byFolded.find(folded); hit != it->second.byFolded.end()) {
        real = hit->second;
        link = it->second.links.count(folded) != 0;
        return true;
    }
    return false;
}

// Bookkeeping after this program changed a directory (caller holds no lock).
void NoteAdded(const std::string& path) {
    State& s = S();
    const std::string dir = Parent(path);
    const std::string name = BaseName(path);
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.cache.find(dir);
    if (it == s.cache.end()) return;
    timespec now{};
    if (!DirectoryTime(dir, now)) {
        s.cache.erase(it);
        return;
    }
    it->second.mtime = now;
    it->second.listedAt = Now();
    auto [slot, added] = it->second.byFolded.emplace(Fold(name, s.fold), name);
    if (!added && name < slot->second) slot->second = name;
}

void NoteRemoved(const std::string& path) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.cache.erase(Parent(path));
    // A removed or renamed directory takes its cached subtree with it.
    const std::string prefix = path + "/";
    for (auto it = s.cache.begin(); it != s.cache.end();) {
        if (it->first == path || it->first.compare(0, prefix.size(), prefix) == 0) it = s.cache.erase(it);
        else ++it;
    }
}

// Records a failure for plat::LastError(); errno stays as the call left it.
bool Failed(const char* what, const std::string& path) {
    SetLastErrorFromErrno(what, path);
    return false;
}

// A failed write: a refusal names the folder (or file) that refused it.
bool WriteFailed(const char* what, const std::string& subject, const std::string& place, bool folder) {
    SetLastWriteErrorFromErrno(what, subject, place, folder);
    return false;
}

std::string WorkingDirectory() {
    std::string buf(4096, '\0');
    if (!::getcwd(buf.data(), buf.size())) return ".";
    buf.resize(std::strlen(buf.c_str()));
    return buf;
}

// Splits at backslashes and folds "." and ".." away. False when ".." would
// climb above the start.
bool Normalise(std::string_view path, std::vector<std::string>& parts) {
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('\\', pos);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(pos, end - pos);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        pos = end + 1;
    }
    return true;
}

bool FillInfo(int dirFd, const char* name, FileInfo& info, int flags) {
    struct statx sx {};
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        info.directory = S_ISDIR(sx.stx_mode);
        info.readOnly = (sx.stx_mode & 0222) == 0;
        info.size = static_cast<int64_t>(sx.stx_size);
        info.accessed = sx.stx_atime.tv_sec;
        info.modified = sx.stx_mtime.tv_sec;
        info.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        info.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        info.inode = sx.stx_ino;
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, flags) != 0) return false;
    info.directory = S_ISDIR(st.st_mode);
    info.readOnly = (st.st_mode & 0222) == 0;
    info.size = static_cast<int64_t>(st.st_size);
    info.accessed = st.st_atim.tv_sec;
    info.modified = st.st_mtim.tv_sec;
    info.created = st.st_ctim.tv_sec;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return true;
}


// ---- confinement below the root -------------------------------------------

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    std::free(real);
    return out;
}

bool IsBelow(const std::string& path, const std::string& dir) {
    if (dir == "/") return !path.empty() && path[0] == '/';
    return path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// Whether what an open, a creation or a removal of host would reach lies
// below realDir (a real path). Missing components count by their nearest
// existing ancestor; a dangling link counts by where it points, since
// creating through it would make its target.
bool RealLocationBelow(const std::string& host, const std::string& realDir) {
    std::string probe = host;
    int hops = 0;
    for (;;) {
        const std::string real = RealPath(probe);
        if (!real.empty()) return IsBelow(real, realDir);
        // A component that cannot be searched stops the call itself.
        if (errno != ENOENT && errno != ENOTDIR) return IsBelow(probe, realDir);
        struct stat st {};
        if (::lstat(probe.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(probe.c_str(), target, sizeof target - 1);
            if (n <= 0 || ++hops > 40) return false;
            target[n] = '\0';
            probe = target[0] == '/' ? std::string(target) : Join(Parent(probe), target);
            continue;
        }
        const std::string up = Parent(probe);
        if (up == probe) return false;
        probe = up;
    }
}

// A host path below the bound root: the root's descriptor and the rest.
// Paths elsewhere (engine-made paths outside the data tree, or any path
// while no root is bound) are not confined.
struct Place {
    std::shared_ptr<DirHandle> root;
    std::string realRoot;
    std::string rel;  // "." for the root itself
};

Place Locate(const std::string& host) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    Place place;
    if (!s.rootSet || !s.rootDir) return place;
    const std::string& r = s.rootHost;
    if (host == r) place.rel = ".";
    else if (IsBelow(host, r)) place.rel = host.substr(r == "/" ? 1 : r.size() + 1);
    else return place;
    place.root = s.rootDir;
    place.realRoot = s.rootReal;
    return place;
}

// 1: openat2 works, -1: the kernel lacks it, 0: not yet known.
std::atomic<int> openat2State{0};

int OpenAt2Beneath(int dirFd, const char* path, int flags, mode_t mode) {
    open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dirFd, path, &how, sizeof how));
}

// open(2) of a host path that never reaches outside the root: EXDEV when
// its real location would leave it.
int OpenConfined(const std::string& host, int flags, mode_t mode) {
    const Place place = Locate(host);
    if (!place.root) return ::open(host.c_str(), flags | O_CLOEXEC, mode);
    if (openat2State.load() >= 0) {
        const int fd = OpenAt2Beneath(place.root->fd, place.rel.c_str(), flags, mode);
        if (fd >= 0) {
            openat2State.store(1);
            return fd;
        }
        if (errno == ENOSYS) openat2State.store(-1);
        else if (errno != EXDEV) return -1;
        // EXDEV: a link leaves the root, or is absolute; the real location
        // decides (an absolute link may still point inside).
    }
    if (!RealLocationBelow(host, place.realRoot)) {
        errno = EXDEV;
        return -1;
    }
    const std::string real = RealPath(host);
    if (!real.empty()) return ::open(real.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
    // Not there yet: made in the parent's real place, never through a link.
    const std::string parent = RealPath(Parent(host));
    if (parent.empty()) return -1;
    if (!IsBelow(parent, place.realRoot)) {
        errno = EXDEV;
        return -1;
    }
    return ::open(Join(parent, BaseName(host)).c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

// The confined directory that holds host, and the name inside it. The root
// itself has no parent here.
int OpenParent(const std::string& host, std::string& name) {
    name = BaseName(host);
    if (name.empty() || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    const Place place = Locate(host);
    if (place.root && place.rel == ".") {
        errno = EACCES;
        return -1;
    }
    return OpenConfined(Parent(host), O_PATH | O_DIRECTORY, 0);
}

bool StatConfined(const std::string& host, FileInfo& info) {
    const Fd fd(OpenConfined(host, O_PATH, 0));
    return fd.fd >= 0 && FillInfo(fd.fd, "", info, AT_EMPTY_PATH);
}

int OpenFlags(const char* mode) {
    const bool plus = std::strchr(mode, '+') != nullptr;
    int flags = 0;
    switch (mode[0]) {
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: flags = plus ? O_RDWR : O_RDONLY; break;
    }
    if (std::strchr(mode, 'x')) flags |= O_EXCL;
    return flags;
}

bool WritesMode(const char* mode) {
    return std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+');
}

}  // namespace

// ---- the root ---------------------------------------------------------------

std::string SetRoot(const std::string& hostDirectory, const std::string& engineRoot) {
    std::string host = hostDirectory;
    if (host.empty()) return {};
    if (host == ".") host = WorkingDirectory();
    else if (host[0] != '/') host = Join(WorkingDirectory(), host);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    if (!IsDirectory(host)) return {};

    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string engine = engineRoot;
    if (engine.empty()) {
        engine = "C:" + host;
        if (engine == "C:/") engine = "C:";
    }
    std::replace(engine.begin(), engine.end(), '/', '\\');
    engine = Fold(engine, s.fold);
    if (engine.size() < 2 || engine[1] != ':') engine = "C:" + (engine.empty() || engine[0] == '\\' ? engine : "\\" + engine);
    while (engine.size() > 2 && engine.back() == '\\') engine.pop_back();
    const int fd = ::open(host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    s.rootDir = std::make_shared<DirHandle>(fd);
    s.rootReal = RealPath(host);
    if (s.rootReal.empty()) s.rootReal = host;
    s.rootHost = host;
    s.rootEngine = engine;
    s.rootSet = true;
    return engine;
}

void ClearRoot() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.rootSet = false;
    s.rootHost.clear();
    s.rootEngine.clear();
    s.rootReal.clear();
    s.rootDir.reset();
    s.cache.clear();
}

std::string RootHostDirectory() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.rootSet ? s.rootHost : WorkingDirectory();
}

std::string RootEngineText() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.rootEngine;
}

void SetCaseFold(const unsigned char* upperTable) {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    std::memcpy(s.fold, upperTable, sizeof s.fold);
    s.cache.clear();
}

// ---- paths ------------------------------------------------------------------

const char* PathStatusText(PathStatus status) {
    switch (status) {
    case PathStatus::Ok: return "ok";
    case PathStatus::ForeignDrive: return "drive is not the root directory's drive";
    case PathStatus::OutsideRoot: return "path leaves the root directory";
    }
    return "?";
}

PathStatus ToHostPath(std::string_view enginePath, std::string& hostPath) {
    std::string path(enginePath);
    std::replace(path.begin(), path.end(), '/', '\\');

    State& s = S();
    std::unique_lock<std::mutex> guard(s.lock);
    const std::string root = s.rootSet ? s.rootHost : WorkingDirectory();

    std::vector<std::string> parts;
    if (path.size() >= 2 && path[1] == ':') {
        if (!s.rootSet || s.fold[static_cast<unsigned char>(path[0])] !=
                              s.fold[static_cast<unsigned char>(s.rootEngine[0])])
            return PathStatus::ForeignDrive;
        std::vector<std::string> rootParts;
        Normalise(std::string_view(s.rootEngine).substr(2), rootParts);
        if (!Normalise(std::string_view(path).substr(2), parts) || parts.size() < rootParts.size())
            return PathStatus::OutsideRoot;
        for (size_t i = 0; i < rootParts.size(); ++i)
            if (Fold(parts[i], s.fold) != Fold(rootParts[i], s.fold)) return PathStatus::OutsideRoot;
        parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(rootParts.size()));
    } else if (!Normalise(path, parts)) {
        return PathStatus::OutsideRoot;
    }

    std::string host = root;
    size_t i = 0;
    bool throughLink = false;
    for (; i < parts.size(); ++i) {
        std::string real;
        bool link = false;
        if (!FindName(s, host, parts[i], real, link)) break;
        throughLink = throughLink || link;
        host = Join(host, real);
    }
    // Every component found in the listings and none a link: the path is
    // below the root as it stands. (A link put in place since the listing is
    // refused by the calls that open, create or remove.)
    if (i == parts.size() && !throughLink) {
        hostPath = std::move(host);
        return PathStatus::Ok;
    }
    for (; i < parts.size(); ++i) host = Join(host, parts[i]);
    // A link on the way, or a missing part that a dangling link may name,
    // may lead out of the root: the real location decides, as for "..".
    std::string realRoot = s.rootSet ? s.rootReal : RealPath(root);
    if (realRoot.empty()) realRoot = root;
    guard.unlock();
    const int saved = errno;
    const bool inside = RealLocationBelow(host, realRoot);
    errno = saved;
    if (!inside) return PathStatus::OutsideRoot;
    hostPath = std::move(host);
    return PathStatus::Ok;
}

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    if (pattern == "*.*" || pattern == "*") return true;
    const unsigned char* f = S().fold;
    auto eq = [f](char a, char b) { return f[static_cast<unsigned char>(a)] == f[static_cast<unsigned char>(b)]; };
    // Iterative glob with one backtrack point for the last '*'.
    size_t n = 0, p = 0, starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && eq(pattern[p], name[n])))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// ---- status and listings ----------------------------------------------------

bool Stat(const std::string& hostPath, FileInfo& info) {
    info.name = BaseName(hostPath);
    return StatConfined(hostPath, info);
}

bool Exists(const std::string& hostPath) {
    FileInfo info;
    return StatConfined(hostPath, info);
}

bool IsDirectory(const std::string& hostPath) {
    FileInfo info;
    return StatConfined(hostPath, info) && info.directory;
}

bool IsReadOnly(const std::string& hostPath) {
    FileInfo info;
    return StatConfined(hostPath, info) && info.readOnly;
}

bool List(const std::string& hostDirectory, std::vector<FileInfo>& entries) {
    entries.clear();
    const timespec listedAt = Now();
    const int fd = OpenConfined(hostDirectory, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return Failed("list", hostDirectory);
    DIR* d = ::fdopendir(fd);
    if (!d) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return Failed("list", hostDirectory);
    }
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        FileInfo info;
        info.name = e->d_name;
        bool link = e->d_type == DT_LNK;
        if (e->d_type == DT_UNKNOWN) {
            struct stat ls {};
            link = ::fstatat(fd, e->d_name, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode);
        }
        if (link) {
            // A link is described by its target, and only when that lies
            // below the root.
            const Fd target(OpenConfined(Join(hostDirectory, e->d_name), O_PATH, 0));
            if (target.fd < 0 || !FillInfo(target.fd, "", info, AT_EMPTY_PATH)) continue;
            info.link = true;
        } else if (!FillInfo(fd, e->d_name, info, AT_SYMLINK_NOFOLLOW)) {
            continue;  // vanished meanwhile
        }
        entries.push_back(std::move(info));
    }
    timespec mtime{};
    bool haveTime = false;
    struct stat dirStat {};
    if (::fstat(fd, &dirStat) == 0) {
        mtime = dirStat.st_mtim;
        haveTime = true;
    }
    ::closedir(d);

    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(Fold(entries[i].name, s.fold), i);
    std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return entries[a.second].name < entries[b.second].name;
    });
    std::vector<FileInfo> sorted;
    sorted.reserve(entries.size());
    for (const auto& k : keys) sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);

    // The listing doubles as a fresh index of the directory (links left out
    // above are not indexed either; the path check refuses them anyway).
    if (haveTime) {
        DirIndex index;
        index.listedAt = listedAt;
        index.mtime = mtime;
        std::vector<const std::string*> names;
        for (const FileInfo& e : entries) names.push_back(&e.name);
        std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        for (const std::string* n : names) index.byFolded.emplace(Fold(*n, s.fold), *n);
        for (const FileInfo& e : entries)
            if (e.link) index.links.insert(Fold(e.name, s.fold));
        StoreIndex(s, hostDirectory, std::move(index));
    }
    return true;
}

LocalTime ToLocalTime(int64_t secondsSince1970) {
    const time_t t = static_cast<time_t>(secondsSince1970);
    struct tm tmv {};
    LocalTime out;
    if (!::localtime_r(&t, &tmv)) return out;
    out.year = tmv.tm_year + 1900;
    out.month = tmv.tm_mon + 1;
    out.day = tmv.tm_mday;
    out.hour = tmv.tm_hour;
    out.minute = tmv.tm_min;
    out.second = tmv.tm_sec;
    return out;
}

// ---- changes ----------------------------------------------------------------

namespace {

// A C stream over an open descriptor; when that fails the descriptor is
// closed and errno tells why.
std::FILE* StreamOverFd(int fd, const char* mode) {
    std::FILE* f = ::fdopen(fd, mode);
    if (!f) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

}  // namespace

std::FILE* OpenStream(const std::string& hostPath, const char* mode) {
    // A mode that only reads needs no look before the open: the open itself
    // tells whether the file is there, and what it opened is checked.
    if (!WritesMode(mode)) {
        // Without blocking: a pipe would wait for a writer here.
        const int fd = OpenConfined(hostPath, O_RDONLY | O_NONBLOCK, 0);
        if (fd >= 0) {
            struct stat st {};
            const bool stated = ::fstat(fd, &st) == 0;
            if (stated && S_ISDIR(st.st_mode)) {
                ::close(fd);
                errno = EISDIR;
                Failed("open", hostPath);
                return nullptr;
            }
            // Only plain files are read: a device may never end, a pipe
            // never begin.
            if (stated && !S_ISREG(st.st_mode)) {
                ::close(fd);
                errno = ENODEV;
                Failed("open", hostPath);
                return nullptr;
            }
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return StreamOverFd(fd, mode);
        }
        if (errno == ENOENT) {
            Failed("open", hostPath);
            return nullptr;
        }
        // Anything else (no permission to read, a confinement refusal) takes
        // the general way below, which reports it as it always has.
    }
    bool existed = false;
    {
        const Fd probe(OpenConfined(hostPath, O_PATH, 0));
        if (probe.fd >= 0) {
            existed = true;
            struct stat st {};
            // A directory is no file; a read-only file is not written.
            if (::fstat(probe.fd, &st) == 0 &&
                (S_ISDIR(st.st_mode) || (WritesMode(mode) && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0))) {
                // A folder is said to be one, not a place without permission.
                errno = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
                if (S_ISDIR(st.st_mode)) Failed("open", hostPath);
                else WriteFailed("open", hostPath, hostPath, false);
                return nullptr;
            }
        } else if (errno != ENOENT) {
            Failed("open", hostPath);
            return nullptr;
        }
    }
    const int fd = OpenConfined(hostPath, OpenFlags(mode), 0666);
    if (fd < 0) {
        if (WritesMode(mode) && IsWriteRefused(errno))
            WriteFailed("open", hostPath, existed ? hostPath : Parent(hostPath), !existed);
        else Failed("open", hostPath);
        return nullptr;
    }
    std::FILE* f = StreamOverFd(fd, mode);
    if (!f) return nullptr;
    if (!existed) {
        const int saved = errno;
        NoteAdded(hostPath);
        errno = saved;
    }
    if (!f) Failed("open", hostPath);
    return f;
}

int PermissionBits(const std::string& hostPath) {
    const Fd fd(OpenConfined(hostPath, O_PATH, 0));
    struct stat st {};
    if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

int64_t StreamSize(std::FILE* stream) {
    struct stat st {};
    if (!stream || ::fstat(::fileno(stream), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

int PermissionBits(std::FILE* stream) {
    struct stat st {};
    if (!stream || ::fstat(::fileno(stream), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
}

std::string TempSuffix() {
    static std::atomic_uint counter{0};
    char tag[48];
    std::snprintf(tag, sizeof tag, ".%lx-%x.tmp", static_cast<unsigned long>(::getpid()), counter.fetch_add(1));
    return tag;
}

namespace {

// The process that wrote a temporary file of either form; 0 for any other name.
pid_t TempFileOwner(const std::string& name) {
    constexpr size_t kTail = 4;  // ".tmp"
    if (name.size() <= kTail + 4 || strcasecmp(name.c_str() + name.size() - kTail, ".tmp") != 0) return 0;
    const std::string stem = name.substr(0, name.size() - kTail);
    const size_t dot = stem.rfind('.');
    const size_t dash = stem.rfind('-');
    if (dot == std::string::npos || dot == 0 || dash == std::string::npos || dash < dot + 2 || dash + 1 == stem.size())
        return 0;
    if (dot == 1 && stem[0] == '.') return 0;  // nothing left of the target's name
    auto hex = [](const std::string& text) {
        return !text.empty() && text.size() <= 8 && std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        });
    };
    const std::string pid = stem.substr(dot + 1, dash - dot - 1);
    if (!hex(pid) || !hex(stem.substr(dash + 1))) return 0;
    return static_cast<pid_t>(std::strtoul(pid.c_str(), nullptr, 16));
}

bool ProcessGone(pid_t pid) { return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH; }

int RemoveStaleTempsIn(int dirFd, const std::string& hostDirectory, int depth) {
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    int removed = 0;
    std::vector<std::string> subdirs;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth > 0) subdirs.push_back(name);
        } else if (S_ISREG(st.st_mode) && ProcessGone(TempFileOwner(name))) {
            if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) {
                NoteRemoved(Join(hostDirectory, name));
                ++removed;
            }
        }
    }
    for (const std::string& name : subdirs) {
        const int fd = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) removed += RemoveStaleTempsIn(fd, Join(hostDirectory, name), depth - 1);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

int RemoveStaleTemps(const std::string& hostDirectory, int depth) {
    const int fd = ::open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return RemoveStaleTempsIn(fd, hostDirectory, depth);
}

std::FILE* CreateTempBeside(const std::string& hostPath, std::string& tempPath, int mode) {
    std::string base;
    const Fd dir(OpenParent(hostPath, base));
    if (dir.fd < 0) {
        Failed("create", hostPath);
        return nullptr;
    }
    if (mode < 0) mode = PermissionBits(hostPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "." + base + TempSuffix();
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const std::string path = Join(Parent(hostPath), name);
        const int fd = ::openat(dir.fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            WriteFailed("create", path, Parent(hostPath), true);
            return nullptr;
        }
        // The exact bits, not narrowed by the umask: the rewrite of a file
        // is exactly as private as the file was.
        if (mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode & 07777) | S_IRUSR | S_IWUSR) != 0) {
            const int saved = errno;
            ::close(fd);
            ::unlinkat(dir.fd, name.c_str(), 0);
            errno = saved;
            Failed("create", path);
            return nullptr;
        }
        std::FILE* f = ::fdopen(fd, "w+b");
        if (!f) {
            const int saved = errno;
            ::close(fd);
            ::unlinkat(dir.fd, name.c_str(), 0);
            errno = saved;
            Failed("create", path);
            return nullptr;
        }
        tempPath = path;
        NoteAdded(path);
        return f;
    }
    errno = EEXIST;
    Failed("create", Join(Parent(hostPath), "." + base + ".*.tmp"));
    return nullptr;
}

bool MakeDirectory(const std::string& hostPath) {
    std::string name;
    const Fd dir(OpenParent(hostPath, name));
    if (dir.fd < 0 || ::mkdirat(dir.fd, name.c_str(), 0777) != 0) return Failed("make directory", hostPath);
    NoteAdded(hostPath);
    return true;
}

bool RemoveDirectory(const std::string& hostPath) {
    std::string name;
    const Fd dir(OpenParent(hostPath, name));
    if (dir.fd < 0 || ::unlinkat(dir.fd, name.c_str(), AT_REMOVEDIR) != 0) return Failed("remove directory", hostPath);
    NoteRemoved(hostPath);
    return true;
}

bool Remove(const std::string& hostPath) {
    std::string name;
    const Fd dir(OpenParent(hostPath, name));
    if (dir.fd < 0 || ::unlinkat(dir.fd, name.c_str(), 0) != 0) return Failed("remove", hostPath);
    NoteRemoved(hostPath);
    return true;
}

bool Rename(const std::string& from, const std::string& to, bool replace) {
    std::string fromName, toName;
    const Fd fromDir(OpenParent(from, fromName));
    if (fromDir.fd < 0) return Failed("rename", from);
    const Fd toDir(OpenParent(to, toName));
    if (toDir.fd < 0) return Failed("rename to", to);
    int rc;
    if (replace) {
        rc = ::renameat(fromDir.fd, fromName.c_str(), toDir.fd, toName.c_str());
    } else {
        rc = ::renameat2(fromDir.fd, fromName.c_str(), toDir.fd, toName.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse by itself; look first.
            struct stat st {};
            if (::fstatat(toDir.fd, toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                errno = EEXIST;
                return Failed("rename to", to);
            }
            rc = ::renameat(fromDir.fd, fromName.c_str(), toDir.fd, toName.c_str());
        }
    }
    if (rc != 0) return WriteFailed("rename", from + " to " + to, Parent(to), true);
    NoteRemoved(from);
    NoteRemoved(to);  // a replaced target's cached subtree is gone too
    NoteAdded(to);
    return true;
}

bool MakeWritable(const std::string& hostPath) {
    std::string name;
    const Fd dir(OpenParent(hostPath, name));
    struct stat st {};
    if (dir.fd < 0 || ::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Failed("make writable", hostPath);
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return Failed("make writable", hostPath);
    }
    // The change itself does not follow a link either (one may have been
    // put in the file's place since the look).
    if (::fchmodat(dir.fd, name.c_str(), (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0)
        return Failed("make writable", hostPath);
    return true;
}

bool KernelConfines() {
    if (openat2State.load() == 0) {
        const int fd = OpenAt2Beneath(AT_FDCWD, ".", O_PATH, 0);
        if (fd >= 0) ::close(fd);
        openat2State.store(fd >= 0 ? 1 : -1);
    }
    return openat2State.load() > 0;
}

void UseKernelConfinement(bool on) { openat2State.store(on ? 0 : -1); }

void ForgetCache() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.cache.clear();
}

}  // namespace plat::fs
