// Fixtures for the 2-D views: a renderer that records the screen quads it
// is asked to draw (with the blend function and viewport of the moment), a
// font measured from a tiny generated grid, and control of the frame time.
#pragma once

#include "engine/foundation/zTimer.h"
#include "engine/render/tests/zRendererStub.h"
#include "engine/ui/tests/zFont_testsupport.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"

#include <memory>
#include <vector>

namespace viewtest {

struct Quad {
    zCTexture* texture;
    float x0, y0, x1, y1, z;
    float u0, v0, u1, v1;
    zRGBA color;
    int blend;
};

class QuadRenderer : public zCRendererStub {
public:
    QuadRenderer() {
        screenWidth = 640;
        screenHeight = 480;
    }
    void RenderScreenPoly(zCTexture* texture, zTRndScreenVertex* v, int count) override {
        if (count != 4) return;
        quads.push_back(
            {texture, v[0].x, v[0].y, v[2].x, v[2].y, v[0].z, v[0].u, v[0].v, v[2].u, v[2].v, v[0].color, blend});
    }
    void SetBlendFunc(const int& f) override { blend = f; }
    int GetBlendFunc() override { return blend; }
    int SetViewport(int x, int y, int w, int h) override {
        viewports.push_back({x, y, w, h});
        return 0;
    }
    std::vector<Quad> quads;
    std::vector<std::vector<int>> viewports;
    int blend = 0;
};

// A font of 10 x 7 cells of 8 x 12 pixels: code 32 + k has ink width
// 1 + k % 5, ink rows 2..9 (height 8).
inline std::unique_ptr<zCTextFont> SmallFont() {
    fonttest::Grid g = fonttest::MakeGrid(
        10, 7, 8, 12, [](int k) { return 1 + k % 5; }, 2, 9);
    auto font = std::make_unique<zCTextFont>();
    font->SetName("SMALL.TGA");
    font->ConvertFromImage(g.rgba.data(), g.width, g.height, g.width * 4);
    return font;
}

// One frame of the given length in game milliseconds at a time factor.
inline void Frame(uint32_t millis, float factor = 1.0f) {
    ztimer.motionFactor = factor;
    ztimer.frameMillisInt = millis;
}

}  // namespace viewtest
