#include "engine/foundation/zResource.h"

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "platform/system/system.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>

zCResourceManager* zresMan = nullptr;

// The loader's wake-up and the waits for it, all under the queue lock.
struct zCResourceLoaderSignal {
    std::condition_variable_any changed;
};

namespace {

// Requests without threading stop after this many loads in one frame.
constexpr int32_t kMaxLoadsPerFrame = 99999;
// Line height used for the statistics when no screen is attached.
constexpr int kDefaultStatsLineHeight = 200;

// The queue lock as a BasicLockable, for the condition variable.
struct QueueLockRef {
    zCCriticalSection& section;
    void lock() { section.Lock(); }
    void unlock() { section.Unlock(); }
};

uint32_t TimerTotalMillis() { return ztimer.totalMillisInt; }
float TimerFrameMillis() { return ztimer.frameMillis; }

zCResourceStatsOutput* statsOutput = nullptr;

zSTRING FormatNumber(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return zSTRING(buffer);
}

bool IsPending(zTResCacheState state) { return state == zRES_STATE_QUEUED || state == zRES_STATE_LOADING; }

}  // namespace

// ---------------------------------------------------------------------------
// zCResource

zCLASS_DEFINITION_ABSTRACT(zCResource, zCObject, 0, 0)

zCResource::zCResource() = default;

zCResource::~zCResource() {
    // The manager's own reference keeps every queued or cached resource
    // alive, so a resource that dies is in no list.
    nextResource = nullptr;
    prevResource = nullptr;
}

int zCResource::ReportIllegalSetup() {
    zERR_FATAL("D: This method should be overriden! Illegal zCResource class setup!");
    return 0;
}

int zCResource::LoadData() { return ReportIllegalSetup(); }
int zCResource::ReleaseData() { return ReportIllegalSetup(); }
int32_t zCResource::GetDataSize() { return ReportIllegalSetup(); }

int zCResource::GetCacheSettings(uint32_t& cacheOutTimeMSec, int32_t& cacheSizeMaxBytes) {
    (void)cacheOutTimeMSec;
    (void)cacheSizeMaxBytes;
    return ReportIllegalSetup();
}

void zCResource::SetCacheState(zTResCacheState state) {
    uint8_t old = flags.load();
    while (!flags.compare_exchange_weak(old, static_cast<uint8_t>((old & ~kStateMask) | (state & kStateMask)))) {
    }
}

void zCResource::SetCacheLocked(int locked) {
    if (locked)
        flags.fetch_or(kLockBit);
    else
        flags.fetch_and(static_cast<uint8_t>(~kLockBit));
}

zTResCacheState zCResource::CacheIn(float priority) {
    if (GetCacheState() == zRES_STATE_IN) {
        MarkUsed();
        return zRES_STATE_IN;
    }
    StampUseTime();
    if (zresMan) zresMan->CacheIn(this, priority);
    return GetCacheState();
}

void zCResource::MarkUsed() {
    zCResourceManager* manager = zresMan;
    if (manager && lastUseTime.load(std::memory_order_relaxed) == manager->currentTime.load(std::memory_order_relaxed))
        return;
    lastUseTime.store(zCResourceManager::GetTotalMillis(), std::memory_order_relaxed);
    if (manager) manager->MoveToFront(this);
}

void zCResource::StampUseTime() { lastUseTime.store(zCResourceManager::GetTotalMillis(), std::memory_order_relaxed); }

int zCResource::RequestUnload() {
    if (GetCacheLocked() || !zresMan) return 0;
    zresMan->CacheOut(this);
    return 1;
}

// ---------------------------------------------------------------------------
// zCResourceManager: set-up

zCResourceManager::zCResourceManager() : loaderSignal(new zCResourceLoaderSignal) {
    // The loader decides to pause, and is continued, under the queue lock.
    SetPauseLock(&queueLock);
    InitClassLists();
}

