/*
 * Gives the script compiler's tree nodes their memory, tears trees down, and packs statements into
 * compact byte blocks from which equal trees are built again. Nodes come from a shared pool that
 * hands its blocks back once no node is live. The packed store appends one flat record per added
 * statement and returns them in the same order, freeing each block after it has been read through.
 * Packing and unpacking must agree on the order of the fields, because the bytes carry no other
 * structure than the flags.
 */
#include "engine/script/zParser_Tree.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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
    // A slot holds either a node or, while unused, the link to the next unused slot, so the free
    // list needs no memory of its own.
    union Slot {
        Slot* next;
        alignas(zCScriptTreeNode) unsigned char bytes[sizeof(zCScriptTreeNode)];
    };
    std::vector<Slot*> blocks;
    Slot* free = nullptr;
    // Starts as if a last block were full, so the first Take allocates one without a special case.
    size_t usedInLast = kNodesPerBlock;
    size_t live = 0;

    void* Take() {
        ++live;
        // Slots given back are used up before untouched ones of the last block.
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
        // The free list points into the blocks, so Release must drop both together and mark the
        // last block as full again.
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
    // An object of another size, such as a derived class, does not fit a slot and goes to the
    // heap. The delete below must make the same test, or memory would return to the wrong
    // allocator.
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

// Serials start at 1 and are not packed, so an unpacked node gets a new one.
zCScriptTreeNode::zCScriptTreeNode() : serial(++nodeSerial) {}

zCScriptTreeNode::zCScriptTreeNode(uint8_t k, const zSTRING& n, int32_t v, int32_t t)
    : name(n), kind(k), value(v), type(t), serial(++nodeSerial) {}

// Works from a list instead of by recursion, so a long chain of statements cannot exhaust the
// stack.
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

// ---------------------------------------------------------------------------
// The packed form: per node a flags byte, the kind, then the value, the type
// and the name's length as variable-length numbers (7 bits a byte, the value
// and type zigzag-coded) and the name's bytes; then the node's left operand
// list, its right operand list, and the node after it (inside an operand
// list only).

namespace {

enum : uint8_t {
    kHasName = 1,
    kHasLeft = 2,
    kHasRight = 4,
    kHasNext = 8,
    kHasValue = 16,
    kHasType = 32
};

// Low seven bits go first, and the top bit says that more follow: 300 becomes 0xAC, 0x02.
void PutNumber(std::vector<uint8_t>& out, uint32_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3.
uint32_t Zigzag(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }
int32_t Unzigzag(uint32_t v) { return static_cast<int32_t>((v >> 1) ^ (0u - (v & 1))); }

// Moves p past the number; p must stand at the start of one written by PutNumber, as no end is
// checked.
uint32_t GetNumber(const uint8_t*& p) {
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *p++;
        v |= static_cast<uint32_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// Operand lists nest as deep as the parser allows (it bounds the depth).
void PackList(std::vector<uint8_t>& out, const zCScriptTreeNode* n, bool withNext) {
    // Without withNext the loop ends after one node, and that node's successor is neither packed
    // nor flagged.
    for (; n; n = withNext ? n->next : nullptr) {
        // A zero value or type and an empty name cost no bytes; the reader then leaves what the
        // constructor set.
        const uint8_t flags = static_cast<uint8_t>((n->name.empty() ? 0 : kHasName) | (n->left ? kHasLeft : 0) |
                                                   (n->right ? kHasRight : 0) | (withNext && n->next ? kHasNext : 0) |
                                                   (n->value ? kHasValue : 0) | (n->type ? kHasType : 0));
        out.push_back(flags);
        out.push_back(n->kind);
        if (flags & kHasValue) PutNumber(out, Zigzag(n->value));
        if (flags & kHasType) PutNumber(out, Zigzag(n->type));
        if (flags & kHasName) {
            PutNumber(out, static_cast<uint32_t>(n->name.size()));
            out.insert(out.end(), n->name.begin(), n->name.end());
        }
        if (n->left) PackList(out, n->left, true);
        if (n->right) PackList(out, n->right, true);
    }
}

zCScriptTreeNode* UnpackList(const uint8_t*& p) {
    // Owns the chain built so far, so an exception midway frees it.
    std::unique_ptr<zCScriptTreeNode> first;
    zCScriptTreeNode* last = nullptr;
    for (;;) {
        const uint8_t flags = *p++;
        const uint8_t kind = *p++;
        auto n = std::make_unique<zCScriptTreeNode>(kind);
        if (flags & kHasValue) n->value = Unzigzag(GetNumber(p));
        if (flags & kHasType) n->type = Unzigzag(GetNumber(p));
        if (flags & kHasName) {
            const uint32_t size = GetNumber(p);
            n->name.assign(reinterpret_cast<const char*>(p), size);
            p += size;
        }
        if (flags & kHasLeft) n->left = UnpackList(p);
        if (flags & kHasRight) n->right = UnpackList(p);
        zCScriptTreeNode* raw = n.get();
        if (last) last->next = n.release();
        else first = std::move(n);
        last = raw;
        if (!(flags & kHasNext)) return first.release();
    }
}

}  // namespace

// The statement is only read and stays with the caller.
void zCScriptPackedStore::Add(const zCScriptTreeNode* statement) {
    if (!statement) return;
    scratch.clear();
    PackList(scratch, statement, false);
    // A record is never split over two blocks, which lets TakeNext read it through one pointer. It
    // is packed into scratch first because its size decides whether the last block has room; one
    // larger than kBlockSize gets a block of exactly its size.
    if (blocks.empty() || blocks.back().capacity - blocks.back().size < scratch.size()) {
        Block block;
        block.capacity = std::max(kBlockSize, scratch.size());
        block.bytes.reset(new uint8_t[block.capacity]);
        blocks.push_back(std::move(block));
    }
    Block& block = blocks.back();
    std::memcpy(block.bytes.get() + block.size, scratch.data(), scratch.size());
    block.size += scratch.size();
}

// Counts from the block being read and subtracts its consumed part: blocks of 100 and 50 bytes
// with readPos 30 leave 120.
size_t zCScriptPackedStore::GetPendingBytes() const {
    size_t n = 0;
    for (size_t i = readBlock; i < blocks.size(); ++i) n += blocks[i].size;
    return n > readPos ? n - readPos : 0;
}

// The caller owns the returned tree. Null means that everything was taken, and the store is then
// reset for new statements.
zCScriptTreeNode* zCScriptPackedStore::TakeNext() {
    while (readBlock < blocks.size()) {
        Block& block = blocks[readBlock];
        if (readPos < block.size) {
            const uint8_t* p = block.bytes.get() + readPos;
            zCScriptTreeNode* n = UnpackList(p);
            readPos = static_cast<size_t>(p - block.bytes.get());
            return n;
        }
        // Frees the bytes but keeps the entry, so readBlock still indexes the right block.
        block = Block();
        ++readBlock;
        readPos = 0;
    }
    Clear();
    return nullptr;
}

void zCScriptPackedStore::Clear() {
    blocks.clear();
    blocks.shrink_to_fit();
    scratch.clear();
    scratch.shrink_to_fit();
    readBlock = 0;
    readPos = 0;
}

zCScriptTreeNode* zCScriptTreeNode::GetLast() {
    zCScriptTreeNode* n = this;
    while (n->next) n = n->next;
    return n;
}
