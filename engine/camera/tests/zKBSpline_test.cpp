// The Kochanek-Bartels spline: end-key padding, tangents and time factors,
// segment search, arc lengths and pose evaluation.
#include "engine/camera/zKBSplines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

namespace {

struct K {
    float time;
    zVECTOR3 position;
    float tension = 0, continuity = 0, bias = 0;
};

// A spline through the keys (the spline owns them).
void Build(zCKBSpline& spline, std::initializer_list<K> keys) {
    zCArray<zTKBSplineKey*> list;
    for (const K& k : keys) {
        auto* key = new zTKBSplineKey();
        key->time = k.time;
        key->position = k.position;
        key->tension = k.tension;
        key->continuity = k.continuity;
        key->bias = k.bias;
        list.Append(key);
    }
    spline.Initialize(list, true);
    EXPECT_EQ(list.GetNum(), 0);  // the list was taken over
}

void ExpectNear(const zVECTOR3& a, const zVECTOR3& b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

}  // namespace

// Two keys become four (k0 k0 k1 k1) with one segment; three keys get the
// last repeated and run from the second to the third.
TEST(KBSpline, EndKeysArePaddedAndTheCurveRunsBetweenInnerKeys) {
    zCKBSpline two;
    Build(two, {{0, zVECTOR3(0, 0, 0)}, {1, zVECTOR3(10, 0, 0)}});
    ASSERT_EQ(two.GetNumKeys(), 4);
    EXPECT_EQ(two.GetKey(0), two.GetKey(1));
    EXPECT_EQ(two.GetKey(2), two.GetKey(3));
    ASSERT_EQ(two.GetNumSegments(), 1);
    zMATRIX4 pose = zMATRIX4::Identity;
    two.EvaluatePose(0.5f, pose, zSPL_LERP_PATH);
    EXPECT_GT(pose.GetPosition().x, 0.0f);
    EXPECT_LT(pose.GetPosition().x, 10.0f);
    ExpectNear(pose.GetAxisZ(), zVECTOR3(1, 0, 0));  // looks along the path

    zCKBSpline three;
    Build(three, {{0, zVECTOR3(0, 0, 0)}, {1, zVECTOR3(10, 0, 0)}, {2, zVECTOR3(10, 0, 10)}});
    ASSERT_EQ(three.GetNumSegments(), 1);
    EXPECT_EQ(three.GetSegment(0).startTime, 1.0f);
    EXPECT_EQ(three.GetSegment(0).endTime, 2.0f);
    ExpectNear(three.GetSegment(0).Position(0), zVECTOR3(10, 0, 0));
    ExpectNear(three.GetSegment(0).Position(1), zVECTOR3(10, 0, 10));
    // Clear empties it; a new build works on the same object.
    three.Clear();
    EXPECT_FALSE(three.IsBuilt());
    EXPECT_EQ(three.GetNumKeys(), 0);
}

// Evenly timed keys without tension, continuity and bias: Catmull-Rom
// tangents (time factors 1). Tension 1 everywhere: zero tangents. Uneven
// times scale the tangents by their time factors.
TEST(KBSpline, TangentsFollowTensionContinuityBiasAndTimeFactors) {
    const zVECTOR3 p[5] = {zVECTOR3(0, 0, 0), zVECTOR3(10, 0, 0), zVECTOR3(20, 10, 0), zVECTOR3(30, 10, 5),
                           zVECTOR3(40, 0, 0)};
    zCKBSpline even;
    Build(even, {{0, p[0]}, {1, p[1]}, {2, p[2]}, {3, p[3]}, {4, p[4]}});
    ASSERT_EQ(even.GetNumSegments(), 2);
    for (int s = 0; s < 2; ++s) {
        const int j = s + 1;
        const zVECTOR3 t0 = 0.5f * (p[j + 1] - p[j - 1]);
        const zVECTOR3 t1 = 0.5f * (p[j + 2] - p[j]);
        const zVECTOR3 d = p[j + 1] - p[j];
        ExpectNear(even.GetSegment(s).c1, t0);
        ExpectNear(even.GetSegment(s).c2, 3.0f * d - 2.0f * t0 - t1);
        ExpectNear(even.GetSegment(s).c3, -2.0f * d + t0 + t1);
    }

    zCKBSpline tense;
    Build(tense, {{0, p[0], 1}, {1, p[1], 1}, {2, p[2], 1}, {3, p[3], 1}});
    const zVECTOR3 d = p[2] - p[1];
    ExpectNear(tense.GetSegment(0).c1, zVECTOR3(0, 0, 0));
    ExpectNear(tense.GetSegment(0).c2, 3.0f * d);
    ExpectNear(tense.GetSegment(0).c3, -2.0f * d);

    // Start tangent: (1+b)(1+c) on the incoming difference; end tangent:
    // (1+b)(1-c) on its incoming difference. Key 1 at time 1 between 0 and 3.
    zCKBSpline shaped;
    Build(shaped, {{0, p[0]}, {1, p[1], 0, 0.5f, 0.25f}, {3, p[2], 0, -0.5f, 0.5f}, {4, p[3]}});
    const float f = 2.0f * 2.0f / 3.0f, sf = 2.0f * 2.0f / 3.0f;
    const zVECTOR3 t0 = 0.5f * f * (1.25f * 1.5f * (p[1] - p[0]) + 0.75f * 0.5f * (p[2] - p[1]));
    const zVECTOR3 t1 = 0.5f * sf * (1.5f * 1.5f * (p[2] - p[1]) + 0.5f * 0.5f * (p[3] - p[2]));
    ExpectNear(shaped.GetSegment(0).c1, t0);
    ExpectNear(shaped.GetSegment(0).c3, -2.0f * (p[2] - p[1]) + t0 + t1);
}

TEST(KBSpline, SegmentSearchClampsOutsideTheRange) {
    zCKBSpline spline;
    Build(spline, {{0, zVECTOR3(0, 0, 0)},
                   {1, zVECTOR3(1, 0, 0)},
                   {3, zVECTOR3(2, 0, 0)},
                   {4, zVECTOR3(3, 0, 0)},
                   {6, zVECTOR3(4, 0, 0)}});
    struct Case {
        float time;
        int segment;
        float u;
    };
    const Case cases[] = {{-5, 0, 0}, {1, 0, 0}, {2, 0, 0.5f}, {3, 1, 0}, {3.5f, 1, 0.5f}, {4, 1, 1}, {99, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        int s = -1;
        float u = -1;
        spline.FindSegment(c.time, s, u);
        EXPECT_EQ(s, c.segment);
        EXPECT_NEAR(u, c.u, 1e-6f);
    }
}

// Evenly spaced keys on a straight line: the arc length up to the end is
// the distance from key 1 to key N - 2, and half-way it is half.
TEST(KBSpline, ArcLengthOfAStraightEvenPath) {
    zCKBSpline spline;
    Build(spline, {{0, zVECTOR3(0, 0, 0)},
                   {1, zVECTOR3(0, 0, 100)},
                   {2, zVECTOR3(0, 0, 200)},
                   {3, zVECTOR3(0, 0, 300)},
                   {4, zVECTOR3(0, 0, 400)}});
    EXPECT_NEAR(spline.ArcLengthAtTime(3), 200.0f, 0.01f);
    EXPECT_NEAR(spline.GetTotalLength(), 200.0f, 0.01f);
    EXPECT_NEAR(spline.ArcLengthAtTime(2), 100.0f, 0.01f);
    EXPECT_NEAR(spline.ArcLengthAtTime(1.5f), 50.0f, 0.01f);
    EXPECT_NEAR(spline.GetArcTableEntry(1), 100.0f, 0.01f);
}

// The rotation-sample mode interpolates the keys' rotations; the path modes
// keep the rotation they were given where no direction can be told.
TEST(KBSpline, PoseModesAndUndefinedDirections) {
    zCArray<zTKBSplineKey*> list;
    for (int i = 0; i < 2; ++i) {
        auto* key = new zTKBSplineKey();
        key->time = static_cast<float>(i);
        key->position = zVECTOR3(0, static_cast<float>(i) * 100.0f, 0);  // straight up
        zMATRIX4 m = zMATRIX4::Identity;
        m.SetToAxisRotation(zVECTOR3(0, 1, 0), static_cast<float>(i) * 90.0f);
        key->rotation.FromMatrix(m);
        list.Append(key);
    }
    zCKBSpline spline;
    spline.Initialize(list, true);
    zMATRIX4 pose = zMATRIX4::Identity;
    spline.EvaluatePose(0.5f, pose, zSPL_LERP_PATH_ROT_SAMPLES);
    zMATRIX4 half = zMATRIX4::Identity;
    half.SetToAxisRotation(zVECTOR3(0, 1, 0), 45.0f);
    ExpectNear(pose.GetAxisZ(), half.GetAxisZ(), 1e-3f);
    EXPECT_NEAR(pose.GetPosition().y, 50.0f, 1e-3f);

    // A vertical path without roll has no horizontal direction: the given
    // rotation stays, only the position moves.
    zMATRIX4 kept = half;
    spline.EvaluatePose(0.25f, kept, zSPL_LERP_PATH_IGNOREROLL);
    ExpectNear(kept.GetAxisZ(), half.GetAxisZ(), 1e-6f);
    EXPECT_GT(kept.GetPosition().y, 0.0f);
    for (float v : kept.m[0]) EXPECT_TRUE(std::isfinite(v));
}

TEST(KBSplineDeathTest, FewerThanTwoKeysFailTheAssertion) {
    EXPECT_EXIT(
        {
            zCKBSpline spline;
            zCArray<zTKBSplineKey*> list;
            list.Append(new zTKBSplineKey());
            spline.Initialize(list, true);
        },
        testing::ExitedWithCode(6), "");
}
