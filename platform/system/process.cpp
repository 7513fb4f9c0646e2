/*
 * Keeps one process at a time in possession of a named lock file, using an exclusive flock that
 * lasts as long as its descriptor stays open. The runtime directory is tried first and
 * StateDirectory() second, and the path query follows the same order. The held descriptor lives in
 * lockFd between acquiring and releasing, with -1 meaning that no lock is held.
 */
#include "platform/system/system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

int lockFd = -1;

std::string RuntimeDirectory() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
        struct stat st {};
        if (::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) return run;
    }
    return {};
}

// The lock file in dir: -1 when it cannot be used, else its descriptor.
int OpenLockFile(const std::string& dir, const std::string& name) {
    if (dir.empty()) return -1;
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    // Checking the open descriptor rather than the path means the file examined is the very one
    // that gets locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string InstanceLockPath(const std::string& name) {
    const std::string run = RuntimeDirectory();
    if (!run.empty()) {
        // A trial open that creates the file if needed but takes no lock; it shows whether the
        // runtime directory is usable.
        const int fd = OpenLockFile(run, name);
        if (fd >= 0) {
            ::close(fd);
            return run + "/" + name;
        }
    }
    const std::string dir = StateDirectory();
    return dir.empty() ? std::string() : dir + "/" + name;
}

InstanceLockResult AcquireInstanceLock(const std::string& name) {
    // A repeated call succeeds at once, whatever name it passes.
    if (lockFd >= 0) return InstanceLockResult::Acquired;
    int fd = OpenLockFile(RuntimeDirectory(), name);
    if (fd < 0) fd = OpenLockFile(StateDirectory(), name);
    if (fd < 0) return InstanceLockResult::Unavailable;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // EWOULDBLOCK means another open descriptor has the lock; other errors say nothing about a
        // second instance.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? InstanceLockResult::AlreadyRunning : InstanceLockResult::Unavailable;
    }
    lockFd = fd;
    return InstanceLockResult::Acquired;
}

void ReleaseInstanceLock() {
    if (lockFd < 0) return;
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    lockFd = -1;
}

}  // namespace plat
