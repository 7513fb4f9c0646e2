// Static meshes: registry names, editing, vertex search, fixed shapes,
// boxes and ray tests.
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zTexture.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(MeshTest, NamesAndRegistry) {
    const int before = zCMesh::GetNumMeshes();
    auto* a = new zCMesh;
    auto* b = new zCMesh;
    // A new mesh is named after the number of meshes including itself: a is before + 1 and b is
    // before + 2.
    EXPECT_EQ(b->GetMeshName(), zSTRING("#") + zSTRING(std::to_string(before + 2).c_str()));
    a->SetMeshName("crate.3ds");
    zCMesh* found = zCMesh::FindLoaded("CRATE.3DS");
    zCMesh* again = zCMesh::FindLoaded("Crate.3ds");
    EXPECT_EQ(found, a);
    EXPECT_EQ(again, a);
    // FindLoaded hands out a reference with each hit, so two lookups and the creating one make
    // three. All three must be released before the name disappears from the registry.
    EXPECT_EQ(a->GetRefCtr(), 3);
    found->Release();
    again->Release();
    a->Release();
    EXPECT_EQ(zCMesh::FindLoaded("CRATE.3DS"), nullptr);
    b->Release();
    EXPECT_EQ(zCMesh::GetNumMeshes(), before);
}

TEST(MeshTest, SearchVertexWithAndWithoutIndex) {
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed);
        auto* mesh = new zCMesh;
        for (int k = 0; k < 20; ++k) mesh->AddVertex(zVECTOR3(k * 10.0f, k * 1.0f, -k * 3.0f));
        // The index is switched on after 20 vertices exist and before the target is added, so the
        // search depends on AddVertex keeping a live index up to date.
        if (indexed) zCMesh::SetVertexIndexActive(mesh, true);
        zCPolyVertex* target = mesh->AddVertex(zVECTOR3(5, 5, 5));
        // The tolerance applies to each axis separately: 0.009 off on all three is about 0.0156 in
        // a straight line, yet it matches, while 0.01 off on a single axis does not.
        EXPECT_EQ(mesh->SearchVertex(zVECTOR3(5.009f, 4.991f, 5.009f)), target);
        EXPECT_EQ(mesh->SearchVertex(zVECTOR3(5.01f, 5, 5)), nullptr);
        // A match is returned without adding a vertex, so the count stays at 21; the point at x =
        // 6 matches nothing and makes it 22.
        EXPECT_EQ(mesh->AddVertexSmart(zVECTOR3(5.005f, 5, 5)), target);
        EXPECT_EQ(mesh->GetNumVert(), 21);
        mesh->AddVertexSmart(zVECTOR3(6, 5, 5));
        EXPECT_EQ(mesh->GetNumVert(), 22);
        zCMesh::SetVertexIndexActive(mesh, false);
        mesh->Release();
    }
}

TEST(MeshTest, FixedShapesAndBoxes) {
    struct Case {
        bool twoSided;
        int polys;
    };
    for (const Case c : {Case{false, 1}, Case{true, 2}}) {
        zCMesh* quad = zCMesh::MakeQuad(c.twoSided);
        // The two-sided quad has a second polygon over the same four vertices, so the vertex count
        // does not change with it.
        EXPECT_EQ(quad->GetNumVert(), 4);
        EXPECT_EQ(quad->GetNumPoly(), c.polys);
        EXPECT_TRUE(quad->Poly(0)->GetNormal().IsNearlyEqual(zVECTOR3(0, 0, -1)));  // towards the viewer at -z
        EXPECT_FLOAT_EQ(quad->Poly(0)->GetFeature(1)->texV, 0.99f);  // corner C
        EXPECT_EQ(quad->Poly(0)->GetFeature(1)->normal, quad->Poly(0)->GetNormal());
        EXPECT_TRUE(quad->GetBBox3D().mins.IsNearlyEqual(zVECTOR3(-50, -50, 0)));
        EXPECT_TRUE(quad->GetBBox3D().maxs.IsNearlyEqual(zVECTOR3(50, 50, 0)));
        quad->Release();
    }
    zCMesh* tri = zCMesh::MakeTri();
    EXPECT_EQ(tri->GetNumPoly(), 1);
    tri->Release();

    auto* empty = new zCMesh;
    empty->CalcBBox3D(true);
    // Without vertices there is nothing to enclose, so the box falls back to 0.1 either way around
    // the origin.
    EXPECT_EQ(empty->GetBBox3D(), zTAlignedBox3D(zVECTOR3(-0.1f, -0.1f, -0.1f), zVECTOR3(0.1f, 0.1f, 0.1f)));
    empty->Release();
}

