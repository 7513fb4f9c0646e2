// Boxes, rectangles, spheres, oriented-box trees and their file form, and
// the fit of box trees to polygons.
#include "engine/spatial/zBBox3D.h"
#include "engine/spatial/zEigen.h"
#include "engine/spatial/zPolygon.h"
#include "tests/support/folder_testsupport.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>

// The solver's error file and iteration limit of the test's own.
struct zCMgcEigenDTestAccess {
    // Empty: the state folder's file again.
    static void SetErrorFile(const std::string& path) { zCMgcEigenD::errorFileOverride = path; }
    // A negative value: the default of 30.
    static void SetMaxIterations(int n) { zCMgcEigenD::maxIterations = n >= 0 ? n : 30; }
};

namespace {

// A cube of side 2 around the origin, so that each face lies at distance 1 in the cases below.
const zTAlignedBox3D kUnit(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1));

TEST(AlignedBoxTest, RayAgainstBox) {
    struct Case {
        zVECTOR3 origin, ray;
        bool hit;
        zVECTOR3 point;
    };
    // A hit needs a face crossed within the ray's length. From x = -3 a vector of 4 reaches the
    // face at -1 halfway, while 1.9 ends at -1.1 and misses. A ray that starts inside reports the
    // face it leaves by, so one that also ends inside reports no hit.
    const Case cases[] = {
        {{-3, 0, 0}, {4, 0, 0}, true, {-1, 0, 0}},        // entry
        {{0, 0, 0}, {2, 0, 0}, true, {1, 0, 0}},          // from inside: exit point
        {{-3, 0, 0}, {2, 0, 0}, true, {-1, 0, 0}},        // ends on the face, t = 1
        {{-3, 0, 0}, {1.9f, 0, 0}, false, {0, 0, 0}},     // stops short
        {{-3, 0.00005f, 2}, {4, 0.00001f, 0}, false, {}},  // parallel outside in z
        {{-3, 0, 0}, {4, 0.00005f, 0}, true, {-1, 0.0000375f, 0}},  // tiny y treated as parallel
        {{0, 0, 0}, {0.5f, 0, 0}, false, {}},              // inside, exit beyond the end
        {{3, 0, 0}, {1, 0, 0}, false, {}},                 // pointing away
    };
    for (const Case& c : cases) {
        // The point starts far from the box, so a hit that fails to write its point is noticed.
        zVECTOR3 hit(99, 99, 99);
        EXPECT_EQ(kUnit.IntersectRay(c.origin, c.ray, hit), c.hit) << c.origin.x << " " << c.ray.x;
        if (c.hit) {
            EXPECT_TRUE(hit.IsNearlyEqual(c.point)) << hit.x << " " << hit.y;
        }
    }
}

