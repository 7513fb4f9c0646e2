#include "engine/render/zDebugLines.h"

#include "engine/render/zCamera.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Vobs are reference-counted objects: made with new, destroyed by their last Release.
struct TestVob {
    zCVob* object = new zCVob();
    ~TestVob() { object->Release(); }
    zCVob& operator*() const { return *object; }
};

struct Line2D { float x0, y0, x1, y1; zRGBA color; };
struct LineZ { float x0, y0, rhw0, x1, y1, rhw1; zRGBA color; };

class LineRecordingRenderer : public zCRendererStub {
public:
    void DrawScreenLine(float x0, float y0, float x1, float y1, zRGBA color) override {
        lines.push_back({x0, y0, x1, y1, color});
    }
    void DrawScreenLineZ(float x0, float y0, float rhw0, float x1, float y1, float rhw1, zRGBA color) override {
        linesZ.push_back({x0, y0, rhw0, x1, y1, rhw1, color});
    }
    // A pixel is kept as a Line2D whose two ends are equal, so x0 and y0 hold its position.
    void PlotPixel(float x, float y, zRGBA color) override { pixels.push_back({x, y, x, y, color}); }
    uint32_t GetTextureMemoryTotal() override { return 0; }
    void Vid_SelectScreenMode(int) override {}
    // Only the number of calls is kept; it lets a test see that drawing set the transforms again.
    int SetTransform(int, const zMATRIX4*) override { ++transforms; return 1; }
    std::vector<Line2D> lines;
    std::vector<LineZ> linesZ;
    std::vector<Line2D> pixels;
    int transforms = 0;
};

// An 800 x 600 screen, a camera at the world origin looking along +z with a
// horizontal field of view of 90 degrees: the centre is (400, 300) and a
// point (x, y, z) lands on (400 + 400 x / z, 300 - 448.98 y / z).
class DebugLineTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCView::InitScreenView(800, 600, 32, nullptr);
        camera.SetCameraVob(&vob);
        camera.BindView(zCView::screenView);
        camera.MakeActive();
        // The cache is global, so a line left by an earlier test would upset the counts; flushing
        // with no view empties it without drawing.
        zlineCache.Flush(nullptr);
    }
    void TearDown() override {
        zlineCache.Flush(nullptr);
        zCView::ReleaseScreenView();
        // The renderer is a member of the fixture, so the global pointer must not outlive it.
        zrenderer = nullptr;
    }
    LineRecordingRenderer renderer;
    // Declaration order matters: vob binds to the object vobRef has just made, and the camera,
    // declared last of the three, is destroyed before vobRef releases the vob it points to.
    TestVob vobRef;
    zCVob& vob = *vobRef;
    zCViewCamera camera;
    const zRGBA red{255, 0, 0, 255};
};

}  // namespace

