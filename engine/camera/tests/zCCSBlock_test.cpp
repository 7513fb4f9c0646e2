// The block tree: timing of children over play windows, atomic blocks handing
// copies of their commands to event managers, synchronised blocks, editing,
// and walking the tree for its commands.
#include "engine/camera/tests/zCCSTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cstest;

namespace {

// One child as a test wants it: the tag is what the actor's log shows once the child has played,
// the length is in seconds, and the position counts in units of the first child's length, or in
// seconds when that length is 0.
struct Child {
    const char* tag;
    float position;
    float length;
};

// Builds a block whose children are all assigned to role 0. The block keeps its own reference to
// each child, so the one from NewAtomic is given back right after insertion. The caller owns the
// returned block and must Release it.
zCCSBlock* NewBlock(const std::vector<Child>& kids) {
    auto* block = new zCCSBlock();
    for (const Child& kid : kids) {
        zCCSAtomicBlock* atomic = NewAtomic(kid.tag, kid.length);
        block->InsertChild(atomic, 0);
        atomic->Release();
        // The position slot exists once the child is inserted, and a new child goes to the end, so
        // the last index is the one just added.
        block->GetChildPosition(block->GetNumOfChildren() - 1)->position = kid.position;
    }
    return block;
}

// The members initialise in declaration order, each from the one before, so stage must stay ahead
// of actor and actor ahead of manager. gtest builds a new fixture for each test, but cases looped
// inside one test share the actor, its log and its queue.
class BlockTest : public testing::Test {
protected:
    Stage stage;
    zCCSTestActor* actor = stage.Actor("HERO");
    zCEventManager* manager = actor->GetEventManager();
};

// Play starts a child when from < start <= to. With a first length of 2, B at position 2 starts at
// 4 s: the window 0 to 4 catches it, 0 to 3.9 does not, and C at 3 * 2 = 6 s waits.
TEST_F(BlockTest, ChildrenStartInTheWindowThatHoldsTheirStartTime) {
    struct Case {
        const char* why;
        float firstLength;
        bool start;  // Start instead of Play
        float from, to;
        const char* started;
        // Latest end among the children: with a first length of 2, B ends at 2 * 2 + 5 = 9 and C
        // at 3 * 2 + 1 = 7, so 9.
        float length;
    } cases[] = {
        {"Start starts the children at 0.0 only", 0, true, 0, 0, "A;", 5},
        {"first child of length 0: child i at position_i seconds; the upper bound starts", 0, false, 0, 2, "B;", 5},
        {"a start on the lower bound is not in the window", 0, false, 2, 3, "C;", 5},
        {"Play never starts the child at 0.0", 0, false, 0, 10, "B;C;", 5},
        {"a first child of length 2 scales the positions", 2, false, 0, 4, "B;", 9},
        {"nothing before the window", 2, false, 0, 3.9f, "", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A at 0, B at 2 (5 s long), C at 3 (1 s long).
        zCCSBlock* block = NewBlock({{"A", 0, c.firstLength}, {"B", 2, 5}, {"C", 3, 1}});
        actor->log.clear();
        if (c.start) EXPECT_EQ(block->Start(manager), 3);
        else block->Play(manager, c.from, c.to);
        EXPECT_EQ(actor->log, c.started);
        // Zero first length: every child counts as starting at 0 for the length.
        EXPECT_FLOAT_EQ(block->GetLength(), c.length);
        block->Release();
    }
}

TEST_F(BlockTest, AtomicBlockHandsOverACopyAndLearnsWhenItFinished) {
    struct Case {
        const char* why;
        bool hasCommand;
        int timing;
        bool nullManager;
        int startResult;
        bool finishedWhileQueued;
        // 0 is idle, 1 running and 2 finished; Start returns the same codes.
        int stateAfterStart;
    } cases[] = {
        {"queued job: running until the manager lets it go", true, 0, false, 1, false, 1},
        {"timing kind 3: finished at the first check, still queued", true, 3, false, 1, true, 1},
        {"no event manager: finished, nothing sent", true, 0, true, 2, true, 2},
        {"no command: stays idle", false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zCCSAtomicBlock* block = c.hasCommand ? NewAtomic("J", 1, c.timing, true) : new zCCSAtomicBlock();
        EXPECT_EQ(block->Start(c.nullManager ? nullptr : manager), c.startResult);
        EXPECT_EQ(block->GetState(), c.stateAfterStart);
        // Counted before IsFinished is asked, so the number shows what Start alone put in the
        // queue.
        const int queued = manager->CountMessages();
        EXPECT_EQ(block->IsFinished(manager), c.finishedWhileQueued);
        EXPECT_EQ(block->IsFinished(manager), c.finishedWhileQueued);  // asking again changes nothing
        if (c.hasCommand && !c.nullManager) {
            EXPECT_EQ(queued, 1);
            auto* sent = static_cast<zCCSTestMessage*>(manager->MessageAt(0));
            EXPECT_NE(sent, block->GetCommand());  // a copy of its own
            EXPECT_EQ(sent->tag, zSTRING("J"));
            EXPECT_TRUE(sent->GetCutsceneFlag() == false);
            // The manager drops a message once it is marked deleted and the queue is processed.
            // After that the pointer must not be used, and a block with timing 0 reports finished.
            sent->MarkDeleted();
            manager->ProcessQueue();
            EXPECT_TRUE(block->IsFinished(manager));
            EXPECT_EQ(block->GetRunningCopy(), nullptr);
            EXPECT_EQ(block->Start(manager), 2);  // a finished block is not sent again
        }
        // The next case uses the same manager; a message left over would upset its count of 1 and
        // its MessageAt(0).
        manager->ReleaseAllMessages();
        manager->MarkActive(false);
        block->Release();
    }
}

TEST_F(BlockTest, ReferencesResolveToRoleVobsOrSkipTheBlock) {
    zCCSTestActor* other = stage.Actor("SMITH");
    auto* role0 = new zCCSRole();
    role0->SetRoleName("MAIN");
    zCCSRoleList roles{role0};
    // Runs parallel to the roles: index 0 is MAIN's vob, while SMITH at index 1 has no role and
    // can be found by its vob name alone.
    zCCSRoleVobList roleVobs{actor, other};
    struct Case {
        const char* why;
        const char* refName;
        const zCCSRoleVobList* vobs;
        zCVob* resolved;
        bool sent;
    } cases[] = {
        {"a role name, any case", "main", &roleVobs, actor, true},
        {"a role's vob by its own name", "hero", &roleVobs, actor, true},
        {"a vob name past the roles", "Smith", &roleVobs, other, true},
        {"unresolvable: finished unsent", "NOBODY", &roleVobs, nullptr, false},
        {"no role vobs at all: finished unsent", "MAIN", nullptr, nullptr, false},
        {"no name: plays as it is", "", &roleVobs, nullptr, true},
    };
    const zCCSRoleVobList none;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        zCCSAtomicBlock* block = NewAtomic("R", 0, 0, false, c.refName);
        block->ResolveRoleReferences(c.vobs ? *c.vobs : none, roles);
        EXPECT_EQ(block->GetReferencedVob(), c.resolved);
        actor->log.clear();
        block->Start(manager);
        // The log read is the first actor's even when the reference resolves to SMITH: the command
        // goes to the manager given to Start, not to the referenced vob.
        EXPECT_EQ(actor->log, c.sent ? "R;" : "");
        EXPECT_TRUE(block->IsFinished(manager));
        block->ResolveRoleReferences(c.vobs ? *c.vobs : none, roles);  // current again: idle or skipped anew
        EXPECT_EQ(block->GetState(), c.sent ? 0 : 2);
        block->Release();
    }
    role0->Release();
}

TEST_F(BlockTest, SynchronisedBlockPlaysEachChildOnItsRole) {
    zCCSTestActor* second = stage.Actor("SECOND");
    zCEventManager* secondManager = second->GetEventManager();
    struct Case {
        const char* why;
        zCCSEventManagerList list;
        const char* firstLog;
        const char* secondLog;
    } cases[] = {
        {"one role: the assignments are ignored", {manager}, "A;B;C;", ""},
        {"two roles: each child on its own; a role outside the list plays on null",
         {manager, secondManager},
         "A;",
         "B;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        auto* block = new zCCSSyncBlock();
        const Child kids[] = {{"A", 0, 1}, {"B", 0, 1}, {"C", 2, 1}};
        // An assignment is an index into the manager list. 5 lies outside both lists, so with two
        // managers C gets null and leaves no log entry.
        const int roles[] = {0, 1, 5};
        for (int i = 0; i < 3; ++i) {
            zCCSAtomicBlock* atomic = NewAtomic(kids[i].tag, kids[i].length);
            block->InsertChild(atomic, roles[i]);
            atomic->Release();
            block->GetChildPosition(i)->position = kids[i].position;
        }
        EXPECT_EQ(block->GetRoleAssignment(2), 5);
        EXPECT_EQ(block->GetRoleAssignment(3), -1);
        actor->log.clear();
        second->log.clear();
        block->StartSync(c.list);
        // A and B sit at 0 and were started by StartSync. C starts at 2 * 1 = 2 s, on the window's
        // upper bound, so this call reaches it.
        block->PlaySync(c.list, 0, 2);
        EXPECT_EQ(actor->log, c.firstLog);
        EXPECT_EQ(second->log, c.secondLog);
        // Holds for C on the null manager too, since a block started without a manager counts as
        // finished.
        EXPECT_TRUE(block->IsFinishedSync(c.list));
        block->Release();
    }
}

TEST_F(BlockTest, NormalizingPutsTheEarliestChildFirstInItsUnits) {
    // Positions 2, 1, 3; the first two children last 4 and 2 seconds.
    zCCSBlock* block = NewBlock({{"A", 2, 4}, {"B", 1, 2}, {"C", 3, 1}});
    // Taken before normalizing, because the index of the child changes.
    zCCSBlockBase* b = block->GetChild(1);
    // In seconds the starts are 2 * 4 = 8, 1 * 4 = 4 and 3 * 4 = 12. Counted from B they are 4, 0
    // and 8, and in units of B's length 2 they become 2, 0 and 4. B then trades places with A,
    // giving 0, 2, 4.
    block->NormalizePositions();
    EXPECT_EQ(block->GetChild(0), b);
    std::vector<float> positions;
    for (int i = 0; i < 3; ++i) positions.push_back(block->GetChildPosition(i)->position);
    EXPECT_EQ(positions, (std::vector<float>{0, 2, 4}));
    block->DeleteChild(7);  // out of range: ignored
    EXPECT_EQ(block->GetNumOfChildren(), 3);
    EXPECT_EQ(block->GetChild(3), nullptr);
    EXPECT_EQ(block->GetChildPosition(-1), nullptr);
    block->Release();

    auto* sync = new zCCSSyncBlock();
    for (int role : {7, 8, 9}) sync->NewChild(0, role);
    // Role assignments must travel with their children: 7, 8, 9 becomes 9, 8, 7 after the swap,
    // and deleting index 1 leaves 9, 7.
    sync->SwapWithFirst(2);
    sync->DeleteChild(1);
    EXPECT_EQ(sync->GetNumOfChildren(), 2);
    EXPECT_EQ(sync->GetRoleAssignment(0), 9);
    EXPECT_EQ(sync->GetRoleAssignment(1), 7);
    sync->Release();
}

TEST_F(BlockTest, ListBlocksWalksPreOrderAndNextCommandSkipsEmptyBlocks) {
    // root: [A, inner: [B, empty atomic, deep: [C]], D]
    auto* root = new zCCSBlock();
    auto* inner = new zCCSBlock();
    auto* deep = new zCCSBlock();
    // Hands the child over to the parent, which then holds the sole reference, so releasing root
    // at the end frees the whole tree.
    auto add = [](zCCSBlock* parent, zCCSBlockBase* child) {
        parent->InsertChild(child, 0);
        child->Release();
    };
    add(root, NewAtomic("A", 0));
    add(inner, NewAtomic("B", 0));
    add(inner, new zCCSAtomicBlock());
    add(deep, NewAtomic("C", 0));
    add(inner, deep);
    add(root, inner);
    add(root, NewAtomic("D", 0));
    zCCSBlockIterator it = root->ListBlocks();
    // Blocks without a command are listed too: root, A, inner, B, the empty atomic, deep, C and D.
    EXPECT_EQ(it.blocks.size(), 8u);
    std::string tags;
    // Each call moves the iterator on to the next block that has a command, passing over root,
    // inner, deep and the empty atomic. Once the list is used up, further calls keep returning
    // null.
    while (zCEventMessage* command = zCCSBlockBase::NextCommand(it))
        tags += static_cast<zCCSTestMessage*>(command)->tag.ToChar();
    EXPECT_EQ(tags, "ABCD");
    EXPECT_EQ(zCCSBlockBase::NextCommand(it), nullptr);
    root->Release();
}

}  // namespace
