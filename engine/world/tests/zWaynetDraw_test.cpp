// Debug drawing of the way net: red lines in front of the camera, cut at the
// camera plane, nothing for ways behind it; labels for chasms and jumps and
// the names of the near ends.
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/zCamera.h"
#include "engine/render/zViewBase.h"
#include "engine/world/tests/aiplayer_testsupport.h"
#include "engine/world/zWaynet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks what zCWayNet::Draw sends to the screen, without a real renderer. A LineRenderer set as
// the global zrenderer records each line, and a TestScreen set as zCViewBase::screen decides what
// is visible. Names arrive through zCWay::s_labelWriter and are collected in s_written. The
// drawing tests place waypoints before a camera with an identity matrix, call Draw and compare the
// records with positions worked out by hand. Renderer and screen are globals, so these tests save
// them first and put them back at the end.
struct Line {
    float x0, y0, z0, x1, y1, z1;
    zRGBA color;
};

class LineRenderer : public zCRendererStub {
public:
    // Records the line with both depths and its colour instead of drawing it.
    void DrawScreenLineZ(float x0, float y0, float z0, float x1, float y1, float z1, zRGBA color) override {
        lines.push_back({x0, y0, z0, x1, y1, z1, color});
    }
    std::vector<Line> lines;
};

// A screen of 800 x 600 pixels.
class TestScreen : public zCViewBase {
public:
    // Reports a segment as visible if at least one end is on the screen, and leaves the
    // coordinates as they are. The ways in these tests that should be drawn therefore need an end
    // within the 800 x 600 pixels.
    int ClipSegment(int& x0, int& y0, int& x1, int& y1) const override {
        const auto inside = [](int x, int y) { return x >= 0 && x < 800 && y >= 0 && y < 600; };
        return inside(x0, y0) || inside(x1, y1);
    }
};

TEST(WaynetDrawTest, WaysInFrontOfTheCameraAreRedLines) {
    LineRenderer renderer;
    TestScreen screen;
    zCRenderer* savedRenderer = zrenderer;
    zCViewBase* savedScreen = zCViewBase::screen;
    zrenderer = &renderer;
    zCViewBase::screen = &screen;
    zCViewCamera camera;
    // With the identity matrix, world positions are camera positions too, and z is the depth in
    // front of the camera.
    camera.SetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA, zMATRIX4::Identity);
    camera.centerX = 400;
    camera.centerY = 300;
    // A point lands at x = 400 + X * 400 / Z, and likewise around 300 for y. Equal scales keep the
    // sums in the checks short.
    camera.scaleX = camera.scaleY = 400;

    auto* net = new zCWayNet();
    const auto wp = [&](const char* name, const zVECTOR3& p) {
        auto* w = new zCWaypoint();
        w->SetName(name);
        w->SetPositionWorld(p);
        net->InsertWaypoint(w);
        return w;
    };
    zCWaypoint* a = wp("A", zVECTOR3(0, 0, 100));
    zCWaypoint* b = wp("B", zVECTOR3(100, 0, 200));
    zCWaypoint* c = wp("C", zVECTOR3(0, 0, -100));
    zCWaypoint* d = wp("D", zVECTOR3(0, 0, -300));
    net->CreateWay(a, b);  // in front
    // A lies at depth 100 and C at -100. The part in front is still drawn, so this way gives a
    // line of its own.
    net->CreateWay(a, c);  // crosses the camera plane
    net->CreateWay(c, d);  // behind
    ASSERT_EQ(net->GetNumWays(), 3);
    net->Draw(&camera);
    // Three ways but two lines, since C-D has both ends behind the camera. The assertion stops the
    // test before the loops could pass on an empty list.
    ASSERT_EQ(renderer.lines.size(), 2u);
    for (const Line& line : renderer.lines) {
        EXPECT_EQ(line.color.GetPacked(), zRGBA(255, 0, 0, 255).GetPacked());
        // Positive depths at both ends show that A-C was cut and that C itself was never
        // projected.
        EXPECT_GT(line.z0, 0.0f);
        EXPECT_GT(line.z1, 0.0f);
    }
    // A at depth 100 projects to the centre, B to (400 + 100 * 400 / 200, 300).
    bool sawAB = false;
    for (const Line& line : renderer.lines) {
        // Either end may come first, so both directions are accepted.
        if ((line.x0 == 600 && line.x1 == 400) || (line.x0 == 400 && line.x1 == 600)) {
            sawAB = true;
            EXPECT_EQ(line.y0, 300.0f);
            EXPECT_EQ(line.y1, 300.0f);
        }
    }
    EXPECT_TRUE(sawAB);
    // No ground profile was measured for these ways, so they have neither chasm nor jump to show.
    for (zCWay* way : net->GetWayList()) EXPECT_EQ(way->GetDrawLabel(), zSTRING(""));
    // Nothing is drawn without a screen.
    zCViewBase::screen = nullptr;
    // Forgets the lines of the first Draw, so that the check speaks for the second one alone.
    renderer.lines.clear();
    net->Draw(&camera);
    EXPECT_TRUE(renderer.lines.empty());

    net->Release();
    // Renderer and screen are locals of this test, so the globals must not go on pointing at them
    // after it returns.
    zrenderer = savedRenderer;
    zCViewBase::screen = savedScreen;
}

