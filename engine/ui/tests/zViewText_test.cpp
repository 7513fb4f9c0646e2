#include "engine/ui/tests/zView_testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using viewtest::Frame;

class ClassicViewTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        zCView::InitScreenView(640, 480, 32, nullptr);
        font = viewtest::SmallFont();
        Frame(0);
    }
    void TearDown() override {
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
        Frame(0);
    }
    std::vector<zSTRING> Texts(const zCView& v) {
        std::vector<zSTRING> out;
        for (const zCViewText* t : v.GetTextLines()) out.push_back(t->text);
        std::reverse(out.begin(), out.end());  // oldest first
        return out;
    }
    viewtest::QuadRenderer renderer;
    std::unique_ptr<zCTextFont> font;
};

TEST_F(ClassicViewTest, VirtualAndPixelCoordinatesOn640x480) {
    zCView child(4096, 0, 8191, 4095);
    zCView::screenView->AddChild(&child);
    int x, y, w, h;
    child.GetPixelRect(x, y, w, h);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(zCView::screenView->ToVirtualX(320), 4096);
    zCView zero(10, 10, 9, 9);
    zero.GetVirtualSize(w, h);
    EXPECT_EQ(w, 1);
    zCView::screenView->RemoveChild(&child);
}

TEST_F(ClassicViewTest, TextViewsTakeTheSizeOfTheirTextWhenAdded) {
    zCView owner(0, 0, 8191, 8191);
    zCView::screenView->AddChild(&owner);
    owner.SelectFont(font.get());
    owner.SetFlags(0x1000);  // a caller's bit, handed on
    zCView label;
    label.InitTextView(100, 200, "!!!", VIEW_WINDOW);
    label.SelectFont(font.get());
    owner.AddChild(&label);
    int x1, y1, x2, y2;
    label.GetVirtualRect(x1, y1, x2, y2);
    EXPECT_EQ(x1, 100);
    EXPECT_EQ(x2 - x1, owner.ToVirtualX(font->GetTextWidth("!!!")));
    EXPECT_EQ(y2 - y1, owner.ToVirtualY(font->GetHeight() - 1));
    EXPECT_TRUE(label.GetFlags() & 0x1000);
    owner.RemoveChild(&label);
    zCView::screenView->RemoveChild(&owner);
}

TEST_F(ClassicViewTest, StayInFrontChildrenStayOnTop) {
    zCView a(0, 0, 100, 100), b(0, 0, 100, 100), c(0, 0, 100, 100);
    zCView* s = zCView::screenView;
    s->AddChild(&a);
    s->AddChild(&b, 1);
    s->AddChild(&c);
    s->AddChild(&c);  // already listed: once only
    EXPECT_EQ(s->GetChildren(), (std::vector<zCView*>{&a, &c, &b}));
    EXPECT_TRUE(b.GetFlags() & zCView::FLAG_STAY_IN_FRONT);
    // Drawn in list order: the background textures show it.
    s->RemoveChild(&a);
    s->RemoveChild(&b);
    s->RemoveChild(&c);
    EXPECT_TRUE(s->GetChildren().empty());
    EXPECT_FALSE(a.IsAttached());
}

TEST_F(ClassicViewTest, DeletingAViewDetachesItsChildren) {
    zCView child(0, 0, 10, 10);
    {
        zCView parent(0, 0, 4000, 4000);
        zCView::screenView->AddChild(&parent);
        parent.AddChild(&child);
        EXPECT_EQ(child.GetOwner(), &parent);
    }
    EXPECT_EQ(child.GetOwner(), nullptr);
    EXPECT_FALSE(child.IsAttached());
    EXPECT_TRUE(zCView::screenView->GetChildren().empty());
}

