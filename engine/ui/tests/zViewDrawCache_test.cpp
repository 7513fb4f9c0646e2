// Views keep the glyph quads of their stored lines between frames and keep
// the text states set from one view to the next while a tree is drawn. These
// tests check that a kept layout follows every change a fresh layout would
// see, and that every quad is drawn under the states and viewport of its view.
#include "engine/render/zTexture.h"
#include "engine/ui/tests/zView_testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using viewtest::Frame;

class PictureTexture : public zCTexture {
public:
    int TouchForDrawing(float) override { return 1; }
    int IsLoaded() override { return 1; }
    int HasAlphaSurface() override { return 0; }
    uint32_t GetDeviceTexture() override { return 0; }
};

// Each quad with the renderer's states of the moment.
struct DrawnQuad {
    viewtest::Quad quad;
    int filter, depthWrite, compare;
    std::vector<int> viewport;
};

class StateRenderer : public viewtest::QuadRenderer {
public:
    void RenderScreenPoly(zCTexture* texture, zTRndScreenVertex* v, int count) override {
        QuadRenderer::RenderScreenPoly(texture, v, count);
        if (count == 4)
            drawn.push_back(
                {quads.back(), filter, depthWrite, compare, viewports.empty() ? std::vector<int>{} : viewports.back()});
    }
    void EnableBilinearFilter(int on) override { filter = on; }
    int IsBilinearFilterEnabled() override { return filter; }
    void EnableDepthWrite(int on) override { depthWrite = on; }
    int IsDepthWriteEnabled() override { return depthWrite; }
    void SetDepthCompare(const int& c) override { compare = c; }
    int GetDepthCompare() override { return compare; }
    std::vector<DrawnQuad> drawn;
    int filter = 0, depthWrite = 1, compare = zRND_ZBUFFER_CMP_LESS;
};

class ViewDrawCacheTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
        font = viewtest::SmallFont();
        other = viewtest::SmallFont();
        Frame(0);
    }
    void TearDown() override {
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
        Frame(0);
    }
    // The quads one frame of the screen tree draws.
    std::vector<viewtest::Quad> DrawFrame() {
        renderer.quads.clear();
        zCView::screenView->DrawTree();
        return renderer.quads;
    }
    static bool Same(const std::vector<viewtest::Quad>& a, const std::vector<viewtest::Quad>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].texture != b[i].texture || a[i].x0 != b[i].x0 || a[i].y0 != b[i].y0 || a[i].x1 != b[i].x1 ||
                a[i].y1 != b[i].y1 || a[i].u0 != b[i].u0 || a[i].v0 != b[i].v0 || a[i].u1 != b[i].u1 ||
                a[i].v1 != b[i].v1 || a[i].color != b[i].color || a[i].blend != b[i].blend)
                return false;
        return true;
    }
    StateRenderer renderer;
    std::unique_ptr<zCTextFont> font, other;
};

}  // namespace

