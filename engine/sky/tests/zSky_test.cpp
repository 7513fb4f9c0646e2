// The sky controllers: the indoor sky and the underwater mode, the outdoor
// day states with their light table and fog, sun and moon, the weather and
// the savegame form.
#include "engine/sky/tests/sky_testsupport.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/zLensFlare.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zRndD3D_VertexBuffer.h"
#include "engine/render/zViewBase.h"
#include "engine/sky/tests/zSkyOutdoor_testaccess.h"
#include "engine/sky/zParticleBatch.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zWorld.h"
#include "platform/error/error.h"
#include "platform/window/window.h"
#include "tests/support/fatal_testsupport.h"

#include <cstdlib>
#include <cstring>

#include <cmath>
#include <numbers>

using namespace skytest;

namespace {

// Notes what the sky asks of the renderer.
class SkyRenderer : public RecordingRenderer {
public:
    std::vector<std::pair<zRGBA, int>> clears;
    float fogNear = 0, fogFar = 0;
    zRGBA fogColor{0, 0, 0, 0};
    int screenPolys = 0;
    void Vid_Clear(const zRGBA& c, int which) override { clears.emplace_back(c, which); }
    void SetFogDistances(float n, float f, int) override {
        fogNear = n;
        fogFar = f;
    }
    void GetFogDistances(float& n, float& f, int& falloff) override {
        n = fogNear;
        f = fogFar;
        falloff = 0;
    }
    void SetFogRGB(const zRGBA& c) override { fogColor = c; }
    // The corners of every screen polygon, with the blending and depth test
    // in force when it was drawn.
    struct ScreenPoly {
        std::vector<zTRndScreenVertex> corners;
        int blend, compare;
    };
    std::vector<ScreenPoly> quads;
    int blend = zRND_ALPHA_FUNC_NONE, compare = zRND_ZBUFFER_CMP_LESS;
    void RenderScreenPoly(zCTexture*, zTRndScreenVertex* v, int count) override {
        ++screenPolys;
        quads.push_back({std::vector<zTRndScreenVertex>(v, v + count), blend, compare});
    }
    void SetBlendFunc(const int& f) override { blend = f; }
    int GetBlendFunc() override { return blend; }
    void SetDepthCompare(const int& c) override { compare = c; }
    int GetDepthCompare() override { return compare; }
};

// Notes the occlusion level.
class SoundRecorder : public zCSoundSystem {
public:
    float occlusion = -1;
    int Start2DWithSettings(zCSoundFX*, int, int, float, float) override { return 0; }
    int Start2DSimple(zCSoundFX*, int) override { return 0; }
    int Start3DFromFile(const zSTRING&, zCVob*, int, zTSound3DState*) override { return 0; }
    int PlaySound3D(zCSoundFX*, zCVob*, int, zTSound3DState*) override { return 0; }
    bool Read3DState(const int&, zTSound3DState*) override { return false; }
    bool Update3D(const int&, zTSound3DState*) override { return false; }
    void UpdateFrame() override {}
    void SetOcclusionLevel(float level) override { occlusion = level; }
};

// An outdoor sky whose fog height factor the test clears.
class ClearSky : public zCSkyControler_Outdoor {
public:
    void NoFog() { fogHeightFactor = 0; }
};

bool Same(zRGBA a, int r, int g, int b) { return a.r == r && a.g == g && a.b == b; }

class SkyTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        g_soundSystem = &sound;
        zSRand(5);
        SetFrame(20, 1000);
        zCSkyControler_Outdoor::ResetProcessSettings();
        zCSkyControler_Outdoor::s_weatherEnabled = 1;
        renderer.screenWidth = 640;
        renderer.screenHeight = 480;
    }
    void TearDown() override {
        g_soundSystem = nullptr;
        zrenderer = nullptr;
    }
    SkyRenderer renderer;
    SoundRecorder sound;
};

// ---- indoor and underwater -------------------------------------------------------------

TEST_F(SkyTest, IndoorTimeWrapsIntoADayAndRelightsAfterItsThreshold) {
    auto* sky = new zCSkyControler_Indoor();
    const struct {
        float in, out;
    } cases[] = {{1.0f, 1.0f}, {2.5f, 0.5f}, {-0.25f, 0.75f}, {2.0f, 1.0f}, {0.3f, 0.3f}, {NAN, 0.0f}};
    for (const auto& c : cases) {
        sky->SetTimeOfDay(c.in);
        EXPECT_FLOAT_EQ(sky->GetTimeOfDay(), c.out) << c.in;
    }
    sky->SetTimeOfDay(1e30f);  // no endless loop
    EXPECT_GE(sky->GetTimeOfDay(), 0.0f);
    EXPECT_LE(sky->GetTimeOfDay(), 1.0f);

    sky->SetTimeOfDay(0.5f);
    const int v = sky->GetLightingVersion();
    sky->SetTimeOfDay(0.50001f);
    EXPECT_EQ(sky->GetLightingVersion(), v);
    sky->SetTimeOfDay(0.50002f);  // 0.00002 from the last raise
    EXPECT_EQ(sky->GetLightingVersion(), v + 1);
    sky->SetFarPlaneScale(7);
    EXPECT_EQ(sky->GetFarPlaneScale(), 4.0f);
    sky->Release();

    // The world makes its skies by class name.
    zCObject* made = zCClassDef::FindClass("zCSkyControler_Indoor")->CreateNewInstance();
    ASSERT_NE(zDYNAMIC_CAST<zCSkyControler_Indoor>(made), nullptr);
    made->Release();
    made = zCClassDef::FindClass("zCSkyControler_Outdoor")->CreateNewInstance();
    ASSERT_NE(zDYNAMIC_CAST<zCSkyControler_Outdoor>(made), nullptr);
    made->Release();
}

