// The world's object tree, name hash, lookups, active list and clearing.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zChecksum.h"
#include "engine/render/zVobLightSet.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

using namespace wtest;

namespace {

// The bucket of the world's name hash a name falls into.
int NameBucket(const zSTRING& name) {
    return static_cast<int>(CRC32Update(name.ToChar(), static_cast<size_t>(name.Length()), 0) &
                            (zCWorld::VOB_HASH_SIZE - 1));
}

class WorldTest : public testing::Test {
protected:
    void SetUp() override { world = new zCWorld(); }
    void TearDown() override { world->Release(); }

    // A vob inserted under the parent (the root for null); the world holds
    // the only reference.
    TestVob* Insert(const char* name, zCVob* parent = nullptr) {
        TestVob* vob = NewVob(name);
        if (parent) world->InsertVobBelow(vob, parent);
        else world->InsertVob(vob);
        vob->Release();
        return vob;
    }
    static std::vector<zCVob*> Children(zCTree_Vob* node) {
        std::vector<zCVob*> result;
        for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
            result.push_back(child->GetData());
        return result;
    }

    zCWorld* world = nullptr;
};

// Two different names of one bucket, found by a search.
std::pair<std::string, std::string> CollidingNames() {
    std::vector<std::string> byBucket(zCWorld::VOB_HASH_SIZE);
    for (int i = 0;; ++i) {
        const std::string name = "OBJ_" + std::to_string(i);
        std::string& first = byBucket[static_cast<size_t>(NameBucket(name.c_str()))];
        if (!first.empty()) return {first, name};
        first = name;
    }
}

TEST_F(WorldTest, NewWorldSettings) {
    EXPECT_FLOAT_EQ(world->GetVobFarClipZScalability(), 0.62142857f);
    EXPECT_FLOAT_EQ(world->GetVobFarClipZ(), 5000.0f);
    EXPECT_EQ(world->GetUseLightmaps(), 1);
    EXPECT_EQ(world->GetLoadBudgetPending(), 1);
    EXPECT_TRUE(world->GetBspTree()->IsEmpty());
    EXPECT_EQ(world->GetVobCount(), 0);
    EXPECT_EQ(world->FindVobById(1), nullptr);
}

TEST_F(WorldTest, TreeLookupsAndIds) {
    TestVob* parent = Insert("PARENT");
    TestVob* a = Insert("CHILD_A", parent);
    TestVob* b = Insert("CHILD_B", parent);
    EXPECT_EQ(world->LookupVobByName("PARENT"), parent);
    EXPECT_EQ(world->LookupVobByName("CHILD_A"), a);
    EXPECT_EQ(world->LookupVobByName("CHILD_B"), b);
    EXPECT_EQ(world->LookupVobByName("child_b"), nullptr);  // exact bytes only
    EXPECT_EQ(world->LookupVobByName(""), nullptr);
    EXPECT_EQ(world->GetVobCount(), 3);
    // Newest child first; every vob is found by its own id, below the
    // node given only.
    EXPECT_EQ(Children(parent->GetGlobalVobTreeNode()), (std::vector<zCVob*>{b, a}));
    for (TestVob* vob : {parent, a, b}) EXPECT_EQ(world->FindVobById(vob->GetVobID()), vob);
    EXPECT_EQ(world->FindVobById(b->GetVobID(), parent->GetGlobalVobTreeNode()->GetFirstChild()), b);
    EXPECT_EQ(world->FindVobById(parent->GetVobID(), parent->GetGlobalVobTreeNode()->GetFirstChild()), nullptr);
    EXPECT_EQ(world->FindVobById(0), nullptr);
    EXPECT_EQ(world->FindVobInTree(a), a);
    EXPECT_EQ(world->CountSubtreeNodes(world->GetGlobalVobTree()->GetFirstChild()), 3);
    // A vob of a world cannot be inserted again.
    EXPECT_EQ(world->InsertVob(a), nullptr);
    EXPECT_EQ(world->InsertVob(nullptr), nullptr);
}

TEST_F(WorldTest, NamesOfOneBucketKeepInsertionOrder) {
    const auto [first, second] = CollidingNames();
    ASSERT_NE(first, second);
    ASSERT_EQ(NameBucket(first.c_str()), NameBucket(second.c_str()));
    TestVob* x1 = Insert(first.c_str());
    TestVob* y = Insert(second.c_str());
    TestVob* x2 = Insert(first.c_str());
    EXPECT_EQ(world->GetNameHashBucketVobs(NameBucket(first.c_str())), (std::vector<zCVob*>{x1, y, x2}));
    EXPECT_EQ(world->LookupVobByName(first.c_str()), x1);
    EXPECT_EQ(world->LookupVobByName(second.c_str()), y);
    std::vector<zCVob*> found;
    world->LookupVobsByName(first.c_str(), found);
    EXPECT_EQ(found, (std::vector<zCVob*>{x1, x2}));
    // Unordered removal: the last entry of the bucket takes the hole.
    world->DetachVob(x1);
    EXPECT_EQ(world->GetNameHashBucketVobs(NameBucket(first.c_str())), (std::vector<zCVob*>{x2, y}));
    EXPECT_EQ(world->LookupVobByName(first.c_str()), x2);
    EXPECT_EQ(world->LookupVobByName(second.c_str()), y);
}

// Many vobs, repeated names, removals in a scrambled order: every lookup
// answers as a plain list per bucket with unordered removal would.
TEST_F(WorldTest, NameLookupsMatchTheBucketModel) {
    std::vector<std::vector<zCVob*>> model(zCWorld::VOB_HASH_SIZE);
    std::vector<TestVob*> vobs;
    for (int i = 0; i < 6000; ++i) {
        const std::string name = "N" + std::to_string(i % 2500);  // most names twice or three times
        TestVob* vob = Insert(name.c_str());
        vobs.push_back(vob);
        model[static_cast<size_t>(NameBucket(name.c_str()))].push_back(vob);
    }
    auto check = [&] {
        for (int n = 0; n < 2500; n += 7) {
            const std::string name = "N" + std::to_string(n);
            std::vector<zCVob*> expected;
            for (zCVob* vob : model[static_cast<size_t>(NameBucket(name.c_str()))])
                if (vob->QueryName() == name.c_str()) expected.push_back(vob);
            std::vector<zCVob*> found;
            world->LookupVobsByName(name.c_str(), found);
            ASSERT_EQ(found, expected) << name;
            ASSERT_EQ(world->LookupVobByName(name.c_str()), expected.empty() ? nullptr : expected.front()) << name;
        }
    };
    check();
    for (size_t k = 0; k < vobs.size(); k += 3) {
        const size_t i = (k * 7919) % vobs.size();
        if (!vobs[i]) continue;
        auto& bucket = model[static_cast<size_t>(NameBucket(vobs[i]->QueryName()))];
        auto it = std::find(bucket.begin(), bucket.end(), vobs[i]);
        *it = bucket.back();
        bucket.pop_back();
        world->DetachVob(vobs[i]);
        vobs[i] = nullptr;
    }
    check();
}

TEST_F(WorldTest, RenameMovesTheVobInTheHash) {
    TestVob* vob = Insert("OLD");
    vob->Rename("NEW");
    EXPECT_EQ(world->LookupVobByName("OLD"), nullptr);
    EXPECT_EQ(world->LookupVobByName("NEW"), vob);
    vob->Rename("");
    EXPECT_EQ(world->LookupVobByName("NEW"), nullptr);
    // A name changed behind the world's back still leaves the hash with the vob.
    TestVob* sly = Insert("BEFORE");
    sly->AssignName("AFTER");
    world->DetachVob(sly);  // the last reference: the vob is gone
    EXPECT_EQ(world->LookupVobByName("BEFORE"), nullptr);
    EXPECT_EQ(world->LookupVobByName("AFTER"), nullptr);
}

TEST_F(WorldTest, DetachingAParentMovesItsChildrenUpReversed) {
    TestVob* grand = Insert("GRAND");
    TestVob* sibling = Insert("SIBLING", grand);
    TestVob* parent = Insert("PARENT", grand);
    TestVob* a = Insert("A", parent);
    TestVob* b = Insert("B", parent);
    ASSERT_EQ(Children(parent->GetGlobalVobTreeNode()), (std::vector<zCVob*>{b, a}));
    parent->AddReference();
    world->DetachVob(parent);
    EXPECT_EQ(Children(grand->GetGlobalVobTreeNode()), (std::vector<zCVob*>{a, b, sibling}));
    EXPECT_EQ(parent->GetHomeWorld(), nullptr);
    EXPECT_EQ(parent->GetGlobalVobTreeNode(), nullptr);
    EXPECT_EQ(parent->GetRefCtr(), 1);  // the world's reference is gone
    EXPECT_EQ(a->GetHomeWorld(), world);
    EXPECT_EQ(a->GetParentVob(), grand);
    EXPECT_EQ(world->LookupVobByName("PARENT"), nullptr);
    EXPECT_EQ(world->GetVobCount(), 4);
    parent->Release();
    // Detaching a vob of no world, or of another, does nothing.
    zCWorld* other = new zCWorld();
    other->DetachVob(a);
    EXPECT_EQ(a->GetHomeWorld(), world);
    other->Release();
}

TEST_F(WorldTest, SubtreeLeavesWholeAndComesBackWhole) {
    TestVob* top = Insert("TOP");
    TestVob* child = Insert("CHILD", top);
    TestVob* leaf = Insert("LEAF", child);
    leaf->ChangeSleepMode(zVOB_AWAKE);
    top->AddRefSubtree();
    EXPECT_EQ(top->GetRefCtr(), 2);
    EXPECT_EQ(leaf->GetRefCtr(), 2);
    world->DetachVobSubtree(top);
    for (zCVob* vob : {static_cast<zCVob*>(top), static_cast<zCVob*>(child), static_cast<zCVob*>(leaf)}) {
        EXPECT_EQ(vob->GetHomeWorld(), nullptr);
        EXPECT_EQ(vob->GetRefCtr(), 1);
    }
    EXPECT_EQ(world->GetVobCount(), 0);
    EXPECT_EQ(world->GetNumActiveVobs(), 0);
    // The subtree keeps its nodes.
    EXPECT_EQ(child->GetParentVob(), top);
    EXPECT_EQ(leaf->GetParentVob(), child);
    EXPECT_EQ(world->GetGlobalVobTree()->GetFirstChild(), nullptr);

    // Inserting it again registers every vob of it.
    leaf->ChangeSleepMode(zVOB_AWAKE);
    world->InsertVob(top);
    EXPECT_EQ(world->GetVobCount(), 3);
    EXPECT_EQ(world->LookupVobByName("LEAF"), leaf);
    EXPECT_TRUE(world->IsActiveVob(leaf));
    EXPECT_EQ(leaf->GetHomeWorld(), world);
    top->ReleaseSubtree();  // the caller's references; the world keeps its own
    EXPECT_EQ(leaf->GetRefCtr(), 1);
}

TEST_F(WorldTest, UnevenSubtreeReferencesAreReported) {
    TestVob* top = Insert("TOP");
    TestVob* child = Insert("CHILD", top);
    child->AddReference();  // only the child is held: the top goes with the detach
    testsupport::LogCapture log;
    world->DetachVobSubtree(top);
    EXPECT_EQ(log.Count("D: WLD: zCVobs leaking, uneven refCtrs in vobSubTree!"), 1);
    EXPECT_EQ(child->GetHomeWorld(), nullptr);
    EXPECT_EQ(child->GetParentVob(), nullptr);  // its parent is gone
    EXPECT_EQ(child->GetRefCtr(), 1);
    child->Release();
}

TEST_F(WorldTest, ReparentMovesTheSubtree) {
    TestVob* a = Insert("A");
    TestVob* b = Insert("B");
    TestVob* child = Insert("CHILD", a);
    world->MoveVobSubtreeTo(child, b);
    EXPECT_EQ(child->GetParentVob(), b);
    world->MoveVobSubtreeToTop(child);
    EXPECT_EQ(child->GetParentVob(), nullptr);
    EXPECT_EQ(Children(world->GetGlobalVobTree()).front(), child);
    world->ReparentVobSubtree(nullptr, nullptr);  // nothing
}

TEST_F(WorldTest, ActiveListFollowsSleepModes) {
    TestVob* vob = Insert("V");
    EXPECT_EQ(world->GetNumActiveVobs(), 0);
    vob->ChangeSleepMode(zVOB_AWAKE);
    vob->ChangeSleepMode(zVOB_AWAKE_DOAI_ONLY);  // already listed: not twice
    EXPECT_EQ(world->GetNumActiveVobs(), 1);
    vob->ChangeSleepMode(zVOB_SLEEPING);
    EXPECT_EQ(world->GetNumActiveVobs(), 0);
    // An awake vob enters the list on insertion.
    TestVob* awake = NewVob("AWAKE");
    awake->ChangeSleepMode(zVOB_AWAKE);
    world->InsertVob(awake);
    EXPECT_TRUE(world->IsActiveVob(awake));
    awake->Release();
}

TEST_F(WorldTest, FramePassWalksACopy) {
    TestVob* first = Insert("FIRST");
    TestVob* victim = Insert("VICTIM");
    TestVob* sleeper = Insert("SLEEPER");
    TestVob* late = Insert("LATE");
    for (TestVob* v : {first, victim, sleeper}) v->ChangeSleepMode(zVOB_AWAKE);
    victim->AddReference();  // kept alive past its removal
    // Whichever of the two runs first removes the victim, wakes the late
    // vob and puts the sleeper to sleep.
    auto act = [&](TestVob* self) {
        if (self != first) return;
        if (victim->GetHomeWorld()) world->DetachVob(victim);
        late->ChangeSleepMode(zVOB_AWAKE);
        sleeper->ChangeSleepMode(zVOB_SLEEPING);
    };
    first->onFrame = act;
    world->ProcessActiveVobs();
    EXPECT_EQ(first->frames, 1);
    EXPECT_EQ(late->frames, 0);     // woken during the pass: next frame
    EXPECT_EQ(sleeper->frames, 0);  // asleep when its turn came
    EXPECT_EQ(victim->GetHomeWorld(), nullptr);
    world->ProcessActiveVobs();
    EXPECT_EQ(late->frames, 1);
    EXPECT_EQ(first->frames, 2);
    EXPECT_EQ(victim->frames, 0);
    victim->Release();
}

TEST_F(WorldTest, FramePassSkipsVobsRemovedEarlierInThePass) {
    // The list order is insertion order here: the killer runs before the victim.
    TestVob* killer = Insert("KILLER");
    TestVob* victim = Insert("VICTIM");
    killer->ChangeSleepMode(zVOB_AWAKE);
    victim->ChangeSleepMode(zVOB_AWAKE);
    victim->AddReference();
    killer->onFrame = [&](TestVob*) { world->DetachVob(victim); };
    world->ProcessActiveVobs();
    EXPECT_EQ(victim->frames, 0);
    EXPECT_EQ(victim->GetRefCtr(), 1);
    victim->Release();
}

TEST_F(WorldTest, FramePassLooksAheadOnlyAtVobsStillInTheWorld) {
    // The pass fetches the data of the vobs a few places ahead of the one it
    // processes. Vobs freed during the pass (the world held their only
    // reference), right behind, right after and a few places after the one
    // that frees them, must not be read again (the sanitizer build checks).
    std::vector<TestVob*> vobs;
    for (int i = 0; i < 12; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "VOB%d", i);
        vobs.push_back(Insert(name));
    }
    for (TestVob* v : vobs) {
        v->ChangeSleepMode(zVOB_AWAKE);
        v->SetCollDet(true);
        v->SetWorldPos(zVECTOR3(0, 0, 0));
    }
    vobs[1]->AddReference();  // the killer itself stays
    vobs[1]->onFrame = [&](TestVob*) {
        for (int i : {0, 2, 3, 5, 6})
            if (vobs[static_cast<size_t>(i)]->GetHomeWorld()) world->DetachVob(vobs[static_cast<size_t>(i)]);
    };
    world->ProcessActiveVobs();
    for (int i : {1, 4, 7, 8, 9, 10, 11}) EXPECT_EQ(vobs[static_cast<size_t>(i)]->frames, 1) << i;
    EXPECT_EQ(world->GetNumActiveVobs(), 7);
    vobs[1]->Release();
}

