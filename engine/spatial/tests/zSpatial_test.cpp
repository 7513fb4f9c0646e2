// Boxes, polygon ray tests and the spatial tree's placement and ray test.
#include "engine/mesh/zMaterial.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// Builds a square of side 2 around the y axis at the given height. The corner order makes the
// normal point up; swapping the second and fourth corner reverses the winding, so the normal
// points down. The caller owns the polygon, while the material is passed as a plain pointer.
std::unique_ptr<zCPolygon> Square(float y, bool up, zCMaterial* material = nullptr) {
    std::vector<zVECTOR3> corners = {zVECTOR3(-1, y, -1), zVECTOR3(-1, y, 1), zVECTOR3(1, y, 1), zVECTOR3(1, y, -1)};
    if (!up) std::swap(corners[1], corners[3]);
    auto poly = std::make_unique<zCPolygon>();
    poly->SetVertices(corners);
    poly->SetMaterial(material);
    return poly;
}

TEST(BoxTest, TransformMergeAndRays) {
    const zTAlignedBox3D box(zVECTOR3(-1, -2, -3), zVECTOR3(1, 2, 3));
    zMATRIX4 m;
    // A quarter turn about y exchanges the half extents of x and z, 1 and 3. After the shift by 10
    // the box reaches from 10 - 3 = 7 to 13 in x and from -1 to 1 in z.
    m.SetToAxisRotation(zVECTOR3(0, 1, 0), 90.0f);
    m.SetPosition(zVECTOR3(10, 0, 0));
    const zTAlignedBox3D turned = box.Transformed(m);
    EXPECT_TRUE(turned.mins.IsNearlyEqual(zVECTOR3(7, -2, -1)));
    EXPECT_TRUE(turned.maxs.IsNearlyEqual(zVECTOR3(13, 2, 1)));
    EXPECT_FLOAT_EQ(box.GetVolume(), 48.0f);
    zTAlignedBox3D merged = box;
    // Merging takes the smaller minimum and the larger maximum on each axis, so the result also
    // covers space that lies in neither box.
    merged.Merge(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(5, 5, 5)));
    EXPECT_EQ(merged, zTAlignedBox3D(zVECTOR3(-1, -2, -3), zVECTOR3(5, 5, 5)));
    zVECTOR3 entry;
    // The second argument is the ray's full vector, not its end point: from x = -10 it runs to x =
    // 10 and enters the box at -1.
    EXPECT_TRUE(box.IntersectRay(zVECTOR3(-10, 0, 0), zVECTOR3(20, 0, 0), entry));
    EXPECT_EQ(entry, zVECTOR3(-1, 0, 0));
    EXPECT_FALSE(box.IntersectRay(zVECTOR3(-10, 0, 0), zVECTOR3(5, 0, 0), entry));  // stops short
    EXPECT_FALSE(box.IntersectRay(zVECTOR3(-10, 5, 0), zVECTOR3(20, 0, 0), entry));
    EXPECT_TRUE(box.IsIntersecting(zTAlignedBox3D(zVECTOR3(1, 2, 3), zVECTOR3(4, 4, 4))));  // touching faces
}

TEST(PolygonTest, RayFromFrontAndBack) {
    auto up = Square(0, true);
    EXPECT_TRUE(up->GetNormal().IsNearlyEqual(zVECTOR3(0, 1, 0)));
    // The same ray goes through both tests: front is the answer of the one-sided test, both that
    // of the two-sided one. They differ only for the ray that meets the back.
    struct Case {
        zVECTOR3 start, ray;
        bool front, both;
    };
    const Case cases[] = {
        {{0, 5, 0}, {0, -10, 0}, true, true},      // from above
        {{0, -5, 0}, {0, 10, 0}, false, true},     // from below: back side
        {{0, 5, 0}, {0, -4, 0}, false, false},     // too short
        {{3, 5, 0}, {0, -10, 0}, false, false},    // beside
        {{0.99f, 5, 0.99f}, {0, -10, 0}, true, true},
        {{0, 5, 0}, {10, 0, 0}, false, false},     // parallel
    };
    for (const Case& c : cases) {
        zVECTOR3 hit;
        EXPECT_EQ(up->RayIntersection(c.start, c.ray, hit), c.front) << c.start.x << " " << c.start.y;
        EXPECT_EQ(up->RayIntersection2Sided(c.start, c.ray, hit), c.both) << c.start.x << " " << c.start.y;
    }
    // Three corners on one line enclose no area and give no usable plane. The ray goes straight
    // through the middle corner and still must not hit.
    zCPolygon degenerate;
    degenerate.SetVertices({zVECTOR3(0, 0, 0), zVECTOR3(1, 0, 0), zVECTOR3(2, 0, 0)});
    zVECTOR3 hit;
    EXPECT_TRUE(degenerate.IsDegenerate());
    EXPECT_FALSE(degenerate.RayIntersection2Sided(zVECTOR3(1, 1, 0), zVECTOR3(0, -2, 0), hit));
}

