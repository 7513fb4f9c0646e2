#include "engine/foundation/zThread.h"

#include "platform/system/system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 5000;  // only reached when something is broken

// A flag another thread can wait for.
class Signal {
public:
    void Set() {
        std::lock_guard<std::mutex> guard(lock);
        set = true;
        changed.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [this] { return set; });
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
};

// Works until stopped, passing its pause point on every round.
class Worker : public zCThread {
public:
    ~Worker() override { StopThread(); }
    int RunThread() override {
        seenId = plat::CurrentThreadId();
        while (!IsStopRequested()) {
            PausePoint();
            rounds.fetch_add(1);
            plat::YieldThread();
        }
        return 7;
    }
    // Waits until the procedure has made progress beyond what it had done.
    bool Advances() {
        const long start = rounds.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (rounds.load() < start + 2) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::yield();
        }
        return true;
    }
    // Waits until the procedure has stood still for a while (it is held).
    bool StandsStill() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        long last = rounds.load();
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const long now = rounds.load();
            if (now == last) return true;
            last = now;
        }
        return false;
    }
    std::atomic<long> rounds{0};
    std::atomic<uint32_t> seenId{0};
};

}  // namespace

TEST(ThreadObject, IdleObjectIgnoresStopAndContinue) {
    zCThread thread;
    thread.StopThread();
    EXPECT_EQ(thread.IsRunning(), 0);
    EXPECT_EQ(thread.PauseThread(), 0);  // nothing to pause
    EXPECT_EQ(thread.GetPauseCount(), 0);
    EXPECT_EQ(thread.PausePoint(), 0);
    EXPECT_EQ(thread.ContinueThread(), 0);
    EXPECT_EQ(thread.GetThreadID(), 0u);
    thread.SetStopRequested(1);
    EXPECT_EQ(thread.IsStopRequested(), 1);
}

TEST(ThreadObject, ProcedureResultAndRunningFlagAfterItReturns) {
    struct Quick : zCThread {
        int RunThread() override {
            done.Set();
            return 42;
        }
        Signal done;
    } quick;
    quick.StartThread();
    EXPECT_NE(quick.GetThreadID(), 0u);
    ASSERT_TRUE(quick.done.Wait());
    // Returning by itself does not make the object idle.
    EXPECT_EQ(quick.IsRunning(), 1);
    quick.StopThread();
    EXPECT_EQ(quick.GetExitCode(), 42);
    EXPECT_EQ(quick.IsRunning(), 0);
    EXPECT_EQ(quick.GetThreadID(), 0u);
    EXPECT_EQ(quick.IsStopRequested(), 0);
}

TEST(ThreadObject, StartAndStopStates) {
    Worker worker;
    worker.StartThread();
    EXPECT_EQ(worker.IsRunning(), 1);
    ASSERT_TRUE(worker.Advances());
    EXPECT_EQ(worker.seenId.load(), worker.GetThreadID());
    EXPECT_NE(worker.GetThreadID(), plat::CurrentThreadId());
    worker.StopThread();
    EXPECT_EQ(worker.IsRunning(), 0);
    EXPECT_EQ(worker.IsStopRequested(), 0);
    EXPECT_EQ(worker.GetExitCode(), 7);  // the procedure saw the stop request
}

// Waits until the thread has counted a pause.
bool PauseCounted(const zCThread& thread) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (thread.GetPauseCount() == 0)
        if (std::chrono::steady_clock::now() > until) return false;
        else std::this_thread::yield();
    return true;
}

TEST(ThreadObject, PauseFromOutsideHoldsAtThePausePointUntilContinuedOrStopped) {
    Worker worker;
    worker.StartThread();
    ASSERT_TRUE(worker.Advances());
    // Counted once; the thread holds at its next pause point.
    EXPECT_EQ(worker.PauseThread(), 1);
    EXPECT_EQ(worker.PauseThread(), 0);
    EXPECT_EQ(worker.GetPauseCount(), 1);
    ASSERT_TRUE(worker.StandsStill());
    // One continue takes the pause back, a second is refused.
    EXPECT_EQ(worker.ContinueThread(), 1);
    EXPECT_EQ(worker.ContinueThread(), 0);
    EXPECT_TRUE(worker.Advances());
    // Stopped while paused: woken, joined, idle.
    EXPECT_EQ(worker.PauseThread(), 1);
    ASSERT_TRUE(worker.StandsStill());
    worker.StopThread();
    EXPECT_EQ(worker.IsRunning(), 0);
    EXPECT_EQ(worker.GetPauseCount(), 0);
    EXPECT_EQ(worker.GetExitCode(), 7);
}

