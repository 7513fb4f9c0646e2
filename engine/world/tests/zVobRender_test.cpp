// Drawing and queries of a vob: the distance fade, the ground shadow of a
// culled vob, the light colour outside and inside a world, the ray test,
// the screen rectangle and the one-line description.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/tests/zModel_testsupport.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/tests/zBspFlat_testsupport.h"
#include "engine/world/tests/zWorldTestSupport.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVobEffect.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <vector>

using namespace wtest;

namespace {

class CountingVisual : public TestVisualBase {
public:
    bool Render(zTRenderContext&) override {
        ++renders;
        return true;
    }
    void ApplyDynamicLight(const std::vector<zCVobLight*>&, const zMATRIX4& vobMatrix) override {
        ++lightings;
        litAt = vobMatrix.GetPosition();
    }
    int renders = 0;
    int lightings = 0;
    zVECTOR3 litAt;
};

class VobRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        world = new zCWorld();
        zCBspTreeTestAccess::BuildFlat(*world->GetBspTree(), {ground.AddSquare(0, 5000)});
        cameraVob = NewVob("CAMERA");
        cameraVob->SetWorldPos(zVECTOR3(0, 50, 0));
        world->InsertVob(cameraVob);
        camera.SetCameraVob(cameraVob);
        camera.MakeActive();
    }
    void TearDown() override {
        zCVob::s_groundShadowVisual = nullptr;
        zCViewCamera::activeCam = nullptr;
        cameraVob->Release();
        world->Release();
    }
    // A vob with a visual of the given local box, at a position.
    TestVob* Place(const zVECTOR3& pos, const zTAlignedBox3D& box, CountingVisual*& visual) {
        visual = new CountingVisual();
        visual->bounds = box;
        TestVob* vob = NewVob("V");
        vob->SetVisual(visual);
        visual->Release();
        vob->SetWorldPos(pos);
        world->InsertVob(vob);
        return vob;
    }

    Ground ground;
    zCWorld* world = nullptr;
    TestVob* cameraVob = nullptr;
    zCViewCamera camera;
};

TEST_F(VobRenderTest, FadeAlphaByDistanceAndSize) {
    // The world's far value: 5000 x 0.62142857.
    const float worldFar = world->GetVobFarClipZ() * world->GetVobFarClipZScalability();
    struct Case {
        float edge;  // of a cube
        float distance;
        float alpha;
    };
    const float small = worldFar * 0.5f, large = worldFar;
    const Case cases[] = {
        {10, 0, 1},
        {10, small * 0.9f, 1},
        {10, small * 0.95f, 0.5f},
        {10, small + 1, 0},
        {1000, small + 1, 1},  // 1e9 cubic units: the full distance
        {1000, large * 0.95f, 0.5f},
        {1000, large + 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.edge) + " at " + std::to_string(c.distance));
        CountingVisual* visual;
        const float h = c.edge * 0.5f;
        TestVob* vob = Place(zVECTOR3(0, 100, 0), zTAlignedBox3D(zVECTOR3(-h, -h, -h), zVECTOR3(h, h, h)), visual);
        zCVisual* out = nullptr;
        float alpha = -1;
        vob->GetVisualFadeAlpha(c.distance, out, alpha);
        EXPECT_EQ(out, visual);
        EXPECT_NEAR(alpha, c.alpha, 1e-3f);
        world->DetachVob(vob);
        vob->Release();
    }
}

