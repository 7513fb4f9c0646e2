// Polygon records and operations: plane, classification, split, edges,
// texture recentring, frame changes and the intersection tests.
#include "engine/spatial/zPolygon.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// A polygon over vertices the fixture owns.
struct PolyFixture {
    std::vector<zCPolyVertex> verts;
    zCPolygon poly;
    explicit PolyFixture(const std::vector<zVECTOR3>& corners) : verts(corners.size()) {
        for (size_t k = 0; k < corners.size(); ++k) {
            verts[k].position = corners[k];
            poly.AddVertex(&verts[k]);
        }
        poly.ComputePlane();
    }
};

bool Near(const zVECTOR3& a, const zVECTOR3& b, float eps = 1e-5f) {
    return std::fabs(a.x - b.x) <= eps && std::fabs(a.y - b.y) <= eps && std::fabs(a.z - b.z) <= eps;
}

TEST(PolygonTest, NewPolygonAndArrays) {
    zCPolygon poly;
    EXPECT_EQ(poly.flags, 0x10);
    EXPECT_EQ(poly.sectorIndex, -1);
    EXPECT_EQ(poly.drawStamp, -1);
    EXPECT_EQ(poly.GetNumVertices(), 0);
    poly.ReleaseVertArrays();
    EXPECT_EQ(poly.GetNumVertices(), 0);
    EXPECT_EQ(poly.ClearStaticLight(), 0);

    // Growing keeps the features.
    zCPolyVertex v[4];
    poly.AssignTriangle(&v[0], &v[1], &v[2]);
    poly.SetVertexUV(2, zVECTOR2(0.5f, 0.25f));
    poly.GetFeature(1)->staticLight = zRGBA(1, 2, 3, 4);
    poly.AddVertex(&v[3]);
    ASSERT_EQ(poly.GetNumVertices(), 4);
    EXPECT_EQ(poly.GetFeature(2)->texU, 0.5f);
    EXPECT_EQ(poly.GetFeature(1)->staticLight, zRGBA(1, 2, 3, 4));
    EXPECT_EQ(poly.GetPolyVertex(3), &v[3]);
    EXPECT_EQ(poly.GetFeature(3)->staticLight, zRGBA(0, 0, 0, 255));
    EXPECT_EQ(poly.SetDynamicLight(zRGBA(9, 9, 9)), 4);
    EXPECT_EQ(poly.ResetDynamicLight(), 4);
    EXPECT_EQ(poly.GetFeature(1)->dynamicLight, zRGBA(1, 2, 3, 4));
}

