// Polygon clipping with its frame pools, and polygon lighting.
#include "engine/mesh/zMaterial.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVobLight.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A polygon over its own corners with a material and per-corner colours.
struct Poly {
    // The fixture owns the reference that new creates and gives it up in the destructor. The
    // polygon is destroyed after that, so it relies on the reference it took in SetMaterial.
    zCMaterial* material = new zCMaterial("POLY");
    zCPolygon poly;
    // The colours are either empty or hold one entry per corner; a shorter list would be read past
    // its end.
    explicit Poly(const std::vector<zVECTOR3>& corners, const std::vector<zRGBA>& colours = {}) {
        poly.SetVertices(corners);
        poly.SetMaterial(material);
        for (int i = 0; i < poly.GetNumVertices(); ++i) {
            poly.GetFeature(i)->normal = poly.GetNormal();
            poly.GetFeature(i)->staticLight = colours.empty() ? zRGBA(0, 0, 0, 255) : colours[static_cast<size_t>(i)];
        }
    }
    ~Poly() { material->Release(); }
};

// A camera whose side plane 0 keeps x > 0 (the others everything).
struct PlaneCamera {
    zCViewCamera camera;
    PlaneCamera() {
        // A plane 1e9 below the origin and facing up keeps every point these tests use.
        for (auto& plane : camera.frustumPlanes) plane = zTPlane3D{-1e9f, zVECTOR3(0, 1, 0)};
        camera.frustumPlanes[0] = zTPlane3D{0.0f, zVECTOR3(1, 0, 0)};
        zCViewCamera::activeCam = &camera;
    }
    // The active camera is a global pointer, so it must be cleared before the camera it names goes
    // away.
    ~PlaneCamera() { zCViewCamera::activeCam = nullptr; }
};

// The argument is a bit mask of the frustum planes to cut against. With 0 the clip lists simply
// point at the polygon's own arrays; with 1 only plane 0 cuts.
TEST(PolygonClipTest, MaskZeroTouchesNoPoolAndOnePlaneCutsASquare) {
    PlaneCamera cam;
    zCPolygon::ResetClipPools();
    Poly square({{1, 0, -1}, {1, 0, 1}, {-3, 0, 1}, {-3, 0, -1}},
                {zRGBA(0, 0, 0, 255), zRGBA(0, 0, 0, 255), zRGBA(255, 0, 0, 255), zRGBA(255, 0, 0, 255)});
    ASSERT_TRUE(square.poly.ClipToView(0));
    EXPECT_EQ(square.poly.clipVertList, square.poly.vertList);
    EXPECT_EQ(square.poly.clipFeatList, square.poly.featList);

    ASSERT_TRUE(square.poly.ClipToView(1));
    ASSERT_EQ(square.poly.numClipVert, 4);
    int kept = 0, newReds = 0;
    for (int i = 0; i < 4; ++i) {
        const zCPolyVertex* v = square.poly.clipVertList[i];
        EXPECT_GE(v->position.x, 0.0f);
        // The two uncut corners lie at x = 1 and the two new ones on the plane at x = 0, so 0.5
        // tells them apart.
        if (v->position.x > 0.5f) {
            ++kept;
            continue;
        }
        // t = 0.25 from the black side: f = 64, red 0 + (255 * 64 >> 8) = 63;
        // t = 0.75 from the red side: f = 191, red 255 + (-255 * 191 >> 8) = 64.
        EXPECT_FLOAT_EQ(v->position.x, 0.0f);
        // Packs both new reds into one number, so 63 followed by 64 gives 63064. The pair is
        // uneven because the shift rounds down: -255 x 191 / 256 is about -190.25 and becomes
        // -191.
        newReds = newReds * 1000 + square.poly.clipFeatList[i]->staticLight.r;
    }
    EXPECT_EQ(kept, 2);
    // Either order is accepted, since it depends on which cut edge comes first in the clip list.
    EXPECT_TRUE(newReds == 63064 || newReds == 64063) << newReds;

    Poly behind({{-1, 0, 0}, {-2, 0, 1}, {-2, 0, -1}});
    // A polygon wholly behind the plane gives false and an empty clip list.
    EXPECT_FALSE(behind.poly.ClipToView(1));
    EXPECT_EQ(behind.poly.numClipVert, 0);
    zCPolygon::ResetClipPools();
}

TEST(PolygonClipTest, TransformSlotsAndPoolOverflowReportedOnce) {
    zCVertexTransform::ResetFramePool();
    zCPolyVertex vertex;
    vertex.AcquireTransform();
    // The first slot handed out after a reset is 1, which is why the pool is reset at the start.
    EXPECT_EQ(vertex.transformSlot, 1);

    PlaneCamera cam;
    testsupport::LogCapture log;
    // Each cut keeps one corner and makes two: the vertex pool runs out
    // before the clip lists do.
    Poly square({{1, 0, 0}, {-1, 0, 1}, {-1, 0, -1}});
    // The pools are refilled for the second frame and run out again, yet the log must hold the
    // message once in total: the report is not repeated per frame.
    for (int frame = 0; frame < 2; ++frame) {
        zCPolygon::ResetClipPools();
        int refused = 0;
        // 5000 cuts with two new vertices each ask for 10000. Once the pool is empty a clip
        // returns false, and those refusals are counted.
        for (int i = 0; i < 5000; ++i) refused += square.poly.ClipToView(1) ? 0 : 1;
        EXPECT_GT(refused, 0);
    }
    EXPECT_EQ(log.Count("D: zCPolygon::ClipToPlane:  Too many clipped verts in scene"), 1);
    zCPolygon::ResetClipPools();
}

