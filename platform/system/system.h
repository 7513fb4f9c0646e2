// Process, user and machine services of the host system.
#pragma once

#include <cstdint>
#include <string>

// ---- clock ------------------------------------------------------------------
namespace plat {

// Milliseconds since the program started, from a monotonic clock; wraps modulo
// 2^32 (about 49.7 days) like every engine tick.
uint32_t ElapsedMilliseconds();

// Microseconds since the program started, monotonic, 64 bits.
uint64_t ElapsedMicroseconds();

// Sleeps at least the given number of milliseconds; 0 yields the processor.
void SleepMilliseconds(uint32_t ms);

}  // namespace plat

// ---- processor, memory and operating system (proc file system) ---------------
namespace plat {

// Each query reads below procRoot ("/proc" normally; tests pass a fixture
// folder with the same layout) and fails only when its file cannot be read.

// The first processor of cpuinfo: "vendor_id" and "cpu MHz" (rounded), each
// flagged when present (not every architecture lists them).
struct ProcessorInfo {
    bool hasVendor = false;
    std::string vendor;
    bool hasMHz = false;
    uint32_t mhz = 0;
};
bool QueryProcessorInfo(ProcessorInfo& out, const std::string& procRoot = "/proc");

// meminfo's "MemTotal" and "MemAvailable" (else "MemFree") in bytes.
struct MemoryStatus {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
};
bool QueryMemoryStatus(MemoryStatus& out, const std::string& procRoot = "/proc");

// sys/kernel/ostype and sys/kernel/osrelease ("Linux", "6.1.0-18-amd64").
struct OperatingSystemVersion {
    std::string type;
    std::string release;
};
bool QueryOperatingSystem(OperatingSystemVersion& out, const std::string& procRoot = "/proc");

}  // namespace plat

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
