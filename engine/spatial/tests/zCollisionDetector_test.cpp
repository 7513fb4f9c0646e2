// The detector: kind numbers, directed tables, the sampled pass, the swept
// pass and how they meet, and the report ring.
#include "engine/spatial/tests/collision_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace ctest;

namespace {

// The calls of the scripted pair tests below.
struct Script {
    // A call is recorded before the hit is decided, so misses count too. The size doubles as a
    // running call number, which ScriptedStatic writes into its contact points.
    std::vector<float> staticTimes;  // t of every static call
    std::vector<zVECTOR3> staticPositions;  // the mover's sample translation
    // The default lies above 1, the last sample time, so static calls miss until a test lowers it.
    float hitFrom = 2.0f;  // static contact from this t on
    // Negative means that ScriptedDynamic finds nothing, so a time of exactly 0 would still be a
    // contact.
    float dynamicTime = -1.0f;  // a swept contact at this time
    int reportsPerHit = 1;
};
Script script;

// Answers from the script alone and ignores both objects. A hit needs only t at or above hitFrom,
// so a test picks the sample of first contact by number instead of by geometry.
bool ScriptedStatic(float t, zCCollisionObject*, const zMATRIX4& moverTrafo, zCCollisionObject*, const zMATRIX4&,
                    zCCollisionReport** report) {
    script.staticTimes.push_back(t);
    script.staticPositions.push_back(moverTrafo.GetPosition());
    if (t < script.hitFrom) return false;
    // The answer does not depend on a report being wanted. With one, the x of the contact is the
    // number of static calls so far: the first call writes 1, the seventeenth 17, which ties a
    // report to the call that made it.
    if (report) {
        *report = zCCollisionDetector::GetGlobal()->NextReport();
        (*report)->contactPoint = zVECTOR3(static_cast<float>(script.staticTimes.size()), 0, 0);
    }
    return true;
}

// Unlike the static test it writes the report without a null check, so it must be called with a
// place for one. The time it stores is the scripted one and is not related to the move.
bool ScriptedDynamic(zCCollisionObject*, zCCollisionObject*, zCCollisionReport** report) {
    if (script.dynamicTime < 0.0f) return false;
    *report = zCCollisionDetector::GetGlobal()->NextReport();
    (*report)->time = script.dynamicTime;
    return true;
}

class DetectorTest : public testing::Test {
protected:
    void SetUp() override {
        // The pair tests take no context argument, so their script is shared by the whole file. It
        // must be reset here, or the recorded calls and hit times of one test would leak into the
        // next.
        script = Script();
        detector = new zCCollisionDetector();
        // The scripted pair tests fetch their reports through GetGlobal(), so the detector under
        // test has to be the global one before FindContacts runs.
        zCCollisionDetector::SetGlobal(detector);
        mover.positionChanged = 1;
    }
    void TearDown() override { zCCollisionDetector::SetGlobal(nullptr); }
    // Measures from trafoOld, so repeated calls replace the move instead of adding to it. The
    // rotation in trafoNew is kept.
    void MoveBy(const zVECTOR3& d) { mover.trafoNew.SetPosition(mover.trafoOld.GetPosition() + d); }

