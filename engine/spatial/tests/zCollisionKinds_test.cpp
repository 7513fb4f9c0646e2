// The engine's pair tests and the responses of points and complex objects.
#include "engine/spatial/tests/collision_testsupport.h"

#include "engine/spatial/zPhysicsBody.h"

#include <gtest/gtest.h>

using namespace ctest;

namespace {

// Half a side is 1 on each axis, so two of these touch when their centres are 2 apart. The
// distances below build on that.
const zTAlignedBox3D kUnit(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1));

// A vob whose ray test answers a chosen hit.
class HitVob : public zCVob {
public:
    // Ignores the ray and always reports the chosen hit, even one beyond the ray's end. That lets
    // a test feed the caller values that real geometry would not give.
    bool IntersectRay(const zVECTOR3&, const zVECTOR3&, int flags, zTTraceRayReport& report) override {
        // Kept so that a test can check which flags the pair test passes on.
        lastFlags = flags;
        report.foundHit = 1;
        report.foundVob = this;
        report.foundIntersection = hit;
        report.foundPolyNormal = normal;
        return true;
    }
    zVECTOR3 hit{0, 0, 0};
    zVECTOR3 normal{0, 0, -1};
    int lastFlags = 0;
};

class PairTest : public testing::Test {
protected:
    WorldFixture fx;
    Level level;
    zCCollObjectLevelPolys levelObject;

    // A vob-less point moving between the two positions.
    zCCollisionReport* PointVsLevel(const zVECTOR3& from, const zVECTOR3& to) {
        // MakeMover is given only the target; the start is set separately on the next line, as
        // there is no vob to take it from.
        auto point = MakeMover<zCCollObjectPoint>(nullptr, to);
        point->trafoOld.SetPosition(from);
        zCCollisionReport* report = nullptr;
        // A miss comes back as null, so callers need to check only the pointer.
        if (!zCollTestPointVsLevel(point.get(), &levelObject, &report)) return nullptr;
        return report;
    }
};

TEST_F(PairTest, PointVsLevelTakesTheNearestFrontFacingPolygonAndStopsBeforeIt) {
    zCPolygon* floor = level.Horizontal(0, -50, -50, 50, 50);
    zCPolygon* shelf = level.Horizontal(5, -50, -50, 50, 50);
    const struct {
        const char* why;
        std::vector<zCPolygon*> polys;
        zVECTOR3 from, to;
        zCPolygon* expected;
        // The fall covers 20 units: the floor is reached after 10, a fraction of 0.5, and the
        // shelf after 5, a fraction of 0.25. The factor 0.95 then ends the move a little before
        // the surface.
        float time;
    } cases[] = {
        {"straight down onto the floor", {floor}, {0, 10, 0}, {0, -10, 0}, floor, 0.5f * 0.95f},
        // The nearer polygon wins, whatever the list order.
        {"the shelf above the floor", {floor, shelf}, {0, 10, 0}, {0, -10, 0}, shelf, 0.25f * 0.95f},
        {"the shelf listed first", {shelf, floor}, {0, 10, 0}, {0, -10, 0}, shelf, 0.25f * 0.95f},
        {"parallel to the floor", {floor}, {-10, 0, 0}, {10, 0, 0}, nullptr, 0},
        {"up through the floor's back", {floor}, {0, -10, 0}, {0, 10, 0}, nullptr, 0},
        {"stopping short of the floor", {floor}, {0, 10, 0}, {0, 1, 0}, nullptr, 0},
    };
    for (const auto& c : cases) {
        // The candidate polygons are set by hand, so the order in the list is under the control of
        // the case.
        levelObject.polyList = c.polys;
        zCCollisionReport* report = PointVsLevel(c.from, c.to);
        if (!c.expected) {
            EXPECT_EQ(report, nullptr) << c.why;
            continue;
        }
        ASSERT_NE(report, nullptr) << c.why;
        EXPECT_FLOAT_EQ(report->time, c.time) << c.why;
        EXPECT_EQ(report->normal0, c.expected->GetNormal()) << c.why;
        EXPECT_EQ(report->normal1, -c.expected->GetNormal()) << c.why;
        // Only the time is pulled back by 0.95. The contact point stays on the polygon, so it is
        // not the place where the mover stops.
        EXPECT_FLOAT_EQ(report->contactPoint.y, c.expected->GetVertex(0).y) << c.why;
    }
}