TEST(BspTreeTest, EmptyTreeAnswersNothing) {
    zCBspTree tree;
    EXPECT_TRUE(tree.IsEmpty());
    zVECTOR3 hit;
    // A pointer that is neither null nor valid shows that the trace sets the result to null on a
    // miss too. It is compared but never dereferenced.
    zCPolygon* poly = reinterpret_cast<zCPolygon*>(1);
    std::vector<zCVob*> vobs;
    EXPECT_FALSE(tree.TraceRay(zVECTOR3(0, 10, 0), zVECTOR3(0, -10, 0), 0x0422, hit, poly, &vobs));
    EXPECT_EQ(poly, nullptr);
    EXPECT_TRUE(vobs.empty());
}

TEST(BspTreeTest, RayFlagsOnWaterAndPassThroughPolygons) {
    auto* water = new zCMaterial("WATER");
    water->SetMatGroup(zMAT_GROUP_WATER);
    auto* ghost = new zCMaterial("GHOST");
    ghost->SetNoCollDet(true);
    auto surface = Square(5, true, water);
    auto veil = Square(3, true, ghost);
    auto floor = Square(0, true);
    auto ceiling = Square(8, false);
    zCBspTree tree;
    // The polygons lie one above the other, at heights 8, 5, 3 and 0, so the flags alone decide
    // which one a vertical ray stops at. The null entry is skipped, hence four polygons from five
    // pointers.
    zCBspTreeTestAccess::BuildFlat(tree, {surface.get(), veil.get(), floor.get(), ceiling.get(), nullptr});
    EXPECT_EQ(tree.GetNumPolys(), 4);
    struct Case {
        zVECTOR3 start, end;
        int flags;
        zCPolygon* expected;
    };
    // Here the rays are given as start and end points. Compared with 0x0022, the bit 0x0200 makes
    // water count, 0x0010 leaves the polygons out and 0x0400 admits back sides. The first ray
    // starts above the ceiling and passes it from behind, then passes the water at 5 and the veil
    // at 3, and ends at the floor.
    const Case cases[] = {
        {{0, 10, 0}, {0, -10, 0}, 0x0022, floor.get()},    // water and no-collision polygons pass
        {{0, 10, 0}, {0, -10, 0}, 0x0222, surface.get()},  // water hit
        {{0, 10, 0}, {0, -10, 0}, 0x0032, nullptr},        // no polygon tested
        {{0, 7, 0}, {0, 20, 0}, 0x0022, ceiling.get()},    // the ceiling faces down
        {{0, -1, 0}, {0, 7, 0}, 0x0022, nullptr},          // the floor's back side
        {{0, -1, 0}, {0, 7, 0}, 0x0422, floor.get()},      // both sides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " from y " << c.start.y);
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        EXPECT_EQ(tree.TraceRay(c.start, c.end, c.flags, hit, poly, nullptr), c.expected != nullptr);
        EXPECT_EQ(poly, c.expected);
    }
    // This setting is static and applies to every tree, so it is put back right after the trace.
    // The ray starts at 4, below the water, which leaves the veil at 3 as the first polygon in its
    // way.
    zCBspTree::s_testNoCollDetPolys = true;
    zVECTOR3 hit;
    zCPolygon* poly = nullptr;
    tree.TraceRay(zVECTOR3(0, 4, 0), zVECTOR3(0, -10, 0), 0x0022, hit, poly, nullptr);
    EXPECT_EQ(poly, veil.get());
    zCBspTree::s_testNoCollDetPolys = false;
    tree.ClearTree();
    EXPECT_TRUE(tree.IsEmpty());
    // The test gives up its own references only after the last trace, since the traces depend on
    // the materials' group and collision flag.
    water->Release();
    ghost->Release();
}

