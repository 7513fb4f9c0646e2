// Vob light sets: the lights a vob gets, the cache of its strongest point
// lights, the far-lighting fade and handing the set to the device.
#include "engine/render/zVobLightSet.h"

#include "engine/foundation/zTimer.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class LightRecordingRenderer : public zCRendererStub {
public:
    int SetLight(int index, zTRndLight* light) override {
        calls.push_back({index, light != nullptr});
        return 1;
    }
    struct Call {
        int index;
        bool on;
    };
    std::vector<Call> calls;
};

// A world with one vob at the origin (a 20-unit box) and a camera 500 units
// behind it.
class VobLightSetTest : public testing::Test {
protected:
    void SetUp() override {
        ClearVobLightCache();
        zTVobLightSet::ResetSettings();
        zTVobLightSet::cameraLightRange = 7000;
        ztimer.frameMillis = 16.0f;
        world = new zCWorld();
        vob = new zCVob();
        vob->AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-10, -10, -10), zVECTOR3(10, 10, 10)));
        world->InsertVob(vob);
        cameraVob = new zCVob();
        cameraVob->SetWorldPos(zVECTOR3(0, 0, -500));
        camera.SetCameraVob(cameraVob);
        context.vob = vob;
        context.world = world;
        context.cam = &camera;
        context.distance = 500.0f;
    }
    void TearDown() override {
        ClearVobLightCache();
        for (zCVobLight* light : lights) {
            world->DetachVob(light);
            light->Release();
        }
        world->DetachVob(vob);
        vob->Release();
        cameraVob->Release();
        world->Release();
        zrenderer = nullptr;
    }
    zCVobLight* AddLight(const zVECTOR3& position, float range, uint8_t red) {
        auto* light = new zCVobLight();
        light->SetIsStatic(false);
        light->ChangeRange(range, true);
        light->GetLightData().color = zRGBA(red, 0, 0, 255);
        light->SetWorldPos(position);
        world->InsertVob(light);
        lights.push_back(light);
        return light;
    }
    std::vector<int> Kinds(const zTVobLightSet& set) const {
        std::vector<int> kinds;
        for (int i = 0; i < set.count; ++i) kinds.push_back(set.lights[i].type);
        return kinds;
    }

    zCWorld* world = nullptr;
    zCVob* vob = nullptr;
    zCVob* cameraVob = nullptr;
    zCViewCamera camera;
    zTRenderContext context;
    std::vector<zCVobLight*> lights;
};

TEST_F(VobLightSetTest, SkyLitVobWithoutLightsGetsSkyAmbientAndCameraLight) {
    zTVobLightSet set;
    set.CollectLights(context);
    EXPECT_EQ(Kinds(set), (std::vector<int>{zRND_LIGHT_DIRECTIONAL, zRND_LIGHT_AMBIENT, zRND_LIGHT_POINT}));
    const zTRndLight& cameraLight = set.lights[2];
    EXPECT_EQ(cameraLight.position, zVECTOR3(0, 0, -500));
    EXPECT_FLOAT_EQ(cameraLight.range, 7000.0f);
    EXPECT_FLOAT_EQ(cameraLight.colorR, 255.0f);
    // The sky light points along the default direction (approximately unit).
    EXPECT_GT(set.lights[0].direction.x, 0.0f);
    EXPECT_LT(set.lights[0].direction.y, 0.0f);

    zTVobLightSet::cameraLightRange = 100;  // 100 or less: no camera light
    set.CollectLights(context);
    EXPECT_EQ(Kinds(set), (std::vector<int>{zRND_LIGHT_DIRECTIONAL, zRND_LIGHT_AMBIENT}));

    // Camera space: the point light moves with the matrix, the ambient one not.
    zTVobLightSet::cameraLightRange = 7000;
    set.CollectLights(context);
    zMATRIX4 shift = zMATRIX4::Identity;
    shift.SetPosition(zVECTOR3(1, 2, 3));
    set.TransformToCamera(shift);
    EXPECT_EQ(set.lights[2].positionCam, zVECTOR3(1, 2, -497));
    EXPECT_EQ(set.lights[0].directionCam, set.lights[0].direction);
}

