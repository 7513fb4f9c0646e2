// zCScriptTreeNode: one node of the script compiler's parse tree.
//
// The compiler parses a source file into one list of nodes (statements, each
// an expression tree with its operands hanging below it) and turns the lists
// of all files into byte code only when every file is parsed. A node owns its
// operands (left, right) and the rest of its list (next).
#pragma once

#include "engine/foundation/zString.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class zCScriptTreeNode {
public:
    // Node kinds besides the operator codes 0..33.
    enum Kind : uint8_t {
        NUMBER = 51,        // int value, or the bits of a float literal
        NAME = 52,          // variable or constant; value = element index
        RETURN = 60,
        CALL = 61,
        INSTANCE = 67,      // value = class index to check against, 0 none
        FUNCVALUE = 68,     // a function pushed as its symbol index
        ASSIGN_STRING = 70,
        ASSIGN_FUNC = 72,
        ASSIGN_FLOAT = 73,
        ASSIGN_INSTANCE = 74,
        JUMP = 75,          // value = label number
        JUMP_IF_FALSE = 76, // value = label number
        LIST = 90,          // head of a list, no code
        LABEL = 91,         // value = label number
        FUNC_START = 92,
        FUNC_END = 93,
        INSTANCE_START = 96,
        INSTANCE_END = 97,
        STRING = 98,        // string literal, text in name
    };

    zCScriptTreeNode();
    explicit zCScriptTreeNode(uint8_t kind, const zSTRING& name = zSTRING(), int32_t value = 0, int32_t type = 0);
    // Deletes left, right and next, and theirs in turn. Lists are long (one
    // node per statement of a file), so this runs without recursion.
    ~zCScriptTreeNode();
    zCScriptTreeNode(const zCScriptTreeNode&) = delete;
    zCScriptTreeNode& operator=(const zCScriptTreeNode&) = delete;

    // The last node of the list that starts here.
    zCScriptTreeNode* GetLast();

    // Nodes come from a pool of large blocks (a parse makes hundreds of
    // thousands of them), which is given back when the last node is deleted.
    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);

    zSTRING name;
    uint8_t kind = 0;
    int32_t value = 0;
    // The type the node stands for (1 float, 2 int, 3 string, 5 func,
    // 7 instance, 0 where it does not matter); a jump keeps the code
    // position of its operand here while code is generated.
    int32_t type = 0;
    zCScriptTreeNode* left = nullptr;
    zCScriptTreeNode* right = nullptr;
    zCScriptTreeNode* next = nullptr;
    int32_t serial = 0;

    // Nesting of operands below this node (1 for a node without operands;
    // for the head of an operand list, the deepest node of the list). The
    // compiler bounds it, so that walking a tree cannot exhaust the stack.
    int32_t depth = 1;
};

// The compact form in which a file's parsed statements wait for the link (a
// few bytes a node instead of a node each): a statement with the trees of
// its operands, without the statements after it. Only this run's own bytes
// are unpacked; the form is never stored.
//
// The packed statements of one file lie in blocks of a fixed size that are
// filled one after the other (a statement never spans two): the store grows
// without copying what it holds, and the link gives back each block as soon
// as its statements are taken.
class zCScriptPackedStore {
public:
    zCScriptPackedStore() = default;
    zCScriptPackedStore(const zCScriptPackedStore&) = delete;
    zCScriptPackedStore& operator=(const zCScriptPackedStore&) = delete;

    bool Empty() const { return readBlock >= blocks.size(); }
    // Bytes of the statements not yet taken.
    size_t GetPendingBytes() const;
    // Appends a statement with its operand trees.
    void Add(const zCScriptTreeNode* statement);
    // The first statement not yet taken (null when there is none); the block
    // it came from is released once all of its statements are taken.
    zCScriptTreeNode* TakeNext();
    void Clear();

    static constexpr size_t kBlockSize = 64 * 1024;

private:
    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t size = 0;
        size_t capacity = 0;
    };
    std::vector<Block> blocks;
    std::vector<uint8_t> scratch;  // the statement being packed
    size_t readBlock = 0;
    size_t readPos = 0;
};