TEST_F(SkyTest, UnderWaterTheIndoorSkyClearsAndFogsInTheWaterColour) {
    TestCamera cam;
    cam.camera.SetFieldOfViewXY(90, 70);
    auto* sky = new zCSkyControler_Indoor();
    sky->SetBackgroundColor(zRGBA(10, 20, 30, 255));
    sky->RenderBeforeWorld();
    ASSERT_EQ(renderer.clears.size(), 1u);
    EXPECT_TRUE(Same(renderer.clears[0].first, 10, 20, 30));
    EXPECT_EQ(renderer.clears[0].second, 3);
    EXPECT_FLOAT_EQ(renderer.fogNear, 1250);
    EXPECT_FLOAT_EQ(renderer.fogFar, 4500);
    EXPECT_FLOAT_EQ(cam.camera.GetFarClipDistance(), 5000);

    sky->SetUnderwaterMode(1);
    EXPECT_EQ(sound.occlusion, 0.9f);
    cam.camera.SetFieldOfViewXY(30, 20);
    sky->SetUnderwaterMode(1);  // again: the saved view stays
    float fx, fy;
    sky->GetSavedFov(fx, fy);
    EXPECT_NEAR(fx, 90, 1e-4);
    EXPECT_NEAR(fy, 70, 1e-4);
    cam.camera.SetFieldOfViewXY(90, 70);
    sky->RenderBeforeWorld();
    EXPECT_TRUE(Same(renderer.clears.back().first, 0, 50, 50));
    EXPECT_FLOAT_EQ(cam.camera.GetFarClipDistance(), 3500);
    EXPECT_FLOAT_EQ(renderer.fogNear, 0);
    EXPECT_FLOAT_EQ(renderer.fogFar, 3000);

    // Two seconds after diving the wobble has settled to 5 and 3.75 degrees.
    float maxX = 0, maxY = 0;
    for (int i = 0; i < 400; ++i) {
        SetFrame(20, 1000 + 2000 + 20.0f * static_cast<float>(i));
        sky->RenderBeforeWorld();
        float x, y;
        cam.camera.GetFieldOfViewXY(x, y);
        maxX = std::max(maxX, std::fabs(x - 90));
        maxY = std::max(maxY, std::fabs(y - 70));
    }
    EXPECT_NEAR(maxX, 5.0f, 0.05f);
    EXPECT_NEAR(maxY, 3.75f, 0.05f);

    sky->SetUnderwaterMode(0);
    EXPECT_EQ(sound.occlusion, 0.0f);
    float x, y;
    cam.camera.GetFieldOfViewXY(x, y);
    EXPECT_NEAR(x, 90, 1e-4);
    EXPECT_NEAR(y, 70, 1e-4);
    sky->Release();
}

// A camera on a part of the screen (an item in its inventory cell) gets no
// clear: a quad over its viewport at the camera's far clip depth resets the
// depth there without touching the colour, so what the world draws in front
// of the far clip stays visible.
TEST_F(SkyTest, ABackgroundOnPartOfTheScreenResetsTheDepthAtTheFarClip) {
    TestCamera cam;
    cam.camera.viewportX = 40;
    cam.camera.viewportY = 30;
    cam.camera.viewportWidth = 200;
    cam.camera.viewportHeight = 100;
    auto* sky = new zCSkyControler_Indoor();
    sky->SetFillBackground(0);
    const struct { float farPlaneScale, depth; } cases[] = {{1.0f, 5000.0f}, {0.5f, 2500.0f}};
    for (const auto& c : cases) {
        renderer.quads.clear();
        sky->SetFarPlaneScale(c.farPlaneScale);
        sky->RenderBeforeWorld();
        EXPECT_TRUE(renderer.clears.empty());
        ASSERT_EQ(renderer.quads.size(), 1u);
        const SkyRenderer::ScreenPoly& quad = renderer.quads[0];
        ASSERT_EQ(quad.corners.size(), 4u);
        for (const zTRndScreenVertex& v : quad.corners) {
            EXPECT_FLOAT_EQ(v.z, c.depth) << c.farPlaneScale;
            EXPECT_TRUE(v.x == 40 || v.x == 240) << v.x;
            EXPECT_TRUE(v.y == 30 || v.y == 130) << v.y;
            EXPECT_EQ(v.color.alpha, 0);
        }
        EXPECT_EQ(quad.blend, zRND_ALPHA_FUNC_ADD);  // adds nothing to the colour
        EXPECT_EQ(quad.compare, zRND_ZBUFFER_CMP_ALWAYS);
        EXPECT_EQ(renderer.blend, zRND_ALPHA_FUNC_NONE);
        EXPECT_EQ(renderer.compare, zRND_ZBUFFER_CMP_LESS);
    }
    // A far clip beyond what a screen polygon's depth can express: the quad
    // stays at the farthest depth that is still drawn.
    renderer.quads.clear();
    cam.camera.SetFarClipDistance(3.4028235e38f);
    sky->DrawBackground(zRGBA(0, 0, 0, 255));
    ASSERT_EQ(renderer.quads.size(), 1u);
    EXPECT_FLOAT_EQ(renderer.quads[0].corners[0].z, 65536.0f);

    // A camera drawing into a view leaves its area to the view, which resets
    // its own depth; filling the background still draws the sky's quad.
    struct CellView : zCViewBase {
        void GetPixelRect(int& x, int& y, int& w, int& h) const override { x = 40, y = 30, w = 200, h = 100; }
        void FillDepthArea() const override { ++fills; }
        mutable int fills = 0;
    } cell;
    cam.camera.BindView(&cell);
    for (const int fill : {0, 1}) {
        renderer.quads.clear();
        sky->SetFillBackground(fill);
        sky->DrawBackground(zRGBA(0, 0, 0, 255));
        EXPECT_EQ(cell.fills, 1) << fill;
        EXPECT_EQ(renderer.quads.size(), fill ? 1u : 0u) << fill;
        EXPECT_TRUE(renderer.clears.empty()) << fill;
    }
    cam.camera.BindView(nullptr);
    sky->Release();
}

TEST_F(SkyTest, TheScreenTintNeedsAnAlphaOfTen) {
    TestCamera cam;
    auto* sky = new zCSkyControler_Indoor();
    sky->SetScreenBlendIntensity(12);  // 12 x 0.8 = 9
    EXPECT_EQ(sky->GetScreenBlendAlpha(), 9);
    EXPECT_FALSE(sky->DrawScreenBlend());
    sky->SetScreenBlendIntensity(13);  // 10
    EXPECT_TRUE(sky->DrawScreenBlend());
    // The tint lies over everything: it goes to the unsorted list.
    EXPECT_EQ(renderer.unsortedPolys, 1);
    EXPECT_EQ(renderer.polys, 0);
    sky->SetScreenBlendIntensity(0);
    sky->SetUnderwaterMode(1);  // under water the tint is always drawn
    EXPECT_TRUE(sky->DrawScreenBlend());
    sky->Release();
}

// ---- the outdoor day ---------------------------------------------------------------------

class OutdoorTest : public SkyTest {
protected:
    void SetUp() override {
        SkyTest::SetUp();
        sky = new zCSkyControler_Outdoor();
    }
    void TearDown() override {
        sky->Release();
        SkyTest::TearDown();
    }
    void At(float time) {
        sky->SetTimeOfDay(time);
        sky->UpdateSkyState();
    }
    zCSkyControler_Outdoor* sky = nullptr;
};