TEST(MeshTest, DeletingPolygonsAndOrphans) {
    auto* mesh = new zCMesh;
    zCPolyVertex* shared = mesh->AddVertex(zVECTOR3(0, 0, 0));
    zCPolyVertex* b = mesh->AddVertex(zVECTOR3(1, 0, 0));
    zCPolyVertex* c = mesh->AddVertex(zVECTOR3(0, 0, 1));
    zCPolyVertex* d = mesh->AddVertex(zVECTOR3(-1, 0, 0));
    zCPolyVertex* e = mesh->AddVertex(zVECTOR3(0, 0, -1));
    mesh->AddPoly(shared, b, c);
    zCPolygon* second = mesh->AddPoly(shared, d, e);
    mesh->AddPoly(b, b, b);  // degenerate
    // Of this triangle's corners, the shared one is still used by the second polygon and b by the
    // degenerate one, so just c is removed and five vertices become four. The later polygons move
    // down by one index and keep their order.
    mesh->DeletePolyAndOrphanVerts(0);
    EXPECT_EQ(mesh->GetNumPoly(), 2);
    EXPECT_EQ(mesh->Poly(0), second);
    EXPECT_EQ(mesh->GetNumVert(), 4);  // c went; b is still used by the degenerate one
    // Removing the degenerate polygon takes away the last use of b, which goes with it: the shared
    // vertex, d and e remain.
    mesh->RemoveDegeneratePolys();
    EXPECT_EQ(mesh->GetNumPoly(), 1);
    EXPECT_EQ(mesh->GetNumVert(), 3);
    mesh->DeletePolyAndOrphanVerts(5);  // beyond the end: nothing
    EXPECT_EQ(mesh->GetNumPoly(), 1);
    mesh->Release();
}

TEST(MeshTest, RayTestsAndMaterials) {
    zCMesh* quad = zCMesh::MakeQuad(false);  // faces -z
    auto* glass = new zCMaterial(zSTRING("glass"));
    glass->alphaFunc = zRND_ALPHA_FUNC_BLEND;
    struct Case {
        int flags;
        zCMaterial* material;
        zVECTOR3 start;
        bool hit;
    };
    // Flag 0x100 makes the ray pass through see-through materials: glass is hit with flags 0 and
    // missed with 0x100. A polygon without material still stops such a ray. The hit normal is
    // checked just for the case that sets 0x80.
    const Case cases[] = {
        {0, nullptr, {0, 0, -10}, true},       {0x1000, nullptr, {0, 0, -10}, true},
        {0, nullptr, {0, 0, 10}, false},       // from behind
        {0x100, nullptr, {0, 0, -10}, true},   // no material: opaque
        {0x100, glass, {0, 0, -10}, false},    // see-through
        {0, glass, {0, 0, -10}, true},         {0x80, nullptr, {10, 10, -10}, true},
    };
    for (const Case& c : cases) {
        quad->SetMaterial(c.material);
        zTTraceRayReport report;
        // The second argument is the whole ray and not a unit direction: from z = -10 it is (0, 0,
        // 20) and ends at z = 10, crossing the quad half way.
        EXPECT_EQ(quad->IntersectRay(c.start, zVECTOR3(0, 0, -c.start.z * 2), c.flags, report), c.hit) << c.flags;
        EXPECT_EQ(report.foundHit, c.hit ? 1 : 0);
        if (c.hit && (c.flags & 0x80)) {
            EXPECT_TRUE(report.foundPolyNormal.IsNearlyEqual(zVECTOR3(0, 0, -1)));
        }
    }
    // A texture with alpha is see-through too.
    struct AlphaTexture : zCTexture {
        int HasAlphaSurface() override { return 1; }
    } alphaTexture;
    auto* leaves = new zCMaterial(zSTRING("leaves"));
    leaves->AssignTexture(&alphaTexture);
    quad->SetMaterial(leaves);
    zTTraceRayReport report;
    EXPECT_FALSE(quad->IntersectRay(zVECTOR3(0, 0, -10), zVECTOR3(0, 0, 20), 0x100, report));
    EXPECT_TRUE(quad->IntersectRay(zVECTOR3(0, 0, -10), zVECTOR3(0, 0, 20), 0, report));
    // The texture is a local object on the stack, so the material must let go of it before the
    // function ends and destroys it.
    leaves->AssignTexture(nullptr);
    leaves->Release();
    quad->SetMaterial(nullptr);
    {
        // The inner scope limits the capture to this check. The quad has one polygon, so exactly
        // one message is expected.
        testsupport::LogCapture log;
        EXPECT_FALSE(quad->CheckForMaterials());
        EXPECT_EQ(log.Count("poly without material"), 1);
    }
    quad->SetMaterial(glass);
    EXPECT_TRUE(quad->CheckForMaterials());
    quad->Release();
    glass->Release();
}

}  // namespace