// The copy takes plane, flags, sector index, the material (one reference,
// the destination's own released) and a feature per corner of the source;
// the destination keeps its corners as far as they reach.
TEST(PolygonTest, CopyAttributesAndFeatureNormals) {
    PolyFixture source({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    auto* material = new zCMaterial("COPIED");
    auto* old = new zCMaterial("HELD");
    source.poly.SetMaterial(material);
    source.poly.flags = 0x2B;
    source.poly.sectorIndex = 7;
    source.poly.SetFeatureNormals(zVECTOR3(1, 0, 0), zVECTOR3(0, 1, 0), zVECTOR3(0, 0, 1));
    for (int k = 0; k < 4; ++k) source.poly.SetVertexUV(k, zVECTOR2(static_cast<float>(k), 0.5f));
    EXPECT_EQ(source.poly.GetFeature(2)->normal, zVECTOR3(0, 0, 1));

    zCPolyVertex kept[3];
    zCPolygon target;
    target.AssignTriangle(&kept[0], &kept[1], &kept[2]);
    target.SetMaterial(old);
    const int oldRefs = old->GetRefCtr();
    source.poly.CopyAttributesTo(target);
    EXPECT_EQ(target.GetPlane().normal, source.poly.GetPlane().normal);
    EXPECT_EQ(target.flags, 0x2B);
    EXPECT_EQ(target.sectorIndex, 7);
    EXPECT_EQ(target.GetMaterial(), material);
    EXPECT_EQ(old->GetRefCtr(), oldRefs - 1);
    ASSERT_EQ(target.GetNumVertices(), 4);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(target.GetPolyVertex(k), &kept[k]);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NE(target.GetFeature(k), source.poly.GetFeature(k));
        EXPECT_EQ(target.GetFeature(k)->texU, static_cast<float>(k));
    }
    EXPECT_EQ(target.GetFeature(1)->normal, zVECTOR3(0, 1, 0));

    // Fewer than three corners: the normals stay.
    zCPolygon empty;
    empty.SetFeatureNormals(zVECTOR3(1, 0, 0), zVECTOR3(0, 1, 0), zVECTOR3(0, 0, 1));
    EXPECT_EQ(empty.GetNumVertices(), 0);
    target.SetMaterial(nullptr);
    source.poly.SetMaterial(nullptr);
    material->Release();
    old->Release();
}

TEST(PolygonTest, ComputePlane) {
    PolyFixture tri({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    EXPECT_TRUE(Near(tri.poly.GetNormal(), zVECTOR3(0, 0, -1)));
    EXPECT_EQ(tri.poly.GetPlane().distance, 0.0f);

    struct Case {
        std::vector<zVECTOR3> corners;
        bool ok;
        zVECTOR3 normal;
        float distance;
    };
    const Case cases[] = {
        {{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, false, {1, 0, 0}, 0},            // collinear
        {{{3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, false, {1, 0, 0}, 0},            // coincident
        {{{0, 0, 0}, {1, 0, 0}}, false, {1, 0, 0}, 0},                       // two corners
        {{{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {1, 2, 1}}, true, {0, 1, 0}, 2},  // corners 0, 1, 3
    };
    for (const Case& c : cases) {
        PolyFixture f(c.corners);
        EXPECT_EQ(f.poly.ComputePlane(), c.ok);
        EXPECT_TRUE(Near(f.poly.GetNormal(), c.normal)) << c.corners.size();
        EXPECT_FLOAT_EQ(f.poly.GetPlane().distance, c.distance);
    }
}

TEST(PolygonTest, ClassifyFineAndCoarse) {
    const zTPlane3D plane{0.0f, zVECTOR3(0, 1, 0)};
    struct Case {
        float y0, y1, y2;
        int fine, coarse;
    };
    const Case cases[] = {
        {0, 0, 0, zPOLY_ONPLANE, zPOLY_ONPLANE},
        {0.0005f, -0.0005f, 0, zPOLY_ONPLANE, zPOLY_ONPLANE},
        {0.3f, 0.3f, 0.3f, zPOLY_INFRONT, zPOLY_ONPLANE},
        {0, 2, 2, zPOLY_INFRONT, zPOLY_INFRONT},  // touching with one corner
        {-2, -2, 0, zPOLY_BEHIND, zPOLY_BEHIND},
        {-2, 2, 0, zPOLY_SPANNING, zPOLY_SPANNING},
    };
    for (const Case& c : cases) {
        PolyFixture f({{0, c.y0, 0}, {1, c.y1, 0}, {0, c.y2, 1}});
        EXPECT_EQ(f.poly.ClassifyPlane(plane), c.fine) << c.y0 << " " << c.y1;
        EXPECT_EQ(f.poly.ClassifyPlaneCoarse(plane), c.coarse) << c.y0 << " " << c.y1;
    }
    zCPolygon empty;
    EXPECT_EQ(empty.ClassifyPlane(plane), zPOLY_ONPLANE);
}

TEST(PolygonTest, SplitThroughOppositeCorners) {
    PolyFixture sq({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}});  // a b c d
    zCPolyVertex* a = &sq.verts[0];
    zCPolyVertex* b = &sq.verts[1];
    zCPolyVertex* c = &sq.verts[2];
    zCPolyVertex* d = &sq.verts[3];
    zVECTOR3 n(1, 0, -1);
    n.Normalize();
    zCPolygon front, back;
    std::vector<zCPolyVertex*> made;
    sq.poly.SplitByPlane(zTPlane3D{0.0f, n}, front, back, &made);
    ASSERT_EQ(made.size(), 4u);  // a', c', c'', a''
    ASSERT_EQ(front.GetNumVertices(), 7);
    ASSERT_EQ(back.GetNumVertices(), 7);
    const std::array<zCPolyVertex*, 7> frontOrder = {a, made[0], b, made[1], c, made[2], made[3]};
    const std::array<zCPolyVertex*, 7> backOrder = {a, made[0], made[1], c, made[2], d, made[3]};
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(front.GetPolyVertex(k), frontOrder[k]) << k;
        EXPECT_EQ(back.GetPolyVertex(k), backOrder[k]) << k;
    }
    EXPECT_TRUE(Near(made[0]->position, a->position));
    EXPECT_TRUE(Near(made[1]->position, c->position));
    EXPECT_EQ(front.GetPlane().normal, sq.poly.GetPlane().normal);
}

TEST(PolygonTest, SplitInterpolatesFeatures) {
    PolyFixture sq({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 4}});
    zCPolyFeature f0, f1;
    f0.staticLight = zRGBA(0, 255, 10, 255);
    f1.staticLight = zRGBA(255, 0, 10, 255);
    f0.texU = 0.0f;
    f1.texU = 1.0f;
    f0.normal = zVECTOR3(0, 1, 0);
    f1.normal = zVECTOR3(0, 1, 0);
    sq.poly.AssignFeature(0, f0);
    sq.poly.AssignFeature(1, f1);
    zCPolygon front, back;
    std::vector<zCPolyVertex*> made;
    sq.poly.SplitByPlane(zTPlane3D{1.0f, zVECTOR3(1, 0, 0)}, front, back, &made);
    ASSERT_EQ(back.GetNumVertices(), 4);
    ASSERT_EQ(back.GetPolyVertex(1), made[0]);
    const zCPolyFeature& cut = *back.GetFeature(1);  // t = 0.25 on edge 0 -> 1
    EXPECT_EQ(cut.staticLight.r, 62);
    EXPECT_EQ(cut.staticLight.g, 255 - 63);  // 255 + (-255 * 63 >> 8) = 255 - 63
    EXPECT_EQ(cut.staticLight.b, 10);
    EXPECT_EQ(cut.dynamicLight, cut.staticLight);
    EXPECT_FLOAT_EQ(cut.texU, 0.25f);
    EXPECT_TRUE(Near(made[0]->position, zVECTOR3(1, 0, 0)));
}

TEST(PolygonTest, EdgesAndMeasures) {
    PolyFixture sq({{0, 0, 0}, {2, 0, 0}, {2, 0, 2}, {0, 0, 2}});
    zCPolyVertex* v = sq.verts.data();
    EXPECT_TRUE(sq.poly.HasEdge(&v[0], &v[1]));
    EXPECT_FALSE(sq.poly.HasEdge(&v[1], &v[0]));
    EXPECT_TRUE(sq.poly.HasEdge(&v[3], &v[0]));  // closing edge
    zCPolygon other;
    zCPolyVertex extra;
    other.AssignTriangle(&v[1], &v[0], &extra);  // shares the edge reversed
    EXPECT_TRUE(sq.poly.SharesEdgeWith(other));
    EXPECT_TRUE(other.SharesEdgeWith(sq.poly));
    EXPECT_FLOAT_EQ(sq.poly.ComputeArea(), 4.0f);
    EXPECT_FLOAT_EQ(sq.poly.LongestEdge(), 2.0f);
    EXPECT_TRUE(Near(sq.poly.ComputeCenter(), zVECTOR3(1, 0, 1)));
    zCPolygon empty;
    EXPECT_EQ(empty.ComputeCenter(), zVECTOR3(0, 0, 0));
    EXPECT_FALSE(empty.HasEdge(nullptr, nullptr));
    EXPECT_GT(empty.ComputeBounds().mins.x, empty.ComputeBounds().maxs.x);
}

TEST(PolygonTest, RecenterTexCoords) {
    struct Case {
        float u0, u1, shift;
    };
    const Case cases[] = {{3.2f, 4.6f, -3.0f}, {-4.6f, -3.2f, 3.0f}, {0.2f, 0.9f, 0.0f}};
    for (const Case& c : cases) {
        PolyFixture tri({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
        tri.poly.SetVertexUV(0, zVECTOR2(c.u0, 0));
        tri.poly.SetVertexUV(1, zVECTOR2(c.u1, 0));
        tri.poly.SetVertexUV(2, zVECTOR2(c.u0, 0));
        tri.poly.RecenterTexCoords();
        EXPECT_FLOAT_EQ(tri.poly.GetFeature(1)->texU, c.u1 + c.shift) << c.u0;
    }
}

TEST(PolygonTest, FrameChangesRevertWithCameraOnly) {
    zCPolyVertex v;
    v.position = zVECTOR3(1, 2, 3);
    zCPolyFeature f;
    f.staticLight = zRGBA(5, 5, 5);
    zCPolygon::AddFrameChangeHeight(&v);
    v.position.y = 7;
    zCPolygon::AddFrameChangeHeight(&v);  // already recorded: keeps the first height
    zCPolygon::AddFrameChangeOffset(&v, 0.5f);
    zCPolygon::AddFrameChangeLight(&f);
    f.staticLight = zRGBA(200, 0, 0);
    // No camera, then a camera whose object is in no world: the lists stay.
    zCPolygon::RevertFrameChanges();
    EXPECT_EQ(v.position.x, 1.5f);
    zCWorld* world = new zCWorld();
    zCVob* eye = new zCVob();
    zCViewCamera camera;
    camera.SetCameraVob(eye);
    camera.MakeActive();
    zCPolygon::RevertFrameChanges();
    EXPECT_EQ(v.position.x, 1.5f);
    world->InsertVob(eye);
    zCPolygon::RevertFrameChanges();
    EXPECT_EQ(v.position, zVECTOR3(1, 2, 3));
    EXPECT_EQ(f.staticLight, zRGBA(5, 5, 5));
    zCViewCamera::activeCam = nullptr;
    camera.SetCameraVob(nullptr);
    world->DetachVob(eye);
    eye->Release();
    world->Release();
}

TEST(PolygonTest, RayAndSegmentTests) {
    // Clockwise seen from above: the front faces +y.
    PolyFixture tri({{0, 0, 0}, {1, 0, 0}, {0, 0, 1}});
    PolyFixture quad({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}});
    ASSERT_TRUE(Near(tri.poly.GetNormal(), zVECTOR3(0, 1, 0)));
    ASSERT_TRUE(Near(quad.poly.GetNormal(), zVECTOR3(0, 1, 0)));
    struct Case {
        const zCPolygon* poly;
        zVECTOR3 start, ray;
        bool ray1, seg;
    };
    const Case cases[] = {
        {&tri.poly, {0.2f, 5, 0.2f}, {0, -10, 0}, true, true},
        {&tri.poly, {0.2f, -5, 0.2f}, {0, 10, 0}, false, true},  // from behind
        {&tri.poly, {0.2f, 0, 0.2f}, {0, -10, 0}, false, true},  // starts on the plane
        // Exactly corner 0: a shared corner belongs to the polygon on its
        // greater-coordinate side, here this one.
        {&tri.poly, {0, 5, 0}, {0, -10, 0}, true, true},
        {&tri.poly, {1, 5, 0}, {0, -10, 0}, false, false},  // corner 1: its neighbour's
        {&tri.poly, {0.5f, 5, 0.5f}, {0, -10, 0}, false, false},  // the long edge: its neighbour's
        {&tri.poly, {0.2f, 5, 0.2f}, {0, -5, 0}, true, true},  // ends on the plane
        {&tri.poly, {0.2f, 5, 0.2f}, {0, -4, 0}, false, false},  // stops short
        {&tri.poly, {0.2f, 5, 0.2f}, {3, 0, 0}, false, false},  // parallel
        {&quad.poly, {0.5f, 5, 0.5f}, {0, -10, 0}, true, true},
        {&quad.poly, {0.5f, -5, 0.5f}, {0, 10, 0}, false, true},
        {&quad.poly, {1.5f, 5, 0.5f}, {0, -10, 0}, false, false},
    };
    for (const Case& c : cases) {
        zVECTOR3 hit;
        float alpha;
        EXPECT_EQ(c.poly->RayIntersection(c.start, c.ray, hit, alpha), c.ray1) << c.start.x << "," << c.start.y;
        EXPECT_EQ(c.poly->SegmentIntersection(c.start, c.ray, hit, alpha), c.seg) << c.start.x << "," << c.start.y;
    }
}

TEST(PolygonTest, BoxSphereAndEdgeTests) {
    PolyFixture quad({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}});
    ASSERT_TRUE(Near(quad.poly.GetNormal(), zVECTOR3(0, 1, 0)));
    struct BoxCase {
        zTAlignedBox3D box;
        bool hit;
    };
    const BoxCase boxes[] = {
        {{{-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}}, true},  // inside the polygon
        {{{-3, -1, -3}, {3, 1, 3}}, true},                    // holds the polygon
        {{{0.5f, -1, 0.5f}, {3, 1, 3}}, true},                // over a corner
        {{{-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}}, false},        // touches the plane from the front
        {{{2, -1, 2}, {3, 1, 3}}, false},                     // beside
    };
    for (const BoxCase& c : boxes) EXPECT_EQ(quad.poly.IntersectsBox(c.box), c.hit) << c.box.mins.x;

    zTBoundingSphere3D sphere;
    sphere.center = zVECTOR3(0, 0.5f, 0);
    sphere.radius = 1;
    EXPECT_TRUE(quad.poly.IntersectsSphere(sphere));
    sphere.center = zVECTOR3(1.5f, -0.2f, 0);  // behind, near an edge
    EXPECT_TRUE(quad.poly.IntersectsSphere(sphere));
    sphere.center = zVECTOR3(3, 0, 0);
    EXPECT_FALSE(quad.poly.IntersectsSphere(sphere));

    PolyFixture wall({{0, -1, -0.5f}, {0, 1, -0.5f}, {0, 1, 0.5f}, {0, -1, 0.5f}});
    EXPECT_TRUE(quad.poly.EdgesIntersect(wall.poly));
    PolyFixture far({{5, -1, -0.5f}, {5, 1, -0.5f}, {5, 1, 0.5f}, {5, -1, 0.5f}});
    EXPECT_FALSE(quad.poly.EdgesIntersect(far.poly));

    PolyFixture above({{-0.5f, 3, 0.5f}, {0.5f, 3, 0.5f}, {0.5f, 3, -0.5f}, {-0.5f, 3, -0.5f}});
    EXPECT_TRUE(above.poly.OverlapsProjected(quad.poly, zVECTOR3(0, 1, 0)));
    PolyFixture aside({{4.5f, 3, 0.5f}, {5.5f, 3, 0.5f}, {5.5f, 3, -0.5f}, {4.5f, 3, -0.5f}});
    EXPECT_FALSE(aside.poly.OverlapsProjected(quad.poly, zVECTOR3(0, 1, 0)));
}

// A terrain quad merged from two near-coplanar triangles has corners off its
// plane (here by up to a unit), while a ray stops where it meets the plane
// inside the outline. Every box holding such a segment must meet the
// polygon, or a body resting on the plane drops through the ground: the
// collision gathers level polygons by box before it tests the ray.
TEST(PolygonTest, ABoxMeetsANonPlanarPolygonWhereverItsRayTestStops) {
    PolyFixture quad({{-1600, -1, 1800}, {-1800, 1, 1800}, {-1800, 0, 1600}, {-1600, -1, 1600}});
    ASSERT_GT(quad.poly.GetNormal().y, 0.99f);
    // The fall seen on the demo terrain: 0.15 units over the plane, all
    // corners above the whole box.
    const zVECTOR3 start(-1623.18701f, -1.5731802f, 1609.19958f), end(-1623.3219f, -7.61560869f, 1607.85791f);
    zVECTOR3 hit;
    float alpha;
    ASSERT_TRUE(quad.poly.RayIntersection(start, end - start, hit, alpha));
    zTAlignedBox3D box(start, start);
    box.AddPoint(end);
    EXPECT_TRUE(quad.poly.IntersectsBox(box));
    // Short downward and slanted segments all over the quad and past its
    // borders.
    int hits = 0;
    for (int a = 0; a <= 24; ++a)
        for (int b = 0; b <= 24; ++b) {
            const zVECTOR3 from(-1810 + a * 9.0f, 3.0f - 0.3f * static_cast<float>((a * 7 + b) % 13), 1590 + b * 9.0f);
            const zVECTOR3 ray(static_cast<float>(b % 5) - 2, -4.0f - static_cast<float>(a % 3), 0.5f * (a % 4));
            if (!quad.poly.RayIntersection(from, ray, hit, alpha)) continue;
            ++hits;
            zTAlignedBox3D swept(from, from);
            swept.AddPoint(from + ray);
            EXPECT_TRUE(quad.poly.IntersectsBox(swept)) << from.x << ", " << from.y << ", " << from.z;
        }
    EXPECT_GT(hits, 100);
}

TEST(PolygonTest, ABoxHoldingASmallPolygonMeetsIt) {
    // A triangle near one corner of the box: no edge reaches a face of the
    // box and no diagonal of the box crosses it.
    PolyFixture tri({{8, 0.5f, 1}, {9, 0.5f, 1}, {9, 0.5f, 2}});
    const zTAlignedBox3D box(zVECTOR3(0, 0, 0), zVECTOR3(10, 10, 10));
    EXPECT_TRUE(tri.poly.IntersectsBox(box));
    // Moved out of the box it misses it.
    const zTAlignedBox3D beside(zVECTOR3(0, 0, 3), zVECTOR3(10, 10, 10));
    EXPECT_FALSE(tri.poly.IntersectsBox(beside));
}

}  // namespace