TEST_F(ClassicViewTest, CloseWhileOpeningReversesFromTheReachedSize) {
    zCView v(0, 0, 4095, 4095);
    v.Open();
    EXPECT_EQ(v.GetOwner(), zCView::screenView);
    Frame(250);  // progress 0.003 per ms: 0.75 after 250 ms
    v.Render();  // draws at progress 0, then advances
    EXPECT_NEAR(v.GetOpenProgress(), 0.75f, 1e-4f);
    v.Close();
    EXPECT_NEAR(v.GetCloseProgress(), 0.25f, 1e-4f);
    EXPECT_TRUE(v.IsClosing());
    v.Open();  // a running effect is not restarted
    EXPECT_TRUE(v.IsClosing());
    // Once closed the view leaves the screen view.
    for (int i = 0; i < 5; ++i) v.Render();
    EXPECT_TRUE(v.IsClosed());
    EXPECT_FALSE(v.IsAttached());
}

TEST_F(ClassicViewTest, CloseAtOpenProgressQuarterStartsAtThreeQuarters) {
    zCView v(0, 0, 4095, 4095);
    v.Open();
    Frame(83);
    v.Render();
    Frame(0);
    ASSERT_NEAR(v.GetOpenProgress(), 0.249f, 1e-3f);
    v.Close();
    EXPECT_NEAR(v.GetCloseProgress(), 0.751f, 1e-3f);
}

TEST_F(ClassicViewTest, BackgroundQuadDepthAndTree) {
    zCView a(0, 0, 4095, 4095), b(4096, 4096, 8191, 8191);
    viewtest::QuadRenderer& r = renderer;
    zCView::screenView->AddChild(&a);
    zCView::screenView->AddChild(&b);
    a.SelectFont(font.get());
    a.WriteText(0, 0, "!!");
    r.quads.clear();
    zCView::screenView->DrawTree();
    // No background textures: only the two glyphs of a.
    ASSERT_EQ(r.quads.size(), 2u);
    // Glyph quads reach half a pixel around their pixels' centres (the
    // first one is cut at the screen's left edge).
    EXPECT_EQ(r.quads[0].x0, 0.0f);
    EXPECT_EQ(r.quads[0].z, 1.0f);  // near plane + 1 without a camera
    EXPECT_EQ(r.quads[1].x0, 2.5f);  // width 2 plus one pixel
    EXPECT_EQ(r.viewports.back(), (std::vector<int>{0, 0, 640, 480}));
    zCView::screenView->RemoveChild(&a);
    zCView::screenView->RemoveChild(&b);
}

TEST_F(ClassicViewTest, TimedTextGoesAfterItsRealTime) {
    for (float factor : {1.0f, 0.5f}) {
        SCOPED_TRACE(factor);
        zCView v(0, 0, 8191, 8191);
        v.SelectFont(font.get());
        v.ShowTimedText(0, 0, "abcde", -1);
        ASSERT_EQ(v.GetTextLines().size(), 1u);
        const uint32_t step = static_cast<uint32_t>(100 * factor);  // 100 ms of real time
        for (int i = 0; i < 4; ++i) {
            Frame(step, factor);
            v.RenderTexts();
        }
        EXPECT_EQ(v.GetTextLines().size(), 1u);  // 400 ms
        Frame(step - 1, factor);
        v.RenderTexts();
        EXPECT_EQ(v.GetTextLines().size(), 1u);  // just below 500 ms
        Frame(1, factor);
        v.RenderTexts();
        v.RenderTexts();
        EXPECT_EQ(v.GetTextLines().size(), 0u);
    }
}

TEST_F(ClassicViewTest, ShowTimedTextAtOnePlaceKeepsOneLine) {
    zCView v(0, 0, 8191, 8191);
    v.SelectFont(font.get());
    v.ShowTimedText(10, 20, "first", -2);
    v.ShowTimedText(10, 20, "second", -2);
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"second"}));
    EXPECT_EQ(v.GetTextLines().front()->timed, 0);
}