TEST_F(PairTest, APointIsTheBottomCentreOfItsVisual) {
    zCVob* arrow = fx.AddVob(zVECTOR3(0, 10, 0), zTAlignedBox3D(zVECTOR3(-1, -2, 3), zVECTOR3(1, 2, 5)), false);
    auto point = MakeMover<zCCollObjectPoint>(arrow, zVECTOR3(0, -10, 0));
    // The centre of the box in x and z, (-1 + 1) / 2 = 0 and (3 + 5) / 2 = 4, with its lowest y,
    // -2.
    EXPECT_EQ(point->GetPointOffset(), zVECTOR3(0, -2, 4));
    zTAlignedBox3D box;
    point->GetLocalBounds(box);
    // The bounds shrink to that one point, although the visual itself has a size.
    EXPECT_EQ(box.mins, zVECTOR3(0, -2, 4));
    EXPECT_EQ(box.maxs, zVECTOR3(0, -2, 4));
    // The offset turns with the wanted rotation.
    point->trafoNew.SetToAxisRotation(zVECTOR3(0, 1, 0), 90.0f);
    point->trafoNew.SetPosition(zVECTOR3(0, -10, 0));
    // A quarter turn about y takes the offset (0, -2, 4) to (4, -2, 0). Added to the old position
    // (0, 10, 0) this gives (4, 8, 0): old position, but new rotation.
    EXPECT_TRUE(point->GetPointStart().IsNearlyEqual(zVECTOR3(4, 8, 0)));
    // Without a visual the point is the origin.
    auto bare = MakeMover<zCCollObjectPoint>(nullptr, zVECTOR3(1, 0, 0));
    EXPECT_EQ(bare->GetPointOffset(), zVECTOR3(0, 0, 0));
}

TEST_F(PairTest, PointVsComplexClampsTheHitIntoTheMove) {
    auto* target = new HitVob();
    fx.vobs.push_back(target);
    auto partner = MakeMover<zCCollObjectComplex>(target, zVECTOR3(0, 0, 0));
    const struct {
        zVECTOR3 hit;
        float time;
    } cases[] = {{{0, 0, 0}, 0.0f}, {{5, 0, 0}, 0.5f * 0.95f}, {{30, 0, 0}, 0.95f}};
    for (const auto& c : cases) {
        target->hit = c.hit;
        auto point = MakeMover<zCCollObjectPoint>(nullptr, zVECTOR3(10, 0, 0));
        zCCollisionReport* report = nullptr;
        ASSERT_TRUE(zCollTestPointVsComplex(point.get(), partner.get(), &report));
        ASSERT_NE(report, nullptr);
        EXPECT_FLOAT_EQ(report->time, c.time);
        // The clamp applies to the time only; the contact point is passed on as the ray test gave
        // it, even at 30 units.
        EXPECT_EQ(report->contactPoint, c.hit);
        EXPECT_EQ(report->normal0, zVECTOR3(0, 0, -1));
        EXPECT_EQ(target->lastFlags, 0x180);
    }
    // Without a report only the answer is given.
    auto point = MakeMover<zCCollObjectPoint>(nullptr, zVECTOR3(10, 0, 0));
    EXPECT_TRUE(zCollTestPointVsComplex(point.get(), partner.get(), nullptr));
}