TEST_F(OutdoorTest, TheTimeOfDayPicksAndBlendsTwoStates) {
    At(0.325f);
    EXPECT_EQ(sky->GetStateA(), 2);
    EXPECT_NEAR(sky->GetInterpolation(), 0.5f, 1e-5f);
    EXPECT_TRUE(Same(sky->LookupLightColor(255), 180, 145, 182));
    // Entry 0 is 1/256 of the way; the middle about half.
    EXPECT_TRUE(Same(sky->LookupLightColor(0), 0, 0, 0));
    EXPECT_TRUE(Same(sky->LookupLightColor(127), 90, 72, 91));

    At(0.9f);
    EXPECT_EQ(sky->GetStateA(), 7);
    EXPECT_EQ(sky->GetStateB(), 0);
    EXPECT_NEAR(sky->GetInterpolation(), 0.6f, 1e-5f);
    At(0.3f);
    EXPECT_EQ(sky->GetStateA(), 2);
    EXPECT_FLOAT_EQ(sky->GetInterpolation(), 0.0f);
    EXPECT_TRUE(Same(sky->LookupLightColor(255), 255, 185, 170));
    At(0.0f);
    EXPECT_TRUE(Same(sky->LookupLightColor(255), 255, 250, 235));
    // The light table is the sky's.
    EXPECT_EQ(sky->GetLightTable()[255].r, 255);
    // Entry i lies (i + 1) / 256 of the way, in 16.16 fixed point.
    const float from[3] = {100, 0, 0}, to[3] = {200, 255, 0};
    sky->BuildLightTable(from, to);
    const struct {
        int i, r, g;
    } entries[] = {{0, 100, 0}, {1, 100, 1}, {127, 150, 127}, {254, 199, 254}, {255, 200, 255}};
    for (const auto& e : entries) EXPECT_TRUE(Same(sky->LookupLightColor(e.i), e.r, e.g, 0)) << e.i;

    // Layer textures come from the states that name them.
    EXPECT_EQ(sky->FindLayerSourceState(1, 0), 3);  // searched forward
    EXPECT_EQ(sky->FindLayerSourceState(4, 0), 3);  // searched backward
    EXPECT_EQ(sky->FindLayerSourceState(5, 1), 5);
    EXPECT_EQ(sky->FindLayerSourceState(2, 1), 7);  // backward with the wrap
}

TEST_F(OutdoorTest, FogFollowsTheCameraHeightAndTheRain) {
    TestCamera cam;
    sky->SetFogHeights(0, 1000);
    sky->SetFarPlane(60000);
    cam.MoveTo(zVECTOR3(0, 2000, 0));  // above the high fog height
    At(0.0f);
    sky->UpdateFog();
    EXPECT_FLOAT_EQ(sky->GetFogFar(), 0.4f * 60000);
    EXPECT_FLOAT_EQ(sky->GetFogNear(), 0.3f * 0.4f * 60000);
    // At dawn the fog density holds the height factor at 0.5 or more.
    cam.MoveTo(zVECTOR3(0, -500, 0));
    At(0.7f);
    sky->UpdateFog();
    EXPECT_FLOAT_EQ(sky->GetFogHeightFactor(), 0.5f);
    EXPECT_FLOAT_EQ(sky->GetFogFar(), 0.7f * 60000);

    // Full rain pulls the near fog to -2500.
    At(0.5f);
    sky->StartPrecipitation(0.5f, 0.1f);
    sky->UpdateWeather();
    ASSERT_FLOAT_EQ(sky->GetRainWeight(), 1.0f);
    sky->UpdateFog();
    EXPECT_FLOAT_EQ(sky->GetFogNear(), -2500);
    const float k = 1 - sky->GetFogHeightFactor();
    const float X = std::min(1.5f * sky->GetFogFar(), 40000.0f) / 2;
    EXPECT_NEAR(sky->GetSkyFogFar(), 0.8f * (5000 + (X - 5000) * k), 0.01f);
    EXPECT_NEAR(sky->GetSkyFogNear(), 0.1f * (5000 + (X - 5000) * k), 0.01f);

    // Left shift with keypad plus or minus moves the rain fog by 100 a frame.
    static int s_padKey = 0;
    zCSkyControler_Outdoor::s_isKeyDown = [](int code) { return code == 42 || code == s_padKey; };
    const struct {
        int key;
        float near;
    } keys[] = {{78, -2500}, {78, -2400}, {74, -2300}, {74, -2400}, {0, -2500}};
    for (const auto& c : keys) {
        s_padKey = c.key;
        sky->UpdateFog();
        EXPECT_FLOAT_EQ(sky->GetFogNear(), c.near) << c.key;
    }
    zCSkyControler_Outdoor::s_isKeyDown = nullptr;
}

// During rain with cloud shadows the outdoor light is redone in two of every
// four drawn frames, also while the fog colour stays the same.
TEST_F(OutdoorTest, RainWithCloudShadowsRelightsTwoFramesInFour) {
    TestCamera cam;
    zCWorld* world = new zCWorld();
    world->InsertVob(cam.vob);
    sky->SetCloudShadowScale(1.0f);
    At(0.5f);
    sky->StartPrecipitation(0.5f, 0.1f);
    sky->UpdateWeather();
    ASSERT_GT(sky->GetRainWeight(), 0.0f);
    At(0.5f);  // the fog colour is now remembered
    std::vector<int> changed;
    for (int frame = 0; frame < 4; ++frame) {
        At(0.5f);
        changed.push_back(sky->GetColorChanged());
        world->CountUndrawnFrame();
    }
    EXPECT_EQ(changed, (std::vector<int>{1, 1, 0, 0}));
    // Not with the camera under a roof, nor without cloud shadows.
    sky->SetCameraLocation(1);
    At(0.5f);
    EXPECT_EQ(sky->GetColorChanged(), 0);
    sky->SetCameraLocation(0);
    sky->SetCloudShadowScale(0.0f);
    At(0.5f);
    EXPECT_EQ(sky->GetColorChanged(), 0);
    world->DetachVob(cam.vob);
    world->Release();
}

