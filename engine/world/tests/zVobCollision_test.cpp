// The collision pass of a move: touch lists of pass-through contacts,
// blocking contacts, the pass limit, AI refusal, level polygons and the
// move tests. Contacts come from box-overlap pair tests registered in a
// detector of the test.
#include "engine/foundation/zObjectFactory.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "engine/world/zEventManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace wtest;

namespace {

std::string eventLog;

// Logs touch events as "+AB" (A is touched by B), "-AB" and "LA".
class TouchVob : public TestVob {
public:
    void OnTouch(zCVob* other) override {
        eventLog += "+" + Name() + Name(other);
        if (onTouch) onTouch(other);
    }
    void OnUntouch(zCVob* other) override { eventLog += "-" + Name() + Name(other); }
    void OnLevelTouch() override { eventLog += "L" + Name(); }
    std::function<void(zCVob*)> onTouch;
    std::string Name(const zCVob* vob = nullptr) const {
        return (vob ? vob : this)->GetObjectName().ToChar();
    }
};

// A kind whose response always asks for another pass.
class RestlessObject : public zCCollObjectBase {
    zCOLLISION_OBJECT_DECLARATION(RestlessObject)
public:
    void RespondToCollisions(const std::vector<zCCollisionReport*>&, int& again) override {
        ++responses;
        again = 1;
    }
    static int responses;
};
zTCollObjectKind RestlessObject::kind = {&RestlessObject::Create, 1, -1, "RestlessObject"};
const zCCollObjectKindRegistrar restlessRegistrar(&RestlessObject::kind, &RestlessObject::Create);
int RestlessObject::responses = 0;

// Counts the collision reports it hears and refuses vobs named "X".
class PickyAI : public TestAI {
public:
    bool AcceptsCollisionWith(zCVob* other) override { return other->GetObjectName() != "X"; }
    void OnCollision(zCCollisionReport*) override { ++collisions; }
    int collisions = 0;
};

zTAlignedBox3D WorldBounds(const zCCollisionObject* object, const zMATRIX4& trafo) {
    zTAlignedBox3D local;
    object->GetLocalBounds(local);
    return local.Transformed(trafo);
}

// Contact when the boxes overlap; the time is set by the detector.
bool BoxOverlap(float, zCCollisionObject* mover, const zMATRIX4& moverTrafo, zCCollisionObject* partner,
                const zMATRIX4& partnerTrafo, zCCollisionReport** report) {
    if (!WorldBounds(mover, moverTrafo).IsIntersecting(WorldBounds(partner, partnerTrafo))) return false;
    if (report) *report = zCCollisionDetector::GetGlobal()->NextReport();
    return true;
}

// Every move meets every level polygon it was handed.
bool AnyLevelPoly(float, zCCollisionObject*, const zMATRIX4&, zCCollisionObject* partner, const zMATRIX4&,
                  zCCollisionReport** report) {
    if (static_cast<zCCollObjectLevelPolys*>(partner)->polyList.empty()) return false;
    if (report) *report = zCCollisionDetector::GetGlobal()->NextReport();
    return true;
}

const zTAlignedBox3D kUnitBox(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1));