TEST_F(ClassicViewTest, AppendWrappedTextSplitsAndWraps) {
    zCView v(0, 0, 8191, 8191);
    v.SelectFont(font.get());
    v.ClearFlags(zCView::FLAG_CENTER_LINES);
    v.AppendWrappedText("a\\nb");
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"a", "b"}));
    v.ClearTextLines();
    v.AppendWrappedText("a\n");
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"a", ""}));
    // A narrow area: the word that does not fit moves on, its blank is dropped.
    v.SetTextArea(0, 0, v.GetTextWidth("aaa ") + v.GetTextWidth("b") + 1, 8191);
    v.AppendWrappedText("aaa bbb");
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"aaa ", "bbb"}));
    const int step = v.GetLineHeight();
    EXPECT_EQ(step, zCView::screenView->ToVirtualY(7));
    EXPECT_EQ(v.GetTextLines().front()->posY - v.GetTextLines().back()->posY, step);
}

TEST_F(ClassicViewTest, FullTextAreaScrollsOneLine) {
    zCView v(0, 0, 8191, 8191);
    v.SelectFont(font.get());
    const int step = v.GetLineHeight();
    v.SetTextArea(0, 0, 8191, 3 * step);
    v.AppendWrappedText("one\ntwo\nthree\nfour");
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"two", "three", "four"}));
    EXPECT_EQ(v.GetTextLines().back()->posY, 0);
}

TEST_F(ClassicViewTest, AutoScrollStepsAfterOneSecondThenEveryTwo) {
    zCView v(0, 0, 8191, 8191);
    v.SelectFont(font.get());
    v.SetTextArea(0, 0, 8191, 8191);
    v.SetAutoScroll(1000);
    v.AppendWrappedText("x");
    const auto lines = [&] { return v.GetTextLines().size(); };
    ASSERT_EQ(lines(), 1u);
    std::vector<int> steps;  // the seconds at which lines were added
    for (int ms = 100; ms <= 5000; ms += 100) {
        const size_t before = lines();
        Frame(100);
        v.RenderTexts();
        if (lines() != before) {
            EXPECT_EQ(lines() - before, 2u);  // two empty lines per step
            steps.push_back(ms);
        }
    }
    EXPECT_EQ(steps, (std::vector<int>{1000, 3000, 5000}));
}

TEST_F(ClassicViewTest, PrintCharsStopsAtTheRightEdgeAndSkipsBlanks) {
    zCView v(0, 0, 8191, 8191, VIEW_IMMEDIATE);
    v.SelectFont(font.get());
    renderer.quads.clear();
    // "!" is 2 wide, "#" 4, blank as wide as "a" (code 97: cell 65, 1 + 65 % 5 = 1).
    v.PrintChars(630, 5, "! #!!!");
    ASSERT_EQ(renderer.quads.size(), 2u);
    // Pixel centres lie on whole coordinates: the quad reaches half a pixel
    // around the glyph's 2 x 8 pixels, so it covers exactly them.
    EXPECT_EQ(renderer.quads[0].x0, 629.5f);
    EXPECT_EQ(renderer.quads[0].x1, 631.5f);
    EXPECT_EQ(renderer.quads[0].y1, 5 + 8 - 0.5f);
    EXPECT_EQ(renderer.quads[1].x0, 630 + 3 + 1 - 0.5f);
    EXPECT_EQ(renderer.blend, 2);  // neither ADD nor BLEND: BLEND
}

// Keys from a list, one per read.
class ScriptedInput : public zCInput {
public:
    std::vector<uint16_t> keys;
    size_t next = 0;
    int shift = 0;
    // The last key handed out goes on `repeats` more times while it is held,
    // when the reader asks for repeats.
    int repeats = 0;
    uint16_t GetNextKey(int repeat, int) override {
        if (next < keys.size()) return keys[next++];
        if (repeat && repeats > 0 && !keys.empty()) {
            --repeats;
            return keys.back();
        }
        return 13;
    }
    int IsKeyDown(int code) override { return code == 42 && shift; }
    void ProcessInputEvents() override {}
};

