// Camera screen effects: shakes, and the fade and cinema bars drawn as
// screen polygons after the world.
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVob.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks the camera's shake, fade and cinema bars without a real renderer. The recording renderer
// copies what each screen polygon looked like when it was drawn and logs the calls around it as
// short strings, so a test can compare both the picture and the order of state changes. The
// fixture installs it as the global zrenderer and gives the camera a vob and an 800 by 600
// viewport. Tests request an effect, call FinishRender and then read the records.
class ScreenPolyRenderer : public zCRendererStub {
public:
    struct Poly {
        std::vector<zVECTOR3> corners;  // screen x, y and reciprocal depth
        zRGBA color;
        int blend;
        int zMode;
    };
    void RenderPoly(zCPolygon* poly) override {
        // Without a material the blend is recorded as -1, and the z mode is the one in force at
        // this moment, not at the end of the frame.
        Poly p{{},
               poly->material ? poly->material->GetColor() : zRGBA(),
               poly->material ? poly->material->GetAlphaBlendFunc() : -1,
               zBufferMode};
        for (int i = 0; i < poly->numClipVert; ++i) {
            const zCVertexTransform* t = poly->clipVertList[i]->GetTransform();
            // A corner without a transform is recorded as (-1, -1, -1), which cannot match an
            // expected screen corner.
            p.corners.push_back(t ? zVECTOR3(t->screenX, t->screenY, t->invZ) : zVECTOR3(-1, -1, -1));
        }
        polys.push_back(p);
        events.push_back("poly");
    }
    void FlushPolyQueue() override { events.push_back("flush"); }
    void SetZBufferMode(const int& mode) override {
        zBufferMode = mode;
        events.push_back("z" + std::to_string(mode));
    }
    void EnableDepthWrite(int on) override { events.push_back("write" + std::to_string(on)); }
    std::vector<Poly> polys;
    std::vector<std::string> events;
};

class CameraFXTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCVertexTransform::ResetFramePool();
        cameraVob = new zCVob();
        camera.SetCameraVob(cameraVob);
        // The viewport is set by hand because no view is bound. The last pixels are 799 and 599,
        // while the float sizes are the full 800 and 600.
        camera.viewportX0 = 0;
        camera.viewportY0 = 0;
        camera.viewportX1 = 799;
        camera.viewportY1 = 599;
        camera.viewportHeightF = 600;
        camera.viewportWidthF = 800;
    }
    void TearDown() override {
        // The global points at a member of this fixture and must not outlive it.
        zrenderer = nullptr;
        cameraVob->Release();
    }
    ScreenPolyRenderer renderer;
    zCVob* cameraVob = nullptr;
    zCViewCamera camera;
};

TEST_F(CameraFXTest, ShakesMergeAndScaleWithDistance) {
    camera.AccumulateShake(zVECTOR3(0, 0, 0), 100.0f, 1000.0f, zVECTOR3(10, 0, 0));
    camera.AccumulateShake(zVECTOR3(0, 0, 0), 100.0f, 1000.0f, zVECTOR3(0, 5, 0));
    EXPECT_EQ(camera.GetShakeAmplitude(), zVECTOR3(10, 5, 0));
    EXPECT_FLOAT_EQ(camera.GetShakeStrength(), 1.0f);
    ztimer.frameMillis = 500.0f;  // half the duration: strength 0.5
    camera.ApplyShake();
    camera.FinishRender();
    EXPECT_FLOAT_EQ(camera.GetShakeStrength(), 0.5f);
    // A new shake at full strength meets one at 0.5, and the result lies halfway: (0.5 + 1) / 2 =
    // 0.75.
    camera.AccumulateShake(zVECTOR3(0, 0, 0), 100.0f, 1000.0f, zVECTOR3(1, 1, 1));
    EXPECT_FLOAT_EQ(camera.GetShakeStrength(), 0.75f);

    zCViewCamera far;
    far.SetCameraVob(cameraVob);
    // The second argument acts as a squared radius: a distance of 10 gives 100, right on the
    // border, where the shake adds nothing.
    far.AccumulateShake(zVECTOR3(10, 0, 0), 100.0f, 1000.0f, zVECTOR3(10, 10, 10));  // d2 == r2
    EXPECT_EQ(far.GetShakeStrength(), 0.0f);
    // At distance 5 the factor is 1 - 25 / 100 = 0.75, so an amplitude of 8 becomes 6.
    far.AccumulateShake(zVECTOR3(5, 0, 0), 100.0f, 1000.0f, zVECTOR3(8, 8, 8));  // f = 0.75
    EXPECT_EQ(far.GetShakeAmplitude(), zVECTOR3(6, 6, 6));
}

