/*
 * Checks the growable array and its sorted variant through their return values and the public
 * block pointer, element count and capacity. Appending grows the block when it is full, while
 * emptying the array keeps it. The sorted variant orders elements by a compare function;
 * InsertOrdered and BinaryFind depend on the elements already being in that order, so after plain
 * appends QuickSort has to establish it. Fatal errors are checked both with a process that ends
 * and with a routine that returns.
 */
#include "engine/foundation/zContainer.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zString.h"
#include "tests/support/fatal_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Counts live objects so that leaks and double destruction show.
struct Tracked {
    // Constructors add one and the destructor takes one away, so zero means that they balance.
    // Assignment leaves the count alone because no object comes or goes.
    static inline int live = 0;
    int value = 0;
    Tracked() { ++live; }
    Tracked(int v) : value(v) { ++live; }
    Tracked(const Tracked& o) : value(o.value) { ++live; }
    Tracked& operator=(const Tracked&) = default;
    ~Tracked() { --live; }
    bool operator==(const Tracked& o) const { return value == o.value; }
};

// Copies only the counted elements, not the spare slots of the block.
template <class T>
std::vector<T> Items(const zCArray<T>& a) {
    return std::vector<T>(a.begin(), a.end());
}

using testsupport::FatalCatcher;

}  // namespace

// A full array below 16 slots gains 16; from 16 on it gains half its size, rounded down: 81 + 40 =
// 121, then 121 + 60 = 181. Pairs such as 16 and 17 probe the last append that fits and the first
// that does not.
TEST(zCArray, GrowthFromEmptyBy16ThenByHalf) {
    // Capacity after appending the n-th element to an empty array.
    const struct { int appended; int capacity; } cases[] = {
        {1, 16}, {16, 16}, {17, 24}, {24, 24}, {25, 36}, {37, 54}, {55, 81}, {82, 121}, {122, 181},
    };
    zCArray<int> a;
    EXPECT_EQ(a.array, nullptr);
    EXPECT_EQ(a.numAlloc, 0);
    int n = 0;
    for (const auto& c : cases) {
        while (n < c.appended) EXPECT_EQ(a.Append(n++), n);
        EXPECT_EQ(a.numAlloc, c.capacity) << "after " << c.appended;
        EXPECT_EQ(a.numInArray, c.appended);
    }
    for (int i = 0; i < n; ++i) ASSERT_EQ(a[i], i);
}

TEST(zCArray, ReserveGrowByReleaseAndCompact) {
    zCArray<int> a;
    // Reserve allocates exactly what is asked for, so the sixth element finds the block full and
    // makes it 5 + 16 = 21.
    a.Reserve(5);
    EXPECT_EQ(a.numAlloc, 5);
    for (int i = 0; i < 5; ++i) a.Append(i);
    EXPECT_EQ(a.numAlloc, 5);
    a.Append(5);  // full below 16: grows by 16
    EXPECT_EQ(a.numAlloc, 21);

    a.Reserve(10);  // already larger
    EXPECT_EQ(a.numAlloc, 21);
    a.GrowBy(0);
    a.GrowBy(-3);
    EXPECT_EQ(a.numAlloc, 21);
    a.GrowBy(4);
    EXPECT_EQ(a.numAlloc, 25);

    a.Compact();
    EXPECT_EQ(a.numAlloc, 6);
    EXPECT_EQ(Items(a), (std::vector<int>{0, 1, 2, 3, 4, 5}));

    a.EmptyList();
    EXPECT_EQ(a.numInArray, 0);
    EXPECT_EQ(a.numAlloc, 6);
    a.ReleaseStorage();
    EXPECT_EQ(a.array, nullptr);
    EXPECT_EQ(a.numAlloc, 0);
    EXPECT_EQ(a.numInArray, 0);
}

TEST(zCArray, RemovalAndInsertion) {
    using V = std::vector<char>;
    struct Case {
        const char* what;
        V start;
        char value;
        bool keepOrder;
        int result;
        V after;
    };
    // The result is the index of the removed element, or the unchanged element count when the
    // value is absent, hence 4. Unordered removal fills the gap with the last element: a b c d
    // without b becomes a d c.
    const Case cases[] = {
        {"unordered, found", {'a', 'b', 'c', 'd'}, 'b', false, 1, {'a', 'd', 'c'}},
        {"unordered, last", {'a', 'b', 'c', 'd'}, 'd', false, 3, {'a', 'b', 'c'}},
        {"unordered, absent", {'a', 'b', 'c', 'd'}, 'x', false, 4, {'a', 'b', 'c', 'd'}},
        {"unordered, empty", {}, 'a', false, 0, {}},
        {"ordered, found", {'a', 'b', 'c', 'd'}, 'b', true, 1, {'a', 'c', 'd'}},
        {"ordered, first of two", {'a', 'b', 'c', 'b'}, 'b', true, 1, {'a', 'c', 'b'}},
        {"ordered, absent", {'a', 'b', 'c', 'd'}, 'x', true, 4, {'a', 'b', 'c', 'd'}},
    };
    for (const Case& c : cases) {
        zCArray<char> a;
        for (char e : c.start) a.Append(e);
        const int r = c.keepOrder ? a.Remove(c.value) : a.RemoveUnordered(c.value);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(Items(a), c.after) << c.what;
        EXPECT_EQ(a.Contains(c.value), std::count(c.after.begin(), c.after.end(), c.value) > 0) << c.what;
    }

    zCArray<char> a;
    for (char e : {'a', 'b', 'c'}) a.Append(e);
    a.RemoveAtKeepOrder(3);  // at the count: nothing
    a.RemoveAtKeepOrder(-1);
    EXPECT_EQ(Items(a), (V{'a', 'b', 'c'}));
    a.RemoveAtKeepOrder(0);
    EXPECT_EQ(Items(a), (V{'b', 'c'}));
    a.InsertAt('x', 1);
    a.InsertAt('y', 0);
    a.InsertAt('z', 99);  // past the end: appended
    EXPECT_EQ(Items(a), (V{'y', 'b', 'x', 'c', 'z'}));
    // This removal does not keep the order: z, the last element, takes the place of b.
    a.RemoveIndex(1);
    EXPECT_EQ(Items(a), (V{'y', 'z', 'x', 'c'}));
}

