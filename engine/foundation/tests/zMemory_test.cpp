/*
 * Checks the three allocators: the general heap, the block pool with fixed-size elements, and the
 * typed volatile memory that is released back to a mark. The pool tests follow the chunk count,
 * the free count and the addresses handed out, which together show where an element came from and
 * where it went. The switch that disables pools is static and acts on all of them, so a test that
 * sets it has to clear it again before it ends.
 */
#include "engine/foundation/zMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

// The number of chunks a pool holds.
struct zCBlockPoolTestAccess {
    static int NumChunks(const zCBlockPool& pool) {
        int n = 0;
        for (const zCBlockChunk* c = pool.chunks; c; c = c->next) ++n;
        return n;
    }
};

TEST(zCMalloc, BlocksWithAndWithoutSourceComeFromTheHeap) {
    zCMalloc& heap = zmalloc();
    // The source description is only a note: the block is the size asked for, usable and
    // resizable like any other, and goes back through Release.
    auto* withSource = static_cast<unsigned char*>(heap.AllocWithSource(64, "zMemory_test", 42, 7));
    auto* plain = static_cast<unsigned char*>(heap.Alloc(64));
    ASSERT_NE(withSource, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(withSource, plain);
    for (int i = 0; i < 64; ++i) withSource[i] = static_cast<unsigned char>(i);
    // Growing may move the block, so the returned pointer replaces the old one. Byte 63, the last
    // one written, has to survive.
    withSource = static_cast<unsigned char*>(heap.Reallocate(withSource, 4096));
    ASSERT_NE(withSource, nullptr);
    EXPECT_EQ(withSource[63], 63);
    heap.Release(withSource);
    heap.Release(plain);
    void* empty = heap.AllocWithSource(0, nullptr, 0, 0);  // no source named, no bytes asked for
    EXPECT_NE(empty, nullptr);
    heap.Release(empty);
    zTMallocStats stats;
    // Filled with a non-zero pattern first, so the zeros checked below must have been written by
    // GetStatistics.
    std::memset(&stats, 0xAB, sizeof stats);
    EXPECT_EQ(heap.GetStatistics(&stats), 0);
    EXPECT_EQ(stats.numBlocks, 0);
    EXPECT_EQ(stats.totalBytesFreed, 0);
    EXPECT_EQ(heap.CheckHeap(), 1);
    EXPECT_EQ(heap.GetKind(0), 3);
}

// With a count of 0, or none given, the pool picks the count itself: 3276 elements of 20 bytes
// make 65520 bytes, just under 64 KiB. A count that is given, such as 4096, is used as it is.
TEST(zCBlockPool, ChunkSizes) {
    EXPECT_EQ(zCBlockPool(20, 0, 0).GetBlocksPerChunk(), 3276u);
    EXPECT_EQ(zCBlockPool(20).GetBlocksPerChunk(), 3276u);
    EXPECT_EQ(zCBlockPool(64, 4096, 0).GetBlocksPerChunk(), 4096u);
}

// A free element stores the pool's link inside itself, so a 4-byte element is widened to the size
// of zCFreeBlock. Neighbouring elements are that far apart.
TEST(zCBlockPool, SmallElementsLeaveRoomForTheFreeLinks) {
    zCBlockPool pool(4, 16, 0);
    EXPECT_EQ(pool.GetStride(), sizeof(zCFreeBlock));
    char* first = static_cast<char*>(pool.Alloc());
    char* second = static_cast<char*>(pool.Alloc());
    EXPECT_EQ(second - first, static_cast<ptrdiff_t>(sizeof(zCFreeBlock)));
    EXPECT_EQ(pool.GetNumFree(), 14);
    pool.Free(second);
    pool.Free(first);
}

TEST(zCBlockPool, AllocFreeReusesInLastInFirstOutOrder) {
    zCBlockPool pool(24, 8, 0);
    std::set<void*> seen;
    void* e[8];
    for (auto& p : e) {
        p = pool.Alloc();
        // The insert reports false for an address already in the set, so this catches an element
        // handed out twice.
        EXPECT_TRUE(seen.insert(p).second);
    }
    EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), 1);
    EXPECT_EQ(pool.GetNumFree(), 0);
    pool.Free(e[3]);
    // Freeing null leaves the free count at 1.
    pool.Free(nullptr);
    EXPECT_EQ(pool.GetNumFree(), 1);
    EXPECT_EQ(pool.Alloc(), e[3]);
    pool.Alloc();  // the next one needs a new chunk
    EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), 2);
}