TEST_F(PairTest, BoxesAndProjectilesReportBetweenTheBoxCentres) {
    zCVob* mover = fx.AddVob(zVECTOR3(-10, 0, 0), kUnit);
    zCVob* trigger = fx.AddVob(zVECTOR3(0, 0, 0), kUnit);
    auto moving = MakeMover<zCCollObjectPoint>(mover, zVECTOR3(10, 0, 0));
    auto resting = MakeMover<zCCollObjectBoxPassThrough>(trigger, zVECTOR3(0, 0, 0));
    zCCollisionReport* report = nullptr;
    ASSERT_TRUE(zCollTestBoxVsBox(moving.get(), resting.get(), &report));
    EXPECT_FLOAT_EQ(report->time, 0.4f * 0.95f);  // the boxes meet after 8 of 20 units
    // Halfway between the two centres at the start of the move, -10 and 0, and not the place where
    // the faces meet.
    EXPECT_TRUE(report->contactPoint.IsNearlyEqual(zVECTOR3(-5, 0, 0)));
    // The normal is normalised with the fast inverse square root.
    EXPECT_NEAR(report->normal0.x, 1.0f, 0.01f);
    EXPECT_EQ(report->normal0.y, 0.0f);
    EXPECT_EQ(report->normal1, -report->normal0);
    moving->trafoNew.SetPosition(zVECTOR3(-10, 5, 0));
    // This move goes 5 units straight up at x = -10, so the boxes stay 8 units apart in x.
    EXPECT_FALSE(zCollTestBoxVsBox(moving.get(), resting.get(), &report));

    zCVob* arrowVob = fx.AddVob(zVECTOR3(-10, 0, 0), zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(0, 0, 0)));
    auto arrow = MakeMover<zCCollObjectProjectile>(arrowVob, zVECTOR3(10, 0, 0));
    auto npc = MakeMover<TestCharacter>(trigger, zVECTOR3(0, 0, 0));
    ASSERT_TRUE(zCollTestProjectileVsCharacter(arrow.get(), npc.get(), &report));
    // The arrow's box has no size, so it meets the near face at x = -1 after 9 of 20 units. The
    // unit box above needed only 8.
    EXPECT_FLOAT_EQ(report->time, 0.45f * 0.95f);
    arrow->trafoNew.SetPosition(zVECTOR3(-10, 5, 0));
    EXPECT_FALSE(zCollTestProjectileVsCharacter(arrow.get(), npc.get(), &report));
}

TEST_F(PairTest, ComplexObjectsNeedAShapeToTouchTheLevel) {
    zCPolygon* floor = level.Horizontal(0, -50, -50, 50, 50);
    levelObject.polyList = {floor};
    zCVob* crate = fx.AddVob(zVECTOR3(0, 5, 0), kUnit);
    auto* visual = static_cast<BoxVisual*>(crate->GetVisual());
    auto object = MakeMover<zCCollObjectComplex>(crate, zVECTOR3(0, 0.5f, 0));
    zMATRIX4 at = zMATRIX4::Identity;
    auto test = [&](float y) {
        // The height comes from the matrix passed in, not from the crate's vob, which stays at y =
        // 5 throughout.
        at.SetPosition(zVECTOR3(0, y, 0));
        zCCollisionReport* report = nullptr;
        const bool hit = zCollTestComplexVsLevel(0.5f, object.get(), at, &levelObject, zMATRIX4::Identity, &report);
        if (hit) {
            // A sampled test reports the t it was called with, unscaled; the 0.95 of the swept
            // tests does not apply.
            EXPECT_EQ(report->time, 0.5f);
            EXPECT_EQ(report->normal0, zVECTOR3(0, 1, 0));
            EXPECT_EQ(report->contactPoint, zVECTOR3(0, y, 0));
        }
        return hit;
    };
    // At 0.5 the box spans -0.5 to 1.5 and cuts the floor at 0. At 2 it spans 1 to 3 and is clear
    // of it.
    EXPECT_TRUE(test(0.5f));  // local box
    EXPECT_FALSE(test(2.0f));
    visual->tree = std::make_unique<zTOrientedBox3D>();
    // Built from the same box, so both ways of testing must give the same answers at the same
    // heights.
    visual->tree->SetFromAlignedBox(kUnit);
    EXPECT_TRUE(test(0.5f));  // box tree
    EXPECT_FALSE(test(2.0f));
    visual->tree.reset();
    visual->localBox = false;  // neither tree nor local box
    // The height that touched twice above gives no contact now, so an object without any shape
    // passes through the level.
    EXPECT_FALSE(test(0.5f));
}