zCResourceManager::~zCResourceManager() {
    PurgeAll(nullptr);
    zCThread::StopThread();
    // Locked resources survive the purge with their data; they no longer
    // belong to any list, and the manager's reference goes with it.
    std::vector<zCResource*> survivors;
    LockQueue();
    for (zTResourceClassList& list : classLists) {
        for (zCResource* res = list.head; res;) {
            zCResource* next = res->nextResource;
            res->nextResource = nullptr;
            res->prevResource = nullptr;
            survivors.push_back(res);
            res = next;
        }
        list.head = list.tail = nullptr;
        list.numResources = 0;
        list.dataSize = 0;
    }
    UnlockQueue();
    if (zresMan == this) zresMan = nullptr;
    for (zCResource* res : survivors) {
        if (res->managerHoldsRef.exchange(0)) res->Release();
    }
    delete loaderSignal;
}

void zCResourceManager::InitClassLists() {
    const zCClassDef* resourceClass = zCResource::GetStaticClassDef();
    const int numClasses = zCClassDef::GetNumClassDefs();
    for (int i = 0; i < numClasses; ++i) {
        zCClassDef* classDef = zCClassDef::GetClassDefByIndex(i);
        if (!classDef || !(classDef->GetClassFlags() & zCLASS_FLAG_RESOURCE)) continue;
        bool derives = false;
        for (const zCClassDef* c = classDef; c; c = c->GetBaseClassDef())
            if (c == resourceClass) {
                derives = true;
                break;
            }
        if (!derives) {
            zERR_FATAL("D: Class has zCLASS_FLAG_RESOURCE but does not inherit zCResource!");
            continue;
        }
        zTResourceClassList list;
        list.classDef = classDef;
        classLists.push_back(list);
    }
    if (classLists.size() >= zCResource::kNoClassList)
        zERR_FATAL("D: RES: too many resource classes");
    // A concrete resource class without a list could never be cached.
    for (int i = 0; i < numClasses; ++i) {
        zCClassDef* classDef = zCClassDef::GetClassDefByIndex(i);
        if (!classDef || classDef->IsAbstract() || classDef == resourceClass) continue;
        if (!zCClassDef::IsSubclassOf(resourceClass, classDef)) continue;
        bool found = false;
        for (const zCClassDef* c = classDef; c && !found; c = c->GetBaseClassDef())
            for (const zTResourceClassList& list : classLists)
                if (list.classDef == c) found = true;
        if (!found)
            zERR_FAULT("D: RES: resource class " + classDef->GetClassName() +
                       " has no zCLASS_FLAG_RESOURCE on itself or a base below zCResource; it cannot be cached");
    }
}

int zCResourceManager::FindClassList(zCResource* res) {
    const uint8_t cached = res->classListIndex.load();
    zCClassDef* classDef = res->GetClassDescriptor();
    if (cached < classLists.size() && zCClassDef::IsSubclassOf(classLists[cached].classDef, classDef)) return cached;
    zCClassDef* flagged = classDef;
    for (zCClassDef* c = classDef; c; c = c->GetBaseClassDef())
        if (c->GetClassFlags() & zCLASS_FLAG_RESOURCE) {
            flagged = c;
            break;
        }
    for (size_t i = 0; i < classLists.size(); ++i)
        if (classLists[i].classDef == flagged) {
            res->classListIndex = static_cast<uint8_t>(i);
            return static_cast<int>(i);
        }
    res->classListIndex = zCResource::kNoClassList;
    return zCResource::kNoClassList;
}

void zCResourceManager::SetThreading(int enable) {
    if (IsRunning()) {
        zERR_WARNING("D: RES: threading can only be switched before the loader has started");
        return;
    }
    threadingEnabled = enable ? 1 : 0;
}

void zCResourceManager::LockQueue() { queueLock.Lock(); }
void zCResourceManager::UnlockQueue() { queueLock.Unlock(); }

// ---------------------------------------------------------------------------
// Time and statistics output

zCResourceManager::zTTotalMillisFunc zCResourceManager::totalMillisFunc = &TimerTotalMillis;
zCResourceManager::zTFrameMillisFunc zCResourceManager::frameMillisFunc = &TimerFrameMillis;

uint32_t zCResourceManager::GetTotalMillis() { return totalMillisFunc(); }

void zCResourceManager::SetStatsOutput(zCResourceStatsOutput* output) { statsOutput = output; }

