/*
 * Checks the layout of both game bars against a renderer stub that counts presented frames. The
 * fixture puts the stub in place and builds a 640x480 screen view for each test, then takes both
 * down in the reverse order. The tests read positions and sizes back in virtual coordinates.
 */
#include "game/ui/oViewProgressBar.h"

#include "engine/render/tests/zRendererStub.h"

#include <gtest/gtest.h>

namespace {

class FrameRenderer : public zCRendererStub {
public:
    FrameRenderer() {
        screenWidth = 640;
        screenHeight = 480;
    }
    void Vid_Present(int, const zTRndRect*, const zTRndRect*) override { ++presents; }
    int presents = 0;
};

class GameBarTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
    }
    void TearDown() override {
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
    }
    FrameRenderer renderer;
};

TEST_F(GameBarTest, LoadingBarFillGrowsWithThePercentage) {
    oCViewTarvosProgressBar bar(0, 0, 8191, 8191);
    zCView::screenView->AddChild(&bar);
    bar.PrepareBar();
    EXPECT_EQ(bar.GetBlendMode(), 2);
    bar.SetProgress(50);
    // The fill view is made by the first draw, so it can be checked only after SetProgress.
    ASSERT_NE(bar.GetFillView(), nullptr);
    int x, y, w, h;
    bar.GetFillView()->GetVirtualPosition(x, y);
    EXPECT_EQ(x, 1200);
    EXPECT_EQ(y, 1200);
    bar.GetFillView()->GetVirtualSize(w, h);
    EXPECT_EQ(w, 2896);
    EXPECT_EQ(h, 5792);
    EXPECT_EQ(renderer.presents, 1);
    bar.SetProgress(0);  // a step back: nothing
    bar.SetProgress(100);
    bar.GetFillView()->GetVirtualSize(w, h);
    EXPECT_EQ(w, 5792);
    EXPECT_TRUE(bar.GetTextLines().empty());  // the game's bar writes no text
    // The bar is a local object, so it has to leave the screen view's children before it is
    // destroyed and TearDown releases the screen view.
    zCView::screenView->RemoveChild(&bar);
}

TEST_F(GameBarTest, HudBarLaysOutRangeAndPreview) {
    oCViewStatusBar bar;
    bar.Init(100, 200, 1.0f);
    int x, y, w, h;
    bar.GetVirtualPosition(x, y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 200);
    bar.GetVirtualSize(w, h);
    EXPECT_EQ(w, zCView::screenView->ToVirtualX(180));
    EXPECT_EQ(h, zCView::screenView->ToVirtualY(20));
    // Init's layout: limits 0..100, shown 0..50, preview 25.
    bar.GetRangeView()->GetVirtualSize(w, h);
    EXPECT_EQ(w, 3746);
    EXPECT_EQ(h, 8192 - 2 * 1100);
    // Limits, range and preview all double, so the shares, and with them the widths, stay as Init
    // left them.
    bar.SetLimits(0, 200);
    bar.SetShownRange(0, 100);
    bar.SetPreviewValue(50);
    bar.GetRangeView()->GetVirtualSize(w, h);
    EXPECT_EQ(w, 3746);  // half of the usable 7492
    bar.GetRangeView()->GetVirtualPosition(x, y);
    EXPECT_EQ(x, 350);
    EXPECT_EQ(y, 1100);
    bar.GetValueView()->GetVirtualSize(w, h);
    EXPECT_EQ(w, 4096);  // half of the range view
    EXPECT_EQ(bar.GetValueView()->GetOwner(), bar.GetRangeView());
    // The ends are equal, so SetShownRange skips the fraction and asks for width 0.
    bar.SetShownRange(30, 30);  // an empty range: zero width, shown 1 wide
    bar.GetRangeView()->GetVirtualSize(w, h);
    EXPECT_EQ(w, 1);
}

}  // namespace
