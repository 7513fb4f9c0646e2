/*
 * Rebuilds vertex buffers through callbacks and hands out consecutive vertex ranges of one buffer,
 * both for streaming and for sharing. Streaming takes Lock and Unlock when the count is known, or
 * ReserveRange, LockAtEnd and UnlockAndAdvance when it is not; both paths share the fill position
 * and the pending discard. The manager keeps its open buffers locked while callers acquire ranges,
 * until CloseAll unlocks and optimises them and moves them to the closed list.
 */
#include "engine/render/zVertexBuffer.h"

#include "engine/foundation/zAssert.h"
#include "engine/render/zRenderer.h"

#include <algorithm>

zCLASS_DEFINITION_ABSTRACT(zCVertexBuffer, zCObject, 0, 0)

zCVertexBufferManager zvertexBufferMan;

namespace {
uint32_t serialCounter = 0;
}

zCVertexBuffer::zCVertexBuffer() : serial(serialCounter++) {}

zCVertexBuffer::~zCVertexBuffer() = default;

void zCVertexBuffer::ClearComponentPointers() {
    basePtr = nullptr;
    XYZPtr = nullptr;
    XYZRHWPtr = nullptr;
    normalPtr = nullptr;
    colorPtr = nullptr;
    texUV0Ptr = texUV1Ptr = texUV2Ptr = texUV3Ptr = nullptr;
}

// Format, vertex count and create flags are read after ReleaseBuffer, so an override of that must
// leave them intact. The old contents are gone; the callbacks have to write them again.
int zCVertexBuffer::Recreate() {
    zASSERT_REASON(GetNumVert() > 0, "this->GetNumVert()>0");
    Unlock();
    ReleaseBuffer();
    Create(GetVertexFormat(), numVertex, createFlags);
    int ok = 1;
    // A callback may register or remove callbacks: walk a copy.
    const std::vector<Callback> list = callbacks;
    // A failing callback does not stop the others; it only turns the result to 0.
    for (const Callback& c : list)
        if (!c.function(this, c.context)) ok = 0;
    return ok;
}

void zCVertexBuffer::AddRecreateCallback(RecreateCallback function, void* context) {
    // Function and context together identify an entry, so a repeated add is ignored and one remove
    // is enough.
    for (const Callback& c : callbacks)
        if (c.function == function && c.context == context) return;
    callbacks.push_back({function, context});
}

void zCVertexBuffer::RemoveRecreateCallback(RecreateCallback function, void* context) {
    for (size_t i = 0; i < callbacks.size(); ++i) {
        if (callbacks[i].function == function && callbacks[i].context == context) {
            // The last entry fills the gap, so callbacks do not keep their order of registration.
            callbacks[i] = callbacks.back();
            callbacks.pop_back();
            return;
        }
    }
}

// ---- streamed vertices ----------------------------------------------------------------

zCVertexBufferDyn::zCVertexBufferDyn(uint32_t fmt, int cap, zCRenderer* renderer) : format(fmt), capacity(cap) {
    if (!renderer) renderer = zrenderer;
    if (renderer) buffer = renderer->NewVertexBuffer();
    if (buffer) buffer->Create(format, capacity, zVBUFFER_CREATE_FLAG_WRITEONLY);
}

zCVertexBufferDyn::~zCVertexBufferDyn() { Release(); }

// The range starts at the current fill position, so callers must reset fillPos for a discard
// before calling this.
void* zCVertexBufferDyn::LockWith(uint32_t flags, int& first) {
    if (!buffer->Lock(flags)) return nullptr;
    locked = 1;
    first = fillPos;
    stride = buffer->stride;
    return buffer->basePtr + static_cast<size_t>(stride) * static_cast<size_t>(first);
}

void* zCVertexBufferDyn::Lock(int n, int& first) {
    first = 0;
    if (!buffer || n < 0 || buffer->GetNumVert() < n) return nullptr;
    uint32_t flags = zVBUFFER_LOCK_FLAG_WRITEONLY | zVBUFFER_LOCK_FLAG_NOOVERWRITE | zVBUFFER_LOCK_FLAG_NOSYSLOCK;
    // An exact fit also wraps: with capacity 100 and fillPos 60, 39 vertices are appended at 60,
    // while 40 discard the contents and start at 0.
    if (discard || fillPos + n >= capacity) {
        discard = 0;
        fillPos = 0;
        flags = zVBUFFER_LOCK_FLAG_WRITEONLY | zVBUFFER_LOCK_FLAG_DISCARDCONTENTS | zVBUFFER_LOCK_FLAG_NOSYSLOCK;
    }
    void* p = LockWith(flags, first);
    // The position moves at lock time here, so Unlock leaves it alone.
    if (p) fillPos += n;
    return p;
}

