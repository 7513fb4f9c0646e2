// The renderer's base operations: blend names, the nearest video mode,
// pixel-format rows and screen quads (plain and tiled).
#include "engine/render/tests/zRendererStub.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Serves a video mode list filled in by the test, so the base class search for the nearest mode
// can run without a device. Vid_SetMode only notes the chosen index, and -1 in setIndex means that
// no mode has been set.
class ModeRenderer : public zCRendererStub {
public:
    std::vector<zTRndVideoMode> modes;
    int setIndex = -1;
    int Vid_CountModes() override { return static_cast<int>(modes.size()); }
    int Vid_GetModeInfo(zTRndVideoMode& m, int i) override {
        // There is no range check here: i must stay below modes.size(), the number that
        // Vid_CountModes reports.
        m = modes[static_cast<size_t>(i)];
        return 1;
    }
    int Vid_SetMode(int i, void*) override {
        setIndex = i;
        return 1;
    }
};

// Records the screen polygons instead of drawing them.
class QuadRecorder : public zCRnd_D3D {
public:
    struct Quad {
        zCTexture* texture;
        zTRndScreenVertex v[4];
    };
    std::vector<Quad> quads;
    void RenderScreenPoly(zCTexture* t, zTRndScreenVertex* v, int n) override {
        Quad q{t, {}};
        // The vertices are copied because the test reads them after the call has returned. Corners
        // past the fourth are dropped.
        for (int i = 0; i < n && i < 4; ++i) q.v[i] = v[i];
        quads.push_back(q);
    }
};

}  // namespace

TEST(RendererBase, BlendFunctionNames) {
    struct Case {
        const char* text;
        int func;
    };
    // "xADDx" shows that a name is found inside longer text, and lower-case "blend" that case
    // counts. "MUL2" also contains "MUL", so the longer name has to win.
    const Case cases[] = {{"MUL2", 6},        {"MUL", 5}, {"xADDx", 3}, {"blend", 1}, {"BLEND", 2},
                          {"MAT_DEFAULT", 0}, {"SUB", 4}, {"", 1},      {"NONE", 1}};
    for (const Case& c : cases) EXPECT_EQ(zCRenderer::ParseBlendFuncName(c.text), c.func) << c.text;
}

TEST(RendererBase, NearestVideoModeAndFormatRows) {
    ModeRenderer r;
    EXPECT_EQ(r.SetNearestVideoMode(800, 600, 32), 0);  // no modes
    r.modes = {{640, 480, 16, 0}, {800, 600, 16, 0}, {700, 500, 32, 0}, {900, 700, 32, 0}, {1024, 768, 32, 0}};
    // The colour depth must match: no mode has 8 bits, so nothing is set. For the same reason the
    // 16-bit 800 x 600 at index 1 loses below to a 32-bit mode of another size.
    EXPECT_EQ(r.SetNearestVideoMode(800, 600, 8), 0);
    EXPECT_EQ(r.setIndex, -1);
    EXPECT_EQ(r.SetNearestVideoMode(800, 600, 32), 1);
    EXPECT_EQ(r.setIndex, 2);  // two at the same distance: the first listed
    // 1024 x 768 misses the request by 24 and 32 pixels, 900 x 700 by 100 and 100.
    EXPECT_EQ(r.SetNearestVideoMode(1000, 800, 32), 1);
    EXPECT_EQ(r.setIndex, 4);

    EXPECT_EQ(zCRenderer::GetPixelFormatDesc(zTEXFMT_RGB565).gBits, 6);
    for (int bad : {-1, 15, 1000}) {
        const zTTexPixelFormatDesc d = zCRenderer::GetPixelFormatDesc(bad);
        EXPECT_EQ(d.bytesPerPixel, 0.0f);
        EXPECT_EQ(d.rBits + d.gBits + d.bBits + d.aBits, 0);
    }
}

TEST(RendererBase, ScreenQuadsClipToTheScreenAndTiledTexturesDrawTileByTile) {
    QuadRecorder r;
    zrenderer = &r;
    r.screenWidth = 800;
    r.screenHeight = 600;
    const zRGBA white(255, 255, 255, 255);
    r.DrawScreenQuad(nullptr, zVECTOR2(-100, 0), zVECTOR2(100, 10), 1, zVECTOR2(0, 0), zVECTOR2(1, 1), white);
    ASSERT_EQ(r.quads.size(), 1u);
    EXPECT_FLOAT_EQ(r.quads[0].v[0].x, 0.0f);
    // Half of the 200 pixel width lies left of the screen, so u starts at 100 / 200.
    EXPECT_FLOAT_EQ(r.quads[0].v[0].u, 0.5f);
    EXPECT_FLOAT_EQ(r.quads[0].v[2].x, 100.0f);
    EXPECT_FLOAT_EQ(r.quads[0].v[1].y, 10.0f);  // corner B = (A.x, C.y)
    // The left edge is already past the last column, 799, so no quad is emitted at all.
    r.DrawScreenQuad(nullptr, zVECTOR2(800, 0), zVECTOR2(900, 10), 1, zVECTOR2(0, 0), zVECTOR2(1, 1), white);
    EXPECT_EQ(r.quads.size(), 1u);
    // Clipped at the right edge: C's u follows.
    r.DrawScreenQuad(nullptr, zVECTOR2(700, 0), zVECTOR2(899, 10), 1, zVECTOR2(0, 0), zVECTOR2(1, 1), white);
    ASSERT_EQ(r.quads.size(), 2u);
    // Clipping stops at the last column, which leaves 99 of the 199 pixels.
    EXPECT_FLOAT_EQ(r.quads[1].v[2].x, 799.0f);
    EXPECT_NEAR(r.quads[1].v[2].u, 99.0f / 199.0f, 1e-6f);

    // A 512 x 512 image at a device limit of 256: 2 x 2 tiles.
    zCTexConGeneric conv;
    textest::FillConverter(conv, textest::Info(zTEXFMT_RGB565, 512, 512, 1));
    zCTexture* tiled = r.NewTexture();
    tiled->SetObjectName("GRID.TGA");
    ASSERT_TRUE(zCTexture::CreateTextureTile(tiled, &conv));
    ASSERT_TRUE(tiled->IsTiled());
    r.quads.clear();
    r.DrawScreenQuad(tiled, zVECTOR2(0, 0), zVECTOR2(200, 100), 1, zVECTOR2(0, 0), zVECTOR2(1, 1), white);
    ASSERT_EQ(r.quads.size(), 4u);
    std::vector<std::string> names;
    for (const auto& q : r.quads) {
        names.push_back(q.texture->GetObjectName().c_str());
        EXPECT_FLOAT_EQ(q.v[0].u, 0.0f);
        EXPECT_FLOAT_EQ(q.v[0].v, 0.0f);
        EXPECT_FLOAT_EQ(q.v[2].u, 1.0f);
        EXPECT_FLOAT_EQ(q.v[2].v, 1.0f);
    }
    // The first tile carries the plain name, the others append column and row digits, with the
    // column running fastest. Each tile covers 100 x 50 of the 200 x 100 quad, so "GRID.TGA10"
    // starts at x = 100.
    EXPECT_EQ(names, (std::vector<std::string>{"GRID.TGA", "GRID.TGA10", "GRID.TGA01", "GRID.TGA11"}));
    EXPECT_FLOAT_EQ(r.quads[1].v[0].x, 100.0f);
    EXPECT_FLOAT_EQ(r.quads[3].v[2].y, 100.0f);
    tiled->Release();
    zrenderer = nullptr;
}