    zCCollisionDetector* detector = nullptr;
    zCCollObjectComplex mover;  // no vob: step hint 1
    std::vector<zCCollisionReport*> reports;
};

TEST(CollisionKindTest, EngineKindsAreNumberedInTheirFixedOrderAndTheGameKindComesNext) {
    const zTCollObjectKind* expected[] = {&zCCollisionObject::kind,          &zCCollObjectUndef::kind,
                                          &zCCollObjectLevelPolys::kind,     &zCCollObjectCharacter::kind,
                                          &zCCollObjectPoint::kind,          &zCCollObjectProjectile::kind,
                                          &zCCollObjectComplex::kind,        &zCCollObjectBoxBlocker::kind,
                                          &zCCollObjectBoxPassThrough::kind, &TestNpcCollObject::kind};
    // More kinds may be registered after these ten, so only a lower bound holds. It is an
    // assertion because the loop below dereferences entries by index.
    ASSERT_GE(GetNumCollisionObjectClasses(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(GetCollisionObjectClass(i), expected[i]) << i;
        EXPECT_EQ(expected[i]->kindNumber, i) << i;
        // createFunc hands out a new object that the caller must free. It starts without a vob and
        // unmoved.
        std::unique_ptr<zCCollisionObject> made(expected[i]->createFunc());
        EXPECT_EQ(made->GetClientVob(), nullptr);
        EXPECT_FALSE(made->HasMoved());
    }
    // The game's character dispatches as the engine's character.
    std::unique_ptr<zCCollisionObject> npc(TestNpcCollObject::kind.createFunc());
    // The game kind has number 9 of its own, yet its object reports the character kind. Registered
    // identity and the kind used for dispatch can therefore differ.
    EXPECT_EQ(npc->Kind(), &zCCollObjectCharacter::kind);
    EXPECT_EQ(GetCollisionObjectClass(-1), nullptr);
}

TEST_F(DetectorTest, TablesAreDirectedAndCoverTheRegisteredKinds) {
    detector->RegisterEnginePairTests();
    TestNpcCollObject::RegisterCollisionTests(*detector);
    const int npc = TestNpcCollObject::kind.kindNumber;
    EXPECT_EQ(detector->GetNumKinds(), GetNumCollisionObjectClasses());
    EXPECT_TRUE(detector->HasPairTest(zCOLL_KIND_POINT, zCOLL_KIND_LEVEL_POLYS));
    // An entry holds for one order of mover and partner only. Registering point against level
    // polygons leaves the reverse pair empty.
    EXPECT_FALSE(detector->HasPairTest(zCOLL_KIND_LEVEL_POLYS, zCOLL_KIND_POINT));
    EXPECT_TRUE(detector->HasPairTest(npc, npc));
    EXPECT_TRUE(detector->HasPairTest(npc, zCOLL_KIND_BOX_PASS_THROUGH));
    EXPECT_TRUE(detector->HasPairTest(zCOLL_KIND_PROJECTILE, npc));
    EXPECT_FALSE(detector->HasPairTest(zCOLL_KIND_POINT, npc));
    EXPECT_FALSE(detector->HasPairTest(zCOLL_KIND_UNDEF, zCOLL_KIND_LEVEL_POLYS));
    // Numbers outside the tables are never tested and never stored.
    detector->SetStaticPairTest(detector->GetNumKinds(), 0, &ScriptedStatic);
    // The numbers run from 0 to GetNumKinds() - 1, so the count itself is the first one outside.
    // The attempt to store there must leave no entry behind.
    EXPECT_FALSE(detector->HasPairTest(detector->GetNumKinds(), 0));
    EXPECT_FALSE(detector->HasPairTest(-1, 0));
}

TEST_F(DetectorTest, SamplesFollowTheStepSizeAndSnapToTheEnd) {
    detector->SetStaticPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_COMPLEX, &ScriptedStatic);
    zCCollObjectComplex partner;
    const struct {
        const char* why;
        zVECTOR3 move;
        std::vector<float> samples;
    } cases[] = {
        // No translation: once, at the end, with trafoNew.
        {"a mover that did not move", {0, 0, 0}, {1.0f}},
        {"a move shorter than a step", {0, 0.5f, 0}, {1.0f}},
        {"steps of 1 over 2.5 units", {2.5f, 0, 0}, {0.4f, 0.8f, 1.0f}},
        // The last step snaps once t reaches 0.99.
        {"steps of 1 over 4 units", {0, 0, 4}, {0.25f, 0.5f, 0.75f, 1.0f}},
    };
    for (const auto& c : cases) {
        // Each case needs an empty record, since the sample count is compared with the whole list.
        // The default hitFrom of 2 also keeps the reports empty.
        script = Script();
        mover.trafoNew = mover.trafoOld;
        mover.trafoNew.SetToAxisRotation(zVECTOR3(0, 1, 0), 30.0f);  // not rotating: only the translation moves
        MoveBy(c.move);
        detector->FindContacts(&mover, {&partner}, reports);
        // With a step of 1, a move of 2.5 units advances t by 1 / 2.5 = 0.4: 0.4, 0.8, then 1.2,
        // which is cut to 1. A move of 0.5 units would advance by 2, so it gets the end sample
        // only.
        ASSERT_EQ(script.staticTimes.size(), c.samples.size()) << c.why;
        for (size_t i = 0; i < c.samples.size(); ++i) {
            EXPECT_NEAR(script.staticTimes[i], c.samples[i], 1e-5f) << c.why;
            // The mover starts at the origin, so the sampled translation is simply the move scaled
            // by t.
            EXPECT_TRUE(script.staticPositions[i].IsNearlyEqual(c.move * c.samples[i])) << c.why;
        }
        EXPECT_TRUE(reports.empty()) << c.why;
    }
}

TEST_F(DetectorTest, AStaticContactFoundBeforeTheSweptOneVoidsIt) {
    detector->SetStaticPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_COMPLEX, &ScriptedStatic);
    detector->SetDynamicPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_BOX_BLOCKER, &ScriptedDynamic);
    zCCollObjectComplex first, second;
    zCCollObjectBoxBlocker swept;
    MoveBy(zVECTOR3(4, 0, 0));  // samples 0.25, 0.5, ...
    script.dynamicTime = 0.6f;
    script.hitFrom = 0.5f;
    // The swept partner comes first in the list, yet its contact at 0.6 must still give way to the
    // static hits at 0.5.
    detector->FindContacts(&mover, {&swept, &first, &second}, reports);
    // Both partners hit at the sample 0.5 report the last free sample; the
    // swept contact at 0.6 is gone, and the pass stops at that sample.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(script.staticTimes.back(), 0.5f);
    for (zCCollisionReport* report : reports) {
        // The hit is at 0.5, but the reported time is one step of 0.25 earlier, where the mover
        // was still free.
        EXPECT_EQ(report->time, 0.25f);
        EXPECT_EQ(report->collObject0, &mover);
        EXPECT_NE(report->collObject1, &swept);
    }
    // Sampling does not stop at the first partner that hits: the others are still tested at the
    // same t, and each gets its own report.
    EXPECT_NE(reports[0]->collObject1, reports[1]->collObject1);

    // An earlier swept contact stays, and limits the sampling to the first
    // sample at or beyond its time.
    script = Script();
    script.dynamicTime = 0.3f;
    // A static hit waits at 0.75. It would show up if sampling ran on past the swept contact.
    script.hitFrom = 0.75f;
    detector->FindContacts(&mover, {&swept, &first}, reports);
    // The vector held two reports from the call above, so a size of 1 also shows that FindContacts
    // replaces its contents instead of appending.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->collObject1, &swept);
    EXPECT_EQ(reports[0]->time, 0.3f);
    // 0.25 is before the swept time of 0.3, and 0.5 is the first sample past it, so 0.75 is not
    // tried.
    EXPECT_EQ(script.staticTimes, std::vector<float>({0.25f, 0.5f}));
}

