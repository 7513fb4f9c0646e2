// Process, user and machine services of the host system.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// Login name of the user running the program ("unknown" when none is known).
std::string UserName();

// Per-user folder for the log file and crash reports:
// $XDG_STATE_HOME/tarvos, else ~/.local/state/tarvos. Created 0700 on first use.
// VELKOR_STATE_DIR overrides it (tests). Empty when it cannot be created.
std::string StateDirectory();

// A name reduced to the characters [A-Za-z0-9_-], for use in file names.
std::string SafeFileNamePart(const std::string& name);

}  // namespace plat

// ---- single instance, memory status, operating system --------------------------

namespace plat {

enum class InstanceLockResult { Acquired, AlreadyRunning, Unavailable };

// An exclusive lock (flock) on the file <name> in the per-user runtime folder
// ($XDG_RUNTIME_DIR, else StateDirectory()), held until ReleaseInstanceLock or
// the end of the process. Unavailable when the file cannot be made.
InstanceLockResult AcquireInstanceLock(const std::string& name);
void ReleaseInstanceLock();
std::string InstanceLockPath(const std::string& name);

struct MemoryStatus {
    uint64_t totalPhysical = 0;
    uint64_t availablePhysical = 0;
    uint64_t totalSwap = 0;
    uint64_t availableSwap = 0;
    uint32_t loadPercent = 0;  // share of physical memory in use
};
bool QueryMemoryStatus(MemoryStatus& out);

struct OperatingSystemVersion {
    std::string name;  // the kernel's name, "Linux"
    unsigned major = 0;
    unsigned minor = 0;
    unsigned build = 0;  // patch level of the kernel release
};
OperatingSystemVersion QueryOperatingSystem();

}  // namespace plat