// A vob lit for the first time in a frame that took no time has no
// direction to turn from: its sky light comes from the sky's direction at
// once, not from an arbitrary one.
TEST_F(VobLightSetTest, AVobLitForTheFirstTimeTakesTheSkyDirectionAtOnce) {
    ztimer.frameMillis = 0.0f;
    zTVobLightSet set;
    set.CollectLights(context);
    ASSERT_EQ(set.lights[0].type, zRND_LIGHT_DIRECTIONAL);
    const zVECTOR3 sky = zTVobLightSet::GetSkyLightDirection(vob);
    EXPECT_NEAR(set.lights[0].direction.x, sky.x, 1e-4f);
    EXPECT_NEAR(set.lights[0].direction.y, sky.y, 1e-4f);
    EXPECT_NEAR(set.lights[0].direction.z, sky.z, 1e-4f);
}

TEST_F(VobLightSetTest, FourLightsWithTheSmallestWeightAreUsed) {
    // Weight = distance / range: 40/400, 60/200, 30/120, 50/1000 and 80/100.
    AddLight(zVECTOR3(40, 0, 0), 400, 1);
    AddLight(zVECTOR3(0, 60, 0), 200, 2);
    AddLight(zVECTOR3(0, 0, 30), 120, 3);
    AddLight(zVECTOR3(-50, 0, 0), 1000, 4);
    AddLight(zVECTOR3(0, -80, 0), 100, 5);
    AddLight(zVECTOR3(500, 0, 0), 100, 6);  // its sphere misses the box
    zTVobLightSet set;
    set.CollectLights(context);
    ASSERT_EQ(set.count, 7);
    const int expectedRed[] = {4, 1, 3, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(set.lights[i].type, zRND_LIGHT_POINT);
        EXPECT_FLOAT_EQ(set.lights[i].colorR, static_cast<float>(expectedRed[i])) << i;
    }
    EXPECT_EQ(set.lights[0].position, zVECTOR3(-50, 0, 0));
    EXPECT_FLOAT_EQ(set.lights[0].rangeInv, 1.0f / 1000.0f);
    EXPECT_EQ(Kinds(set).back(), zRND_LIGHT_POINT);  // the camera light closes the set
}

TEST_F(VobLightSetTest, LightGoneFromTheWorldIsDroppedOnTheNextWalk) {
    zCVobLight* first = AddLight(zVECTOR3(10, 0, 0), 1000, 1);
    AddLight(zVECTOR3(20, 0, 0), 1000, 2);
    AddLight(zVECTOR3(30, 0, 0), 1000, 3);
    zTVobLightSet set;
    set.CollectLights(context);
    zCDynVobLightCacheElement* list = zCDynVobLightCacheElement::GetLights(vob);
    ASSERT_EQ(list->lights[0], first);

    // The light leaves the world; only the cached list still holds it.
    world->DetachVob(first);
    lights.erase(lights.begin());
    first->Release();
    vob->RefreshLightState();  // nothing tells the vob: the walk must notice
    ASSERT_FALSE(vob->GetLightChanged());
    set.CollectLights(context);
    EXPECT_EQ(list->lights[0], lights[0]);
    EXPECT_EQ(list->lights[1], lights[1]);
    EXPECT_EQ(list->lights[2], nullptr);
    EXPECT_FLOAT_EQ(set.lights[0].colorR, 2.0f);
    EXPECT_FLOAT_EQ(set.lights[1].colorR, 3.0f);
    EXPECT_EQ(set.lights[2].type, zRND_LIGHT_DIRECTIONAL);
}

