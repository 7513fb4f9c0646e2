// The interface's images on llvmpipe, loaded as textures by name through
// the resource manager: glyphs sample only their own font cell (the grid
// lines around it never show), and the console shows its backdrop and the
// whole prompt.
#include "engine/foundation/tests/zOption_testsupport.h"
#include "engine/render/tests/zTexTestSupport.h"
#include "engine/render/zRndD3D.h"
#include "engine/render/zTexture.h"
#include "engine/ui/tests/zFont_testsupport.h"
#include "engine/ui/zConsole.h"
#include "engine/ui/zFont.h"
#include "engine/ui/zView.h"
#include "platform/error/error.h"
#include "platform/window/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace disktest;

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A solid 8 x 8 true-colour TGA.
std::string SolidTga(uint8_t r, uint8_t g, uint8_t b) {
    textest::TgaHeader h;
    h.width = 8, h.height = 8, h.depth = 24;
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 64; ++i) pixels.insert(pixels.end(), {b, g, r});
    const std::vector<uint8_t> bytes = textest::Tga(h, {pixels});
    return std::string(bytes.begin(), bytes.end());
}

class InterfaceOnGLTest : public optiontest::OptionTest {
protected:
    void SetUp() override {
        OptionTest::SetUp();
        MakeTree();
        zoptions = &Start();
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("LP_NUM_THREADS", "1", 0);
        plat::WindowParams params;
        params.title = "interface test";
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
        zCTexture::ResetTextureSystem();
        zCTexture::InitTextureSystem();
        Touch(root / "Data" / "Tex" / "Desktop" / "DEFAULT.TGA", SolidTga(255, 0, 255));
        Touch(root / "Data" / "Tex" / "Desktop" / "CONSOLE.TGA", SolidTga(0, 0, 200));
        // 16 x 14 cells of 8 x 12 on magenta grid lines: code 32 + k has ink
        // width 1 + k % 5 over the whole cell height, so every glyph touches
        // the grid lines above, below and left of it. The image is 256 x 256,
        // a size textures keep.
        const fonttest::Grid grid = fonttest::MakeGrid(
            16, 14, 8, 12, [](int k) { return 1 + k % 5; }, 0, 11);
        fonttest::Grid image;
        image.width = image.height = 256;
        image.rgba.assign(256 * 256 * 4, 0);
        for (int y = 0; y < grid.height; ++y)
            std::memcpy(&image.rgba[static_cast<size_t>(y) * 256 * 4],
                        &grid.rgba[static_cast<size_t>(y) * static_cast<size_t>(grid.width) * 4],
                        static_cast<size_t>(grid.width) * 4);
        fonttest::WriteTga(root / "Data" / "Tex" / "_fonts_32bit_nomip" / "font_default.tga", image);
        StartInterfaceServices();
        zCView::InitScreenView(renderer->screenWidth, renderer->screenHeight, 32, nullptr);
    }
    void TearDown() override {
        zCView::ReleaseScreenView();
        StopInterfaceServices();
        zresMan = nullptr;
        manager.reset();
        zrenderer = nullptr;
        renderer.reset();
        plat::DestroyMainWindow();
        zCTexture::texDepthMode = 1;
        zCTexture::texQualityLevel = 2;
        zoptions = nullptr;
        OptionTest::TearDown();
    }
    // Clears to the background, draws the screen view's tree and keeps the picture.
    void DrawFrame(Rgb background) {
        renderer->StartFrame();
        renderer->Vid_Clear(zRGBA(background.r, background.g, background.b, 255), 3);
        zCView::screenView->DrawTree();
        renderer->FlushAlphaSortQueue();
        zTRndBufferDesc d;
        ASSERT_EQ(renderer->Vid_Lock(d), 1);
        width = d.width, height = d.height;
        picture.assign(static_cast<size_t>(width) * static_cast<size_t>(height), Rgb{});
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = static_cast<uint8_t*>(d.buffer) + y * d.pitch + x * 4;
                picture[static_cast<size_t>(y * width + x)] = Rgb{p[2], p[1], p[0]};
            }
        renderer->Vid_Unlock();
    }
    Rgb At(int x, int y) const { return picture[static_cast<size_t>(y * width + x)]; }

    std::unique_ptr<zCRnd_D3D> renderer;
    std::unique_ptr<zCResourceManager> manager;
    std::vector<Rgb> picture;
    int width = 0, height = 0;
};

TEST_F(InterfaceOnGLTest, GlyphsShowNoneOfTheirCellBorder) {
    const zCTextFont* font = zCView::screenView->GetTextFont();
    ASSERT_NE(font, nullptr);
    ASSERT_NE(font->GetTexture(), nullptr);
    EXPECT_TRUE(font->GetTexture()->IsLoaded());  // through the resource manager
    ASSERT_EQ(font->GetHeight(), 12);
    zCView view(0, 0, 8191, 8191, VIEW_WINDOW);
    zCView::screenView->AddChild(&view);
    const zSTRING text = "Hg!%(&~";
    view.WriteText(view.ToVirtualX(40), view.ToVirtualY(30), text);
    const Rgb background{0, 0, 80}, white{255, 255, 255};
    DrawFrame(background);
    zCView::screenView->RemoveChild(&view);

    // Every pixel of the line is the glyph's ink or the background: the
    // rows and columns at each cell's edge (next to the grid lines) carry
    // no trace of the grid colour.
    int ink = 0, other = 0, expectedInk = 0;
    for (unsigned char c : text) expectedInk += font->GetCharWidth(c) * 12;
    for (int y = 20; y < 60; ++y)
        for (int x = 30; x < 200; ++x) {
            const Rgb p = At(x, y);
            if (p == white) ++ink;
            else if (!(p == background)) ++other;
        }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(ink, expectedInk);
}

TEST_F(InterfaceOnGLTest, TheConsoleShowsItsBackdropAndTheWholePrompt) {
    // Placed as the interface start-up places the main console.
    zCConsole console;
    console.SetPosition(0, 0);
    console.SetDimensions(8191, 1500);
    console.Show();
    ASSERT_TRUE(console.IsShown());
    const zCView* view = console.GetView();
    ASSERT_NE(view->GetBackgroundTexture(), nullptr);
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    DrawFrame(black);
    int x0, y0, w, h;
    view->GetPixelRect(x0, y0, w, h);
    ASSERT_GT(h, 20);

    // The backdrop at opacity 150 over black, away from the texts.
    const Rgb backdrop = At(x0 + w - 10, y0 + h / 2);
    EXPECT_EQ(backdrop.r, 0);
    EXPECT_EQ(backdrop.g, 0);
    EXPECT_NEAR(backdrop.b, 200 * 150 / 255, 2);
    EXPECT_EQ(At(x0 + w / 2, y0 + h + 20), black);  // nothing below the console

    // The prompt ": |" of the active console: both ink glyphs whole, inside
    // the console and the screen.
    const zCTextFont* font = view->GetTextFont();
    ASSERT_NE(font, nullptr);
    const int expectedInk = (font->GetCharWidth(':') + font->GetCharWidth('|')) * font->GetHeight();
    ASSERT_GT(expectedInk, 0);
    int ink = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (At(x, y) == white) {
                ++ink;
                EXPECT_TRUE(x >= x0 && x < x0 + w && y >= y0 && y < y0 + h) << x << "," << y;
            }
    EXPECT_EQ(ink, expectedInk);
}

}  // namespace
