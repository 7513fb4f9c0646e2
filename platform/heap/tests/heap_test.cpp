#include "platform/heap/heap.h"

#include <gtest/gtest.h>

#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

// With the policy in force, memory freed at the top of the heap stays with
// the process, and a large block (a level's compiled block, say) comes from
// the heap as well, so freeing and allocating it again costs no new pages.
TEST(PlatformHeap, FreedMemoryIsKeptForTheNextUse) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "the heap of this system keeps its own policy";
#else
    if (!plat::HeapKeepFreedMemory(size_t{64} << 20, size_t{32} << 20))
        GTEST_SKIP() << "the heap cannot be tuned here (a checking allocator in place)";

    std::vector<void*> blocks;
    for (int i = 0; i < 1024; ++i) blocks.push_back(plat::HeapAlloc(4096));
    const size_t grown = mallinfo2().arena;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) plat::HeapFree(*it);
    EXPECT_EQ(mallinfo2().arena, grown) << "the freed top of the heap went back to the system";

    const size_t mappedBefore = mallinfo2().hblkhd;
    void* large = plat::HeapAlloc(size_t{8} << 20);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(mallinfo2().hblkhd, mappedBefore) << "a large block was given a mapping of its own";
    plat::HeapFree(large);
    EXPECT_GE(mallinfo2().arena, size_t{8} << 20) << "the large block's memory was not kept";
#endif
}
