#include "engine/script/zParser_Tree.h"

#include <vector>

namespace {
int32_t nodeSerial = 0;
}  // namespace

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
