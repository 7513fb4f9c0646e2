/*
 * Feeds progress reports to a loading bar and values to a status bar, then reads back what they
 * kept. Reports pass through the sub-ranges entered before them and become a percentage of the
 * whole, which is what the tests compare. A fixture supplies a 640 x 480 screen view on a
 * recording renderer, and takes the view down before it clears the renderer.
 */
#include "engine/ui/zViewProgressBar.h"
#include "engine/ui/tests/zView_testsupport.h"

#include <gtest/gtest.h>

namespace {

class CountingBar : public zCViewProgressBar {
public:
    CountingBar() : zCViewProgressBar(0, 0, 8191, 1000) {}
    // Counts instead of drawing, so a test can tell a report that was shown from one that was
    // dropped.
    void RedrawScreen() override { ++redraws; }
    int redraws = 0;
};

class BarTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
    }
    void TearDown() override {
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
    }
    viewtest::QuadRenderer renderer;
};

TEST_F(BarTest, ProgressNeverRunsBackwards) {
    CountingBar bar;
    bar.PrepareBar();
    bar.SetProgress(50, "loading");
    EXPECT_EQ(bar.GetPercentage(), 50);
    EXPECT_EQ(bar.GetText(), "loading");
    bar.SetProgress(30);
    EXPECT_EQ(bar.GetPercentage(), 50);
    // The one redraw belongs to the 50; the lower report of 30 caused none.
    EXPECT_EQ(bar.redraws, 1);
    bar.SetProgress(250);  // clamped to 100
    EXPECT_EQ(bar.GetPercentage(), 100);
    bar.SetProgress(10);  // a bar at 100 takes any report
    EXPECT_EQ(bar.GetPercentage(), 10);
}

TEST_F(BarTest, SubRangesNest) {
    CountingBar bar;
    bar.PrepareBar();
    bar.EnterSubRange(20, 60);
    // Half of the range 20 to 60: 20 + 50 * 40 / 100 = 40.
    bar.SetProgress(50);
    EXPECT_EQ(bar.GetPercentage(), 40);
    bar.LeaveSubRange();
    bar.SetProgress(70);
    EXPECT_EQ(bar.GetPercentage(), 70);

    CountingBar nested;
    nested.PrepareBar();
    nested.EnterSubRange(0, 50);
    // Relative to the enclosing range: the upper half of 0 to 50 is 25 to 50 of the whole, so 0
    // gives 25, 1 gives 25.25 and 100 gives 50.
    nested.EnterSubRange(50, 100);
    nested.SetProgress(0);
    EXPECT_EQ(nested.GetPercentage(), 25);
    const int before = nested.redraws;
    nested.SetProgress(1);  // less than one percent of the whole: not shown
    EXPECT_EQ(nested.redraws, before);
    nested.SetProgress(100);
    EXPECT_EQ(nested.GetPercentage(), 50);
    nested.LeaveSubRange();
    nested.LeaveSubRange();
    nested.LeaveSubRange();  // none left: nothing happens
}

TEST_F(BarTest, BaseBarWritesThePercentage) {
    zCViewProgressBar bar(0, 0, 8191, 1000);
    std::unique_ptr<zCTextFont> font = viewtest::SmallFont();
    bar.SelectFont(font.get());
    bar.PrepareBar();
    bar.SetProgress(42);
    ASSERT_EQ(bar.GetTextLines().size(), 1u);
    EXPECT_EQ(bar.GetTextLines().front()->text, "42%");
}

TEST_F(BarTest, StatusBarKeepsItsValuesInsideTheLimits) {
    zCViewStatusBar bar;
    bar.SetLimits(100, 0);
    EXPECT_EQ(bar.GetLimitLow(), 0);
    EXPECT_EQ(bar.GetLimitHigh(), 100);
    bar.SetLimits(-5, 80);
    EXPECT_EQ(bar.GetLimitLow(), 0);
    EXPECT_EQ(bar.GetShownHigh(), 80);
    // Swapped ends are put in order, 10 to 90, and the upper one is then cut to the limit of 80.
    bar.SetShownRange(90, 10);
    EXPECT_EQ(bar.GetShownLow(), 10);
    EXPECT_EQ(bar.GetShownHigh(), 80);
    bar.SetValue(120);
    EXPECT_EQ(bar.GetValue(), 80);
    bar.SetPreviewValue(-3);
    EXPECT_EQ(bar.GetPreviewValue(), 0);
    // Brings back the limit of 100 and a preview of 50, whatever was set before.
    bar.Reset();
    EXPECT_EQ(bar.GetLimitHigh(), 100);
    EXPECT_EQ(bar.GetPreviewValue(), 50);
}

}  // namespace
