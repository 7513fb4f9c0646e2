// Text printed with a generated grid font on llvmpipe: ink exactly in the
// glyph rectangles.
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/render/zRndD3D.h"
#include "engine/ui/tests/zFont_testsupport.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

class FontOnGLTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        // The last argument 0 keeps a value that the environment already has, so a run can pick
        // another driver or thread count from outside. The driver must be chosen before the window
        // is created below.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "font test";
        params.clientWidth = 640;
        params.clientHeight = 480;
        ASSERT_TRUE(plat::CreateMainWindow(params)) << plat::LastError();
        renderer = std::make_unique<zCRnd_D3D>();
        renderer->Vid_SelectScreenMode(1);
        ASSERT_EQ(renderer->Vid_SetMode(1), 1);
        zrenderer = renderer.get();
        manager = std::make_unique<zCResourceManager>();
        manager->SetThreading(0);
        zresMan = manager.get();
        zfontman = new zCTextFontRegistry();
    }
    void TearDown() override {
        // Takes things down in the reverse order of SetUp: the view that uses a font goes before
        // the registry that owns the fonts, and the renderer goes before the window it draws to.
        zCView::ReleaseScreenView();
        delete zfontman;  // gives the font textures back while the device lives
        zfontman = nullptr;
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        plat::DestroyMainWindow();
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    // The low 24 bits hold the colour and the top byte is masked off, so an opaque black pixel, as
    // the clear leaves it, is no ink. The offset x * 4 needs a 32-bit buffer.
    bool Ink(const zTRndBufferDesc& d, int x, int y) {
        uint32_t p = 0;
        std::memcpy(&p, static_cast<uint8_t*>(d.buffer) + y * d.pitch + x * 4, 4);
        return (p & 0xFFFFFF) != 0;
    }
    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
};

TEST_F(FontOnGLTest, PrintedGlyphsInkTheirRectangles) {
    // 10 x 7 cells of 8 x 12; code 32 + k has ink width 1 + k % 5 on rows 0..11.
    fonttest::WriteTga(root / "Data" / "Tex" / "_fonts_32bit_nomip" / "font_default.tga",
                       fonttest::MakeGrid(
                           10, 7, 8, 12, [](int k) { return 1 + k % 5; }, 0, 11));
    const int W = renderer->screenWidth, H = renderer->screenHeight;
    zCView::InitScreenView(W, H, 32, nullptr);
    zCView* screen = zCView::screenView;
    ASSERT_NE(screen->GetTextFont(), nullptr);
    const zCTextFont& font = *screen->GetTextFont();
    ASSERT_EQ(font.GetHeight(), 12);

    renderer->StartFrame();
    renderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
    // The codes are cells 1, 5, 8, 6, 0 and 3, so the ink widths are 2, 1, 4, 2, blank and 4. The
    // blank is as wide as "a", cell 65, which is 1. The glyphs therefore cover columns 100..101,
    // 103, 105..108, 110..111 and 114..117.
    const zSTRING text = "!%(& #";
    const int x0 = 100, y0 = 50;
    screen->PrintChars(x0, y0, text);
    renderer->FlushAlphaSortQueue();
    // The glyph rectangles the font gives.
    struct Rect {
        int x0, y0, x1, y1;
    };
    std::vector<Rect> rects;
    int x = x0;
    for (unsigned char c : text) {
        if (c == ' ') {
            x += font.GetCharWidth(' ');
            continue;
        }
        const int w = font.GetCharWidth(c);
        rects.push_back({x, y0, x + w - 1, y0 + 11});
        x += w + 1;
    }
    zTRndBufferDesc desc;
    ASSERT_EQ(renderer->Vid_Lock(desc), 1);
    ASSERT_NE(desc.buffer, nullptr);
    int inked = 0, stray = 0;
    for (int py = 0; py < std::min(H, 100); ++py)
        for (int px = 0; px < std::min(W, 200); ++px) {
            if (!Ink(desc, px, py)) continue;
            ++inked;
            bool inside = false;
            // One pixel of slack on each side lets ink spill over a glyph's edge. As letters stand
            // one pixel apart, ink in the gap between two neighbours also counts as inside.
            for (const Rect& r : rects)
                inside = inside || (px >= r.x0 - 1 && px <= r.x1 + 1 && py >= r.y0 - 1 && py <= r.y1 + 1);
            if (!inside) ++stray;
        }
    // Every rectangle holds ink in its middle.
    for (const Rect& r : rects) EXPECT_TRUE(Ink(desc, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2)) << r.x0;
    renderer->Vid_Unlock();
    // An empty frame has no stray ink either, so the number of inked pixels must be checked as
    // well.
    EXPECT_GT(inked, 0);
    EXPECT_EQ(stray, 0);
}

}  // namespace
