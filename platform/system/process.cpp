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
    return StateDirectory();
}

}  // namespace

std::string InstanceLockPath(const std::string& name) {
    const std::string dir = RuntimeDirectory();
    return dir.empty() ? std::string() : dir + "/" + name;
}

InstanceLockResult AcquireInstanceLock(const std::string& name) {
    if (lockFd >= 0) return InstanceLockResult::Acquired;
    const std::string path = InstanceLockPath(name);
    if (path.empty()) return InstanceLockResult::Unavailable;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceLockResult::Unavailable;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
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
