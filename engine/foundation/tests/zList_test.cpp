/*
 * Checks the three list templates: the unsorted and the sorted list, which allocate a node for
 * each entry, and the counted list, which links elements through a pointer field of their own. For
 * the node lists the tests watch the free count of the shared node pools, so a lost or extra node
 * shows up as a wrong difference from the count taken at the start. For the counted list they
 * compare order, count, ends and the elements' link fields after each group of changes.
 */
#include "engine/foundation/zList.h"

#include "engine/foundation/zMemory.h"
#include "engine/foundation/zString.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <vector>

using testsupport::LogCapture;

namespace {

// Reads the integers behind a list of int pointers in iteration order, so that one vector
// comparison checks content and order together.
template <class List>
std::vector<int> Values(const List& list) {
    std::vector<int> out;
    for (int* p : list) out.push_back(*p);
    return out;
}

// Makes sure the pool has a chunk, so its free count moves one by one.
int WarmFreeCount(zCBlockPool& pool) {
    // One allocation makes an empty pool fetch a chunk, and the free puts the element back.
    // Without this the first insert of a test could add a whole chunk, and the free count would
    // jump up instead of falling by one.
    pool.Free(pool.Alloc());
    return pool.GetNumFree();
}

}  // namespace

TEST(zCLinkList, NodePoolsHaveTheListNodeSizes) {
    EXPECT_EQ(zCLinkList_NodePool().GetBlockSize(), 2 * sizeof(void*));
    EXPECT_EQ(zCLinkList_NodePool().GetBlocksPerChunk(), 4096u);
    EXPECT_EQ(zCLinkListSorted_NodePool().GetBlockSize(), 3 * sizeof(void*));
    EXPECT_EQ(zCLinkListSorted_NodePool().GetBlocksPerChunk(), 4096u);
}

TEST(zCLinkList, InsertFrontGetAtRemoveAndFreeAll) {
    zCBlockPool& pool = zCLinkList_NodePool();
    const int freeBefore = WarmFreeCount(pool);
    int v[4] = {10, 20, 30, 40};
    {
        zCLinkList<int*> list;
        // An index without an entry gives a null pointer: here on the empty list, below for 4 and
        // -1 in a list of four.
        EXPECT_EQ(list.GetAt(0), nullptr);
        for (int* p : {&v[0], &v[1], &v[2], &v[3]}) list.InsertFront(p);
        EXPECT_EQ(pool.GetNumFree(), freeBefore - 4);
        EXPECT_EQ(list.GetNumInList(), 4);
        EXPECT_EQ(list.GetAt(0), &v[3]);  // the newest first
        EXPECT_EQ(list.GetAt(3), &v[0]);
        EXPECT_EQ(list.GetAt(4), nullptr);
        EXPECT_EQ(list.GetAt(-1), nullptr);
        EXPECT_EQ(Values(list), (std::vector<int>{40, 30, 20, 10}));

        // The list now reads 20, 40, 30, 20, 10. Remove takes the front 20 and leaves the older
        // one in place.
        list.InsertFront(&v[1]);
        EXPECT_TRUE(list.Remove(&v[1]));  // only the first node holding it
        EXPECT_EQ(Values(list), (std::vector<int>{40, 30, 20, 10}));
        EXPECT_TRUE(list.Remove(&v[0]));
        EXPECT_FALSE(list.Remove(&v[0]));
        // With 10 in front again, the node after the head holds it, and RemoveNode takes out that
        // very node. The head itself is not an entry, so passing the list is refused.
        list.InsertFront(&v[0]);
        EXPECT_TRUE(list.RemoveNode(list.GetNextInList()));
        EXPECT_FALSE(list.RemoveNode(&list));
        EXPECT_TRUE(list.InList(&v[2]));
        EXPECT_FALSE(list.InList(&v[0]));
        EXPECT_EQ(pool.GetNumFree(), freeBefore - 3);

        list.FreeAll();
        EXPECT_TRUE(list.IsEmpty());
        EXPECT_EQ(pool.GetNumFree(), freeBefore);
        // Refills the list after FreeAll, so that the destructor has two nodes to give back.
        list.InsertFront(&v[0]);
        list.InsertFront(&v[1]);
    }  // the head's destructor returns its nodes
    EXPECT_EQ(pool.GetNumFree(), freeBefore);
}

// Nodes holding a zSTRING do not come from the shared pool, so its free count stays the same
// through both inserts. A missing index gives an empty string here, since the elements are values
// and not pointers.
TEST(zCLinkList, ListsOfLargeRecordsTakeHeapNodes) {
    zCBlockPool& pool = zCLinkList_NodePool();
    const int freeBefore = WarmFreeCount(pool);
    zCLinkList<zSTRING> list;
    list.InsertFront("first entry, long enough to leave the small-string buffer");
    list.InsertFront("second");
    EXPECT_EQ(pool.GetNumFree(), freeBefore);
    EXPECT_EQ(list.GetAt(1), "first entry, long enough to leave the small-string buffer");
    EXPECT_EQ(list.GetAt(2), "");
    EXPECT_TRUE(list.Remove("second"));
    EXPECT_EQ(list.GetNumInList(), 1);
}

