#include "engine/foundation/zList.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zMemory.h"

namespace {

// The node sizes the pools serve: lists of pointers.
constexpr size_t kListNodeSize = sizeof(zCLinkList<void*>);
constexpr size_t kSortedNodeSize = sizeof(zCLinkListSorted<void*>);

}  // namespace

// Built on first use, so they exist before any static list takes a node, and
// never destroyed, so static lists may still return nodes at exit.
zCBlockPool& zCLinkList_NodePool() {
    static zCBlockPool* pool = new zCBlockPool(kListNodeSize, 4096, 20480);
    return *pool;
}

zCBlockPool& zCLinkListSorted_NodePool() {
    static zCBlockPool* pool = new zCBlockPool(kSortedNodeSize, 4096, 20480);
    return *pool;
}

namespace zListDetail {

void* AllocNode(size_t size) {
    return size <= kListNodeSize ? zCLinkList_NodePool().Alloc() : ::operator new(size);
}

void FreeNode(void* node, size_t size) {
    if (size <= kListNodeSize) zCLinkList_NodePool().Free(node);
    else ::operator delete(node);
}

void* AllocSortedNode(size_t size) {
    return size <= kSortedNodeSize ? zCLinkListSorted_NodePool().Alloc() : ::operator new(size);
}

void FreeSortedNode(void* node, size_t size) {
    if (size <= kSortedNodeSize) zCLinkListSorted_NodePool().Free(node);
    else ::operator delete(node);
}

void ReportNegativeCount() { LogFaultText("U: LIST: Count is less than 0"); }

}  // namespace zListDetail