TEST_F(WorldTest, WalkIsPostOrderAndToleratesRemoval) {
    TestVob* top = Insert("TOP");
    TestVob* a = Insert("A", top);
    Insert("B", top);
    struct Recorder : zCVobCallback {
        zCWorld* world;
        std::string order;
        void HandleVob(zCVob* vob, void* parameter) override {
            order += vob->QueryName().ToChar();
            order += " ";
            if (parameter && vob->QueryName() == "A") world->DetachVob(vob);
        }
    } recorder;
    recorder.world = world;
    world->WalkVobTree(recorder, nullptr);
    EXPECT_EQ(recorder.order, "B A TOP ");
    recorder.order.clear();
    int remove = 1;
    world->WalkVobTree(recorder, &remove);
    EXPECT_EQ(recorder.order, "B A TOP ");
    EXPECT_EQ(world->FindVobInTree(a), nullptr);
}

TEST_F(WorldTest, CollectByClass) {
    TestVob* plain = Insert("PLAIN");
    auto* compo = new zCVobLevelCompo();
    world->InsertVobBelow(compo, plain);
    std::vector<zCVob*> exact;
    world->CollectVobsOfClass(zCVobLevelCompo::GetStaticClassDef(), exact);
    EXPECT_EQ(exact, std::vector<zCVob*>{compo});
    std::vector<zCVob*> derived;
    world->CollectVobsDerivedFrom(zCVob::GetStaticClassDef(), derived);
    EXPECT_EQ(derived, (std::vector<zCVob*>{plain, compo}));  // pre-order
    EXPECT_EQ(compo->GetVobType(), zVOB_TYPE_LEVEL_COMPONENT);
    compo->Release();
}