namespace {

struct Item {
    int key;
    int value;
};
// Negative when a belongs before b, zero for equal keys. The difference has to fit an int, which
// the keys 0 to 3 do.
int CompareItems(Item* a, Item* b) { return a->key - b->key; }

}  // namespace

// Two items share key 2. The one inserted first, with value 20, has to stay ahead of the later one
// with value 21.
TEST(zCLinkListSorted, EqualElementsKeepTheirInsertionOrder) {
    zCBlockPool& pool = zCLinkListSorted_NodePool();
    const int freeBefore = WarmFreeCount(pool);
    Item two{2, 20}, one{1, 10}, twoAgain{2, 21}, three{3, 30}, zero{0, 0};
    {
        zCLinkListSorted<Item*> list(&CompareItems);
        for (Item* i : {&two, &one, &twoAgain, &three, &zero}) list.InsertSorted(i);
        std::vector<int> order;
        for (Item* i : list) order.push_back(i->value);
        EXPECT_EQ(order, (std::vector<int>{0, 10, 20, 21, 30}));
        EXPECT_EQ(pool.GetNumFree(), freeBefore - 5);
    }
    // Read after the inner block, because the list's destructor is what returns the five nodes.
    EXPECT_EQ(pool.GetNumFree(), freeBefore);
}

TEST(zCLinkListSorted, CompareCanBeReplaced) {
    int a = 5, b = 1, c = 3;
    zCLinkListSorted<int*> list;
    // Set before the first insert, which needs the compare to find its place.
    list.SetCompare([](int* x, int* y) { return *x - *y; });
    for (int* p : {&a, &b, &c}) list.InsertSorted(p);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 5}));
    // A compare that never answers "below" keeps the order of addition.
    zCLinkListSorted<int*> unordered([](int*, int*) { return 0; });
    for (int* p : {&a, &b, &c}) unordered.InsertSorted(p);
    EXPECT_EQ(Values(unordered), (std::vector<int>{5, 1, 3}));
}

namespace {

// Carries two link fields, so one View can be in a list through next and in a parent's children
// through sibling at the same time.
struct View {
    int id = 0;
    View* next = nullptr;
    View* sibling = nullptr;
    // A list inside the element type, linked through another field.
    zCCountedList<View, &View::sibling> children;
};

std::vector<int> Ids(const zCCountedList<View>& list) {
    std::vector<int> ids;
    for (View* v = list.GetFirst(); v; v = zCCountedList<View>::GetNext(v)) ids.push_back(v->id);
    return ids;
}

}  // namespace

TEST(zCCountedList, InsertAppendsOnceAndRemoveRelinks) {
    View v[5];
    for (int i = 0; i < 5; ++i) v[i].id = i;
    zCCountedList<View> list;
    list.Insert(&v[0]);
    list.Insert(&v[1]);
    list.Insert(&v[0]);  // already listed
    list.Insert(nullptr);
    // Gives 0, 2, 1. The insert at the front then makes it 3, 0, 2, 1, with the second insert of 0
    // and the null ignored.
    list.InsertAfter(&v[0], &v[2]);
    list.InsertFront(&v[3]);
    EXPECT_EQ(Ids(list), (std::vector<int>{3, 0, 2, 1}));
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetLast(), &v[1]);

    EXPECT_TRUE(list.Remove(&v[1]));  // the last
    EXPECT_EQ(list.GetLast(), &v[2]);
    // A removed element's link is cleared, so it keeps no pointer into the list it left.
    EXPECT_EQ(v[1].next, nullptr);
    EXPECT_TRUE(list.Remove(&v[3]));  // the first
    EXPECT_EQ(list.GetFirst(), &v[0]);
    EXPECT_FALSE(list.Remove(&v[4]));  // never listed: nothing changes
    EXPECT_EQ(list.GetCount(), 2);
    list.Insert(&v[4]);
    EXPECT_EQ(Ids(list), (std::vector<int>{0, 2, 4}));
    EXPECT_TRUE(list.IsInList(&v[4]));

    // Unlinks the elements without destroying them: they live in the array, and v[0] is used again
    // below.
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetFirst(), nullptr);
    EXPECT_EQ(v[0].next, nullptr);

    v[0].children.Insert(&v[1]);
    v[0].children.Insert(&v[2]);
    EXPECT_EQ(v[1].sibling, &v[2]);
    EXPECT_EQ(v[0].children.GetCount(), 2);
}

TEST(zCCountedList, ACountBelowZeroIsReportedAndTheElementStillLeaves) {
    LogCapture log;
    View a, b;
    zCCountedList<View> list;
    list.Insert(&a);
    list.Insert(&b);
    // Forces the mismatch by hand. Remove then unlinks the element, holds the count at 0 rather
    // than -1, and logs one fault.
    list.count = 0;  // out of step with the links
    EXPECT_TRUE(list.Remove(&a));
    EXPECT_EQ(list.GetFirst(), &b);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(log.Count("Fault: 0 U: LIST: Count is less than 0"), 1);
}
