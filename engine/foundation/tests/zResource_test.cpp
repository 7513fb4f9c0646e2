/*
 * These tests drive zCResourceManager and the resources it caches, from the queued or immediate
 * request through loading, ageing, size limits and purging to the manager's end. Test resources
 * write each counted load and release into a shared journal, which the tests compare with expected
 * orders and thread ids. Gates keep the loader thread inside a load, so that queue states can be
 * looked at while nothing moves. The fixture builds a fresh manager with a hand-set clock for each
 * test and tears it down in a fixed order: gates open, manager goes, resources are released, gates
 * are deleted.
 */
#include "engine/foundation/zResource.h"

#include "platform/system/system.h"
#include "tests/support/fatal_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The manager's queue, loader and class lists as the running program never
// reads them, and a clock of the test's own.
struct zCResourceManagerTestAccess {
    // The value the function reads, read under the queue lock.
    template <class F>
    static auto Locked(zCResourceManager& m, F f) {
        // The plain auto return type makes the result a copy taken while the lock is held, so
        // callers can compare it after the loader has moved on. The function passed in must not
        // take the queue lock by another way than this one call.
        m.LockQueue();
        auto result = f();
        m.UnlockQueue();
        return result;
    }

    using TotalMillis = zCResourceManager::zTTotalMillisFunc;
    using FrameMillis = zCResourceManager::zTFrameMillisFunc;
    // Null restores the frame timer's clock.
    static void SetClock(TotalMillis total, FrameMillis frame) {
        // The two statics are filled on the first call, before the assignments below replace the
        // pointers, so they keep the frame timer's functions however often the clock is swapped
        // later. The first swap therefore has to go through here.
        static const TotalMillis timerTotal = zCResourceManager::totalMillisFunc;
        static const FrameMillis timerFrame = zCResourceManager::frameMillisFunc;
        zCResourceManager::totalMillisFunc = total ? total : timerTotal;
        zCResourceManager::frameMillisFunc = frame ? frame : timerFrame;
    }
    // The loader thread is waiting for work (or held).
    static int IsLoaderPaused(zCResourceManager& m) {
        return Locked(m, [&m] { return m.loaderPaused; });
    }
    // A request or a purge holds the loader right now.
    static int IsLoaderHeld(zCResourceManager& m) {
        return Locked(m, [&m] { return m.holdLoader > 0 ? 1 : 0; });
    }
    static int GetQueuedCount(zCResourceManager& m) {
        return Locked(m, [&m] { return m.queuedCount; });
    }
    // The requests in loading order.
    static std::vector<zCResource*> GetQueueSnapshot(zCResourceManager& m) {
        // The links are followed under the lock because the loader takes entries off the same
        // chain. The pointers in the copy carry no reference, so the caller must keep the
        // resources alive.
        return Locked(m, [&m] {
            std::vector<zCResource*> queue;
            for (zCResource* res = m.queueFront; res; res = res->nextResource) queue.push_back(res);
            return queue;
        });
    }
    static zTResourceClassList GetClassListInfo(zCResourceManager& m, int index) {
        // Returns a copy, not a view of the live list. An index out of range gives a default list
        // instead of a bad access, which also covers the 255 from GetClassListIndex as long as
        // there are fewer lists than that.
        return Locked(m, [&m, index] {
            return index >= 0 && index < static_cast<int>(m.classLists.size())
                       ? m.classLists[static_cast<size_t>(index)]
                       : zTResourceClassList();
        });
    }
    // Index of a resource's class list, 255 when it has none.
    static int GetClassListIndex(zCResourceManager& m, zCResource* res) {
        return res ? m.FindClassList(res) : zCResource::kNoClassList;
    }
};

namespace {

constexpr int kWaitMs = 5000;  // only reached when something is broken

// A door a load waits at until the test opens it.
class Gate {
public:
    // Called on the thread that loads. It reports its arrival first and then waits, so WaitEntered
    // returns only once the load has really begun. If the gate is open already, the predicate is
    // true at once and the load passes through; after kWaitMs it goes on anyway, so a broken test
    // ends instead of hanging.
    void Enter() {
        std::unique_lock<std::mutex> guard(lock);
        entered = true;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [this] { return open; });
    }
    // An opened gate stays open, as nothing sets the flag back. Opening it twice is harmless,
    // which TearDown relies on when it opens every gate again.
    void Open() {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
    // True also when the load arrived before this call, since the flag is kept; false only when
    // the time ran out.
    bool WaitEntered() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [this] { return entered; });
    }

private:
    // Guards both flags below.
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool entered = false;
};

template <class Pred>
bool WaitUntil(Pred pred) {
    // Uses the steady clock, not the test's clock, because fakeNow stands still while a test waits
    // for the loader. The predicate is tried before the deadline is looked at, so a condition that
    // already holds succeeds without sleeping.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct LoadRecord {
    std::string name;
    // Lets a test tell a load on the loader thread from one in the calling thread.
    uint32_t thread;
};

// What the test resources saw.
struct Journal {
    // Guards the two vectors, which the loader and the test thread both use. The counters are
    // atomic and are changed without it.
    std::mutex lock;
    std::vector<LoadRecord> loads;
    std::vector<std::string> releases;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};
    // Objects constructed and not yet destroyed, across resets; TearDown expects it to be back at
    // zero.
    std::atomic<int> live{0};
    std::atomic<int> destroyed{0};

    // Leaves the live count alone, because resources made earlier may still exist: the racing test
    // resets in every round while the fixture still owns those of earlier rounds. Resetting
    // maxInFlight means the overlap check in TearDown covers the time since the last reset.
    void Reset() {
        std::lock_guard<std::mutex> guard(lock);
        loads.clear();
        releases.clear();
        inFlight = 0;
        maxInFlight = 0;
        destroyed = 0;
    }
    std::vector<std::string> LoadOrder() {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> names;
        for (const LoadRecord& r : loads) names.push_back(r.name);
        return names;
    }
    // Gives the thread of the first load under that name, or 0 when there was none, so names
    // should differ within a test.
    uint32_t LoadThread(const std::string& name) {
        std::lock_guard<std::mutex> guard(lock);
        for (const LoadRecord& r : loads)
            if (r.name == name) return r.thread;
        return 0;
    }
};
Journal journal;