// A visual with a chain of detail levels: the vob draws the level for its
// distance (nothing beyond the last), hands the level its lights and the
// vob's matrix first, and fades by the distances of the level it draws.
TEST_F(VobRenderTest, ADetailChainDrawsTheLevelForTheDistance) {
    CountingVisual* nearLevel;
    TestVob* vob = Place(zVECTOR3(0, 50, 100), zTAlignedBox3D(zVECTOR3(-5, -5, -5), zVECTOR3(5, 5, 5)), nearLevel);
    auto* farLevel = new CountingVisual();
    farLevel->bounds = nearLevel->bounds;
    nearLevel->SetLodNearFadeOutDistance(250);
    nearLevel->SetLodFarDistance(300);
    farLevel->SetLodNearFadeOutDistance(900);
    farLevel->SetLodFarDistance(1000);
    nearLevel->AddLodVisual(farLevel);
    struct Case {
        float z;  // ahead of the camera; the drawing's distance is 15/16 of it
        int nearDrawn, farDrawn;
    };
    const Case cases[] = {{100, 1, 0}, {500, 0, 1}, {2000, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        nearLevel->renders = nearLevel->lightings = farLevel->renders = farLevel->lightings = 0;
        vob->SetWorldPos(zVECTOR3(0, 50, c.z));
        zTRenderContext context;
        EXPECT_EQ(vob->Render(context), c.nearDrawn + c.farDrawn);
        EXPECT_EQ(nearLevel->renders, c.nearDrawn);
        EXPECT_EQ(farLevel->renders, c.farDrawn);
        EXPECT_EQ(nearLevel->lightings, c.nearDrawn);
        EXPECT_EQ(farLevel->lightings, c.farDrawn);
        CountingVisual* drawn = c.nearDrawn ? nearLevel : c.farDrawn ? farLevel : nullptr;
        if (drawn) EXPECT_NEAR((drawn->litAt - zVECTOR3(0, 50, c.z)).Length(), 0.0f, 1e-3f);
    }
    // The fade follows the level drawn at the distance: the far level fades
    // between its own 900 and 1000.
    const struct {
        float distance;
        zCVisual* level;
        float alpha;
    } fades[] = {{100, nearLevel, 1}, {275, nearLevel, 0.5f}, {500, farLevel, 1}, {950, farLevel, 0.5f}};
    for (const auto& f : fades) {
        SCOPED_TRACE(f.distance);
        zCVisual* out = nullptr;
        float alpha = -1;
        vob->GetVisualFadeAlpha(f.distance, out, alpha);
        EXPECT_EQ(out, f.level);
        EXPECT_NEAR(alpha, f.alpha, 1e-3f);
    }
    world->DetachVob(vob);
    vob->Release();
    farLevel->Release();
}

// A lens-flare vob draws its own visual as any vob does, with or without a
// set to draw around it.
TEST_F(VobRenderTest, LensFlareVobsDrawTheirVisual) {
    auto* visual = new CountingVisual();
    auto* vob = new zCVobLensFlare();
    vob->SetVisual(visual);
    vob->SetWorldPos(zVECTOR3(0, 50, 300));
    world->InsertVob(vob);
    vob->SetLensFlareName("NO_SUCH_SET");
    zTRenderContext context;
    EXPECT_EQ(vob->Render(context), 1);
    EXPECT_EQ(visual->renders, 1);
    world->DetachVob(vob);
    vob->Release();
    visual->Release();
}

TEST_F(VobRenderTest, CulledVobStillCastsItsShadowWhenNear) {
    CountingVisual* shadow = new CountingVisual();
    shadow->bounds = zTAlignedBox3D(zVECTOR3(-50, 0, -50), zVECTOR3(50, 0, 50));
    zCVob::s_groundShadowVisual = shadow;
    CountingVisual* visual;
    // Behind the camera (which looks along +z), standing on the ground.
    TestVob* vob = Place(zVECTOR3(0, 20, -100), zTAlignedBox3D(zVECTOR3(-20, -20, -20), zVECTOR3(20, 20, 20)), visual);
    vob->SetDynShadow(zDYN_SHADOW_TYPE_BLOB);
    ASSERT_NE(vob->GetFloorPolygon(), nullptr);
    zTRenderContext context;
    EXPECT_EQ(vob->Render(context), 0);
    EXPECT_EQ(visual->renders, 0);
    EXPECT_EQ(shadow->renders, 1);
    EXPECT_EQ(context.vob, vob);
    // In front of the camera it is drawn too.
    vob->SetWorldPos(zVECTOR3(0, 20, 300));
    zTRenderContext front;
    EXPECT_EQ(vob->Render(front), 1);
    EXPECT_EQ(visual->renders, 1);
    EXPECT_GT(front.distance, 200.0f);
    // Hidden when vobs are not drawn.
    zvobGlobals.renderVobs = 0;
    EXPECT_EQ(vob->Render(front), 0);
    zvobGlobals.renderVobs = 1;
    world->DetachVob(vob);
    vob->Release();
    shadow->Release();
}

// The frustum test of a vob far from the world's origin, seen by a camera
// that stands elsewhere and looks another way than along z: what lies in
// front of the camera is drawn, also when the vob is turned; what lies
// behind it or beside its picture is not.
TEST_F(VobRenderTest, TheFrustumTestHoldsAwayFromTheOriginAndForTurnedVobs) {
    // A picture of 640 x 480 with a field of view of 90 degrees across.
    camera.viewportWidth = 640;
    camera.viewportHeight = 480;
    camera.SetFieldOfViewXY(90.0f, 67.5f);
    cameraVob->SetWorldPos(zVECTOR3(2000, 100, 1800));
    cameraVob->FaceDirection(zVECTOR3(-1, 0, 0));
    camera.MakeActive();
    struct Case {
        const char* where;
        zVECTOR3 position;
        bool turned;
        int drawn;
    };
    const Case cases[] = {
        {"ahead", zVECTOR3(1830, 90, 1840), false, 1},
        {"ahead, turned", zVECTOR3(1830, 90, 1840), true, 1},
        {"further ahead", zVECTOR3(1000, 90, 1950), false, 1},
        {"behind", zVECTOR3(2200, 90, 1800), false, 0},
        {"behind, turned", zVECTOR3(2200, 90, 1800), true, 0},
        {"beside the picture", zVECTOR3(1900, 90, 800), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        CountingVisual* visual;
        TestVob* vob = Place(c.position, zTAlignedBox3D(zVECTOR3(-20, -90, -30), zVECTOR3(20, 80, 30)), visual);
        if (c.turned) vob->FaceDirection(zVECTOR3(0.6f, 0, 0.8f));
        zTRenderContext context;
        context.clipFlags = 63;
        EXPECT_EQ(vob->Render(context), c.drawn);
        EXPECT_EQ(visual->renders, c.drawn);
        world->DetachVob(vob);
        vob->Release();
    }
}

// The shared shadow mesh is stretched to the shadow's size: a vob 40 units
// wide and deep standing on the ground casts a shadow of 0.9 times that.
TEST_F(VobRenderTest, TheShadowMeshIsStretchedToTheShadowsSize) {
    auto* shadow = new zCMesh();
    zCPolyVertex* corners[4] = {shadow->AddVertex(zVECTOR3(-50, 0, -50)), shadow->AddVertex(zVECTOR3(-50, 0, 50)),
                                shadow->AddVertex(zVECTOR3(50, 0, 50)), shadow->AddVertex(zVECTOR3(50, 0, -50))};
    shadow->AddPoly(corners[0], corners[1], corners[2], corners[3]);
    shadow->CalcBBox3D(true);
    zCVob::s_groundShadowVisual = shadow;
    CountingVisual* visual;
    TestVob* vob = Place(zVECTOR3(0, 20, 300), zTAlignedBox3D(zVECTOR3(-20, -20, -20), zVECTOR3(20, 20, 20)), visual);
    vob->SetDynShadow(zDYN_SHADOW_TYPE_BLOB);
    ASSERT_NE(vob->GetFloorPolygon(), nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        zTRenderContext context;
        vob->Render(context);
        const zVECTOR3 size = shadow->GetBBox3D().GetExtent();
        EXPECT_NEAR(size.x, 36.0f, 0.1f) << frame;
        EXPECT_NEAR(size.z, 36.0f, 0.1f) << frame;
        EXPECT_NEAR(corners[2]->position.x, 18.0f, 0.1f) << frame;
    }
    world->DetachVob(vob);
    vob->Release();
    shadow->Release();
}

TEST_F(VobRenderTest, LightColourOutsideAndInsideAWorld) {
    TestVob* outside = NewVob("OUT");
    EXPECT_EQ(outside->GetCombinedLightColor().ToText(), zRGBA(0, 0, 0, 255).ToText());
    outside->Release();
    CountingVisual* visual;
    // Beyond the ground's edge: no floor, no lights, no sky: the grey
    // target, nothing dynamic.
    TestVob* vob = Place(zVECTOR3(9000, 10, 0), zTAlignedBox3D(zVECTOR3(-1, -1, -1), zVECTOR3(1, 1, 1)), visual);
    ASSERT_EQ(vob->GetFloorPolygon(), nullptr);
    EXPECT_EQ(vob->GetLightColorStatRaw().ToText(), zRGBA(160, 160, 160, 255).ToText());
    EXPECT_EQ(vob->GetCombinedLightColor().ToText(), zRGBA(160, 160, 160, 0).ToText());
    // A static vob sums the static lights of its leafs (none here: black),
    // easing towards it by frame time x 0.2 over the approximate gap
    // (160 - 10 + 80 + 40 = 270) per recomputation.
    const float keptFrame = ztimer.frameMillis;
    ztimer.frameMillis = 100.0f;
    vob->SetStaticVob(true);
    vob->SetLightColorStatDirty(true);
    EXPECT_EQ(vob->GetLightColorStatRaw().ToText(), zRGBA(148, 148, 148, 255).ToText());
    // Clean: asked again in the same frame, nothing moves.
    EXPECT_EQ(vob->GetLightColorStatRaw().ToText(), zRGBA(148, 148, 148, 255).ToText());
    ztimer.frameMillis = keptFrame;
    world->DetachVob(vob);
    vob->Release();
}

// A vob standing on the level takes the floor's static light below it; a
// dark floor hands over to the object it stands on; outdoors the sky adds
// its part.
TEST_F(VobRenderTest, LightColourFromTheFloorBelow) {
    zCPolygon* floor = ground.Polys()[0];
    struct Case {
        const char* label;
        bool outdoor, sectorFloor, crate;
        uint8_t west, east;  // corner light at x < 0 and x > 0
        float x;
        int expected;
    };
    const Case cases[] = {
        {"indoor, even floor", false, false, false, 100, 100, 0, 100},
        {"indoor, light rising to the east", false, false, false, 0, 200, 2500, 150},
        {"indoor, dark floor", false, false, false, 10, 10, 0, 10},
        {"indoor, dark floor under a crate", false, false, true, 10, 10, 0, 0},
        {"outdoor", true, false, false, 100, 100, 0, 177},
        {"outdoor, inside a sector", true, true, false, 100, 100, 0, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (int k = 0; k < floor->GetNumVertices(); ++k) {
            const uint8_t v = floor->GetVertex(k).x > 0 ? c.east : c.west;
            floor->GetFeature(k)->staticLight = zRGBA(v, v, v, 255);
        }
        if (c.sectorFloor) floor->flags |= zCPolygon::FLAG_SECTOR_POLY;
        else floor->flags &= ~zCPolygon::FLAG_SECTOR_POLY;
        world->GetBspTree()->SetBspTreeMode(c.outdoor ? zCBspTree::zBSP_MODE_OUTDOOR : zCBspTree::zBSP_MODE_INDOOR);
        TestVob* crate = nullptr;
        if (c.crate) {
            // A static crate (no lights reach it: black) below the vob.
            CountingVisual* crateVisual;
            crate = Place(zVECTOR3(c.x, 20, 500), zTAlignedBox3D(zVECTOR3(-30, -20, -30), zVECTOR3(30, 20, 30)),
                          crateVisual);
            crate->SetStaticVob(true);
        }
        CountingVisual* visual;
        TestVob* vob = Place(zVECTOR3(c.x, 60, 500), zTAlignedBox3D(zVECTOR3(-5, -5, -5), zVECTOR3(5, 5, 5)), visual);
        ASSERT_EQ(vob->GetFloorPolygon(), floor);
        const zRGBA light = vob->GetLightColorStatRaw();
        EXPECT_EQ(light.ToText(), zRGBA(c.expected, c.expected, c.expected, 255).ToText());
        world->DetachVob(vob);
        vob->Release();
        if (crate) {
            world->DetachVob(crate);
            crate->Release();
        }
    }
    world->GetBspTree()->SetBspTreeMode(zCBspTree::zBSP_MODE_INDOOR);
}

// A model's node in the world, and the model's drawn flag following what
// the vob drew this frame.
TEST_F(VobRenderTest, ModelNodeMatricesAndDrawnFlag) {
    auto* proto = new zCModelPrototype;
    modeltest::MakeSkeleton(*proto, 2);  // "BIP01", "BIP01 N1" 10 above
    proto->AddReference();
    auto* model = new zCModel(proto);
    auto* nodeVisual = new CountingVisual();
    nodeVisual->bounds = zTAlignedBox3D(zVECTOR3(-5, -5, -5), zVECTOR3(5, 5, 5));
    model->AttachVisualToNode(model->FindNodeByName("BIP01"), nodeVisual);
    nodeVisual->Release();
    TestVob* vob = NewVob("MODEL");
    vob->SetVisual(model);
    vob->SetWorldPos(zVECTOR3(0, 20, 300));
    world->InsertVob(vob);

    struct Case {
        const char* node;
        zVECTOR3 position;
    };
    const Case cases[] = {{"BIP01 N1", zVECTOR3(0, 30, 300)}, {"NO SUCH NODE", zVECTOR3(0, 20, 300)}};
    for (const Case& c : cases) {
        const zVECTOR3 p = vob->GetNodeWorldMatrix(zSTRING(c.node)).GetPosition();
        EXPECT_NEAR((p - c.position).Length(), 0.0f, 1e-3f) << c.node;
    }
    EXPECT_EQ(vob->GetNodeWorldMatrix(static_cast<const zCModelNodeState*>(nullptr)).GetPosition().y, 20.0f);

    model->modelFlags &= ~zCModel::kFlagDrawn;
    zTRenderContext front;
    EXPECT_EQ(vob->Render(front), 1);
    EXPECT_NE(model->modelFlags & zCModel::kFlagDrawn, 0);
    vob->SetWorldPos(zVECTOR3(0, 20, -300));  // behind the camera
    zTRenderContext behind;
    EXPECT_EQ(vob->Render(behind), 0);
    EXPECT_EQ(model->modelFlags & zCModel::kFlagDrawn, 0);

    world->DetachVob(vob);
    vob->Release();
    model->Release();
    proto->DropReference();
}

TEST_F(VobRenderTest, RayTestScreenRectangleAndDescription) {
    CountingVisual* visual;
    TestVob* vob = Place(zVECTOR3(0, 10, 200), zTAlignedBox3D(zVECTOR3(-5, -5, -5), zVECTOR3(5, 5, 5)), visual);
    zTTraceRayReport report;
    // Starting and ending inside the box counts as a hit.
    EXPECT_TRUE(vob->IntersectRay(zVECTOR3(0, 10, 200), zVECTOR3(1, 0, 0), 0, report));
    EXPECT_EQ(report.foundVob, vob);
    EXPECT_TRUE(vob->IntersectRay(zVECTOR3(0, 100, 200), zVECTOR3(0, -200, 0), 0, report));
    EXPECT_NEAR(report.foundIntersection.y, 15.0f, 1e-3f);
    EXPECT_FALSE(vob->IntersectRay(zVECTOR3(100, 100, 200), zVECTOR3(0, -200, 0), 0, report));
    EXPECT_EQ(report.foundVob, nullptr);

    camera.centerX = 320;
    camera.centerY = 240;
    camera.scaleX = camera.scaleY = 400;
    zVECTOR2 lo, hi;
    vob->GetScreenBoundingRect(lo, hi);
    EXPECT_NEAR(lo.x + hi.x, 640.0f, 1e-3f);
    EXPECT_LT(lo.x, hi.x);
    EXPECT_LT(lo.y, hi.y);
    vob->SetWorldPos(zVECTOR3(0, 10, -200));  // behind the camera
    vob->GetScreenBoundingRect(lo, hi);
    EXPECT_EQ(lo.x, 0.0f);
    EXPECT_EQ(hi.x, FLT_MAX);
    EXPECT_EQ(hi.y, FLT_MAX);

    const std::string info = vob->GetVobInfo().ToChar();
    const std::string head = "zCVob, id: " + std::to_string(vob->GetVobID()) + ", name: V, visual: ";
    EXPECT_EQ(info.rfind(head, 0), 0u) << info;
    EXPECT_NE(info.find(", leafs: 1, refCtr: 2"), std::string::npos) << info;
    EXPECT_EQ(info.find(", sector: "), std::string::npos) << info;
    // Standing in a sector of the level: its name joins the description.
    zTBspSector sector;
    sector.sectorName = "HALL";
    auto* material = new zCMaterial(zSTRING("SECTORFLOOR"));
    material->sectorFront = &sector;
    zCPolygon* floor = ground.Polys()[0];
    floor->SetMaterial(material);
    ASSERT_EQ(vob->GetFloorPolygon(), floor);
    ASSERT_NE(vob->GetSectorName(), nullptr);
    EXPECT_EQ(*vob->GetSectorName(), zSTRING("HALL"));
    const std::string inSector = vob->GetVobInfo().ToChar();
    EXPECT_EQ(inSector.substr(inSector.size() - 14), ", sector: HALL") << inSector;
    floor->SetMaterial(nullptr);
    material->Release();
    world->DetachVob(vob);
    vob->Release();
}

}  // namespace