TEST(zCArray, AppendingItsOwnElementWhileGrowing) {
    zCArray<zSTRING> a;
    for (int i = 0; i < 16; ++i) a.Append(zSTRING("element number ") + zSTRING(i));
    ASSERT_EQ(a.numAlloc, 16);
    a.Append(a[3]);  // the source lives in the block that growing frees
    // The block has room this time, but moving the elements up overwrites the slot the source
    // reference names, so the value must be secured before the move.
    a.InsertAt(a[0], 0);
    EXPECT_EQ(a[17], "element number 3");
    EXPECT_EQ(a[0], "element number 0");
    EXPECT_EQ(a[1], "element number 0");
}

TEST(zCArray, ClassElementsAreConstructedMovedAndDestroyed) {
    {
        zCArray<Tracked> a;
        for (int i = 0; i < 40; ++i) a.Append(Tracked(i));
        // Forty appends bring the block to 54 slots, and the temporaries passed in are gone by
        // now.
        EXPECT_EQ(Tracked::live, a.numAlloc);  // every slot of the block is an object
        // The last element, 39, moves into index 5. The ordered removal of 7 then shifts the rest
        // down, so 8 lands at index 7 and 38 elements remain.
        a.RemoveUnordered(Tracked(5));
        a.Remove(Tracked(7));
        zCArray<Tracked> copy(a);
        EXPECT_EQ(copy.numInArray, 38);
        EXPECT_EQ(copy.numAlloc, 38);
        zCArray<Tracked> moved(std::move(copy));
        EXPECT_EQ(copy.array, nullptr);
        EXPECT_EQ(moved[5].value, 39);
        EXPECT_EQ(moved[7].value, 8);
    }
    EXPECT_EQ(Tracked::live, 0);

    // Strings: removing one leaves no stale copy behind the count.
    zCArray<zSTRING> s;
    s.Append("one");
    s.Append("two");
    s.RemoveIndex(0);
    EXPECT_EQ(s[0], "two");
    EXPECT_TRUE(s.array[1].empty());
}

TEST(zCArray, CheckedAccessClampsTheIndex) {
    zCArray<char> a;
    a.Append('a');
    a.Append('b');
    const struct { int index; char expected; } cases[] = {{-5, 'a'}, {0, 'a'}, {1, 'b'}, {2, 'b'}, {7, 'b'}};
    for (const auto& c : cases) EXPECT_EQ(a.GetSafe(c.index), c.expected) << c.index;

    zCArraySort<int> s;
    s.InsertOrdered(4);
    EXPECT_EQ(s.GetSafe(-1), 4);
    EXPECT_EQ(s.GetSafe(3), 4);
}

TEST(zCArrayDeathTest, CheckedAccessOfAnEmptyArrayIsFatal) {
    EXPECT_EXIT({ zCArray<int> a; a.GetSafe(0); }, testing::ExitedWithCode(1),
                "zTree\\(zCArray::GetSafe\\).*: numInArray<=0");
    EXPECT_EXIT({ zCArraySort<int*> a; a.GetSafe(3); }, testing::ExitedWithCode(1),
                "zTree\\(zCArraySort::GetSafe\\).*: numInArray<=0");
}

TEST(zCArray, CheckedAccessAfterAReturningFatalRoutineStaysInBounds) {
    // With the catcher in place the fatal error returns to the caller, so GetSafe still has to
    // give a reference that can be written, even when no block was ever allocated.
    FatalCatcher catcher;
    zCArray<zSTRING> empty;
    empty.GetSafe(2) = "scratch";
    EXPECT_EQ(catcher.Count(), 1);
    EXPECT_EQ(empty.numInArray, 0);

    zCArray<int> emptied;
    emptied.Append(1);
    emptied.numInArray = 0;
    emptied.GetSafe(0) = 5;  // lands in the block, not outside it
    EXPECT_EQ(catcher.Count(), 2);
}