// Cache policy per test resource class.
struct Policy {
    // The defaults are far out of reach: the test clock goes no higher than 1250 and sizes add up
    // to a few thousand, so nothing leaves by age or size unless a test lowers these values.
    uint32_t cacheOutTime = 100000;
    int32_t budget = 1000000;
};

template <class Self>
int LoadTestData(Self* self) {
    // Counted before the gate, so a second load that starts while this one waits there is noticed
    // as an overlap.
    const int now = ++journal.inFlight;
    int seen = journal.maxInFlight.load();
    // Raises the maximum without a lock. A failed exchange puts the current maximum into seen, so
    // with now = 2 and another thread having stored 3, the loop ends and 3 stays; a spurious
    // failure just tries again.
    while (now > seen && !journal.maxInFlight.compare_exchange_weak(seen, now)) {
    }
    // The wait comes before the journal lock is taken, so the test can read the journal while a
    // load is held. The record then follows the gate, and a blocked load appears in the order at
    // the point where it was let go.
    if (self->gate) self->gate->Enter();
    {
        std::lock_guard<std::mutex> guard(journal.lock);
        journal.loads.push_back({self->GetObjectName(), plat::CurrentThreadId()});
    }
    self->hasData = true;
    --journal.inFlight;
    return 1;
}

}  // namespace

// The test resource classes: two with lists of their own, one that shares
// its base's list, one that leaves the data operations to the base.
class zCTestResA : public zCResource {
    zCLASS_DECLARATION(zCTestResA)
public:
    zCTestResA() { ++journal.live; }
    ~zCTestResA() override {
        --journal.live;
        ++journal.destroyed;
    }
    int LoadData() override { return LoadTestData(this); }
    // Keeps the order of releases, which the cache-out tests compare, and clears hasData so that a
    // resource can be loaded again and checked anew.
    int ReleaseData() override {
        std::lock_guard<std::mutex> guard(journal.lock);
        journal.releases.push_back(GetObjectName());
        hasData = false;
        return 1;
    }
    int32_t GetDataSize() override { return size; }
    // The values come from the class's static policy, so all members share one setting. Tests
    // change the policy after the manager has been built and still expect it to take effect.
    int GetCacheSettings(uint32_t& time, int32_t& budget) override {
        time = policy.cacheOutTime;
        budget = policy.budget;
        return 1;
    }
    static Policy policy;
    // Not owned. The fixture deletes gates after the resources are released and the manager is
    // gone. It must be set before the request, as the loader may read it at once.
    Gate* gate = nullptr;
    int32_t size = 100;
    bool hasData = false;
};
zCLASS_DEFINITION(zCTestResA, zCResource, zCLASS_FLAG_RESOURCE, 0)
Policy zCTestResA::policy;

class zCTestResA2 : public zCTestResA {
    zCLASS_DECLARATION(zCTestResA2)
};
// Flags of 0 instead of zCLASS_FLAG_RESOURCE are what keep this class from getting a list; its
// resources are counted in the list of zCTestResA.
zCLASS_DEFINITION(zCTestResA2, zCTestResA, 0, 0)

class zCTestResB : public zCTestResA {
    zCLASS_DECLARATION(zCTestResB)
public:
    // The same body as in the base, but here policy means the static below. Without this override
    // the inherited function would go on reading zCTestResA::policy, and the two classes could not
    // have budgets of their own.
    int GetCacheSettings(uint32_t& time, int32_t& budget) override {
        time = policy.cacheOutTime;
        budget = policy.budget;
        return 1;
    }
    static Policy policy;
};
zCLASS_DEFINITION(zCTestResB, zCTestResA, zCLASS_FLAG_RESOURCE, 0)
Policy zCTestResB::policy;

// A load that asks for other resources while it runs (on the loader thread),
// some queued and some at once; it shares its base's list.
class zCTestResSpawn : public zCTestResA {
    zCLASS_DECLARATION(zCTestResSpawn)
public:
    // It does not go through LoadTestData, so it leaves no journal record and is not counted as in
    // flight. The journal then holds the targets alone, and a target loaded while this load is
    // still running does not look like two loads overlapping.
    int LoadData() override {
        ready.store(true);
        while (!go.load()) std::this_thread::yield();
        // Even positions ask for an immediate load, odd ones are queued with priority 0.3, so both
        // kinds of request come from within a running load.
        for (size_t i = 0; i < targets.size(); ++i) zresMan->CacheIn(targets[i], i % 2 ? 0.3f : -1.0f);
        hasData = true;
        return 1;
    }
    std::vector<zCTestResA*> targets;
    std::atomic<bool> ready{false};  // the load has begun
    std::atomic<bool> go{false};     // the main thread starts its requests now
};
// No resource flag, so a spawner is counted together with its targets in the list of zCTestResA.
zCLASS_DEFINITION(zCTestResSpawn, zCTestResA, 0, 0)

class zCTestResBare : public zCResource {
    zCLASS_DECLARATION(zCTestResBare)
};
zCLASS_DEFINITION(zCTestResBare, zCResource, zCLASS_FLAG_RESOURCE, 0)

