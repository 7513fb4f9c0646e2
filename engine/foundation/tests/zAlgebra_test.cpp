/*
 * Checks the vector, matrix and quaternion algebra against small numbers worked out by hand and
 * against identities such as a matrix times its inverse. Together the tests fix the conventions
 * that callers depend on: column vectors, axes and position in the columns, and the sense of each
 * rotation. The helpers compare within a tolerance and build the transforms; SomeRigid returns a
 * fresh matrix on each call, so a test may skew or scale its own copy. The tests do not depend on
 * each other's order. The value smoother's test changes the global timer and has to put it back.
 */
#include "engine/foundation/zAlgebra.h"

#include "engine/foundation/zTimer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace {

// An absolute tolerance: near 1 it is about 84 float steps, but near the 11 in SomeRigid's
// position only about ten.
constexpr float kEps = 1e-5f;

void ExpectVec(const zVECTOR3& v, float x, float y, float z, float eps = kEps) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

void ExpectMatrixNear(const zMATRIX4& a, const zMATRIX4& b, float eps = 1e-5f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(a.m[r][c], b.m[r][c], eps) << "element " << r << "," << c;
}

bool AllFinite(const zMATRIX4& m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m.m[r][c])) return false;
    return true;
}

// The usual right-handed rotation about X, Y or Z by degrees.
zMATRIX4 AxisRotation(int axis, float degrees) {
    zMATRIX4 r;
    const zVECTOR3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    r.SetToAxisRotation(axes[axis], degrees);
    return r;
}

// A rigid transform with an arbitrary rotation and a position.
zMATRIX4 SomeRigid() {
    zMATRIX4 m;
    // The axis is not of unit length; RotationsAboutEachAxis shows that the call scales it. With
    // three different components, a transposed result or a swapped axis does not go unnoticed.
    m.SetToAxisRotationNormalized(zVECTOR3(1, 2, 3), 37.0f);
    m.SetPosition(zVECTOR3(5, -7, 11));
    return m;
}

}  // namespace

TEST(AlgebraTest, LayoutsAreThePlainFloats) {
    // These offsets leave no room for padding between the components.
    EXPECT_EQ(offsetof(zVECTOR3, z), 8u);
    EXPECT_EQ(offsetof(zVECTOR4, w), 12u);
    zMATRIX4 m = zMATRIX4::Identity;
    // The position sits in the fourth column while the storage runs row by row, so its parts are
    // four floats apart: 3, 7 and 11.
    m.SetPosition(zVECTOR3(1, 2, 3));
    const float* f = &m.m[0][0];
    EXPECT_EQ(f[3], 1.0f);   // element (0, 3) is float 3
    EXPECT_EQ(f[7], 2.0f);
    EXPECT_EQ(f[11], 3.0f);
    zQUATERNION q(1, 2, 3, 4);
    // The quaternion can be used as a four-part vector, with w as the last float.
    const zVECTOR4& asVec = q;
    EXPECT_EQ(asVec.w, 4.0f);
}