TEST_F(OutdoorTest, SunMoonAndRainClouds) {
    EXPECT_FLOAT_EQ(zCSkyControler_Outdoor::PlanetAngle(0, 0.3f), std::numbers::pi_v<float>);
    EXPECT_FLOAT_EQ(zCSkyControler_Outdoor::PlanetAngle(1, 0.3f), 0.0f);
    TestCamera cam;
    auto* clear = new ClearSky();
    clear->RenderBeforeWorld();  // the first frame makes the planets
    clear->NoFog();
    // The moon fades in just above the horizon (fog and rain 0).
    EXPECT_GT(clear->PlanetAlpha(1, zVECTOR3(0, 0.02f, 1)), 0.0f);
    EXPECT_LT(clear->PlanetAlpha(1, zVECTOR3(0, 0.018f, 1)), 0.0f);
    clear->Release();

    At(0.5f);
    sky->StartPrecipitation(0.05f, 0.1f);  // a twentieth into the window: weight 0.25
    sky->UpdateWeather();
    EXPECT_NEAR(sky->GetRainWeight(), 0.25f, 1e-4f);
    EXPECT_EQ(sky->RainCloudAlpha(), 128);
    sky->StartPrecipitation(0.11f, 0.1f);  // weight 0.55
    sky->UpdateWeather();
    EXPECT_EQ(sky->RainCloudAlpha(), 255);
}

// A small dome over the camera: a ring of four quads rising from the
// horizon to a top, all in front of the camera's view (+z).
zCMesh* MakeDome() {
    auto* mesh = new zCMesh();
    const float r = 20, h = 10;
    zCPolyVertex* top = mesh->AddVertex(zVECTOR3(0, h, r));
    zCPolyVertex* ring[4] = {mesh->AddVertex(zVECTOR3(-r, 0, r)), mesh->AddVertex(zVECTOR3(0, 0, 2 * r)),
                             mesh->AddVertex(zVECTOR3(r, 0, r)), mesh->AddVertex(zVECTOR3(0, 0, r * 0.5f))};
    for (int i = 0; i < 4; ++i) {
        zCPolygon* poly = mesh->AddPoly(ring[i], ring[(i + 1) % 4], top);
        // Every face turned to the camera at the origin, as a dome's inside.
        if (poly->GetPlane().distance >= 0.0f) {
            mesh->DeletePoly(poly);
            poly = mesh->AddPoly(ring[(i + 1) % 4], ring[i], top);
        }
        for (int k = 0; k < 3; ++k) poly->SetVertexUV(k, zVECTOR2(0.25f * static_cast<float>(k), 0.5f));
    }
    mesh->CalcBBox3D(true);
    return mesh;
}

// Notes the depth-writing switch in effect when each polygon arrives.
class DepthRenderer : public SkyRenderer {
public:
    int depthWrite = 1;
    std::vector<int> writeAtPoly;
    std::vector<int> blendAtPoly;
    std::vector<zRGBA> lightAtPoly;
    void EnableDepthWrite(int on) override { depthWrite = on; }
    int IsDepthWriteEnabled() override { return depthWrite; }
    void RenderPoly(zCPolygon* poly) override {
        SkyRenderer::RenderPoly(poly);
        writeAtPoly.push_back(depthWrite);
        blendAtPoly.push_back(poly->GetMaterial()->GetAlphaBlendFunc());
        lightAtPoly.push_back(poly->GetFeature(0)->dynamicLight);
    }
};

TEST_F(OutdoorTest, DomeLayersDrawnLastSitAtTheFarClipWithoutWritingDepth) {
    DepthRenderer depth;
    depth.screenWidth = 640;
    depth.screenHeight = 480;
    zrenderer = &depth;
    TestCamera cam;
    zCMesh* low = MakeDome();
    zCMesh* dome = MakeDome();
    zCMesh* clouds = MakeDome();
    sky->UseDomeMesh(0, low);
    sky->UseDomeMesh(1, dome);
    sky->UseDomeMesh(2, clouds);
    ASSERT_TRUE(sky->GetLayer(1).useDome);
    ASSERT_TRUE(sky->GetRainCloudLayer().useDome);
    At(0.55f);
    sky->StartPrecipitation(0.5f, 0.1f);  // half way into the window: full clouds
    sky->SetCameraLocation(1);  // no drops in the picture
    sky->RenderBeforeWorld();

    // Drawn last, in a frame of its own: layer 0 at far clip - 2, layer 1 at
    // far clip - 1, the rain clouds at far clip - 4.
    zCVertexTransform::ResetFramePool();
    zCSkyControler_Outdoor::s_skyRenderFirst = 0;
    depth.camCorners.clear();
    depth.writeAtPoly.clear();
    depth.blendAtPoly.clear();
    depth.lightAtPoly.clear();
    const float farClip = cam.camera.GetFarClipDistance();
    sky->RenderAfterWorld(1);
    zCSkyControler_Outdoor::s_skyRenderFirst = 1;
    ASSERT_EQ(depth.camCorners.size(), 12u);
    for (size_t i = 0; i < depth.camCorners.size(); ++i) {
        const float want = farClip - (i < 4 ? 2.0f : i < 8 ? 1.0f : 4.0f);
        for (const zVECTOR3& c : depth.camCorners[i]) EXPECT_FLOAT_EQ(c.z, want) << i;
        EXPECT_EQ(depth.writeAtPoly[i], 0) << i;
        EXPECT_EQ(depth.blendAtPoly[i], zRND_ALPHA_FUNC_BLEND) << i;
    }
    EXPECT_EQ(depth.depthWrite, 1);  // restored
    // The rain clouds take the master state's dome colour.
    const zTSkyState& master = sky->GetMasterState();
    EXPECT_EQ(depth.lightAtPoly[8].r, static_cast<uint8_t>(std::lround(master.domeColor1[0])));
    EXPECT_EQ(depth.lightAtPoly[8].g, static_cast<uint8_t>(std::lround(master.domeColor1[1])));

    // Drawn first: at their own depths, pushed past the near depth that
    // would cut the small domes away, and not at the far clip.
    depth.camCorners.clear();
    SetFrame(20, 1020);
    sky->RenderBeforeWorld();
    ASSERT_EQ(depth.camCorners.size(), 12u);
    for (const auto& corners : depth.camCorners)
        for (const zVECTOR3& c : corners) {
            EXPECT_GE(c.z, cam.camera.GetNearClipDistance());
            EXPECT_LT(c.z, farClip - 4.0f);
        }

    // The clouds scroll with the time (layer 1: (0.1 + speed) / 100000 per ms).
    const float u0 = dome->Poly(0)->GetFeature(0)->texU;
    SetFrame(20, 21000);
    sky->RenderBeforeWorld();
    const float u1 = dome->Poly(0)->GetFeature(0)->texU;
    EXPECT_NE(u0, u1);
    EXPECT_LT(std::fabs(u1 - u0), 1.0f);

    // A sky fade of 0 hides the dome layers and the clouds on the dome.
    sky->SetSkyFadeFactor(0);
    depth.camCorners.clear();
    sky->RenderBeforeWorld();
    EXPECT_TRUE(depth.camCorners.empty());

    // Back on the plane.
    sky->UseDomeMesh(1, nullptr);
    EXPECT_FALSE(sky->GetLayer(1).useDome);
    for (zCMesh* m : {low, dome, clouds}) m->Release();
    zrenderer = &renderer;
}

