#include "engine/ui/zView.h"

#include "engine/render/tests/zRendererStub.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class LineRenderer : public zCRendererStub {
public:
    void DrawScreenLine(float x0, float y0, float x1, float y1, zRGBA) override { lines.push_back({x0, y0, x1, y1}); }
    uint32_t GetTextureMemoryTotal() override { return 0; }
    void Vid_SelectScreenMode(int) override {}
    std::vector<std::vector<float>> lines;
};

class ViewTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
    }
    void TearDown() override {
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
    }
    LineRenderer renderer;
};

}  // namespace

TEST_F(ViewTest, CoordinatesRoundHalfAwayFromZero) {
    const zCView& s = *zCView::screenView;
    EXPECT_EQ(s.ToPixelX(4096), 320);
    EXPECT_EQ(s.ToVirtualX(320), 4096);
    EXPECT_EQ(s.ToPixelY(8191), 480);
    EXPECT_EQ(s.ToPixelX(32), 3);    // 2.5
    EXPECT_EQ(s.ToPixelX(-32), -3);  // -2.5
    EXPECT_EQ(s.ToPixelX(-4100), -320);
    EXPECT_EQ(s.ToVirtualY(-1), -17);
    int x, y, w, h;
    s.GetPixelRect(x, y, w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}

TEST_F(ViewTest, WindowPlacedThroughTheScreenView) {
    zCView v(4096, 0, 8191, 4095);
    int x, y, w, h;
    v.GetPixelRect(x, y, w, h);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    zCView tiny(10, 10, 9, 9);  // virtual size 0 becomes 1
    tiny.GetPixelRect(x, y, w, h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

TEST_F(ViewTest, ClipSegment) {
    const zCView& s = *zCView::screenView;
    struct Case { int in[4]; int ok; int out[4]; };
    const Case cases[] = {
        {{10, 10, 20, 20}, 1, {10, 10, 20, 20}},
        {{-100, 240, 700, 240}, 1, {0, 240, 639, 240}},
        {{320, -10, 320, 500}, 1, {320, 0, 320, 479}},
        {{-10, -10, -5, 300}, 0, {}},
        {{700, 10, 800, 400}, 0, {}},
        {{-2000000000, 240, 2000000000, 240}, 1, {0, 240, 639, 240}},
    };
    for (const Case& c : cases) {
        int x0 = c.in[0], y0 = c.in[1], x1 = c.in[2], y1 = c.in[3];
        ASSERT_EQ(s.ClipSegment(x0, y0, x1, y1), c.ok) << c.in[0];
        if (!c.ok) continue;
        EXPECT_EQ(x0, c.out[0]);
        EXPECT_EQ(y0, c.out[1]);
        EXPECT_EQ(x1, c.out[2]);
        EXPECT_EQ(y1, c.out[3]);
    }
    EXPECT_EQ(s.GetClipCode(-1, 480), 8 | 1);
    EXPECT_EQ(s.GetClipCode(640, -1), 4 | 2);
}

TEST_F(ViewTest, DrawSegmentGoesThroughTheRenderer) {
    zCView::screenView->DrawSegment(0, 4096, 8192, 4096, zRGBA(1, 2, 3));
    ASSERT_EQ(renderer.lines.size(), 1u);
    EXPECT_EQ(renderer.lines[0], (std::vector<float>{0, 240, 639, 240}));
    zCView::screenView->DrawSegment(-8192, 0, -10, 100, zRGBA(1, 2, 3));
    EXPECT_EQ(renderer.lines.size(), 1u);
}
