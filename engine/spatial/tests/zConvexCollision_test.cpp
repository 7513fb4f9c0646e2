// Convex primitives, the separation test and the pair cache.
#include "engine/spatial/tests/collision_testsupport.h"

#include "engine/foundation/zCache.h"
#include "engine/spatial/zConvexCollision.h"

#include <gtest/gtest.h>

using namespace ctest;

namespace {

// Starting from the identity leaves a placed shape moved but not turned, so the separations
// expected below can be worked out from the offsets alone.
zMATRIX4 At(const zVECTOR3& position) {
    zMATRIX4 m = zMATRIX4::Identity;
    m.SetPosition(position);
    return m;
}

// The box is centred on the origin, so the sphere's centre is simply the translation of the matrix
// it is tested with.
zCConvexPrimitiveEllipsoid Sphere(float radius) {
    return zCConvexPrimitiveEllipsoid(
        zTAlignedBox3D(zVECTOR3(-radius, -radius, -radius), zVECTOR3(radius, radius, radius)), false);
}

TEST(ConvexPrimitiveTest, EllipsoidsFromBoxesAndTheirSupport) {
    // 100 x 180 x 60 upright: |50 - 30| < 0.4 x 80, both become 40.
    zCConvexPrimitiveEllipsoid upright(zTAlignedBox3D(zVECTOR3(-50, 0, -30), zVECTOR3(50, 180, 30)), true);
    EXPECT_EQ(upright.scale, zVECTOR3(40, 90, 40));
    EXPECT_EQ(upright.translation, zVECTOR3(0, 90, 0));
    EXPECT_EQ(upright.upright, 1);
    // The axis is preset to a value no case expects, so the check two lines down shows that the
    // call really wrote it.
    zVECTOR3 axis(9, 9, 9);
    EXPECT_TRUE(upright.GetSymmetryAxis(axis));
    EXPECT_EQ(axis, zVECTOR3(0, 1, 0));
    // The local box follows the merged half widths, not the box passed in: x shrinks from 50 to
    // 40, z grows from 30 to 40, and the height stays 0 to 180.
    EXPECT_EQ(upright.localBox.mins, zVECTOR3(-40, 0, -40));
    EXPECT_EQ(upright.localBox.maxs, zVECTOR3(40, 180, 40));
    EXPECT_FALSE(upright.IsFullySymmetric());
    // Too different to merge.
    zCConvexPrimitiveEllipsoid flat(zTAlignedBox3D(zVECTOR3(-100, 0, -10), zVECTOR3(100, 180, 10)), true);
    // Half widths 100 and 10 differ by 90, which is more than 0.4 x 110 = 44, so they stay apart
    // and no symmetry axis is reported.
    EXPECT_EQ(flat.upright, 0);
    EXPECT_FALSE(flat.GetSymmetryAxis(axis));

    zVECTOR3 point;
    upright.GetSupportPoint(zVECTOR3(1, 0, 0), point);
    EXPECT_TRUE(point.IsNearlyEqual(zVECTOR3(40, 90, 0)));
    upright.GetSupportPoint(zVECTOR3(0, -1, 0), point);
    EXPECT_TRUE(point.IsNearlyEqual(zVECTOR3(0, 0, 0)));
    EXPECT_TRUE(upright.PointIsInside(zVECTOR3(0, 170, 0)));
    // This point lies within the local box but outside the ellipsoid: (39/40)² + (80/90)² is about
    // 1.74, above 1. The point before it gives (80/90)², about 0.79.
    EXPECT_FALSE(upright.PointIsInside(zVECTOR3(39, 10, 0)));
    zVECTOR3 center;
    upright.GetCenter(center);
    EXPECT_EQ(center, zVECTOR3(0, 90, 0));
    EXPECT_TRUE(zCConvexPrimitiveUnitSphere::Shared().IsFullySymmetric());

    // Support in world space follows the transform's rotation.
    zMATRIX4 turned;
    turned.SetToAxisRotation(zVECTOR3(0, 0, 1), 90.0f);
    turned.SetPosition(zVECTOR3(10, 0, 0));
    // The direction is the shape's own y axis as turned into the world, so the support point must
    // be the local top (0, 180, 0) carried through the same matrix.
    const zVECTOR3 top = SupportPointWorld(flat, turned.GetAxisY(), turned);
    EXPECT_TRUE(top.IsNearlyEqual(turned * zVECTOR3(0, 180, 0)));
}

TEST(ConvexTestTest, SeparatedAndOverlappingSpheres) {
    const zCConvexPrimitiveEllipsoid a = Sphere(1), b = Sphere(1);
    // The radii sum to 2, and the centre distances are 3, 1.5, about 2.69 and about 1.41, so only
    // the second and fourth pairs overlap.
    const struct {
        zVECTOR3 offset;
        bool intersect;
    } cases[] = {{{3, 0, 0}, false}, {{1.5f, 0, 0}, true}, {{0, 2.5f, 1}, false}, {{1, 1, 0}, true}};
    for (const auto& c : cases) {
        // The direction is both input and output, so each case starts again from zero instead of
        // from the previous case's result.
        zVECTOR3 direction(0, 0, 0), contact, axis;
        float separation = 0;
        EXPECT_EQ(ConvexTest(a, b, At({0, 0, 0}), At(c.offset), direction, contact, separation, axis), c.intersect)
            << c.offset.x << " " << c.offset.y;
        EXPECT_EQ(separation < 0.0f, c.intersect);
    }
    // Along a direction: positive apart, negative overlapping.
    zVECTOR3 mid, diff;
    // Centres 3 apart less the two radii leave 1, and the midpoint lies halfway between the facing
    // surface points at x = 1 and x = 2.
    EXPECT_NEAR(SupportSeparation(a, b, At({0, 0, 0}), At({3, 0, 0}), zVECTOR3(1, 0, 0), mid, diff), 1.0f, 1e-5f);
    EXPECT_TRUE(mid.IsNearlyEqual(zVECTOR3(1.5f, 0, 0)));
    EXPECT_NEAR(SupportSeparation(a, b, At({0, 0, 0}), At({1, 0, 0}), zVECTOR3(1, 0, 0), mid, diff), -1.0f, 1e-5f);
}

// One direction variable serves all four calls and is overwritten by them, so it has to be set
// again before each call.
TEST(ConvexTestTest, TheStartDirectionIsRepairedBeforeUse) {
    const zCConvexPrimitiveEllipsoid a = Sphere(1), b = Sphere(1);
    zVECTOR3 contact, axis;
    float separation = 0;
    // Coinciding centres: straight up.
    zVECTOR3 direction(0, 0, 0);
    EXPECT_TRUE(ConvexTest(a, b, At({0, 0, 0}), At({0, 0, 0}), direction, contact, separation, axis));
    EXPECT_EQ(direction, zVECTOR3(0, 1, 0));
    // A zero direction becomes the centre direction, which separates at once.
    direction = zVECTOR3(0, 0, 0);
    EXPECT_FALSE(ConvexTest(a, b, At({0, 0, 0}), At({10, 0, 0}), direction, contact, separation, axis));
    EXPECT_EQ(direction, zVECTOR3(1, 0, 0));
    EXPECT_FLOAT_EQ(separation, 8.0f);
    // A direction against the centres loses that part (and then still
    // finds the separation).
    direction = zVECTOR3(-0.5f, 1, 0);
    // Without its x part the direction is straight up, where both spheres cover the same range and
    // nothing separates them. The test must therefore go on searching and end with a direction
    // that leans towards the second centre.
    EXPECT_FALSE(ConvexTest(a, b, At({0, 0, 0}), At({10, 0, 0}), direction, contact, separation, axis));
    EXPECT_GT(direction.x, 0.0f);
    EXPECT_GT(separation, 0.0f);
    // Against the centres and short: replaced.
    direction = zVECTOR3(-1, 0.2f, 0);
    // Removing the x part here would leave a length of only 0.2, so the centre direction is taken
    // instead.
    EXPECT_FALSE(ConvexTest(a, b, At({0, 0, 0}), At({10, 0, 0}), direction, contact, separation, axis));
    EXPECT_EQ(direction, zVECTOR3(1, 0, 0));
}

// The two orders of a pair share one record, and a lookup turns the stored direction to suit the
// order asked for. The cache outlives a single test, so it is cleared at both ends.
TEST(PairCacheTest, ThePairsRecordIsSeenFromEitherSide) {
    ClearPairCache();
    int first = 0, second = 0;  // two objects
    zCConvexCollisionCache* ab = LookupPairCache(&first, &second);
    ASSERT_NE(ab, nullptr);
    // A new record holds a zero direction, which the separation test accepts as a start because it
    // puts the centre direction in its place.
    EXPECT_EQ(ab->direction, zVECTOR3(0, 0, 0));
    ab->direction = zVECTOR3(1, 2, 3);
    zCConvexCollisionCache* ba = LookupPairCache(&second, &first);
    EXPECT_EQ(ba, ab);
    // Both pointers name the same record, so this lookup has negated the direction in place. A
    // direction read through the earlier pointer is now flipped as well, until a lookup in the
    // first order turns it back.
    EXPECT_EQ(ba->direction, zVECTOR3(-1, -2, -3));
    EXPECT_EQ(LookupPairCache(&first, &second)->direction, zVECTOR3(1, 2, 3));
    EXPECT_EQ(GetPairCacheCount(), 1);

    // Keys are whole identities: objects whose addresses share their low
    // 32 bits are different pairs.
    const void* low = reinterpret_cast<const void*>(uintptr_t{0x1000});
    const void* high = reinterpret_cast<const void*>((uintptr_t{1} << 40) | 0x1000);
    EXPECT_FALSE(zCCacheIndex(low, &first) == zCCacheIndex(high, &first));
    EXPECT_TRUE(zCCacheIndex(low, &first) == zCCacheIndex(&first, low));

    // Pairs unused for more than two ticks are aged out.
    for (int i = 0; i < 200 && GetPairCacheCount() > 0; ++i) zCCacheBase::AgeNextCache();
    EXPECT_EQ(GetPairCacheCount(), 0);
    ClearPairCache();
}

// Half widths 50 and 30 differ by 20, less than 0.4 x 80 = 32, so both become 40. Growing by a
// fifth then gives 40 x 1.2 = 48 and 90 x 1.2 = 108.
TEST(CharacterShapeTest, TheCharactersEllipsoidIsTheMergedCollisionBoxGrownByAFifth) {
    TestCharacter character;
    character.model.collisionBox = zTAlignedBox3D(zVECTOR3(-50, -90, -30), zVECTOR3(50, 90, 30));
    zCConvexPrimitiveEllipsoid* shape = character.GetEllipsoid();
    EXPECT_TRUE(shape->scale.IsNearlyEqual(zVECTOR3(48, 108, 48)));
    EXPECT_EQ(shape->upright, 1);
    EXPECT_EQ(character.GetEllipsoid(), shape);  // made once
    zTAlignedBox3D box;
    // The bounds come from the grown ellipsoid, not from the model's box, whose upper corner is
    // (50, 90, 30).
    character.GetLocalBounds(box);
    EXPECT_TRUE(box.maxs.IsNearlyEqual(zVECTOR3(48, 108, 48)));
}

}  // namespace
