#include "engine/ui/zViewDraw.h"
#include "engine/render/tests/zDrawTestSupport.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zViewDialog.h"
#include "engine/ui/zViewPrint.h"

#include <gtest/gtest.h>

namespace {

using viewtest::Frame;

class ViewTreeTest : public testing::Test {
protected:
    void SetUp() override {
        zrenderer = &renderer;
        Frame(0);
        font = viewtest::SmallFont();
    }
    void TearDown() override {
        zCViewDraw::ReleaseRootView();
        zrenderer = nullptr;
        Frame(0);
    }
    // A view of the root with a texture, its own marker colour and a size.
    zCViewFX* Make(uint8_t marker, int x = 0, int y = 0, int w = 4096, int h = 4096) {
        auto* v = new zCViewFX();
        zCViewDraw::GetRootView()->AddChild(v);
        v->Release();  // the root holds it
        v->SetTextureObject(&texture);
        v->SetColor(zRGBA(marker, 0, 0, 255));
        v->SetVirtualOrigin(x, y);
        v->SetVirtualExtent(w, h);
        return v;
    }
    viewtest::QuadRenderer renderer;
    zCTestTexture texture;
    std::unique_ptr<zCTextFont> font;
};

TEST_F(ViewTreeTest, RootAndChildCoordinatesTruncate) {
    zCViewDraw* root = zCViewDraw::GetRootView();
    ASSERT_NE(root, nullptr);
    int x, y, w, h;
    root->GetPixelRect(x, y, w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(root->ToPixelX(8191), 639);
    zCViewFX* child = Make(1, 4096, 0);
    child->GetPixelRect(x, y, w, h);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // A grandchild follows its owners' offsets.
    auto* inner = new zCViewDraw();
    child->AddChild(inner);
    inner->Release();
    inner->SetVirtualOrigin(4096, 4096);
    inner->SetVirtualExtent(4096, 4096);
    inner->GetPixelRect(x, y, w, h);
    EXPECT_EQ(x, 320 + 160);
    EXPECT_EQ(y, 120);
    EXPECT_EQ(w, 160);
    child->SetVirtualOrigin(0, 0);
    inner->GetPixelRect(x, y, w, h);
    EXPECT_EQ(x, 160);
}

TEST_F(ViewTreeTest, ChildrenAreDrawnLastAddedFirst) {
    Make(1);
    Make(2);
    Make(3);
    renderer.quads.clear();
    zCViewDraw::GetRootView()->DrawTree();
    ASSERT_EQ(renderer.quads.size(), 3u);
    EXPECT_EQ(renderer.quads[0].color.r, 3);
    EXPECT_EQ(renderer.quads[1].color.r, 2);
    EXPECT_EQ(renderer.quads[2].color.r, 1);
    // A view without texture draws nothing itself, its children still draw.
    zCViewFX* plain = Make(4);
    plain->SetTextureObject(nullptr);
    auto* inner = new zCViewDraw();
    plain->AddChild(inner);
    inner->Release();
    inner->SetTextureObject(&texture);
    inner->SetVirtualExtent(100, 100);
    renderer.quads.clear();
    zCViewDraw::GetRootView()->DrawTree();
    EXPECT_EQ(renderer.quads.size(), 4u);
}

TEST_F(ViewTreeTest, FindChildByIdGivesTheLastAdded) {
    zCViewFX* a = Make(1);
    zCViewFX* b = Make(2);
    a->SetId(7);
    b->SetId(7);
    EXPECT_EQ(zCViewDraw::GetRootView()->FindChildById(7), b);
    EXPECT_EQ(zCViewDraw::GetRootView()->FindChildById(8), nullptr);
    zCViewDraw::GetRootView()->RemoveChild(b);
    EXPECT_EQ(zCViewDraw::GetRootView()->FindChildById(7), a);
}

TEST_F(ViewTreeTest, FadeOpensAndClosesOverItsDuration) {
    zCViewFX* v = Make(1);
    v->Setup(nullptr, 0, VIEW_FX_FADE, VIEW_FX_FADE, 500, 500, zSTRING());
    v->SetAlpha(200);
    Frame(250);
    v->Open();  // the timer starts with this frame's time
    renderer.quads.clear();
    v->DrawTree();
    ASSERT_EQ(renderer.quads.size(), 1u);
    EXPECT_EQ(renderer.quads[0].color.alpha, 100);
    EXPECT_EQ(renderer.quads[0].blend, 2);
    EXPECT_EQ(v->GetAlpha(), 200);  // restored after the frame
    v->DrawTree();  // 500 ms: open
    renderer.quads.clear();
    v->DrawTree();
    EXPECT_TRUE(v->IsOpen());
    EXPECT_EQ(renderer.quads[0].color.alpha, 200);
    EXPECT_EQ(v->GetBlendFunction(), 2);  // the fade leaves BLEND
    // Closed for 200 of 500 ms, then shown again: opens from 3/5.
    Frame(100);
    v->Close();
    v->DrawTree();
    EXPECT_TRUE(v->IsClosing());
    EXPECT_NEAR(v->GetCloseTimer(), 200.0f, 1e-3f);
    v->Show();
    EXPECT_FALSE(v->IsClosing());
    EXPECT_NEAR(v->GetOpenTimer(), 300.0f, 1e-3f);
    // Hide while opening: gone at once.
    v->Hide();
    EXPECT_TRUE(v->IsClosed());
    renderer.quads.clear();
    v->DrawTree();
    EXPECT_TRUE(renderer.quads.empty());
}

TEST_F(ViewTreeTest, CloseDuringOpeningWaitsForTheOpening) {
    zCViewFX* v = Make(1);
    v->Setup(nullptr, 0, VIEW_FX_ZOOM, VIEW_FX_ZOOM, 500, 500, zSTRING());
    Frame(100);
    v->Open();
    v->Close();
    EXPECT_TRUE(v->IsOpening());
    EXPECT_FALSE(v->IsClosing());
    renderer.quads.clear();
    v->DrawTree();  // zoom: a fifth of the size
    ASSERT_EQ(renderer.quads.size(), 1u);
    EXPECT_NEAR(renderer.quads[0].x1 - renderer.quads[0].x0, 320 * 0.2f, 0.01f);
}

TEST_F(ViewTreeTest, FillDepthAreaDrawsAnInvisibleFarQuadAndRestoresStates) {
    zCViewFX* v = Make(1, 4096, 0, 4096, 4096);
    renderer.blend = 5;
    renderer.quads.clear();
    v->FillDepthArea();
    ASSERT_EQ(renderer.quads.size(), 1u);
    const viewtest::Quad& q = renderer.quads[0];
    EXPECT_EQ(q.z, 65534.0f);  // the far plane without a camera
    EXPECT_EQ(q.color, zRGBA(0, 0, 0, 0));
    EXPECT_EQ(q.blend, 2);
    EXPECT_EQ(q.x0, 320);
    EXPECT_EQ(q.x1, 639);  // clipped to the screen
    EXPECT_EQ(renderer.blend, 5);
}

class PrintViewTest : public ViewTreeTest {};

TEST_F(PrintViewTest, LinesStepByTheFontHeightAndPrintOnlyWhenOpen) {
    auto* v = new zCViewPrint();
    zCViewDraw::GetRootView()->AddChild(v);
    v->Release();
    v->SetVirtualExtent(8192, 8192);
    v->AddLine("ignored");  // no font yet
    EXPECT_TRUE(v->GetLines().empty());
    v->SetFont(font.get());
    v->SetMargins(10, 20, 0, 0);
    v->AddLine("!!");
    v->AddLine("!");
    ASSERT_EQ(v->GetLines().size(), 2u);
    EXPECT_EQ(v->GetLines()[0]->y, 20);
    EXPECT_EQ(v->GetLines()[1]->y - v->GetLines()[0]->y, 8);  // the font height
    renderer.quads.clear();
    v->DrawTree();
    EXPECT_EQ(renderer.quads.size(), 3u);
    // DrawLines walks from the last line (row 28; the quad's edge lies half
    // a pixel above the row's centre).
    EXPECT_EQ(renderer.quads[0].y0, 27.5f);
    v->Setup(nullptr, 0, VIEW_FX_FADE, VIEW_FX_FADE, 500, 500, zSTRING());
    Frame(100);
    v->Open();
    renderer.quads.clear();
    v->DrawTree();
    EXPECT_TRUE(renderer.quads.empty());  // opening: no texts
}

TEST_F(PrintViewTest, WrapBreaksWordsThatDoNotFit) {
    auto* v = new zCViewPrint();
    zCViewDraw::GetRootView()->AddChild(v);
    v->Release();
    v->SetFont(font.get());
    // "aaa" is 6 pixels wide with its letter distance, "-" 5 and "b" 3; the
    // gap after a token is the blank's width, 1, as the text is drawn: "b"
    // would start at 13 and reach past 15.
    v->SetPixelExtent(15, 100);
    v->AddWrappedText("aaa aaa aaa-b");
    std::vector<zSTRING> texts;
    for (const zCViewPrintLine* l : v->GetLines()) texts.push_back(l->text);
    EXPECT_EQ(texts, (std::vector<zSTRING>{"aaa aaa ", "aaa - ", "b "}));
    // Drawn, every glyph of every line stands inside the view: none is cut.
    renderer.quads.clear();
    v->DrawTree();
    EXPECT_EQ(renderer.quads.size(), 11u);
    for (const auto& q : renderer.quads) EXPECT_LT(q.x1, 15.0f);

    // Many short words: a gap measured narrower than the drawn blank would
    // fill a line far past its right edge, where its glyphs are cut off.
    v->ClearLines();
    v->SetPixelExtent(40, 100);
    zSTRING words;
    for (int i = 0; i < 20; ++i) words += "a ";
    v->AddWrappedText(words);
    EXPECT_EQ(v->GetLines().size(), 2u);
    renderer.quads.clear();
    v->DrawTree();
    EXPECT_EQ(renderer.quads.size(), 20u);  // every word drawn
    for (const auto& q : renderer.quads) EXPECT_LT(q.x1, 40.0f);
}

class DialogChoiceTest : public ViewTreeTest {
protected:
    void SetUp() override {
        ViewTreeTest::SetUp();
        choice = new zCViewDialogChoice();
        zCViewDraw::GetRootView()->AddChild(choice);
        choice->Release();
        choice->SetVirtualExtent(8192, 8192);
        choice->SetFont(font.get());
    }
    zCViewDialogChoice* choice = nullptr;
};

TEST_F(DialogChoiceTest, NumberedAnswersWrapAroundWithTheWheel) {
    choice->AddChoice("yes");
    choice->AddChoice("no");
    choice->AddChoice("maybe", 0);
    EXPECT_EQ(choice->GetLines()[0]->text, "0. yes");
    EXPECT_EQ(choice->GetLines()[1]->text, "1. no");
    EXPECT_EQ(choice->GetLines()[2]->text, "maybe");
    EXPECT_EQ(choice->GetSelectedIndex(), 0);
    EXPECT_EQ(choice->HandleInput(522), 1);  // up from the first: the last
    EXPECT_EQ(choice->GetSelectedIndex(), 2);
    EXPECT_EQ(choice->GetLines()[2]->color, zRGBA(255, 255, 255, 255));
    EXPECT_EQ(choice->GetLines()[0]->color, zRGBA(159, 159, 159, 255));
    choice->HandleInput(523);  // down from the last: the first
    EXPECT_EQ(choice->GetSelectedIndex(), 0);
    // Number keys select without confirming; key 5 (code 6) needs six answers.
    choice->HandleInput(3);
    EXPECT_EQ(choice->GetSelectedIndex(), 2);
    EXPECT_EQ(choice->HandleInput(6), 1);
    EXPECT_EQ(choice->GetSelectedIndex(), 2);
    EXPECT_EQ(choice->HandleInput(30), 0);  // other keys pass
    choice->AddChoice("again");  // a new answer selects the first again
    EXPECT_EQ(choice->GetSelectedIndex(), 0);
}

TEST_F(DialogChoiceTest, ConfirmWithoutAnswersStillHidesAndFinishes) {
    choice->Activate();
    EXPECT_TRUE(choice->IsActive());
    EXPECT_EQ(choice->HandleInput(522), 1);  // consumed, nothing changes
    EXPECT_EQ(choice->GetSelectedIndex(), -1);
    EXPECT_EQ(choice->HandleInput(28), 1);  // Return
    EXPECT_TRUE(choice->IsFinished());
    EXPECT_FALSE(choice->IsActive());
    EXPECT_EQ(choice->HandleInput(28), 0);  // inactive: every key passes
}

TEST_F(DialogChoiceTest, LongListsScrollOneLineAtATime) {
    choice->SetPixelExtent(100, 8 * 3);  // three lines of 8 pixels
    for (int i = 0; i < 5; ++i) choice->AddChoice("x");
    for (int i = 0; i < 3; ++i) choice->HandleInput(523);
    EXPECT_EQ(choice->GetSelectedIndex(), 3);
    EXPECT_EQ(choice->GetFirstVisible(), 1);
    EXPECT_EQ(choice->GetScrollY(), -8);
    choice->HandleInput(522);
    choice->HandleInput(522);
    choice->HandleInput(522);
    EXPECT_EQ(choice->GetSelectedIndex(), 0);
    EXPECT_EQ(choice->GetFirstVisible(), 0);
    EXPECT_EQ(choice->GetScrollY(), 0);
}

}  // namespace
