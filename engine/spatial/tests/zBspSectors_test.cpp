// Outdoor sectors and portals, indoor portals and rooms: what the level
// compile makes of "P:" materials.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/spatial/tests/bspbuild_testsupport.h"
#include "engine/spatial/zBspIndoor.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using bspbuildtest::AddQuadEdgeFirst;

namespace {

// A mesh released with the test (meshes are counted objects).
struct OwnedMesh {
    // The reference from new is given back with Release rather than delete. Tests declare their
    // materials before this object, so the mesh is released while those still exist.
    zCMesh* mesh = new zCMesh;
    ~OwnedMesh() { mesh->Release(); }
};

// A polygon without a material yields an empty name. The text is copied into the returned string,
// so it does not depend on the material afterwards.
std::string NameOf(const zCPolygon* poly) {
    return poly->GetMaterial() ? poly->GetMaterial()->GetObjectName().c_str() : "";
}

// Matches by prefix: rfind with position 0 can succeed only at the start of the name. "HOUSEWALL"
// therefore does not find "S:HOUSE_HOUSEWALL", which lets the tests see that a polygon has changed
// its material. The result keeps mesh order and is empty when nothing matches.
std::vector<zCPolygon*> PolysNamed(const zCMesh* mesh, const std::string& prefix) {
    std::vector<zCPolygon*> found;
    for (int i = 0; i < mesh->GetNumPoly(); ++i)
        if (NameOf(mesh->Poly(i)).rfind(prefix, 0) == 0) found.push_back(mesh->Poly(i));
    return found;
}

// ---- outdoor ---------------------------------------------------------------------------------------

TEST(BspOutdoorSectorTest, DoorOfAHouseLeadsOutdoorsAndTheHouseGetsItsMaterials) {
    // Nothing follows the underscore in the door's name "P:HOUSE_", so HOUSE is the front sector
    // and the back sector stays null, meaning outdoors. The house polygons move to a material
    // named after the sector and their old one, which is why no plain HOUSEWALL may be left.
    bspbuildtest::OutdoorHouse level(12);
    zCBspTree tree;
    tree.Build(level.mesh, zCBspTree::zBSP_MODE_OUTDOOR);
    ASSERT_EQ(tree.GetSectorList().size(), 1u);
    zTBspSector* house = tree.FindSectorByName("HOUSE");
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(tree.FindSectorByName(""), nullptr);
    ASSERT_EQ(house->portalList.size(), 1u);
    zCPolygon* door = house->portalList[0];
    EXPECT_EQ(NameOf(door), "P:HOUSE_");
    EXPECT_EQ(door->GetPortalKind(), 1);
    EXPECT_TRUE(door->IsSectorPoly());
    EXPECT_EQ(door->GetMaterial()->sectorFront, house);
    EXPECT_EQ(door->GetMaterial()->sectorBack, nullptr) << "leads outdoors";
    EXPECT_EQ(door->GetMaterial()->GetAlphaBlendFunc(), zRND_ALPHA_FUNC_BLEND);
    // Every house polygon but the door is now a sector polygon of HOUSE.
    const auto inside = PolysNamed(tree.GetMesh(), "S:HOUSE_HOUSEWALL");
    // Adds up to 21 polygons; the door is not among them, as its name begins with "P:".
    EXPECT_EQ(inside.size(), 3u + 3u + 2u * 2 + 6u + 5u);  // floor, ceiling, sides, back, front
    for (const zCPolygon* poly : inside) {
        EXPECT_TRUE(poly->IsSectorPoly());
        EXPECT_EQ(poly->GetMaterial()->sectorFront, house);
    }
    EXPECT_TRUE(PolysNamed(tree.GetMesh(), "HOUSEWALL").empty());
    for (const zCPolygon* poly : PolysNamed(tree.GetMesh(), "GRASS")) ASSERT_FALSE(poly->IsSectorPoly());
    EXPECT_FALSE(house->leafList.empty());
    // The ghost occluder is an occluder of kind 1 that is never drawn.
    const auto ghost = PolysNamed(tree.GetMesh(), "GHOSTOCCLUDER");
    ASSERT_EQ(ghost.size(), 1u);
    // The mask covers the two kind bits and the bits 0x04 and 0x40. The result 0x45 means kind 1
    // with both of the others set.
    EXPECT_EQ(ghost[0]->flags & 0x47, 0x45);
}

// Size decides between kinds 1 and 2: a large area or a single long edge is enough for 2, while
// 100 x 200 stays at 1. The same 100 x 200 under a "PN:" name becomes 3, so there the name
// decides.
TEST(BspOutdoorSectorTest, PortalKindsAndOneMaterialInTwoSectors) {
    struct Case {
        const char* name;
        float width, height;
        int kind;
    } cases[] = {
        {"P:A_", 1000, 500, 2},  // area 500000
        {"P:B_", 600, 1000.0f / 600, 2},  // area 1000, one edge of 600
        {"P:C_", 100, 200, 1},
        {"PN:D_", 100, 200, 3},
    };
    bspbuildtest::Materials materials;
    OwnedMesh owned;
    zCMesh& source = *owned.mesh;
    float x = 0;
    for (const Case& c : cases) {
        AddQuadEdgeFirst(&source, {x, 0, 0}, {x + c.width, 0, 0}, {x + c.width, c.height, 0}, {x, c.height, 0},
                         {0, 0, 1}, materials.Get(c.name));
        // A gap of 100 keeps neighbouring portals from sharing an edge.
        x += c.width + 100;
    }
    // Two houses of one wall material.
    bspbuildtest::AddHouse(&source, materials, 5000, 0, "M", "P:HA_");
    bspbuildtest::AddHouse(&source, materials, 6000, 0, "M", "P:HB_");
    zCBspBuildTree build;
    build.SetMode(zCBspTree::zBSP_MODE_OUTDOOR);
    zMATRIX4 identity;
    identity.SetToIdentity();
    build.AddMesh(source, identity);
    build.BuildTree(1.0f);
    // Works on the tree that BuildTree has just made, so the two calls cannot change places. The
    // test drives the steps itself in order to look at the build's own mesh and sector list.
    build.CreateBspSectors();
    for (const Case& c : cases) {
        const auto portal = PolysNamed(build.mesh, c.name);
        ASSERT_EQ(portal.size(), 1u) << c.name;
        EXPECT_EQ(portal[0]->GetPortalKind(), c.kind) << c.name;
    }
    // Four single portals and two houses make six. The list follows the order in which the portals
    // were added, so index 3 is D, the one with the "PN:" name.
    ASSERT_EQ(build.sectorList.size(), 6u);
    EXPECT_EQ(build.sectorList[3]->isPNSector, 1);
    // Both houses have the same shape, so their shares must be equal. The shared material M has to
    // be split into one per sector, with no polygon left on the original.
    EXPECT_EQ(PolysNamed(build.mesh, "S:HA_M").size(), PolysNamed(build.mesh, "S:HB_M").size());
    EXPECT_FALSE(PolysNamed(build.mesh, "S:HA_M").empty());
    EXPECT_TRUE(PolysNamed(build.mesh, "M").empty());
}

TEST(BspOutdoorSectorTest, FloodStopsAtSharedAndFlippedEdgesAndAtPortals) {
    // A portal at x = 0 facing +x over a row of floor tiles before a back
    // wall; the third tile is flipped, or a fourth polygon shares its edge.
    enum Variant {
        // Plain lets the flood run on, Flipped turns the normal of the third tile downwards, and
        // Doubled puts an upright polygon on the edge at x = 200, so that three polygons meet
        // there.
        Plain,
        Flipped,
        Doubled
    };
    for (Variant variant : {Plain, Flipped, Doubled}) {
        bspbuildtest::Materials materials;
        OwnedMesh owned;
        zCMesh& source = *owned.mesh;
        zCMaterial* floor = materials.Get("FLOOR");
        // Its lower edge at x = 0 is also the first edge of the first floor tile, which is where
        // the flood can enter the row.
        AddQuadEdgeFirst(&source, {0, 0, 0}, {0, 0, 100}, {0, 200, 100}, {0, 200, 0}, {1, 0, 0},
                         materials.Get("P:ROOM_"));
        AddQuadEdgeFirst(&source, {0, 0, 0}, {100, 0, 0}, {100, 0, 100}, {0, 0, 100}, {0, 1, 0}, floor);
        AddQuadEdgeFirst(&source, {100, 0, 0}, {200, 0, 0}, {200, 0, 100}, {100, 0, 100}, {0, 1, 0}, floor);
        AddQuadEdgeFirst(&source, {200, 0, 0}, {300, 0, 0}, {300, 0, 100}, {200, 0, 100},
                         {0, variant == Flipped ? -1.0f : 1.0f, 0}, floor);
        if (variant == Doubled)
            AddQuadEdgeFirst(&source, {200, 0, 0}, {200, 0, 100}, {200, 50, 100}, {200, 50, 0}, {-1, 0, 0}, floor);
        // The tiles end at x = 300, so this wall shares no edge with them.
        AddQuadEdgeFirst(&source, {350, 0, 0}, {350, 0, 100}, {350, 200, 100}, {350, 200, 0}, {-1, 0, 0}, floor);
        zCBspBuildTree build;
        build.SetMode(zCBspTree::zBSP_MODE_OUTDOOR);
        zMATRIX4 identity;
        identity.SetToIdentity();
        build.AddMesh(source, identity);
        build.BuildTree(1.0f);
        build.CreateBspSectors();
        ASSERT_EQ(build.sectorList.size(), 1u);
        // Indices follow the order of adding: 0 is the portal, 1 to 3 are the tiles. The doubling
        // polygon is added after them so that these numbers hold in all three variants.
        EXPECT_TRUE(build.mesh->Poly(1)->IsSectorPoly()) << variant;
        EXPECT_TRUE(build.mesh->Poly(2)->IsSectorPoly()) << variant;
        // The edge at x = 200 lies between tiles 2 and 3, so the first two tiles belong to the
        // sector in any case and the third only when that edge is an ordinary one.
        EXPECT_EQ(build.mesh->Poly(3)->IsSectorPoly(), variant == Plain) << variant;
    }
}

// The door is named "P:_HOUSE", with nothing before the underscore. The sector HOUSE is still
// created and reported once, but it claims no polygons, and the door keeps its portal flag.
TEST(BspOutdoorSectorTest, IllegalPortalsAreAFaultAndTheCompileGoesOn) {
    bspbuildtest::Materials materials;
    OwnedMesh owned;
    zCMesh& source = *owned.mesh;
    bspbuildtest::AddHouse(&source, materials, 0, 0, "WALL", "P:_HOUSE");
    testsupport::LogCapture log;
    zCBspTree tree;
    tree.Build(&source, zCBspTree::zBSP_MODE_OUTDOOR);
    EXPECT_EQ(log.Count("D: zBSP(zCBspTree::CreateBspSectors): Illegal Sector Portals: HOUSE"), 1);
    ASSERT_EQ(tree.GetSectorList().size(), 1u);
    // The bare prefix "S:" covers the material of any sector, not just HOUSE.
    EXPECT_TRUE(PolysNamed(tree.GetMesh(), "S:").empty()) << "the sector stays without polygons";
    const auto door = PolysNamed(tree.GetMesh(), "P:_HOUSE");
    ASSERT_EQ(door.size(), 1u);
    EXPECT_NE(door[0]->flags & zCPolygon::FLAG_PORTAL_SIDE, 0);
}

// Sends a compiled level through SaveBIN and LoadBIN for three forms of door name. The first tree
// is destroyed before the load, so the second has only the bytes in `block` to work from.
TEST(BspOutdoorSectorTest, PortalsOfEveryNameFormLeadIntoTheirSectorAfterALoad) {
    for (const char* doorName : {"P:HOUSE_", "PN:HOUSE_", "PI:HOUSE_"}) {
        bspbuildtest::Materials materials;
        OwnedMesh owned;
        zCMesh& source = *owned.mesh;
        bspbuildtest::AddHouse(&source, materials, 0, 0, "WALL", doorName);
        std::vector<uint8_t> block;
        {
            zCBspTree tree;
            tree.Build(&source, zCBspTree::zBSP_MODE_OUTDOOR);
            ASSERT_NE(tree.FindSectorByName("HOUSE"), nullptr) << doorName;
            tree.SaveBIN(block);
        }
        zCBspTree loaded;
        size_t consumed = 0;
        ASSERT_EQ(loaded.LoadBIN(block.data(), block.size(), 0, consumed), 1);
        // Has to come after the load and before sectorFront is read: the checks below expect the
        // door and the walls to point at the sector object of the loaded tree.
        loaded.RelinkSectorMaterials();
        zTBspSector* house = loaded.FindSectorByName("HOUSE");
        ASSERT_NE(house, nullptr);
        const auto door = PolysNamed(loaded.GetMesh(), doorName);
        ASSERT_EQ(door.size(), 1u) << doorName;
        EXPECT_EQ(door[0]->GetMaterial()->sectorFront, house) << doorName;
        const auto walls = PolysNamed(loaded.GetMesh(), "S:HOUSE_WALL");
        ASSERT_FALSE(walls.empty());
        EXPECT_EQ(walls[0]->GetMaterial()->sectorFront, house);
    }
}

// Only large portals count towards the seven: 6 large and 5 small are eleven portals and still
// give 0, and 3 with 4 makes seven in total but also gives 0.
TEST(BspOutdoorSectorTest, ManyLargePortalsNeedsSeven) {
    bspbuildtest::Materials materials;
    OwnedMesh owned;
    zCMesh& mesh = *owned.mesh;
    struct Case {
        int large, small, expected;
    } cases[] = {{6, 5, 0}, {7, 0, 1}, {3, 4, 0}, {8, 1, 1}};
    for (const Case& c : cases) {
        zTBspSector sector;
        for (int i = 0; i < c.large + c.small; ++i) {
            zCPolygon* poly = mesh.AddPoly();
            // Large portals alternate between kinds 2 and 3, so both must count as large; the rest
            // are kind 1. The polygons need no corners, since the kind sits in the flags.
            poly->flags = static_cast<uint8_t>((poly->flags & ~3) | (i < c.large ? 2 + (i & 1) : 1));
            sector.portalList.push_back(poly);
        }
        EXPECT_EQ(sector.HasManyLargePortals(), c.expected) << c.large;
    }
}

// ---- indoor ---------------------------------------------------------------------------------------

TEST(BspIndoorSectorTest, LeafsWithoutPolygonsTakeTheSectorOfTheFloorBelow) {
    bspbuildtest::IndoorRooms rooms;
    zCBspBuildTree build;
    build.SetMode(zCBspTree::zBSP_MODE_INDOOR);
    zMATRIX4 identity;
    identity.SetToIdentity();
    build.AddMesh(*rooms.mesh, identity);
    zCBspTree tree;
    std::vector<zTIndoorPortal*> portals;
    // Runs before the leaves are put together, because it also supplies a back polygon for the
    // portal, and both have to be in the mesh when the loop below sorts it.
    tree.PrepareIndoorPortals(build.mesh, portals);
    // By hand: room A behind z = 400 with the portals; room B in front,
    // under an empty leaf above y = 250.
    std::vector<zCPolygon*> a, b;
    for (int i = 0; i < build.mesh->GetNumPoly(); ++i) {
        zCPolygon* poly = build.mesh->Poly(i);
        (poly->GetPortalKind() != 0 || poly->ComputeCenter().z < 400 ? a : b).push_back(poly);
    }
    // Has no polygon from which a sector could be read, so its sector must be found by looking
    // down to the floor of room B.
    zCBspBuildNode* empty = bsptest::Leaf({});
    empty->bbox = zTAlignedBox3D(zVECTOR3(150, 260, 550), zVECTOR3(250, 300, 650));
    // The first child lies on the larger side of the split: axis 2 (z) at 400 puts room B first
    // and room A second, and axis 1 (y) at 250 puts the empty leaf above B's polygons.
    build.root = bsptest::Node(2, 400, bsptest::Node(1, 250, empty, bsptest::Leaf(b)), bsptest::Leaf(a));
    tree.BuildFromCompileTree(build);
    tree.CreateIndoorPortals(portals);
    ASSERT_EQ(tree.GetSectorList().size(), 2u);
    // Side 0 is the sector in front of the portal, here room B, and side 1 the one behind it.
    const zTBspSector* front = portals[0]->sideSector[0];
    const zTBspSector* back = portals[0]->sideSector[1];
    auto holds = [](const zTBspSector* sector, const zTBspLeaf* leaf) {
        return std::find(sector->leafList.begin(), sector->leafList.end(), leaf) != sector->leafList.end();
    };
    // The point is the middle of the box given to the empty leaf. The two asserts after it make
    // sure that the lookup really ended in the leaf without polygons.
    const zTBspLeaf* emptyLeaf = tree.FindLeafOfPoint(zVECTOR3(200, 280, 600));
    ASSERT_NE(emptyLeaf, nullptr);
    ASSERT_EQ(emptyLeaf->numPolys, 0);
    EXPECT_TRUE(holds(front, emptyLeaf)) << "the floor of room B lies below it";
    EXPECT_FALSE(holds(back, emptyLeaf));
    // The portal records belong to the caller, who deletes them once the sectors have been made
    // and checked.
    for (zTIndoorPortal* p : portals) delete p;
}

// Two portals face each other at y = 0 and y = 200 over the same square, with no floor between
// them. A search downwards from this leaf can therefore meet nothing but a portal, which is
// reported once.
TEST(BspIndoorSectorTest, ALeafBetweenTwoPortalsIsAFault) {
    bspbuildtest::Materials materials;
    OwnedMesh owned;
    zCMesh& source = *owned.mesh;
    AddQuadEdgeFirst(&source, {1100, 0, 100}, {1300, 0, 100}, {1300, 0, 300}, {1100, 0, 300}, {0, 1, 0},
                     materials.Get("P:BELOW"));
    AddQuadEdgeFirst(&source, {1100, 200, 100}, {1300, 200, 100}, {1300, 200, 300}, {1100, 200, 300}, {0, -1, 0},
                     materials.Get("P:ABOVE"));
    zCBspBuildTree build;
    build.SetMode(zCBspTree::zBSP_MODE_INDOOR);
    zMATRIX4 identity;
    identity.SetToIdentity();
    build.AddMesh(source, identity);
    zCBspTree tree;
    std::vector<zTIndoorPortal*> portals;
    tree.PrepareIndoorPortals(build.mesh, portals);
    ASSERT_EQ(portals.size(), 2u);
    // One leaf holding the portals only, the portal facing down listed first.
    build.root =
        bsptest::Leaf({portals[1]->portalPoly, portals[1]->backPoly, portals[0]->portalPoly, portals[0]->backPoly});
    tree.BuildFromCompileTree(build);
    // Starts here so that only messages from CreateIndoorPortals are counted.
    testsupport::LogCapture log;
    tree.CreateIndoorPortals(portals);
    EXPECT_EQ(log.Count("D: BSP: INDOOR: downRay hits Portal !"), 1);
    for (zTIndoorPortal* p : portals) delete p;
}

// The same rooms with an empty portal name: no portals means no sectors, and the polygons keep -1,
// the index for belonging to none.
TEST(BspIndoorSectorTest, WithoutPortalMaterialsNothingIsClaimed) {
    bspbuildtest::IndoorRooms rooms("");
    zCBspTree tree;
    tree.Build(rooms.mesh, zCBspTree::zBSP_MODE_INDOOR);
    EXPECT_TRUE(tree.GetSectorList().empty());
    EXPECT_TRUE(tree.GetPortalPolyList().empty());
    for (int i = 0; i < tree.GetMesh()->GetNumPoly(); ++i) ASSERT_EQ(tree.GetMesh()->Poly(i)->sectorIndex, -1);
}

// Takes the compile step by step instead of calling Build, because the portal records in `portals`
// are needed for the checks. The portals are prepared first, then the tree is built and converted,
// and the sectors are created last.
TEST(BspIndoorSectorTest, OneDoorMakesTwoRoomsAndNamesTheSectorBehindIt) {
    bspbuildtest::IndoorRooms rooms;
    zCBspBuildTree build;
    build.SetMode(zCBspTree::zBSP_MODE_INDOOR);
    zMATRIX4 identity;
    identity.SetToIdentity();
    build.AddMesh(*rooms.mesh, identity);
    zCBspTree tree;
    std::vector<zTIndoorPortal*> portals;
    tree.PrepareIndoorPortals(build.mesh, portals);
    build.BuildTree(1.0f);
    tree.BuildFromCompileTree(build);
    tree.CreateIndoorPortals(portals);

    ASSERT_EQ(portals.size(), 1u);
    zTIndoorPortal* portal = portals[0];
    ASSERT_EQ(tree.GetSectorList().size(), 2u);
    ASSERT_EQ(tree.GetPortalPolyList().size(), 2u);
    // One door puts two polygons on the list, the portal and right after it the back polygon with
    // the opposite normal.
    EXPECT_EQ(tree.GetPortalPolyList()[0], portal->portalPoly);
    EXPECT_EQ(tree.GetPortalPolyList()[1], portal->backPoly);
    EXPECT_EQ(portal->backPoly->GetNumVertices(), 4);
    EXPECT_EQ(portal->backPoly->GetNormal(), -portal->portalPoly->GetNormal());
    const zTBspSector* front = portal->sideSector[0];  // room B (z > 400)
    const zTBspSector* back = portal->sideSector[1];  // room A
    ASSERT_NE(front, back);
    // The index on a portal polygon names where it leads, not where it is seen from: the side
    // facing room B carries the index of room A, and the back polygon the reverse.
    EXPECT_EQ(portal->portalPoly->sectorIndex, back->sectorIndex) << "the portal names the sector behind it";
    EXPECT_EQ(portal->backPoly->sectorIndex, front->sectorIndex);
    // The passage halves share corners with the portal: they border it.
    EXPECT_GE(portal->borderPolys.size(), 8u);
    // Room polygons carry the sector of their room.
    int inA = 0, inB = 0;
    for (int i = 0; i < build.mesh->GetNumPoly(); ++i) {
        const zCPolygon* poly = build.mesh->Poly(i);
        if (poly->GetPortalKind() != 0) continue;
        const float z = poly->ComputeCenter().z;
        // Polygons between z = 390 and 410 lie at the door and are left out, so the two counts
        // cover those that clearly belong to one room.
        if (z < 390) {
            ASSERT_EQ(poly->sectorIndex, back->sectorIndex) << z;
            ++inA;
        } else if (z > 410) {
            ASSERT_EQ(poly->sectorIndex, front->sectorIndex) << z;
            ++inB;
        }
    }
    EXPECT_EQ(inA, 16);  // all but the wall at the door
    EXPECT_EQ(inB, 16);
    EXPECT_FALSE(front->leafList.empty());
    EXPECT_FALSE(back->leafList.empty());
    for (zTIndoorPortal* p : portals) delete p;
}

}  // namespace