namespace {

// Two quads sharing the edge along z, the second folded down by `degrees`.
zCMesh* Hinge(float degrees, zCMaterial* a, zCMaterial* b) {
    auto* mesh = new zCMesh;
    const float r = degrees * 3.14159265f / 180.0f;
    zCPolyVertex* p0 = mesh->AddVertex(zVECTOR3(0, 0, 0));
    zCPolyVertex* p1 = mesh->AddVertex(zVECTOR3(0, 0, 10));
    zCPolyVertex* l0 = mesh->AddVertex(zVECTOR3(-10, 0, 0));
    zCPolyVertex* l1 = mesh->AddVertex(zVECTOR3(-10, 0, 10));
    zCPolyVertex* r0 = mesh->AddVertex(zVECTOR3(10 * std::cos(r), -10 * std::sin(r), 0));
    zCPolyVertex* r1 = mesh->AddVertex(zVECTOR3(10 * std::cos(r), -10 * std::sin(r), 10));
    // Both quads go round the same way, so their normals lie on the same side and the angle
    // between them equals the fold. The order makes p0 corner 3 of the first quad and l0 its
    // corner 0, which the smoothing test relies on.
    mesh->AddPoly(l0, l1, p1, p0)->SetMaterial(a);
    mesh->AddPoly(p0, p1, r1, r0)->SetMaterial(b);
    return mesh;
}

TEST(MeshProcessTest, SmoothingByMaterialAngle) {
    auto* m = new zCMaterial(zSTRING("smooth60"));
    auto* other = new zCMaterial(zSTRING("smooth60b"));
    struct Case {
        float degrees;
        zCMaterial* second;
        int mode;
        bool smoothed;
    };
    // The materials' smoothAngle is not set, so 59 and 61 degrees enclose the default limit. Mode
    // 0 also needs the same material on both sides when no tree is given, mode 1 smooths beyond
    // the limit, and mode 2 keeps corners flat even at 30 degrees.
    const Case cases[] = {
        {59, m, 0, true}, {61, m, 0, false}, {30, other, 0, false},  // other material
        {61, m, 1, true}, {30, m, 2, false},
    };
    for (const Case& c : cases) {
        zCMesh* mesh = Hinge(c.degrees, m, c.second);
        mesh->ComputeFeatureNormals(c.mode);
        const zCPolygon* left = mesh->Poly(0);
        const zVECTOR3 shared = left->GetFeature(3)->normal;  // corner p0
        // The mean of two unit normals is shorter than one, about 0.87 at 59 degrees, so this
        // fails if the result is not normalised again.
        EXPECT_NEAR(shared.Length(), 1.0f, 1e-5f);
        EXPECT_EQ(!shared.IsNearlyEqual(left->GetNormal()), c.smoothed) << c.degrees << " mode " << c.mode;
        EXPECT_TRUE(left->GetFeature(0)->normal.IsNearlyEqual(left->GetNormal()));  // unshared corner
        mesh->Release();
    }
    m->Release();
    other->Release();

    zCMesh* quad = zCMesh::MakeQuad(false);
    quad->FillStaticLight(zRGBA(10, 20, 30));
    // Dynamic light starts from a different colour, so the check below can pass only if the static
    // light was really copied.
    quad->FillDynamicLight(zRGBA(1, 1, 1));
    quad->CopyStaticToDynamicLight();
    EXPECT_EQ(quad->Poly(0)->GetFeature(2)->dynamicLight, zRGBA(10, 20, 30));
    quad->ResetStaticLight();
    EXPECT_EQ(quad->Poly(0)->GetFeature(2)->staticLight, zRGBA(0, 0, 0, 255));
    quad->Release();
}

}  // namespace

