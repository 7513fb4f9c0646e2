/*
 * Draws two bars as nested views whose widths carry the values, in virtual units where 8192 spans
 * the parent. The loading bar makes its fill view on the first draw and only resizes it on later
 * ones. The status bar's setters cascade: new limits recompute the range view, and a new range
 * recomputes the preview view inside it. Init therefore creates both views before it sets any
 * numbers.
 */
#include "game/ui/oViewProgressBar.h"

zSTRING oCViewTarvosProgressBar::backgroundTexture = "PROGRESS.TGA";
zSTRING oCViewTarvosProgressBar::fillTexture = "PROGRESS_BAR.TGA";

void oCViewTarvosProgressBar::PrepareBar() {
    zCViewProgressBar::PrepareBar();
    SetBackgroundTexture(backgroundTexture);
    SetBlendMode(2);
    SetOpacity(255);
}

void oCViewTarvosProgressBar::DrawBar() {
    // 5792 is the full fill width, so 50 percent gives 2896 and 100 percent gives 5792; the cast
    // drops any fraction.
    const int width = static_cast<int>(static_cast<double>(percentage) * 0.01 * 5792.0);
    if (!fillView) {
        fillView = new zCView(0, 0, 1000, 1000, VIEW_WINDOW);
        AddChild(fillView);
        fillView->SetBackgroundTexture(fillTexture);
        fillView->MoveTo(1200, 1200);
    }
    fillView->Resize(width, 5792);
    fillView->ClearTextLines();
    RedrawScreen();
}

// ---------------------------------------------------------------------------
// oCViewStatusBar

namespace {

// The bar's size, set by Init from the screen's pixels.
int barWidth = 0, barHeight = 0;

}  // namespace

oCViewStatusBar::~oCViewStatusBar() {
    // The value view is a child of the range view, the range view one of the bar.
    delete valueView;
    delete rangeView;
}

void oCViewStatusBar::Init(int x, int y, float s) {
    scale = s;
    barWidth = screenView ? screenView->ToVirtualX(180) : 0;
    barHeight = screenView ? screenView->ToVirtualY(20) : 0;
    MoveTo(x, y);
    Resize(barWidth, barHeight);
    Reset();
    // A second Init keeps the views it finds, so they are neither leaked nor added twice.
    if (!rangeView) {
        rangeView = new zCView(0, 0, 4000, 4000, VIEW_WINDOW);
        AddChild(rangeView);
    }
    if (!valueView) {
        valueView = new zCView(0, 0, 2000, 2000, VIEW_WINDOW);
        rangeView->AddChild(valueView);
    }
    SetLimits(0, 100);
    SetShownRange(0, 50);
    SetPreviewValue(25);
}

void oCViewStatusBar::SetTextures(const zSTRING& frame, const zSTRING& range, const zSTRING& valueName) {
    frameTexture = frame;
    rangeTexture = range;
    valueTexture = valueName;
    SetBackgroundTexture(frame);
    SetOpacity(255);
    SetBlendMode(2);
    if (rangeView) rangeView->SetBackgroundTexture(range);
    if (valueView) valueView->SetBackgroundTexture(valueName);
}

void oCViewStatusBar::SetLimits(float low, float high) {
    zCViewStatusBar::SetLimits(low, high);
    SetShownRange(shownLow, shownHigh);
}

void oCViewStatusBar::SetShownRange(float low, float high) {
    zCViewStatusBar::SetShownRange(low, high);
    int width = 0;
    if (high - low > 0) {
        // Equal limits give a fraction of 0 instead of a division by zero. A shown range of 0..50
        // in limits 0..100 gives 0.5 of 8192 - 2 * 350 = 7492, so 3746.
        const float fraction = limitHigh != limitLow ? (shownHigh - shownLow) / (limitHigh - limitLow) : 0.0f;
        width = static_cast<int>(fraction * static_cast<float>(8192 - 2 * MARGIN_X));
    }
    if (rangeView) {
        rangeView->MoveTo(MARGIN_X, MARGIN_Y);
        rangeView->Resize(width, 8192 - 2 * MARGIN_Y);
    }
    SetValue(value);
    SetPreviewValue(previewValue);
}

void oCViewStatusBar::SetValue(float v) { zCViewStatusBar::SetValue(v); }

void oCViewStatusBar::SetPreviewValue(float v) {
    zCViewStatusBar::SetPreviewValue(v);
    const float shown = shownHigh - shownLow;
    // The width is relative to the range view, not to the bar: a preview of 25 in a shown range of
    // 0..50 gives 4096. An empty range gives 0.
    const int width = shown != 0 ? static_cast<int>(previewValue / shown * 8192.0f) : 0;
    if (valueView) {
        valueView->MoveTo(0, 0);
        valueView->Resize(width, 8192);
    }
}