namespace {

uint32_t fakeNow = 0;
float fakeFrame = 0.0f;
uint32_t FakeTotal() { return fakeNow; }
float FakeFrame() { return fakeFrame; }

// Fatal messages are counted instead of ending the test program. Another
// test class of this program carries the resource flag without being a
// resource, which every manager built here reports.
using FatalCounter = testsupport::FatalCatcher;

zCResourceManager* NewManager() {
    // Lives just long enough to catch the messages of the constructor; a fatal message later in
    // the test is not tolerated by it.
    FatalCounter tolerate;
    return new zCResourceManager;
}

class ResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        journal.Reset();
        zCTestResA::policy = Policy();
        zCTestResB::policy = Policy();
        fakeNow = 0;
        fakeFrame = 0.0f;
        // The clock is replaced before the manager exists, so it works with test time from its
        // first reading on.
        zCResourceManagerTestAccess::SetClock(&FakeTotal, &FakeFrame);
        manager = NewManager();
        // zCTestResSpawn sends its requests through this global, so it has to name the manager
        // under test. A test that builds another manager must set it again.
        zresMan = manager;
    }
    void TearDown() override {
        // The order matters from here on. A load still waiting at a gate would hold up the
        // manager's end, so the gates open first; the manager goes while the resources and gates
        // it may still use exist.
        for (Gate* g : gates) g->Open();
        delete manager;
        // The manager's destructor clears the global. When a test has deleted the manager itself
        // and set the pointer to null, the delete above does nothing and this still holds.
        EXPECT_EQ(zresMan, nullptr);
        // Gives back the reference each resource was created with. By now the manager's references
        // should be gone, so this is the last one and the live count can reach zero.
        for (zCResource* r : owned) r->Release();
        for (Gate* g : gates) delete g;
        zCResourceManagerTestAccess::SetClock(nullptr, nullptr);
        EXPECT_EQ(journal.live.load(), 0) << "a resource leaked";
        EXPECT_LE(journal.maxInFlight.load(), 1) << "two loads overlapped";
    }

    template <class T = zCTestResA>
    T* Make(const char* name, Gate* gate = nullptr) {
        // A new resource starts with one reference, which belongs to the owned list until TearDown
        // or Disown releases it. The name and gate are set before the resource is handed out,
        // because the manager refuses requests without a name.
        T* res = new T;
        res->AssignName(name);
        res->gate = gate;
        owned.push_back(res);
        return res;
    }
    Gate* NewGate() {
        gates.push_back(new Gate);
        return gates.back();
    }
    // Starts the loader on a resource that stays in LoadData until the gate opens.
    Gate* HoldLoaderInLoad() {
        // On return the loader has taken the blocker off the queue and is busy, so later queued
        // requests stay where they are until the gate opens. Tests that look at queue order or at
        // the queued state need this first.
        Gate* gate = NewGate();
        zCTestResA* blocker = Make("BLOCKER", gate);
        // Checks only that the request was accepted: the loader may have started on it before
        // CacheIn returns, so the state can be more than queued.
        EXPECT_NE(manager->CacheIn(blocker, 0.5f), zRES_STATE_OUT);
        EXPECT_TRUE(gate->WaitEntered());
        return gate;
    }
    // Drops the test's own reference early (the resource may die with it).
    void Disown(zCResource* res) {
        // Taken from the list before the release, or TearDown would release it a second time.
        owned.erase(std::remove(owned.begin(), owned.end(), res), owned.end());
        res->Release();
    }

    zCResourceManager* manager = nullptr;
    std::vector<zCResource*> owned;
    std::vector<Gate*> gates;
};

}  // namespace

// ---------------------------------------------------------------------------
// Class lists and set-up

TEST_F(ResourceManagerTest, EveryFlaggedClassGetsAListAndSubclassesShareTheirBasesList) {
    std::vector<std::string> names;
    for (int i = 0; i < manager->GetNumClassLists(); ++i)
        names.push_back(zCResourceManagerTestAccess::GetClassListInfo(*manager, i).classDef->GetClassName());
    EXPECT_NE(std::find(names.begin(), names.end(), "zCTestResA"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "zCTestResB"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "zCTestResA2"), names.end());

    zCTestResA* a = Make("A");
    zCTestResA2* a2 = Make<zCTestResA2>("A2");
    zCTestResB* b = Make<zCTestResB>("B");
    EXPECT_EQ(zCResourceManagerTestAccess::GetClassListIndex(*manager, a),
              zCResourceManagerTestAccess::GetClassListIndex(*manager, a2));
    EXPECT_NE(zCResourceManagerTestAccess::GetClassListIndex(*manager, a),
              zCResourceManagerTestAccess::GetClassListIndex(*manager, b));
}

TEST_F(ResourceManagerTest, NewResourceStartsOutUnlockedWithMiddlePriority) {
    // 0x7FFF is 32767, half of the 65535 that stands for priority 1.0.
    zCTestResA* r = Make("R");
    EXPECT_EQ(r->GetCacheState(), zRES_STATE_OUT);
    EXPECT_EQ(r->GetCacheLocked(), 0);
    EXPECT_EQ(r->GetCanAgeOut(), 1);
    EXPECT_EQ(r->GetCacheInPriority(), 0x7FFF);
    EXPECT_EQ(r->GetManagerHoldsRef(), 0);
    EXPECT_EQ(r->GetLastUseTime(), 0u);
}

TEST_F(ResourceManagerTest, RequestWithoutNameIsRefusedAndChangesNothing) {
    // The empty name is the point here. The manager answers -1, while the resource's own CacheIn
    // gives back its unchanged state; no reference is taken and the loader is not even started.
    zCTestResA* r = Make("");
    EXPECT_EQ(manager->CacheIn(r, 0.5f), -1);
    EXPECT_EQ(manager->CacheIn(r, -1.0f), -1);
    EXPECT_EQ(r->CacheIn(-1.0f), zRES_STATE_OUT);
    EXPECT_EQ(r->GetRefCtr(), 1);
    EXPECT_EQ(manager->IsRunning(), 0);
}

TEST(ResourceSetupTest, BaseDataOperationsReportAnIllegalClassSetup) {
    testsupport::LogCapture log;
    FatalCounter counter;
    zCTestResBare* bare = new zCTestResBare;
    uint32_t time = 1;
    int32_t budget = 1;
    // Each of the four calls reports once and returns 0, which gives the count of 4 for both the
    // fatal messages and the log lines. The resource is used without any manager.
    EXPECT_EQ(bare->LoadData(), 0);
    EXPECT_EQ(bare->ReleaseData(), 0);
    EXPECT_EQ(bare->GetDataSize(), 0);
    EXPECT_EQ(bare->GetCacheSettings(time, budget), 0);
    bare->Release();
    EXPECT_EQ(counter.Count(), 4);
    EXPECT_EQ(log.Count("D: This method should be overriden! Illegal zCResource class setup!"), 4);
}

