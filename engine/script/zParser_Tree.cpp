#include "engine/script/zParser_Tree.h"

#include <vector>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VELKOR_NODE_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELKOR_NODE_POOL 0
#endif
#endif
#ifndef VELKOR_NODE_POOL
#define VELKOR_NODE_POOL 1
#endif

namespace {
int32_t nodeSerial = 0;

// The node pool (the compiler runs on the main thread only). Under the
// address checker every node is a heap block of its own, so that a use after
// deletion is still caught.
struct NodePool {
    static constexpr size_t kNodesPerBlock = 1024;  // below the size that the C library maps by itself
    union Slot {
        Slot* next;
        alignas(zCScriptTreeNode) unsigned char bytes[sizeof(zCScriptTreeNode)];
    };
    std::vector<Slot*> blocks;
    Slot* free = nullptr;
    size_t usedInLast = kNodesPerBlock;
    size_t live = 0;

    void* Take() {
        ++live;
        if (free) {
            Slot* s = free;
            free = s->next;
            return s;
        }
        if (usedInLast == kNodesPerBlock) {
            blocks.push_back(static_cast<Slot*>(::operator new(sizeof(Slot) * kNodesPerBlock)));
            usedInLast = 0;
        }
        return &blocks.back()[usedInLast++];
    }
    void Give(void* p) {
        Slot* s = static_cast<Slot*>(p);
        s->next = free;
        free = s;
        if (--live == 0) Release();
    }
    void Release() {
        for (Slot* b : blocks) ::operator delete(b);
        blocks.clear();
        free = nullptr;
        usedInLast = kNodesPerBlock;
    }
};

NodePool& Pool() {
    static NodePool pool;
    return pool;
}
}  // namespace

void* zCScriptTreeNode::operator new(size_t size) {
    if (!VELKOR_NODE_POOL || size != sizeof(zCScriptTreeNode)) return ::operator new(size);
    return Pool().Take();
}

void zCScriptTreeNode::operator delete(void* p, size_t size) {
    if (!p) return;
    if (!VELKOR_NODE_POOL || size != sizeof(zCScriptTreeNode)) {
        ::operator delete(p);
        return;
    }
    Pool().Give(p);
}

zCScriptTreeNode::zCScriptTreeNode() : serial(++nodeSerial) {}

zCScriptTreeNode::zCScriptTreeNode(uint8_t k, const zSTRING& n, int32_t v, int32_t t)
    : name(n), kind(k), value(v), type(t), serial(++nodeSerial) {}

zCScriptTreeNode::~zCScriptTreeNode() {
    // Children are detached before they are deleted, so no destructor below
    // this one has anything left to delete.
    std::vector<zCScriptTreeNode*> pending;
    auto take = [&pending](zCScriptTreeNode* n) {
        for (zCScriptTreeNode** link : {&n->left, &n->right, &n->next}) {
            if (*link) pending.push_back(*link);
            *link = nullptr;
        }
    };
    take(this);
    while (!pending.empty()) {
        zCScriptTreeNode* n = pending.back();
        pending.pop_back();
        take(n);
        delete n;
    }
}

zCScriptTreeNode* zCScriptTreeNode::GetLast() {
    zCScriptTreeNode* n = this;
    while (n->next) n = n->next;
    return n;
}
