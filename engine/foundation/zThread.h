// The engine's only thread class and its only locks.
//
// zCThread runs its virtual RunThread on a thread of its own and adds a pause
// counter and a stop request. A thread cannot be stopped in its tracks from
// outside here, so pausing is cooperative: a thread that calls PauseThread on
// itself holds at once until ContinueThread or a stop request lets it go on;
// PauseThread from another thread raises the counter, and the thread holds
// the next time its procedure passes PausePoint. A procedure returns when
// IsStopRequested is set.
//
// zCCriticalSection and zCMutex are re-entrant locks: the thread holding one may
// lock it again and must unlock it as often.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace plat {
struct Thread;
struct RecursiveMutex;
}  // namespace plat

struct zCThreadGate;
class zCSyncObject;

enum zTThreadPriority : int {
    zTHREAD_PRIORITY_LOWEST = -2,
    zTHREAD_PRIORITY_BELOW_NORMAL = -1,
    zTHREAD_PRIORITY_NORMAL = 0,
    zTHREAD_PRIORITY_ABOVE_NORMAL = 1,
    zTHREAD_PRIORITY_HIGHEST = 2,
};

class zCThread {
public:
    zCThread();
    // Stops and joins the thread. A subclass whose RunThread uses its own
    // members must stop the thread in its own destructor, before they go.
    virtual ~zCThread();
    zCThread(const zCThread&) = delete;
    zCThread& operator=(const zCThread&) = delete;

    // Stops a thread that is still there, then starts a fresh one.
    virtual void StartThread();
    // Requests the stop, continues a paused thread and waits without a time
    // limit until the procedure has returned; the object is idle afterwards.
    virtual void StopThread();
    // Started and not yet stopped (stays 1 after RunThread returned by itself).
    virtual int IsRunning();
    // 1 when the pause was taken; 0, and nothing changes, when a pause is
    // already outstanding, no thread exists or a stop is requested. Called on
    // the thread itself it returns only once the thread is continued (or
    // asked to stop); the pause lock, when the thread holds it, is let go
    // meanwhile.
    virtual int PauseThread();
    // 1 when an outstanding pause was taken back, else 0.
    virtual int ContinueThread();
    virtual int IsStopRequested();
    virtual void SetStopRequested(int stop);
    // The procedure run on the thread; its result is the thread's exit code.
    virtual int RunThread();

    // Called by the procedure at its safe points (holding no lock): holds the
    // thread while a pause from outside is outstanding and no stop is
    // requested. 1 when it held; from any other thread it does nothing.
    int PausePoint();

    int GetPauseCount() const { return pauseCount.load(); }
    uint32_t GetThreadID() const { return threadID.load(); }
    // Result of the last procedure that was joined (0 before).
    int GetExitCode() const { return exitCode; }
    // Best effort: an unprivileged process cannot raise a thread above normal.
    int SetPriority(zTThreadPriority priority);

protected:
    // The lock under which a subclass decides that its thread pauses itself
    // and under which it continues it (held once by the pausing thread), so
    // that a continue never comes between the decision and the pause.
    void SetPauseLock(zCSyncObject* lock) { pauseLock = lock; }

private:
    static uint32_t StartRoutine(void* object);
    // Holds the calling thread (gate lock held) until continued or stopped.
    void Hold(std::unique_lock<std::mutex>& guard, bool releasePauseLock);
    void Shutdown(bool continueVirtually);

    plat::Thread* threadHandle = nullptr;
    std::atomic<uint32_t> threadID{0};
    std::atomic<int32_t> pauseCount{0};
    std::atomic<int32_t> running{0};
    std::atomic<int32_t> stopRequested{0};
    int exitCode = 0;
    zCThreadGate* gate;
    zCSyncObject* pauseLock = nullptr;
};

// An abstract lock.
class zCSyncObject {
public:
    virtual ~zCSyncObject() = default;
    // timeoutMs < 0 waits without limit. 1 when the lock was taken.
    virtual int Lock(int timeoutMs = -1) = 0;
    // 1 when the lock was released; 0 when the calling thread did not hold it.
    virtual int Unlock() = 0;
};

// A lock for short stretches; the wait is always without limit.
class zCCriticalSection : public zCSyncObject {
public:
    zCCriticalSection();
    ~zCCriticalSection() override;
    zCCriticalSection(const zCCriticalSection&) = delete;
    zCCriticalSection& operator=(const zCCriticalSection&) = delete;

    int Lock(int timeoutMs = -1) override;
    int Unlock() override;

private:
    plat::RecursiveMutex* section;
};

// A lock that can be waited for with a time limit.
class zCMutex : public zCSyncObject {
public:
    zCMutex();
    ~zCMutex() override;
    zCMutex(const zCMutex&) = delete;
    zCMutex& operator=(const zCMutex&) = delete;

    int Lock(int timeoutMs = -1) override;
    int Unlock() override;

private:
    plat::RecursiveMutex* mutex;
};