// ApplyShake moves the vob for the frame and FinishRender must put it back exactly, or small
// errors would add up to a drifting camera.
TEST_F(CameraFXTest, CameraStandsWhereItStoodAfterEveryFrame) {
    cameraVob->SetWorldPos(zVECTOR3(1.5f, -2.25f, 3.0f));
    camera.AccumulateShake(cameraVob->GetWorldPos(), 100.0f, 200.0f, zVECTOR3(40, 40, 40));
    zSRand(7);
    ztimer.frameMillis = 16.0f;
    bool moved = false;
    // 20 frames of 16 ms make 320 ms, well past the 200 ms duration, so the strength must have
    // reached 0 by the end.
    for (int frame = 0; frame < 20; ++frame) {
        camera.ApplyShake();
        if (!(cameraVob->GetWorldPos() == zVECTOR3(1.5f, -2.25f, 3.0f))) moved = true;
        camera.FinishRender();
        ASSERT_EQ(cameraVob->GetWorldPos(), zVECTOR3(1.5f, -2.25f, 3.0f)) << frame;
    }
    // Guards against passing trivially: the shake must have displaced the camera in at least one
    // frame.
    EXPECT_TRUE(moved);
    EXPECT_EQ(camera.GetShakeStrength(), 0.0f);
}

TEST_F(CameraFXTest, FadeIsDrawnOncePerRequestOverEverything) {
    camera.SetFade(zRGBA(10, 20, 30, 128));
    camera.FinishRender();
    ASSERT_EQ(renderer.polys.size(), 1u);
    const ScreenPolyRenderer::Poly& fade = renderer.polys[0];
    EXPECT_EQ(fade.color.r, 10);
    EXPECT_EQ(fade.color.alpha, 128);
    EXPECT_EQ(fade.blend, zRND_ALPHA_FUNC_BLEND);
    EXPECT_EQ(fade.zMode, 0);
    const std::vector<zVECTOR3> corners = {zVECTOR3(0, 599, 10000), zVECTOR3(799, 599, 10000), zVECTOR3(799, 0, 10000),
                                           zVECTOR3(0, 0, 10000)};
    EXPECT_EQ(fade.corners, corners);
    // Queued polygons are flushed before the depth state changes, and the fade is flushed before
    // the state is restored, so neither is drawn under the other's settings.
    EXPECT_EQ(renderer.events, (std::vector<std::string>{"flush", "z0", "write0", "poly", "flush", "z1", "write1"}));

    camera.FinishRender();  // not requested again
    EXPECT_EQ(renderer.polys.size(), 1u);

    camera.SetFadeBlendFunc(zRND_ALPHA_FUNC_ADD);
    camera.SetFade(zRGBA(255, 255, 255, 255));
    camera.FinishRender();
    ASSERT_EQ(renderer.polys.size(), 2u);
    EXPECT_EQ(renderer.polys[1].blend, zRND_ALPHA_FUNC_ADD);
}

TEST_F(CameraFXTest, CinemaBarsGrowWithTheColourAlpha) {
    struct Case {
        uint8_t alpha;
        float height;
    };
    // The height is alpha / 255 * 72, so alpha 128 gives about 36.1.
    for (const Case& c : {Case{255, 72.0f}, Case{0, 0.0f}, Case{128, 128.0f / 255.0f * 72.0f}}) {
        renderer.polys.clear();
        camera.SetCinemaBars(zRGBA(0, 0, 0, c.alpha));
        camera.FinishRender();
        // Both bars are drawn even at alpha 0, where the top one has no height.
        ASSERT_EQ(renderer.polys.size(), 2u);
        const auto& top = renderer.polys[0].corners;
        const auto& bottom = renderer.polys[1].corners;
        EXPECT_FLOAT_EQ(top[0].y - top[3].y, c.height) << int(c.alpha);
        EXPECT_FLOAT_EQ(top[1].x, 800.0f);
        EXPECT_FLOAT_EQ(bottom[0].y, 600.0f);
        // The bottom bar is one unit taller than the top one at each tested alpha.
        EXPECT_FLOAT_EQ(bottom[0].y - bottom[3].y, c.height + 1.0f) << int(c.alpha);
        // A request lasts for one FinishRender, so the bars must be asked for again each frame.
        EXPECT_FALSE(camera.IsCinemaRequested());
    }
}

}  // namespace