TEST_F(WorldTest, ClearingEmptiesEverything) {
    TestVob* top = Insert("TOP");
    Insert("CHILD", top)->ChangeSleepMode(zVOB_AWAKE);
    TestVob* kept = Insert("KEPT");
    kept->AddReference();
    EXPECT_EQ(world->ClearVobs(nullptr), 0);
    EXPECT_EQ(world->GetVobCount(), 0);
    EXPECT_EQ(world->GetNumActiveVobs(), 0);
    EXPECT_EQ(world->GetGlobalVobTree()->GetFirstChild(), nullptr);
    EXPECT_EQ(world->LookupVobByName("KEPT"), nullptr);
    EXPECT_EQ(kept->GetRefCtr(), 1);
    EXPECT_EQ(kept->GetHomeWorld(), nullptr);
    kept->Release();
}

// Clearing the vobs and writing the world drop the cached light lists, which
// would keep the lights and vobs they name.
TEST_F(WorldTest, ClearingAndWritingEmptyTheLightCache) {
    const std::function<void()> operations[] = {
        [&] { world->ClearVobs(nullptr); },
        [&] {
            zCBuffer buffer(1024);
            zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, zARC_MODE_ASCII, 0, 0);
            arc->WriteObject("world", world);
            arc->Close();
            arc->Release();
        },
    };
    for (const auto& operation : operations) {
        TestVob* vob = Insert("LIT");
        ASSERT_NE(GetVobLightCache().Get(vob), nullptr);
        operation();
        EXPECT_EQ(GetVobLightCache().GetTable().GetNumEntries(), 0u);
        world->ClearVobs(nullptr);
    }
}

