#include "engine/foundation/zTree.h"

#include "engine/foundation/zMemory.h"

namespace {

constexpr size_t kTreeNodeSize = sizeof(zCHierarchyNode<void*>);

}  // namespace

// Built on first use and never destroyed, like the list node pools.
zCBlockPool& zCHierarchyNode_NodePool() {
    static zCBlockPool* pool = new zCBlockPool(kTreeNodeSize, 4096, 16384);
    return *pool;
}

namespace zTreeDetail {

void* AllocNode(size_t size) {
    return size <= kTreeNodeSize ? zCHierarchyNode_NodePool().Alloc() : ::operator new(size);
}

void FreeNode(void* node, size_t size) {
    if (size <= kTreeNodeSize) zCHierarchyNode_NodePool().Free(node);
    else ::operator delete(node);
}

}  // namespace zTreeDetail