TEST(ThreadObject, AThreadPausesItselfAndLetsGoOfItsPauseLockMeanwhile) {
    // The way a loader waits for work: it decides under its lock that there is
    // nothing to do and pauses; whoever brings work continues it under that lock.
    struct Idler : zCThread {
        Idler() { SetPauseLock(&lock); }
        ~Idler() override { StopThread(); }
        int RunThread() override {
            int pauses = 0;
            lock.Lock();
            while (!IsStopRequested() && work == 0) pauses += PauseThread();
            const int tookWork = work;
            heldAgain = lock.Unlock();  // the pause gave the lock back before it returned
            return pauses * 10 + tookWork;
        }
        zCCriticalSection lock;
        int work = 0;
        int heldAgain = 0;
    };
    Idler busy;
    busy.StartThread();
    ASSERT_TRUE(PauseCounted(busy));
    busy.lock.Lock();  // free while the thread holds: no dead lock
    busy.work = 1;
    EXPECT_EQ(busy.ContinueThread(), 1);
    busy.lock.Unlock();
    busy.StopThread();
    EXPECT_EQ(busy.GetExitCode(), 11);
    EXPECT_EQ(busy.heldAgain, 1);

    // A thread that keeps pausing itself is still stopped: the stop lets it go.
    Idler idle;
    idle.StartThread();
    ASSERT_TRUE(PauseCounted(idle));
    EXPECT_EQ(idle.PauseThread(), 0);  // already paused
    idle.StopThread();
    EXPECT_EQ(idle.GetExitCode(), 10);
    EXPECT_EQ(idle.GetPauseCount(), 0);  // the stop continues it
    EXPECT_EQ(idle.heldAgain, 1);
}

TEST(ThreadObject, RestartJoinsTheOldThreadFirst) {
    struct Logged : zCThread {
        ~Logged() override { StopThread(); }
        int RunThread() override {
            const int n = ++starts;
            Note("start " + std::to_string(n));
            started.Set();
            while (!IsStopRequested()) plat::YieldThread();
            Note("end " + std::to_string(n));
            return n;
        }
        void Note(const std::string& text) {
            std::lock_guard<std::mutex> guard(lock);
            log.push_back(text);
        }
        std::atomic<int> starts{0};
        std::mutex lock;
        std::vector<std::string> log;
        Signal started;
    } logged;
    logged.StartThread();
    ASSERT_TRUE(logged.started.Wait());
    const uint32_t firstId = logged.GetThreadID();
    logged.StartThread();
    EXPECT_EQ(logged.GetExitCode(), 1);
    EXPECT_EQ(logged.IsRunning(), 1);
    EXPECT_EQ(logged.IsStopRequested(), 0);
    EXPECT_NE(logged.GetThreadID(), 0u);
    EXPECT_NE(logged.GetThreadID(), firstId);
    logged.StopThread();
    EXPECT_EQ(logged.GetExitCode(), 2);
    EXPECT_EQ(logged.log, (std::vector<std::string>{"start 1", "end 1", "start 2", "end 2"}));
}

TEST(ThreadObject, DestructorStopsARunningThread) {
    auto* worker = new Worker;
    worker->StartThread();
    ASSERT_TRUE(worker->Advances());
    delete worker;  // must return: the stop ends the procedure
}

TEST(ThreadObject, PriorityOfALiveThread) {
    Worker worker;
    EXPECT_EQ(worker.SetPriority(zTHREAD_PRIORITY_NORMAL), 0);  // no thread
    worker.StartThread();
    EXPECT_EQ(worker.SetPriority(zTHREAD_PRIORITY_NORMAL), 1);
    worker.SetPriority(zTHREAD_PRIORITY_HIGHEST);  // may be refused without privileges
    EXPECT_TRUE(worker.Advances());
}

TEST(SyncLock, CriticalSectionIsReentrantAndExclusive) {
    zCCriticalSection section;
    EXPECT_EQ(section.Lock(), 1);
    EXPECT_EQ(section.Lock(0), 1);  // same thread again; the time limit is ignored
    EXPECT_EQ(section.Unlock(), 1);
    EXPECT_EQ(section.Unlock(), 1);
    EXPECT_EQ(section.Unlock(), 0);  // not held any more

    long counter = 0;
    auto add = [&] {
        for (int i = 0; i < 20000; ++i) {
            section.Lock();
            section.Lock();
            ++counter;
            section.Unlock();
            section.Unlock();
        }
    };
    std::thread other(add);
    add();
    other.join();
    EXPECT_EQ(counter, 40000);
}

TEST(SyncLock, TimedMutexLockFailsWhileAnotherThreadHoldsIt) {
    zCMutex mutex;
    Signal held, release;
    std::thread holder([&] {
        mutex.Lock(-1);
        mutex.Lock(0);  // re-entrant for its holder
        held.Set();
        release.Wait();
        mutex.Unlock();
        mutex.Unlock();
    });
    ASSERT_TRUE(held.Wait());
    EXPECT_EQ(mutex.Lock(0), 0);
    EXPECT_EQ(mutex.Lock(20), 0);
    EXPECT_EQ(mutex.Unlock(), 0);  // this thread does not hold it
    release.Set();
    EXPECT_EQ(mutex.Lock(-1), 1);
    holder.join();
    EXPECT_EQ(mutex.Unlock(), 1);

    // Through the abstract interface, as the log uses it.
    zCSyncObject& sync = mutex;
    EXPECT_EQ(sync.Lock(kWaitMs), 1);
    EXPECT_EQ(sync.Unlock(), 1);
}