class CollisionTest : public testing::Test {
protected:
    void SetUp() override {
        zInstallObjectFactory(new zCObjectFactory());
        detector = new zCCollisionDetector();
        zCCollisionDetector::SetGlobal(detector);
        for (int a : {int(zCOLL_KIND_BOX_BLOCKER), RestlessObject::kind.kindNumber})
            for (int b : {int(zCOLL_KIND_BOX_BLOCKER), int(zCOLL_KIND_BOX_PASS_THROUGH)})
                detector->SetStaticPairTest(a, b, &BoxOverlap);
        detector->SetStaticPairTest(zCOLL_KIND_BOX_BLOCKER, zCOLL_KIND_LEVEL_POLYS, &AnyLevelPoly);
        world = new zCWorld();
        eventLog.clear();
        RestlessObject::responses = 0;
    }
    void TearDown() override {
        for (TouchVob* vob : vobs) {
            world->DetachVob(vob);
            vob->Release();
        }
        world->Release();
        zCCollisionDetector::SetGlobal(nullptr);
        zReleaseObjectFactory();
    }
    TouchVob* Add(const char* name, const zTCollObjectKind* kind, const zVECTOR3& at, float halfSize = 1.0f) {
        auto* vob = new TouchVob();
        vob->AssignName(name);
        vob->SelectCollObjectKind(kind);
        vob->SetCollDet(true);
        vob->SetWorldPos(at);
        vob->AssignLocalBBox(zTAlignedBox3D(kUnitBox.mins * halfSize, kUnitBox.maxs * halfSize));
        world->InsertVob(vob);
        vobs.push_back(vob);
        return vob;
    }
    zCCollisionDetector* detector = nullptr;
    zCWorld* world = nullptr;
    std::vector<TouchVob*> vobs;
};

TEST_F(CollisionTest, PassThroughBoxTouchesOnceEachWayOnEnterAndLeave) {
    TouchVob* trigger = Add("T", &zCCollObjectBoxPassThrough::kind, zVECTOR3(0, 0, 0), 2.0f);
    TouchVob* mover = Add("M", &zCCollObjectBoxBlocker::kind, zVECTOR3(-10, 0, 0));
    const struct {
        float x;
        const char* events;
        size_t touching;
    } steps[] = {
        {-6, "", 0},           // still outside
        {-2, "+MT+TM", 1},     // enters: one touch each way
        {0, "", 1},            // stays: nothing
        {1, "", 1},            //
        {6, "-MT-TM", 0},      // leaves: one untouch each way
        {8, "", 0},            //
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.x);
        eventLog.clear();
        mover->SetWorldPos(zVECTOR3(step.x, 0, 0));
        EXPECT_EQ(eventLog, step.events);
        EXPECT_EQ(mover->GetWorldPos().x, step.x);  // a pass-through box never stops the move
        EXPECT_EQ(mover->GetTouchList().size(), step.touching);
        EXPECT_EQ(trigger->GetTouchList().size(), step.touching);
    }
}

// A partner at rest takes a collision object for each move that meets it and
// lets it go once that move is over; the touches come out the same.
TEST_F(CollisionTest, ARestingPartnersCollisionObjectLastsOneMove) {
    TouchVob* trigger = Add("T", &zCCollObjectBoxPassThrough::kind, zVECTOR3(0, 0, 0), 2.0f);
    TouchVob* mover = Add("M", &zCCollObjectBoxBlocker::kind, zVECTOR3(-10, 0, 0));
    ASSERT_EQ(trigger->GetCollObject(), nullptr);
    const struct {
        float x;
        const char* events;
    } steps[] = {{-2, "+MT+TM"}, {0, ""}, {1, ""}, {10, "-MT-TM"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.x);
        eventLog.clear();
        mover->SetWorldPos(zVECTOR3(step.x, 0, 0));
        EXPECT_EQ(eventLog, step.events);
        EXPECT_EQ(trigger->GetCollObject(), nullptr);
    }
}

TEST_F(CollisionTest, BlockingContactTouchesAndUntouchesInOnePass) {
    Add("B", &zCCollObjectBoxBlocker::kind, zVECTOR3(0, 0, 0));
    TouchVob* mover = Add("M", &zCCollObjectBoxBlocker::kind, zVECTOR3(-5, 0, 0));
    auto* ai = new PickyAI();
    mover->AttachAI(ai);
    mover->SetWorldPos(zVECTOR3(-1.5f, 0, 0));
    EXPECT_EQ(eventLog, "+MB+BM-BM-MB");
    EXPECT_EQ(ai->collisions, 1);
    EXPECT_TRUE(mover->GetTouchList().empty());  // blocking contacts keep no touch list
    mover->AttachAI(nullptr);
    ai->Release();
}

