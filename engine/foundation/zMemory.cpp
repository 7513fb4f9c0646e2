#include "engine/foundation/zMemory.h"

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zString.h"
#include "platform/heap/heap.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <new>

// ---------------------------------------------------------------------------
// Allocator

// no caller here: allocations of this program name no source; the generic heap keeps no records of its blocks
void* zCMallocGeneric::AllocWithSource(size_t size, const char*, int, int) { return plat::HeapAlloc(size); }
void* zCMallocGeneric::Alloc(size_t size) { return plat::HeapAlloc(size); }
void* zCMallocGeneric::Reallocate(void* block, size_t size) { return plat::HeapRealloc(block, size); }
void zCMallocGeneric::Release(void* block) { plat::HeapFree(block); }

int zCMallocGeneric::GetStatistics(zTMallocStats* stats) {
    if (stats) std::memset(stats, 0, sizeof *stats);
    return 0;
}

int zCMallocGeneric::Init(bool) { return 1; }
int zCMallocGeneric::Shutdown() { return 1; }

namespace {

// What the heap keeps of freed memory: a level released and the next one
// loaded reuse the same pages (no page faults, no zeroing by the system),
// and the large blocks of a level (its compiled block, polygon and vertex
// blocks, archive buffers) are heap blocks kept like the rest.
constexpr size_t kKeptFreedBytes = size_t{64} << 20;
constexpr size_t kLargeBlockBytes = size_t{32} << 20;  // the most the heap takes

}  // namespace

zCMalloc& zmalloc() {
    static zCMallocGeneric generic = [] {
        plat::HeapKeepFreedMemory(kKeptFreedBytes, kLargeBlockBytes);
        return zCMallocGeneric();
    }();
    return generic;
}

// ---------------------------------------------------------------------------
// Block pools

namespace {

std::atomic<bool> poolsDisabled{false};

// Free elements may sit at any byte offset in memory handed in by AddChunk:
// the link words are read and written without alignment assumptions.
inline zCFreeBlock LoadLink(const void* element) {
    zCFreeBlock link;
    std::memcpy(&link, element, sizeof link);
    return link;
}

inline void StoreLink(void* element, const zCFreeBlock& link) {
    std::memcpy(element, &link, sizeof link);
}

inline void StorePrevLink(void* element, zCFreeBlock** prevLink) {
    std::memcpy(static_cast<char*>(element) + offsetof(zCFreeBlock, prevLink), &prevLink, sizeof prevLink);
}

}  // namespace

zCBlockPool::zCBlockPool(uint32_t blockSize_, uint32_t blocksPerChunk_, int32_t reserveCount_)
    : blockSize(blockSize_),
      blocksPerChunk(blocksPerChunk_ ? blocksPerChunk_ : 65536u / std::max<uint32_t>(blockSize_, 1)),
      reserveCount(reserveCount_) {}

zCBlockPool::zCBlockPool(uint32_t blockSize_) : zCBlockPool(blockSize_, 0, 0) {}

zCBlockPool::~zCBlockPool() {
    freeList = nullptr;
    numFree = 0;
    while (chunks) {
        zCBlockChunk* next = chunks->next;
        ::operator delete[](chunks->memory);
        plat::HeapFree(chunks);
        chunks = next;
    }
    plat::HeapFree(byAddress);
    byAddress = nullptr;
    numIndexed = indexCapacity = 0;
}

void zCBlockPool::SetPoolsDisabled(bool disabled) { poolsDisabled.store(disabled, std::memory_order_relaxed); }
bool zCBlockPool::GetPoolsDisabled() { return poolsDisabled.load(std::memory_order_relaxed); }

size_t zCBlockPool::GetStride() const {
    // Room for the two link words, and the alignment the pool's objects need.
    const size_t minimum = std::max<size_t>(blockSize, sizeof(zCFreeBlock));
    const size_t align = alignof(std::max_align_t) < 8 ? alignof(std::max_align_t) : 8;
    return (minimum + align - 1) / align * align;
}

// Pushes the elements from the last to the first, so the first element of the
// memory ends up at the head of the free list.
void zCBlockPool::ThreadElements(char* memory, int32_t count, size_t stride) {
    for (int32_t i = count - 1; i >= 0; --i) {
        char* element = memory + static_cast<size_t>(i) * stride;
        StoreLink(element, zCFreeBlock{freeList, &freeList});
        if (freeList) StorePrevLink(freeList, reinterpret_cast<zCFreeBlock**>(element));
        freeList = reinterpret_cast<zCFreeBlock*>(element);
    }
    numFree += count;
}