namespace {

// A row of n unit squares in y = 0, each as two triangles.
zCMesh* TriangleRow(int n, zCMaterial* material, float uJump) {
    auto* mesh = new zCMesh;
    std::vector<zCPolyVertex*> lo, hi;
    for (int x = 0; x <= n; ++x) {
        lo.push_back(mesh->AddVertex(zVECTOR3(static_cast<float>(x), 0, 0)));
        hi.push_back(mesh->AddVertex(zVECTOR3(static_cast<float>(x), 0, 1)));
    }
    for (int x = 0; x < n; ++x) {
        zCPolygon* a = mesh->AddPoly(lo[x], hi[x], hi[x + 1]);
        zCPolygon* b = mesh->AddPoly(lo[x], hi[x + 1], lo[x + 1]);
        // Coordinates follow the positions, so the two triangles agree along their diagonal unless
        // uJump is set. The jump moves just the second triangle's corner at lo[x], which the first
        // one shares: with 0.02 the same vertex has u = x in one and x + 0.02 in the other.
        const zVECTOR2 uv[2][3] = {{{float(x), 0}, {float(x), 1}, {float(x + 1), 1}},
                                   {{float(x) + uJump, 0}, {float(x + 1), 1}, {float(x + 1), 0}}};
        for (int k = 0; k < 3; ++k) {
            a->SetVertexUV(k, uv[0][k]);
            b->SetVertexUV(k, uv[1][k]);
        }
        a->SetMaterial(material);
        b->SetMaterial(material);
    }
    return mesh;
}

TEST(MeshProcessTest, MergesCoplanarTriangles) {
    auto* plain = new zCMaterial(zSTRING("merge_plain"));
    auto* portal = new zCMaterial(zSTRING("P:merge_portal"));
    struct Case {
        int squares;
        zCMaterial* material;
        float uJump;
        int polysAfter;
    };
    // One square's two triangles become a single polygon of four corners. Corners along a straight
    // side are kept, so 12 squares in one outline would need 13 + 13 = 26. Two pieces both count
    // the ends of the cut between them, 28 corners together, and each must stay within
    // zMAX_POLY_VERTS.
    const Case cases[] = {
        {1, plain, 0.0f, 1},    // two triangles into one quad
        {1, plain, 0.02f, 2},   // texture seam blocks it
        {1, portal, 0.02f, 1},  // except for portals
        {12, plain, 0.0f, 2},   // a strip of 26 corners is split: nothing reaches 22
    };
    for (const Case& c : cases) {
        zCMesh* mesh = TriangleRow(c.squares, c.material, c.uJump);
        mesh->ConvertTrisToPolys(false);
        EXPECT_EQ(mesh->GetNumPoly(), c.polysAfter) << c.squares << " " << c.uJump;
        for (int k = 0; k < mesh->GetNumPoly(); ++k) EXPECT_LE(mesh->Poly(k)->GetNumVertices(), zMAX_POLY_VERTS);
        if (c.squares == 1 && c.polysAfter == 1) {
            EXPECT_EQ(mesh->Poly(0)->GetNumVertices(), 4);
        }
        mesh->Release();
    }
    plain->Release();
    portal->Release();
}

}  // namespace

namespace {

// A latitude-longitude sphere over shared vertices (poles not closed).
zCMesh* SphereGrid(int rings, int segments) {
    auto* mesh = new zCMesh;
    std::vector<zCPolyVertex*> v;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segments; ++s) {
            // Theta runs from 0.3 to 2.8, leaving both poles open. The last column, at a full
            // turn, repeats the positions of the first with vertices of its own, so u can be 0 on
            // one side of the seam and 1 on the other.
            const float theta = 0.3f + 2.5f * r / rings, phi = 6.2831853f * s / segments;
            v.push_back(mesh->AddVertex(zVECTOR3(100 * std::sin(theta) * std::cos(phi), 100 * std::cos(theta),
                                                 100 * std::sin(theta) * std::sin(phi))));
        }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            // A ring has segments + 1 vertices, which is the step to the same column one ring on.
            // With 12 segments quad 0 has corners 0, 1, 14 and 13, and vertex 14 gets u = 1/12
            // and, with 6 rings, v = 1/6.
            const int i = r * (segments + 1) + s;
            zCPolygon* poly = mesh->AddPoly(v[i], v[i + 1], v[i + segments + 2], v[i + segments + 1]);
            const int corner[4] = {i, i + 1, i + segments + 2, i + segments + 1};
            for (int k = 0; k < 4; ++k) {
                const int index = corner[k];
                poly->SetVertexUV(k, zVECTOR2(static_cast<float>(index % (segments + 1)) / segments,
                                              static_cast<float>(index / (segments + 1)) / rings));
            }
        }
    return mesh;
}

