// Threads and recursive locks on the C++ standard library, with the kernel's
// thread ids and per-thread nice values.
#include "platform/system/system.h"

#include "platform/crash/crash.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

// Shared between the record and the running thread, so that a thread whose
// record was released (ThreadJoin on itself) still has somewhere to write.
struct ThreadState {
    std::mutex lock;
    std::condition_variable changed;
    uint32_t id = 0;
    bool idKnown = false;
    bool mayRun = false;
    bool finished = false;
    uint32_t exitCode = 0;
};

int NiceOffset(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::Lowest: return 10;
    case ThreadPriority::BelowNormal: return 5;
    case ThreadPriority::AboveNormal: return -5;
    case ThreadPriority::Highest: return -10;
    case ThreadPriority::Normal: break;
    }
    return 0;
}

int ProcessNice() {
    // The main thread's value, read once: threads are placed relative to it.
    static const int base = [] {
        errno = 0;
        const int value = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
        return errno ? 0 : value;
    }();
    return base;
}

}  // namespace

struct Thread {
    std::thread thread;
    std::shared_ptr<ThreadState> state;
};

// Ownership is kept by hand rather than in a timed recursive mutex, so that an
// unlock by a thread that does not hold the lock is recognised and refused.
struct RecursiveMutex {
    std::mutex lock;
    std::condition_variable released;
    uint32_t owner = 0;  // thread id, 0 when free
    uint32_t depth = 0;
};

uint32_t CurrentThreadId() {
    thread_local const uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

Thread* ThreadStart(ThreadProc proc, void* argument, uint32_t* threadId) {
    if (!proc) return nullptr;
    auto* record = new (std::nothrow) Thread;
    if (!record) return nullptr;
    try {
        record->state = std::make_shared<ThreadState>();
        record->thread = std::thread([state = record->state, proc, argument] {
            // A fault on this thread, a stack overflow too, reaches the crash
            // filter on a stack of its own.
            PrepareThreadForCrashes();
            {
                std::unique_lock<std::mutex> guard(state->lock);
                state->id = CurrentThreadId();
                state->idKnown = true;
                state->changed.notify_all();
                state->changed.wait(guard, [&] { return state->mayRun; });
            }
            const uint32_t result = proc(argument);
            std::lock_guard<std::mutex> guard(state->lock);
            state->exitCode = result;
            state->finished = true;
        });
    } catch (const std::exception&) {
        delete record;
        return nullptr;
    }
    // The id is published before the procedure runs, so it can already
    // recognise itself by it.
    std::unique_lock<std::mutex> guard(record->state->lock);
    record->state->changed.wait(guard, [&] { return record->state->idKnown; });
    if (threadId) *threadId = record->state->id;
    record->state->mayRun = true;
    record->state->changed.notify_all();
    return record;
}

bool ThreadJoin(Thread* thread, uint32_t* exitCode) {
    if (!thread) return false;
    bool joined = false;
    if (thread->thread.joinable()) {
        if (thread->thread.get_id() == std::this_thread::get_id()) {
            thread->thread.detach();
        } else {
            thread->thread.join();
            joined = true;
        }
    }
    if (exitCode) {
        std::lock_guard<std::mutex> guard(thread->state->lock);
        *exitCode = joined ? thread->state->exitCode : 0;
    }
    delete thread;
    return joined;
}

bool ThreadSetPriority(Thread* thread, ThreadPriority priority) {
    if (!thread) return false;
    std::lock_guard<std::mutex> guard(thread->state->lock);
    // An ended thread's id may already belong to another thread.
    if (thread->state->finished) return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread->state->id), ProcessNice() + NiceOffset(priority)) == 0;
}

bool SetCurrentThreadPriority(ThreadPriority priority) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()), ProcessNice() + NiceOffset(priority)) == 0;
}

void SleepMs(uint32_t milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void YieldThread() { std::this_thread::yield(); }

RecursiveMutex* MutexCreate() { return new (std::nothrow) RecursiveMutex; }

void MutexDestroy(RecursiveMutex* mutex) { delete mutex; }

bool MutexLock(RecursiveMutex* mutex, int timeoutMs) {
    if (!mutex) return false;
    const uint32_t self = CurrentThreadId();
    std::unique_lock<std::mutex> guard(mutex->lock);
    if (mutex->owner == self) {
        ++mutex->depth;
        return true;
    }
    auto isFree = [mutex] { return mutex->owner == 0; };
    if (timeoutMs < 0)
        mutex->released.wait(guard, isFree);
    else if (!mutex->released.wait_for(guard, std::chrono::milliseconds(timeoutMs), isFree))
        return false;
    mutex->owner = self;
    mutex->depth = 1;
    return true;
}

bool MutexUnlock(RecursiveMutex* mutex) {
    if (!mutex) return false;
    std::lock_guard<std::mutex> guard(mutex->lock);
    if (mutex->owner != CurrentThreadId()) return false;
    if (--mutex->depth == 0) {
        mutex->owner = 0;
        mutex->released.notify_one();
    }
    return true;
}

}  // namespace plat