TEST_F(OutdoorTest, TheSunsGlareNeedsTheCameraToLookAtIt) {
    TestCamera cam;
    const auto look = [&cam](zVECTOR3 z) {
        z.NormalizeGuarded();
        zVECTOR3 x = CrossProduct(zVECTOR3(0, 1, 0), z);
        x.NormalizeGuarded();
        const zVECTOR3 y = CrossProduct(z, x);
        cam.vob->trafoOSToWS.SetAxisX(x);
        cam.vob->trafoOSToWS.SetAxisY(y);
        cam.vob->trafoOSToWS.SetAxisZ(z);
        cam.camera.MakeActive();
    };
    sky->SetTimeOfDay(0.0f);
    sky->RenderBeforeWorld();
    const zVECTOR3 sun = sky->PlanetDirection(0, 0.0f);
    EXPECT_GT(sun.y, 0.5f);  // high at noon
    look(sun);
    for (int i = 0; i < 20; ++i) {
        SetFrame(20, 1020.0f + 20.0f * static_cast<float>(i));
        sky->RenderBeforeWorld();
    }
    EXPECT_GT(sky->GetScreenBlendAlpha(), 100);
    EXPECT_TRUE(sky->GetPlanet(0).drawn);
    // More than about 53 degrees away from the sun: no glare.
    zVECTOR3 side = CrossProduct(sun, zVECTOR3(0, 1, 0));
    side.NormalizeGuarded();
    look(sun * 0.5f + side * 0.8660254f);  // 60 degrees off
    sky->RenderBeforeWorld();
    EXPECT_EQ(sky->GetScreenBlendAlpha(), 0);
}

// Notes the flare quads drawn with one texture: centre on the screen and alpha.
class FlareRenderer : public SkyRenderer {
public:
    struct Quad {
        float x, y;
        int alpha;
    };
    zCTexture* flareTexture = nullptr;
    std::vector<Quad> quads;
    void RenderPoly(zCPolygon* poly) override {
        SkyRenderer::RenderPoly(poly);
        if (!poly->GetMaterial() || poly->GetMaterial()->GetTexture() != flareTexture) return;
        float x = 0, y = 0;
        for (int i = 0; i < poly->numClipVert; ++i) {
            const zCVertexTransform* t = poly->clipVertList[i]->GetTransform();
            x += t->screenX / static_cast<float>(poly->numClipVert);
            y += t->screenY / static_cast<float>(poly->numClipVert);
        }
        quads.push_back({x, y, poly->GetMaterial()->GetColor().alpha});
    }
};

// Turns the camera to look along the direction.
void Look(TestCamera& cam, zVECTOR3 z) {
    z.NormalizeGuarded();
    zVECTOR3 x = CrossProduct(zVECTOR3(0, 1, 0), z);
    x.NormalizeGuarded();
    const zVECTOR3 y = CrossProduct(z, x);
    cam.vob->trafoOSToWS.SetAxisX(x);
    cam.vob->trafoOSToWS.SetAxisY(y);
    cam.vob->trafoOSToWS.SetAxisZ(z);
    cam.camera.MakeActive();
}

TEST_F(OutdoorTest, TheSunsFlareFollowsTheSunItsRayAndTheRain) {
    FlareRenderer flares;
    LoadedTexture ring;
    flares.flareTexture = &ring;
    flares.screenWidth = 640;
    flares.screenHeight = 480;
    zrenderer = &flares;
    auto* set = new zCLensFlareFX();
    set->SetObjectName("ZSUN_FLARE");
    set->AddFlare("", zFLARE_TYPE_FLARE, 100, 255, 0, 0, 0, 1);
    set->flares.back().material->AssignTexture(&ring);
    TestCamera cam;
    cam.camera.viewportX1 = 640;
    cam.camera.viewportY1 = 480;
    float time = 1000;
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            time += 20;
            SetFrame(20, time);
            flares.quads.clear();
            sky->RenderBeforeWorld();
        }
    };

    // Looking straight at the sun: strength (1 - 0.6) x 250, faded in by
    // 0.005 per millisecond while its ray is free.
    At(0.05f);
    SetFrame(0, time);  // the first frame makes the planets; no time passes
    sky->RenderBeforeWorld();
    const zVECTOR3 sun = sky->PlanetDirection(0, 0.05f);
    Look(cam, sun);
    const int expectedFade[] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100};
    for (int want : expectedFade) {
        frames(1);
        ASSERT_EQ(flares.quads.size(), 1u);
        EXPECT_NEAR(flares.quads[0].alpha, want, 1);
        EXPECT_NEAR(flares.quads[0].x, 320, 0.5f);
        EXPECT_NEAR(flares.quads[0].y, 240, 0.5f);
    }
    float x, y;
    int strength;
    zCSkyControler_OutdoorTestAccess::GetSunFlare(x, y, strength);
    EXPECT_EQ(strength, 100);

    // A quarter rain weight takes a quarter of the flare.
    sky->StartPrecipitation(0.05f, 0.1f);
    sky->SetCameraLocation(1);
    sky->UpdateWeather();
    ASSERT_NEAR(sky->GetRainWeight(), 0.25f, 1e-4f);
    frames(1);
    ASSERT_EQ(flares.quads.size(), 1u);
    EXPECT_NEAR(flares.quads[0].alpha, 75, 1);
    sky->StartPrecipitation(0, 0);
    sky->UpdateWeather();
    ASSERT_EQ(sky->GetRainWeight(), 0.0f);

    // A wide view shows the sun 60 degrees off the viewing direction: the
    // camera looks away, so no flare rather than a wrapped-around bright one.
    cam.camera.scaleX = cam.camera.scaleY = 160;
    zVECTOR3 side = CrossProduct(sun, zVECTOR3(0, 1, 0));
    side.NormalizeGuarded();
    Look(cam, sun * 0.5f + side * 0.8660254f);
    frames(1);
    zCSkyControler_OutdoorTestAccess::GetSunFlare(x, y, strength);
    EXPECT_GT(x, 0.0f);
    EXPECT_LT(x, 640.0f);
    EXPECT_EQ(strength, 0);
    for (const auto& q : flares.quads) EXPECT_EQ(q.alpha, 0);
    cam.camera.scaleX = cam.camera.scaleY = 320;

    // Behind the camera: no flare position, nothing drawn, the fade stays.
    Look(cam, -sun);
    frames(1);
    zCSkyControler_OutdoorTestAccess::GetSunFlare(x, y, strength);
    EXPECT_EQ(x, -1.0f);
    EXPECT_TRUE(flares.quads.empty());

    // A wall between the camera and the sun fades the flare out in ten frames.
    Look(cam, sun);
    frames(1);
    ASSERT_FLOAT_EQ(sky->GetFlareFade(), 1.0f);
    auto* world = new zCWorld();
    {
        Level level;
        zVECTOR3 u = CrossProduct(sun, zVECTOR3(0, 1, 0));
        u.NormalizeGuarded();
        const zVECTOR3 w = CrossProduct(u, sun);
        const zVECTOR3 c = sun * 1000.0f;
        zCPolygon* wall = level.Quad(c - u * 3000 - w * 3000, c + u * 3000 - w * 3000, c + u * 3000 + w * 3000,
                                     c - u * 3000 + w * 3000);
        if (wall->GetNormal() * sun > 0) {
            level.polys.pop_back();
            level.mesh->DeletePoly(wall);
            level.Quad(c - u * 3000 + w * 3000, c + u * 3000 + w * 3000, c + u * 3000 - w * 3000,
                       c - u * 3000 - w * 3000);
        }
        level.Build(world);
        world->InsertVob(cam.vob);
        frames(1);
        EXPECT_EQ(sky->IsSunVisible(), 0);
        ASSERT_EQ(flares.quads.size(), 1u);
        EXPECT_NEAR(flares.quads[0].alpha, 90, 1);
        frames(9);
        EXPECT_FLOAT_EQ(sky->GetFlareFade(), 0.0f);
        frames(1);
        EXPECT_TRUE(flares.quads.empty());
        world->DetachVob(cam.vob);
        world->Release();  // before the level's polygons
    }

    // Without a flare set named so, the sun shows no flare.
    set->Release();
    EXPECT_EQ(zCLensFlareFX::FindSet("ZSUN_FLARE"), nullptr);
    frames(3);
    EXPECT_TRUE(flares.quads.empty());
    zrenderer = &renderer;
}