void zCBlockPool::NewChunk(int32_t count) {
    if (count <= 0) return;
    const size_t stride = GetStride();
    auto* record = static_cast<zCBlockChunk*>(plat::HeapAlloc(sizeof(zCBlockChunk)));
    if (!record) throw std::bad_alloc();
    record->bytes = stride * static_cast<size_t>(count);
    record->memory = ::operator new[](record->bytes);
    record->adoptedLive = -1;
    record->next = chunks;
    chunks = record;
    IndexChunk(record);
    ThreadElements(static_cast<char*>(record->memory), count, stride);
}

void zCBlockPool::IndexChunk(zCBlockChunk* chunk) {
    if (numIndexed == indexCapacity) {
        const int32_t grown = indexCapacity ? indexCapacity * 2 : 16;
        auto* bigger = static_cast<zCBlockChunk**>(
            plat::HeapRealloc(byAddress, sizeof(zCBlockChunk*) * static_cast<size_t>(grown)));
        if (!bigger) throw std::bad_alloc();
        byAddress = bigger;
        indexCapacity = grown;
    }
    const std::less<const void*> before;
    int32_t at = numIndexed;
    while (at > 0 && before(chunk->memory, byAddress[at - 1]->memory)) {
        byAddress[at] = byAddress[at - 1];
        --at;
    }
    byAddress[at] = chunk;
    ++numIndexed;
}

int32_t zCBlockPool::FindChunk(const void* element) const {
    // The last chunk that starts at or before the element.
    const std::less<const void*> before;
    int32_t lo = 0, hi = numIndexed;
    while (lo < hi) {
        const int32_t mid = (lo + hi) / 2;
        if (before(element, byAddress[mid]->memory)) hi = mid;
        else lo = mid + 1;
    }
    if (lo == 0) return -1;
    const zCBlockChunk* c = byAddress[lo - 1];
    const auto base = reinterpret_cast<uintptr_t>(c->memory);
    const auto p = reinterpret_cast<uintptr_t>(element);
    return p >= base && p - base < c->bytes ? lo - 1 : -1;
}

bool zCBlockPool::OwnsElement(const void* element) const { return FindChunk(element) >= 0; }

bool zCBlockPool::ReturnAdopted(void* element) {
    const int32_t indexed = FindChunk(element);
    if (indexed < 0 || byAddress[indexed]->adoptedLive < 0) return false;
    if (--byAddress[indexed]->adoptedLive <= 0) ReleaseChunk(indexed);
    return true;
}

void zCBlockPool::ReleaseChunk(int32_t indexed) {
    zCBlockChunk* chunk = byAddress[indexed];
    for (int32_t i = indexed; i + 1 < numIndexed; ++i) byAddress[i] = byAddress[i + 1];
    --numIndexed;
    for (zCBlockChunk** link = &chunks; *link; link = &(*link)->next) {
        if (*link != chunk) continue;
        *link = chunk->next;
        break;
    }
    if (chunk->adoptedLive >= 0) --numAdopted;
    ::operator delete[](chunk->memory);
    plat::HeapFree(chunk);
}

void* zCBlockPool::Alloc() {
    ++numLive;
    if (GetPoolsDisabled()) return ::operator new(blockSize);
    if (!freeList) NewChunk(static_cast<int32_t>(blocksPerChunk));
    zCFreeBlock* element = freeList;
    const zCFreeBlock link = LoadLink(element);
    --numFree;
    freeList = link.next;
    if (link.next) StorePrevLink(link.next, &freeList);
    StoreLink(element, zCFreeBlock{nullptr, nullptr});
    return element;
}

void zCBlockPool::Free(void* element) {
    if (!element) return;
    --numLive;
    // Elements of a handed-over chunk never join the free list: the chunk
    // goes back to the heap once all of them have come back.
    if (numAdopted > 0 && ReturnAdopted(element)) return;
    // With the pools switched off, only what the heap handed out goes back to
    // the heap; elements of this pool's chunks stay in the pool.
    if (GetPoolsDisabled() && !OwnsElement(element)) {
        ::operator delete(element);
        return;
    }
    StoreLink(element, zCFreeBlock{freeList, &freeList});
    if (freeList) StorePrevLink(freeList, reinterpret_cast<zCFreeBlock**>(element));
    freeList = static_cast<zCFreeBlock*>(element);
    ++numFree;
}

