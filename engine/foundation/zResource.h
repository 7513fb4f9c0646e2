// Resources and the resource manager.
//
// A resource is a named object whose bulky data can be brought into memory
// (cached in) and thrown away again (cached out) while the object lives on.
// The one manager (zresMan) decides when that happens: it serves requests at
// once in the requesting thread or through a priority queue that its loader
// thread works off one resource at a time, keeps one list per resource class
// in order of last use, and every frame frees at most one resource per class
// (the least recently used, when it is too old or the cache is over budget).
//
// Threads. The main thread makes requests, steps the manager, caches out and
// purges; the loader thread takes the queue front and loads it. Loads never
// overlap. The queue lock guards the queue, the class lists and the loader's
// state flags; a resource's own lock is held around its load and its
// cache-out, and may be held while the queue lock is taken, never the other
// way round. The loader waits on a condition variable under the queue lock
// whenever it has nothing to take, so a request can never slip in between
// "queue empty" and "pause". A request's look at the state and its enqueue
// (or its taking of the manager's reference) are one step under the queue
// lock, so two threads asking for one resource at once queue it once and
// reference it once.
#pragma once

#include "engine/foundation/zObject.h"
#include "engine/foundation/zString.h"
#include "engine/foundation/zThread.h"

#include <atomic>
#include <cstdint>
#include <vector>

class zCResourceManager;
struct zCResourceLoaderSignal;

enum zTResCacheState : int {
    zRES_STATE_OUT = 0,      // no data in memory, in no list
    zRES_STATE_QUEUED = 1,   // request waiting in the queue
    zRES_STATE_LOADING = 2,  // LoadData is running (or the loader has taken the request)
    zRES_STATE_IN = 3,       // data in memory, resource in its class list
};

// The one resource manager; null when none exists.
extern zCResourceManager* zresMan;

// ---------------------------------------------------------------------------

class zCResource : public zCObject {
    zCLASS_DECLARATION(zCResource)
public:
    zCResource();
    ~zCResource() override;

    // The data operations every concrete resource class provides. The base
    // versions report a Fatal (an illegal class setup) and return 0.
    virtual int LoadData();
    virtual int ReleaseData();
    virtual int32_t GetDataSize();
    // The class's cache policy: time in ms after which an unused resource
    // may go, and the size budget of the class in bytes.
    // GetDataSize and GetCacheSettings are asked under the manager's queue
    // lock: they must not lock the resource or call the manager.
    virtual int GetCacheSettings(uint32_t& cacheOutTimeMSec, int32_t& cacheSizeMaxBytes);

    // Loaded: marks it used and returns 3. Otherwise stamps the use time and
    // passes the request to the manager; returns the state afterwards. A
    // priority below 0 asks for the data now; 0 to 1 queue the request
    // (smaller numbers load sooner).
    zTResCacheState CacheIn(float priority);
    // Once per frame: stamps the use time and moves the resource toward the
    // front of its class list.
    void MarkUsed();
    // Stamps the use time without touching any list.
    void StampUseTime();
    // Asks the manager to cache the resource out; a locked resource stays.
    // 0 when nothing was asked (locked, or no manager), else 1.
    int RequestUnload();

    zTResCacheState GetCacheState() const { return static_cast<zTResCacheState>(flags.load() & kStateMask); }
    // For resources that fill their data themselves (a lightmap marks itself
    // in and locked); the manager's own bookkeeping is not changed.
    void SetCacheState(zTResCacheState state);
    int GetCacheLocked() const { return (flags.load() & kLockBit) ? 1 : 0; }
    void SetCacheLocked(int locked);
    int GetCanAgeOut() const { return canAgeOut; }
    void SetCanAgeOut(int enable) { canAgeOut = enable ? 1 : 0; }
    uint32_t GetLastUseTime() const { return lastUseTime.load(std::memory_order_relaxed); }
    uint16_t GetCacheInPriority() const { return cacheInPriority; }
    int GetManagerHoldsRef() const { return managerHoldsRef.load(); }

protected:
    // Bits 3 to 7 of the flag byte belong to the subclasses.
    uint8_t GetSubclassFlags() const { return static_cast<uint8_t>(flags.load() & ~kManagerBits); }

private:
    friend class zCResourceManager;
    friend struct zCResourceManagerTestAccess;
    struct zCResourceLoaderSignal;

    static constexpr uint8_t kStateMask = 0x03;
    static constexpr uint8_t kLockBit = 0x04;
    static constexpr uint8_t kManagerBits = kStateMask | kLockBit;
    static constexpr uint8_t kNoClassList = 255;

    static int ReportIllegalSetup();

    zCResource* nextResource = nullptr;  // toward the queue's back / the list's tail
    zCResource* prevResource = nullptr;  // toward the queue's front / the list's head
    // Stamped by whichever thread uses the resource (only compared, never
    // used to order other data).
    std::atomic<uint32_t> lastUseTime{0};
    zCCriticalSection resourceLock;
    std::atomic<uint8_t> flags{zRES_STATE_OUT};  // state bits 0-1, lock bit 2
    std::atomic<uint8_t> classListIndex{kNoClassList};
    // Taken and given up under the queue lock, together with the state
    // changes from and to OUT.
    std::atomic<uint8_t> managerHoldsRef{0};
    uint16_t cacheInPriority = 0x7FFF;  // under the queue lock
    uint8_t canAgeOut = 1;
};