// Clearing the world ends its cutscene player; without a session there is
// no new one.
TEST_F(WorldTest, ClearingEndsTheCutscenePlayer) {
    struct Player : zCCSPlayerBase {
        void StopAndUnregister() override { ++stops; }
        int stops = 0;
    };
    auto* player = new Player();
    world->SetCutscenePlayer(player);
    world->ClearVobs(nullptr);
    EXPECT_EQ(player->stops, 1);
    EXPECT_EQ(world->GetCutscenePlayer(), nullptr);
    EXPECT_EQ(player->GetRefCtr(), 1);
    player->Release();
}

TEST_F(WorldTest, DestroyingTheWorldReleasesItsVobs) {
    TestVob* held = NewVob("HELD");
    world->InsertVob(held);
    TestVob* child = NewVob("CHILD");
    world->InsertVobBelow(child, held);
    world->Release();
    world = new zCWorld();
    EXPECT_EQ(held->GetHomeWorld(), nullptr);
    EXPECT_EQ(held->GetRefCtr(), 1);
    EXPECT_EQ(child->GetGlobalVobTreeNode(), nullptr);
    held->Release();
    child->Release();
}

TEST_F(WorldTest, NullParentInsertsAtTheRoot) {
    TestVob* vob = NewVob("ROOTED");
    EXPECT_NE(world->InsertVobUnder(vob, nullptr), nullptr);
    EXPECT_EQ(Children(world->GetGlobalVobTree()), std::vector<zCVob*>{vob});
    TestVob* orphan = NewVob();
    EXPECT_EQ(world->InsertVobBelow(orphan, nullptr), nullptr);  // no parent vob: refused
    EXPECT_EQ(orphan->GetHomeWorld(), nullptr);
    orphan->Release();
    vob->Release();
}