TEST_F(ClassicViewTest, InputTextTakesKeysUntilReturn) {
    ScriptedInput input;
    // 8 removes the "x" of the initial text; 34 with shift stays 34 ("\""),
    // without it becomes 66 ("B"); 52 becomes "."; 0 and bit 15 change nothing.
    input.keys = {8, 65, 0x8000 | 66, 0, 34, 52};
    zCInput* saved = zinput;
    zinput = &input;
    zCView v(0, 0, 8191, 8191);
    v.SelectFont(font.get());
    const zSTRING text = v.InputText(4, "x");
    zinput = saved;
    EXPECT_EQ(text, "AB.");
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"AB."}));  // shown without the cursor at the end
}

TEST_F(ClassicViewTest, InputTextRepeatsAHeldKey) {
    ScriptedInput input;
    input.keys = {65};
    input.repeats = 3;
    zCInput* saved = zinput;
    zinput = &input;
    zCView v(0, 0, 8191, 8191);
    v.SelectFont(font.get());
    const zSTRING text = v.InputText(10, "");
    zinput = saved;
    EXPECT_EQ(text, "AAAA");
}

TEST_F(ClassicViewTest, TextWindowsOpenShowAndCloseByTime) {
    zCView v(1000, 1000, 7000, 7000);
    v.SelectFont(font.get());
    const zRGBA red(255, 0, 0, 255);
    v.OpenWithTimedText(100, 200, "hello", -1, &red);
    EXPECT_EQ(v.GetOwner(), zCView::screenView);
    EXPECT_TRUE(v.IsOpening());
    ASSERT_EQ(v.GetTextLines().size(), 1u);
    EXPECT_EQ(v.GetTextLines().front()->color, red);
    // 500 ms later the window starts closing; a close mode other than zoom
    // takes it off the screen on the next frames.
    v.ConfigureWindow("", 0, 0, -2, 0);
    v.OpenWithTimedText(100, 200, "hello", -1, &red);
    for (int i = 0; i < 6; ++i) {
        Frame(100);
        v.Render();
    }
    EXPECT_TRUE(v.IsClosing() || v.IsClosed());
    for (int i = 0; i < 3; ++i) v.Render();
    EXPECT_FALSE(v.IsAttached());

    // Two lines, centred, permanent.
    v.PrintTwoLines("first", "second", red, red, 1000);
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"first", "second"}));
    EXPECT_EQ(v.GetTextLines().front()->timed, 0);
    EXPECT_EQ(v.GetTextLines().front()->posY, 4096);
    EXPECT_EQ(v.GetTextLines().front()->posX, (8192 - v.GetTextWidth("second")) / 2);
    zCView::screenView->RemoveChild(&v);
}

TEST_F(ClassicViewTest, PrintTextWindowLaysOutTitleAndText) {
    zCView v(0, 0, 8191, 8191);
    v.SelectFont(font.get());
    v.ClearFlags(zCView::FLAG_CENTER_LINES);
    v.SetTextArea(0, 0, 8191, 8191);
    v.PrintTextWindow("TITLE", "one\ntwo\nlost", 0, zRGBA(1, 2, 3, 255));
    // Text after the last line feed is not shown.
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"TITLE", "one", "two"}));
    EXPECT_EQ(v.GetTextLines().back()->color, zRGBA(255, 255, 255, 255));  // the title is white
    EXPECT_EQ(v.GetTextLines().front()->color, zRGBA(1, 2, 3, 255));
}

zSTRING lastMessage;

TEST_F(ClassicViewTest, MessagesGoToTheMessageViewWhenSwitchedOn) {
    zCView v(0, 0, 8191, 8191);
    v.SelectFont(font.get());
    zCView::messageView = &v;
    zCView::WriteToMessageView("off");
    EXPECT_TRUE(v.GetTextLines().empty());
    zCView::SetMessageOutput(1);
    zCView::WriteToMessageView("on");
    EXPECT_EQ(Texts(v), (std::vector<zSTRING>{"on"}));
    zCView::SetMessageOutput(0);
    zCView::messageView = nullptr;
}

}  // namespace