// A way over a gap that falls away and rises again: chasm and jump.
TEST(WaynetDrawTest, LabelsOfChasmsAndJumps) {
    struct Case {
        // Height of the floor under the far waypoint; the near floor is at 0.
        float farFloorY;
        const char* label;
    };
    for (const Case& c : {Case{0.0f, "  [CJ]"}, Case{-600.0f, "  [C]"}}) {
        SCOPED_TRACE(c.label);
        aitest::Level level;
        level.Floor(0, -50, -50, 10, 50);
        // The near floor ends at x = 10 and this one starts at 385, which leaves a gap of 375
        // units. With the far floor at 0 the ground comes back to the old height and the way
        // counts as jumpable. At -600 it stays down, so only the chasm is marked.
        level.Floor(c.farFloorY, 385, -50, 450, 50);
        level.Build();
        auto* net = new zCWayNet();
        auto* a = new zCWaypoint();
        a->SetName("A");
        a->SetPositionWorld(zVECTOR3(0, 50, 0));
        auto* b = new zCWaypoint();
        b->SetName("B");
        b->SetPositionWorld(zVECTOR3(400, 50, 0));
        net->InsertWaypoint(a);
        net->InsertWaypoint(b);
        net->CreateWay(a, b);
        zCWay* way = net->GetWayList().front();
        // The label is built from the measured profile, so measuring has to come before
        // GetDrawLabel.
        way->MeasureGroundProfile(level.world);
        EXPECT_EQ(way->GetDrawLabel(), zSTRING(c.label));
        net->Release();
    }
}

struct Written {
    int x, y;
    std::string text;
};
// Kept outside the tests so that the label writer, a lambda without captures, can reach it. It
// outlives each test and has to be cleared before use.
std::vector<Written> s_written;

// Names go next to the ends that lie nearer than 1000 units, at their screen
// position in virtual units (here 8192 per 800 x 600 pixels).
TEST(WaynetDrawTest, NearEndsAreNamed) {
    class VirtualScreen : public TestScreen {
    public:
        // Integer division cuts off the fraction: pixel 320 gives 2621440 / 800 = 3276, not
        // 3276.8.
        int ToVirtualX(int pixels) const override { return pixels * 8192 / 800; }
        int ToVirtualY(int pixels) const override { return pixels * 8192 / 600; }
    };
    LineRenderer renderer;
    VirtualScreen screen;
    zCRenderer* savedRenderer = zrenderer;
    zCViewBase* savedScreen = zCViewBase::screen;
    zrenderer = &renderer;
    zCViewBase::screen = &screen;
    // The writer is shared by all ways, so it stays in force for every net drawn below until it is
    // set to null.
    zCWay::s_labelWriter = [](int x, int y, const zSTRING& text) { s_written.push_back({x, y, text}); };
    s_written.clear();
    zCViewCamera camera;
    camera.SetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA, zMATRIX4::Identity);
    camera.centerX = 400;
    camera.centerY = 300;
    camera.scaleX = camera.scaleY = 400;

    auto* net = new zCWayNet();
    const auto wp = [&](const char* name, const zVECTOR3& p) {
        auto* w = new zCWaypoint();
        w->SetName(name);
        w->SetPositionWorld(p);
        net->InsertWaypoint(w);
        return w;
    };
    struct Case {
        const char* from;
        zVECTOR3 fromPos;
        const char* to;
        zVECTOR3 toPos;
        std::vector<std::string> names;  // written, in order
    };
    // The rows cover both ends near, one end too far, an end at exactly 1000, which no longer
    // counts as near, and an end behind the camera, which gets no name although its way is partly
    // drawn.
    const Case cases[] = {
        {"NEAR_A", zVECTOR3(0, 0, 100), "NEAR_B", zVECTOR3(100, 0, 200), {"NEAR_A", "NEAR_B"}},
        {"FAR_A", zVECTOR3(0, 0, 1500), "NEAR_C", zVECTOR3(-100, 50, 500), {"NEAR_C"}},
        {"EDGE_A", zVECTOR3(0, 0, 1000), "FAR_B", zVECTOR3(0, 0, 3000), {}},
        {"FRONT", zVECTOR3(0, 0, 500), "BEHIND", zVECTOR3(0, 0, -100), {"FRONT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        net->CreateWay(wp(c.from, c.fromPos), wp(c.to, c.toPos));
        s_written.clear();
        net->Draw(&camera);
        std::vector<std::string> names;
        for (const Written& w : s_written) names.push_back(w.text);
        EXPECT_EQ(names, c.names);
        net->Release();
        // A new net for each case, so that one Draw sees a single way and the names of earlier
        // cases cannot turn up again.
        net = new zCWayNet();
    }
    // NEAR_C at depth 500 projects to (400 - 80, 300 - 40) pixels.
    net->CreateWay(wp("X", zVECTOR3(0, 0, 5000)), wp("NEAR_C", zVECTOR3(-100, 50, 500)));
    s_written.clear();
    net->Draw(&camera);
    ASSERT_EQ(s_written.size(), 1u);
    // 400 - 100 * 400 / 500 = 320 pixels across and 300 - 50 * 400 / 500 = 260 down; a positive
    // height moves the name up the screen. X, at depth 5000, is not named.
    EXPECT_EQ(s_written[0].x, 320 * 8192 / 800);
    EXPECT_EQ(s_written[0].y, 260 * 8192 / 600);

    // No writer, no names (the lines are still drawn).
    zCWay::s_labelWriter = nullptr;
    s_written.clear();
    renderer.lines.clear();
    net->Draw(&camera);
    EXPECT_TRUE(s_written.empty());
    // The net still holds the one way X-NEAR_C, so exactly one line is expected.
    EXPECT_EQ(renderer.lines.size(), 1u);
    net->Release();
    zrenderer = savedRenderer;
    zCViewBase::screen = savedScreen;
}

}  // namespace
