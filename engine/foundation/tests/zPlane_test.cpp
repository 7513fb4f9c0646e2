/*
 * Pins down what other code may rely on in the plane and colour types: their layout in memory, the
 * side a point falls on, planes built from three points, the axes within a plane, and the colour's
 * text forms. A point lies on a plane when its dot product with the normal equals the distance,
 * and the expected numbers follow from that.
 */
#include "engine/foundation/zColor.h"
#include "engine/foundation/zPlane.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(PlaneTest, LayoutIsDistanceThenNormal) {
    zTPlane3D p{};
    p.distance = 1;
    p.normal = zVECTOR3(2, 3, 4);
    float f[4];
    std::memcpy(f, &p, sizeof f);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[3], 4.0f);
}

TEST(PlaneTest, ClassifyPointWithHalfUnitTolerance) {
    const zTPlane3D plane{0.0f, zVECTOR3(0, 1, 0)};
    struct Case { float y; int expected; };
    // Exactly half a unit away still counts as on the plane, on both sides.
    const Case cases[] = {{0.6f, zPLANE_INFRONT}, {-0.6f, zPLANE_BEHIND}, {0.5f, zPLANE_ONPLANE},
                          {-0.5f, zPLANE_ONPLANE}, {0.0f, zPLANE_ONPLANE}};
    for (const Case& c : cases) EXPECT_EQ(plane.ClassifyPoint(zVECTOR3(7, c.y, -3)), c.expected) << c.y;
    const zTPlane3D shifted{2.0f, zVECTOR3(0, 1, 0)};
    EXPECT_EQ(shifted.ClassifyPoint(zVECTOR3(0, 2.4f, 0)), zPLANE_ONPLANE);
    // 1.4 - 2 is -0.6, beyond the tolerance, while 2.4 above is only 0.4 away.
    EXPECT_EQ(shifted.ClassifyPoint(zVECTOR3(0, 1.4f, 0)), zPLANE_BEHIND);
}

TEST(PlaneTest, FromPointsAndTangentBasis) {
    zTPlane3D p{};
    p.SetFromPoints(zVECTOR3(0, 0, 0), zVECTOR3(1, 0, 0), zVECTOR3(0, 0, 1));
    EXPECT_EQ(p.normal, zVECTOR3(0, 1, 0));
    EXPECT_EQ(p.distance, 0.0f);
    p.SetFromPoints(zVECTOR3(0, 5, 0), zVECTOR3(1, 5, 0), zVECTOR3(0, 5, 1));
    EXPECT_FLOAT_EQ(p.distance, 5.0f);

    const zTPlane3D up{2.0f, zVECTOR3(0, 1, 0)};
    zVECTOR3 origin, u, v;
    const zVECTOR3 ret = up.GetTangentBasis(origin, u, v);
    EXPECT_EQ(origin, zVECTOR3(0, 2, 0));
    EXPECT_EQ(ret, origin);
    EXPECT_EQ(u, zVECTOR3(0, 0, 1));
    // v is the cross product of u and the normal; swapping the two would give (1, 0, 0).
    EXPECT_EQ(v, zVECTOR3(-1, 0, 0));

    // A normal mostly along z starts from (1, 0, 0); the axes span the plane.
    zVECTOR3 n(0.1f, 0.2f, 1.0f);
    n.Normalize();
    const zTPlane3D tilted{-3.0f, n};
    tilted.GetPlaneAxes(origin, u, v);
    EXPECT_NEAR(u * n, 0.0f, 1e-6f);
    EXPECT_NEAR(v * n, 0.0f, 1e-6f);
    EXPECT_NEAR(u * v, 0.0f, 1e-6f);
    EXPECT_NEAR(u.Length(), 1.0f, 1e-6f);
    // Taking the small part along n out of (1, 0, 0) leaves x near 0.995.
    EXPECT_GT(u.x, 0.9f);
    EXPECT_EQ(tilted.ClassifyPoint(origin), zPLANE_ONPLANE);
}

TEST(ColorTest, TextFormsAndByteOrder) {
    zRGBA c{};
    c.b = 3;
    c.g = 2;
    c.r = 1;
    c.alpha = 255;
    EXPECT_EQ(c.ToText(), "1 2 3 255");
    EXPECT_EQ(c.ToTextRGB(), "1 2 3");
    EXPECT_EQ(c, zRGBA(1, 2, 3, 255));
    // Alpha is the top byte, then red, green and blue, so in little-endian memory blue comes
    // first.
    EXPECT_EQ(c.GetPacked(), 0xFF010203u);
    unsigned char bytes[4];
    std::memcpy(bytes, &c, 4);
    EXPECT_EQ(bytes[0], 3);  // blue first
    EXPECT_EQ(bytes[3], 255);
}