TEST(ResourceSetupTest, ResourceFlagOnAClassOutsideTheResourceFamilyIsFatal) {
    const std::string text = "D: Class has zCLASS_FLAG_RESOURCE but does not inherit zCResource!";
    int listsBefore = 0;
    int reportsBefore = 0;
    {
        // Takes a baseline first, because a class elsewhere in the program already causes such a
        // report. The test then asks for exactly one more instead of a fixed number.
        testsupport::LogCapture log;
        FatalCounter counter;
        zCResourceManager plain;
        listsBefore = plain.GetNumClassLists();
        reportsBefore = log.Count(text);
        EXPECT_EQ(counter.Count(), reportsBefore);
    }
    testsupport::LogCapture log;
    FatalCounter counter;
    {
        // The class definition lives only in this block and is declared before the manager, so the
        // manager that saw it is destroyed first.
        zCClassDef impostor("zCTestImpostor", "zCObject", nullptr, 8, zCLASS_FLAG_RESOURCE, 0, "");
        zCResourceManager manager;
        EXPECT_EQ(manager.GetNumClassLists(), listsBefore);  // skipped
    }
    EXPECT_EQ(log.Count(text), reportsBefore + 1);
    EXPECT_EQ(counter.Count(), reportsBefore + 1);
}

// ---------------------------------------------------------------------------
// The loader thread and the queue

TEST_F(ResourceManagerTest, LoaderStartsWithTheFirstRequestNotAtCreation) {
    EXPECT_EQ(manager->IsRunning(), 0);
    manager->FrameUpdate();  // a frame step starts it as well: checked below on a fresh manager
    EXPECT_EQ(manager->IsRunning(), 1);

    // The frame step above has already started the loader, so a new manager is needed to show that
    // a request alone starts it too. The global has to follow.
    delete manager;
    manager = NewManager();
    zresMan = manager;
    EXPECT_EQ(manager->IsRunning(), 0);
    zCTestResA* r = Make("R");
    EXPECT_NE(r->CacheIn(0.5f), zRES_STATE_OUT);  // queued, or already taken by the loader
    EXPECT_EQ(manager->IsRunning(), 1);
    EXPECT_TRUE(WaitUntil([&] { return r->GetCacheState() == zRES_STATE_IN; }));
    EXPECT_NE(journal.LoadThread("R"), plat::CurrentThreadId());
    EXPECT_EQ(journal.LoadThread("R"), manager->GetThreadID());
    // With nothing left to take it pauses, and the next request continues it.
    EXPECT_TRUE(WaitUntil([&] { return zCResourceManagerTestAccess::IsLoaderPaused(*manager) == 1; }));
    zCTestResA* s = Make("S");
    s->CacheIn(0.5f);
    EXPECT_TRUE(WaitUntil([&] { return s->GetCacheState() == zRES_STATE_IN; }));
    EXPECT_TRUE(r->hasData && s->hasData);
}

TEST_F(ResourceManagerTest, QueuedRequestsLoadSmallestPriorityFirstAndFifoAmongEquals) {
    // With the loader held, the three requests below are sure to be still queued when their states
    // and order are checked.
    Gate* gate = HoldLoaderInLoad();
    zCTestResA* first = Make("FIRST");
    zCTestResA* second = Make("SECOND");
    zCTestResA* third = Make("THIRD");
    EXPECT_EQ(first->CacheIn(0.9f), zRES_STATE_QUEUED);
    EXPECT_EQ(second->CacheIn(0.2f), zRES_STATE_QUEUED);
    EXPECT_EQ(third->CacheIn(0.2f), zRES_STATE_QUEUED);
    EXPECT_EQ(first->GetCacheInPriority(), 58982);   // 0.9 * 65535, rounded
    EXPECT_EQ(second->GetCacheInPriority(), 13107);  // 0.2 * 65535

    // A second request with another priority keeps the old place.
    EXPECT_EQ(manager->CacheIn(first, 0.0f), zRES_STATE_QUEUED);
    EXPECT_EQ(first->GetCacheInPriority(), 58982);
    // FIRST was requested before the others but comes last with 0.9; SECOND and THIRD share 0.2
    // and keep the order of their requests. Had the repeated request with 0.0 counted, FIRST would
    // lead.
    const std::vector<zCResource*> expected = {second, third, first};
    EXPECT_EQ(zCResourceManagerTestAccess::GetQueueSnapshot(*manager), expected);
    EXPECT_EQ(zCResourceManagerTestAccess::GetQueuedCount(*manager), 3);
    EXPECT_EQ(first->GetRefCtr(), 2);  // the manager's reference, once
    EXPECT_EQ(first->GetManagerHoldsRef(), 1);

    // The statistics list the queue from its front.
    std::vector<std::string> shown;
    // The queue part starts at y 4000 and moves on by two line heights per entry: with a height of
    // 100 that gives 4000, 4200 and 4400. The lines above it belong to other parts and are left
    // out.
    for (const zTResourceStatsLine& l : manager->ComposeStatistics(100))
        if (l.y >= 4000) shown.push_back(std::to_string(l.y) + " " + static_cast<const std::string&>(l.text));
    const std::vector<std::string> queueLines = {"4000 zCTestResA, 0.2, SECOND", "4200 zCTestResA, 0.2, THIRD",
                                                 "4400 zCTestResA, 0.9, FIRST"};
    EXPECT_EQ(shown, queueLines);

    gate->Open();
    // FIRST is the last in the queue, so once it is in, the whole order has been recorded.
    EXPECT_TRUE(WaitUntil([&] { return first->GetCacheState() == zRES_STATE_IN; }));
    const std::vector<std::string> order = {"BLOCKER", "SECOND", "THIRD", "FIRST"};
    EXPECT_EQ(journal.LoadOrder(), order);
    EXPECT_EQ(zCResourceManagerTestAccess::GetQueuedCount(*manager), 0);
}

