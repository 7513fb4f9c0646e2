#include "engine/foundation/zTree.h"

#include "engine/foundation/zMemory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Node = zCHierarchyNode<const char*>;

// The tree as text: data, then the children in brackets, first child first.
std::string Shape(const Node* n) {
    std::string s = n->data ? n->data : "-";
    if (n->firstChild) {
        s += "(";
        for (const Node* c = n->firstChild; c; c = c->next) {
            if (c != n->firstChild) s += " ";
            s += Shape(c);
            EXPECT_EQ(c->parent, n);
            if (c->next) {
                EXPECT_EQ(c->next->prev, c);
            }
        }
        s += ")";
    }
    return s;
}

int WarmFreeCount() {
    zCBlockPool& pool = zCHierarchyNode_NodePool();
    pool.Free(pool.Alloc());
    return pool.GetNumFree();
}

}  // namespace

TEST(zCHierarchyNode, NodesComeFromTheTreePool) {
    EXPECT_EQ(zCHierarchyNode_NodePool().GetBlockSize(), 5 * sizeof(void*));
    EXPECT_EQ(zCHierarchyNode_NodePool().GetBlocksPerChunk(), 4096u);
}

TEST(zCHierarchyNode, ChildrenAreAddedAtTheFrontAndCounted) {
    Node root;
    Node* a = root.AddChild("a");
    Node* b = root.AddChild("b");
    a->AddChild("a1");
    a->AddChild("a2")->AddChild("a2x");
    EXPECT_EQ(Shape(&root), "-(b a(a2(a2x) a1))");
    EXPECT_EQ(root.CountNodes(), 6);
    EXPECT_EQ(root.firstChild->CountNodes(), 5);  // the whole level below the root
    EXPECT_EQ(a->CountNodes(), 4);                // a's subtree; a has no following sibling
    EXPECT_EQ(b->CountNodes(), 5);
}

TEST(zCHierarchyNode, DeletingASubtreeReturnsEveryNodeAndRelinksSiblings) {
    const int freeBefore = WarmFreeCount();
    {
        Node root;
        Node* c = root.AddChild("c");
        Node* b = root.AddChild("b");
        Node* a = root.AddChild("a");
        for (const char* name : {"b1", "b2", "b3"}) b->AddChild(name)->AddChild("leaf");
        EXPECT_EQ(zCHierarchyNode_NodePool().GetNumFree(), freeBefore - 9);

        delete b;  // three children with grandchildren
        EXPECT_EQ(zCHierarchyNode_NodePool().GetNumFree(), freeBefore - 2);
        EXPECT_EQ(Shape(&root), "-(a c)");
        EXPECT_EQ(a->next, c);
        EXPECT_EQ(c->prev, a);

        delete a;  // the first child: its next sibling takes its place
        EXPECT_EQ(root.firstChild, c);
        EXPECT_EQ(c->prev, nullptr);
        c->AddChild("c1");
    }  // an embedded root deletes what is left below it
    EXPECT_EQ(zCHierarchyNode_NodePool().GetNumFree(), freeBefore);
}

TEST(zCHierarchyNode, SubtreesMoveBetweenParents) {
    Node root;
    Node* a = root.AddChild("a");
    Node* b = root.AddChild("b");
    Node* a1 = a->AddChild("a1");
    a1->AddChild("a1x");

    b->AddChildNode(a1);
    EXPECT_EQ(Shape(&root), "-(b(a1(a1x)) a)");
    a1->AddChildNode(b);  // b is above a1: refused
    EXPECT_EQ(Shape(&root), "-(b(a1(a1x)) a)");

    b->RemoveFromParent();  // leaves with its subtree
    EXPECT_EQ(Shape(&root), "-(a)");
    EXPECT_EQ(b->parent, nullptr);
    root.AddChildNode(b);
    EXPECT_EQ(Shape(&root), "-(b(a1(a1x)) a)");

    root.DeleteChildren();
    EXPECT_EQ(root.firstChild, nullptr);
    EXPECT_EQ(root.CountNodes(), 1);
}
