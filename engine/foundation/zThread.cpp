#include "engine/foundation/zThread.h"

#include "engine/foundation/zError.h"
#include "platform/system/system.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

// Where a thread holds while it is paused. Every change of the pause counter
// and the stop request happens under this lock, so a continue or a stop that
// comes while the thread is about to hold is never lost.
struct zCThreadGate {
    std::mutex lock;
    std::condition_variable changed;
    bool procedureDone = false;  // RunThread has returned
    bool handedOver = false;     // handle and id are stored; the procedure may run
};

namespace {

plat::ThreadPriority ToPlatform(zTThreadPriority priority) {
    switch (priority) {
    case zTHREAD_PRIORITY_LOWEST: return plat::ThreadPriority::Lowest;
    case zTHREAD_PRIORITY_BELOW_NORMAL: return plat::ThreadPriority::BelowNormal;
    case zTHREAD_PRIORITY_ABOVE_NORMAL: return plat::ThreadPriority::AboveNormal;
    case zTHREAD_PRIORITY_HIGHEST: return plat::ThreadPriority::Highest;
    case zTHREAD_PRIORITY_NORMAL: break;
    }
    return plat::ThreadPriority::Normal;
}

void ReportFatal(const char* text, int line) {
    zerr.Report(zERR_TYPE_FATAL, 0, zSTRING(text), -1, 0, line, "zThread", nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// zCThread

zCThread::zCThread() : gate(new zCThreadGate) {}

zCThread::~zCThread() {
    // The subclass part is gone: its ContinueThread must not be called.
    if (threadHandle) Shutdown(false);
    delete gate;
}

uint32_t zCThread::StartRoutine(void* object) {
    auto* self = static_cast<zCThread*>(object);
    {
        // The procedure may ask for its own id and handle (to pause itself).
        std::unique_lock<std::mutex> guard(self->gate->lock);
        self->gate->changed.wait(guard, [self] { return self->gate->handedOver; });
    }
    const int result = self->RunThread();
    std::lock_guard<std::mutex> guard(self->gate->lock);
    self->gate->procedureDone = true;
    self->gate->changed.notify_all();
    return static_cast<uint32_t>(result);
}

void zCThread::StartThread() {
    if (threadHandle) StopThread();
    {
        std::lock_guard<std::mutex> guard(gate->lock);
        stopRequested = 0;
        gate->procedureDone = false;
        gate->handedOver = false;
    }
    running = 1;
    uint32_t id = 0;
    threadHandle = plat::ThreadStart(&zCThread::StartRoutine, this, &id);
    if (!threadHandle) {
        running = 0;
        ReportFatal("D: Could not create Thread!", __LINE__);
        return;
    }
    std::lock_guard<std::mutex> guard(gate->lock);
    threadID = id;
    gate->handedOver = true;
    gate->changed.notify_all();
}

void zCThread::StopThread() {
    if (!threadHandle) return;
    if (plat::CurrentThreadId() == threadID) {
        // A thread cannot wait for its own end; it sees the request and returns.
        SetStopRequested(1);
        zERR_WARNING("D: zCThread::StopThread called by the thread itself: stop requested, not joined");
        return;
    }
    Shutdown(true);
}

void zCThread::Shutdown(bool continueVirtually) {
    {
        std::lock_guard<std::mutex> guard(gate->lock);
        stopRequested = 1;
        gate->changed.notify_all();
    }
    if (continueVirtually)
        ContinueThread();
    else
        zCThread::ContinueThread();
    uint32_t code = 0;
    if (!plat::ThreadJoin(threadHandle, &code))
        zERR_FAULT("D: zCThread: a thread object was destroyed by its own thread");
    exitCode = static_cast<int>(code);
    threadHandle = nullptr;
    std::lock_guard<std::mutex> guard(gate->lock);
    threadID = 0;
    running = 0;
    stopRequested = 0;
    gate->changed.notify_all();
}

int zCThread::IsRunning() { return running; }

void zCThread::Hold(std::unique_lock<std::mutex>& guard, bool releasePauseLock) {
    // The pause is counted before the pause lock is let go: a continue made
    // under that lock always finds it.
    const bool released = releasePauseLock && pauseLock && pauseLock->Unlock();
    gate->changed.wait(guard, [this] { return pauseCount == 0 || stopRequested != 0; });
    guard.unlock();
    if (released) pauseLock->Lock();
}

int zCThread::PauseThread() {
    std::unique_lock<std::mutex> guard(gate->lock);
    // A thread that is being stopped must not go back to sleep: its owner
    // waits for it to return.
    if (pauseCount > 0 || threadID == 0 || stopRequested) return 0;
    pauseCount = 1;
    gate->changed.notify_all();
    if (plat::CurrentThreadId() == threadID) Hold(guard, true);
    return 1;
}

int zCThread::PausePoint() {
    const uint32_t id = threadID;
    if (id == 0 || pauseCount == 0 || plat::CurrentThreadId() != id) return 0;
    std::unique_lock<std::mutex> guard(gate->lock);
    if (pauseCount == 0 || stopRequested) return 0;
    Hold(guard, false);
    return 1;
}

int zCThread::ContinueThread() {
    std::lock_guard<std::mutex> guard(gate->lock);
    if (pauseCount < 1) return 0;
    pauseCount = 0;
    gate->changed.notify_all();
    return 1;
}

int zCThread::IsStopRequested() { return stopRequested; }

void zCThread::SetStopRequested(int stop) {
    std::lock_guard<std::mutex> guard(gate->lock);
    stopRequested = stop;
    gate->changed.notify_all();
}

int zCThread::RunThread() { return 0; }

int zCThread::SetPriority(zTThreadPriority priority) {
    if (threadID != 0 && plat::CurrentThreadId() == threadID)
        return plat::SetCurrentThreadPriority(ToPlatform(priority)) ? 1 : 0;
    if (!threadHandle) return 0;
    return plat::ThreadSetPriority(threadHandle, ToPlatform(priority)) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Locks

zCCriticalSection::zCCriticalSection() : section(plat::MutexCreate()) {
    if (!section) ReportFatal("D: ", __LINE__);
}

zCCriticalSection::~zCCriticalSection() { plat::MutexDestroy(section); }

int zCCriticalSection::Lock(int) { return plat::MutexLock(section, -1) ? 1 : 0; }

int zCCriticalSection::Unlock() { return plat::MutexUnlock(section) ? 1 : 0; }

zCMutex::zCMutex() : mutex(plat::MutexCreate()) {
    if (!mutex) ReportFatal("D: ", __LINE__);
}

zCMutex::~zCMutex() {
    if (mutex) plat::MutexDestroy(mutex);
    mutex = nullptr;
}

int zCMutex::Lock(int timeoutMs) { return plat::MutexLock(mutex, timeoutMs) ? 1 : 0; }

int zCMutex::Unlock() { return plat::MutexUnlock(mutex) ? 1 : 0; }