// The expected values are 15/16 of the largest magnitude plus 3/8 of the other two: for (3, 4, 0)
// that is 3.75 + 1.125 = 4.875 where the true length is 5. Signs do not matter.
TEST(AlgebraTest, LengthEstimateAvoidsTheSquareRoot) {
    struct Case { zVECTOR3 v; float expected; };
    const Case cases[] = {
        {{3, 4, 0}, 4.875f},
        {{0, 0, 0}, 0.0f},
        {{-4, 0, 3}, 4.875f},
        {{0, 0, -16}, 15.0f},
        {{1, 1, 1}, 0.9375f + 0.75f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(c.v.LengthEstimate(), c.expected);
}

TEST(AlgebraTest, FastInverseSqrtIsWithinTwoPerMille) {
    for (float x : {4.0f, 0.01f, 1.0f, 2.0f, 123.456f, 1e6f}) {
        const float exact = 1.0f / std::sqrt(x);
        // The bound is relative: for 0.01 the exact result is 10 and may be missed by 0.02, for
        // 1e6 it is 0.001 and may be missed by 0.000002.
        EXPECT_NEAR(FastInverseSqrt(x), exact, exact * 0.002f) << x;
    }
}

TEST(AlgebraTest, NormalizeVariants) {
    zVECTOR3 zero(0, 0, 0);
    // The guarded form leaves a zero vector as it is, where a plain division by the length would
    // give no numbers.
    zero.NormalizeGuarded();
    EXPECT_EQ(zero, zVECTOR3(0, 0, 0));
    zVECTOR3 v(3, 0, 4);
    v.Normalize();
    ExpectVec(v, 0.6f, 0, 0.8f);
    zVECTOR3 fast(0, 10, 0);
    fast.NormalizeFast();
    // The looser tolerance matches the two per mille allowed for the fast inverse square root.
    ExpectVec(fast, 0, 1, 0, 0.002f);
    // Differences of 0.0009 pass and one of 0.002 does not, so the limit lies between the two.
    EXPECT_TRUE(zVECTOR3(1, 2, 3).IsNearlyEqual(zVECTOR3(1.0009f, 1.9991f, 3)));
    EXPECT_FALSE(zVECTOR3(1, 2, 3).IsNearlyEqual(zVECTOR3(1.002f, 2, 3)));
}

TEST(AlgebraTest, VectorOperators) {
    const zVECTOR3 a(1, 2, 3), b(4, 5, 6);
    // The star between two vectors is the dot product, here 4 + 10 + 18. The product by components
    // has its own function, tested below.
    EXPECT_EQ(a * b, 32.0f);
    // X cross Y gives Z, which fixes the right-handed order of the operands.
    ExpectVec(CrossProduct(zVECTOR3(1, 0, 0), zVECTOR3(0, 1, 0)), 0, 0, 1);
    ExpectVec(a / 2.0f, 0.5f, 1, 1.5f);
    ExpectVec(zVECTOR3::MultiplyComponents(a, b), 4, 10, 18);
    zVECTOR2 v2(2, 4);
    v2 += zVECTOR2(2, 0);
    v2 /= 2.0f;
    EXPECT_EQ(v2, zVECTOR2(2, 2));
    EXPECT_EQ(v2.LengthSquared(), 8.0f);
    EXPECT_EQ(v2 * zVECTOR2(1, 3), 8.0f);
    zVECTOR4 v4(1, 2, 3, 4);
    v4 -= zVECTOR4(1, 1, 1, 1);
    v4 *= 2.0f;
    EXPECT_EQ(v4, zVECTOR4(0, 2, 4, 6));
}

TEST(AlgebraTest, Vector2TextForms) {
    EXPECT_EQ(zVECTOR2(1.5f, -2.0f).ToText(), "1.5 -2");
    // With nine digits 0.1f would be written as 0.100000001.
    EXPECT_EQ(zVECTOR2(0.1f, 1e10f).ToText(), "0.1 1e+10");  // eight digits: 0.1f reads back as 0.1
    struct Case { const char* text; float x, y; };
    const Case cases[] = {
        {"3.5 7", 3.5f, 7.0f},
        {"  -1   2.25 9", -1.0f, 2.25f},
        {"4", 4.0f, 0.0f},
        {"", 0.0f, 0.0f},
        {"abc 5", 0.0f, 5.0f},
    };
    for (const Case& c : cases) {
        // Starting from 99 shows that both parts are overwritten, even by an empty text. A missing
        // or unreadable word gives 0 but still takes its place, so "abc 5" puts 5 into y; a third
        // word is ignored.
        zVECTOR2 v(99, 99);
        v.ParseText(c.text);
        EXPECT_EQ(v, zVECTOR2(c.x, c.y)) << c.text;
    }
}

TEST(AlgebraTest, RotationsAboutEachAxis) {
    struct Case { int axis; zVECTOR3 in, out; };
    const Case cases[] = {
        {2, {1, 0, 0}, {0, 1, 0}},
        {0, {0, 1, 0}, {0, 0, 1}},
        {1, {0, 0, 1}, {1, 0, 0}},
    };
    // A positive quarter turn carries each axis to the next one in the cycle: X to Y about Z, Y to
    // Z about X, Z to X about Y.
    for (const Case& c : cases) {
        const zMATRIX4 r = AxisRotation(c.axis, 90.0f);
        const zVECTOR3 p = r * c.in;
        ExpectVec(p, c.out.x, c.out.y, c.out.z);
        EXPECT_TRUE(r.IsOrthonormal());
    }
    // Radians, and the axis is scaled to unit length first: a long axis turns no further.
    zMATRIX4 m;
    m.SetToAxisRotationRad(zVECTOR3(0, 0, 5), 3.14159265f / 2);
    ExpectVec(m * zVECTOR3(1, 0, 0), 0, 1, 0);
    EXPECT_TRUE(m.IsOrthonormal());
    zMATRIX4 degrees;
    degrees.SetToAxisRotationNormalized(zVECTOR3(1, 2, 3), 37.0f);
    // The axis is twice the one above and the factor turns degrees into radians, so both calls
    // describe the same turn.
    m.SetToAxisRotationRad(zVECTOR3(2, 4, 6), 37.0f * 0.017453292f);
    ExpectMatrixNear(m, degrees);
}

TEST(AlgebraTest, TurnAboutOwnAxesMultipliesFromTheRight) {
    zMATRIX4 id = zMATRIX4::Identity;
    id.TurnAboutZ(90.0f);
    // The axes are columns: after the turn, the first column holds where X went.
    ExpectVec(id.GetAxisX(), 0, 1, 0);

    const float angles[] = {90.0f, -30.0f, 12.5f};
    for (int axis = 0; axis < 3; ++axis) {
        for (float angle : angles) {
            zMATRIX4 turned = SomeRigid();
            if (axis == 0) turned.TurnAboutX(angle);
            if (axis == 1) turned.TurnAboutY(angle);
            if (axis == 2) turned.TurnAboutZ(angle);
            // A turn about the matrix's own axis is the factor on the right. On the left it would
            // turn about the world's axis and move the position too, which the next check rules
            // out.
            ExpectMatrixNear(turned, SomeRigid() * AxisRotation(axis, angle));
            ExpectVec(turned.GetPosition(), 5, -7, 11);
        }
    }
}

TEST(AlgebraTest, RigidInverse) {
    const zMATRIX4 m = SomeRigid();
    // Both orders are checked, since a wrong translation could be missed by a looser test of the
    // rotation alone.
    ExpectMatrixNear(m.InverseRigid() * m, zMATRIX4::Identity);
    ExpectMatrixNear(m * m.InverseRigid(), zMATRIX4::Identity);
    zMATRIX4 odd = m;
    odd.SetRow(3, zVECTOR4(0, 0, 0, 2));
    // The rigid inverse hands the bottom row back unchanged: the 2 stays, where a true inverse
    // would hold 0.5. Use it for rigid transforms only.
    EXPECT_EQ(odd.InverseRigid().GetRow(3), zVECTOR4(0, 0, 0, 2));
}

TEST(AlgebraTest, GeneralInverse) {
    zMATRIX4 m = SomeRigid();
    m.ScaleColumns(zVECTOR3(2, 0.5f, 3));
    // Scaled columns and a bottom row other than (0, 0, 0, 1) make the matrix one that the rigid
    // inverse cannot handle.
    m.SetRow(3, zVECTOR4(0.1f, 0.2f, 0.0f, 1.0f));
    ExpectMatrixNear(m.InverseGeneral() * m, zMATRIX4::Identity, 1e-4f);

    // Pivoting: a zero on the diagonal that a row swap resolves.
    const zMATRIX4 swap(zVECTOR4(0, 1, 0, 0), zVECTOR4(1, 0, 0, 0), zVECTOR4(0, 0, 1, 0), zVECTOR4(0, 0, 0, 1));
    // Exchanging x and y twice changes nothing, so this matrix is its own inverse.
    ExpectMatrixNear(swap.InverseGeneral(), swap);
}

TEST(AlgebraTest, GeneralInverseOfSingularMatricesStopsWhereEliminationStops) {
    // A zero column 0: nothing to pivot on, the untouched identity comes back.
    zMATRIX4 zeroColumn = SomeRigid();
    for (int r = 0; r < 4; ++r) zeroColumn.m[r][0] = 0.0f;
    // The identity is also a valid inverse, so a caller cannot tell from the result that the
    // matrix was singular.
    EXPECT_EQ(zeroColumn.InverseGeneral(), zMATRIX4::Identity);

    // Two columns reduced, then a zero pivot: the partially reduced identity.
    zMATRIX4 diag;
    diag.SetToScale(zVECTOR3(2, 4, 0));
    // The pivots 2 and 4 are reduced to 0.5 and 0.25; the third is 0, elimination ends there and
    // the 1 of the identity remains. Both fractions are exact in floats, which allows the exact
    // comparison.
    const zMATRIX4 inv = diag.InverseGeneral();
    zMATRIX4 expected;
    expected.SetToScale(zVECTOR3(0.5f, 0.25f, 1));
    EXPECT_EQ(inv, expected);
    EXPECT_TRUE(AllFinite(inv));
}

TEST(AlgebraTest, Matrix3Products) {
    const zMATRIX3 m(zVECTOR3(2, 0, 1), zVECTOR3(1, 3, 0), zVECTOR3(0, 1, 4));
    float det = 0;
    const zMATRIX3 inv = m.GetInverse(&det);
    // Along the first row: 2 * (3 * 4 - 0) + 1 * (1 * 1 - 0) = 25.
    EXPECT_FLOAT_EQ(det, 25.0f);
    for (const zMATRIX3& p : {inv * m, m * inv})
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.m[r][c], r == c ? 1.0f : 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(m.GetInverse().m[0][1], 1.0f / 25.0f);  // the determinant is optional
    // The second row is twice the first, so the determinant is 10 - 16 + 6 = 0, exactly.
    const zMATRIX3 singular(zVECTOR3(1, 2, 3), zVECTOR3(2, 4, 6), zVECTOR3(0, 1, 4));
    singular.GetInverse(&det);  // not tested for zero: the caller reads the determinant
    EXPECT_EQ(det, 0.0f);
    ExpectVec(m * zVECTOR3(1, 1, 1), 3, 4, 5);
    // The original has 0 at this place and 1 at its mirror place, so a missing transposition would
    // show.
    EXPECT_EQ(m.GetTransposed().m[0][1], 1.0f);
}

TEST(AlgebraTest, OrthonormalRebuildKeepsTheAtAxisAndPosition) {
    zMATRIX4 m = SomeRigid();
    // Taken before the damage, while it still has unit length. Scaling the column by 2 keeps its
    // direction, so the rebuilt axis must equal this one.
    const zVECTOR3 at = m.GetAxisZ();
    m.SetAxisY(m.GetAxisY() + at * 0.2f);  // skewed
    m.ScaleColumns(zVECTOR3(1.5f, 1, 2));
    EXPECT_FALSE(m.IsOrthonormal());
    m.RebuildOrthonormal();
    EXPECT_TRUE(m.IsOrthonormal());
    ExpectVec(m.GetAxisZ(), at.x, at.y, at.z);
    ExpectVec(m.GetPosition(), 5, -7, 11);
    // Y cross Z must give X, so the rebuild yields a right-handed frame and not a mirrored one.
    ExpectVec(CrossProduct(m.GetAxisY(), m.GetAxisZ()), m.GetAxisX().x, m.GetAxisX().y, m.GetAxisX().z);
}

TEST(AlgebraTest, ExtractRotationDividesTheAxisScalesOut) {
    zMATRIX4 m = SomeRigid();
    m.ScaleColumns(zVECTOR3(2, 3, 4));
    ExpectVec(m.GetAxisLengths(), 2, 3, 4);
    ExpectVec(SomeRigid().GetAxisLengths(), 1, 1, 1);
    const zMATRIX3 rot = m.ExtractRotation();
    const zMATRIX4 ref = SomeRigid();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(rot.m[r][c], ref.m[r][c], 1e-6f);
    // A mirrored axis keeps its sign: only the lengths are divided out.
    m = SomeRigid();
    m.ScaleColumns(zVECTOR3(-2, 1, 1));
    // The length of the column is 2, not -2, so dividing by it leaves the minus sign. The result
    // is then a mirrored matrix rather than a pure rotation.
    EXPECT_NEAR(m.ExtractRotation().m[0][0], -ref.m[0][0], 1e-6f);
}

TEST(AlgebraTest, QuaternionMatrixRoundTrip) {
    // The trace branch and each of the three diagonal branches (half turns).
    const zQUATERNION cases[] = {
        {0, 0, 0, 1},
        {0.2f, -0.4f, 0.1f, 0.8f},
        {1, 0, 0, 0},
        {0, 1, 0, 0},
        {0, 0, 1, 0},
        {0.6f, 0.7f, 0.1f, -0.2f},
        {-0.1f, 0.3f, 0.9f, 0.05f},
    };
    for (zQUATERNION q : cases) {
        // Some of the cases are not of unit length, and the comparison further down needs the
        // normalised form.
        q.Normalize();
        zMATRIX4 m = zMATRIX4::Identity;
        m.SetPosition(zVECTOR3(7, 8, 9));
        q.ToMatrix(m);
        EXPECT_TRUE(m.IsOrthonormal());
        ExpectVec(m.GetPosition(), 7, 8, 9);
        EXPECT_EQ(m.GetRow(3), zVECTOR4(0, 0, 0, 1));
        zQUATERNION back;
        back.FromMatrix(m);
        // A quaternion and its negation mean the same rotation, and the matrix cannot tell which
        // one it came from. The sign of the dot product aligns the two before comparing parts.
        const float sign = (back * q) < 0.0f ? -1.0f : 1.0f;
        EXPECT_NEAR(back.x, sign * q.x, 1e-5f);
        EXPECT_NEAR(back.y, sign * q.y, 1e-5f);
        EXPECT_NEAR(back.z, sign * q.z, 1e-5f);
        EXPECT_NEAR(back.w, sign * q.w, 1e-5f);
        // The sum of the diagonal is 4 w * w - 1. When it is positive, w is clearly away from zero
        // and the conversion returns it positive.
        if (m.m[0][0] + m.m[1][1] + m.m[2][2] > 0.0f) {
            EXPECT_GT(back.w, 0.0f);
        }
        // The 3x3 form reads the same rotation, also out of a scaled transform.
        zMATRIX4 scaled = m;
        scaled.ScaleColumns(zVECTOR3(3, 0.5f, 2));
        zQUATERNION back3;
        back3.FromMatrix3(scaled.ExtractRotation());
        // No sign is adjusted here: both conversions must also choose the same one of the two
        // equivalent quaternions.
        EXPECT_NEAR(back3.x, back.x, 1e-5f);
        EXPECT_NEAR(back3.y, back.y, 1e-5f);
        EXPECT_NEAR(back3.z, back.z, 1e-5f);
        EXPECT_NEAR(back3.w, back.w, 1e-5f);
    }
    // The written rotation part is the transpose of the column-vector rotation.
    const float h = std::sqrt(0.5f);
    zMATRIX4 m = zMATRIX4::Identity;
    zQUATERNION(0, 0, h, h).ToMatrix(m);
    // Multiplying a column vector by the written matrix therefore turns the other way: X goes to
    // -Y, while AxisRotation takes it to Y.
    ExpectMatrixNear(m, AxisRotation(2, 90.0f).GetTransposed());
}

TEST(AlgebraTest, AxisAngle) {
    const float h = std::sqrt(0.5f);
    zVECTOR3 axis;
    float angle = 0;
    // This quaternion has length 2, so only the axis is compared.
    zQUATERNION(0, 0, 2 * h, 2 * h).ToAxisAngle(axis, angle);  // axis scaled to unit length
    ExpectVec(axis, 0, 0, 1);
    zQUATERNION(h, 0, 0, h).ToAxisAngle(axis, angle);
    ExpectVec(axis, 1, 0, 0);
    // The angle is in radians and is twice the arc cosine of w: w = 0.7071 gives 45 degrees,
    // doubled to 90.
    EXPECT_NEAR(angle, 3.14159265f / 2, 1e-5f);
    // Without a rotation there is no axis to find; Z is returned with angle 0, so the caller still
    // gets a usable unit vector.
    zQUATERNION(0, 0, 0, 1).ToAxisAngle(axis, angle);
    ExpectVec(axis, 0, 0, 1);
    EXPECT_EQ(angle, 0.0f);
    // The arc cosine of a value above 1 is not a number, so the slight excess has to be caught.
    zQUATERNION(0.01f, 0, 0, 1.0001f).ToAxisAngle(axis, angle);  // w just past 1
    EXPECT_TRUE(std::isfinite(angle));
}

TEST(AlgebraTest, SphericalInterpolation) {
    const float h = std::sqrt(0.5f);
    const zQUATERNION id(0, 0, 0, 1), quarterZ(0, 0, h, h);
    zQUATERNION q;
    q.InterpolateSpherical(0.5f, id, quarterZ);
    // A quaternion holds half the angle: halfway through a quarter turn is 45 degrees, stored as
    // 22.5, which is pi / 8.
    EXPECT_NEAR(q.z, std::sin(3.14159265f / 8), 1e-5f);
    EXPECT_NEAR(q.w, std::cos(3.14159265f / 8), 1e-5f);
    q.InterpolateSpherical(0.0f, id, quarterZ);
    EXPECT_NEAR(q * id, 1.0f, 1e-6f);
    q.InterpolateSpherical(1.0f, id, quarterZ);
    EXPECT_NEAR(q * quarterZ, 1.0f, 1e-6f);

    // The shorter arc: q1 given as its negation gives the same rotations.
    const zQUATERNION negQuarter(0, 0, -h, -h);
    q.InterpolateSpherical(0.5f, id, negQuarter);
    EXPECT_NEAR(q.z, std::sin(3.14159265f / 8), 1e-5f);

    // q and -q are the same rotation: nothing to interpolate.
    zQUATERNION some(0.2f, -0.4f, 0.1f, 0.8f);
    some.Normalize();
    q.InterpolateSpherical(0.5f, some, zQUATERNION(-some.x, -some.y, -some.z, -some.w));
    // The comparison is exact: the first input has to come back as it is, without a trip through
    // sines that could round it.
    EXPECT_EQ(q, some);

    // Dot products a rounding step outside [-1, 1] give no non-number.
    for (float w : {1.0000001f, -1.0000001f}) {
        q.InterpolateSpherical(0.3f, id, zQUATERNION(0, 0, 0, w));
        EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.w)) << w;
        EXPECT_EQ(q, id);
    }

    // In place: the result may be one of the inputs.
    q = id;
    q.InterpolateSpherical(0.5f, q, quarterZ);
    EXPECT_NEAR(q.z, std::sin(3.14159265f / 8), 1e-5f);
}

