/*
 * Checks the view camera's numbers: near clip, field of view, projection, frustum planes, matrix
 * stacks, box tests and screen projection. A recording renderer stands in for the real one,
 * reports a chosen depth-buffer depth and keeps the matrices and viewport it is given. Most tests
 * use a fixture with an 800 by 600 screen view; they bind that view, attach a vob as the camera's
 * place in the world and call MakeActive, which brings the matrices and planes up to date for the
 * checks that follow.
 */
#include "engine/render/zCamera.h"

#include "engine/foundation/zOption.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Vobs are reference-counted objects: made with new, destroyed by their last Release.
struct TestVob {
    zCVob* object = new zCVob();
    ~TestVob() { object->Release(); }
    zCVob& operator*() const { return *object; }
};

// Stores transforms by value, so the checks do not depend on the camera's matrices staying
// unchanged after the call.
class TransformRecordingRenderer : public zCRendererStub {
public:
    void DrawScreenLine(float, float, float, float, zRGBA) override {}
    uint32_t GetTextureMemoryTotal() override { return 0; }
    void Vid_SelectScreenMode(int) override {}
    // Answers only the depth-bits query, which decides the default near clip; other capabilities
    // read as 0.
    int QueryCapability(int query) override { return query == zRND_CAP_DEPTH_BUFFER_BITS ? depthBits : 0; }
    int SetTransform(int kind, const zMATRIX4* m) override {
        transforms.push_back({kind, *m});
        return 1;
    }
    int SetViewport(int x, int y, int w, int h) override {
        viewport = {x, y, w, h};
        return 1;
    }
    struct Transform { int kind; zMATRIX4 m; };
    std::vector<Transform> transforms;
    std::vector<int> viewport;
    int depthBits = 24;
};

class CameraTest : public testing::Test {
protected:
    // The renderer is installed before the screen view is made and removed after the view is
    // released.
    void SetUp() override {
        zrenderer = &renderer;
        zCView::InitScreenView(800, 600, 32, nullptr);
    }
    void TearDown() override {
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
    }
    // The plane normals point inwards: a point is inside when its dot product with the normal is
    // at least the plane's distance.
    bool Inside(const zCViewCamera& cam, int plane, const zVECTOR3& p) {
        return cam.frustumPlanes[plane].normal * p >= cam.frustumPlanes[plane].distance;
    }
    TransformRecordingRenderer renderer;
};

}  // namespace