TEST_F(PairTest, ComplexObjectsOverlapOnEveryAxis) {
    zCVob* a = fx.AddVob(zVECTOR3(0, 0, 0), kUnit);
    zCVob* b = fx.AddVob(zVECTOR3(0, 0, 0), kUnit);
    auto mover = MakeMover<zCCollObjectComplex>(a, zVECTOR3(0, 0, 0));
    auto partner = MakeMover<zCCollObjectComplex>(b, zVECTOR3(0, 0, 0));
    zMATRIX4 ta = zMATRIX4::Identity, tb = zMATRIX4::Identity;
    for (const auto& [offset, touching] : std::vector<std::pair<zVECTOR3, bool>>{
             {{2, 0, 0}, true}, {{2.1f, 0, 0}, false}, {{0, 0, 2.5f}, false}, {{0, 1.5f, 0}, true}}) {
        tb.SetPosition(offset);
        // The half sides add up to 2 on each axis: an offset of exactly 2 still counts as
        // touching, 2.1 does not. One separated axis is enough for a miss, and no report is needed
        // for the answer.
        EXPECT_EQ(zCollTestComplexVsComplex(0.5f, mover.get(), ta, partner.get(), tb, nullptr), touching);
    }
}

TEST_F(PairTest, ComplexStepSizeFollowsTheThinnestSide) {
    auto bare = MakeMover<zCCollObjectComplex>(nullptr, zVECTOR3(0, 0, 0));
    EXPECT_EQ(bare->StepSizeHint(), 1.0f);
    zCVob* plank = fx.AddVob(zVECTOR3(0, 0, 0), zTAlignedBox3D(zVECTOR3(-2, -3, -5), zVECTOR3(2, 3, 5)), false);
    auto object = MakeMover<zCCollObjectComplex>(plank, zVECTOR3(0, 0, 0));
    // The smallest half side is 2, and 0.9 of it is 1.8. A step shorter than the thinnest part
    // keeps the samples from skipping over a contact.
    EXPECT_FLOAT_EQ(object->StepSizeHint(), 1.8f);
    auto* visual = static_cast<BoxVisual*>(plank->GetVisual());
    visual->bounds = zTAlignedBox3D(zVECTOR3(-0.01f, -1, -1), zVECTOR3(0.01f, 1, 1));
    // 0.9 of a half side of 0.01 would be 0.009; the lower limit of 0.1 keeps the number of
    // samples down.
    EXPECT_FLOAT_EQ(object->StepSizeHint(), 0.1f);
    visual->tree = std::make_unique<zTOrientedBox3D>();
    visual->tree->extent[0] = 5;
    visual->tree->extent[1] = 3;
    visual->tree->extent[2] = 2;
    // The bounds are still the thin ones from above, so 1.8 can only come from the tree, which
    // takes precedence. Its smallest extent is listed last, so all three have to be compared.
    EXPECT_FLOAT_EQ(object->StepSizeHint(), 1.8f);
}

class ResponseTest : public PairTest {
protected:
    // A falling arrow with physics on, moving from (0, 10, 0) to (0, -10, 0).
    zCVob* Arrow(const zVECTOR3& velocity) {
        // The box begins at y = 0 and is centred in x and z, so the bottom centre is the vob's
        // origin and the contact positions below need no offset.
        zCVob* vob = fx.AddVob(zVECTOR3(0, 10, 0), zTAlignedBox3D(zVECTOR3(-1, 0, -1), zVECTOR3(1, 4, 1)), false);
        vob->EnablePhysics(true);
        vob->GetPhysicsBody()->AssignVelocity(velocity);
        // Awake from the start, so that a test can tell whether the response put the vob to sleep.
        vob->ChangeSleepMode(zVOB_AWAKE);
        return vob;
    }
    // Returned by value and passed on by address, so the caller's copy has to live until the
    // response is done. The contact point and the two objects are not filled in.
    zCCollisionReport Report(float time, const zVECTOR3& normal) {
        zCCollisionReport report;
        report.time = time;
        report.normal0 = normal;
        report.normal1 = -normal;
        return report;
    }
};