TEST_F(SkyTest, DomeMeshesAreScaledAndFadeOutBelowTheHorizon) {
    // Four walls of a box from y = -20 to 100: a dome stand-in.
    auto* dome = new zCMesh();
    const float ys[3] = {-20, 0, 100};
    const zVECTOR3 ring[4] = {zVECTOR3(-100, 0, -100), zVECTOR3(100, 0, -100), zVECTOR3(100, 0, 100),
                              zVECTOR3(-100, 0, 100)};
    for (int level = 0; level < 2; ++level)
        for (int i = 0; i < 4; ++i) {
            const zVECTOR3& a = ring[i];
            const zVECTOR3& b = ring[(i + 1) % 4];
            dome->AddPoly(
                dome->AddVertex(zVECTOR3(a.x, ys[level], a.z)), dome->AddVertex(zVECTOR3(b.x, ys[level], b.z)),
                dome->AddVertex(zVECTOR3(b.x, ys[level + 1], b.z)), dome->AddVertex(zVECTOR3(a.x, ys[level + 1], a.z)));
        }
    zCSkyControler_Outdoor::PrepareDomeMesh(dome);
    EXPECT_NEAR(dome->GetBBox3D().GetMinHalfExtent(), 10.0f, 1e-3f);
    for (int i = 0; i < dome->GetNumPoly(); ++i) {
        const zCPolygon* poly = dome->Poly(i);
        ASSERT_NE(poly->GetMaterial(), nullptr);
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            const float y = poly->GetVertex(k).y;
            const zRGBA light = poly->GetFeature(k)->staticLight;
            EXPECT_EQ(light.r, 150);
            if (y > 0.001f) EXPECT_EQ(light.alpha, 255) << y;
            else if (y < dome->GetBBox3D().mins.y + 0.001f) EXPECT_EQ(light.alpha, 0) << y;
            else EXPECT_GE(light.alpha, 250) << y;  // at the horizon itself
        }
    }
    dome->Release();
}

TEST_F(SkyTest, SettingsAreReadAndMissingOnesWrittenBack) {
    testsupport::FatalCatcher fatals;  // no directory script in this test
    zCOption options;
    options.Init("");
    options.SetString("SKY_OUTDOOR", "zDayColor1", "10 20 x");
    zoptions = &options;
    auto* sky = new zCSkyControler_Outdoor();
    EXPECT_EQ(options.GetString("SKY_OUTDOOR", "zDayColor0"), "120 140 180");
    EXPECT_EQ(options.GetString("SKY_OUTDOOR", "zDayColor3_OW"), "90 80 80");
    EXPECT_TRUE(options.EntryExists("SKY_OUTDOOR", "zSkyDome"));
    // A day variant's colour becomes the day states' fog; bad numbers are 0.
    sky->ApplyDayColor(1);
    EXPECT_EQ(sky->GetState(7).fogColor[0], 10.0f);
    EXPECT_EQ(sky->GetState(0).fogColor[1], 20.0f);
    EXPECT_EQ(sky->GetState(1).fogColor[2], 0.0f);
    EXPECT_EQ(sky->GetState(2).fogColor[0], 170.0f);  // not a day state
    sky->Release();
    zoptions = nullptr;
}

// ---- weather -----------------------------------------------------------------------------

TEST_F(OutdoorTest, ThePrecipitationWindowRampsTheWeightAndDropsRain) {
    TestCamera cam;
    At(0.55f);
    sky->StartPrecipitation(0.5f, 0.1f);
    EXPECT_NEAR(sky->GetRainStart(), 0.5f, 1e-6f);
    EXPECT_NEAR(sky->GetRainStop(), 0.6f, 1e-6f);
    const struct { float t, weight; } cases[] = {{0.51f, 0.5f}, {0.55f, 1.0f}, {0.59f, 0.5f}, {0.45f, 0.0f}};
    for (const auto& c : cases) {
        sky->SetTimeOfDay(c.t);
        sky->UpdateWeather();
        EXPECT_NEAR(sky->GetRainWeight(), c.weight, 1e-4f) << c.t;
    }
}