// Places five vobs, removes two and checks the rest both by the count and by what a trace gathers.
TEST(BspTreeTest, PlacementSurvivesRemovalInAnyOrder) {
    zCBspTree tree;
    std::vector<zCVob*> vobs;
    for (int i = 0; i < 5; ++i) {
        vobs.push_back(new zCVob());
        tree.PlaceVob(vobs.back());
        tree.PlaceVob(vobs.back());  // again: no second entry
    }
    EXPECT_EQ(zCBspTreeTestAccess::GetNumPlacedVobs(tree), 5);
    // First one from the middle goes, then the one placed last. If removal closes a gap by moving
    // another entry, that entry must still be found afterwards.
    tree.RemoveVob(vobs[1]);
    tree.RemoveVob(vobs[4]);
    tree.RemoveVob(vobs[4]);  // not placed: nothing
    EXPECT_EQ(zCBspTreeTestAccess::GetNumPlacedVobs(tree), 3);
    std::vector<zCVob*> gathered;
    zVECTOR3 hit;
    zCPolygon* poly = nullptr;
    // The tree has no polygons, so the trace serves only to collect the placed vobs. The order in
    // which they come is not fixed here, hence the search for each one.
    tree.TraceRay(zVECTOR3(0, 1, 0), zVECTOR3(0, -1, 0), 0, hit, poly, &gathered);
    EXPECT_EQ(gathered.size(), 3u);
    for (zCVob* vob : {vobs[0], vobs[2], vobs[3]})
        EXPECT_NE(std::find(gathered.begin(), gathered.end(), vob), gathered.end());
    tree.ClearTree();
    EXPECT_EQ(zCBspTreeTestAccess::GetNumPlacedVobs(tree), 0);
    // Neither removal nor ClearTree takes over the reference from new, so all five are released
    // here, the two removed ones included.
    for (zCVob* vob : vobs) vob->Release();
}

TEST(CollisionObjectTest, KindsAndInterpolation) {
    struct Case {
        const zTCollObjectKind* kind;
        int isVolatile, passThrough;
    };
    const Case cases[] = {{&zCCollObjectUndef::kind, 1, 0},     {&zCCollObjectCharacter::kind, 0, 0},
                          {&zCCollObjectPoint::kind, 1, 0},     {&zCCollObjectComplex::kind, 1, 0},
                          {&zCCollObjectBoxPassThrough::kind, 1, 1}};
    for (const Case& c : cases) {
        // The kind's own factory creates the object, and the object must report that very kind
        // back by address. This ties each static kind record to its class.
        std::unique_ptr<zCCollisionObject> object(c.kind->createFunc());
        EXPECT_EQ(object->Kind(), c.kind);
        EXPECT_EQ(c.kind->volatileObject, c.isVolatile);
        EXPECT_EQ(object->IsPassThrough(), c.passThrough);
    }
    zCCollObjectPoint point;
    // The old transform stays as constructed, so halfway to the new one means 5 of the 10 units
    // and 45 of the 90 degrees. Comparing the z axis checks that the rotation is interpolated as
    // well as the position.
    point.trafoNew.SetToAxisRotation(zVECTOR3(0, 1, 0), 90.0f);
    point.trafoNew.SetPosition(zVECTOR3(10, 0, 0));
    zMATRIX4 half;
    point.GetInterpolatedTrafo(0.5f, half);
    EXPECT_TRUE(half.GetPosition().IsNearlyEqual(zVECTOR3(5, 0, 0)));
    zMATRIX4 expected;
    expected.SetToAxisRotation(zVECTOR3(0, 1, 0), 45.0f);
    EXPECT_TRUE(half.GetAxisZ().IsNearlyEqual(expected.GetAxisZ()));
    // At fraction 0 the old transform must come back exactly, so this comparison allows no
    // tolerance.
    point.GetInterpolatedTrafo(0.0f, half);
    EXPECT_EQ(half, point.trafoOld);
}

}  // namespace