TEST(AlignedBoxTest, MovingBoxAndPlanes) {
    const zTAlignedBox3D a(zVECTOR3(0, 0, 0), zVECTOR3(1, 1, 1));
    const zTAlignedBox3D b(zVECTOR3(3, 0, 0), zVECTOR3(4, 1, 1));
    struct Case {
        zTAlignedBox3D other;
        zVECTOR3 motion;
        bool hit;
        float fraction;
    };
    // The motion belongs to the box the method is called on. The gap in x runs from 1 to 3, so a
    // motion of 4 closes it at 2 / 4 = 0.5, a motion of 1 falls short and -4 leads away. Boxes
    // that already touch or overlap give fraction 0, even without motion.
    const Case cases[] = {
        {b, {4, 0, 0}, true, 0.5f},
        {b, {1, 0, 0}, false, 0},
        {b, {-4, 0, 0}, false, 0},
        {{{0.5f, 0.5f, 0.5f}, {2, 2, 2}}, {3, 0, 0}, true, 0},  // already overlapping
        {{{1, 0, 0}, {2, 1, 1}}, {0, 0, 0}, true, 0},           // touching, no motion
        {{{1.1f, 0, 0}, {2, 1, 1}}, {0, 0, 0}, false, 0},
        {{{3, 5, 0}, {4, 6, 1}}, {4, 0, 0}, false, 0},          // other row in y
    };
    for (const Case& c : cases) {
        // The fraction is compared only on a hit; its value after a miss is left open.
        float fraction = -1;
        EXPECT_EQ(a.IntersectMovingBox(c.motion, c.other, fraction), c.hit) << c.other.mins.x << " " << c.motion.x;
        if (c.hit) {
            EXPECT_FLOAT_EQ(fraction, c.fraction);
        }
    }

    struct PlaneCase {
        // A plane is written as its distance followed by its normal. The expected codes are 0 for
        // a box in front, 1 for one behind and 3 for one that the plane cuts.
        zTPlane3D plane;
        int expect;
    };
    const PlaneCase planes[] = {
        {{-2, {0, 1, 0}}, 0}, {{2, {0, 1, 0}}, 1}, {{0, {0, 1, 0}}, 3},
        {{1, {0, 1, 0}}, 3},   // largest corner exactly on the plane: never behind
        {{-1, {0, 1, 0}}, 0},  // smallest corner on the plane
        {{0, {0, -1, 0}}, 3},
    };
    for (const PlaneCase& c : planes) {
        EXPECT_EQ(kUnit.ClassifyToPlane(c.plane), c.expect) << c.plane.distance;
        // Bit i is set when the normal's component i is not negative, and zero counts as positive:
        // (0, 1, 0) gives 7 and (0, -1, 0) gives 5. Both methods must agree when the index is
        // built this way.
        int sign = 0;
        for (int i = 0; i < 3; ++i)
            if (c.plane.normal[i] >= 0) sign |= 1 << i;
        EXPECT_EQ(kUnit.ClassifyToPlaneBySignIndex(c.plane, sign), c.expect);
    }
    // Valid indices run from 0 to 7. This plane has the whole box behind it and gives 1 with its
    // proper index, but an index out of range yields 0.
    EXPECT_EQ(kUnit.ClassifyToPlaneBySignIndex(planes[1].plane, 8), 0);
}