TEST_F(WorldTest, FrameCallbacksAreListedOnce) {
    struct Counter : zCWorldPerFrameCallback {
        int runs = 0;
        void DoWorldPerFrameCallback(zCWorld*, zCViewCamera*) override { ++runs; }
    } counter;
    world->AddFrameCallback(&counter);
    world->AddFrameCallback(&counter);
    EXPECT_EQ(world->GetNumFrameCallbacks(), 1);
    world->RunFrameCallbacks(nullptr);
    EXPECT_EQ(counter.runs, 1);
    world->RemoveFrameCallback(&counter);
    EXPECT_EQ(world->GetNumFrameCallbacks(), 0);
}

TEST_F(WorldTest, AIHearsOfEnteringAndLeaving) {
    auto* ai = new TestAI();
    TestVob* vob = NewVob("WITH_AI");
    vob->AttachAI(ai);
    world->InsertVob(vob);
    EXPECT_EQ(ai->added, 1);
    world->DetachVob(vob);
    EXPECT_EQ(ai->removed, 1);
    EXPECT_EQ(ai->GetRefCtr(), 2);
    vob->Release();
    EXPECT_EQ(ai->GetRefCtr(), 1);
    ai->Release();
}

}  // namespace

namespace {

TEST_F(WorldTest, AGivenOutdoorSkyReplacesTheMadeOne) {
    world->GetBspTree()->SetBspTreeMode(zCBspTree::zBSP_MODE_OUTDOOR);
    zCSkyControler* const made = world->PickSkyControler();
    ASSERT_NE(made, nullptr);
    made->AddReference();  // kept alive to see the world let go of it
    zCSkyControler* const before = zCSkyControler::GetActiveSkyControler();
    zCSkyControler::SetActiveSkyControler(made);

    auto* given = new zCSkyControler_Outdoor;
    given->AddReference();  // the test's own; the first passes to the world
    world->SetSkyControlerOutdoor(given);
    EXPECT_EQ(made->GetRefCtr(), 1);
    EXPECT_EQ(given->GetRefCtr(), 2);
    EXPECT_EQ(world->GetActiveSkyControler(), given);
    EXPECT_EQ(zCSkyControler::GetActiveSkyControler(), given);
    EXPECT_EQ(world->PickSkyControler(), given);

    world->SetSkyControlerOutdoor(given);  // the same one again: nothing changes
    EXPECT_EQ(given->GetRefCtr(), 2);
    // The indoor tree keeps its own controller.
    world->GetBspTree()->SetBspTreeMode(zCBspTree::zBSP_MODE_INDOOR);
    EXPECT_NE(world->PickSkyControler(), given);

    world->Release();
    world = new zCWorld();
    EXPECT_EQ(given->GetRefCtr(), 1);
    zCSkyControler::SetActiveSkyControler(before);
    given->Release();
    made->Release();
}

}  // namespace