TEST_F(ResourceManagerTest, ImmediateRequestWithAnIdleLoaderLoadsInTheCallingThread) {
    zCTestResA* warm = Make("WARM");
    warm->CacheIn(0.5f);
    // The request before this one started the loader; waiting for the pause makes sure that the
    // next request meets an idle loader and not one still finishing WARM.
    ASSERT_TRUE(WaitUntil([&] { return zCResourceManagerTestAccess::IsLoaderPaused(*manager) == 1; }));

    zCTestResA* now = Make("NOW");
    EXPECT_EQ(now->CacheIn(-1.0f), zRES_STATE_IN);
    EXPECT_TRUE(now->hasData);
    EXPECT_EQ(journal.LoadThread("NOW"), plat::CurrentThreadId());
    EXPECT_EQ(now->GetManagerHoldsRef(), 1);
    // An immediate request holds the loader while it works and must let go afterwards, or later
    // queued requests would never load.
    EXPECT_EQ(zCResourceManagerTestAccess::IsLoaderHeld(*manager), 0);
}

TEST_F(ResourceManagerTest, ImmediateRequestWaitsForAWorkingLoaderToPauseAndOvertakesTheQueue) {
    Gate* gate = HoldLoaderInLoad();
    zCTestResA* queued = Make("QUEUED");
    queued->CacheIn(0.1f);
    zCTestResA* now = Make("NOW");

    // -2 differs from both a refusal (-1) and zRES_STATE_IN, so it shows that the request has not
    // returned yet.
    std::atomic<int> result{-2};
    std::atomic<uint32_t> requester{0};
    // The request blocks until the loader pauses, and the loader cannot pause before the gate
    // opens. This thread has to stay free to open it.
    std::thread caller([&] {
        requester = plat::CurrentThreadId();
        result = manager->CacheIn(now, -1.0f);
    });
    // The request holds the loader; only then may its current load end.
    EXPECT_TRUE(WaitUntil([&] { return zCResourceManagerTestAccess::IsLoaderHeld(*manager) == 1; }));
    EXPECT_EQ(result.load(), -2);
    EXPECT_FALSE(now->hasData);
    gate->Open();
    caller.join();

    EXPECT_EQ(result.load(), zRES_STATE_IN);
    EXPECT_TRUE(now->hasData);
    EXPECT_EQ(journal.LoadThread("NOW"), requester.load());
    EXPECT_TRUE(WaitUntil([&] { return queued->GetCacheState() == zRES_STATE_IN; }));
    // NOW comes before QUEUED although it was requested later: the held loader could not take the
    // next entry after BLOCKER.
    const std::vector<std::string> order = {"BLOCKER", "NOW", "QUEUED"};
    EXPECT_EQ(journal.LoadOrder(), order);
}

TEST_F(ResourceManagerTest, ImmediateRequestForAQueuedResourceWaitsUntilTheLoaderHasLoadedIt) {
    Gate* gate = HoldLoaderInLoad();
    zCTestResA* ahead = Make("AHEAD");
    zCTestResA* wanted = Make("WANTED");
    wanted->CacheIn(0.5f);
    ahead->CacheIn(0.2f);

    // The pause gives the main thread time to start waiting in CacheIn. The expected results are
    // the same if the gate happens to open sooner.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate->Open();
    });
    EXPECT_EQ(manager->CacheIn(wanted, -1.0f), zRES_STATE_IN);
    opener.join();
    EXPECT_TRUE(wanted->hasData);
    // It kept its place: what was ahead of it loaded first, on the loader.
    const std::vector<std::string> order = {"BLOCKER", "AHEAD", "WANTED"};
    EXPECT_EQ(journal.LoadOrder(), order);
    EXPECT_EQ(journal.LoadThread("WANTED"), manager->GetThreadID());
    EXPECT_EQ(wanted->GetRefCtr(), 2);
}

TEST_F(ResourceManagerTest, ImmediateTimeWindowServesQueuedPrioritiesAtOnceAndRunsDown) {
    // While this window is above zero, a request with a normal queue priority is loaded at once in
    // the calling thread, as if it were immediate.
    manager->cacheInImmedMsec = 1500.0f;
    zCTestResA* r = Make("R");
    EXPECT_EQ(r->CacheIn(0.5f), zRES_STATE_IN);
    EXPECT_EQ(journal.LoadThread("R"), plat::CurrentThreadId());

    fakeFrame = 1000.0f;
    manager->FrameUpdate();
    // The frame time is taken off in each frame step: 1500 - 1000 = 500, then 500 - 1000 stops at
    // 0 instead of going negative. With the window used up, S goes to the loader again.
    EXPECT_FLOAT_EQ(manager->cacheInImmedMsec, 500.0f);
    manager->FrameUpdate();
    EXPECT_FLOAT_EQ(manager->cacheInImmedMsec, 0.0f);
    zCTestResA* s = Make("S");
    s->CacheIn(0.5f);
    EXPECT_TRUE(WaitUntil([&] { return s->GetCacheState() == zRES_STATE_IN; }));
    EXPECT_EQ(journal.LoadThread("S"), manager->GetThreadID());
}

TEST_F(ResourceManagerTest, WithoutThreadingEveryRequestIsServedInTheCallingThread) {
    // Set before any request, so the loader never starts, not even by the frame step below, which
    // would start it otherwise.
    manager->SetThreading(0);
    zCTestResA* queued = Make("QUEUED");
    zCTestResA* now = Make("NOW");
    EXPECT_EQ(queued->CacheIn(0.5f), zRES_STATE_IN);
    EXPECT_EQ(now->CacheIn(-1.0f), zRES_STATE_IN);
    manager->FrameUpdate();
    EXPECT_EQ(manager->IsRunning(), 0);
    EXPECT_EQ(journal.LoadThread("QUEUED"), plat::CurrentThreadId());
    EXPECT_EQ(journal.LoadThread("NOW"), plat::CurrentThreadId());

    bool disabledShown = false;
    for (const zTResourceStatsLine& l : manager->ComposeStatistics(100))
        if (l.text == "threading DISABLED") disabledShown = l.y == 1700 && l.x == 0;
    EXPECT_TRUE(disabledShown);
}

