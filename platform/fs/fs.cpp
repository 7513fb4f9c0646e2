#include "platform/fs/fs.h"

#include "platform/error/error.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace plat::fs {

namespace {

// One cached directory: the folded names that exist, each with its real
// spelling, and the directory's modification time when it was listed.
struct DirIndex {
    timespec mtime{};
    timespec listedAt{};
    std::unordered_map<std::string, std::string> byFolded;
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

struct State {
    std::mutex lock;
    bool rootSet = false;
    std::string rootHost;
    std::string rootEngine;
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
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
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

// The real spelling of one component inside a host directory, or false.
bool FindName(State& s, const std::string& dir, const std::string& component, std::string& real) {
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

bool FillInfo(int dirFd, const char* name, FileInfo& info) {
    struct statx sx {};
    if (::statx(dirFd, name, 0, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
        info.directory = S_ISDIR(sx.stx_mode);
        info.readOnly = (sx.stx_mode & 0222) == 0;
        info.size = static_cast<int64_t>(sx.stx_size);
        info.accessed = sx.stx_atime.tv_sec;
        info.modified = sx.stx_mtime.tv_sec;
        info.created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
        return true;
    }
    if (errno != ENOSYS) return false;
    struct stat st {};
    if (::fstatat(dirFd, name, &st, 0) != 0) return false;
    info.directory = S_ISDIR(st.st_mode);
    info.readOnly = (st.st_mode & 0222) == 0;
    info.size = static_cast<int64_t>(st.st_size);
    info.accessed = st.st_atim.tv_sec;
    info.modified = st.st_mtim.tv_sec;
    info.created = st.st_ctim.tv_sec;
    return true;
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
    for (; i < parts.size(); ++i) {
        std::string real;
        if (!FindName(s, host, parts[i], real)) break;
        host = Join(host, real);
    }
    for (; i < parts.size(); ++i) host = Join(host, parts[i]);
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
    return FillInfo(AT_FDCWD, hostPath.c_str(), info);
}

bool Exists(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsReadOnly(const std::string& hostPath) {
    struct stat st {};
    return ::stat(hostPath.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

bool List(const std::string& hostDirectory, std::vector<FileInfo>& entries) {
    entries.clear();
    const timespec listedAt = Now();
    DIR* d = ::opendir(hostDirectory.c_str());
    if (!d) return Failed("list", hostDirectory);
    const int fd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        FileInfo info;
        info.name = e->d_name;
        if (!FillInfo(fd, e->d_name, info)) continue;  // vanished, or a dangling link
        entries.push_back(std::move(info));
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

    // The listing doubles as a fresh index of the directory.
    DirIndex index;
    index.listedAt = listedAt;
    if (DirectoryTime(hostDirectory, index.mtime)) {
        std::vector<const std::string*> names;
        for (const FileInfo& e : entries) names.push_back(&e.name);
        std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
        for (const std::string* n : names) index.byFolded.emplace(Fold(*n, s.fold), *n);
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

std::FILE* OpenStream(const std::string& hostPath, const char* mode) {
    bool existed = true;
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) == 0) {
        // A directory is no file; a read-only file is not written.
        if (S_ISDIR(st.st_mode) || (WritesMode(mode) && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0)) {
            errno = EACCES;
            Failed("open", hostPath);
            return nullptr;
        }
    } else {
        existed = false;
    }
    const std::string m = std::string(mode) + "e";
    std::FILE* f = std::fopen(hostPath.c_str(), m.c_str());
    if (f && !existed) {
        const int saved = errno;
        NoteAdded(hostPath);
        errno = saved;
    }
    if (!f) Failed("open", hostPath);
    return f;
}

std::FILE* CreateTempBeside(const std::string& hostPath, std::string& tempPath) {
    static std::atomic_uint counter{0};
    const std::string dir = Parent(hostPath);
    const std::string base = BaseName(hostPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[48];
        std::snprintf(tag, sizeof tag, ".%lx%x.tmp", static_cast<unsigned long>(::getpid()),
                      counter.fetch_add(1));
        std::string name = "." + base + tag;
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        const std::string path = Join(dir, name);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            Failed("create", path);
            return nullptr;
        }
        std::FILE* f = ::fdopen(fd, "w+b");
        if (!f) {
            const int saved = errno;
            ::close(fd);
            ::unlink(path.c_str());
            errno = saved;
            Failed("create", path);
            return nullptr;
        }
        tempPath = path;
        NoteAdded(path);
        return f;
    }
    errno = EEXIST;
    Failed("create", Join(dir, "." + base + ".*.tmp"));
    return nullptr;
}

bool MakeDirectory(const std::string& hostPath) {
    if (::mkdir(hostPath.c_str(), 0777) != 0) return Failed("make directory", hostPath);
    NoteAdded(hostPath);
    return true;
}

bool RemoveDirectory(const std::string& hostPath) {
    if (::rmdir(hostPath.c_str()) != 0) return Failed("remove directory", hostPath);
    NoteRemoved(hostPath);
    return true;
}

bool Remove(const std::string& hostPath) {
    if (::unlink(hostPath.c_str()) != 0) return Failed("remove", hostPath);
    NoteRemoved(hostPath);
    return true;
}

bool Rename(const std::string& from, const std::string& to, bool replace) {
    int rc;
    if (replace) {
        rc = ::rename(from.c_str(), to.c_str());
    } else {
        rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse by itself; look first.
            struct stat st {};
            if (::lstat(to.c_str(), &st) == 0) {
                errno = EEXIST;
                return Failed("rename to", to);
            }
            rc = ::rename(from.c_str(), to.c_str());
        }
    }
    if (rc != 0) return Failed("rename", from + " to " + to);
    NoteRemoved(from);
    NoteRemoved(to);  // a replaced target's cached subtree is gone too
    NoteAdded(to);
    return true;
}

bool MakeWritable(const std::string& hostPath) {
    struct stat st {};
    if (::stat(hostPath.c_str(), &st) != 0 || ::chmod(hostPath.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0)
        return Failed("make writable", hostPath);
    return true;
}

void ForgetCache() {
    State& s = S();
    std::lock_guard<std::mutex> guard(s.lock);
    s.cache.clear();
}

}  // namespace plat::fs