TEST_F(DetectorTest, OnlyTheEarliestSweptContactSurvives) {
    // Static, because the lambda below captures nothing and can reach only variables with static
    // storage.
    static std::vector<float> times;
    // The earliest time is in the middle, so keeping simply the first or the last contact would
    // fail.
    times = {0.7f, 0.2f, 0.5f};
    detector->SetDynamicPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_BOX_BLOCKER,
                                 [](zCCollisionObject*, zCCollisionObject*, zCCollisionReport** report) {
                                     *report = zCCollisionDetector::GetGlobal()->NextReport();
                                     (*report)->time = times.front();
                                     times.erase(times.begin());
                                     return true;
                                 });
    zCCollObjectBoxBlocker a, b, c;
    MoveBy(zVECTOR3(10, 0, 0));
    detector->FindContacts(&mover, {&a, &b, &c}, reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]->time, 0.2f);
}

// A pair test may start a detection of its own (a handler moving another
// object): the outer detection still tests each of its partners once.
TEST_F(DetectorTest, ADetectionInsideAPairTestLeavesTheOuterPartnersAlone) {
    static std::vector<const zCCollisionObject*> tested;
    static zCCollisionObject* innerMover;
    static std::vector<zCCollisionObject*> innerPartners;
    tested.clear();
    detector->SetDynamicPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_BOX_BLOCKER,
                                 [](zCCollisionObject*, zCCollisionObject* partner, zCCollisionReport**) {
                                     tested.push_back(partner);
                                     // The partner is recorded before this check, so only the very
                                     // first call sees a size of 1. Calls from the inner detection
                                     // see 2 or more and do not start another one, which ends the
                                     // recursion.
                                     if (tested.size() == 1) {
                                         std::vector<zCCollisionReport*> innerReports;
                                         zCCollisionDetector::GetGlobal()->FindContacts(innerMover, innerPartners,
                                                                                        innerReports);
                                     }
                                     // Returning false leaves the report pointer unset, and no
                                     // contact cuts the outer detection short.
                                     return false;
                                 });
    zCCollObjectBoxBlocker a, b, c, d, e;
    zCCollObjectComplex other;
    innerMover = &other;
    innerPartners = {&d, &e};
    MoveBy(zVECTOR3(10, 0, 0));
    detector->FindContacts(&mover, {&a, &b, &c}, reports);
    // The inner detection runs while the outer one is still at partner a. A partner list shared
    // between the two would lose b and c or test d and e again.
    for (const zCCollisionObject* partner : {&a, &b, &c, &d, &e})
        EXPECT_EQ(std::count(tested.begin(), tested.end(), partner), 1);
    EXPECT_EQ(tested.size(), 5u);
    // A later detection starts from its own partners again.
    tested.assign(1, nullptr);
    detector->FindContacts(&mover, {&b, &c}, reports);
    // The placeholder already counts as one entry, so the first call here sees a size of 2 and
    // starts no inner detection: 1 + 2 partners = 3.
    EXPECT_EQ(tested.size(), 3u);
}