namespace {

struct Keyed {
    // Only the key is compared; the tag tells elements with equal keys apart.
    int key;
    char tag;
};
// The sign of the difference gives the order, and the small keys used here keep the subtraction
// from overflowing.
int CompareKeys(const Keyed* a, const Keyed* b) { return a->key - b->key; }

}  // namespace

TEST(zCArraySort, InsertOrderedAndBinaryFind) {
    zCArraySort<Keyed> a;
    a.SetCompare(&CompareKeys);
    for (int k : {7, 1, 5, 3}) a.InsertOrdered(Keyed{k, 'o'});
    EXPECT_EQ(a.InsertOrdered(Keyed{5, 'n'}), 5);
    const char* expected = "1o3o5n5o7o";  // the new 5 goes before the equal one
    for (int i = 0; i < a.numInArray; ++i) {
        EXPECT_EQ(a[i].key, expected[2 * i] - '0') << i;
        EXPECT_EQ(a[i].tag, expected[2 * i + 1]) << i;
    }

    const struct { int key; int index; } finds[] = {{4, -1}, {7, 4}, {1, 0}, {3, 1}, {0, -1}, {8, -1}};
    for (const auto& f : finds) {
        const int r = a.BinaryFind(Keyed{f.key, '?'});
        if (f.key == 5) continue;
        EXPECT_EQ(r, f.index) << f.key;
    }
    // Both 5s compare equal and the search may meet either one first, so both indices are right.
    const int five = a.BinaryFind(Keyed{5, '?'});
    EXPECT_TRUE(five == 2 || five == 3);

    zCArraySort<Keyed> empty;
    empty.SetCompare(&CompareKeys);
    EXPECT_EQ(empty.BinaryFind(Keyed{1, 'x'}), -1);
}

TEST(zCArraySort, RandomInsertionsStaySortedAndFindable) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        zCArraySort<int> a;
        std::vector<int> ref;
        // Zero is possible and covers the empty array; up to 59 values drawn from only 40 make
        // duplicates likely.
        const int n = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i) {
            // Values from 0 to 39 have the same order signed and unsigned, so the reference list
            // agrees with the array's default compare.
            const int v = static_cast<int>(rng() % 40);
            a.InsertOrdered(v);
            ref.insert(std::upper_bound(ref.begin(), ref.end(), v), v);
        }
        ASSERT_EQ(Items(a), ref);
        for (int v = -1; v <= 41; ++v) {
            const int r = a.BinaryFind(v);
            if (std::binary_search(ref.begin(), ref.end(), v)) {
                ASSERT_GE(r, 0);
                EXPECT_EQ(a[r], v);
            } else {
                EXPECT_EQ(r, -1) << v;
            }
        }
    }
}

TEST(zCArraySort, DefaultCompareOrdersByFullValueAsUnsigned) {
    zCArraySort<int> numbers;
    // As an unsigned number -1 has all bits set and is the largest value, so it sorts behind 1.
    for (int v : {1, -1, 0}) numbers.InsertOrdered(v);
    EXPECT_EQ(Items(numbers), (std::vector<int>{0, 1, -1}));

    // Two addresses that share their low 32 bits are still different keys.
    auto* p = reinterpret_cast<int*>(uintptr_t{0x0000000100001000});
    auto* q = reinterpret_cast<int*>(uintptr_t{0x0000000200001000});
    zCArraySort<int*> pointers;
    // The larger address goes in first, so p can only get in front of it by its upper half. The
    // addresses are compared but never dereferenced.
    pointers.InsertOrdered(q);
    pointers.InsertOrdered(p);
    EXPECT_EQ(pointers[0], p);
    EXPECT_EQ(pointers.BinaryFind(q), 1);
    EXPECT_EQ(pointers.BinaryFind(reinterpret_cast<int*>(uintptr_t{0x1000})), -1);
}

namespace {
int Descending(const int* a, const int* b) { return *b - *a; }
int ByLength(const zSTRING* a, const zSTRING* b) { return a->Length() - b->Length(); }
}  // namespace

TEST(zCArraySort, QuickSortWithTheArraysCompare) {
    zCArraySort<int> a;
    for (int v : {3, 9, 1, 7, 5}) a.Append(v);
    // The compare has to be set before sorting, and BinaryFind relies on the same one: 7 stands at
    // index 1 only in descending order.
    a.SetCompare(&Descending);
    a.QuickSort();
    EXPECT_EQ(Items(a), (std::vector<int>{9, 7, 5, 3, 1}));
    EXPECT_EQ(a.BinaryFind(7), 1);

    zCArraySort<zSTRING> s;
    for (const char* t : {"three", "a", "fourteen chars", "xy"}) s.Append(t);
    // The lengths 5, 1, 14 and 2 all differ, so the result does not depend on how the sort places
    // equal elements.
    s.SetCompare(&ByLength);
    s.QuickSort();
    EXPECT_EQ(Items(s), (std::vector<zSTRING>{"a", "xy", "three", "fourteen chars"}));
}