TEST_F(ResourceManagerTest, StatisticsShowCountsPerClassWithLockedMembers) {
    manager->SetThreading(0);
    zCTestResA* a = Make("A");
    zCTestResA* b = Make("B");
    a->size = 3000;
    b->size = 2500;
    a->CacheIn(0.5f);
    b->CacheIn(0.5f);
    // Locking changes the locked count only; B stays in the number and size of its class.
    b->SetCacheLocked(1);
    manager->cacheInImmedMsec = 1234.5f;
    bool classShown = false;
    bool immedShown = false;
    for (const zTResourceStatsLine& l : manager->ComposeStatistics(100)) {
        // 3000 + 2500 = 5500 bytes is shown as 5 and the budget of 1000000 as 1000, so a kb is
        // 1000 bytes here and the rest is cut off. In the same way 1234.5 becomes 1234.
        classShown |= l.text == "zCTestResA: num: 2, kb: 5/1000, locked: 1";
        immedShown |= l.text == "cacheInImmedMsec: 1234" && l.y == 1600;
    }
    EXPECT_TRUE(classShown);
    EXPECT_TRUE(immedShown);
    // PurgeAll passes over locked resources, so the lock is taken off before the fixture ends.
    b->SetCacheLocked(0);
}

namespace {
// Stands in for the screen view.
class RecordingStatsOutput : public zCResourceStatsOutput {
public:
    // Not the 100 used with ComposeStatistics elsewhere, so the y of 1750 (1600 + 150) shows that
    // the height is taken from the output.
    int GetLineHeight() override { return 150; }
    void WriteText(int x, int y, const zSTRING& text) override {
        lines.push_back(std::to_string(x) + "," + std::to_string(y) + " " + static_cast<const std::string&>(text));
    }
    int PurgeKeyToggled() override { return purgeKey; }
    std::vector<std::string> lines;
    int purgeKey = 0;
};
}  // namespace

TEST_F(ResourceManagerTest, FrameStepDrawsStatisticsWhenShownAndThePurgeKeyPurges) {
    RecordingStatsOutput screen;
    // The manager keeps a pointer to an object on this test's stack, so it must be reset before
    // the test returns.
    zCResourceManager::SetStatsOutput(&screen);
    manager->SetThreading(0);
    zCTestResA* r = Make("R");
    r->CacheIn(0.5f);
    manager->FrameUpdate();
    EXPECT_TRUE(screen.lines.empty());

    manager->showStats = 1;
    manager->FrameUpdate();
    EXPECT_NE(std::find(screen.lines.begin(), screen.lines.end(), "0,1750 threading DISABLED"), screen.lines.end());
    // Showing the statistics alone frees nothing; the purge needs the key as well.
    EXPECT_EQ(r->GetCacheState(), zRES_STATE_IN);

    screen.purgeKey = 1;
    manager->FrameUpdate();
    EXPECT_EQ(r->GetCacheState(), zRES_STATE_OUT);
    zCResourceManager::SetStatsOutput(nullptr);
}

// ---------------------------------------------------------------------------
// Cache-out

TEST_F(ResourceManagerTest, AgeFreesTheLeastRecentlyUsedOnePerClassPerFrame) {
    // Loading in the calling thread finishes each request before CacheIn returns, so the times of
    // use follow fakeNow exactly and no waiting is needed.
    manager->SetThreading(0);
    zCTestResA::policy.cacheOutTime = 1000;
    zCTestResA* older = Make("OLDER");
    zCTestResA* newer = Make("NEWER");
    zCTestResA* used = Make("USED");
    fakeNow = 100;
    used->CacheIn(0.5f);
    older->CacheIn(0.5f);
    fakeNow = 200;
    newer->CacheIn(0.5f);
    manager->FrameUpdate();  // currentTime 200: nothing is 1000 ms old
    EXPECT_EQ(journal.releases.size(), 0u);

    fakeNow = 300;
    manager->FrameUpdate();
    used->MarkUsed();  // used again: it moves to the front
    EXPECT_EQ(used->GetLastUseTime(), 300u);

    fakeNow = 1250;  // threshold 250: OLDER (100) and NEWER (200) are expired, USED (300) is not
    manager->FrameUpdate();
    EXPECT_EQ(older->GetCacheState(), zRES_STATE_OUT);
    EXPECT_EQ(newer->GetCacheState(), zRES_STATE_IN);  // one per class and frame
    manager->FrameUpdate();
    EXPECT_EQ(newer->GetCacheState(), zRES_STATE_OUT);
    // A third step at the same time shows that USED stays: its last use at 300 is later than 1250
    // - 1000 = 250.
    manager->FrameUpdate();
    EXPECT_EQ(used->GetCacheState(), zRES_STATE_IN);
    const std::vector<std::string> released = {"OLDER", "NEWER"};
    EXPECT_EQ(journal.releases, released);
    EXPECT_EQ(older->GetRefCtr(), 1);  // the manager's reference went with the data
    EXPECT_EQ(older->GetManagerHoldsRef(), 0);
}

