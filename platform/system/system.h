// Process, user and machine services of the host system.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// ---- clock ------------------------------------------------------------------
namespace plat {

// Milliseconds since the program started, from a monotonic clock; wraps modulo
// 2^32 (about 49.7 days) like every engine tick.
uint32_t ElapsedMilliseconds();

// Microseconds since the program started, monotonic, 64 bits.
uint64_t ElapsedMicroseconds();

// (Sleeping is SleepMs, with the threads below.)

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

// meminfo's "MemTotal" and "MemAvailable" (else "MemFree") in bytes, and
// "SwapTotal" and "SwapFree".
struct MemoryStatus {
    uint64_t totalBytes = 0;
    uint64_t availableBytes = 0;
    uint64_t swapTotalBytes = 0;
    uint64_t swapFreeBytes = 0;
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

// Name of this machine ("unknown" when none is known).
std::string HostName();

// Folder of the running executable, absolute, without a final slash (empty
// when it cannot be found).
std::string ExecutableDirectory();

// The absolute form of a directory, with links, "." and ".." resolved; a
// relative path counts from the process's working directory. Empty when it is
// not an existing directory.
std::string RealDirectory(const std::string& path);

// Per-user folder for the log file and crash reports:
// $XDG_STATE_HOME/tarvos, else ~/.local/state/tarvos. Created 0700 on first use.
// VELKOR_STATE_DIR overrides it (tests). Empty when it cannot be created, or
// when it belongs to another user or may be written by group or others
// (plat::LastError() says which).
std::string StateDirectory();

// Creates or empties the file at path, 0600, and opens it for writing; null
// (plat::LastError() says why) when the name is a link, not a regular file
// of this user, or cannot be opened.
std::FILE* CreatePrivateFile(const std::string& path);

// A name reduced to the characters [A-Za-z0-9_-], for use in file names.
std::string SafeFileNamePart(const std::string& name);

// Opens the log file for writing: created 0600 (only the user reads it) or
// emptied, not inherited by started programs. Null on failure.
std::FILE* OpenLogFile(const std::string& path);

// ---- Threads -----------------------------------------------------------------
// Threads start at once. A thread id is the kernel's 32-bit id of the thread,
// never 0. There is no way to suspend a thread from outside on this system:
// pausing is the thread's own business (see zCThread). Every thread started
// here has its own alternate signal stack, so that a stack overflow on it is
// reported like any other fault.

struct Thread;
using ThreadProc = uint32_t (*)(void* argument);

// Starts proc(argument) on a new thread with the default stack size. The new
// thread's id is stored in *threadId before proc runs. Null on failure.
Thread* ThreadStart(ThreadProc proc, void* argument, uint32_t* threadId);

// Waits without a time limit until the thread has ended, stores proc's result
// in *exitCode (may be null) and releases the record. Called on the thread
// itself it cannot wait: the record is released, the thread runs on, and the
// result is false. A null thread gives false.
bool ThreadJoin(Thread* thread, uint32_t* exitCode);

enum class ThreadPriority { Lowest, BelowNormal, Normal, AboveNormal, Highest };

// Sets the scheduling priority of a thread that has not ended, relative to the
// process's priority at start-up. An unprivileged process may lower a thread's
// priority but not raise it above that level again; a refused change gives false.
bool ThreadSetPriority(Thread* thread, ThreadPriority priority);
bool SetCurrentThreadPriority(ThreadPriority priority);

// Id of the calling thread.
uint32_t CurrentThreadId();

// Lets the calling thread sleep; 0 only gives the processor to another thread.
void SleepMs(uint32_t milliseconds);
void YieldThread();

// ---- Recursive locks ----------------------------------------------------------
// A lock that the thread holding it may take again; it is free once every Lock
// has its Unlock.

struct RecursiveMutex;

RecursiveMutex* MutexCreate();  // null on failure
void MutexDestroy(RecursiveMutex* mutex);
// timeoutMs < 0 waits without limit. True when the calling thread got the lock.
bool MutexLock(RecursiveMutex* mutex, int timeoutMs);
// False, and nothing changes, when the calling thread does not hold the lock.
bool MutexUnlock(RecursiveMutex* mutex);

}  // namespace plat

// ---- single instance ------------------------------------------------------------

namespace plat {

enum class InstanceLockResult { Acquired, AlreadyRunning, Unavailable };

// An exclusive lock (flock) on the file <name> in the per-user runtime folder
// ($XDG_RUNTIME_DIR), held until ReleaseInstanceLock or the end of the
// process. Where that folder is missing or the lock file cannot be used there
// (an unwritable folder, a link or other non-file under the name), the state
// folder (StateDirectory()) takes its place. Unavailable when no lock file can
// be used in either.
InstanceLockResult AcquireInstanceLock(const std::string& name);
void ReleaseInstanceLock();
std::string InstanceLockPath(const std::string& name);

}  // namespace plat

namespace plat {

// Gives the calling thread its own alternate signal stack (freed when the
// thread ends), so that a fault on it, a stack overflow too, can still be
// handled. Every thread started through ThreadStart has one.
void PrepareThreadSignalStack();

}  // namespace plat