// One list per resource class: the members in order of last use.
struct zTResourceClassList {
    zCClassDef* classDef = nullptr;
    zCResource* head = nullptr;  // most recently used
    zCResource* tail = nullptr;  // least recently used
    uint32_t numResources = 0;
    int32_t dataSize = 0;
    int32_t cacheSizeMaxBytes = 0;
    uint32_t cacheOutTimeMSec = 0;  // 0 until fetched from the first member
};

// A line of the manager's on-screen statistics (virtual screen units).
struct zTResourceStatsLine {
    int x;
    int y;
    zSTRING text;
};

// Where the statistics are shown. The interface installs the screen view
// here; without one the lines go to the log's debug text.
class zCResourceStatsOutput {
public:
    virtual ~zCResourceStatsOutput() = default;
    virtual int GetLineHeight() = 0;
    virtual void WriteText(int x, int y, const zSTRING& text) = 0;
    // The purge key (key code 9) was toggled since the last query.
    virtual int PurgeKeyToggled() { return 0; }
};

// ---------------------------------------------------------------------------

class zCResourceManager : public zCThread {
public:
    zCResourceManager();
    // Purges everything, then stops the loader.
    ~zCResourceManager() override;

    // Threading on (the default) or off ("ZNORESTHREAD"); set once, before
    // any request. Without threading every request is served in the
    // requesting thread before CacheIn returns.
    void SetThreading(int enable);
    int GetThreading() const { return threadingEnabled; }

    // -1 when the resource has no name (or no class list), else its state.
    int CacheIn(zCResource* res, float priority);
    // Frees the data or cancels the request and drops the manager's reference.
    void CacheOut(zCResource* res);
    // Once per frame.
    void FrameUpdate();
    // Frees every unlocked resource of the class (null: of all classes) and
    // cancels every queued request.
    void PurgeAll(zCClassDef* classDef = nullptr);

    void LockQueue();
    void UnlockQueue();

    // The loader procedure; without threading it works off the queue in the
    // calling thread.
    int RunThread() override;
    // Marks the loader as started, then starts it.
    void StartThread() override;
    // Wakes a loader that waits for work (a stop request then ends it).
    int ContinueThread() override;

    int GetNumClassLists() const { return static_cast<int>(classLists.size()); }
    uint32_t GetCurrentTime() const { return currentTime.load(std::memory_order_relaxed); }

    // The statistics lines for a given line height.
    std::vector<zTResourceStatsLine> ComposeStatistics(int lineHeight);
    void DrawStatistics();
    static void SetStatsOutput(zCResourceStatsOutput* output);

    // Total milliseconds of the time source (the global frame timer).
    static uint32_t GetTotalMillis();

    // The handler of "ZTOGGLE RESMANSTATS" (the console registers it, see
    // engine/ui/zConsoleCommands.h).
    static int EvalConsoleCommand(const zSTRING& line, zSTRING& reply);

    int showStats = 0;
    float cacheInImmedMsec = 0.0f;

private:
    friend class zCResource;
    friend struct zCResourceManagerTestAccess;

    // The time source: total milliseconds and the length of the last frame
    // in milliseconds (the global frame timer's).
    using zTTotalMillisFunc = uint32_t (*)();
    using zTFrameMillisFunc = float (*)();
    static zTTotalMillisFunc totalMillisFunc;
    static zTFrameMillisFunc frameMillisFunc;

    void InitClassLists();
    int FindClassList(zCResource* res);

    // Caller holds the queue lock.
    void EnqueueLocked(zCResource* res, float priority);
    // Unlinks the resource (null: the front) from the queue; caller holds
    // the queue lock. Null when it was not queued.
    zCResource* UnlinkFromQueue(zCResource* res);
    zCResource* Dequeue(zCResource* res);
    void WakeLoaderLocked();
    void LoadNow(zCResource* res);
    void LoadQueueFront();
    void FinishLoad(zCResource* res);
    void AddToFront(zCResource* res);
    void RemoveResource(zCResource* res);
    void MoveToFront(zCResource* res);
    void CacheOutExpired();
    // Holds the loader at its pause point and waits until it is there.
    void HoldLoader();
    void ReleaseLoader();
    bool OnLoaderThread();
    int LoaderLoop();
    int WorkOffQueue();
    // Waits (queue lock held once) until the resource is neither queued nor
    // loading, or the loader has gone.
    void WaitWhileLoading(zCResource* res);

    std::vector<zTResourceClassList> classLists;
    zCResource* queueFront = nullptr;
    zCResource* queueBack = nullptr;
    std::atomic<uint32_t> currentTime{0};  // set by the frame step, read by every thread
    int32_t threadingEnabled = 1;
    zCCriticalSection queueLock;
    int32_t queuedCount = 0;
    int32_t loadedCount = 0;
    int32_t holdLoader = 0;

    // Loader state, under the queue lock.
    zCResourceLoaderSignal* loaderSignal;
    int32_t loaderActive = 0;  // started and its procedure has not returned
    int32_t loaderPaused = 0;  // waiting for work or held
};