TEST_F(ResourceManagerTest, LockedOrAgelessTailStaysDespiteItsAge) {
    struct Case {
        int locked;
        int canAgeOut;
        bool freed;
    };
    // Freed only when unlocked and allowed to age out; either setting alone is enough to keep the
    // resource.
    const Case cases[] = {{0, 1, true}, {1, 1, false}, {0, 0, false}, {1, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("locked " + std::to_string(c.locked) + " canAgeOut " + std::to_string(c.canAgeOut));
        // Each case gets a manager of its own, destroyed at the end of the round, so the resource
        // kept by one case cannot be the tail of the list in the next.
        std::unique_ptr<zCResourceManager> owner(NewManager());
        zCResourceManager& local = *owner;
        local.SetThreading(0);
        zresMan = &local;
        zCTestResA::policy.cacheOutTime = 10;
        zCTestResA* r = Make("R");
        fakeNow = 5;
        r->CacheIn(0.5f);
        r->SetCacheLocked(c.locked);
        r->SetCanAgeOut(c.canAgeOut);
        // Well past the limit: with a cache-out time of 10 the threshold is 90, and the resource
        // was last used at 5. Only the two settings decide.
        fakeNow = 100;
        local.FrameUpdate();
        EXPECT_EQ(r->GetCacheState() == zRES_STATE_OUT, c.freed);
        r->SetCacheLocked(0);
    }
    // Back to the fixture's manager, whose destruction TearDown checks through this global.
    zresMan = manager;
}

TEST_F(ResourceManagerTest, SizeFreesOnlyWhileClassAndWholeCacheAreOverBudget) {
    manager->SetThreading(0);
    zCTestResA::policy.budget = 1000;
    zCTestResB::policy.budget = 1000;
    zCTestResA* a1 = Make("A1");
    zCTestResA* a2 = Make("A2");
    zCTestResA* a3 = Make("A3");
    zCTestResB* b = Make<zCTestResB>("B");
    for (zCTestResA* r : {a1, a2, a3}) r->size = 600;
    b->size = 300;
    // The order of the requests sets the order of use, so A1 is the least recently used and goes
    // first.
    for (zCTestResA* r : {a1, a2, a3}) r->CacheIn(0.5f);
    b->CacheIn(0.5f);

    // Class A holds 1800 of 1000, all classes 2100 of 2000: A loses its tail.
    manager->FrameUpdate();
    EXPECT_EQ(a1->GetCacheState(), zRES_STATE_OUT);
    EXPECT_EQ(a2->GetCacheState(), zRES_STATE_IN);
    // A still holds 1200 of 1000, but all classes 1500 of 2000: nothing goes.
    manager->FrameUpdate();
    manager->FrameUpdate();
    EXPECT_EQ(a2->GetCacheState(), zRES_STATE_IN);
    EXPECT_EQ(b->GetCacheState(), zRES_STATE_IN);

    int index = zCResourceManagerTestAccess::GetClassListIndex(*manager, a2);
    // Two resources of 600 remain: both the size and the count must have dropped with A1.
    EXPECT_EQ(zCResourceManagerTestAccess::GetClassListInfo(*manager, index).dataSize, 1200);
    EXPECT_EQ(zCResourceManagerTestAccess::GetClassListInfo(*manager, index).numResources, 2u);
}

TEST_F(ResourceManagerTest, CachingOutTheLastReferenceDestroysTheResource) {
    manager->SetThreading(0);
    zCTestResA* r = Make("R");
    r->CacheIn(0.5f);
    EXPECT_EQ(r->GetRefCtr(), 2);
    // Now the manager's reference is the only one left. The pointer stays valid only until the
    // unload below succeeds and must not be used after that.
    Disown(r);
    EXPECT_EQ(journal.destroyed.load(), 0);
    r->SetCacheLocked(1);
    EXPECT_EQ(r->RequestUnload(), 0);  // locked: stays
    EXPECT_EQ(journal.destroyed.load(), 0);
    r->SetCacheLocked(0);
    EXPECT_EQ(r->RequestUnload(), 1);
    EXPECT_EQ(journal.destroyed.load(), 1);
}

TEST_F(ResourceManagerTest, CacheOutCancelsAQueuedRequest) {
    Gate* gate = HoldLoaderInLoad();
    zCTestResA* r = Make("R");
    r->CacheIn(0.5f);
    // The loader has not begun this one, so it is simply taken out of the queue and the manager's
    // reference is returned, from 2 to 1, without waiting for the blocker.
    manager->CacheOut(r);
    EXPECT_EQ(r->GetCacheState(), zRES_STATE_OUT);
    EXPECT_EQ(r->GetRefCtr(), 1);
    EXPECT_TRUE(zCResourceManagerTestAccess::GetQueueSnapshot(*manager).empty());
    gate->Open();
    manager->CacheOut(Make("UNUSED"));  // out already: nothing happens
    // Once the loader pauses it has nothing left to take, so an unset hasData proves that R was
    // never loaded and not merely late.
    EXPECT_TRUE(WaitUntil([&] { return zCResourceManagerTestAccess::IsLoaderPaused(*manager) == 1; }));
    EXPECT_FALSE(r->hasData);
}

TEST_F(ResourceManagerTest, CacheOutOfALoadingResourceWaitsForTheLoad) {
    Gate* gate = NewGate();
    zCTestResA* r = Make("R", gate);
    r->CacheIn(0.5f);
    ASSERT_TRUE(gate->WaitEntered());
    EXPECT_EQ(r->GetCacheState(), zRES_STATE_LOADING);
    // CacheOut blocks this thread until the load ends, so another thread has to open the gate.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate->Open();
    });
    manager->CacheOut(r);
    opener.join();
    EXPECT_EQ(r->GetCacheState(), zRES_STATE_OUT);
    // Exactly one release, after the finished load: the data is not dropped while LoadData is
    // still filling it.
    const std::vector<std::string> released = {"R"};
    EXPECT_EQ(journal.releases, released);
    EXPECT_EQ(r->GetRefCtr(), 1);
}

TEST_F(ResourceManagerTest, PurgeAllEmptiesQueueAndListsExceptLockedResources) {
    zCTestResA* kept = Make("KEPT");
    zCTestResA* dropped = Make("DROPPED");
    zCTestResB* other = Make<zCTestResB>("OTHER");
    // Immediate requests, so these three are in when CacheIn returns and the lock below applies to
    // a loaded resource.
    kept->CacheIn(-1.0f);
    dropped->CacheIn(-1.0f);
    other->CacheIn(-1.0f);
    kept->SetCacheLocked(1);

    Gate* gate = HoldLoaderInLoad();
    zCTestResA* waiting = Make("WAITING");
    zCTestResA* waitingLocked = Make("WAITINGLOCKED");
    waiting->CacheIn(0.5f);
    waitingLocked->CacheIn(0.5f);
    waitingLocked->SetCacheLocked(1);

    std::thread opener([&] {
        // The purge holds the loader, which then finishes its load and pauses.
        EXPECT_TRUE(WaitUntil([&] { return zCResourceManagerTestAccess::IsLoaderHeld(*manager) == 1; }));
        gate->Open();
    });
    manager->PurgeAll(nullptr);
    opener.join();

    EXPECT_TRUE(zCResourceManagerTestAccess::GetQueueSnapshot(*manager).empty());
    EXPECT_EQ(zCResourceManagerTestAccess::GetQueuedCount(*manager), 0);
    // A locked request is cancelled too: nothing stays queued outside the queue.
    for (zCTestResA* r : {waiting, waitingLocked}) {
        EXPECT_EQ(r->GetCacheState(), zRES_STATE_OUT);
        EXPECT_EQ(r->GetRefCtr(), 1);
        EXPECT_FALSE(r->hasData);
    }
    EXPECT_EQ(kept->GetCacheState(), zRES_STATE_IN);
    EXPECT_EQ(dropped->GetCacheState(), zRES_STATE_OUT);
    EXPECT_EQ(other->GetCacheState(), zRES_STATE_OUT);
    // Make appends to the list, so after KEPT, DROPPED and OTHER the blocker is at index 3.
    // Another Make before HoldLoaderInLoad would shift it.
    EXPECT_EQ(owned[3]->GetCacheState(), zRES_STATE_OUT);  // the blocker
    EXPECT_EQ(zCResourceManagerTestAccess::GetClassListInfo(
                  *manager, zCResourceManagerTestAccess::GetClassListIndex(*manager, kept))
                  .numResources,
              1u);
    EXPECT_EQ(zCResourceManagerTestAccess::IsLoaderHeld(*manager), 0);

    // The loader goes on with the next request.
    waiting->CacheIn(0.5f);
    EXPECT_TRUE(WaitUntil([&] { return waiting->GetCacheState() == zRES_STATE_IN; }));
    kept->SetCacheLocked(0);
    waitingLocked->SetCacheLocked(0);
}