TEST_F(CollisionTest, AHandlerMayTakeTheMoverOutOfItsWorld) {
    const struct {
        const char* why;
        const zTCollObjectKind* partnerKind;
        const char* events;
    } cases[] = {
        {"on a blocking contact", &zCCollObjectBoxBlocker::kind, "+MB+BM"},
        {"on entering a pass-through box", &zCCollObjectBoxPassThrough::kind, "+MB+BM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TouchVob* partner = Add("B", c.partnerKind, zVECTOR3(0, 0, 0));
        TouchVob* mover = Add("M", &zCCollObjectBoxBlocker::kind, zVECTOR3(-5, 0, 0));
        partner->onTouch = [&](zCVob* other) { world->DetachVob(other); };
        eventLog.clear();
        mover->SetWorldPos(zVECTOR3(-1.5f, 0, 0));
        EXPECT_EQ(eventLog.substr(0, std::string(c.events).size()), c.events);
        EXPECT_EQ(mover->GetHomeWorld(), nullptr);
        EXPECT_TRUE(mover->GetTouchList().empty());
        EXPECT_TRUE(partner->GetTouchList().empty());
        partner->onTouch = nullptr;
        world->DetachVob(partner);
        partner->Release();
        mover->Release();
        vobs.clear();
    }
}

TEST_F(CollisionTest, AResponseThatNeverSettlesRefusesTheMoveAfterThreePasses) {
    Add("B", &zCCollObjectBoxBlocker::kind, zVECTOR3(0, 0, 0));
    TouchVob* mover = Add("M", &RestlessObject::kind, zVECTOR3(-5, 0, 0));
    mover->SetWorldPos(zVECTOR3(-1.5f, 0, 0));
    EXPECT_EQ(RestlessObject::responses, 3);
    EXPECT_EQ(mover->GetWorldPos().x, -5.0f);
}

// A swept test reports one contact per pass, so a move inside several
// pass-through boxes takes a pass for each; those passes take nothing from
// the move: it is carried out and every box is touched.
TEST_F(CollisionTest, PassThroughContactsDoNotUseUpThePassesOfAMove) {
    detector->SetDynamicPairTest(zCOLL_KIND_POINT, zCOLL_KIND_BOX_PASS_THROUGH, &zCollTestBoxVsBox);
    std::vector<TouchVob*> boxes;
    for (const char* name : {"A", "B", "C", "D", "E"})
        boxes.push_back(Add(name, &zCCollObjectBoxPassThrough::kind, zVECTOR3(0, 0, 0), 3.0f));
    // Placed inside all of them before it joined the world: the first move
    // meets each at its start.
    TouchVob* mover = Add("M", &zCCollObjectPoint::kind, zVECTOR3(0, 0, 0), 0.5f);
    eventLog.clear();
    mover->SetWorldPos(zVECTOR3(0.5f, 0, 0));
    EXPECT_EQ(mover->GetWorldPos().x, 0.5f);
    EXPECT_EQ(mover->GetTouchList().size(), boxes.size());
    for (TouchVob* box : boxes) {
        EXPECT_EQ(box->GetTouchList().size(), 1u) << box->Name();
        EXPECT_NE(eventLog.find("+M" + box->Name()), std::string::npos) << box->Name();
    }
    // Moving on inside them: no new events, the move is still carried out.
    eventLog.clear();
    mover->SetWorldPos(zVECTOR3(1.0f, 0, 0));
    EXPECT_EQ(mover->GetWorldPos().x, 1.0f);
    EXPECT_EQ(eventLog, "");
    // A blocking response after them still has its three passes.
    RestlessObject::responses = 0;
    TouchVob* restless = Add("R", &RestlessObject::kind, zVECTOR3(-5, 0, 0));
    Add("K", &zCCollObjectBoxBlocker::kind, zVECTOR3(-1, 0, 0));
    restless->SetWorldPos(zVECTOR3(-1.5f, 0, 0));
    EXPECT_EQ(RestlessObject::responses, 3);
    EXPECT_EQ(restless->GetWorldPos().x, -5.0f);
}

TEST_F(CollisionTest, RefusalByEitherSideMeansNoContact) {
    const struct {
        const char* why;
        bool moverAI, partnerAI;
        const char* partnerName;
        const char* moverName;
    } cases[] = {
        {"the mover's AI refuses the partner", true, false, "X", "M"},
        {"the partner's AI refuses the mover", false, true, "B", "X"},
        {"both refuse each other", true, true, "X", "X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        TouchVob* partner = Add(c.partnerName, &zCCollObjectBoxBlocker::kind, zVECTOR3(0, 0, 0));
        TouchVob* mover = Add(c.moverName, &RestlessObject::kind, zVECTOR3(-5, 0, 0));
        auto* ai = new PickyAI();
        if (c.moverAI) mover->AttachAI(ai);
        if (c.partnerAI) partner->AttachAI(ai);
        eventLog.clear();
        RestlessObject::responses = 0;
        mover->SetWorldPos(zVECTOR3(0, 0, 0));
        EXPECT_EQ(eventLog, "");
        EXPECT_EQ(RestlessObject::responses, 0);
        EXPECT_EQ(ai->collisions, 0);
        EXPECT_EQ(mover->GetWorldPos().x, 0.0f);
        EXPECT_FALSE(mover->IsMoveBlocked(nullptr));
        mover->AttachAI(nullptr);
        partner->AttachAI(nullptr);
        ai->Release();
        for (TouchVob* vob : {partner, mover}) {
            world->DetachVob(vob);
            vob->Release();
        }
        vobs.clear();
    }
}

TEST_F(CollisionTest, LevelPolygonsFacingTheMoveAreTested) {
    Ground ground;
    ground.AddSquare(0, 10);                                      // floor, facing up
    ground.AddSquare(5, 10, false);                               // ceiling, facing down
    auto* water = new zCMaterial();
    water->SetMatGroup(zMAT_GROUP_WATER);
    ground.AddSquare(1, 10, true, water);                         // water is never tested
    zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), ground.Polys());
    TouchVob* mover = Add("M", &zCCollObjectBoxBlocker::kind, zVECTOR3(0, 2, 0));
    mover->SetCollDetDyn(false);
    const struct {
        const char* why;
        std::function<void()> move;
        const char* events;
    } cases[] = {
        {"straight down onto the floor", [&] { mover->SetWorldPos(zVECTOR3(0, 0.8f, 0)); }, "LM"},
        {"parallel to the floor", [&] { mover->SetWorldPos(zVECTOR3(3, 0.8f, 0)); }, ""},
        {"a turn in place meets every polygon in reach", [&] { mover->TurnLocalY(45); }, "LM"},
        {"up, away from the floor", [&] { mover->SetWorldPos(zVECTOR3(3, 2.5f, 0)); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        eventLog.clear();
        c.move();
        EXPECT_EQ(eventLog, c.events);
    }
    world->GetBspTree()->ClearTree();
    water->Release();
}

TEST_F(CollisionTest, MoveTestsLeaveTheVobAsItWas) {
    Add("B", &zCCollObjectBoxBlocker::kind, zVECTOR3(0, 0, 0));
    TouchVob* trigger = Add("T", &zCCollObjectBoxPassThrough::kind, zVECTOR3(0, 0, 10), 2.0f);
    TouchVob* mover = Add("M", &zCCollObjectBoxBlocker::kind, zVECTOR3(-5, 0, 0));
    mover->PutToSleep(true);
    zMATRIX4 into = mover->trafoOSToWS;
    into.SetPosition(zVECTOR3(-1, 0, 0));
    zMATRIX4 intoTrigger = mover->trafoOSToWS;
    intoTrigger.SetPosition(zVECTOR3(0, 0, 10));
    EXPECT_TRUE(mover->IsMoveBlocked(&into));
    EXPECT_FALSE(mover->IsMoveBlocked(&intoTrigger));  // pass-through contacts do not block
    EXPECT_EQ(mover->GetWorldPos().x, -5.0f);
    EXPECT_FALSE(mover->GetPhysicsEnabled());
    EXPECT_TRUE(mover->GetSleeping());
    EXPECT_FALSE(mover->IsInMovementPhase());
    EXPECT_EQ(eventLog, "");
    EXPECT_TRUE(trigger->GetTouchList().empty());

    // Inside an open phase the pending move is tested, then carried out.
    mover->StartMovementPhase();
    mover->SetWorldPos(zVECTOR3(-1, 0, 0));
    EXPECT_TRUE(mover->TestPendingMove());
    EXPECT_TRUE(mover->IsMoveBlocked(nullptr));
    EXPECT_FALSE(mover->IsInMovementPhase());
}

TEST(CollisionDetectorTest, EarliestDynamicContactWinsOverLaterStaticOnes) {
    zCCollisionDetector detector;
    zCCollisionDetector::SetGlobal(nullptr);
    static zCCollisionDetector* current = nullptr;
    current = &detector;
    static float dynamicTimes[2];
    dynamicTimes[0] = 0.6f;
    dynamicTimes[1] = 0.3f;
    static int dynamicCalls = 0;
    dynamicCalls = 0;
    detector.SetDynamicPairTest(zCOLL_KIND_POINT, zCOLL_KIND_BOX_BLOCKER,
                                [](zCCollisionObject*, zCCollisionObject*, zCCollisionReport** report) {
                                    *report = current->NextReport();
                                    (*report)->time = dynamicTimes[dynamicCalls++ % 2];
                                    return true;
                                });
    // A static contact from half the way on.
    detector.SetStaticPairTest(zCOLL_KIND_POINT, zCOLL_KIND_BOX_PASS_THROUGH,
                               [](float t, zCCollisionObject*, const zMATRIX4&, zCCollisionObject*, const zMATRIX4&,
                                  zCCollisionReport** report) {
                                   if (t < 0.45f) return false;
                                   *report = current->NextReport();
                                   return true;
                               });
    EXPECT_TRUE(detector.HasPairTest(zCOLL_KIND_POINT, zCOLL_KIND_BOX_BLOCKER));
    EXPECT_FALSE(detector.HasPairTest(zCOLL_KIND_BOX_BLOCKER, zCOLL_KIND_POINT));  // tables are directed
    EXPECT_FALSE(detector.HasPairTest(-1, 99));

    zCCollObjectPoint mover;
    mover.trafoNew.SetPosition(zVECTOR3(40, 0, 0));  // ten steps of 4 units
    zCCollObjectBoxBlocker wallA, wallB;
    zCCollObjectBoxPassThrough box;
    std::vector<zCCollisionReport*> reports;
    detector.FindContacts(&mover, {&wallA, &wallB}, reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->time, 0.3f);
    EXPECT_EQ(reports[0]->collObject1, &wallB);

    // The static contact is reported at the last free sample; with a later
    // dynamic contact only the static one is kept.
    dynamicTimes[0] = dynamicTimes[1] = 0.9f;
    detector.FindContacts(&mover, {&wallA, &box}, reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->collObject1, &box);
    EXPECT_NEAR(reports[0]->time, 0.4f, 1e-5f);

    // A jump of any length ends in bounded time.
    mover.trafoNew.SetPosition(zVECTOR3(1e30f, 0, 0));
    detector.FindContacts(&mover, {&box}, reports);
    EXPECT_EQ(reports.size(), 1u);
    current = nullptr;
}

}  // namespace
