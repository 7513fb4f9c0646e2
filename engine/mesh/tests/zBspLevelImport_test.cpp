// Levels in the published BSP format: faces, materials by facing, the
// engine's axes and scale, light entities, damaged files.
#include "engine/mesh/zBspLevelImport.h"
#include "engine/mesh/tests/zBspLevel_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/world/zWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <cstring>

namespace {

// Imports small levels from memory and checks the mesh, the lights and the log. A level comes from
// bsplevel::Room, is laid out as file bytes by Bytes() and goes to LoadQuakeBspFromMemory; damage
// is done either to the Level before that or to the finished bytes. The expected numbers rest on
// one conversion: Quake (x, y, z) becomes (x, z, y) times 3.4, so 100 units become 340. The tests
// own the meshes and worlds they make and give them back with Release.
bool SameName(const zSTRING& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

TEST(BspLevelImportTest, FacesGetMaterialsByFacingInEngineSpace) {
    const std::vector<uint8_t> bytes = bsplevel::Room().Bytes();
    auto* mesh = new zCMesh;
    ASSERT_TRUE(LoadQuakeBspFromMemory(bytes.data(), bytes.size(), mesh, nullptr, "ROOM.BSP"));
    EXPECT_EQ(mesh->GetMeshName(), "ROOM.BSP");
    // The three faces have 12 corners, but corners at one place are one vertex, which leaves the
    // room's 7.
    EXPECT_EQ(mesh->GetNumVert(), 7);
    ASSERT_EQ(mesh->GetNumPoly(), 3);
    struct Case {
        const char* material;
        zVECTOR3 normal;
    };
    // The third plane is Quake (0, 1, 0), but its face lies on the back side: the normal turns to
    // (0, -1, 0) and, with y and z swapped, to (0, 0, -1).
    const Case cases[] = {
        {".BSPMat2", zVECTOR3(0, 1, 0)}, {".BSPMat3", zVECTOR3(1, 0, 0)}, {".BSPMat1", zVECTOR3(0, 0, -1)}};
    for (int p = 0; p < 3; ++p) {
        const zCPolygon* poly = mesh->Poly(p);
        ASSERT_EQ(poly->GetNumVertices(), 4) << p;
        EXPECT_TRUE(SameName(poly->GetMaterial()->GetObjectName(), cases[p].material))
            << p << " " << poly->GetMaterial()->GetObjectName();
        EXPECT_EQ(poly->GetNormal(), cases[p].normal) << p;
    }
    // The floor: Quake (100, 0, 0) is at (340, 0, 0); the corners wind so
    // that the plane computed from them faces the given way, and the
    // distance is scaled.
    const zCPolygon* floor = mesh->Poly(0);
    // The first surface edge is -1, so edge 1 (v0 to v1) runs backwards and the outline starts at
    // v1, Quake (100, 0, 0).
    EXPECT_EQ(floor->GetVertex(0), zVECTOR3(340, 0, 0));
    EXPECT_EQ(floor->GetVertex(2), zVECTOR3(0, 0, 340));
    EXPECT_FLOAT_EQ(mesh->Poly(1)->GetPlane().distance, 340.0f);
    EXPECT_FLOAT_EQ(mesh->Poly(2)->GetPlane().distance, -340.0f);
    zTPlane3D given = floor->GetPlane();
    zCPolygon* copy = mesh->Poly(0);
    copy->ComputePlane();
    EXPECT_NEAR(copy->GetNormal().y, given.normal.y, 1e-6f);
    EXPECT_EQ(floor->GetMaterial()->GetColor().r, 128);
    EXPECT_EQ(mesh->GetBBox3D().maxs, zVECTOR3(340, 340, 340));

    // Material names are unique: a second import while the first one's
    // materials live shares them; afterwards it makes its own again.
    auto* again = new zCMesh;
    ASSERT_TRUE(LoadQuakeBspFromMemory(bytes.data(), bytes.size(), again, nullptr, "ROOM.BSP"));
    EXPECT_EQ(again->Poly(0)->GetMaterial(), mesh->Poly(0)->GetMaterial());
    // One polygon in each of the two meshes uses this material, hence 2.
    EXPECT_EQ(again->Poly(0)->GetMaterial()->GetRefCtr(), 2);
    mesh->Release();
    mesh = new zCMesh;
    // This must come before the third import: while again lives, its polygons keep the old
    // materials and the count below would be 2.
    again->Release();
    ASSERT_TRUE(LoadQuakeBspFromMemory(bytes.data(), bytes.size(), mesh, nullptr, "ROOM.BSP"));
    EXPECT_EQ(mesh->Poly(0)->GetMaterial()->GetRefCtr(), 1);
    EXPECT_EQ(mesh->Poly(0)->GetMaterial()->GetObjectName(), ".BSPMAT2");
    mesh->Release();
}

TEST(BspLevelImportTest, LightEntitiesBecomeStaticLights) {
    const std::vector<uint8_t> bytes = bsplevel::Room().Bytes();
    auto* world = new zCWorld;
    auto* mesh = new zCMesh;
    std::vector<zTBspLevelLight> lights;
    ASSERT_TRUE(LoadQuakeBspFromMemory(bytes.data(), bytes.size(), mesh, world, "ROOM.BSP", &lights));
    ASSERT_EQ(lights.size(), 2u);
    EXPECT_EQ(lights[0].position, zVECTOR3(34, 102, 68));
    // 300 * 3.4; the second light has no "light" key and gets 884.
    EXPECT_FLOAT_EQ(lights[0].range, 1020.0f);
    EXPECT_EQ(lights[1].position, zVECTOR3(-34, 17, 0));
    EXPECT_FLOAT_EQ(lights[1].range, 884.0f);
    mesh->Release();
    world->Release();
    // A light opened while another is open closes that one with 884.
    const auto two = ReadBspLevelLights("\"classname\" \"light\"\n\"classname\" \"light_torch\"\n\"light\" \"10\"\n");
    // This text has no braces, so the second classname alone ends the first light. The second one
    // gets 10 * 3.4 = 34.
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FLOAT_EQ(two[0].range, 884.0f);
    EXPECT_FLOAT_EQ(two[1].range, 34.0f);
}

TEST(BspLevelImportTest, OversizedFacesStrayEdgesAndBrokenPlanes) {
    bsplevel::Level level = bsplevel::Room();
    bsplevel::Face big{0, 0, {}};
    // All 22 surface edges exist, so only the number of corners can keep this face out; the other
    // three faces must still load.
    for (int i = 0; i < 22; ++i) big.surfEdges.push_back(1 + i % 4);
    level.faces.push_back(big);
    // The wall's second surface edge names no edge: its corner is dropped.
    level.faces[1].surfEdges[1] = 4000;
    // A plane without a unit normal is taken from the corners.
    level.planes[0] = {0, 0, 0, 0};
    const std::vector<uint8_t> bytes = level.Bytes();
    auto* mesh = new zCMesh;
    ASSERT_TRUE(LoadQuakeBspFromMemory(bytes.data(), bytes.size(), mesh, nullptr, "ROOM.BSP"));
    ASSERT_EQ(mesh->GetNumPoly(), 3);
    EXPECT_EQ(mesh->Poly(1)->GetNumVertices(), 3);
    EXPECT_EQ(mesh->Poly(0)->GetNormal(), zVECTOR3(0, 1, 0));
    mesh->Release();
}

TEST(BspLevelImportTest, DamagedFilesAreRefusedWithOneFault) {
    const std::vector<uint8_t> good = bsplevel::Room().Bytes();
    // Copies the sound file and overwrites 4 bytes; memcpy is used because the entity text comes
    // first and can leave later lumps unaligned.
    const auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> bytes = good;
        std::memcpy(&bytes[at], &value, 4);
        return bytes;
    };
    uint32_t modelOffset, faceOffset, edgeOffset, vertexOffset;
    // The directory starts after the 4-byte version, with 8 bytes per lump: offset, then length.
    std::memcpy(&vertexOffset, &good[4 + 8 * 3], 4);
    std::memcpy(&modelOffset, &good[4 + 8 * 14], 4);
    std::memcpy(&faceOffset, &good[4 + 8 * 7], 4);
    std::memcpy(&edgeOffset, &good[4 + 8 * 12], 4);
    bsplevel::Level noModel = bsplevel::Room();
    std::vector<uint8_t> withoutModel = noModel.Bytes();
    const uint32_t zero = 0;
    std::memcpy(&withoutModel[4 + 8 * 14 + 4], &zero, 4);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    };
    // Offsets inside the lumps pick single fields: model + 56 is the first face and + 60 the face
    // count, after 14 values of 4 bytes. 0x00070001 makes edge 1 run from vertex 1 to vertex 7,
    // one past the last, and 0x7F000000 is a finite float of about 1.7e38.
    const Case cases[] = {
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 100), "shorter than its header"},
        {"lump past the end", patched(4 + 8 * 3 + 4, 0x7FFFFFF0u), "lump 3 lies outside the file"},
        {"edge past the vertices", patched(edgeOffset + 4, 0x00070001u), "names a vertex outside"},
        {"model faces past the lump", patched(modelOffset + 60, 40), "faces lie outside the face lump"},
        {"negative first face", patched(modelOffset + 56, 0xFFFFFFFFu), "faces lie outside the face lump"},
        {"plane past the lump", patched(faceOffset, 0x00000009u), "names a plane outside"},
        {"edges past the surface edges", patched(faceOffset + 4, 1000), "outside the surface edge lump"},
        {"no world model", withoutModel, "no world model"},
        {"vertex out of range", patched(vertexOffset + 4, 0x7F000000u), "is not a number or out of range"},
    };
    for (const Case& c : cases) {
        // A refused file must leave the mesh empty and log one Fault; a fresh capture per case
        // keeps the counts apart.
        testsupport::LogCapture log;
        auto* mesh = new zCMesh;
        EXPECT_FALSE(LoadQuakeBspFromMemory(c.bytes.data(), c.bytes.size(), mesh, nullptr, "BAD.BSP")) << c.what;
        EXPECT_EQ(mesh->GetNumPoly(), 0) << c.what;
        EXPECT_EQ(mesh->GetNumVert(), 0) << c.what;
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), 1) << c.what;
        EXPECT_EQ(log.Count(c.message), 1) << c.what;
        mesh->Release();
    }
}

}  // namespace