TEST_F(OutdoorTest, FullWeightRainsWith1024DropsStartedAt45PerFrame) {
    TestCamera cam;
    At(0.55f);
    sky->StartPrecipitation(0.5f, 0.1f);
    sky->UpdateWeather();
    EXPECT_EQ(sky->GetRainFX().GetDropCount(), 1024);
    EXPECT_EQ(zCSkyControler_OutdoorTestAccess::CountFalling(sky->GetRainFX()), 45);
    SetFrame(20, 1020);
    sky->UpdateWeather();
    EXPECT_EQ(zCSkyControler_OutdoorTestAccess::CountFalling(sky->GetRainFX()), 90);
    EXPECT_EQ(sky->GetRainCounter(), 1);
    EXPECT_TRUE(sky->IsRaining());

    // The weather type does not change during precipitation.
    sky->SetWeatherType(0);
    EXPECT_EQ(sky->GetWeatherType(), 1);

    // Indoors without a view out: a quarter of the volume, the timer counts,
    // nothing is drawn.
    sky->SetCameraLocation(1);
    renderer.polys = 0;
    for (int i = 0; i < 200; ++i) {
        SetFrame(20, 1040.0f + 20.0f * static_cast<float>(i));
        sky->UpdateWeather();
    }
    EXPECT_NEAR(sky->GetRainSoundVolume(), 0.25f, 0.011f);
    EXPECT_GT(sky->GetRainSctTimer(), 0.0f);
    EXPECT_EQ(renderer.polys, 0);
}

// Makes memory-only vertex buffers and keeps the transparent queue.
class BufferRenderer : public SkyRenderer {
public:
    std::vector<zCRndAlphaSortObject*> queue;
    zCVertexBuffer* NewVertexBuffer() override { return new zCVertexBuffer_D3D(nullptr); }
    void QueueAlphaSortObject(zCRndAlphaSortObject* object) override { queue.push_back(object); }
    void FlushAlphaSortQueue() override {
        for (size_t i = 0; i < queue.size(); ++i) queue[i]->Draw(static_cast<int>(i));
        queue.clear();
    }
    int DrawVertexBuffer(zCVertexBuffer*, int, int count, const uint16_t*, int) override {
        drawnCorners.push_back(count);
        return 1;
    }
    std::vector<int> drawnCorners;  // per buffer draw
};

TEST_F(OutdoorTest, RainIsDrawnAsOneBatchWhenTheRendererHasBuffers) {
    TestCamera cam;
    LoadedTexture drop, splash;
    zCOutdoorRainFX& rain = sky->GetRainFX();
    rain.SetTextures(&drop, &splash);
    At(0.55f);
    sky->StartPrecipitation(0.5f, 0.1f);
    sky->SetCameraLocation(1);  // the weather pass draws nothing itself
    for (int i = 0; i < 40; ++i) {
        SetFrame(20, 1000.0f + 20.0f * static_cast<float>(i));
        sky->UpdateWeather();
    }
    ASSERT_GT(zCSkyControler_OutdoorTestAccess::CountFalling(rain), 0);
    ASSERT_EQ(rain.GetSplashCount(), 0);  // no ground under the drops
    const zRGBA color(200, 200, 220, 255);

    // Polygons one by one, then the same through the buffer.
    renderer.polys = 0;
    const int drawnAsPolygons = rain.Render(color);
    EXPECT_EQ(renderer.polys, drawnAsPolygons);
    ASSERT_GT(drawnAsPolygons, 0);

    BufferRenderer buffers;
    zrenderer = &buffers;
    zCPFXBatcher::Release();
    EXPECT_EQ(rain.Render(color), drawnAsPolygons);
    EXPECT_EQ(buffers.polys, 0);
    EXPECT_EQ(buffers.queue.size(), 1u);
    buffers.FlushAlphaSortQueue();
    EXPECT_EQ(buffers.drawnCorners, std::vector<int>{4 * drawnAsPolygons});
    zCPFXBatcher::Release();
    zrenderer = &renderer;
    rain.SetTextures(nullptr, nullptr);
    sky->Release();  // before the textures on the stack
    sky = new zCSkyControler_Outdoor();
}

TEST_F(OutdoorTest, DailyWindowsAndTheConsoleStart) {
    for (int i = 0; i < 200; ++i) {
        sky->ChooseDailyWindow();
        EXPECT_LE(sky->GetRainStart(), 0.958f);
        EXPECT_LE(sky->GetRainStop(), 1.0f);
        EXPECT_GE(sky->GetRainStop() - sky->GetRainStart(), std::min(0.042f, 1.0f - sky->GetRainStart()) - 1e-6f);
    }
    At(0.2f);
    zSTRING answer;
    EXPECT_FALSE(sky->EvalConsoleCommand("ZSTARTSOMETHING", answer));
    EXPECT_TRUE(sky->EvalConsoleCommand("zstartsnow 0.5", answer));
    EXPECT_EQ(answer, "started rain");
    EXPECT_EQ(sky->GetWeatherType(), 0);
    EXPECT_EQ(sky->GetRainFX().IsRain(), 0);
    EXPECT_EQ(sky->GetRainFX().GetFallTime(), 8000.0f);
    EXPECT_NEAR(sky->GetRainStart(), 0.15f, 1e-6f);
    EXPECT_NEAR(sky->GetRainStop(), 0.25f, 1e-6f);
    // Without the game's weather switch nothing starts.
    zCSkyControler_Outdoor::s_weatherEnabled = 0;
    sky->StartPrecipitation(0, 0.5f);
    EXPECT_NEAR(sky->GetRainStop(), 0.25f, 1e-6f);
    sky->UpdateWeather();
    EXPECT_EQ(sky->GetRainWeight(), 0.0f);
    // Rain again: the effect falls as rain.
    zCSkyControler_Outdoor::s_weatherEnabled = 1;
    answer.clear();
    EXPECT_TRUE(sky->EvalConsoleCommand("ZSTARTRAIN", answer));
    EXPECT_EQ(answer, "started rain");
    EXPECT_EQ(sky->GetWeatherType(), 1);
    EXPECT_EQ(sky->GetRainFX().IsRain(), 1);
    EXPECT_NEAR(sky->GetRainStart(), 0.2f, 1e-6f);
    EXPECT_NEAR(sky->GetRainStop(), 0.3f, 1e-6f);
}

