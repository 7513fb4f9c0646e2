// The game's bars: the loading bar (a background picture and a fill view
// that grows with the percentage) and the HUD value bar (health and mana
// style) that shows the shown range and the preview value as nested views.
#pragma once

#include "engine/ui/zViewProgressBar.h"

class oCViewTarvosProgressBar : public zCViewProgressBar {
public:
    using zCViewProgressBar::zCViewProgressBar;

    void PrepareBar() override;
    void DrawBar() override;
    zCView* GetFillView() const { return fillView; }
    // Shown changes smaller than this many percent are not redrawn.
    void SetMinimumStep(int step) { minStep = step; }

    static zSTRING backgroundTexture;  // "PROGRESS.TGA"
    static zSTRING fillTexture;  // "PROGRESS_BAR.TGA"
};

class oCViewStatusBar : public zCViewStatusBar {
public:
    static constexpr int MARGIN_X = 350;
    static constexpr int MARGIN_Y = 1100;

    oCViewStatusBar() = default;
    ~oCViewStatusBar() override;

    void Init(int x, int y, float scale);
    void SetTextures(const zSTRING& frame, const zSTRING& range, const zSTRING& value);
    void SetLimits(float low, float high) override;
    void SetShownRange(float low, float high) override;
    void SetValue(float v) override;
    void SetPreviewValue(float v) override;

    zCView* GetRangeView() const { return rangeView; }
    zCView* GetValueView() const { return valueView; }
    const zSTRING& GetFrameTextureName() const { return frameTexture; }
    const zSTRING& GetRangeTextureName() const { return rangeTexture; }
    const zSTRING& GetValueTextureName() const { return valueTexture; }

private:
    float scale = 1.0f;  // stored for the game, not used by the bar
    zCView* rangeView = nullptr;
    zCView* valueView = nullptr;
    zSTRING frameTexture, rangeTexture, valueTexture;
};