TEST_F(ResponseTest, APointStopsAtTheContactAndStandsUpOnFloors) {
    const float kSin30 = 0.5f, kCos30 = 0.8660254f;
    const struct {
        const char* why;
        zVECTOR3 normal;
        bool standsUp;
    } cases[] = {
        {"a wall", {-1, 0, 0}, false},
        {"a floor tilted by 30 degrees", {kSin30, kCos30, 0}, true},
    };
    for (const auto& c : cases) {
        zCVob* vob = Arrow(zVECTOR3(0, -2000, 0));
        auto point = MakeMover<zCCollObjectPoint>(vob, zVECTOR3(0, -10, 0));
        zCCollisionReport report = Report(0.5f, c.normal);
        int again = 0;
        point->RespondToCollisions({&report}, again);
        // The response settles the move in one go and leaves this out parameter at 0.
        EXPECT_EQ(again, 0) << c.why;
        if (!c.standsUp) {
            // A wall stops the move but must not turn the arrow: its y axis stays upright instead
            // of following the normal.
            EXPECT_EQ(point->trafoNew.GetAxisY(), zVECTOR3(0, 1, 0)) << c.why;
            // Half of the fall from 10 to -10 is y = 0. The time is used as it stands, as the pair
            // test has already shortened it.
            EXPECT_TRUE(point->trafoNew.GetPosition().IsNearlyEqual(zVECTOR3(0, 0, 0))) << c.why;
            continue;
        }
        // On the floor the arrow's y axis is turned onto the normal, here 30 degrees away from
        // upright.
        EXPECT_TRUE(point->trafoNew.GetAxisY().IsNearlyEqual(c.normal)) << c.why;
        EXPECT_TRUE(point->trafoNew.IsOrthonormal()) << c.why;
        // The bottom centre stays where it touched.
        EXPECT_TRUE(point->trafoNew.TransformDirection(point->GetPointOffset()).IsNearlyEqual(zVECTOR3(0, 0, 0)));
        EXPECT_TRUE(vob->GetPhysicsEnabled()) << c.why;  // fast enough to bounce on
    }
}

TEST_F(ResponseTest, ASlowPointFallsAsleep) {
    zCVob* vob = Arrow(zVECTOR3(0, -150, 0));  // bounces off at 45
    auto point = MakeMover<zCCollObjectPoint>(vob, zVECTOR3(0, -10, 0));
    zCCollisionReport report = Report(0.5f, zVECTOR3(0, 1, 0));
    int again = 0;
    point->RespondToCollisions({&report}, again);
    // The rebound of 45 is 0.3 of the 150 at impact and is too slow to go on, so physics is
    // switched off along with the change of sleep mode.
    EXPECT_FALSE(vob->GetPhysicsEnabled());
    EXPECT_EQ(vob->GetSleepMode(), zVOB_SLEEPING);

    // Physics off: the move stops, nothing else happens.
    zCVob* resting = Arrow(zVECTOR3(0, -150, 0));
    resting->EnablePhysics(false);
    // Set again after physics is switched off, so that the check at the end starts from a known
    // mode.
    resting->ChangeSleepMode(zVOB_AWAKE);
    auto other = MakeMover<zCCollObjectPoint>(resting, zVECTOR3(0, -10, 0));
    other->RespondToCollisions({&report}, again);
    EXPECT_TRUE(other->trafoNew.GetPosition().IsNearlyEqual(zVECTOR3(0, 0, 0)));
    // It would be asleep if the response had taken the same path as for the slow arrow above.
    EXPECT_EQ(resting->GetSleepMode(), zVOB_AWAKE);
}

TEST_F(ResponseTest, AComplexObjectBouncesWithoutTurning) {
    zCVob* vob = fx.AddVob(zVECTOR3(0, 10, 0), kUnit, false);
    auto crate = MakeMover<zCCollObjectComplex>(vob, zVECTOR3(0, -10, 0));
    crate->rotationChanged = 1;
    // A turn of 20 degrees is asked for along with the fall, so that the response has a rotation
    // to take back.
    crate->trafoNew.SetToAxisRotation(zVECTOR3(1, 0, 0), 20.0f);
    crate->trafoNew.SetPosition(zVECTOR3(0, -10, 0));
    zCCollisionReport report = Report(0.0f, zVECTOR3(0, 1, 0));
    int again = 0;
    crate->RespondToCollisions({&report}, again);
    // At time 0 nothing of the move is left. The exact comparison covers the rotation too, so the
    // wanted turn is dropped as well.
    EXPECT_EQ(crate->trafoNew, crate->trafoOld);
    // The body is made even with physics off.
    EXPECT_NE(vob->PeekPhysicsBody(), nullptr);
    // Physics was not enabled on this vob, so the bounce recorded here comes from the response
    // alone.
    EXPECT_TRUE(vob->PeekPhysicsBody()->HasBounced());
}

}  // namespace