TEST_F(VobLightSetTest, FarLightingBlendsAcrossTheFadeBand) {
    zTVobLightSet::cameraLightRange = 0;
    context.vob = nullptr;  // white vob colour, sky-lit, no point lights
    context.distance = 1150.0f;
    zTVobLightSet set;
    set.farLighting = 1;
    set.fadeStart = 1000.0f;
    set.CollectLights(context);
    EXPECT_EQ(set.fade, 1);
    // Simple ambient 153, sky 204, ambient 102; t = 0.5.
    ASSERT_EQ(set.count, 2);
    EXPECT_EQ(set.lights[0].type, zRND_LIGHT_AMBIENT);
    EXPECT_FLOAT_EQ(set.lights[0].colorR, 102.0f + (153.0f - 102.0f) * 0.5f);
    EXPECT_EQ(set.lights[1].type, zRND_LIGHT_DIRECTIONAL);
    EXPECT_FLOAT_EQ(set.lights[1].colorG, 204.0f * 0.5f);

    struct Case {
        float distance, fadeStart;
        int count, fade;
    };
    const Case cases[] = {
        {999.0f, 1000.0f, 1, 0},  // before the band: the simple light alone
        {1300.0f, 1000.0f, 2, 1},  // the band's end still fades (t = 1)
        {1301.0f, 1000.0f, 1, 0},
        {1150.0f, 0.0f, 1, 0},  // no fade start, no fade
    };
    for (const Case& c : cases) {
        context.distance = c.distance;
        set.fadeStart = c.fadeStart;
        set.CollectLights(context);
        EXPECT_EQ(set.count, c.count) << c.distance;
        EXPECT_EQ(set.fade, c.fade) << c.distance;
    }
    // The camera light adds to the far ambient light, up to 255.
    zTVobLightSet::cameraLightRange = 1000;
    context.distance = 500.0f;
    set.fadeStart = 0.0f;
    set.CollectLights(context);
    EXPECT_FLOAT_EQ(set.lights[0].colorR, 255.0f);
    context.distance = 900.0f;
    set.CollectLights(context);
    EXPECT_FLOAT_EQ(set.lights[0].colorR, 153.0f + 0.1f * 255.0f);
}

TEST_F(VobLightSetTest, EntriesAgeOutAndReleaseTheirLights) {
    zCVobLight* light = AddLight(zVECTOR3(10, 0, 0), 1000, 1);
    const int before = light->GetRefCtr();
    zTVobLightSet set;
    set.CollectLights(context);
    EXPECT_EQ(light->GetRefCtr(), before + 1);
    zCVobLightCache& cache = GetVobLightCache();
    ASSERT_NE(cache.Peek(vob), nullptr);
    for (int i = 0; i < 590; ++i) zCCacheBase::AgeNextCache();
    EXPECT_NE(cache.Peek(vob), nullptr) << "590 ticks are within the lifetime";
    for (int i = 0; i < 700; ++i) zCCacheBase::AgeNextCache();
    EXPECT_EQ(cache.Peek(vob), nullptr);
    EXPECT_EQ(light->GetRefCtr(), before);
}

TEST_F(VobLightSetTest, SmallerSetSwitchesSurplusDeviceLightsOff) {
    LightRecordingRenderer renderer;
    zrenderer = &renderer;
    zTVobLightSet set;
    set.count = 3;
    set.ActivateLights();
    set.count = 1;
    renderer.calls.clear();
    set.ActivateLights();
    ASSERT_EQ(renderer.calls.size(), 3u);
    EXPECT_TRUE(renderer.calls[0].on);
    EXPECT_EQ(renderer.calls[1].index, 1);
    EXPECT_FALSE(renderer.calls[1].on);
    EXPECT_EQ(renderer.calls[2].index, 2);
    EXPECT_FALSE(renderer.calls[2].on);
    // The one light still on is the one the next, empty set switches off.
    set.count = 0;
    renderer.calls.clear();
    set.ActivateLights();
    ASSERT_EQ(renderer.calls.size(), 1u);
    EXPECT_EQ(renderer.calls[0].index, 0);
    EXPECT_FALSE(renderer.calls[0].on);
}

}  // namespace