TEST_F(OutdoorTest, WindTurnsAndGustsWhenEnabled) {
    zVECTOR3 wind;
    EXPECT_EQ(sky->QueryWindVector(wind, 1), 0);  // the world's sky starts without wind
    auto* windy = new zCSkyControler_Outdoor(1);
    float strongest = 0;
    for (int i = 0; i < 300; ++i) {
        SetFrame(20, 1000 + 20.0f * static_cast<float>(i));
        windy->UpdateWind();
        ASSERT_EQ(windy->QueryWindVector(wind, 1), 1);
        EXPECT_NEAR(wind.y, 0.0f, 1e-4f);
        strongest = std::max(strongest, wind.Length());
    }
    EXPECT_GT(strongest, 10.0f);
    EXPECT_LT(strongest, 200.0f);
    windy->Release();
}

// ---- savegames ---------------------------------------------------------------------------

std::string Write(zCSkyControler_Outdoor* sky, int saveGame, int mode = zARC_MODE_ASCII) {
    zCBuffer buffer(1024);
    zCArchiver* arc = zarcFactory.OpenWriteBuffer(&buffer, mode, saveGame);
    arc->WriteObject("sky", sky);
    arc->Close();
    arc->Release();
    return std::string(reinterpret_cast<const char*>(buffer.GetDataPtr()), buffer.GetUsedBytes());
}

TEST_F(OutdoorTest, SavegamesKeepTheWeatherAndWorldFilesNothing) {
    At(0.55f);
    sky->StartPrecipitation(0.5f, 0.1f);
    sky->UpdateWeather();
    const std::string text = Write(sky, 1);
    for (const char* key : {"masterTime", "rainWeight", "rainStart", "rainStop", "rainSctTimer", "rainSndVol", "dayCtr",
                            "fadeScale", "renderLightning"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    EXPECT_NE(text.find("isRaining\t\t =bool:1"), std::string::npos) << text;
    EXPECT_NE(text.find("rainCtr\t\t =int:1"), std::string::npos) << text;
    EXPECT_EQ(Write(sky, 0).find("masterTime"), std::string::npos);

    for (int mode : {zARC_MODE_ASCII, zARC_MODE_BIN_SAFE}) {
        const std::string bytes = Write(sky, 1, mode);
        zCBuffer buffer(1024);
        buffer.WriteBytes(bytes.data(), static_cast<int>(bytes.size()));
        buffer.SetPosBytes(0);
        zCArchiver* arc = zarcFactory.OpenReadBuffer(buffer);
        ASSERT_NE(arc, nullptr);
        auto* loaded = arc->ReadObjectAs<zCSkyControler_Outdoor>("sky");
        arc->Close();
        arc->Release();
        ASSERT_NE(loaded, nullptr) << mode;
        EXPECT_FLOAT_EQ(loaded->GetTimeOfDay(), 0.55f);
        EXPECT_FLOAT_EQ(loaded->GetRainWeight(), 1.0f);
        EXPECT_FLOAT_EQ(loaded->GetRainStart(), sky->GetRainStart());
        EXPECT_FLOAT_EQ(loaded->GetRainStop(), sky->GetRainStop());
        EXPECT_EQ(loaded->IsRaining(), 1) << mode;
        EXPECT_EQ(loaded->GetRainCounter(), 1) << mode;
        loaded->Release();
    }
}

// ---- a picture ----------------------------------------------------------------------------

class SkyPictureTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "sky test";
        params.clientWidth = 640;
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        gl = std::make_unique<zCRnd_D3D>();
        gl->Vid_SelectScreenMode(1);
        ASSERT_EQ(gl->Vid_SetMode(1), 1);
        gl->StartFrame();
        zrenderer = gl.get();
        zCSkyControler_Outdoor::ResetProcessSettings();
        SetFrame(20, 1000);
    }
    void TearDown() override {
        zrenderer = nullptr;
        gl.reset();
        zCRnd_D3D::ResetProjectionGiven();
        plat::DestroyMainWindow();
    }
    zRGBA At(int x, int y) {
        zTRndBufferDesc desc;
        EXPECT_EQ(gl->Vid_Lock(desc), 1);
        uint32_t p = 0;
        if (desc.buffer) std::memcpy(&p, static_cast<uint8_t*>(desc.buffer) + y * desc.pitch + x * 4, 4);
        gl->Vid_Unlock();
        return zRGBA(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 255);
    }
    // The screen below the horizon after the sky's part of a frame at the time.
    zRGBA FrameAt(float time) {
        TestCamera cam;
        auto* sky = new zCSkyControler_Outdoor();
        sky->SetTimeOfDay(time);
        sky->RenderBeforeWorld();
        sky->RenderAfterWorld(1);
        gl->FlushAlphaSortQueue();
        gl->FlushAlphaPolyQueue();
        const zRGBA below = At(320, 400);
        sky->Release();
        return below;
    }
    std::unique_ptr<zCRnd_D3D> gl;
};

// Under water the whole viewport is tinted, over what the frame drew before.
TEST_F(SkyPictureTest, UnderWaterTheTintCoversTheFrame) {
    TestCamera cam;
    cam.camera.viewportX1 = 639;
    cam.camera.viewportY1 = 479;
    auto* sky = new zCSkyControler_Indoor();
    sky->SetUnderwaterMode(1);
    gl->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    ASSERT_TRUE(sky->DrawScreenBlend());
    gl->FlushPolyQueue();
    const zRGBA water = sky->GetUnderwaterColor();
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{320, 240}, std::pair{630, 470}}) {
        const zRGBA seen = At(x, y);
        // Blended with alpha 170 over black.
        EXPECT_NEAR(seen.r, water.r * 170 / 255, 3) << x << "," << y;
        EXPECT_NEAR(seen.g, water.g * 170 / 255, 3) << x << "," << y;
        EXPECT_NEAR(seen.b, water.b * 170 / 255, 3) << x << "," << y;
    }
    sky->Release();
}

TEST_F(SkyPictureTest, NoonAndMidnightShowTheirDayStates) {
    // The fog colour of the state, pulled by its fog density 0.05 towards
    // its own red (at most 120).
    const zRGBA noon = FrameAt(0.0f);
    EXPECT_NEAR(noon.r, 120, 2);
    EXPECT_NEAR(noon.g, 140, 2);
    EXPECT_NEAR(noon.b, 179, 2);
    const zRGBA midnight = FrameAt(0.5f);
    EXPECT_NEAR(midnight.r, 5, 2);
    EXPECT_NEAR(midnight.g, 5, 2);
    EXPECT_NEAR(midnight.b, 20, 2);
}

}  // namespace