// ---------------------------------------------------------------------------
// The loader thread

bool zCResourceManager::OnLoaderThread() {
    const uint32_t id = GetThreadID();
    return id != 0 && plat::CurrentThreadId() == id;
}

void zCResourceManager::StartThread() {
    if (IsRunning()) zCThread::StopThread();
    LockQueue();
    loaderActive = 1;
    loaderPaused = 0;
    UnlockQueue();
    zCThread::StartThread();
    if (!IsRunning()) {
        LockQueue();
        loaderActive = 0;
        loaderSignal->changed.notify_all();
        UnlockQueue();
    }
}

int zCResourceManager::ContinueThread() {
    zCThread::ContinueThread();
    LockQueue();
    const int wasPaused = loaderPaused;
    loaderSignal->changed.notify_all();
    UnlockQueue();
    return wasPaused ? 1 : 0;
}

void zCResourceManager::WakeLoaderLocked() {
    if (!IsRunning())
        StartThread();
    else ContinueThread();
}

int zCResourceManager::RunThread() {
    if (!threadingEnabled) return WorkOffQueue();
    if (!OnLoaderThread()) {
        zERR_WARNING("D: RES: the loader procedure runs only on the loader thread while threading is on");
        return 0;
    }
    const int result = LoaderLoop();
    LockQueue();
    loaderActive = 0;
    loaderPaused = 0;
    loaderSignal->changed.notify_all();
    UnlockQueue();
    return result;
}

int zCResourceManager::LoaderLoop() {
    SetPriority(zTHREAD_PRIORITY_NORMAL);
    for (;;) {
        // A pause asked for from outside holds the loader between two loads.
        PausePoint();
        LockQueue();
        // The pause decision and every wake-up happen under the queue lock,
        // so a request that arrives now is seen before the loader sleeps:
        // the loader pauses itself, letting go of the lock while it waits.
        while (!IsStopRequested() && (holdLoader > 0 || !queueFront)) {
            loaderPaused = 1;
            loaderSignal->changed.notify_all();
            if (!PauseThread()) {
                // A pause from outside is outstanding: hold there instead.
                UnlockQueue();
                PausePoint();
                LockQueue();
            }
        }
        loaderPaused = 0;
        if (IsStopRequested()) {
            UnlockQueue();
            return 0;
        }
        LoadQueueFront();
    }
}

int zCResourceManager::WorkOffQueue() {
    if (IsStopRequested()) return 0;
    while (loadedCount < kMaxLoadsPerFrame) {
        LockQueue();
        if (holdLoader > 0 || !queueFront) {
            UnlockQueue();
            return 0;
        }
        LoadQueueFront();
    }
    return 0;
}

void zCResourceManager::HoldLoader() {
    QueueLockRef lock{queueLock};
    LockQueue();
    ++holdLoader;
    if (threadingEnabled && !OnLoaderThread())
        loaderSignal->changed.wait(lock, [this] { return !loaderActive || loaderPaused; });
    UnlockQueue();
}

void zCResourceManager::ReleaseLoader() {
    LockQueue();
    if (holdLoader > 0) --holdLoader;
    if (holdLoader == 0) {
        loaderSignal->changed.notify_all();
        if (threadingEnabled && IsRunning()) ContinueThread();
    }
    UnlockQueue();
}

void zCResourceManager::WaitWhileLoading(zCResource* res) {
    QueueLockRef lock{queueLock};
    loaderSignal->changed.wait(lock, [this, res] { return !IsPending(res->GetCacheState()) || !loaderActive; });
}

// ---------------------------------------------------------------------------
// The queue

void zCResourceManager::EnqueueLocked(zCResource* res, float priority) {
    const float clamped = std::clamp(priority, 0.0f, 1.0f);
    res->cacheInPriority = static_cast<uint16_t>(std::lround(clamped * 65535.0f));
    // Behind every request with a number less than or equal to its own:
    // equal numbers are served first come, first served.
    zCResource* before = queueBack;
    while (before && before->cacheInPriority > res->cacheInPriority) before = before->prevResource;
    res->prevResource = before;
    res->nextResource = before ? before->nextResource : queueFront;
    if (res->nextResource)
        res->nextResource->prevResource = res;
    else
        queueBack = res;
    if (before)
        before->nextResource = res;
    else
        queueFront = res;
    ++queuedCount;
    res->SetCacheState(zRES_STATE_QUEUED);
    if (threadingEnabled) WakeLoaderLocked();
}

