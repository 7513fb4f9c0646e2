#include "platform/system/system.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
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

bool QueryMemoryStatus(MemoryStatus& out) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return false;
    const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
    out.totalPhysical = uint64_t(info.totalram) * unit;
    out.availablePhysical = (uint64_t(info.freeram) + uint64_t(info.bufferram)) * unit;
    out.totalSwap = uint64_t(info.totalswap) * unit;
    out.availableSwap = uint64_t(info.freeswap) * unit;
    out.loadPercent = out.totalPhysical
                          ? static_cast<uint32_t>((out.totalPhysical - out.availablePhysical) * 100 / out.totalPhysical)
                          : 0;
    return true;
}

OperatingSystemVersion QueryOperatingSystem() {
    OperatingSystemVersion v;
    struct utsname u {};
    if (::uname(&u) != 0) {
        v.name = "an unknown operating system";
        return v;
    }
    v.name = u.sysname;
    // "6.1.0-18-amd64": major, minor and patch level.
    unsigned* parts[3] = {&v.major, &v.minor, &v.build};
    const char* p = u.release;
    for (int i = 0; i < 3 && *p; ++i) {
        unsigned value = 0;
        while (*p >= '0' && *p <= '9') value = value * 10 + unsigned(*p++ - '0');
        *parts[i] = value;
        if (*p != '.') break;
        ++p;
    }
    return v;
}

}  // namespace plat