// After each change the kept glyphs are drawn exactly as a view that never
// drew before draws them.
TEST_F(ViewDrawCacheTest, KeptGlyphsFollowEveryChangeOfLineFontAndView) {
    struct Case {
        const char* what;
        std::function<void(zCView&)> change;
    };
    const std::vector<Case> cases = {
        {"new text at the same place", [](zCView& v) { v.WriteText(0, 0, "\"#$%"); }},
        {"text member changed directly", [](zCView& v) { v.GetTextLines().front()->text = "!!"; }},
        {"line moved", [](zCView& v) { v.GetTextLines().front()->posX = 800; }},
        {"other font selected and written",
         [this](zCView& v) {
             v.SelectFont(other.get());
             v.WriteText(0, 0, "!\"#$%&");
         }},
        {"font measured again from another image",
         [this](zCView&) {
             fonttest::Grid g = fonttest::MakeGrid(
                 10, 7, 8, 12, [](int k) { return 2 + k % 3; }, 1, 10);
             font->ConvertFromImage(g.rgba.data(), g.width, g.height, g.width * 4);
         }},
        {"view moved", [](zCView& v) { v.MoveTo(2000, 3000); }},
        {"view made narrower (clips the line)", [](zCView& v) { v.Resize(300, 2000); }},
        {"colour changed", [](zCView& v) { v.GetTextLines().front()->color = zRGBA(1, 2, 3, 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        font = viewtest::SmallFont();
        zCView kept(1000, 1000, 5000, 3000);
        zCView::screenView->AddChild(&kept);
        kept.SelectFont(font.get());
        kept.WriteText(0, 0, "!\"#$%&'()*");
        ASSERT_FALSE(DrawFrame().empty());
        c.change(kept);
        const std::vector<viewtest::Quad> fromKept = DrawFrame();
        EXPECT_TRUE(Same(fromKept, DrawFrame()));  // a second frame draws the same

        // A fresh view in the same state, drawn alone.
        zCView::screenView->RemoveChild(&kept);
        zCView fresh(0, 0, 1, 1);
        int x1, y1, x2, y2;
        kept.GetVirtualRect(x1, y1, x2, y2);
        fresh.InitRect(x1, y1, x2, y2, VIEW_WINDOW);
        zCView::screenView->AddChild(&fresh);
        for (const zCViewText* line : kept.GetTextLines()) {
            zCViewText* copy = fresh.CreateOrUpdateTextLine(line->posX, line->posY, line->text, 0, line->color,
                                                            line->timed, line->colored);
            copy->font = line->font;
        }
        fresh.SetFontColor(kept.GetFontColor());
        const std::vector<viewtest::Quad> fromFresh = DrawFrame();
        zCView::screenView->RemoveChild(&fresh);
        EXPECT_FALSE(fromFresh.empty());
        EXPECT_TRUE(Same(fromKept, fromFresh));
    }
}

// A line deleted and a new one created (possibly at the same address) is
// laid out anew; a font deleted and another made never reuses the old quads.
TEST_F(ViewDrawCacheTest, NewLinesAndNewFontsAreLaidOutAnew) {
    zCView v(0, 0, 8191, 8191);
    zCView::screenView->AddChild(&v);
    v.SelectFont(font.get());
    v.WriteText(0, 0, "!!!!");
    ASSERT_EQ(DrawFrame().size(), 4u);
    v.ClearTextLines();
    v.WriteText(0, 0, "!!");
    EXPECT_EQ(DrawFrame().size(), 2u);

    const uint64_t before = font->GetLayoutStamp();
    font = viewtest::SmallFont();  // the old font is deleted
    EXPECT_NE(font->GetLayoutStamp(), before);
    v.SelectFont(font.get());
    v.WriteText(0, 0, "!!!");
    EXPECT_EQ(DrawFrame().size(), 3u);
    zCView::screenView->RemoveChild(&v);
}

// Texts keep their states across views while the tree is drawn: each quad
// still sees its own view's viewport, blend function and depth states, a
// picture sees the states of its view, and after the tree the renderer's
// states are those of before with the whole screen as viewport.
TEST_F(ViewDrawCacheTest, EveryQuadSeesTheStatesOfItsViewAndTheTreeRestoresThem) {
    PictureTexture picture;
    zCView a(0, 0, 4095, 4095), b(4096, 0, 8191, 4095), c(0, 4096, 4095, 8191);
    zCView offscreen(9000, 0, 12000, 4095), inside(0, 0, 8191, 8191);
    for (zCView* v : {&a, &b, &c}) zCView::screenView->AddChild(v);
    b.AddChild(&offscreen);
    zCView::screenView->AddChild(&inside);
    for (zCView* v : {&a, &b, &c, &inside}) v->SelectFont(font.get());
    a.SetBlendMode(3);  // add
    b.SetBlendMode(1);  // none: texts blend
    c.SetBlendMode(2);
    c.SetBackgroundTextureObject(&picture);
    inside.SetBlendMode(3);
    a.WriteText(0, 0, "!!");
    b.WriteText(0, 0, "!!");
    c.WriteText(0, 0, "!!");
    inside.WriteText(0, 4000, "!!");
    c.SetDrawInBackground(1);

    renderer.blend = 7;
    renderer.viewports.clear();
    renderer.drawn.clear();
    zCView::screenView->DrawTree();
    // a: 2 glyphs, b: 2, c: picture + 2, inside: 2.
    ASSERT_EQ(renderer.drawn.size(), 9u);
    const std::vector<int> rectA{0, 0, 320, 240}, rectB{320, 0, 320, 240}, rectC{0, 240, 320, 240},
        full{0, 0, 640, 480};
    const struct {
        size_t index;
        int blend, filter, depthWrite;
        std::vector<int> viewport;
        bool picture;
    } expected[] = {
        {0, 3, 1, 0, rectA, false}, {1, 3, 1, 0, rectA, false}, {2, 2, 1, 0, rectB, false},
        {3, 2, 1, 0, rectB, false}, {4, 2, 1, 1, rectC, true},  {5, 2, 1, 0, rectC, false},
        {6, 2, 1, 0, rectC, false}, {7, 3, 1, 0, full, false},  {8, 3, 1, 0, full, false},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.index);
        const DrawnQuad& d = renderer.drawn[e.index];
        EXPECT_EQ(d.quad.blend, e.blend);
        EXPECT_EQ(d.filter, e.filter);
        EXPECT_EQ(d.depthWrite, e.depthWrite);
        EXPECT_EQ(d.compare, zRND_ZBUFFER_CMP_ALWAYS);
        EXPECT_EQ(d.viewport, e.viewport);
        EXPECT_EQ(d.quad.texture == &picture, e.picture);
    }
    EXPECT_EQ(renderer.blend, 7);
    EXPECT_EQ(renderer.filter, 0);
    EXPECT_EQ(renderer.depthWrite, 1);
    EXPECT_EQ(renderer.compare, zRND_ZBUFFER_CMP_LESS);
    EXPECT_EQ(renderer.viewports.back(), full);

    // A view drawn on its own (not through a tree) sets and restores its
    // states around its texts as well.
    renderer.drawn.clear();
    a.Render();
    ASSERT_EQ(renderer.drawn.size(), 2u);
    EXPECT_EQ(renderer.drawn[0].quad.blend, 3);
    EXPECT_EQ(renderer.drawn[0].depthWrite, 0);
    EXPECT_EQ(renderer.blend, 7);
    EXPECT_EQ(renderer.filter, 0);
    EXPECT_EQ(renderer.depthWrite, 1);

    c.SetBackgroundTextureObject(nullptr);
    for (zCView* v : {&a, &b, &c, &inside}) zCView::screenView->RemoveChild(v);
}