zCResource* zCResourceManager::UnlinkFromQueue(zCResource* res) {
    if (!res) {
        res = queueFront;
        if (!res) return nullptr;
    } else if (res->GetCacheState() != zRES_STATE_QUEUED) {
        return nullptr;  // its links, if any, belong to a class list
    }
    if (res->prevResource)
        res->prevResource->nextResource = res->nextResource;
    else if (queueFront == res)
        queueFront = res->nextResource;
    else
        return nullptr;
    if (res->nextResource)
        res->nextResource->prevResource = res->prevResource;
    else
        queueBack = res->prevResource;
    res->nextResource = nullptr;
    res->prevResource = nullptr;
    if (queuedCount > 0) --queuedCount;
    return res;
}

zCResource* zCResourceManager::Dequeue(zCResource* res) {
    LockQueue();
    zCResource* taken = UnlinkFromQueue(res);
    UnlockQueue();
    return taken;
}

// ---------------------------------------------------------------------------
// Loading and the class lists

void zCResourceManager::LoadNow(zCResource* res) {
    res->resourceLock.Lock();
    LockQueue();
    const zTResCacheState state = res->GetCacheState();
    if (state == zRES_STATE_IN || state == zRES_STATE_LOADING) {
        UnlockQueue();
        res->resourceLock.Unlock();
        return;
    }
    // Another thread may have queued it meanwhile: it loads here, once.
    if (state == zRES_STATE_QUEUED) UnlinkFromQueue(res);
    res->SetCacheState(zRES_STATE_LOADING);
    UnlockQueue();
    FinishLoad(res);
}

// Called with the queue locked and a request queued; unlocks the queue.
// From the unlinking on, the request counts as loading for every other thread.
void zCResourceManager::LoadQueueFront() {
    zCResource* res = UnlinkFromQueue(nullptr);
    res->SetCacheState(zRES_STATE_LOADING);
    UnlockQueue();

    res->resourceLock.Lock();
    FinishLoad(res);
}

// Loads a resource that the caller has marked loading and whose own lock it
// holds, and gives that lock up. A failed load (LoadData returns 0) holds no
// data: the resource is out again and the manager gives up its reference as
// a cache-out does, so a later request tries again.
void zCResourceManager::FinishLoad(zCResource* res) {
    const bool loaded = res->LoadData() != 0;
    const int index = loaded ? FindClassList(res) : zCResource::kNoClassList;
    LockQueue();
    bool dropReference = false;
    if (loaded) {
        res->SetCacheState(zRES_STATE_IN);
        if (index != zCResource::kNoClassList) AddToFront(res);
    } else {
        res->SetCacheState(zRES_STATE_OUT);
        dropReference = res->managerHoldsRef.exchange(0) != 0;
    }
    ++loadedCount;
    loaderSignal->changed.notify_all();
    UnlockQueue();
    res->resourceLock.Unlock();
    if (dropReference) res->Release();  // may destroy the resource
}

void zCResourceManager::AddToFront(zCResource* res) {
    zTResourceClassList& list = classLists[res->classListIndex];
    if (list.cacheOutTimeMSec == 0) res->GetCacheSettings(list.cacheOutTimeMSec, list.cacheSizeMaxBytes);
    res->prevResource = nullptr;
    res->nextResource = list.head;
    if (list.head)
        list.head->prevResource = res;
    else
        list.tail = res;
    list.head = res;
    ++list.numResources;
    list.dataSize += res->GetDataSize();
}