TEST(CameraNearClipTest, FromSettingOrDepthBuffer) {
    struct Case { float setting; int bits; float expected; };
    const Case cases[] = {
        {-1, 24, 20}, {-1, 32, 10}, {-1, -16, 1}, {-1, -24, 1}, {-1, -32, 1}, {-1, 16, 35}, {-1, 0, 35},
        {0.01f, 24, 0.1f}, {500, 24, 100}, {7, 32, 7},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(zCViewCamera::NearClipFor(c.setting, c.bits), c.expected);
}

TEST_F(CameraTest, ConstructionAndFieldOfView) {
    // Must be set before the camera is constructed, because the near clip of 10 checked below
    // follows from 32 depth bits.
    renderer.depthBits = 32;
    zCViewCamera cam;
    EXPECT_EQ(cam.GetNearClipDistance(), 10.0f);
    EXPECT_EQ(cam.GetFarClipDistance(), 4000.0f);
    EXPECT_NEAR(cam.GetFieldOfViewX(), 90.0f, 1e-4f);
    float fx, fy;
    cam.GetFieldOfViewXY(fx, fy);
    // Without a view the vertical angle comes from a fixed ratio, about 67.502 degrees; with the
    // 800 by 600 view bound it is 90 * 600 / 800 = 67.5.
    EXPECT_NEAR(fy, 90.0f * 0.7500188f, 1e-4f);
    EXPECT_EQ(cam.scaleX, 0.0f);  // no viewport yet

    cam.BindView(zCView::screenView);
    cam.SetFieldOfViewX(90.0f);
    cam.GetFieldOfViewXY(fx, fy);
    EXPECT_NEAR(fy, 67.5f, 1e-4f);
    // The scale is half the viewport size over the tangent of half the angle: 400 / tan(45°) = 400
    // across and 300 / tan(33.75°) = 448.98 down.
    EXPECT_NEAR(cam.scaleX, 400.0f, 1e-3f);
    EXPECT_NEAR(cam.scaleY, 300.0f / std::tan(33.75f * 3.14159265f / 180.0f), 1e-3f);
    EXPECT_NEAR(cam.scaleY, 448.98f, 0.01f);
    EXPECT_EQ(cam.centerX, 400.0f);
    EXPECT_EQ(cam.centerY, 300.0f);
    EXPECT_EQ(cam.viewportX1, 799.0f);
    EXPECT_EQ(cam.GetBoundView(), zCView::screenView);

    // A negative far distance is clamped to 0 and not refused.
    cam.SetFarClipDistance(-5.0f);
    EXPECT_EQ(cam.GetFarClipDistance(), 0.0f);
}

TEST_F(CameraTest, ProjectionMatrix) {
    zMATRIX4 p;
    // With near 10 and far 110 the depth scale is 110 / 100 = 1.1 and the offset -10 * 1.1 = -11.
    // Depth 10 then maps to (11 - 11) / 10 = 0 and depth 110 to (121 - 11) / 110 = 1.
    zCViewCamera::BuildProjectionMatrix(p, 10.0f, 110.0f, 3.14159265f / 2, 3.14159265f / 2);
    EXPECT_NEAR(p.m[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[1][1], 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(p.m[2][2], 1.1f);
    EXPECT_FLOAT_EQ(p.m[3][2], -11.0f);
    // Copies the camera-space depth into w, which makes the later division a perspective one.
    EXPECT_EQ(p.m[2][3], 1.0f);
    EXPECT_EQ(p.m[3][3], 0.0f);
}

TEST_F(CameraTest, MakeActiveHandsMatricesAndViewportToTheRenderer) {
    TestVob vobRef;
    zCVob& vob = *vobRef;
    vob.trafoOSToWS.SetToAxisRotation(zVECTOR3(0, 1, 0), 30.0f);
    vob.trafoOSToWS.SetPosition(zVECTOR3(1, 2, 3));
    {
        // The inner block destroys the camera while the vob still lives, so that the check after
        // it can see activeCam reset.
        zCViewCamera cam;
        cam.BindView(zCView::screenView);
        renderer.transforms.clear();
        cam.MakeActive();  // no camera vob: nothing happens
        EXPECT_EQ(zCViewCamera::activeCam, nullptr);
        EXPECT_TRUE(renderer.transforms.empty());

        cam.SetCameraVob(&vob);
        cam.MakeActive();
        EXPECT_EQ(zCViewCamera::activeCam, &cam);
        EXPECT_EQ(zCViewCamera::activeCamPos, zVECTOR3(1, 2, 3));
        EXPECT_EQ(cam.GetMatrixByKind(zCAM_TRAFO_CAMERA_TO_WORLD), vob.trafoOSToWS);
        EXPECT_EQ(cam.GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA), vob.trafoOSToWS.InverseRigid());
        // Activation starts with an identity object matrix, so object space and world space are
        // the same until one is set.
        EXPECT_EQ(cam.GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_WORLD), zMATRIX4::Identity);
        ASSERT_EQ(renderer.transforms.size(), 2u);
        EXPECT_EQ(renderer.transforms[0].kind, zRND_TRAFO_WORLD);
        // The object-to-camera matrix is handed over transposed, while the projection goes out as
        // it is.
        EXPECT_EQ(renderer.transforms[0].m, cam.objectToCamera.GetTransposed());
        EXPECT_EQ(renderer.transforms[1].kind, zRND_TRAFO_PROJECTION);
        EXPECT_EQ(renderer.transforms[1].m, cam.projection);
        EXPECT_EQ(renderer.viewport, (std::vector<int>{0, 0, 800, 600}));
    }
    EXPECT_EQ(zCViewCamera::activeCam, nullptr);  // the destroyed camera is no longer active
}

TEST_F(CameraTest, FrustumPlanesFollowTheCamera) {
    // The vob holder is declared before the camera, so the camera is destroyed first and does not
    // outlive its vob.
    TestVob vobRef;
    zCVob& vob = *vobRef;
    zCViewCamera cam;
    cam.BindView(zCView::screenView);
    cam.SetCameraVob(&vob);
    // Looking along +x from (0, 0, -10).
    vob.trafoOSToWS.SetToAxisRotation(zVECTOR3(0, 1, 0), 90.0f);
    vob.trafoOSToWS.SetPosition(zVECTOR3(0, 0, -10));
    cam.MakeActive();

    struct Case { zVECTOR3 p; bool inside[6]; };
    // The columns are planes 0 to 5: left, right, bottom, top, far and eye. At depth 50 the view
    // reaches 50 to each side, so the point 110 to the left fails only plane 0; it reaches about
    // 33 up, so a height of 60 fails only plane 3.
    const Case cases[] = {
        {{50, 0, -10}, {true, true, true, true, true, true}},
        {{-1, 0, -10}, {false, false, false, false, true, false}},   // behind: outside the eye plane
        {{5000, 0, -10}, {true, true, true, true, false, true}},     // beyond the far plane
        {{50, 0, 100}, {false, true, true, true, true, true}},       // left (the camera's right is world -z)
        {{50, 0, -100}, {true, false, true, true, true, true}},      // right
        {{50, 60, -10}, {true, true, true, false, true, true}},      // above
    };
    for (const Case& c : cases)
        for (int i = 0; i < 6; ++i) EXPECT_EQ(Inside(cam, i, c.p), c.inside[i]) << "plane " << i << " point " << c.p.x << "," << c.p.z;
    for (int i = 0; i < 6; ++i) {
        const zVECTOR3& n = cam.frustumPlanes[i].normal;
        // Bit 1, 2 or 4 is set when the normal's x, y or z is not negative; a normal like (0.7, 0,
        // -0.7) gives 1 + 2 = 3.
        const int bits = (n.x >= 0 ? 1 : 0) | (n.y >= 0 ? 2 : 0) | (n.z >= 0 ? 4 : 0);
        EXPECT_EQ(cam.planeSignBits[i], bits);
    }

    // The far plane must follow at once, without another MakeActive. The camera stands at x = 0
    // looking along +x, so x is the depth here.
    cam.SetFarClipDistance(100.0f);
    EXPECT_FALSE(Inside(cam, 4, zVECTOR3(105, 0, -10)));
    EXPECT_TRUE(Inside(cam, 4, zVECTOR3(95, 0, -10)));
}

TEST_F(CameraTest, MatrixKindsAndStacks) {
    TestVob vobRef;
    zCVob& vob = *vobRef;
    zCViewCamera cam;
    cam.BindView(zCView::screenView);
    cam.SetCameraVob(&vob);
    vob.trafoOSToWS.SetPosition(zVECTOR3(0, 0, -10));
    cam.MakeActive();

    zMATRIX4 object;
    object.SetToTranslation(zVECTOR3(0, 0, 5));
    cam.PushMatrix(zCAM_TRAFO_OBJECT_TO_WORLD);
    cam.SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_WORLD, object);
    // The object's origin lies 15 in front of the camera; the camera sits at
    // -15 in the object's space.
    EXPECT_EQ(cam.GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA).GetPosition(), zVECTOR3(0, 0, 15));
    EXPECT_EQ(cam.GetMatrixByKind(zCAM_TRAFO_CAMERA_TO_OBJECT).GetPosition(), zVECTOR3(0, 0, -15));
    // activeCamPos is kept in the current object's space, so setting an object matrix moves it
    // too.
    EXPECT_EQ(zCViewCamera::activeCamPos, zVECTOR3(0, 0, -15));
    // A kind that is not known falls back to the object-to-camera matrix.
    EXPECT_EQ(cam.GetMatrixByKind(99), cam.objectToCamera);

    cam.PopMatrix(zCAM_TRAFO_OBJECT_TO_WORLD);
    EXPECT_EQ(cam.GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_WORLD), zMATRIX4::Identity);
    // Popping the object matrix must also rebuild the matrices derived from it: the depth returns
    // from 15 to 10.
    EXPECT_EQ(cam.GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA).GetPosition(), zVECTOR3(0, 0, 10));

    // Pushes past the depth and pops of an empty stack are refused.
    zMATRIX4 marker;
    marker.SetToTranslation(zVECTOR3(1, 1, 1));
    cam.SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA, marker);
    // However many of the 12 pushes fit, each stored entry is the marker. The pops therefore end
    // on the marker, and those on the empty stack must leave it in place.
    for (int i = 0; i < 12; ++i) cam.PushMatrix(zCAM_TRAFO_OBJECT_TO_CAMERA);
    cam.SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA, zMATRIX4::Identity);
    for (int i = 0; i < 12; ++i) cam.PopMatrix(zCAM_TRAFO_OBJECT_TO_CAMERA);
    EXPECT_EQ(cam.GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA), marker);
    // These two calls have no expectation of their own; they only have to return without harm.
    cam.PopMatrix(zCAM_TRAFO_WORLD_TO_CAMERA);
    cam.PushMatrix(7);
}

