/*
 * Answers questions about the user, host and executable, and prepares the folder and files the
 * program writes to. The identity queries fall back to "unknown", while the path queries return an
 * empty string on failure. StateDirectory picks a folder, creates it and then checks its owner and
 * mode before handing it out. The state folder and file-opening functions also record a reason
 * with SetLastError or SetLastErrorFromErrno.
 */
#include "platform/system/system.h"

#include "platform/error/error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

namespace plat {

std::string UserName() {
    // The account database entry for the effective user wins over USER, which the environment can
    // set to anything.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name) return pw->pw_name;
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return "unknown";
}

std::string HostName() {
    // Zero filling plus the size less one keeps the name terminated even if gethostname cuts it
    // short.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) return name;
    return "unknown";
}

std::string ExecutableDirectory() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    // readlink writes no terminator; the buffer size passed above leaves room for this one.
    path[n] = '\0';
    std::string dir(path);
    const size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos) return {};
    // "/opt/app/run" gives "/opt/app", and "/run" gives "/" instead of an empty string.
    return slash == 0 ? std::string("/") : dir.substr(0, slash);
}

std::string RealDirectory(const std::string& path) {
    if (path.empty()) return {};
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    // realpath allocated this buffer because it was given a null one, so it must be freed here.
    free(real);
    struct stat st {};
    if (stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return out;
}

// Drops every character outside ASCII letters, digits, '_' and '-', so no separator or dot
// survives: "my pc.local" becomes "mypclocal". Different names can therefore give the same result.
std::string SafeFileNamePart(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (ok) out.push_back(c);
    }
    return out.empty() ? std::string("unknown") : out;
}

namespace {

bool MakeDirs(const std::string& path) {
    // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Starting at 1 skips the leading
    // slash, and the end of the string counts as a separator.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also reported for a plain file, so the final path must still prove to be a
    // directory.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string StateDirectory() {
    std::string dir;
    // The override is used exactly as given, with no subfolder added; XDG_STATE_HOME counts only
    // when it is an absolute path.
    if (const char* over = std::getenv("VELKOR_STATE_DIR"); over && *over) {
        dir = over;
    } else if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg && xdg[0] == '/') {
        dir = std::string(xdg) + "/tarvos";
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = getpwuid(geteuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || !*home) {
            SetLastError("no home folder is known");
            return {};
        }
        dir = std::string(home) + "/.local/state/tarvos";
    }
    if (!MakeDirs(dir)) {
        SetLastErrorFromErrno("make the state folder", dir);
        return {};
    }
    // Others could plant or replace files in a folder that they own or may
    // write to: the log and the crash reports are not put there.
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != geteuid()) {
        SetLastError("the state folder " + dir + " belongs to another user");
        return {};
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        SetLastError("the state folder " + dir + " can be written by other users");
        return {};
    }
    return dir;
}

std::FILE* CreatePrivateFile(const std::string& path) {
    // No link is followed; a pipe or device planted under the name is not
    // waited on (non-blocking open) and not used.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno("open", path);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        SetLastError(path + " is not a file of this user");
        ::close(fd);
        return nullptr;
    }
    // Emptying waits until the checks have passed, so a refused file keeps its contents. Setting
    // the flags to 0 clears O_NONBLOCK, which was needed only for the open.
    if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
        SetLastErrorFromErrno("empty", path);
        ::close(fd);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        SetLastErrorFromErrno("open", path);
        ::close(fd);
    }
    // On success the stream owns the descriptor and fclose closes it; after a failed fdopen this
    // is null and the descriptor is already closed.
    return file;
}

std::FILE* OpenLogFile(const std::string& path) {
    // An existing file is emptied by the open itself, and mode 0600 applies only to a file created
    // here.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        SetLastErrorFromErrno("open", path);
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        SetLastErrorFromErrno("open", path);
        ::close(fd);
    }
    return file;
}

}  // namespace plat
