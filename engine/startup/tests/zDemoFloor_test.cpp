// The ground of the compiled demo level: every point of its terrain, room
// and corridor floors has a floor polygon under it, with or without a ray
// cache, also on the seams and corners between polygons; a character walked
// over the terrain along and across every seam keeps its floor in every
// frame.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zRayCache.h"
#include "engine/startup/tests/zDemo_testsupport.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobMisc.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A character's shape without a model: 60 wide, 180 high, origin in the middle.
class BodyVisual : public zCVisual {
public:
    bool Render(zTRenderContext&) override { return true; }
    zTAlignedBox3D GetBounds() override { return zTAlignedBox3D(zVECTOR3(-30, -90, -30), zVECTOR3(30, 90, 30)); }
    zSTRING GetVisualName() override { return "BODY"; }
};

class DemoFloorTest : public demotest::DemoRootTest {
protected:
    void SetUp() override {
        DemoRootTest::SetUp();
        if (HasFatalFailure()) return;
        zCTexture::ResetTextureSystem();
        zCVob::InitVobSystem();
        zCMesh* level = zCMesh::LoadByName("DEMOLEVEL.3DS");
        ASSERT_NE(level, nullptr);
        world = new zCWorld;
        auto* compo = new zCVobLevelCompo;
        world->InsertVob(compo);
        compo->SetVisual(level);
        compo->Release();
        level->Release();
        world->CompileWorld(1, 1.0f, 1, 0, nullptr);
        ASSERT_GT(world->GetBspTree()->GetNumLeafs(), 1);
    }
    void TearDown() override {
        if (world) world->Release();
        zCVob::CleanupVobSystem();
        DemoRootTest::TearDown();
    }

    // The floor straight under (x, z) seen from high above, through `cache`
    // when one is given.
    zCPolygon* FloorUnder(float x, float z, zCRayCache* cache, float& y) {
        zCBspTree* tree = world->GetBspTree();
        if (cache) tree->SetNextRayCache(cache);
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        if (!tree->TraceRay(zVECTOR3(x, 2000, z), zVECTOR3(x, -2000, z), zTRACERAY_POLY_NEAREST, hit, poly, nullptr))
            return nullptr;
        y = hit.y;
        return poly;
    }

    zCWorld* world = nullptr;
};

// The level's walkable areas, in steps of 50 units: the grid meets every
// seam of the terrain's 200-unit cells and the floors' 100-unit cells, and
// their corners.
struct Area {
    const char* name;
    float x0, x1, z0, z1;
};
constexpr Area kAreas[] = {
    {"terrain", -1950, 1950, 1250, 5150},
    {"room", -350, 350, -350, 350},
    {"corridor", -50, 50, 450, 1150},
};

TEST_F(DemoFloorTest, EveryPointOfTheTerrainAndTheFloorsHasAFloorPolygonUnderIt) {
    zCRayCache cache;
    for (const Area& area : kAreas) {
        int missed = 0, cachedMissed = 0, differ = 0, points = 0;
        for (float x = area.x0; x <= area.x1; x += 50.0f)
            for (float z = area.z0; z <= area.z1; z += 50.0f) {
                ++points;
                float plainY = 0, cachedY = 0;
                zCPolygon* plain = FloorUnder(x, z, nullptr, plainY);
                zCPolygon* cached = FloorUnder(x, z, &cache, cachedY);
                if (!plain) {
                    ++missed;
                    ADD_FAILURE() << area.name << ": no floor under " << x << ", " << z;
                }
                cachedMissed += cached ? 0 : 1;
                differ += cached != plain ? 1 : 0;
            }
        EXPECT_GT(points, 8) << area.name;
        EXPECT_EQ(missed, 0) << area.name;
        EXPECT_EQ(cachedMissed, 0) << area.name;
        EXPECT_EQ(differ, 0) << area.name;
    }
}

TEST_F(DemoFloorTest, ACharacterWalkedAlongAndAcrossEverySeamKeepsItsFloor) {
    const float keptFrame = ztimer.frameMillis;
    ztimer.frameMillis = 33.0f;
    auto* vob = new zCVob();
    auto* visual = new BodyVisual();
    vob->SetVisual(visual);
    visual->Release();
    vob->SetCollDetStat(true);
    world->InsertVob(vob);
    auto character = std::make_unique<zCCollObjectCharacter>();
    character->SetClientVob(vob);
    character->config = zCHAR_CONFIG_SOFT_COLLISION | zCHAR_CONFIG_FOLLOW_FLOOR | zCHAR_CONFIG_SLIDE_ALONG_WALLS;
    character->stepHeight = 50.0f;
    character->maxSlopeAngle = 0.8f;

    struct Walk {
        zVECTOR3 from, step;
        int frames;
    };
    std::vector<Walk> walks;
    // Along every seam line of the cells (x = const and z = const) and
    // across them between the seams, 7 units a frame.
    for (float x = -1800; x <= 1800; x += 100) walks.push_back({zVECTOR3(x, 0, 1250), zVECTOR3(0, 0, 7), 557});
    for (float z = 1400; z <= 5000; z += 100) walks.push_back({zVECTOR3(-1950, 0, z), zVECTOR3(7, 0, 0), 557});
    // Along the cells' diagonals in both directions.
    walks.push_back({zVECTOR3(-1800, 0, 1400), zVECTOR3(5, 0, 5), 700});
    walks.push_back({zVECTOR3(1800, 0, 1400), zVECTOR3(-5, 0, 5), 700});
    int lost = 0;
    for (const Walk& walk : walks) {
        zVECTOR3 at = walk.from;
        float y = 0;
        ASSERT_NE(FloorUnder(at.x, at.z, nullptr, y), nullptr) << at.x << ", " << at.z;
        character->trafoOld = character->trafoNew = zMATRIX4::Identity;
        character->trafoNew.SetPosition(zVECTOR3(at.x, y + 90.5f, at.z));
        vob->SetCollDet(false);
        vob->SetWorldPos(character->trafoNew.GetPosition());
        vob->SetCollDet(true);
        character->InvalidateSpatialState(false);
        std::vector<zCCollisionReport*> reports;
        for (int frame = 0; frame < walk.frames; ++frame) {
            at += walk.step;
            if (!FloorUnder(at.x, at.z, nullptr, y)) break;
            character->trafoOld = character->trafoNew;
            character->trafoNew.SetPosition(zVECTOR3(at.x, y + 90.5f, at.z));
            character->PrepareCollision({}, reports);
            if (character->GetSpatialState().floorPoly) continue;
            ++lost;
            ADD_FAILURE() << "lost the floor at " << at.x << ", " << at.z;
        }
    }
    EXPECT_EQ(lost, 0);
    world->DetachVob(vob);
    vob->Release();
    ztimer.frameMillis = keptFrame;
}

}  // namespace