TEST_F(CameraTest, NearClipComesFromTheEngineOption) {
    zCOption options;
    // The global points at a local object, so it is cleared again before the test ends.
    zoptions = &options;
    struct Case {
        const char* value;
        float expected;
    };
    // The absent case has to come first, because a value once set stays in the options for the
    // later cases. It falls back to the 24-bit default of 20.
    for (const Case& c : {Case{nullptr, 20.0f}, Case{"0.01", 0.1f}, Case{"500", 100.0f}, Case{"7", 7.0f}}) {
        if (c.value) options.SetString("ENGINE", "ZNEARVALUE", c.value);
        // A new camera is made for each value, since its near clip is checked straight after
        // construction.
        zCViewCamera cam;
        EXPECT_FLOAT_EQ(cam.GetNearClipDistance(), c.expected) << (c.value ? c.value : "absent");
    }
    zoptions = nullptr;
}

TEST_F(CameraTest, BoxesAgainstTheFrustumAndScreenRectangles) {
    TestVob vobRef;
    zCViewCamera cam;
    cam.BindView(zCView::screenView);
    cam.SetCameraVob(vobRef.object);  // at the origin, looking along +z
    cam.MakeActive();

    struct Case {
        zTAlignedBox3D box;
        int mask, result, maskAfter;
    };
    // Bit i of the mask asks for plane i, so 63 tests all six; afterwards the mask holds the
    // planes the box still crosses. At depth 100 the view ends at x = -100, so the box from -200
    // to 0 leaves bit 0, value 1. The far plane at 4000 is bit 4, value 16. A maskAfter of -1
    // means the mask is not checked.
    const Case cases[] = {
        {{{-10, -10, 100}, {10, 10, 120}}, 63, zCAM_CLIP_TRIV_IN, 0},
        {{{-10, -10, -30}, {10, 10, -20}}, 63, zCAM_CLIP_TRIV_OUT, -1},  // behind the eye
        {{{-200, -1, 100}, {0, 1, 110}}, 63, zCAM_CLIP_CROSSING, 1},  // across the left plane only
        {{{-10, -10, 3990}, {10, 10, 4010}}, 63, zCAM_CLIP_CROSSING, 16},  // across the far plane
        {{{-200, -1, 100}, {0, 1, 110}}, 62, zCAM_CLIP_TRIV_IN, 0},  // the left plane not tested
    };
    for (const Case& c : cases) {
        // The call rewrites the mask, so it gets a copy of the table's value.
        int mask = c.mask;
        EXPECT_EQ(cam.ClassifyBoxInFrustum(c.box, mask), c.result);
        if (c.maskAfter >= 0) {
            EXPECT_EQ(mask, c.maskAfter);
        }
    }

    // Screen rectangles: the box at (0, 0, 100) projects to the centre (400, 300).
    const zTAlignedBox3D centre({-5, -5, 95}, {5, 5, 105});
    struct RectCase {
        zTCamScreenRect rect;
        int visible;
    };
    // The near face at depth 95 spans 5 * 400 / 95 = 21 pixels each way, so x runs from about 379
    // to 421. The rectangle starting at 420 is just touched and the one at 500 is missed.
    for (const RectCase& c : {RectCase{{390, 290, 410, 310}, 1}, RectCase{{0, 0, 100, 100}, 0},
                              RectCase{{420, 290, 460, 310}, 1}, RectCase{{500, 290, 520, 310}, 0}}) {
        EXPECT_EQ(cam.IsBoxInScreenRect(centre, c.rect), c.visible) << c.rect.x0;
        EXPECT_EQ(cam.IsBoxInScreenRectPrecise(centre, c.rect), c.visible) << c.rect.x0;
    }
    // Closer than 2 units: always visible.
    EXPECT_EQ(cam.IsBoxInScreenRect({{-1, -1, 0}, {1, 1, 2}}, {0, 0, 1, 1}), 1);
    float x, y;
    cam.ProjectToScreen(zVECTOR3(100, 0, 400), x, y);
    // The offset is 100 * 400 / 400 = 100 pixels, which puts x at 500; a height of 0 stays on the
    // centre line.
    EXPECT_FLOAT_EQ(x, 400.0f + 100.0f * cam.scaleX / 400.0f);
    EXPECT_FLOAT_EQ(y, 300.0f);
}
