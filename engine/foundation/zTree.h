// zCHierarchyNode: the node from which object trees are built.
//
// A node's children form a doubly linked sibling chain that starts at the
// node's first child; new children go to the front. Nodes come from a shared
// block pool (object trees change constantly). Deleting a node deletes its
// whole subtree, never the data the nodes carry.
#pragma once

#include <cstddef>
#include <new>

class zCBlockPool;

// The shared pool of tree nodes (4096 nodes a chunk, 16384 reserved).
zCBlockPool& zCHierarchyNode_NodePool();

namespace zTreeDetail {
void* AllocNode(size_t size);
void FreeNode(void* node, size_t size);
}  // namespace zTreeDetail

template <class T>
class zCHierarchyNode {
public:
    zCHierarchyNode* parent = nullptr;
    zCHierarchyNode* firstChild = nullptr;
    zCHierarchyNode* next = nullptr;
    zCHierarchyNode* prev = nullptr;
    T data{};

    zCHierarchyNode() = default;
    explicit zCHierarchyNode(const T& d) : data(d) {}
    zCHierarchyNode(const zCHierarchyNode&) = delete;
    zCHierarchyNode& operator=(const zCHierarchyNode&) = delete;

    // Deletes the subtree below the node and unlinks the node from its parent
    // and siblings; a deleted child's next sibling becomes the first child.
    ~zCHierarchyNode() {
        data = T();
        DeleteChildren();
        RemoveFromParent();
    }

    // A new node carrying the data, linked as this node's first child.
    zCHierarchyNode* AddChild(const T& childData) {
        zCHierarchyNode* child = new zCHierarchyNode(childData);
        LinkFirstChild(child);
        return child;
    }

    // Links an existing node (and its subtree) as this node's first child;
    // it leaves its former parent first. A node cannot become a child of its
    // own subtree.
    void AddChildNode(zCHierarchyNode* child) {
        if (!child) return;
        for (const zCHierarchyNode* n = this; n; n = n->parent)
            if (n == child) return;
        child->RemoveFromParent();
        LinkFirstChild(child);
    }

    // Unlinks the node from its parent and siblings; its subtree stays.
    void RemoveFromParent() {
        if (prev) prev->next = next;
        if (next) next->prev = prev;
        if (parent && parent->firstChild == this) parent->firstChild = next;
        parent = nullptr;
        next = nullptr;
        prev = nullptr;
    }

    void DeleteChildren() {
        while (firstChild) delete firstChild;
    }

    // Nodes of this subtree (the node included) plus those of the following
    // siblings' subtrees: called on a first child it counts the whole level.
    int CountNodes() const {
        int count = 0;
        for (const zCHierarchyNode* n = this; n; n = n->next) {
            ++count;
            if (n->firstChild) count += n->firstChild->CountNodes();
        }
        return count;
    }

    zCHierarchyNode* GetParent() const { return parent; }
    zCHierarchyNode* GetFirstChild() const { return firstChild; }
    zCHierarchyNode* GetNextSibling() const { return next; }
    zCHierarchyNode* GetPrevSibling() const { return prev; }
    const T& GetData() const { return data; }
    T& GetData() { return data; }
    void SetData(const T& d) { data = d; }

    static void* operator new(size_t size) { return zTreeDetail::AllocNode(size); }
    static void operator delete(void* p, size_t size) { zTreeDetail::FreeNode(p, size); }
    static void* operator new(size_t size, std::align_val_t a) { return ::operator new(size, a); }
    static void operator delete(void* p, std::align_val_t a) { ::operator delete(p, a); }

private:
    void LinkFirstChild(zCHierarchyNode* child) {
        child->parent = this;
        child->prev = nullptr;
        child->next = firstChild;
        if (firstChild) firstChild->prev = child;
        firstChild = child;
    }
};