void zCBlockPool::Reserve(int32_t count, bool force) {
    reserveCount += count;
    reserveForced |= force ? 1 : 0;
    if (reserveForced) NewChunk(reserveCount ? reserveCount : static_cast<int32_t>(blocksPerChunk));
    if (static_cast<uint32_t>(reserveCount) > static_cast<uint32_t>(numFree))
        NewChunk(reserveCount - numFree);
    reserveCount = 0;
}

void zCBlockPool::AddChunk(void* memory, int32_t count, bool thread) {
    if (GetPoolsDisabled() && thread) {
        ::operator delete[](memory);
        return;
    }
    if (!thread && count <= 0) {
        // Nothing of it is in use.
        ::operator delete[](memory);
        return;
    }
    auto* record = static_cast<zCBlockChunk*>(plat::HeapAlloc(sizeof(zCBlockChunk)));
    if (!record) throw std::bad_alloc();
    record->memory = memory;
    record->bytes = static_cast<size_t>(blockSize) * static_cast<size_t>(std::max(count, 0));
    record->adoptedLive = thread ? -1 : count;
    record->next = chunks;
    chunks = record;
    IndexChunk(record);
    if (thread && blockSize < sizeof(zCFreeBlock)) {
        if (IsDebuggerAttached()) BreakIntoDebugger();
        ReportAssertion("size >= sizeof(zCFreeBlock)", __FILE__, static_cast<unsigned>(__LINE__), zSTRING());
        return;
    }
    if (thread) {
        ThreadElements(static_cast<char*>(memory), count, blockSize);
    } else {
        numLive += count;
        ++numAdopted;
    }
}

zCBlockPool& zSTRING_Pool() {
    // Built on first use, so it exists before any static string is made on the heap.
    static zCBlockPool* pool = new zCBlockPool(sizeof(zSTRING), 4096, 28672);
    return *pool;
}

// ---------------------------------------------------------------------------
// Volatile memory

zCVolatileMemoryBase::zCVolatileMemoryBase(size_t elementSize_, uint32_t capacity_, int overflowMode_)
    : elementSize(elementSize_),
      capacity(std::max<uint32_t>(capacity_, 1)),
      overflowMode(overflowMode_),
      elements(static_cast<char*>(::operator new[](elementSize_ * std::max<uint32_t>(capacity_, 1)))) {}

zCVolatileMemoryBase::~zCVolatileMemoryBase() {
    ReleaseAll();
    ::operator delete[](elements);
}

void zCVolatileMemoryBase::ReleaseAll() { Release(capacity); }

void* zCVolatileMemoryBase::Alloc() {
    if (nextIndex >= capacity) {
        switch (overflowMode) {
        case zVOLATILE_OVERFLOW_WRAP:
            nextIndex = 0;
            wrapped = true;
            break;
        case zVOLATILE_OVERFLOW_RESIZE: {
            const uint32_t grown = std::max<uint32_t>(capacity * 200u / growLimitPercent, capacity + 1);
            char* bigger = static_cast<char*>(::operator new[](elementSize * grown));
            std::memcpy(bigger, elements, elementSize * capacity);
            ::operator delete[](elements);
            elements = bigger;
            capacity = grown;
            break;
        }
        default:
            zERR_FATAL("M: MemBlock allocation overflow.");
            // A fatal routine that returns leaves the array full: hand out the
            // last element again rather than memory past the array.
            return GetElement(capacity - 1);
        }
    }
    void* element = GetElement(nextIndex++);
    if (wrapped) ReleaseElement(element);
    return element;
}

void zCVolatileMemoryBase::Release(uint32_t mark) {
    const uint32_t use = nextIndex + (wrapped ? capacity : 0);
    if (use > peakUse) peakUse = use;
    const bool grow = mark == 0 && peakUse * 100u > growLimitPercent * capacity;
    const uint32_t targetIndex = mark == capacity ? 0 : std::min(mark, capacity);
    while (nextIndex != targetIndex) {
        if (nextIndex == 0) {
            nextIndex = capacity;
            wrapped = false;
        }
        --nextIndex;
        ReleaseElement(GetElement(nextIndex));
    }
    if (grow) {
        const uint32_t grown = peakUse * 200u / growLimitPercent;
        ::operator delete[](elements);
        elements = static_cast<char*>(::operator new[](elementSize * grown));
        capacity = grown;
    }
}