TEST(DebugLineClipTest, ClipAtCameraPlane) {
    struct Case { zVECTOR3 a, b, outA, outB; };
    // An end behind the camera moves to the x and y where the segment crosses z = 0, but takes the
    // depth of the end in front. From (0, 0, -10) to (10, 0, 10) the crossing is halfway, so x = 5
    // while z becomes 10, not 0, and the later division by z stays possible.
    const Case cases[] = {
        {{0, 0, -10}, {10, 0, 10}, {5, 0, 10}, {10, 0, 10}},
        {{10, 4, 10}, {0, 0, -10}, {10, 4, 10}, {5, 2, 10}},
        {{1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {2, 2, 2}},        // both in front
        {{1, 1, -1}, {2, 2, -2}, {1, 1, -1}, {2, 2, -2}},    // both behind
        {{1, 1, 0}, {2, 2, 5}, {1, 1, 0}, {2, 2, 5}},        // touching the plane
    };
    for (const Case& c : cases) {
        // Clipping changes its arguments in place, so it works on copies of the constant case.
        zVECTOR3 a = c.a, b = c.b;
        ClipLineAtCameraPlane(a, b);
        EXPECT_EQ(a, c.outA);
        EXPECT_EQ(b, c.outB);
    }
}

TEST(DebugLineCacheTest, FullCacheDiscardsItsLines) {
    zCDebugLineCache cache;
    EXPECT_EQ(cache.GetCapacity(), 0);
    for (int i = 0; i < 4096; ++i) cache.AddLine(i, 0, i, 1, zRGBA(1, 2, 3));
    EXPECT_EQ(cache.GetCapacity(), 4096);
    EXPECT_EQ(cache.GetCount(), 4096);
    cache.AddLine(-1, -1, -1, -1, zRGBA(1, 2, 3));  // the 4097th: all dropped
    // The line that overflows is lost with the others: the count is 0, not 1. The next line added
    // takes index 0 again.
    EXPECT_EQ(cache.GetCount(), 0);
    cache.AddLine(7, 8, 9, 10, zRGBA(1, 2, 3));
    EXPECT_EQ(cache.GetCount(), 1);
    EXPECT_EQ(cache.GetLine(0).x0, 7);
    EXPECT_EQ(cache.GetLine(0).y1, 10);
}

TEST_F(DebugLineTest, WorldLineIsProjectedIntoTheCache) {
    DrawWorldLine(zVECTOR3(0, 0, 10), zVECTOR3(10, 10, 10), red);
    ASSERT_EQ(zlineCache.GetCount(), 1);
    const zCDebugLineCache::zTLine& l = zlineCache.GetLine(0);
    EXPECT_EQ(l.x0, 400);
    EXPECT_EQ(l.y0, 300);
    EXPECT_EQ(l.x1, 800);
    // 300 - 448.98 is -148.98, rounded to -149. The cache keeps ends that lie off the screen, as
    // both x = 800 and this y do; clipping to the view waits for Flush.
    EXPECT_EQ(l.y1, 300 - 449);
    EXPECT_EQ(l.color, red);
    EXPECT_TRUE(renderer.linesZ.empty());
}

TEST_F(DebugLineTest, WorldLineFollowsTheCameraVob) {
    // The camera stands at z = -10 turned to look along +x.
    vob.trafoOSToWS.SetToAxisRotation(zVECTOR3(0, 1, 0), 90.0f);
    // The vob is moved after SetUp made the camera active, and MakeActive is not called again, so
    // the projection must use the vob's matrix as it stands when the line is drawn. Both points of
    // the next line are then 20 units ahead.
    vob.trafoOSToWS.SetPosition(zVECTOR3(0, 0, -10));
    DrawWorldLine(zVECTOR3(20, 0, -10), zVECTOR3(20, 5, -10), red);
    ASSERT_EQ(zlineCache.GetCount(), 1);
    EXPECT_EQ(zlineCache.GetLine(0).x0, 400);
    EXPECT_EQ(zlineCache.GetLine(0).y0, 300);
    EXPECT_EQ(zlineCache.GetLine(0).x1, 400);
    EXPECT_EQ(zlineCache.GetLine(0).y1, 300 - 112);  // 448.98 * 5 / 20
    // Behind the turned camera: nothing.
    DrawWorldLine(zVECTOR3(-20, 0, -10), zVECTOR3(-5, 5, -10), red);
    EXPECT_EQ(zlineCache.GetCount(), 1);
}

TEST_F(DebugLineTest, NothingWithoutACameraOrBehindIt) {
    DrawWorldLine(zVECTOR3(0, 0, -5), zVECTOR3(3, 0, -1), red);
    EXPECT_EQ(zlineCache.GetCount(), 0);
    camera.SetCameraVob(nullptr);
    // This line lies in front of the origin, so only the missing camera vob can keep it out of the
    // cache.
    DrawWorldLine(zVECTOR3(0, 0, 5), zVECTOR3(3, 0, 5), red);
    EXPECT_EQ(zlineCache.GetCount(), 0);
    zCViewCamera::activeCam = nullptr;
    DrawWorldLine(zVECTOR3(0, 0, 5), zVECTOR3(3, 0, 5), red, true);
    DrawCameraSpaceLine(zVECTOR3(0, 0, 5), zVECTOR3(3, 0, 5), red);
    EXPECT_EQ(zlineCache.GetCount(), 0);
    EXPECT_TRUE(renderer.linesZ.empty());
}

TEST_F(DebugLineTest, DrawnAtOnceIsClippedToTheScreenWithDepth) {
    // Crosses the camera plane: the end behind moves to (5, 0, 10).
    DrawWorldLine(zVECTOR3(0, 0, -10), zVECTOR3(10, 0, 10), red, true);
    ASSERT_EQ(renderer.linesZ.size(), 1u);
    const LineZ& l = renderer.linesZ[0];
    EXPECT_EQ(l.x0, 600.0f);  // 400 + 400 * 5 / 10
    EXPECT_EQ(l.x1, 799.0f);  // 800 clipped to the last column
    EXPECT_EQ(l.y0, 300.0f);
    // The depth value is 1 / z. Both ends give 1 / 10, because the clipped end took over the depth
    // of the visible one.
    EXPECT_FLOAT_EQ(l.rhw0, 0.1f);
    EXPECT_FLOAT_EQ(l.rhw1, 0.1f);
    EXPECT_EQ(zlineCache.GetCount(), 0);

    // Entirely off screen: nothing drawn.
    DrawWorldLine(zVECTOR3(100, 0, 10), zVECTOR3(100, 5, 10), red, true);
    EXPECT_EQ(renderer.linesZ.size(), 1u);
    // Just in front of the camera: far off screen, still clipped sanely.
    DrawWorldLine(zVECTOR3(1, 0, 1e-9f), zVECTOR3(0, 0, 10), red, true);
    ASSERT_EQ(renderer.linesZ.size(), 2u);
    // The near end projects to about 400 + 400 / 1e-9, or 4e11, far beyond a 32-bit integer, yet
    // must come out as the last column. Its y stays 300 because both ends have height 0.
    EXPECT_EQ(renderer.linesZ[1].x0, 799.0f);
    EXPECT_EQ(renderer.linesZ[1].y0, 300.0f);
}

TEST_F(DebugLineTest, CameraSpaceLineMakesTheCameraActiveAgain) {
    const int before = renderer.transforms;
    zCDebugLineCache::DrawLineNow(zVECTOR3(0, 0, 10), zVECTOR3(-4, 0, 10), red);
    EXPECT_GT(renderer.transforms, before);
    ASSERT_EQ(renderer.linesZ.size(), 1u);
    EXPECT_EQ(renderer.linesZ[0].x0, 400.0f);
    EXPECT_EQ(renderer.linesZ[0].x1, 240.0f);
    // A segment that still ends behind after clipping is not drawn.
    DrawCameraSpaceLine(zVECTOR3(0, 0, 0), zVECTOR3(0, 0, -4), red);
    // An end exactly on the camera plane is left alone by the clipping, so its z is still 0 and it
    // cannot be projected; the whole line is dropped although the other end is visible.
    DrawCameraSpaceLine(zVECTOR3(0, 0, 0), zVECTOR3(1, 0, 4), red);
    EXPECT_EQ(renderer.linesZ.size(), 1u);
}

TEST_F(DebugLineTest, FlushDrawsThroughTheViewAndEmpties) {
    DrawWorldLine(zVECTOR3(0, 0, 10), zVECTOR3(-10, -5, 10), red);
    // AddLine takes screen coordinates and no projection, so -50 enters the cache as it is and is
    // cut to 0 only when flushed.
    zlineCache.AddLine(-50, 10, 100, 10, zRGBA(0, 255, 0));
    zlineCache.Flush(zCView::screenView);
    EXPECT_EQ(zlineCache.GetCount(), 0);
    ASSERT_EQ(renderer.lines.size(), 2u);
    EXPECT_EQ(renderer.lines[0].x0, 400.0f);
    EXPECT_EQ(renderer.lines[0].y0, 300.0f);
    EXPECT_EQ(renderer.lines[0].x1, 0.0f);
    EXPECT_EQ(renderer.lines[0].y1, 524.0f);  // 300 + round(448.98 / 2)
    EXPECT_EQ(renderer.lines[1].x0, 0.0f);    // clipped at the left edge
    EXPECT_EQ(renderer.lines[1].x1, 100.0f);
    EXPECT_EQ(renderer.lines[1].color, zRGBA(0, 255, 0));
    zlineCache.Flush(zCView::screenView);
    EXPECT_EQ(renderer.lines.size(), 2u);
}

TEST_F(DebugLineTest, ALineSeenEndOnShowsAsItsPixel) {
    // Straight away from the camera: both ends land on the screen's centre.
    DrawWorldLine(zVECTOR3(0, 0, 10), zVECTOR3(0, 0, 50), red);
    // Both ends are cached as (400, 300). A line without length would leave nothing to draw, so
    // Flush plots one pixel instead.
    zlineCache.Flush(zCView::screenView);
    EXPECT_TRUE(renderer.lines.empty());
    ASSERT_EQ(renderer.pixels.size(), 1u);
    EXPECT_EQ(renderer.pixels[0].x0, 400.0f);
    EXPECT_EQ(renderer.pixels[0].y0, 300.0f);
    EXPECT_EQ(renderer.pixels[0].color, red);
}