// The caller owns the returned light and has to release it.
zCVobLight* Light(const zVECTOR3& at, float range, int quality, zRGBA colour = zRGBA(255, 255, 255, 255)) {
    auto* light = new zCVobLight;
    light->SetWorldPos(at);
    light->ChangeRange(range, true);
    light->GetLightData().lightQuality = static_cast<uint8_t>(quality);
    light->GetLightData().color = colour;
    return light;
}

TEST(PolygonLightTest, LightsAddSaturatingIntensities) {
    Poly floor({{0, 0, 0}, {0, 0, 100}, {100, 0, 100}, {100, 0, 0}},
               {zRGBA(10, 10, 10, 255), zRGBA(10, 10, 10, 255), zRGBA(10, 10, 10, 255), zRGBA(10, 10, 10, 255)});
    // 0.5 x 255 = 127.5 rounds to 128, and 128 x 255 >> 8 = 127, so the lit corner goes from 10 to
    // 137.
    floor.material->dynLightBias = 0.5f;
    zCPolygon* polys[] = {&floor.poly};
    // A "HIGH" light exactly at a corner adds i = round(bias * 255) = 128
    // there, as i * 255 >> 8 of a white light.
    zCVobLight* atCorner = Light(zVECTOR3(0, 0, 0), 50, 0);
    zCPolygon::ApplyLights({atCorner}, polys, 1, nullptr);
    // The corner's index is looked up by position instead of being assumed from the order passed
    // in.
    int atCornerIndex = -1;
    for (int i = 0; i < 4; ++i)
        if (floor.poly.GetVertex(i) == zVECTOR3(0, 0, 0)) atCornerIndex = i;
    ASSERT_GE(atCornerIndex, 0);
    EXPECT_EQ(floor.poly.GetFeature(atCornerIndex)->dynamicLight.r, 10 + (128 * 255 >> 8));
    // Two corners further on is the opposite one, about 141 units from the light and so beyond its
    // range of 50.
    EXPECT_EQ(floor.poly.GetFeature((atCornerIndex + 2) % 4)->dynamicLight.r, 10);  // out of range

    // Two full white lights saturate at 255.
    floor.material->dynLightBias = 0.0f;
    zCVobLight* a = Light(zVECTOR3(50, 1000, 50), 5000, 2);
    zCVobLight* b = Light(zVECTOR3(50, 1000, 50), 5000, 1);
    zCPolygon::ApplyLights({a, b}, polys, 1, nullptr);
    // The sum has to be clamped, since a colour channel holds no more than 255 and would otherwise
    // wrap round to a dark value.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(floor.poly.GetFeature(i)->dynamicLight.r, 255);
    for (zCVobLight* light : {atCorner, a, b}) light->Release();
}

TEST(PolygonLightTest, ViewerLightAndLightAtPoint) {
    // The four reds all differ, so a light value taken from the wrong corner would show.
    Poly quad({{0, 0, 0}, {0, 0, 100}, {100, 0, 100}, {100, 0, 0}},
              {zRGBA(0, 0, 0, 255), zRGBA(90, 0, 0, 255), zRGBA(30, 0, 0, 255), zRGBA(60, 0, 0, 255)});
    zCVertexTransform::ResetFramePool();
    quad.poly.UseUnclippedVerts();
    for (int i = 0; i < 4; ++i) {
        // Every corner needs a transform of its own with a camera position before the viewer light
        // is added.
        quad.poly.GetPolyVertex(i)->AcquireTransform()->camPos = zVECTOR3(0, 0, 10);
        quad.poly.GetFeature(i)->dynamicLight = zRGBA(0, 0, 0, 255);
    }
    // The light is about 71.4 from each corner, the root of 50² + 10² + 50². A range of 49
    // therefore reaches none of them, while 100 reaches all four.
    quad.poly.AddViewerLight(zVECTOR3(50, 10, 50), 49);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(quad.poly.GetFeature(i)->dynamicLight.r, 0);
    quad.poly.AddViewerLight(zVECTOR3(50, 10, 50), 100);
    int lit = 0;
    for (int i = 0; i < 4; ++i) lit += quad.poly.GetFeature(i)->dynamicLight.r > 0;
    EXPECT_EQ(lit, 4);

    // At a corner of a fan triangle its own colour; outside every triangle
    // the mean of the first three corners.
    for (int i = 0; i < 4; ++i) {
        const zVECTOR3 at = quad.poly.LightAtPoint(quad.poly.GetVertex(i));
        EXPECT_NEAR(at.x, quad.poly.GetFeature(i)->staticLight.r, 1e-3f) << i;
    }
    // The fourth corner does not count here. With the corners in the order given, the mean is (0 +
    // 90 + 30) / 3 = 40, and its 60 is left out.
    const zVECTOR3 outside = quad.poly.LightAtPoint(zVECTOR3(500, 0, -500));
    const float mean = (quad.poly.GetFeature(0)->staticLight.r + quad.poly.GetFeature(1)->staticLight.r +
                        quad.poly.GetFeature(2)->staticLight.r) *
                       0.33333f;
    EXPECT_NEAR(outside.x, mean, 1e-3f);
    // The transforms come from a pool shared with other tests, so it is handed back empty.
    zCVertexTransform::ResetFramePool();
}

}  // namespace