TEST(zCBlockPool, Reserve) {
    zCBlockPool pool(32, 100, 0);
    // The new chunk holds the 10 elements asked for, not the pool's usual 100.
    pool.Reserve(10, false);
    EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), 1);
    EXPECT_EQ(pool.GetNumFree(), 10);
    pool.Reserve(5, false);  // enough free already
    EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), 1);
    pool.Reserve(5, true);   // forced: always a chunk, and so every later reserve
    EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), 2);
    EXPECT_EQ(pool.GetNumFree(), 15);
    // Fifteen elements are free, yet a chunk of 3 is added, because the forced call before
    // switched the pool to adding one on each reserve.
    pool.Reserve(3, false);
    EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), 3);
    EXPECT_EQ(pool.GetNumFree(), 18);
}

TEST(zCBlockPool, AddChunkHandsElementsToThePool) {
    zCBlockPool pool(16, 4, 0);
    // Ownership passes to the pool, so the test does not delete this memory. With true the
    // elements arrive free and are handed out in address order.
    char* memory = static_cast<char*>(::operator new[](16 * 3));
    pool.AddChunk(memory, 3, true);
    EXPECT_EQ(pool.GetNumFree(), 3);
    EXPECT_EQ(pool.Alloc(), memory);
    EXPECT_EQ(pool.Alloc(), memory + 16);
}

// A chunk handed over in use goes back to the heap with its last element
// (the leak check of ASan sees it otherwise); its elements are never handed
// out again, and the pool's own chunks stay as they were.
TEST(zCBlockPool, AHandedOverChunkIsFreedWhenItsLastElementComesBack) {
    for (const bool disabled : {false, true}) {
        zCBlockPool::SetPoolsDisabled(disabled);
        zCBlockPool pool(16, 4, 0);
        void* own = pool.Alloc();
        // Measured rather than assumed, since with pools disabled the element comes from the heap
        // and not from a chunk of the pool.
        const int ownChunks = zCBlockPoolTestAccess::NumChunks(pool);
        char* first = static_cast<char*>(::operator new[](16 * 3));
        char* second = static_cast<char*>(::operator new[](16 * 2));
        // With false the elements arrive in use: they count as live, 1 + 3 + 2 = 6 with the pool's
        // own, and are not offered by Alloc.
        pool.AddChunk(first, 3, false);
        pool.AddChunk(second, 2, false);
        EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), ownChunks + 2);
        EXPECT_EQ(pool.GetNumLive(), 6);
        // Comes back out of order and across both chunks. Each chunk still has one element out
        // afterwards, so both must stay.
        pool.Free(first + 16);
        pool.Free(second);
        pool.Free(first);
        EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), ownChunks + 2);
        void* again = pool.Alloc();
        EXPECT_NE(again, first);
        EXPECT_NE(again, first + 16);
        EXPECT_NE(again, second);
        pool.Free(first + 32);  // the last of the first chunk
        EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), ownChunks + 1);
        pool.Free(second + 16);
        EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), ownChunks);
        pool.Free(again);
        pool.Free(own);
        EXPECT_EQ(pool.GetNumLive(), 0);
        // An empty hand-over keeps nothing.
        pool.AddChunk(::operator new[](16), 0, false);
        EXPECT_EQ(zCBlockPoolTestAccess::NumChunks(pool), ownChunks);
    }
    zCBlockPool::SetPoolsDisabled(false);
}