void zCVertexBufferDyn::Unlock() {
    if (locked && buffer) buffer->Unlock();
    locked = 0;
}

// Moves nothing: it only arranges for the next lock to discard if n would not fit. With capacity
// 100 and fillPos 90, n = 20 sets discard and returns 110, n = 10 just returns 100.
int zCVertexBufferDyn::ReserveRange(int n) {
    if (capacity < fillPos + n) discard = 1;
    return fillPos + n;
}

// Makes no room check of its own; ReserveRange with an upper bound must come first.
void* zCVertexBufferDyn::LockAtEnd(int& first) {
    first = 0;
    if (!buffer) return nullptr;
    uint32_t flags = zVBUFFER_LOCK_FLAG_WRITEONLY | zVBUFFER_LOCK_FLAG_NOOVERWRITE | zVBUFFER_LOCK_FLAG_NOSYSLOCK;
    if (discard) {
        discard = 0;
        fillPos = 0;
        flags = zVBUFFER_LOCK_FLAG_WRITEONLY | zVBUFFER_LOCK_FLAG_DISCARDCONTENTS | zVBUFFER_LOCK_FLAG_NOSYSLOCK;
    }
    return LockWith(flags, first);
}

int zCVertexBufferDyn::UnlockAndAdvance(int n) {
    if (!locked) return 0;
    Unlock();
    // n is the count really written, which may be below the reserved one.
    fillPos += n;
    if (fillPos >= capacity) discard = 1;
    return fillPos;
}

void zCVertexBufferDyn::Release() {
    if (locked) {
        Unlock();
        if (fillPos >= capacity) discard = 1;
    }
    if (buffer) buffer->Release();
    buffer = nullptr;
}

// ---- shared buffers while loading ----------------------------------------------------------

zCVertexBufferManager::~zCVertexBufferManager() {
    // The renderer is gone at exit: the lists are only forgotten.
    openVBList.clear();
    closedVBList.clear();
}

zCVertexBuffer* zCVertexBufferManager::AcquireVertexBuffer(uint32_t format, int n, uint32_t createFlags,
                                                           uint32_t lockFlags, int& first) {
    first = 0;
    for (zCVertexBuffer* b : openVBList) zASSERT_REASON(b->IsLocked(), "openVBList[i]->IsLocked()");
    for (zCVertexBuffer* b : openVBList) {
        // Only the format and the free room decide: a 2048-vertex buffer with 2000 filled still
        // takes 48. The create and lock flags matter only for a new buffer.
        if (b->GetVertexFormat() == format && b->GetNumVert() - b->numVertsFilled >= n) {
            first = b->numVertsFilled;
            b->numVertsFilled += n;
            b->AddReference();
            return b;
        }
    }
    if (!zrenderer) return nullptr;
    // While batching, a request for 300 makes a buffer of 2048 and leaves 1748 to share; one for
    // 3000 gets exactly 3000.
    zCVertexBuffer* b = zrenderer->NewVertexBuffer();
    if (!b) return nullptr;
    // A buffer that cannot be made or locked is not listed (every open
    // buffer must stay locked): the caller gets none.
    if (!b->Create(format, batching && n <= 2048 ? 2048 : n, createFlags) || !b->Lock(lockFlags)) {
        b->Release();
        return nullptr;
    }
    b->numVertsFilled = n;
    // The creation reference is the caller's; the list holds none.
    openVBList.push_back(b);
    return b;
}

int zCVertexBufferManager::ReleaseVertexBuffer(zCVertexBuffer* buffer) {
    if (!buffer) return 1;
    for (std::vector<zCVertexBuffer*>* list : {&closedVBList, &openVBList}) {
        auto it = std::find(list->begin(), list->end(), buffer);
        if (it == list->end()) continue;
        // The lists hold no reference, so the entry must go before the last Release or it would
        // dangle.
        if (buffer->GetRefCtr() <= 1) {
            *it = list->back();
            list->pop_back();
        }
        buffer->Release();
        return 1;
    }
    return 1;
}

void zCVertexBufferManager::CloseAll() {
    for (zCVertexBuffer* b : closedVBList) {
        if (b->IsLocked()) {
            b->Unlock();
            b->Optimize();
        }
    }
    while (!openVBList.empty()) {
        zCVertexBuffer* b = openVBList.front();
        zASSERT_REASON(b->IsLocked(), "openVBList[0]->IsLocked()");
        b->Unlock();
        b->Optimize();
        closedVBList.push_back(b);
        // The last entry replaces the moved one, so the list shrinks by one each round.
        openVBList.front() = openVBList.back();
        openVBList.pop_back();
    }
}

void zCVertexBufferManager::EndBatch() {
    batching = 0;
    CloseAll();
}