TEST(AlignedBoxTest, ShapeOperations) {
    zTAlignedBox3D box(zVECTOR3(0, 0, 0), zVECTOR3(2, 4, 6));
    zVECTOR3 corners[8];
    box.GetCorners(corners);
    // The order is part of the contract: the smallest and the largest corner come first, then the
    // six mixed ones. The comparison goes by index, so a reordering fails even if the set of
    // corners is the same.
    const zVECTOR3 expected[8] = {{0, 0, 0}, {2, 4, 6}, {0, 0, 6}, {0, 4, 0},
                                  {0, 4, 6}, {2, 0, 0}, {2, 0, 6}, {2, 4, 0}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(corners[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(box.GetMinHalfExtent(), 1.0f);
    EXPECT_EQ(box.InnerSphere().center, zVECTOR3(1, 2, 3));
    // The centre (1, 2, 3) stays and the half extents double from (1, 2, 3) to (2, 4, 6), which
    // gives -1 to 3, -2 to 6 and -3 to 9.
    box.ScaleAroundCenter(2.0f);
    EXPECT_EQ(box, zTAlignedBox3D(zVECTOR3(-1, -2, -3), zVECTOR3(3, 6, 9)));
    // Clipping keeps the common part on each axis: y shrinks from -2..6 to 0..1, and z from -3..9
    // to 0..9.
    box.ClipToBox(zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(10, 1, 10)));
    EXPECT_EQ(box, zTAlignedBox3D(zVECTOR3(0, 0, 0), zVECTOR3(3, 1, 9)));
    box.SetMaximal();
    // The bound is this rounded decimal, slightly below the largest float, so a comparison with
    // FLT_MAX would fail.
    EXPECT_EQ(box.maxs.x, 3.40282e38f);
}

// The six floats, minimum first, as 24 little-endian bytes; too few bytes
// leave the box as it was.
TEST(AlignedBoxTest, FileForm) {
    const zTAlignedBox3D box(zVECTOR3(-1.5f, 2, 3), zVECTOR3(4, 5.25f, 6));
    // One byte is already there, so the test also shows that WriteTo appends and that ReadFrom
    // starts at the given position and not at the front.
    std::vector<uint8_t> bytes{0xAA};
    box.WriteTo(bytes);
    ASSERT_EQ(bytes.size(), 25u);
    EXPECT_EQ(bytes[1], 0x00);  // -1.5f is 0xBFC00000, low byte first
    EXPECT_EQ(bytes[3], 0xC0);
    EXPECT_EQ(bytes[4], 0xBF);
    zTAlignedBox3D read;
    size_t position = 1;
    ASSERT_TRUE(read.ReadFrom(bytes.data(), bytes.size(), position));
    EXPECT_EQ(position, 25u);
    EXPECT_EQ(read, box);
    const zTAlignedBox3D before(zVECTOR3(7, 7, 7), zVECTOR3(8, 8, 8));
    // From position 1 a size of 24 leaves 23 bytes, one short of a box. A failed read must change
    // neither the box nor the position.
    for (size_t size : {size_t{0}, size_t{24}, bytes.size() - 1}) {
        read = before;
        position = 1;
        EXPECT_FALSE(read.ReadFrom(bytes.data(), size, position)) << size;
        EXPECT_EQ(position, 1u);
        EXPECT_EQ(read, before);
    }
    // Here size minus position would wrap round to a huge unsigned number, so this case catches a
    // length check that relies on the subtraction alone.
    position = 30;  // beyond the end
    EXPECT_FALSE(read.ReadFrom(bytes.data(), bytes.size(), position));
}

TEST(RectangleTest, Classify) {
    const zTAlignedBox2D a{{0, 0}, {10, 10}};
    struct Case {
        zTAlignedBox2D other;
        int expect;
    };
    // The answer depends on which rectangle asks: 0 means the other lies within this one or equals
    // it, 1 that they are apart, and 2 covers the rest. So the large rectangle around this one
    // gives 2, and so does a mere shared edge.
    const Case cases[] = {
        {{{10, 0}, {20, 10}}, 2},  // shares an edge
        {{{11, 0}, {20, 10}}, 1},  // disjoint in x
        {{{0, -9}, {10, -0.5f}}, 1},  // disjoint in y
        {{{2, 2}, {8, 8}}, 0},  // inside
        {{{0, 0}, {10, 10}}, 0},  // equal
        {{{-5, -5}, {5, 5}}, 2},  // overlapping
        {{{-5, -5}, {15, 15}}, 2},  // this inside the other
    };
    for (const Case& c : cases) EXPECT_EQ(a.Classify(c.other), c.expect) << c.other.mins.x << " " << c.other.mins.y;
}

TEST(RectangleTest, DebugLines) {
    int lines[4][4];
    // Coordinates are cut toward zero and not rounded down: 1.9 becomes 1, 4.2 becomes 4, and -0.5
    // becomes 0 where rounding down would give -1.
    zTAlignedBox2D{{1.9f, -0.5f}, {3.7f, 4.2f}}.GetDebugLines(lines);
    EXPECT_EQ(lines[0][0], 1);
    EXPECT_EQ(lines[0][1], 0);
    EXPECT_EQ(lines[1][3], 4);
}

TEST(SphereTest, SegmentOverlapAndPlane) {
    zTBoundingSphere3D s;
    s.center = zVECTOR3(0, 0, 0);
    s.radius = 1;
    // The second argument is the vector from the start to the end. This segment passes the centre
    // at a distance of 0.5, within the radius of 1; the next one passes at 1.5.
    EXPECT_TRUE(s.IntersectSegment(zVECTOR3(-5, 0.5f, 0), zVECTOR3(10, 0, 0)));
    EXPECT_FALSE(s.IntersectSegment(zVECTOR3(-5, 1.5f, 0), zVECTOR3(10, 0, 0)));
    EXPECT_FALSE(s.IntersectSegment(zVECTOR3(-5, 0, 0), zVECTOR3(3, 0, 0)));  // end short of it
    EXPECT_TRUE(s.IntersectSegment(zVECTOR3(-5, 0, 0), zVECTOR3(4, 0, 0)));   // end touches
    zTBoundingSphere3D t;
    t.center = zVECTOR3(2, 0, 0);  // estimate of 2 along one axis: 1.875
    t.radius = 1;
    EXPECT_TRUE(s.Overlaps(t));
    t.center = zVECTOR3(2.2f, 0, 0);  // estimated distance 2.2 * 15 / 16
    // The radii now add up to exactly the estimate, 2.0625, and equality counts as overlap. The
    // true distance is 2.2, so spheres that are slightly apart can be reported as overlapping; the
    // answer is not an exact one.
    t.radius = 2.2f * 15.0f / 16.0f - 1.0f;
    EXPECT_TRUE(s.Overlaps(t));
    t.radius -= 0.01f;
    EXPECT_FALSE(s.Overlaps(t));
    // The arguments are the plane's distance and then its normal. For spheres 2 means cut or
    // touched, whereas the aligned boxes above use 3 for a cut; 0 and 1 mean in front and behind
    // in both.
    EXPECT_EQ(s.ClassifyToPlane(1, 0, 1, 0), 2);   // centre exactly radius away
    EXPECT_EQ(s.ClassifyToPlane(-1.5f, 0, 1, 0), 0);
    EXPECT_EQ(s.ClassifyToPlane(1.5f, 0, 1, 0), 1);
}

// Makes a single node without children from its centre and three half extents; the axes stay as
// the constructor leaves them.
std::unique_ptr<zTOrientedBox3D> Box(const zVECTOR3& center, float e0, float e1, float e2) {
    auto box = std::make_unique<zTOrientedBox3D>();
    box->center = center;
    box->extent[0] = e0;
    box->extent[1] = e1;
    box->extent[2] = e2;
    return box;
}

TEST(OrientedBoxTest, OverlapAndTrees) {
    auto a = Box({0, 0, 0}, 1, 1, 1);
    auto b = Box({2, 0, 0}, 1, 1, 1);
    EXPECT_TRUE(a->TestTransformed(*b, zMATRIX4::Identity));  // face to face
    zMATRIX4 shift = zMATRIX4::Identity;
    // The matrix carries the other box into this one's space. The faces met at x = 1, so a shift
    // of 0.01 is enough to part the boxes.
    shift.SetPosition(zVECTOR3(0.01f, 0, 0));
    EXPECT_FALSE(a->TestTransformed(*b, shift));
    zMATRIX4 turn;
    // The turn also moves the centre, which lies 2 from the origin, to about 0.91 in x and 1.41
    // away in z after the shift. With a half diagonal of about 1.41, one upright edge then comes
    // to lie near x = 0.91, z = 0, inside a.
    turn.SetToAxisRotation(zVECTOR3(0, 1, 0), 45.0f);
    turn.SetPosition(zVECTOR3(-0.5f, 0, 0));  // a turned corner reaches into a
    EXPECT_TRUE(a->TestTransformed(*b, turn));

    // A tree whose children miss although the root overlaps.
    auto tree = Box({0, 0, 0}, 4, 1, 1);
    // The children's list takes plain pointers, so release ends the unique_ptr's hold and the node
    // lives on in the tree.
    tree->children.push_back(Box({-3, 0, 0}, 1, 1, 1).release());
    tree->children.push_back(Box({3, 0, 0}, 1, 1, 1).release());
    // The probe covers -0.5 to 0.5 in x. The root spans -4 to 4 and contains it, but the children
    // cover only -4 to -2 and 2 to 4, and the children decide.
    auto probe = Box({0, 0, 0}, 0.5f, 0.5f, 0.5f);
    EXPECT_FALSE(tree->TestTransformed(*probe, zMATRIX4::Identity));
    shift.SetPosition(zVECTOR3(3, 0, 0));
    EXPECT_TRUE(tree->TestTransformed(*probe, shift));
    // The same pair with the roles exchanged: now the tree is the one moved, so the shift is the
    // opposite one and brings the child at x = 3 onto the probe.
    EXPECT_TRUE(probe->TestTransformed(*tree, zMATRIX4::Identity.InverseRigid() * [] {
        zMATRIX4 m = zMATRIX4::Identity;
        m.SetPosition(zVECTOR3(-3, 0, 0));
        return m;
    }()));

    zTOrientedBox3D copy;
    copy.CopyTree(*tree);
    EXPECT_EQ(copy.CountNodes(), 3);
    EXPECT_EQ(copy.children[0]->center.x, 3.0f);  // copies come in reverse order

    const zTAlignedBox3D aligned = copy.GetAlignedBox();
    EXPECT_EQ(aligned, zTAlignedBox3D(zVECTOR3(-4, -1, -1), zVECTOR3(4, 1, 1)));
}

// Moves a polygon with more than three corners against a fixed box. The pentagon reaches from -2
// to 3 in x and the box from 9 to 11, so they meet only after a shift of 10; raised by 1.5 it lies
// above the box's top at 1.
TEST(OrientedBoxTest, PolygonAgainstNode) {
    auto box = Box({10, 0, 0}, 1, 1, 1);
    // The vector gets its full size at once, because the polygon is given the addresses of its
    // elements and growth would move them.
    std::vector<zCPolyVertex> v(5);
    const zVECTOR3 corners[5] = {{-2, 0, 2}, {2, 0, 2}, {3, 0, 0}, {2, 0, -2}, {-2, 0, -2}};
    zCPolygon pentagon;
    for (int k = 0; k < 5; ++k) {
        v[k].position = corners[k];
        pentagon.AddVertex(&v[k]);
    }
    // The plane is derived from the corners, so it is computed once all five are in.
    pentagon.ComputePlane();
    zMATRIX4 m = zMATRIX4::Identity;
    EXPECT_FALSE(box->TestPolygon(pentagon, m));
    m.SetPosition(zVECTOR3(10, 0, 0));
    EXPECT_TRUE(box->TestPolygon(pentagon, m));
    m.SetPosition(zVECTOR3(10, 1.5f, 0));
    EXPECT_FALSE(box->TestPolygon(pentagon, m));
}

// Saves a single node and then overwrites its child count, which sits in bytes 60 and 61 with the
// low byte first: 1001 is stored as 0xE9, 0x03. The record can thus claim children that do not
// follow it.
std::vector<uint8_t> Node(float cx, uint16_t children) {
    auto node = Box({cx, 0, 0}, 1, 1, 1);
    std::vector<uint8_t> bytes;
    node->SaveTree(bytes);
    bytes[60] = static_cast<uint8_t>(children);
    bytes[61] = static_cast<uint8_t>(children >> 8);
    return bytes;
}

TEST(OrientedBoxTest, FileForm) {
    auto tree = Box({0, 0, 0}, 4, 1, 1);
    tree->children.push_back(Box({-3, 0, 0}, 1, 1, 1).release());
    tree->children.push_back(Box({3, 0, 0}, 1, 1, 1).release());
    tree->children[1]->children.push_back(Box({3, 0.5f, 0}, 0.5f, 0.5f, 0.5f).release());
    std::vector<uint8_t> bytes;
    tree->SaveTree(bytes);
    // Each node takes 62 bytes, with nothing before or between the nodes, so four nodes make 248.
    ASSERT_EQ(bytes.size(), 4u * 62u);

    zTOrientedBox3D loaded;
    size_t position = 0;
    ASSERT_TRUE(loaded.LoadTree(bytes.data(), bytes.size(), position));
    EXPECT_EQ(position, bytes.size());
    EXPECT_EQ(loaded.CountNodes(), 4);
    ASSERT_EQ(loaded.children.size(), 2u);
    EXPECT_EQ(loaded.children[1]->center.x, 3.0f);  // the stored order
    EXPECT_EQ(loaded.children[1]->children[0]->extent[0], 0.5f);
    std::vector<uint8_t> again;
    // Saving the loaded tree must reproduce the bytes exactly, which covers the fields and child
    // order that are not compared one by one.
    loaded.SaveTree(again);
    EXPECT_EQ(again, bytes);

    // A child count above 1000 makes a leaf and reads no children.
    std::vector<uint8_t> leaf = Node(1, 1001);
    // Another record's worth of bytes follows, so a loader that did look for a child would find
    // data to read. The position staying at 62 shows that it did not. The object still held the
    // four-node tree, so the empty list also shows that loading drops old children.
    leaf.resize(leaf.size() + 62, 0xFF);
    position = 0;
    ASSERT_TRUE(loaded.LoadTree(leaf.data(), leaf.size(), position));
    EXPECT_EQ(position, 62u);
    EXPECT_TRUE(loaded.children.empty());

    struct Damage {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Every record claims one child, so a hundred in a row describe a chain a hundred levels deep.
    std::vector<uint8_t> deep;
    for (int k = 0; k < 100; ++k) {
        const std::vector<uint8_t> n = Node(0, 1);
        deep.insert(deep.end(), n.begin(), n.end());
    }
    std::vector<uint8_t> notNumber = Node(0, 0);
    // Together these bytes form 0xFFC00000, a NaN, in the first float of the record; size and
    // child count remain valid.
    notNumber[3] = 0xFF;
    notNumber[2] = 0xC0;
    notNumber[1] = 0;
    notNumber[0] = 0;
    // Each entry fails for its own reason. The truncated one loses 5 bytes, so its last node has
    // only 57 of 62 and the load fails after other nodes were already read.
    const Damage damaged[] = {
        {"truncated", std::vector<uint8_t>(bytes.begin(), bytes.end() - 5)},
        {"missing child", Node(0, 2)},
        {"too deep", deep},
        {"not a number", notNumber},
        {"empty", {}},
    };
    for (const Damage& d : damaged) {
        // A new capture for each case starts the count at zero. Exactly one fault is expected, so
        // a failure deep in the tree must not be reported again at each level above it.
        testsupport::LogCapture log;
        position = 0;
        EXPECT_FALSE(loaded.LoadTree(d.bytes.data(), d.bytes.size(), position)) << d.name;
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1) << d.name;
        // A failed load leaves no half-built tree behind, even when some children had been read
        // before the damage.
        EXPECT_TRUE(loaded.children.empty()) << d.name;
    }
}

// A flat, tilted grid of triangles over shared vertices.
struct FlatGrid {
    // The vertices get their final number in the constructor and must not grow later, since the
    // triangles point into this vector. Declared first, they are also destroyed last, after the
    // polygons.
    std::vector<zCPolyVertex> verts;
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCPolygon*> list;
    // A grid of nx by nz cells needs one more vertex than cells in each direction: 8 by 4 cells
    // give 45 vertices and 64 triangles. The tilt keeps the plane off the world axes, so a box
    // fitted to it differs from an aligned one.
    FlatGrid(int nx, int nz) : verts(static_cast<size_t>((nx + 1) * (nz + 1))) {
        zMATRIX4 tilt;
        tilt.SetToAxisRotation(zVECTOR3(1, 0, 1), 30.0f);
        tilt.SetPosition(zVECTOR3(0, 0, 0));
        for (int z = 0; z <= nz; ++z)
            for (int x = 0; x <= nx; ++x)
                verts[static_cast<size_t>(z * (nx + 1) + x)].position = tilt * zVECTOR3(x * 3.0f, 0, z * 1.0f);
        for (int z = 0; z < nz; ++z)
            for (int x = 0; x < nx; ++x) {
                // The vertices are stored row by row along x, so b is the next one in the row, and
                // c and d lie one row of nx + 1 further on.
                zCPolyVertex* a = &verts[static_cast<size_t>(z * (nx + 1) + x)];
                zCPolyVertex* b = a + 1;
                zCPolyVertex* c = a + nx + 1;
                zCPolyVertex* d = c + 1;
                // Both triangles share the edge from b to c and have the same winding, so the
                // normals of the whole grid point to one side.
                for (auto tri : {std::array<zCPolyVertex*, 3>{a, c, b}, std::array<zCPolyVertex*, 3>{b, c, d}}) {
                    polys.push_back(std::make_unique<zCPolygon>());
                    polys.back()->AssignTriangle(tri[0], tri[1], tri[2]);
                    list.push_back(polys.back().get());
                }
            }
    }
};

TEST(BoxFitTest, TreeOverFlatMesh) {
    FlatGrid grid(8, 4);
    zTOrientedBox3D root;
    root.BuildTree(grid.list, 3);
    // The root is axis-aligned: its axes are world axes in some cyclic order.
    for (const zVECTOR3& a : root.axis)
        EXPECT_FLOAT_EQ(std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z), 1.0f);
    EXPECT_GE(root.extent[0], root.extent[1]);
    EXPECT_GE(root.extent[0], root.extent[2]);
    ASSERT_EQ(root.children.size(), 2u);
    // Seven nodes are 1 + 2 + 4: the 3 passed to BuildTree counts the levels with the root
    // included.
    EXPECT_EQ(root.CountNodes(), 7);
    const zTOrientedBox3D& child = *root.children[0];
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(child.axis[i].Length(), 1.0f, 1e-4f);
        // The product of two vectors is the dot product, so zero means that the axes are
        // perpendicular.
        for (int j = i + 1; j < 3; ++j) EXPECT_NEAR(child.axis[i] * child.axis[j], 0.0f, 1e-4f);
    }
    // A box turned to fit the tilted plane has almost no thickness. Only the longest axis has a
    // fixed place, at index 0, so the thin one may be either of the other two.
    EXPECT_NEAR(std::min(child.extent[1], child.extent[2]), 0.0f, 1e-3f);  // flat
    EXPECT_GE(child.extent[0], std::max(child.extent[1], child.extent[2]));
    // The root box holds every vertex.
    const zTAlignedBox3D box = root.GetAlignedBox();
    // Some vertices lie on the box's surface, where rounding could put them just outside, so the
    // box is enlarged by a ten-thousandth before the test.
    for (const zCPolyVertex& v : grid.verts) {
        zTAlignedBox3D grown = box;
        grown.ScaleAroundCenter(1.0001f);
        EXPECT_TRUE(grown.IsTrivIn(v.position));
    }

    zTOrientedBox3D none;
    // With no polygons the root keeps zero extents and gets no children, whatever depth is asked
    // for.
    none.BuildTree({}, 3);
    EXPECT_EQ(none.extent[0], 0.0f);
    EXPECT_TRUE(none.children.empty());
}