TEST_F(DetectorTest, SeventeenReportsOfOneDetectionAreAllKept) {
    detector->SetStaticPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_COMPLEX, &ScriptedStatic);
    // With contact from 0 on, the single end sample of the unmoved mover hits all partners, one
    // call each.
    script.hitFrom = 0.0f;
    std::vector<std::unique_ptr<zCCollObjectComplex>> partners;
    std::vector<zCCollisionObject*> list;
    for (int i = 0; i < 17; ++i) {
        partners.push_back(std::make_unique<zCCollObjectComplex>());
        list.push_back(partners.back().get());
    }
    detector->FindContacts(&mover, list, reports);
    ASSERT_EQ(reports.size(), 17u);
    for (size_t i = 0; i < reports.size(); ++i) {
        // Reports come back in partner order. Since the contact x is the call number, a ring slot
        // reused within the detection would show a later number here.
        EXPECT_EQ(reports[i]->collObject1, list[i]) << i;
        EXPECT_EQ(reports[i]->contactPoint.x, static_cast<float>(i + 1)) << i;
    }
    // The next detection starts at the ring's first report again.
    zCCollisionReport* first = reports[0];
    detector->FindContacts(&mover, {list[0]}, reports);
    ASSERT_EQ(reports.size(), 1u);
    // The same address is handed out again, so report pointers are good only until the next
    // detection; copy what must last longer.
    EXPECT_EQ(reports[0], first);
}

TEST_F(DetectorTest, AFarJumpEndsAndRotationsAreInterpolated) {
    detector->SetStaticPairTest(zCOLL_KIND_COMPLEX, zCOLL_KIND_COMPLEX, &ScriptedStatic);
    zCCollObjectComplex partner;
    MoveBy(zVECTOR3(1e30f, 0, 0));
    detector->FindContacts(&mover, {&partner}, reports);
    // Steps of 1 over 1e30 units would advance t by about 1e-30, far too little ever to reach 1.
    // The number of samples is therefore bounded, and the last one still has to be the end of the
    // move.
    EXPECT_LE(script.staticTimes.size(), 10001u);
    EXPECT_EQ(script.staticTimes.back(), 1.0f);

    zMATRIX4 half;
    zCCollObjectPoint point;
    point.trafoNew.SetToAxisRotation(zVECTOR3(0, 1, 0), 90.0f);
    point.trafoNew.SetPosition(zVECTOR3(10, 0, 0));
    point.GetInterpolatedTrafo(0.5f, half);
    zMATRIX4 expected;
    expected.SetToAxisRotation(zVECTOR3(0, 1, 0), 45.0f);
    // Half of a 90 degree turn is 45 degrees. A turn about y shows in the z axis, so comparing
    // that axis is enough.
    EXPECT_TRUE(half.GetAxisZ().IsNearlyEqual(expected.GetAxisZ()));
    EXPECT_TRUE(half.GetPosition().IsNearlyEqual(zVECTOR3(5, 0, 0)));
    point.GetInterpolatedTrafo(1.0f, half);
    // Compared exactly: the end of the move must be trafoNew itself, without rounding from the
    // interpolation.
    EXPECT_EQ(half, point.trafoNew);
}

}  // namespace
