// Pose smoothing and the look-along pose.
#include "engine/camera/zKBSplines.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

zMATRIX4 Yaw(float degrees, const zVECTOR3& at = zVECTOR3(0, 0, 0)) {
    zMATRIX4 m = zMATRIX4::Identity;
    m.SetToAxisRotation(zVECTOR3(0, 1, 0), degrees);
    m.SetPosition(at);
    return m;
}

zQUATERNION Q(float degrees) {
    zQUATERNION q;
    q.FromMatrix(Yaw(degrees));
    return q;
}

float AngleBetween(const zQUATERNION& a, const zQUATERNION& b) {
    const float dot = std::fabs(a * b);
    return 2.0f * std::acos(std::min(dot, 1.0f)) * 180.0f / 3.14159265f;
}

}  // namespace

TEST(PoseSmoother, SmoothingFactorsTruncateToSampleCounts) {
    zCPoseSmoother s;
    s.SetPositionSmoothing(0.2f);
    s.SetRotationSmoothing(0.2f);
    EXPECT_EQ(s.GetPositionCount(), 10);
    EXPECT_EQ(s.GetRotationCount(), 20);
    // A freshly filled ring moves gradually: one sample of ten.
    s.AddPose(Yaw(0, zVECTOR3(10, 0, 0)));
    EXPECT_NEAR(s.GetAveragedPosition().x, 1.0f, 1e-5f);
    // Factors outside 0..1 are taken as the nearest end.
    s.SetRotationSmoothing(3.0f);
    s.SetPositionSmoothing(-1.0f);
    EXPECT_EQ(s.GetRotationCount(), 100);
    EXPECT_EQ(s.GetPositionCount(), 1);
}

TEST(PoseSmoother, OneSampleGivesTheAddedPose) {
    zCPoseSmoother s;
    s.AddPose(Yaw(40, zVECTOR3(1, 2, 3)));
    const zMATRIX4 m = s.GetSmoothedPose();
    EXPECT_NEAR(AngleBetween(s.GetSmoothedQuaternion(), Q(40)), 0.0f, 0.01f);
    EXPECT_EQ(m.GetPosition(), zVECTOR3(1, 2, 3));
    EXPECT_EQ(s.GetSmoothedRotation().GetPosition(), zVECTOR3(0, 0, 0));
}

// Rings of 16 and 64 that wrapped reduce by levels of four; a ring of 5,
// and a ring of 16 that has not wrapped, blend half-way running.
TEST(PoseSmoother, FullRingsReduceByLevelsOthersBlendRunning) {
    struct Case {
        const char* what;
        float factor;  // gives the count
        int count;
        int samples;
        bool reduced;
    };
    const Case cases[] = {
        {"16, wrapped", 15.0f / 99.0f, 16, 16, true},
        {"64, wrapped", 63.0f / 99.0f, 64, 64, true},
        {"16, not wrapped", 15.0f / 99.0f, 16, 15, false},
        {"5, wrapped", 4.0f / 99.0f, 5, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zCPoseSmoother s;
        s.SetRotationSmoothing(c.factor + 1e-6f);
        ASSERT_EQ(s.GetRotationCount(), c.count);
        // Samples turn 1 degree each; the expected result follows the
        // documented visiting order from the slot after the newest.
        for (int i = 1; i <= c.samples; ++i) s.AddRotation(Q(static_cast<float>(i)));
        EXPECT_EQ(s.IsRingFull(), c.samples == c.count);
        std::vector<zQUATERNION> ring(c.count, Q(0));
        for (int i = 1; i <= c.samples; ++i) ring[(i - 1) % c.count] = Q(static_cast<float>(i));
        const int w = c.samples % c.count;
        std::vector<zQUATERNION> order;
        for (int k = 0; k < c.count; ++k) order.push_back(ring[(w + 1 + k) % c.count]);
        zQUATERNION expected;
        if (c.reduced) {
            for (size_t n = order.size(); n > 1; n /= 4)
                for (size_t j = 0; j < n / 4; ++j) {
                    zQUATERNION a, b, q;
                    a.InterpolateSpherical(0.5f, order[4 * j], order[4 * j + 3]);
                    a.Normalize();
                    b.InterpolateSpherical(0.5f, order[4 * j + 1], order[4 * j + 2]);
                    b.Normalize();
                    q.InterpolateSpherical(0.5f, a, b);
                    order[j] = q;
                }
            expected = order[0];
        } else {
            expected = order[0];
            for (size_t k = 1; k < order.size(); ++k) {
                zQUATERNION q;
                q.InterpolateSpherical(0.5f, expected, order[k]);
                expected = q;
            }
        }
        expected.Normalize();
        EXPECT_NEAR(AngleBetween(s.GetSmoothedQuaternion(), expected), 0.0f, 0.05f);
    }
}

TEST(LookAlongMatrix, AxesFromTheDirection) {
    const zMATRIX4 straight = LookAlongMatrix(zVECTOR3(5, 6, 7), zVECTOR3(0, 0, 1));
    EXPECT_EQ(straight.GetAxisX(), zVECTOR3(1, 0, 0));
    EXPECT_EQ(straight.GetAxisY(), zVECTOR3(0, 1, 0));
    EXPECT_EQ(straight.GetPosition(), zVECTOR3(5, 6, 7));
    // Looking straight up: the up axis comes from the world's x axis.
    const zMATRIX4 up = LookAlongMatrix(zVECTOR3(0, 0, 0), zVECTOR3(0, 1, 0));
    EXPECT_EQ(up.GetAxisY(), zVECTOR3(1, 0, 0));
    EXPECT_EQ(up.GetAxisZ(), zVECTOR3(0, 1, 0));
}