void zCResourceManager::RemoveResource(zCResource* res) {
    if (!res->managerHoldsRef) return;
    const int index = FindClassList(res);
    if (index == zCResource::kNoClassList) return;
    zTResourceClassList& list = classLists[static_cast<size_t>(index)];
    if (res->prevResource)
        res->prevResource->nextResource = res->nextResource;
    else if (list.head == res)
        list.head = res->nextResource;
    else
        return;  // not a member
    if (res->nextResource)
        res->nextResource->prevResource = res->prevResource;
    else
        list.tail = res->prevResource;
    res->nextResource = nullptr;
    res->prevResource = nullptr;
    if (list.numResources > 0) --list.numResources;
    list.dataSize = std::max<int32_t>(0, list.dataSize - res->GetDataSize());
}

void zCResourceManager::MoveToFront(zCResource* res) {
    LockQueue();
    const int index = FindClassList(res);
    if (res->GetCacheState() == zRES_STATE_IN && index != zCResource::kNoClassList) {
        zTResourceClassList& list = classLists[static_cast<size_t>(index)];
        zCResource* newer = res->prevResource;
        if (list.head != res && newer && newer->GetLastUseTime() < res->GetLastUseTime()) {
            newer->nextResource = res->nextResource;
            if (res->nextResource)
                res->nextResource->prevResource = newer;
            else
                list.tail = newer;
            res->prevResource = nullptr;
            res->nextResource = list.head;
            list.head->prevResource = res;
            list.head = res;
        }
    }
    UnlockQueue();
}

// ---------------------------------------------------------------------------
// Requests

int zCResourceManager::CacheIn(zCResource* res, float priority) {
    if (!res || res->GetObjectName().IsEmpty()) return -1;
    if (FindClassList(res) == zCResource::kNoClassList) {
        zERR_FAULT("D: RES: request for a resource of class " + res->GetClassDescriptor()->GetClassName() +
                   " without a resource class list refused");
        return -1;
    }
    if (cacheInImmedMsec > 0.0f) priority = -1.0f;
    const bool immediate = !(priority >= 0.0f);

    // The look at the state, the manager's reference and the enqueue are one
    // step: a second thread asking at the same time finds the request made.
    LockQueue();
    const zTResCacheState seen = res->GetCacheState();
    if (seen == zRES_STATE_OUT) {
        if (!res->managerHoldsRef.exchange(1)) res->AddReference();
        if (!immediate) EnqueueLocked(res, priority);
    }
    UnlockQueue();

    switch (seen) {
    case zRES_STATE_OUT:
        if (!immediate) {
            if (!threadingEnabled) RunThread();
        } else if (threadingEnabled) {
            // Loads never overlap: a working loader finishes its resource
            // and holds still while this one is loaded here.
            HoldLoader();
            LoadNow(res);
            ReleaseLoader();
        } else {
            LoadNow(res);
        }
        return res->GetCacheState();
    case zRES_STATE_IN:
        return zRES_STATE_IN;
    case zRES_STATE_QUEUED:
    case zRES_STATE_LOADING:
        break;
    }

    if (!immediate) return res->GetCacheState();  // the request keeps its place
    if (threadingEnabled) {
        if (OnLoaderThread()) {
            // A load that needs another resource cannot wait for itself.
            if (Dequeue(res)) LoadNow(res);
            return res->GetCacheState();
        }
        // The request keeps its place: whatever is ahead of it loads first.
        SetPriority(zTHREAD_PRIORITY_HIGHEST);
        LockQueue();
        WaitWhileLoading(res);
        UnlockQueue();
        SetPriority(zTHREAD_PRIORITY_NORMAL);
        // The loader has gone (stopped) with the request still waiting.
        if (Dequeue(res)) {
            HoldLoader();
            LoadNow(res);
            ReleaseLoader();
        }
    } else {
        while (res->GetCacheState() == zRES_STATE_QUEUED) {
            const int32_t before = loadedCount;
            RunThread();
            // Held, or the loads of this frame are used up: load it here.
            if (res->GetCacheState() == zRES_STATE_QUEUED && loadedCount == before) {
                if (Dequeue(res)) LoadNow(res);
                break;
            }
        }
    }
    return res->GetCacheState();
}