// Provokes two different solver errors, checks that both reach the file in order, and then solves
// the same matrix normally.
TEST(BoxFitTest, SolverFailureGoesToErrorFile) {
    testsupport::TempFolder folder;
    const std::string path = (folder / "eigen.err").string();
    zCMgcEigenDTestAccess::SetErrorFile(path);
    {
        zCMgcEigenD solver(3);
        const double m[3][3] = {{2, 1, 0.5}, {1, 3, 0.25}, {0.5, 0.25, 4}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) solver.Matrix(r, c) = m[r][c];
        // With no iterations allowed, even this ordinary matrix fails, because its entries off the
        // diagonal need at least one. The limit is static, so it is restored right after the call
        // and before any check.
        zCMgcEigenDTestAccess::SetMaxIterations(0);
        solver.Solve3();
        zCMgcEigenDTestAccess::SetMaxIterations(-1);
        EXPECT_EQ(solver.GetErrors(), zCMgcEigenD::zERR_QL);
    }
    {
        // The constructor itself rejects the size, so the error is there without any call to
        // solve.
        zCMgcEigenD bad(1);
        EXPECT_EQ(bad.GetErrors(), zCMgcEigenD::zERR_SIZE);
    }
    zCMgcEigenDTestAccess::SetErrorFile("");
    // Two separate solver objects reported, so finding both lines shows that the second report was
    // added to the file and did not replace the first.
    std::ifstream in(path);
    std::string line1, line2;
    std::getline(in, line1);
    std::getline(in, line2);
    EXPECT_EQ(line1, "zCMgcEigenD: QL algorithm - exceeded maximum iterations");
    EXPECT_EQ(line2, "zCMgcEigenD: invalid matrix size");

    // Solved normally: A v = lambda v for each column.
    zCMgcEigenD solver(3);
    // The values are kept apart from the solver's matrix, because the check below needs the
    // original entries after the solve.
    const double m[3][3] = {{2, 1, 0.5}, {1, 3, 0.25}, {0.5, 0.25, 4}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) solver.Matrix(r, c) = m[r][c];
    solver.Solve3();
    EXPECT_EQ(solver.GetErrors(), 0);
    for (int k = 0; k < 3; ++k)
        for (int r = 0; r < 3; ++r) {
            double av = 0;
            // Eigenvectors are stored as columns: the first index is the row and the second picks
            // the vector that belongs to eigenvalue k. The check asks for no particular order of
            // the eigenvalues.
            for (int c = 0; c < 3; ++c) av += m[r][c] * solver.GetEigenvector(c, k);
            EXPECT_NEAR(av, solver.GetEigenvalue(k) * solver.GetEigenvector(r, k), 1e-9);
        }
}

}  // namespace
