// Construction of the compile-time tree: split and stop rules, spanning
// polygons, twin leafs, statistics, and the compiled level's round trip.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/tests/bspbuild_testsupport.h"
#include "engine/spatial/zBspPortalQuad.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>

using bsptest::AddQuad;

namespace {

// A level mesh and material made in the test.
struct MeshFixture {
    zCMesh* mesh = new zCMesh;
    zCMaterial* material = new zCMaterial("STONE");
    ~MeshFixture() {
        mesh->Release();
        material->Release();
    }
    zCPolygon* Floor(float x0, float z0, float x1, float z1, float y = 0) {
        return AddQuad(mesh, {x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, {0, 1, 0}, material);
    }
    // A wall in the plane z = z from x0 to x1, facing -z.
    zCPolygon* WallZ(float x0, float x1, float z, float y0 = 0, float y1 = 100) {
        return AddQuad(mesh, {x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {0, 0, -1}, material);
    }
    // A wall in the plane x = x, facing along `facing`.
    zCPolygon* WallX(float x, float z0, float z1, float facing, float y0 = 0, float y1 = 100) {
        return AddQuad(mesh, {x, y0, z0}, {x, y1, z0}, {x, y1, z1}, {x, y0, z1}, {facing, 0, 0}, material);
    }
    void Build(zCBspBuildTree& build, int mode) {
        build.SetMode(mode);
        build.mesh = mesh;
        build.BuildTree(1.0f);
    }
};

TEST(BspBuildTest, OutdoorCellsStopBelowAMillionSquareUnits) {
    struct Case {
        float width;  // x extent of the level (z is 1000)
        bool childrenSplit;
    } cases[] = {{1998.0f, false}, {2000.0f, true}};
    for (const Case& c : cases) {
        MeshFixture f;
        // A floor of 100-unit tiles (whole polygons everywhere).
        for (float x = 0; x < c.width - 1; x += c.width / 20)
            for (float z = 0; z < 1000; z += 100) f.Floor(x, z, x + c.width / 20, z + 100);
        zCBspBuildTree build;
        f.Build(build, zCBspTree::zBSP_MODE_OUTDOOR);
        ASSERT_FALSE(build.root->IsLeaf()) << c.width;
        EXPECT_EQ(build.root->plane.normal, zVECTOR3(1, 0, 0)) << c.width;
        EXPECT_EQ(!build.root->front->IsLeaf(), c.childrenSplit) << c.width;
        EXPECT_EQ(!build.root->back->IsLeaf(), c.childrenSplit) << c.width;
        EXPECT_EQ(build.root->CountPolyRefs(), f.mesh->GetNumPoly()) << "tiles never span a split";
    }
}

TEST(BspBuildTest, OutdoorNodesStopWhenTooFewPolygonsAreWhole) {
    // Walls across the whole level are shared by both halves of the root;
    // small tiles in the front half stay whole; sector polygons do not count.
    struct Case {
        int walls, wholeTiles, sectorTiles;
        bool frontSplit;
    } cases[] = {
        {5, 0, 0, false},  // all shared
        {7, 2, 0, true},  // 2 whole among 9
        {5, 1, 0, false},  // 1 among 6
        {5, 1, 4, false},  // sector polygons change nothing
    };
    for (const Case& c : cases) {
        MeshFixture f;
        for (int w = 0; w < c.walls; ++w) f.WallZ(0, 4000, 1000.0f * w / (c.walls - 1));
        for (int t = 0; t < c.wholeTiles; ++t) f.Floor(3000.0f + 100 * t, 300, 3050.0f + 100 * t, 350);
        for (int t = 0; t < c.sectorTiles; ++t)
            f.Floor(3000.0f + 100 * t, 600, 3050.0f + 100 * t, 650)->flags |= zCPolygon::FLAG_SECTOR_POLY;
        // The back half differs from the front one (else the twins merge).
        f.Floor(100, 300, 150, 350);
        f.Floor(100, 600, 150, 650)->flags |= zCPolygon::FLAG_SECTOR_POLY;
        zCBspBuildTree build;
        f.Build(build, zCBspTree::zBSP_MODE_OUTDOOR);
        ASSERT_FALSE(build.root->IsLeaf()) << c.walls << " walls, " << c.wholeTiles << " tiles, " << build.statKilled;
        ASSERT_NE(build.root->front, nullptr);
        EXPECT_EQ(!build.root->front->IsLeaf(), c.frontSplit) << c.walls << " walls, " << c.wholeTiles << " tiles";
        // Every wall is listed in both halves.
        EXPECT_EQ(build.root->back->CountPolyRefs(), c.walls + 2);
    }
}

TEST(BspBuildTest, IndoorCellsStopAtFourPolygonsOrBelowTheVolume) {
    struct Case {
        float length;  // x extent of the level (y and z are 500)
        int frontPolys;
        bool frontSplit;
    } cases[] = {{1000.0f, 4, false}, {1000.0f, 5, true}, {999.8f, 5, false}};
    for (const Case& c : cases) {
        MeshFixture f;
        // Corner posts fix the level's box; small tiles fill the front half.
        f.Floor(0, 0, 10, 10, 0);
        f.Floor(c.length - 10, 490, c.length, 500, 500);
        for (int i = 0; i < c.frontPolys - 1; ++i) f.Floor(600.0f + 50 * i, 100, 640.0f + 50 * i, 140, 100);
        zCBspBuildTree build;
        f.Build(build, zCBspTree::zBSP_MODE_INDOOR);
        ASSERT_FALSE(build.root->IsLeaf());
        ASSERT_EQ(build.root->front->CountPolyRefs(), c.frontPolys);
        EXPECT_EQ(!build.root->front->IsLeaf(), c.frontSplit) << c.length << " " << c.frontPolys;
        // Indoor boxes are the cells.
        EXPECT_EQ(build.root->front->bbox.mins.x, c.length * 0.5f);
    }
}

TEST(BspBuildTest, SplitAxisAndPolygonsInTheSplitPlane) {
    // Equal x and z extents: along z outdoors; a cube: along z indoors.
    for (int mode : {zCBspTree::zBSP_MODE_OUTDOOR, zCBspTree::zBSP_MODE_INDOOR}) {
        MeshFixture f;
        f.Floor(0, 0, 1000, 1000, 0);
        f.Floor(0, 0, 1000, 1000, 1000);
        zCBspBuildTree build;
        f.Build(build, mode);
        EXPECT_EQ(build.root->plane.normal, zVECTOR3(0, 0, 1)) << mode;
        EXPECT_FLOAT_EQ(build.root->plane.distance, 500.0f);
    }
    // Walls in the plane x = 1000 go to the side they face; they are used.
    MeshFixture f;
    f.Floor(0, 0, 2000, 500, 0);
    zCPolygon* facingFront = f.WallX(1000, 0, 200, 1);
    zCPolygon* facingBack = f.WallX(1000, 300, 500, -1);
    zCBspBuildTree build;
    f.Build(build, zCBspTree::zBSP_MODE_INDOOR);
    ASSERT_EQ(build.root->plane.normal, zVECTOR3(1, 0, 0));
    auto holds = [](const zCBspBuildNode* node, const zCPolygon* poly) {
        for (const zCPolygon* p : node->polyList)
            if (p == poly) return true;
        return false;
    };
    EXPECT_TRUE(holds(build.root->front, facingFront));
    EXPECT_FALSE(holds(build.root->back, facingFront));
    EXPECT_TRUE(holds(build.root->back, facingBack));
    EXPECT_FALSE(holds(build.root->front, facingBack));
}

TEST(BspBuildTest, SpanningWallsGoOnlyWhereTheyReach) {
    // Outdoor level 4000 x 1000: the root splits at x = 2000, the front half
    // at z = 500. A wall crossing z = 500 but only at x <= 1500 (the back half
    // of the root) never reaches the front half's cells.
    MeshFixture f;
    for (float x = 0; x < 4000; x += 200)
        for (float z = 0; z < 1000; z += 200) f.Floor(x, z, x + 200, z + 200);
    const zCPolygon* wall =
        AddQuad(f.mesh, {1000, 0, 200}, {1500, 0, 800}, {1500, 100, 800}, {1000, 100, 200}, {1, 0, -1}, f.material);
    const zCPolygon* across = f.WallZ(0, 4000, 500);
    zCBspBuildTree build;
    f.Build(build, zCBspTree::zBSP_MODE_OUTDOOR);
    int wallRefs = 0, acrossRefs = 0, wallInFront = 0;
    std::vector<std::pair<const zCBspBuildNode*, bool>> stack{{build.root, false}};
    while (!stack.empty()) {
        auto [node, underFront] = stack.back();
        stack.pop_back();
        for (const zCPolygon* p : node->polyList) {
            if (p == wall) ++wallRefs, wallInFront += underFront ? 1 : 0;
            if (p == across) ++acrossRefs;
        }
        if (node->front) stack.push_back({node->front, underFront || node == build.root});
        if (node->back) stack.push_back({node->back, underFront});
    }
    EXPECT_GE(wallRefs, 1);
    EXPECT_EQ(wallInFront, 0);
    EXPECT_GE(acrossRefs, 2) << "a wall along a split is shared";
}

TEST(BspBuildTest, TwinLeafsMergeOutdoorsOnlyAndEmptyMeshes) {
    for (int mode : {zCBspTree::zBSP_MODE_OUTDOOR, zCBspTree::zBSP_MODE_INDOOR}) {
        MeshFixture f;
        for (int w = 0; w < 4; ++w) f.WallZ(0, 4000, 1000.0f * w / 3);
        zCBspBuildTree build;
        f.Build(build, mode);
        if (mode == zCBspTree::zBSP_MODE_OUTDOOR) {
            EXPECT_TRUE(build.root->IsLeaf());
            EXPECT_EQ(build.statKilled, 1);
            EXPECT_EQ(build.root->CountPolyRefs(), 4);
        } else {
            EXPECT_FALSE(build.root->IsLeaf());
            EXPECT_EQ(build.root->CountLeafs(), 2);
            EXPECT_EQ(build.root->CountNodes(), 3);
        }
    }
    MeshFixture f;
    zCBspBuildTree build;
    f.Build(build, zCBspTree::zBSP_MODE_OUTDOOR);
    ASSERT_NE(build.root, nullptr);
    EXPECT_TRUE(build.root->IsLeaf());
    EXPECT_EQ(build.root->CountPolyRefs(), 0);
    EXPECT_EQ(build.statMinDepth, 0);
    EXPECT_EQ(build.statMaxDepth, 0);
}

TEST(BspBuildTest, LeafPortalsJoinNeighbouringLeafs) {
    MeshFixture f;
    for (float x = 0; x < 1000; x += 100) {
        f.Floor(x, 0, x + 100, 500, 0);
        f.Floor(x, 0, x + 100, 500, 500);
    }
    zCBspBuildTree build;
    build.SetMode(zCBspTree::zBSP_MODE_INDOOR);
    build.portalize = 1;
    build.mesh = f.mesh;
    build.BuildTree(1.0f);
    ASSERT_GT(build.root->CountLeafs(), 2);
    ASSERT_EQ(build.leafPortals.size(), build.leafPortalNodes.size());
    EXPECT_EQ(build.statPortals, static_cast<int>(build.leafPortals.size()));
    int acrossRoot = 0;
    for (size_t i = 0; i < build.leafPortals.size(); ++i) {
        const auto [front, back] = build.leafPortalNodes[i];
        ASSERT_TRUE(front && back && front->IsLeaf() && back->IsLeaf());
        const zCPolygon* portal = build.leafPortals[i];
        ASSERT_GE(portal->GetNumVertices(), 3);
        bool onRoot = true;
        for (int k = 0; k < portal->GetNumVertices(); ++k) onRoot = onRoot && portal->GetVertex(k).x == 500.0f;
        if (onRoot) {
            ++acrossRoot;
            EXPECT_GE(front->cellBox.mins.x, 500.0f);
            EXPECT_LE(back->cellBox.maxs.x, 500.0f);
        }
    }
    EXPECT_GE(acrossRoot, 1) << build.statPortals << " portals, " << build.root->CountLeafs() << " leafs";
    // The nodes' lists hold the level's polygons alone again, so the run-time
    // tree never takes a portal that goes with the build.
    zCBspBuildTree plain;
    plain.SetMode(zCBspTree::zBSP_MODE_INDOOR);
    plain.mesh = f.mesh;
    plain.BuildTree(1.0f);
    EXPECT_EQ(build.root->CountPolyRefs(), plain.root->CountPolyRefs());
    zCBspTree tree;
    tree.BuildFromCompileTree(build);
    for (int i = 0; i < tree.GetNumPolys(); ++i) EXPECT_EQ(tree.GetPolyRefList()[i]->GetPortalKind(), 0) << i;
    build.FreeNodes();
    EXPECT_TRUE(build.leafPortals.empty());
}

TEST(BspBuildTest, BadPolygonsAreLeftOutWithOneFault) {
    MeshFixture f;
    f.Floor(0, 0, 1000, 1000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    f.Floor(0, 0, nan, 10);
    f.Floor(0, 0, 10, inf);
    testsupport::LogCapture log;
    zCBspTree tree;
    tree.Build(f.mesh, zCBspTree::zBSP_MODE_INDOOR);
    EXPECT_EQ(tree.GetMesh()->GetNumPoly(), 1);
    EXPECT_EQ(log.Count("D: BSP: 2 polygon(s) with invalid corners left out of the tree"), 1);
    // Huge coordinates end as a coarse tree, never as a runaway build.
    MeshFixture huge;
    for (int i = 0; i < 8; ++i) huge.WallZ(-1e30f, 1e30f, static_cast<float>(i) * 1e29f, -1e30f, 1e30f);
    zCBspTree hugeTree;
    hugeTree.Build(huge.mesh, zCBspTree::zBSP_MODE_INDOOR);
    EXPECT_GT(hugeTree.GetNumLeafs(), 1);
}

TEST(BspBuildTest, CompiledLevelsRoundTripAndTraceAsBefore) {
    for (int mode : {zCBspTree::zBSP_MODE_OUTDOOR, zCBspTree::zBSP_MODE_INDOOR}) {
        bspbuildtest::OutdoorHouse level;
        zCBspTree tree;
        // A second build replaces the first one with its sectors.
        tree.Build(level.mesh, static_cast<zCBspTree::zTBspTreeMode>(mode));
        tree.Build(level.mesh, static_cast<zCBspTree::zTBspTreeMode>(mode));
        ASSERT_GT(tree.GetNumLeafs(), 4) << mode;
        EXPECT_EQ(tree.GetSectorList().size(), mode == zCBspTree::zBSP_MODE_OUTDOOR ? 1u : 2u);
        std::vector<uint8_t> block;
        tree.SaveBIN(block);
        zCBspTree loaded;
        size_t consumed = 0;
        ASSERT_EQ(loaded.LoadBIN(block.data(), block.size(), 0, consumed), 1) << mode;
        EXPECT_EQ(loaded.GetNumLeafs(), tree.GetNumLeafs());
        EXPECT_EQ(loaded.GetNumNodes(), tree.GetNumNodes());
        EXPECT_EQ(loaded.GetNumPolys(), tree.GetNumPolys());
        EXPECT_EQ(loaded.GetSectorList().size(), tree.GetSectorList().size());
        std::vector<uint8_t> again;
        loaded.SaveBIN(again);
        EXPECT_EQ(again, block) << mode;
        // Rays down onto the terrain from a grid of points hit the same places.
        for (float x = 50; x < 3000; x += 370)
            for (float z = 50; z < 3000; z += 410) {
                zVECTOR3 a, b;
                zCPolygon *pa = nullptr, *pb = nullptr;
                const bool ha = tree.TraceRay({x, 2000, z}, {x, -2000, z}, 0x20, a, pa, nullptr);
                const bool hb = loaded.TraceRay({x, 2000, z}, {x, -2000, z}, 0x20, b, pb, nullptr);
                ASSERT_EQ(ha, hb) << x << " " << z;
                if (ha) {
                    EXPECT_NEAR((a - b).Length(), 0.0f, 0.01f);
                }
            }
    }
}

// Writes the fuzz seeds of the level compile when asked to.
TEST(BspBuildTest, WritesFuzzSeeds) {
    const char* dir = std::getenv("VELKOR_WRITE_FUZZ_SEEDS");
    if (!dir) GTEST_SKIP() << "no seed folder given";
    const std::filesystem::path folder = std::filesystem::path(dir) / "bspcompile";
    std::filesystem::create_directories(folder);
    auto write = [&](const char* name, zCMesh* mesh) {
        std::vector<uint8_t> bytes;
        mesh->SaveMSH(bytes);
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    bspbuildtest::OutdoorHouse small(6, 3, true);
    write("outdoor_house.msh", small.mesh);
    bspbuildtest::IndoorRooms rooms;
    write("indoor_rooms.msh", rooms.mesh);
    bspbuildtest::OutdoorHouse stilts(3, 2, false);
    write("terrain_walls.msh", stilts.mesh);
}

}  // namespace

// A portal quad is a 20000 x 20000 square on its plane with the shared dummy
// material; unlinking takes it out of the lists of both its nodes.
TEST(BspPortalQuadTest, SquareOnThePlaneAndUnlinkedFromBothSides) {
    struct Case {
        zVECTOR3 normal;
        zVECTOR3 firstCorner;
    };
    // Reference axis z for normals mostly along x or y, x for z.
    const Case cases[] = {{zVECTOR3(0, 1, 0), zVECTOR3(10000, 100, -10000)},
                          {zVECTOR3(1, 0, 0), zVECTOR3(100, -10000, -10000)},
                          {zVECTOR3(0, 0, 1), zVECTOR3(-10000, 10000, 100)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.normal.x + 2 * c.normal.y + 4 * c.normal.z);
        zTBspPortalQuad portal;
        portal.value = 5;
        zCBspTree::MakePortalQuad(portal, zTPlane3D{100.0f, c.normal});
        ASSERT_EQ(portal.poly.GetNumVertices(), 4);
        EXPECT_EQ(portal.poly.GetPortalKind(), 1);
        EXPECT_EQ(portal.poly.flags & ~zCPolygon::PORTAL_KIND_MASK, 0x10);  // the others as constructed
        ASSERT_NE(portal.poly.GetMaterial(), nullptr);
        EXPECT_EQ(portal.poly.GetMaterial()->GetObjectName(), "Z_PORTALDUMMYMAT");
        EXPECT_EQ(portal.frontNode, nullptr);
        EXPECT_EQ(portal.backNode, nullptr);
        EXPECT_EQ(portal.value, -1);
        EXPECT_EQ(portal.poly.GetPlane().normal, c.normal);
        EXPECT_EQ(portal.poly.GetPlane().distance, 100.0f);
        const zVECTOR3 first = portal.poly.GetVertex(0);
        EXPECT_NEAR(first.x, c.firstCorner.x, 1e-2f);
        EXPECT_NEAR(first.y, c.firstCorner.y, 1e-2f);
        EXPECT_NEAR(first.z, c.firstCorner.z, 1e-2f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(portal.poly.GetVertex(i) * c.normal, 100.0f, 1e-2f);  // on the plane
            const zVECTOR3 side = portal.poly.GetVertex((i + 1) % 4) - portal.poly.GetVertex(i);
            EXPECT_NEAR(side.Length(), 20000.0f, 1e-1f);
        }
    }
    zCBspBuildNode front, back;
    zTBspPortalQuad portal;
    zCBspTree::MakePortalQuad(portal, zTPlane3D{0.0f, zVECTOR3(0, 1, 0)});
    zCPolygon other;
    front.polyList = {&other, &portal.poly, &portal.poly};
    front.refFlags = {zCBspBuildNode::REF_WHOLE, zCBspBuildNode::REF_USED_AS_SPLITTER, 0};
    back.polyList = {&portal.poly};
    portal.frontNode = &front;
    portal.backNode = &back;
    zCBspTree::UnlinkPortalQuad(portal);
    // The first entry naming it goes, with its flags.
    EXPECT_EQ(front.polyList, (std::vector<zCPolygon*>{&other, &portal.poly}));
    EXPECT_EQ(front.refFlags, (std::vector<uint8_t>{zCBspBuildNode::REF_WHOLE, 0}));
    EXPECT_TRUE(back.polyList.empty());
    portal.backNode = nullptr;  // a missing side is passed over
    zCBspTree::UnlinkPortalQuad(portal);
    EXPECT_EQ(front.polyList, std::vector<zCPolygon*>{&other});
    front.polyList.clear();
    front.refFlags.clear();
}