TEST(zCBlockPool, DisabledPoolsUseTheHeapButKeepTheirOwnElements) {
    zCBlockPool pool(32, 4, 0);
    void* pooled = pool.Alloc();
    zCBlockPool::SetPoolsDisabled(true);
    void* heap = pool.Alloc();
    pool.Free(heap);     // back to the heap (ASan checks the pairing)
    // The switch decides where new elements come from, not where old ones return. This one goes
    // back to its chunk, which then has all 4 free.
    pool.Free(pooled);   // back to its chunk, never to operator delete
    EXPECT_EQ(pool.GetNumFree(), 4);
    zCBlockPool::SetPoolsDisabled(false);
}

namespace {
struct Vertex { int a, b; };
}

TEST(zCVolatileMemory, GrowsOnOverflowInResizeMode) {
    // The 101st element overflows the capacity of 100, which grows to 250, and the earlier
    // contents are kept. The mark of unused memory equals its capacity.
    zCVolatileMemory<Vertex> mem(100, zCVolatileMemoryBase::zVOLATILE_OVERFLOW_RESIZE);
    EXPECT_EQ(mem.GetMark(), 100u);
    for (int i = 0; i < 101; ++i) mem.Alloc()->a = i;
    EXPECT_EQ(mem.GetCapacity(), 250u);
    EXPECT_EQ(static_cast<Vertex*>(mem.GetElement(99))->a, 99);
}

// A full release looks at the peak use. A peak of 90 out of 100 raises the capacity to 225, two
// and a half times the peak, while a peak of 80 leaves it at 100.
TEST(zCVolatileMemory, FullReleaseResizesAfterAHighPeak) {
    struct Case { int use; uint32_t capacityAfter; };
    for (const Case c : {Case{90, 225}, Case{80, 100}}) {
        zCVolatileMemory<Vertex> mem(100, zCVolatileMemoryBase::zVOLATILE_OVERFLOW_FATAL);
        for (int i = 0; i < c.use; ++i) mem.Alloc();
        mem.Release(0);
        EXPECT_EQ(mem.GetCapacity(), c.capacityAfter) << c.use;
        EXPECT_EQ(mem.GetNextIndex(), 0u);
    }
}

TEST(zCVolatileMemory, MarksReleaseBackToThePointTaken) {
    zCVolatileMemory<Vertex> mem(10, zCVolatileMemoryBase::zVOLATILE_OVERFLOW_WRAP);
    mem.Release(mem.GetMark());  // fresh: releases nothing
    EXPECT_EQ(mem.GetNextIndex(), 0u);
    mem.Alloc();
    mem.Alloc();
    const uint32_t mark = mem.GetMark();
    mem.Alloc()->a = 7;
    mem.Release(mark);
    EXPECT_EQ(mem.GetNextIndex(), 2u);
    EXPECT_EQ(static_cast<Vertex*>(mem.GetElement(2))->a, 0);  // released element reset
    // Eight elements fill indices 2 to 9, and the ninth starts over at 0, which leaves 1 as the
    // next index.
    for (int i = 0; i < 9; ++i) mem.Alloc();  // wraps past the end
    EXPECT_EQ(mem.GetNextIndex(), 1u);
}

TEST(zCVolatileMemoryDeathTest, OverflowInFatalModeEndsTheProgram) {
    zCVolatileMemory<Vertex> mem(2, zCVolatileMemoryBase::zVOLATILE_OVERFLOW_FATAL);
    mem.Alloc();
    mem.Alloc();
    // Runs in a child process, so the exit does not end the test program. The two elements above
    // have used up the capacity.
    EXPECT_EXIT(mem.Alloc(), testing::ExitedWithCode(1), "M: MemBlock allocation overflow.");
}

TEST(zCBlockPoolDeathTest, ThreadingAChunkOfElementsTooSmallForTheLinksFailsTheCheck) {
    // This style starts the test program anew for the child instead of running on from a fork.
    // Pool and memory are built inside the statement, so they exist in the child alone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            zCBlockPool pool(4);
            pool.AddChunk(::operator new[](16), 4, true);
        },
        testing::ExitedWithCode(6), "ASSERTION failed: size >= sizeof\\(zCFreeBlock\\)");
}