TEST(AlgebraTest, SquadInterpolation) {
    const float h = std::sqrt(0.5f);
    const zQUATERNION id(0, 0, 0, 1), quarterZ(0, 0, h, h);
    zQUATERNION q;
    // Linear: the shorter arc (q1 given negated is taken as q1), not normalised.
    struct Lerp {
        float t;
        zQUATERNION q1;
        float z, w;
    };
    const Lerp lerps[] = {
        {0.5f, quarterZ, 0.5f * h, 0.5f + 0.5f * h},
        {0.5f, zQUATERNION(0, 0, -h, -h), 0.5f * h, 0.5f + 0.5f * h},
        {0.0f, quarterZ, 0.0f, 1.0f},
        {1.0f, zQUATERNION(0, 0, -h, -h), h, h},
    };
    for (const Lerp& c : lerps) {
        q.InterpolateLinear(c.t, id, c.q1);
        EXPECT_NEAR(q.z, c.z, 1e-6f) << c.t;
        EXPECT_NEAR(q.w, c.w, 1e-6f) << c.t;
        EXPECT_EQ(q.x, 0.0f);
    }
    q.InterpolateLinear(0.5f, id, quarterZ);
    // At the middle z is 0.354 and w is 0.854, so the squared length is about 0.854. A caller who
    // needs a rotation has to normalise the result.
    EXPECT_LT(q * q, 1.0f - 1e-3f);  // between the ends it is shorter than a unit quaternion
    q.InterpolateSquad(0.0f, id, id, quarterZ, quarterZ);
    EXPECT_NEAR(q * id, 1.0f, 1e-6f);
    q.Squad(1.0f, id, id, quarterZ, quarterZ);
    EXPECT_NEAR(q * quarterZ, 1.0f, 1e-6f);
    // Control points on the arc keep the curve on it.
    q.InterpolateSquad(0.5f, id, id, quarterZ, quarterZ);
    EXPECT_NEAR(q.z, std::sin(3.14159265f / 8), 1e-5f);
}