zCMesh* Cube() {
    auto* mesh = new zCMesh;
    zCPolyVertex* c[8];
    for (int k = 0; k < 8; ++k)
        c[k] = mesh->AddVertex(zVECTOR3((k & 1) ? 1.0f : -1.0f, (k & 2) ? 1.0f : -1.0f, (k & 4) ? 1.0f : -1.0f));
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}};
    for (const auto& q : quads) mesh->AddPoly(c[q[0]], c[q[1]], c[q[2]], c[q[3]]);
    return mesh;
}

TEST(MeshProcessTest, SharedFeatureTable) {
    zCMesh* cube = Cube();
    cube->ComputeFeatureNormals(2);
    std::vector<std::vector<uint32_t>> corners;
    // Mode 2 leaves flat normals, so the three faces meeting at a cube corner need three separate
    // entries: 8 x 3 = 24.
    EXPECT_EQ(cube->ShareFeatureTable(corners).size(), 24u);  // three per corner
    cube->Release();

    zCMesh* sphere = SphereGrid(6, 12);
    auto* smooth = new zCMaterial(zSTRING("sphere_smooth"));
    sphere->SetMaterial(smooth);
    sphere->ComputeFeatureNormals(1);
    // The index list is filled anew for the sphere. Its corners at one vertex agree in normal and
    // texture coordinates, so 7 rings of 13 vertices give 91 entries for 72 quads. The seam adds
    // no more, since it already has separate vertices.
    const std::vector<zCPolyFeature> table = sphere->ShareFeatureTable(corners);
    EXPECT_EQ(static_cast<int>(table.size()), sphere->GetNumVert());  // one per vertex
    EXPECT_EQ(corners[0][1], corners[1][0]);
    // Sharing for real: the corners point into one block, and back.
    sphere->ShareFeatures();
    EXPECT_EQ(sphere->GetNumFeat(), sphere->GetNumVert());
    EXPECT_EQ(sphere->Poly(0)->GetFeature(1), sphere->Poly(1)->GetFeature(0));
    // Copied by value, because unsharing gives the corners features of their own again and a
    // reference into the shared block could not be used afterwards.
    const zVECTOR3 normal = sphere->Poly(0)->GetFeature(1)->normal;
    sphere->UnshareFeatures();
    EXPECT_EQ(sphere->GetNumFeat(), 0);
    EXPECT_NE(sphere->Poly(0)->GetFeature(1), sphere->Poly(1)->GetFeature(0));
    EXPECT_EQ(sphere->Poly(1)->GetFeature(0)->normal, normal);
    sphere->Release();
    smooth->Release();
}

TEST(MeshProcessTest, MergeMeshWeldsVertices) {
    for (bool skip : {false, true}) {
        zCMesh* mesh = SphereGrid(4, 8);
        zCMesh* copy = SphereGrid(4, 8);
        const int verts = mesh->GetNumVert(), polys = mesh->GetNumPoly();
        // The switch is static and affects merges everywhere, so it is put back right after the
        // call, before the first check.
        zCMesh::s_skipVertexWeld = skip;
        mesh->MergeMesh(*copy, zMATRIX4::Identity);
        zCMesh::s_skipVertexWeld = false;
        EXPECT_EQ(mesh->GetNumPoly(), 2 * polys);
        // The copy lands exactly on the mesh. With welding, its 45 vertices find partners and the
        // count stays at 45; without, it becomes 90. The mesh's own doubled seam vertices are not
        // joined to each other, otherwise the count would drop below 45.
        EXPECT_EQ(mesh->GetNumVert(), skip ? 2 * verts : verts);
        if (!skip) {
            // The copy's polygons follow the existing ones, so index polys is its first quad, and
            // its corner must now point to the vertex the mesh already had.
            EXPECT_EQ(mesh->Poly(polys)->GetPolyVertex(0), mesh->Poly(0)->GetPolyVertex(0));
        }
        copy->Release();
        mesh->Release();
    }
}

}  // namespace