// The loader thread and the main thread ask for the same resources at the
// same time: each is queued once, loaded once and referenced once by the
// manager, and the queue stays whole.
TEST_F(ResourceManagerTest, RequestsRacingBetweenLoaderAndMainThreadQueueAndReferenceOnce) {
    constexpr int kRounds = 200;
    constexpr int kTargets = 24;
    // Many rounds give the two threads many different timings; the loop stops after the first
    // round that fails, so its messages are not buried.
    for (int round = 0; round < kRounds && !HasFailure(); ++round) {
        journal.Reset();
        std::vector<zCTestResA*> targets;
        for (int i = 0; i < kTargets; ++i)
            targets.push_back(Make(("T" + std::to_string(round) + "_" + std::to_string(i)).c_str()));
        auto* spawn = Make<zCTestResSpawn>(("SPAWN" + std::to_string(round)).c_str());
        // Set before the request, because the loader reads the list inside LoadData without a
        // lock.
        spawn->targets = targets;
        spawn->CacheIn(0.5f);
        // From here the loader is inside the spawner's load and spins until go is set, so both
        // threads begin their requests at nearly the same moment.
        ASSERT_TRUE(WaitUntil([&] { return spawn->ready.load(); }));
        // Both threads start together, from opposite ends: queued requests
        // first (they do not wait for the loader), then some at once.
        spawn->go.store(true);
        for (int i = kTargets - 1; i >= 0; --i) targets[static_cast<size_t>(i)]->CacheIn(0.4f);
        // Every third target, eight of the 24, is asked for again as an immediate request, mostly
        // while already queued or loaded.
        for (int i = 0; i < kTargets; i += 3) targets[static_cast<size_t>(i)]->CacheIn(-1.0f);

        ASSERT_TRUE(WaitUntil([&] {
            return std::all_of(targets.begin(), targets.end(),
                               [](zCTestResA* t) { return t->GetCacheState() == zRES_STATE_IN; }) &&
                   spawn->GetCacheState() == zRES_STATE_IN;
        })) << "round " << round;
        // One record per target: a target queued by both threads and loaded twice would make this
        // larger. The spawner leaves no record.
        EXPECT_EQ(journal.LoadOrder().size(), static_cast<size_t>(kTargets)) << "round " << round;
        for (zCTestResA* t : targets) {
            // One reference is the fixture's, one the manager's; a request counted twice would
            // give 3.
            EXPECT_EQ(t->GetRefCtr(), 2) << t->GetObjectName();
            EXPECT_EQ(t->GetManagerHoldsRef(), 1) << t->GetObjectName();
        }
        EXPECT_EQ(zCResourceManagerTestAccess::GetQueuedCount(*manager), 0);
        EXPECT_TRUE(zCResourceManagerTestAccess::GetQueueSnapshot(*manager).empty());
        // The 24 targets and the spawner share one list, hence 25.
        EXPECT_EQ(zCResourceManagerTestAccess::GetClassListInfo(
                      *manager, zCResourceManagerTestAccess::GetClassListIndex(*manager, spawn))
                      .numResources,
                  static_cast<uint32_t>(kTargets + 1));

        // Empties the list, so the counts of the next round start from zero although the resources
        // of this round are still owned.
        manager->PurgeAll(nullptr);
        for (zCTestResA* t : targets) EXPECT_EQ(t->GetRefCtr(), 1) << t->GetObjectName();
        EXPECT_EQ(zCResourceManagerTestAccess::GetClassListInfo(
                      *manager, zCResourceManagerTestAccess::GetClassListIndex(*manager, spawn))
                      .numResources,
                  0u);
    }
}

TEST_F(ResourceManagerTest, PurgeOfOneClassLeavesTheOthers) {
    manager->SetThreading(0);
    zCTestResA* a = Make("A");
    zCTestResB* b = Make<zCTestResB>("B");
    a->CacheIn(0.5f);
    b->CacheIn(0.5f);
    // Given a class, the purge leaves the list of zCTestResA alone even though zCTestResB derives
    // from it, since each has a list of its own.
    manager->PurgeAll(zCTestResB::GetStaticClassDef());
    EXPECT_EQ(a->GetCacheState(), zRES_STATE_IN);
    EXPECT_EQ(b->GetCacheState(), zRES_STATE_OUT);
}

TEST_F(ResourceManagerTest, DestructorPurgesAndStopsALoaderThatWaitsForWork) {
    zCTestResA* r = Make("R");
    r->CacheIn(0.5f);
    // Makes sure the loader is asleep when the manager goes: the destructor has to wake it so that
    // the thread can end.
    ASSERT_TRUE(WaitUntil([&] { return zCResourceManagerTestAccess::IsLoaderPaused(*manager) == 1; }));
    delete manager;
    // Keeps TearDown from deleting the manager a second time.
    manager = nullptr;
    EXPECT_EQ(r->GetCacheState(), zRES_STATE_OUT);
    EXPECT_EQ(r->GetRefCtr(), 1);
}
