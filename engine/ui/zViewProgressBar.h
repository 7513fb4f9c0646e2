// Bars on classic views. zCViewProgressBar shows the progress of a long
// operation as a percentage that never runs backwards and can be nested in
// sub-ranges; each visible change redraws the whole screen at once (loading
// runs without a frame loop). zCViewStatusBar keeps a value bar's numbers:
// limits, a shown range, a value and a preview value.
#pragma once

#include "engine/ui/zView.h"

#include <list>

class zCViewProgressBar : public zCView {
public:
    zCViewProgressBar(int x1, int y1, int x2, int y2, zTViewKind kind = VIEW_WINDOW);
    ~zCViewProgressBar() override;

    virtual void PrepareBar();
    virtual void DrawBar();
    virtual void RedrawScreen();

    // percent 0..100 of the active sub-range; small steps and steps back are
    // not shown unless the bar stands at 0 or 100.
    void SetProgress(int percent, const zSTRING& text = zSTRING());
    // Enters a sub-range (percent of the active range); ranges nest.
    void EnterSubRange(int fromPercent, int toPercent);
    void LeaveSubRange();
    int GetPercentage() const { return percentage; }
    const zSTRING& GetText() const { return text; }

protected:
    struct SubRange {
        int index;
        float from, to;
    };
    zCView* fillView = nullptr;  // owned; used by derived bars
    int minStep = 1;
    int percentage = 0;
    zSTRING text;
    std::list<SubRange> ranges;  // newest (active) first
};

class zCViewStatusBar : public zCView {
public:
    zCViewStatusBar();
    zCViewStatusBar(int x1, int y1, int x2, int y2, zTViewKind kind = VIEW_WINDOW);

    void Reset();
    virtual void SetLimits(float low, float high);
    virtual void SetShownRange(float low, float high);
    virtual void SetValue(float value);
    virtual void SetPreviewValue(float value);

    float GetLimitLow() const { return limitLow; }
    float GetLimitHigh() const { return limitHigh; }
    float GetShownLow() const { return shownLow; }
    float GetShownHigh() const { return shownHigh; }
    float GetValue() const { return value; }
    float GetPreviewValue() const { return previewValue; }

protected:
    float limitLow = 0, limitHigh = 100;
    float shownLow = 0, shownHigh = 100;
    float value = 0, previewValue = 50;
};
