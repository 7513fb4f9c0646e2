// The static world: occluder marking and clearing; static lighting: the sun on an outdoor level (lit, grazing, facing away,
// in shadow, water), point and spot lights on an indoor level (range,
// ambient offset, cone, shadow by a wall, saturation), and level components
// of a world without compiled tree.
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/tests/bsp_testsupport.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace bsptest;

namespace {

class LitWorld : public zCWorld {
public:
    void MarkCompiled() { compiled = 1; }
};

// A level of quads in a world whose tree is built from them.
class StaticLightTest : public ::testing::Test {
protected:
    void SetUp() override {
        mesh = new zCMesh;
        material = new zCMaterial("STONE");
        water = new zCMaterial("WATER");
        water->SetMatGroup(zMAT_GROUP_WATER);
        world = new LitWorld;
    }
    void TearDown() override {
        world->Release();
        mesh->Release();
        material->Release();
        water->Release();
    }
    zCPolygon* Quad(float y, float x0, float z0, float x1, float z1, const zVECTOR3& facing, zCMaterial* m) {
        zCPolygon* poly = AddQuad(mesh, {x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}, facing, m);
        polys.push_back(poly);
        return poly;
    }
    zCPolygon* WallZ(float z, float x0, float x1, float y0, float y1, const zVECTOR3& facing) {
        zCPolygon* poly = AddQuad(mesh, {x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, facing, material);
        polys.push_back(poly);
        return poly;
    }
    void Compile(zCBspTree::zTBspTreeMode mode) {
        mesh->CalcBBox3D(true);
        zCBspBuildTree build;
        build.mesh = mesh;
        build.bspTreeMode = mode;
        build.root = KdSplit(polys, 4, 0);
        world->GetBspTree()->BuildFromCompileTree(build);
        world->MarkCompiled();
    }
    zCVobLight* Light(const zVECTOR3& at, float range, zRGBA color, int type = 0) {
        auto* light = new zCVobLight();
        light->GetLightData().lightType = static_cast<uint8_t>(type);
        light->GetLightData().SetRange(range, true);
        light->GetLightData().color = color;
        light->SetWorldPos(at);
        world->InsertVob(light);
        light->Release();
        return light;
    }
    static int Red(const zCPolygon* poly, int corner = 0) { return poly->GetFeature(corner)->staticLight.r; }
    // The byte a light channel of 255 adds at intensity i.
    static int Byte(float i) { return (static_cast<int>(i * 255.0f) * 255) >> 8; }

    zCMesh* mesh = nullptr;
    zCMaterial* material = nullptr;
    zCMaterial* water = nullptr;
    LitWorld* world = nullptr;
    std::vector<zCPolygon*> polys;
};

TEST_F(StaticLightTest, TheSunLightsAnOutdoorLevelAlone) {
    zCPolygon* open = Quad(0, 0, 0, 100, 100, {0, 1, 0}, material);
    zCPolygon* pool = Quad(0, 200, 0, 300, 100, {0, 1, 0}, water);
    zCPolygon* under = Quad(0, 2000, 0, 2100, 100, {0, 1, 0}, material);
    Quad(300, 1500, -1000, 2600, 1000, {0, 1, 0}, material);  // a roof: shadow below it
    zCPolygon* away = Quad(-50, 0, 400, 100, 500, {0, -1, 0}, material);
    Compile(zCBspTree::zBSP_MODE_OUTDOOR);
    Light({50, 50, 50}, 10000, zRGBA(255, 0, 0));  // outdoors only the sun counts
    world->CalcStaticLight(0, nullptr);

    zVECTOR3 sun(0.4495f, -0.866f, -0.2181f);
    sun.Normalize();
    const float facing = -sun.y;  // the floor's normal is up
    EXPECT_EQ(Red(open), Byte((facing * 0.8f) * 0.85f + 0.15f));
    EXPECT_EQ(Red(pool), Byte(facing * 0.85f + 0.15f));  // water is not dimmed
    EXPECT_EQ(Red(under), Byte((facing * 0.25f * 0.8f) * 0.85f + 0.15f));
    EXPECT_EQ(Red(away), Byte(((-facing + 1.0f) * 0.25f) * 0.85f + 0.15f));
    EXPECT_EQ(open->GetFeature(0)->staticLight.g, open->GetFeature(0)->staticLight.r);  // white sun
    // The sun was only borrowed: just the red light is left in the world.
    EXPECT_EQ(world->GetVobCount(), 1);
}

TEST_F(StaticLightTest, PointAndSpotLightsIndoors) {
    zCPolygon* floor = Quad(0, -500, -500, 500, 500, {0, 1, 0}, material);
    zCPolygon* far = Quad(0, 5000, 0, 5100, 100, {0, 1, 0}, material);
    Compile(zCBspTree::zBSP_MODE_INDOOR);
    material->dynLightBias = 0.0f;
    material->dynLightScale = 0.9f;
    Light({0, 100, 0}, 1000, zRGBA(255, 255, 255));
    Light({0, 100, 0}, 1000, zRGBA(255, 255, 255));  // a second one saturates nothing yet
    world->CalcStaticLight(0, nullptr);
    // Corner 0 of the floor is at (-500, 0, -500) or (500, 0, 500): d = sqrt(500000 + 10000).
    const zVECTOR3 corner = floor->GetVertex(0);
    const zVECTOR3 toCorner = corner - zVECTOR3(0, 100, 0);
    const float d = toCorner.Length();
    const float once = (100.0f / d) * 0.9f * (1.0f - d / 1000.0f);
    EXPECT_EQ(Red(floor), 2 * Byte(once));
    EXPECT_EQ(Red(far), 0);  // out of range, no offset

    // Out of range a material's offset still counts, once per light.
    material->dynLightBias = 0.2f;
    world->CalcStaticLight(0, nullptr);
    EXPECT_EQ(Red(far), 2 * Byte(0.2f));
    EXPECT_EQ(Red(floor), std::min(255, 2 * Byte(once + 0.2f)));
}

TEST_F(StaticLightTest, SpotsKeepToTheirConeAndWallsCastShadows) {
    zCPolygon* floor = Quad(0, -100, -100, 100, 100, {0, 1, 0}, material);
    zCPolygon* beside = Quad(0, 400, -100, 600, 100, {0, 1, 0}, material);
    zCPolygon* behind = Quad(0, -100, 400, 100, 600, {0, 1, 0}, material);
    WallZ(300, -200, 200, -10, 200, {0, 0, -1});  // between the light and `behind`
    Compile(zCBspTree::zBSP_MODE_INDOOR);
    // A spot straight down, its cone 60 degrees off its axis.
    zCVobLight* spot = Light({0, 100, 0}, 2000, zRGBA(255, 255, 255), 1);
    spot->GetLightData().spotConeAngle = 60.0f;
    zMATRIX4 down = zMATRIX4::Identity;
    down.m[1][2] = -1.0f, down.m[2][2] = 0.0f;  // forward (z) axis points down
    down.m[2][1] = 1.0f, down.m[1][1] = 0.0f;
    spot->SetWorldMatrix(down);
    spot->SetWorldPos(zVECTOR3(0, 100, 0));
    world->CalcStaticLight(0, nullptr);
    EXPECT_GT(Red(floor), 0);
    EXPECT_EQ(Red(beside), 0);  // outside the cone: untouched

    world->DetachVob(spot);
    Light({0, 100, 0}, 2000, zRGBA(255, 255, 255));
    world->CalcStaticLight(0, nullptr);
    EXPECT_GT(Red(beside), 0);
    EXPECT_EQ(Red(behind), 0);  // the wall shadows it
}

TEST_F(StaticLightTest, LevelComponentsAreLitWithoutACompiledTree) {
    zCPolygon* floor = Quad(0, -100, -100, 100, 100, {0, 1, 0}, material);
    auto* component = new zCVobLevelCompo();
    ASSERT_EQ(component->GetVobType(), zVOB_TYPE_LEVEL_COMPONENT);
    component->SetVisual(mesh);
    component->SetWorldPos(zVECTOR3(1000, 0, 0));
    world->InsertVob(component);
    component->Release();
    Light({1000, 100, 0}, 1000, zRGBA(0, 0, 255));
    world->CalcStaticLight(0, nullptr);
    // The light stands over the component's origin: the corner (±100, 0, ±100) sees it at d = sqrt(30000).
    const float d = std::sqrt(30000.0f);
    const float i = (100.0f / d) * 0.9f * (1.0f - d / 1000.0f);
    EXPECT_EQ(floor->GetFeature(0)->staticLight.b, Byte(i));
    EXPECT_EQ(Red(floor), 0);
}

TEST_F(StaticLightTest, OccludersAreMarkedInCompiledWorldsOnlyAndClearingStartsOver) {
    zCPolygon* wall = WallZ(0, 0, 100, 0, 100, {0, 0, -1});
    zCPolygon* door = WallZ(50, 0, 100, 0, 100, {0, 0, -1});
    zCPolygon* floor = Quad(0, 0, 0, 100, 100, {0, 1, 0}, material);
    wall->flags |= zCPolygon::FLAG_OCCLUDER;
    door->flags |= zCPolygon::FLAG_OCCLUDER | 0x01;  // a portal
    EXPECT_EQ(world->MarkOccluderPolys(), 0);  // not compiled
    Compile(zCBspTree::zBSP_MODE_OUTDOOR);
    EXPECT_EQ(world->MarkOccluderPolys(), 1);
    ASSERT_NE(wall->GetMaterial(), material);
    EXPECT_EQ(wall->GetMaterial()->GetObjectName(), zSTRING("OCCLUDER_POLY_MAT"));
    EXPECT_EQ(wall->GetMaterial()->GetColor().r, 255);
    EXPECT_EQ(wall->GetMaterial()->GetColor().g, 50);
    EXPECT_EQ(door->GetMaterial(), material);
    EXPECT_EQ(floor->GetMaterial(), material);

    auto* box = new zCVob();
    box->SetWorldPos(zVECTOR3(50, 50, 50));
    world->InsertVob(box);
    zCViewCamera camera;
    camera.SetCameraVob(box);
    world->Render(camera);  // the first frame takes the load budget
    ASSERT_EQ(world->GetLoadBudgetPending(), 0);
    world->PlaceVobSubtreeInBsp(nullptr);
    EXPECT_EQ(box->GetFloorPolygon(), floor);
    world->ClearStaticWorld();
    EXPECT_EQ(world->GetCompiled(), 0);
    EXPECT_EQ(world->GetLoadBudgetPending(), 1);
    EXPECT_EQ(box->GetFloorPolygon(), nullptr);  // no level left under it
    camera.SetCameraVob(nullptr);
    zCViewCamera::activeCam = nullptr;
    box->Release();
}

}  // namespace