TEST(AlgebraTest, SmallFunctions) {
    struct Case { int32_t value; int index; };
    const Case bits[] = {{1, 0}, {0x80, 7}, {0, 0}, {-1, 31}, {static_cast<int32_t>(0x80000000u), 31}, {0x7FFF, 14}};
    // Both 0 and 1 give index 0, so a caller has to test for zero separately. Negative values are
    // read as bit patterns, where the sign is bit 31.
    for (const Case& c : bits) EXPECT_EQ(HighestBitIndex(c.value), c.index) << c.value;
    float f = -3;
    ClampValue(f, 0, 1);
    EXPECT_EQ(f, 0.0f);
    int i = 7;
    ClampInt(i, 0, 5);
    EXPECT_EQ(i, 5);
    float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    SwapVector4(a, b);
    EXPECT_EQ(a[0], 5.0f);
    EXPECT_EQ(b[3], 4.0f);
}

TEST(AlgebraTest, ValueSmoother) {
    zTValueSmoother s;
    EXPECT_EQ(s.timeConstant, 2.0f);
    EXPECT_EQ(s.enabled, 1);

    // The timer is global, so its value is kept here and restored at the end. The checks in
    // between are of the EXPECT kind, which carry on after a failure; an ASSERT could leave before
    // the restore.
    const float savedSeconds = ztimer.frameSeconds;
    ztimer.frameSeconds = 0.05f;  // k = 0.05 / 0.05 * (4 d d + 1) / (d d + 1)
    float v = 1.0f;                // d = 1: k = 2.5, smoothed = 2.5 / 3.5
    s.Update(v);
    // The argument is replaced by the smoothed value, about 0.714 here, while the unsmoothed input
    // stays in rawValue.
    EXPECT_FLOAT_EQ(v, 2.5f / 3.5f);
    EXPECT_EQ(s.rawValue, 1.0f);

    s.enabled = 0;
    float raw = 42.0f;
    // When disabled, the value passes through unchanged but is still recorded as the raw value.
    s.Apply(raw);
    EXPECT_EQ(raw, 42.0f);
    EXPECT_EQ(s.rawValue, 42.0f);
    ztimer.frameSeconds = savedSeconds;
}
