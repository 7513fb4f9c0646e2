/*
 * Maps the progress of nested tasks onto one percentage and draws a complete frame for each
 * accepted step, so the display changes while the caller is still busy. EnterSubRange and
 * LeaveSubRange enclose a part of the work, and SetProgress counts from 0 to 100 within the
 * innermost range. The status bar class only keeps numbers; its setters clamp against the limits,
 * so those are set first.
 */
#include "engine/ui/zViewProgressBar.h"

#include "engine/render/zRenderer.h"

#include <algorithm>
#include <string>

// ---------------------------------------------------------------------------
// zCViewProgressBar

zCViewProgressBar::zCViewProgressBar(int x1, int y1, int x2, int y2, zTViewKind kind) : zCView(x1, y1, x2, y2, kind) {}

zCViewProgressBar::~zCViewProgressBar() {
    delete fillView;
    fillView = nullptr;
}

void zCViewProgressBar::PrepareBar() {
    minStep = 1;
    percentage = 0;
    text.Clear();
}

void zCViewProgressBar::SetProgress(int percent, const zSTRING& newText) {
    percent = std::clamp(percent, 0, 100);
    float v = static_cast<float>(percent);
    if (!ranges.empty()) {
        const SubRange& r = ranges.front();
        // In a range from 20 to 60, a report of 50 becomes 40.
        v = r.from + static_cast<float>(percent) * (r.to - r.from) * 0.01f;
    }
    // Skips steps too small to be worth a frame, and steps backwards: at 40, a value of 40.5 is
    // ignored along with its text. At 0 or 100 every report is accepted.
    if (percentage != 0 && percentage != 100 && v - static_cast<float>(percentage) < static_cast<float>(minStep))
        return;
    percentage = std::clamp(static_cast<int>(v), 0, 100);
    if (!newText.IsEmpty()) text = newText;
    DrawBar();
}

// Ranges are stored in overall percent, so only the front one is needed later. Entering 50 to 100
// inside 20 to 60 stores 40 to 60.
void zCViewProgressBar::EnterSubRange(int fromPercent, int toPercent) {
    float from = static_cast<float>(fromPercent), to = static_cast<float>(toPercent);
    if (!ranges.empty()) {
        const SubRange& r = ranges.front();
        from = r.from + (r.to - r.from) * from * 0.01f;
        to = r.from + (r.to - r.from) * to * 0.01f;
    }
    ranges.push_front({static_cast<int>(ranges.size()), from, to});
}

void zCViewProgressBar::LeaveSubRange() {
    if (!ranges.empty()) ranges.pop_front();
}

void zCViewProgressBar::DrawBar() {
    ClearTextLines();
    WriteText(0, 0, zSTRING(std::to_string(percentage) + "%"));
    RedrawScreen();
}

void zCViewProgressBar::RedrawScreen() {
    if (!zrenderer) return;
    zrenderer->StartFrame();
    if (screenView) screenView->DrawTree();
    zrenderer->FinishFrame();
    zrenderer->Vid_Present(0, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// zCViewStatusBar

zCViewStatusBar::zCViewStatusBar() = default;

zCViewStatusBar::zCViewStatusBar(int x1, int y1, int x2, int y2, zTViewKind kind) : zCView(x1, y1, x2, y2, kind) {}

void zCViewStatusBar::Reset() {
    limitLow = 0, limitHigh = 100;
    shownLow = 0, shownHigh = 100;
    value = 0, previewValue = 50;
}

void zCViewStatusBar::SetLimits(float low, float high) {
    low = std::max(low, 0.0f);
    high = std::max(high, 0.0f);
    if (low > high) std::swap(low, high);
    limitLow = low;
    limitHigh = high;
    // The shown range is only narrowed here. After limits of 0 to 50, going back to 100 leaves the
    // shown end at 50 until SetShownRange is called.
    shownHigh = std::min(shownHigh, high);
    shownLow = std::max(shownLow, low);
}

void zCViewStatusBar::SetShownRange(float low, float high) {
    low = std::max(low, 0.0f);
    high = std::max(high, 0.0f);
    if (low > high) std::swap(low, high);
    shownLow = std::max(low, limitLow);
    shownHigh = std::min(high, limitHigh);
}

void zCViewStatusBar::SetValue(float v) { value = std::clamp(v, limitLow, limitHigh); }

void zCViewStatusBar::SetPreviewValue(float v) { previewValue = std::clamp(v, limitLow, limitHigh); }
