// The world object: construction, sleep modes and the timer, the per-frame
// step, subtree references and leaving a world.
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "engine/world/zVobHandle.h"

#include <gtest/gtest.h>

using namespace wtest;

namespace {

// Runs world objects through a new zCWorld per test, with the global clock ztimer.totalMillis set
// to 1000 so that timer due times can be worked out by hand. The tests create vobs with NewVob,
// insert them where a world matters, drive them through sleep mode, timer and DoFrameActivity
// calls, then compare hook counters, lists and reference counts. The creator holds one reference
// and an insertion adds the world's, which is why tests pair DetachVob with Release. The fixture
// saves the clock and puts it back, since other tests share it. Handles are tested apart, without
// world or clock.
class VobTest : public testing::Test {
protected:
    void SetUp() override {
        world = new zCWorld();
        savedTotal = ztimer.totalMillis;
        ztimer.totalMillis = 1000.0f;
    }
    void TearDown() override {
        world->Release();
        ztimer.totalMillis = savedTotal;
    }
    zCWorld* world = nullptr;
    float savedTotal = 0.0f;
};

TEST_F(VobTest, FreshVob) {
    TestVob* vob = NewVob();
    TestVob* other = NewVob();
    EXPECT_NE(vob->GetVobID(), 0u);
    EXPECT_NE(other->GetVobID(), 0u);
    EXPECT_NE(vob->GetVobID(), other->GetVobID());
    EXPECT_EQ(vob->GetVobType(), zVOB_TYPE_NORMAL);
    EXPECT_TRUE(vob->GetShowVisual());
    EXPECT_FALSE(vob->GetCollDetStat());
    EXPECT_FALSE(vob->GetCollDetDyn());
    EXPECT_FALSE(vob->GetPhysicsEnabled());
    EXPECT_TRUE(vob->GetLightColorStatDirty());
    EXPECT_TRUE(vob->GetLightColorDynDirty());
    EXPECT_EQ(vob->GetSleepMode(), zVOB_SLEEPING);
    EXPECT_FALSE(vob->IsOnTimer());
    EXPECT_EQ(vob->trafoOSToWS, zMATRIX4::Identity);
    EXPECT_EQ(vob->GetBBox3DWorld(), zTAlignedBox3D());
    EXPECT_EQ(vob->GetCollObjectKind(), &zCCollObjectUndef::kind);
    EXPECT_EQ(vob->GetCollObject(), nullptr);
    EXPECT_EQ(vob->GetEventManager(1), nullptr);
    EXPECT_FALSE(vob->IsInMovementPhase());
    vob->Release();
    other->Release();
}

// Sleep modes and the timer, each case from a fresh vob.
TEST_F(VobTest, SleepModesAndTimer) {
    // Each row starts a vob in one mode, runs one action on it and lists the state expected
    // afterwards.
    struct Case {
        const char* what;
        bool inWorld;
        zTVobSleepingMode start;
        void (*act)(TestVob*);
        zTVobSleepingMode mode;
        int active;  // entries of the vob in the world's active list
        bool timer;
    };
    const Case cases[] = {
        {"same mode changes nothing", true, zVOB_AWAKE, [](TestVob* v) { v->ChangeSleepMode(zVOB_AWAKE); },
         zVOB_AWAKE, 1, false},
        {"awake again is not listed twice", true, zVOB_AWAKE,
         [](TestVob* v) { v->ChangeSleepMode(zVOB_AWAKE_DOAI_ONLY); }, zVOB_AWAKE_DOAI_ONLY, 1, false},
        {"sleeping in a world drops the timer", true, zVOB_AWAKE,
         [](TestVob* v) {
             // The timer is relative to the clock: 50 from 1000 is due at 1050. Going to sleep
             // afterwards must disarm it again, as the vob is in a world.
             v->SetOnTimer(50);
             v->ChangeSleepMode(zVOB_SLEEPING);
         },
         zVOB_SLEEPING, 0, false},
        {"sleeping outside a world keeps the timer", false, zVOB_AWAKE,
         [](TestVob* v) {
             // The same two calls as in the case before, but the vob is in no world, and there the
             // timer survives the change to sleeping.
             v->SetOnTimer(50);
             v->ChangeSleepMode(zVOB_SLEEPING);
         },
         zVOB_SLEEPING, 0, true},
        {"a timer wakes a sleeper for its AI", true, zVOB_SLEEPING, [](TestVob* v) { v->SetOnTimer(50); },
         zVOB_AWAKE_DOAI_ONLY, 1, true},
        {"a timer keeps an awake mode", true, zVOB_AWAKE, [](TestVob* v) { v->SetOnTimer(50); }, zVOB_AWAKE, 1,
         true},
        {"an unknown mode is refused", true, zVOB_AWAKE,
         [](TestVob* v) { v->ChangeSleepMode(static_cast<zTVobSleepingMode>(3)); }, zVOB_AWAKE, 1, false},
        {"put to sleep and wake", true, zVOB_SLEEPING,
         [](TestVob* v) {
             // False wakes and true puts to sleep, so the vob goes awake, asleep, awake. One
             // active entry at the end shows that leaving and joining the list balance.
             v->PutToSleep(false);
             v->PutToSleep(true);
             v->PutToSleep(false);
         },
         zVOB_AWAKE, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestVob* vob = NewVob();
        // The start mode is set before the insertion, so a vob that is already awake has to be put
        // on the active list by InsertVob itself. The first case depends on that, since its action
        // changes nothing.
        vob->ChangeSleepMode(c.start);
        if (c.inWorld) world->InsertVob(vob);
        c.act(vob);
        EXPECT_EQ(vob->GetSleepMode(), c.mode);
        // The count covers the whole world. It equals this vob's entries only because every case
        // detaches its own vob before the next one starts.
        EXPECT_EQ(world->GetNumActiveVobs(), c.active);
        EXPECT_EQ(world->IsActiveVob(vob), c.active == 1);
        EXPECT_EQ(vob->IsOnTimer(), c.timer);
        if (c.timer) {
            EXPECT_FLOAT_EQ(vob->GetNextOnTimer(), 1050.0f);
        }
        // Done for the case outside a world as well. The test's own reference keeps the vob alive
        // until the Release below.
        world->DetachVob(vob);
        vob->Release();
    }
}

TEST_F(VobTest, TimerFiresOnceItsTimeIsReachedAndMayRearm) {
    TestVob* vob = NewVob();
    world->InsertVob(vob);
    // Due at 1000 + 100 = 1100. Arming also wakes the fresh, sleeping vob to zVOB_AWAKE_DOAI_ONLY,
    // so no ChangeSleepMode is needed before its frames run.
    vob->SetOnTimer(100.0f);
    float seen = 0.0f;
    // The handler notes the due time it sees and then arms the timer again. The new time, 1100 +
    // 10 = 1110, lasts only if the old one is cleared before the handler and not after it.
    vob->onTimer = [&](TestVob* v) {
        seen = v->GetNextOnTimer();
        v->SetOnTimer(10.0f);
    };
    // One millisecond early: the frame runs, the timer handler does not.
    ztimer.totalMillis = 1099.0f;
    vob->DoFrameActivity();
    EXPECT_EQ(vob->timers, 0);
    ztimer.totalMillis = 1100.0f;  // equal counts
    vob->DoFrameActivity();
    EXPECT_EQ(vob->timers, 1);
    EXPECT_EQ(seen, zVOB_NO_TIME);  // reset before the handler ran
    EXPECT_FLOAT_EQ(vob->GetNextOnTimer(), 1110.0f);
    // Both frames ran the frame hook, whether the timer fired or not.
    EXPECT_EQ(vob->frames, 2);
    world->DetachVob(vob);
    vob->Release();
}

TEST_F(VobTest, FrameActivityByMode) {
    struct Case {
        zTVobSleepingMode mode;
        bool removeRequest;
        bool inWorld;
        int frames, updates;
        bool stillInWorld;
    };
    const Case cases[] = {
        {zVOB_SLEEPING, false, true, 0, 0, true},
        {zVOB_AWAKE, false, true, 1, 1, true},
        {zVOB_AWAKE_DOAI_ONLY, false, true, 1, 1, true},
        {zVOB_AWAKE, true, true, 0, 1, false},  // removal asked: no frame hook, vob detached
        {zVOB_AWAKE, false, false, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " remove " << c.removeRequest);
        TestVob* vob = NewVob();
        auto* ai = new TestAI();
        // Makes the AI ask for the vob's removal from within its update, which comes before the
        // frame hook.
        ai->removeOnUpdate = c.removeRequest;
        vob->AttachAI(ai);
        // The vob now holds the AI. The raw pointer stays usable below as long as the vob lives
        // and keeps it attached.
        ai->Release();
        if (c.inWorld) world->InsertVob(vob);
        vob->ChangeSleepMode(c.mode);
        // A delay of 0 is due at once, so the timer handler would run in this very frame.
        vob->SetOnTimer(0.0f);
        // Set a second time because SetOnTimer raises a sleeper to zVOB_AWAKE_DOAI_ONLY. In the
        // sleeping row this also drops the timer again, so nothing may run.
        vob->ChangeSleepMode(c.mode);
        // Taken after the setup, so that phases closed by inserting the vob are not counted.
        const int closesBefore = vob->phaseCloses;
        vob->DoFrameActivity();
        EXPECT_EQ(vob->frames, c.frames);
        // The timer handler runs in just those rows where the frame hook runs; sleeping or a
        // removal request stops both.
        EXPECT_EQ(vob->timers, c.frames);
        EXPECT_EQ(ai->updates, c.updates);
        if (c.updates) {
            EXPECT_EQ(ai->lastHost, vob);
            EXPECT_EQ(vob->phaseCloses, closesBefore + 1);  // the frame's own phase
            EXPECT_FALSE(vob->IsInMovementPhase());
        }
        EXPECT_EQ(vob->GetHomeWorld() == world, c.stillInWorld);
        // Two references are the test's and the world's. After a removal, or outside a world, only
        // the test's is left, and it keeps the vob valid for these checks.
        EXPECT_EQ(vob->GetRefCtr(), c.stillInWorld ? 2 : 1);
        world->DetachVob(vob);
        vob->Release();
    }
}

TEST_F(VobTest, FrameActivityMovesThroughOnePhase) {
    TestVob* vob = NewVob();
    world->InsertVob(vob);
    vob->ChangeSleepMode(zVOB_AWAKE);
    vob->onFrame = [](TestVob* v) {
        v->SetWorldPos(zVECTOR3(1, 0, 0));
        // The shift adds to the pending position and not to the old one: (1, 0, 0) + (0, 2, 0)
        // gives (1, 2, 0) once the phase closes.
        v->ShiftWorldPos(zVECTOR3(0, 2, 0));
        EXPECT_EQ(v->GetWorldPos(), zVECTOR3(0, 0, 0));  // pending until the phase closes
    };
    const int closes = vob->phaseCloses;
    vob->DoFrameActivity();
    // Two moves, but a single close: both were gathered in the frame's own phase.
    EXPECT_EQ(vob->phaseCloses, closes + 1);
    EXPECT_EQ(vob->GetWorldPos(), zVECTOR3(1, 2, 0));
    world->DetachVob(vob);
    vob->Release();
}

TEST_F(VobTest, SubtreeReferences) {
    TestVob* top = NewVob("TOP");
    TestVob* child = NewVob("CHILD");
    TestVob* leaf = NewVob("LEAF");
    world->InsertVob(top);
    world->InsertVobBelow(child, top);
    world->InsertVobBelow(leaf, child);
    child->AddRefSubtree();  // own node: child and leaf
    // One reference from the test and one from the world. The top lies above the subtree's root,
    // so it gains none, while child and leaf go from 2 to 3.
    EXPECT_EQ(top->GetRefCtr(), 2);
    EXPECT_EQ(child->GetRefCtr(), 3);
    EXPECT_EQ(leaf->GetRefCtr(), 3);
    child->ReleaseSubtree();
    EXPECT_EQ(child->GetRefCtr(), 2);
    EXPECT_EQ(leaf->GetRefCtr(), 2);
    TestVob* outside = NewVob();
    outside->AddRefSubtree();  // no node: nothing
    EXPECT_EQ(outside->GetRefCtr(), 1);
    outside->Release();
    // Gives back the test's references only; the world still holds the three vobs until TearDown.
    for (TestVob* v : {leaf, child, top}) v->Release();
}

TEST_F(VobTest, LeavingAWorldUntouchesBothWays) {
    zInstallObjectFactory(new zCObjectFactory());  // event managers on demand
    TestVob* a = NewVob("A");
    TestVob* b = NewVob("B");
    world->InsertVob(a);
    world->InsertVob(b);
    // The touch lists are filled by hand in both directions, so the test needs no overlapping
    // boxes.
    a->Touching().push_back(b);
    b->Touching().push_back(a);
    a->LeaveWorld();
    EXPECT_TRUE(a->Touching().empty());
    EXPECT_TRUE(b->Touching().empty());
    // The other side is told exactly once, and with the vob that left.
    EXPECT_EQ(b->untouched, std::vector<zCVob*>{a});
    EXPECT_EQ(a->GetHomeWorld(), nullptr);
    a->LeaveWorld();  // outside a world: nothing
    b->LeaveWorldWithSubtree();
    EXPECT_EQ(b->GetHomeWorld(), nullptr);
    a->Release();
    b->Release();
    zReleaseObjectFactory();
}

TEST_F(VobTest, AttachmentsAreCounted) {
    TestVob* vob = NewVob();
    auto* ai = new TestAI();
    vob->AttachAI(ai);
    vob->AttachAI(ai);
    // The creator's reference and one from the vob: attaching the same AI again must not count
    // twice.
    EXPECT_EQ(ai->GetRefCtr(), 2);
    // Null detaches the AI and gives the vob's reference back.
    vob->AttachAI(nullptr);
    EXPECT_EQ(ai->GetRefCtr(), 1);
    vob->AttachAI(ai);
    ai->Release();
    zCPhysicsBody* body = vob->GetPhysicsBody();
    // Asking again gives the same body, not a second one.
    EXPECT_EQ(vob->GetPhysicsBody(), body);
    vob->SetStaticVob(true);
    vob->EnablePhysics(true);  // ignored for a static vob
    EXPECT_FALSE(vob->GetPhysicsEnabled());
    vob->SetStaticVob(false);
    // The refused call above is not made up for when the static flag goes, so physics is asked for
    // again.
    vob->EnablePhysics(true);
    EXPECT_TRUE(vob->GetPhysicsEnabled());
    vob->Rename("outside");  // outside a world only the name changes
    EXPECT_EQ(vob->QueryName(), "OUTSIDE");
    vob->Release();  // releases the AI with it
}

}  // namespace

TEST(VobHandle, ReadsNullOnceTheVobIsGone) {
    zCVob* vob = new zCVob();
    zCVobHandle first(vob);
    zCVobHandle second;
    second.Set(vob);
    // The copy follows the vob by itself: clearing another handle leaves it alone, and the vob's
    // end reaches it too.
    zCVobHandle copy = first;
    EXPECT_EQ(vob->GetRefCtr(), 1);  // handles hold no reference
    second.Clear();
    EXPECT_EQ(second.Get(), nullptr);
    EXPECT_EQ(first.Get(), vob);
    // Drops the only reference. The vob is gone from here on, and its raw pointer must not be
    // used.
    vob->Release();
    EXPECT_EQ(first.Get(), nullptr);
    EXPECT_EQ(copy.Get(), nullptr);
    EXPECT_FALSE(first);
    // A new vob (perhaps at the same address) starts afresh.
    zCVob* next = new zCVob();
    // Setting one handle again does not revive the other: the copy stays null even if the new vob
    // lies where the old one was.
    first.Set(next);
    EXPECT_EQ(first.Get(), next);
    EXPECT_EQ(copy.Get(), nullptr);
    next->Release();
    EXPECT_EQ(first.Get(), nullptr);
}