void zCResourceManager::CacheOut(zCResource* res) {
    if (!res) return;
    const bool mayWait = threadingEnabled && !OnLoaderThread();
    for (;;) {
        // The loader holds the resource's lock while it loads: wait for the
        // load before taking it.
        if (mayWait) {
            QueueLockRef lock{queueLock};
            LockQueue();
            loaderSignal->changed.wait(
                lock, [this, res] { return res->GetCacheState() != zRES_STATE_LOADING || !loaderActive; });
            UnlockQueue();
        }
        res->resourceLock.Lock();
        LockQueue();
        if (res->GetCacheState() != zRES_STATE_LOADING) break;
        UnlockQueue();
        res->resourceLock.Unlock();
        // Loading in this very thread (a load that caches itself out), or a
        // loader that has gone mid-load: nothing can be freed now.
        if (!mayWait || !loaderActive) return;
    }

    bool releaseData = false;
    switch (res->GetCacheState()) {
    case zRES_STATE_OUT:
        UnlockQueue();
        res->resourceLock.Unlock();
        return;
    case zRES_STATE_QUEUED:
        UnlinkFromQueue(res);
        break;
    case zRES_STATE_IN:
        RemoveResource(res);
        releaseData = true;
        break;
    case zRES_STATE_LOADING:
        break;
    }
    UnlockQueue();
    if (releaseData) res->ReleaseData();
    // OUT and the manager's reference go together, so a request that finds
    // the resource out takes a reference of its own.
    LockQueue();
    res->SetCacheState(zRES_STATE_OUT);
    const bool dropReference = res->managerHoldsRef.exchange(0) != 0;
    UnlockQueue();
    res->resourceLock.Unlock();

    if (dropReference) res->Release();  // may destroy the resource
}

// ---------------------------------------------------------------------------
// Frame step, cache-out and purge

void zCResourceManager::FrameUpdate() {
    if (cacheInImmedMsec > 0.0f) cacheInImmedMsec = std::max(0.0f, cacheInImmedMsec - frameMillisFunc());
    currentTime.store(totalMillisFunc(), std::memory_order_relaxed);
    if (threadingEnabled) {
        if (!IsRunning()) {
            LockQueue();
            WakeLoaderLocked();
            UnlockQueue();
        }
    } else {
        LockQueue();
        const bool pending = queueFront != nullptr;
        UnlockQueue();
        if (pending) RunThread();
    }
    CacheOutExpired();
    if (showStats) DrawStatistics();
    LockQueue();
    loadedCount = 0;
    UnlockQueue();
}

void zCResourceManager::CacheOutExpired() {
    zCResource* victims[zCResource::kNoClassList];
    size_t numVictims = 0;

    LockQueue();
    uint32_t totalSize = 0;
    uint32_t totalBudget = 0;
    for (const zTResourceClassList& list : classLists) {
        totalSize += static_cast<uint32_t>(list.dataSize);
        totalBudget += static_cast<uint32_t>(list.cacheSizeMaxBytes);
    }
    const uint32_t now = currentTime.load(std::memory_order_relaxed);
    for (const zTResourceClassList& list : classLists) {
        const uint32_t threshold = now > list.cacheOutTimeMSec ? now - list.cacheOutTimeMSec : 0;
        zCResource* tail = list.tail;
        if (!tail) continue;
        const bool expired = tail->GetLastUseTime() < threshold && tail->canAgeOut;
        if (!expired) {
            // Size alone frees only while the class and the whole cache are over budget.
            if (list.dataSize <= list.cacheSizeMaxBytes) continue;
            if (totalSize <= totalBudget) continue;
            totalSize -= static_cast<uint32_t>(tail->GetDataSize());
        }
        if (!tail->GetCacheLocked()) victims[numVictims++] = tail;
    }
    UnlockQueue();

    // Only this thread removes members of the lists, so the victims stay cached until here.
    for (size_t i = 0; i < numVictims; ++i) CacheOut(victims[i]);
}

