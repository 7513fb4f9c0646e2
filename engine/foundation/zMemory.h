// Memory: the allocator interface, fixed-size block pools and volatile
// (per-frame) element arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// ---------------------------------------------------------------------------
// Allocator interface

struct zTMallocStats {
    int32_t numBlocks;
    int32_t numBlocksPeak;
    int32_t numBytesAllocated;
    int32_t numBytesAllocatedPeak;
    int32_t numAllocs;
    int32_t numFrees;
    int64_t totalBytesAllocated;
    int64_t totalBytesFreed;
};

class zCMalloc {
public:
    virtual ~zCMalloc() = default;
    // The source file, line and extra word describe the request for allocators
    // that keep records of their blocks.
    virtual void* AllocWithSource(size_t size, const char* file, int line, int extra) = 0;
    virtual void* Alloc(size_t size) = 0;
    virtual void* Reallocate(void* block, size_t size) = 0;
    virtual void Release(void* block) = 0;
    virtual int GetStatistics(zTMallocStats* stats) { (void)stats; return 0; }
    virtual int DumpHeap(int kind) { (void)kind; return 0; }
    virtual int DumpBlocks(int kind) { (void)kind; return 0; }
    virtual int CheckHeap() { return 1; }
    virtual int GetKind(int which) { (void)which; return 3; }
    virtual int Init(bool profiler) = 0;
    virtual int Shutdown() = 0;
};

class zCMallocGeneric : public zCMalloc {
public:
    void* AllocWithSource(size_t size, const char* file, int line, int extra) override;
    void* Alloc(size_t size) override;
    void* Reallocate(void* block, size_t size) override;
    void Release(void* block) override;
    int GetStatistics(zTMallocStats* stats) override;
    int Init(bool profiler) override;
    int Shutdown() override;
};

// The program's allocator.
zCMalloc& zmalloc();

// ---------------------------------------------------------------------------
// Block pools: small, often created objects take their memory from chunks
// with a free list, so that allocation and release are a few pointer moves.

struct zCBlockChunk {
    zCBlockChunk* next;
    void* memory;
    size_t bytes;  // extent of the chunk's elements, for ownership tests
    // A chunk handed over with its elements in use: the elements still out
    // (the chunk is freed when the last comes back); -1 for every other chunk.
    int32_t adoptedLive;
};

// Link words at the start of a free element: next element, and the link field
// that points at this element (so an element leaves the list in constant time).
struct zCFreeBlock {
    zCFreeBlock* next;
    zCFreeBlock** prevLink;
};

class zCBlockPool {
public:
    zCBlockPool(uint32_t blockSize, uint32_t blocksPerChunk, int32_t reserveCount);
    explicit zCBlockPool(uint32_t blockSize);
    ~zCBlockPool();
    zCBlockPool(const zCBlockPool&) = delete;
    zCBlockPool& operator=(const zCBlockPool&) = delete;

    void* Alloc();
    void Free(void* element);
    void Reserve(int32_t count, bool force);
    // The pool takes ownership of the memory (released with operator delete[]
    // of bytes). With thread set the elements join the free list; without, all
    // of them are in use, and the memory goes back to the heap as soon as the
    // last of them is freed (its elements are not handed out again).
    void AddChunk(void* memory, int32_t count, bool thread);

    // One process-wide switch; every pool reads it at every call. Elements
    // handed out before the switch still go back to their pool.
    static void SetPoolsDisabled(bool disabled);
    static bool GetPoolsDisabled();

    uint32_t GetBlockSize() const { return blockSize; }
    uint32_t GetBlocksPerChunk() const { return blocksPerChunk; }
    int32_t GetNumFree() const { return numFree; }
    // Blocks handed out and not yet returned (adopted chunks count as handed
    // out), whether they came from the chunks or, with the pools off, the heap.
    int32_t GetNumLive() const { return numLive; }
    // Distance between two elements in the chunks the pool allocates itself.
    size_t GetStride() const;

private:
    friend struct zCBlockPoolTestAccess;
    void ThreadElements(char* memory, int32_t count, size_t stride);
    void NewChunk(int32_t count);
    bool OwnsElement(const void* element) const;
    // The index in byAddress of the chunk holding the element, or -1.
    int32_t FindChunk(const void* element) const;
    // Takes an element of a handed-over chunk back; false for other elements.
    bool ReturnAdopted(void* element);
    void ReleaseChunk(int32_t indexed);
    // Keeps the chunk in byAddress, ordered by memory address.
    void IndexChunk(zCBlockChunk* chunk);

    uint32_t blockSize;
    uint32_t blocksPerChunk;
    zCBlockChunk* chunks = nullptr;
    // The chunks by address, so that ownership tests take a binary search.
    zCBlockChunk** byAddress = nullptr;
    int32_t numIndexed = 0;
    int32_t indexCapacity = 0;
    zCFreeBlock* freeList = nullptr;
    int32_t numFree = 0;
    int32_t numLive = 0;
    int32_t numAdopted = 0;  // handed-over chunks with elements still out
    int32_t reserveCount;
    int32_t reserveForced = 0;
};

// The pool of single heap zSTRING objects.
zCBlockPool& zSTRING_Pool();

// ---------------------------------------------------------------------------
// Volatile memory: an element array handed out by index and released as a
// whole (once per frame or operation).

class zCVolatileMemoryBase {
public:
    enum { zVOLATILE_OVERFLOW_FATAL = 0, zVOLATILE_OVERFLOW_WRAP = 1, zVOLATILE_OVERFLOW_RESIZE = 2 };

    zCVolatileMemoryBase(size_t elementSize, uint32_t capacity, int overflowMode);
    virtual ~zCVolatileMemoryBase();
    zCVolatileMemoryBase(const zCVolatileMemoryBase&) = delete;
    zCVolatileMemoryBase& operator=(const zCVolatileMemoryBase&) = delete;

    void* Alloc();
    uint32_t GetMark() const { return nextIndex ? nextIndex : capacity; }
    void Release(uint32_t mark);

    uint32_t GetCapacity() const { return capacity; }
    uint32_t GetNextIndex() const { return nextIndex; }
    uint32_t GetPeakUse() const { return peakUse; }
    void* GetElement(uint32_t index) const { return elements + index * elementSize; }

protected:
    virtual void ReleaseElement(void* element) { (void)element; }
    // The destructor of a derived class calls this before its own members go.
    void ReleaseAll();

private:
    size_t elementSize;
    uint32_t capacity;
    uint32_t nextIndex = 0;
    uint32_t peakUse = 0;
    uint32_t growLimitPercent = 80;
    int overflowMode;
    bool wrapped = false;
    char* elements;
};

// Elements are plain data: the array is raw memory, copied bytewise on growth.
template <class T>
class zCVolatileMemory : public zCVolatileMemoryBase {
    static_assert(std::is_trivially_copyable_v<T>, "volatile memory holds plain data");

public:
    zCVolatileMemory(uint32_t capacity, int overflowMode)
        : zCVolatileMemoryBase(sizeof(T), capacity, overflowMode) {}
    ~zCVolatileMemory() override { ReleaseAll(); }
    T* Alloc() { return static_cast<T*>(zCVolatileMemoryBase::Alloc()); }

protected:
    void ReleaseElement(void* element) override { *static_cast<T*>(element) = T(); }
};