void zCResourceManager::PurgeAll(zCClassDef* classDef) {
    HoldLoader();

    // Every waiting request is cancelled, locked or not: a request left
    // outside the queue would never load and never release its reference.
    for (;;) {
        LockQueue();
        zCResource* res = UnlinkFromQueue(nullptr);
        bool dropReference = false;
        if (res) {
            res->SetCacheState(zRES_STATE_OUT);
            dropReference = res->managerHoldsRef.exchange(0) != 0;
        }
        UnlockQueue();
        if (!res) break;
        if (dropReference) res->Release();
    }
    LockQueue();
    queuedCount = 0;
    UnlockQueue();

    bool damageReported = false;
    for (size_t i = 0; i < classLists.size(); ++i) {
        if (classDef && classLists[i].classDef != classDef) continue;
        for (;;) {
            zCResource* victim = nullptr;
            bool damaged = false;
            LockQueue();
            for (zCResource* res = classLists[i].head; res; res = res->nextResource) {
                if (res->GetRefCtr() < 1) {
                    damaged = true;
                    continue;
                }
                if (!res->GetCacheLocked()) {
                    victim = res;
                    break;
                }
            }
            UnlockQueue();
            if (damaged && !damageReported) {
                damageReported = true;
                if (IsDebuggerAttached()) BreakIntoDebugger();
                ReportAssertion("res->GetRefCtr()>=1", __FILE__, static_cast<unsigned>(__LINE__), zSTRING());
            }
            if (!victim) break;
            CacheOut(victim);
        }
    }

    ReleaseLoader();
}

// ---------------------------------------------------------------------------
// Statistics

std::vector<zTResourceStatsLine> zCResourceManager::ComposeStatistics(int lineHeight) {
    std::vector<zTResourceStatsLine> lines;
    if (cacheInImmedMsec > 0.0f)
        lines.push_back({0, 1600, "cacheInImmedMsec: " + FormatNumber("%.4g", cacheInImmedMsec)});
    int y = 1600 + lineHeight;
    if (!threadingEnabled) lines.push_back({0, y, "threading DISABLED"});

    LockQueue();
    y += lineHeight;
    if (queuedCount > 0) lines.push_back({0, y, "queued: " + zSTRING(queuedCount)});
    y += lineHeight;
    if (loadedCount > 0) lines.push_back({0, y, "loaded: " + zSTRING(loadedCount)});
    for (const zTResourceClassList& list : classLists) {
        y += lineHeight;
        if (list.numResources == 0) continue;
        int numLocked = 0;
        for (zCResource* res = list.head; res; res = res->nextResource) numLocked += res->GetCacheLocked();
        zSTRING text = list.classDef->GetClassName() + ": num: " + zSTRING(list.numResources) +
                       ", kb: " + zSTRING(list.dataSize / 1000) + "/" + zSTRING(list.cacheSizeMaxBytes / 1000);
        if (numLocked > 0) text += ", locked: " + zSTRING(numLocked);
        lines.push_back({0, y, text});
    }
    y = 4000;
    for (zCResource* res = queueFront; res && y < 8192; res = res->nextResource, y += 200) {
        const int index = FindClassList(res);
        const zSTRING className =
            index != zCResource::kNoClassList ? classLists[static_cast<size_t>(index)].classDef->GetClassName()
                                              : res->GetClassDescriptor()->GetClassName();
        lines.push_back({0, y,
                         className + ", " + FormatNumber("%.2g", res->cacheInPriority / 65535.0) + ", " +
                             res->GetObjectName()});
    }
    UnlockQueue();
    return lines;
}

void zCResourceManager::DrawStatistics() {
    zCResourceStatsOutput* output = statsOutput;
    int lineHeight = output ? output->GetLineHeight() : kDefaultStatsLineHeight;
    if (lineHeight < 1) lineHeight = 1;
    for (const zTResourceStatsLine& line : ComposeStatistics(lineHeight)) {
        if (output)
            output->WriteText(line.x, line.y, line.text);
        else
            zerr.DebugText(line.text);
    }
    if (output && output->PurgeKeyToggled()) PurgeAll(nullptr);
}

// ---------------------------------------------------------------------------
// Console

int zCResourceManager::EvalConsoleCommand(const zSTRING& line, zSTRING& reply) {
    if (line.FindText("ZTOGGLE RESMANSTATS") < 0) return 0;
    if (zresMan) zresMan->showStats = !zresMan->showStats;
    reply = "ok";
    return 1;
}
