/*
 * Checks the documents a script can open: paged documents, maps with a marker for the hero, and
 * single pictures. The fixture supplies a 640 by 480 screen, textures of fixed size and an input
 * whose pressed key the test chooses, and the expected pixel positions follow from those numbers.
 * Paged documents and maps are built through the manager in a fixed order: create, page count,
 * page texture, then margins or map data, then show. Where keys matter, a second handler stands
 * behind the document and must stay without input.
 */
#include "engine/render/tests/zDrawTestSupport.h"
#include "engine/ui/tests/zView_testsupport.h"
#include "engine/ui/zViewDraw.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oDoc.h"
#include "game/items/oDocumentManager.h"
#include "game/items/tests/oItems_testsupport.h"
#include "game/session/oGame_internal.h"
#include "tests/support/log_testsupport.h"

#include <limits>
#include <memory>

namespace {

// A texture known under its name, with a fixed pixel size.
class SizedTexture : public zCTestTexture {
public:
    SizedTexture(const char* name, int w, int h) : width(w), height(h) { SetObjectName(name); }
    zTTexInfo GetTextureInfo() override {
        zTTexInfo info;
        info.width = width;
        info.height = height;
        return info;
    }
    int width, height;
};

// Keys pressed since they were last asked for.
class ToggleInput : public zCInput {
public:
    // Asking does not use the press up; the code counts as pressed until the test changes toggled.
    int TakeKeyToggle(int code) override { return code == toggled ? 1 : 0; }
    // Empty, so no real device events mix in and keys arrive only through direct HandleInput
    // calls.
    void ProcessInputEvents() override {}
    int toggled = 0;
};

// A handler behind the documents that records what reaches it.
class Witness : public zCInputCallback {
public:
    int HandleInput(int key) override {
        seen.push_back(key);
        // Takes whatever reaches it, so one recorded key is enough to show that a document let it
        // through.
        return 1;
    }
    std::vector<int> seen;
};

class DocumentTest : public itemtest::ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        zrenderer = &renderer;
        viewtest::Frame(0);
        zCView::InitScreenView(640, 480, 32, nullptr);
        zinput = &input;
        // PAGE fits the screen, WIDE is broader than it and EMPTY has no size. The letter textures
        // are 20 by 10, unlike the square MAPPOS, so a marker's rectangle also tells which kind of
        // picture it shows.
        for (auto& [name, w, h] : std::vector<std::tuple<const char*, int, int>>{{"PAGE.TGA", 200, 300},
                                                                                 {"WIDE.TGA", 1280, 240},
                                                                                 {"EMPTY.TGA", 0, 0},
                                                                                 {"MAPPOS.TGA", 16, 16},
                                                                                 {"O.TGA", 20, 10},
                                                                                 {"U.TGA", 20, 10},
                                                                                 {"L.TGA", 20, 10},
                                                                                 {"R.TGA", 20, 10}})
            textures.push_back(new SizedTexture(name, w, h));
        docs = game->GetDocumentManager();
    }
    void TearDown() override {
        docs->CloseDocuments();
        // Deleting null is harmless, so tests that opened no single picture need no check.
        delete docs->GetCurrentDoc();
        // The hero belongs to the world that the base class takes down, so the global pointer is
        // cleared before that.
        oplayer = nullptr;
        // Gives back the reference each texture got from new in SetUp.
        for (zCTexture* t : textures) t->Release();
        textures.clear();
        zinput = nullptr;
        ItemTest::TearDown();  // the session and its documents go
        // The root and screen views go after the session, because its documents may still be
        // children of the screen.
        zCViewDraw::ReleaseRootView();
        zCView::ReleaseScreenView();
        zrenderer = nullptr;
    }
    static void PixelRect(const zCViewObject* v, int& x, int& y, int& w, int& h) { v->GetPixelRect(x, y, w, h); }
    // The hero at a world position facing a point, in the world.
    oCNpc* Hero(const zVECTOR3& pos, const zVECTOR3& facing) {
        oCNpc* hero = Npc("NPC_TRADER");
        world->InsertVob(hero);
        hero->SetWorldPos(pos);
        // The second argument is a point to look at, not a direction: from (500, 0, -500) the
        // point (500, 0, 0) means along +Z.
        hero->FacePositionLevel(facing);
        oplayer = hero;
        return hero;
    }
    void SetWorldFile(const char* name) { world->OpenWorldFile(name, 0); }

    viewtest::QuadRenderer renderer;
    ToggleInput input;
    std::vector<zCTexture*> textures;
    oCDocumentManager* docs = nullptr;
};

TEST_F(DocumentTest, CreateGivesZeroReplacingTheLastAndMinusOneInAConversation) {
    EXPECT_EQ(docs->CreateDocument(), 0);
    oCViewDocument* first = docs->GetDocument(0);
    // An extra reference keeps the first document alive after the manager drops it, so its owner
    // can still be asked.
    first->AddReference();
    EXPECT_EQ(docs->CreateMap(), 0);
    EXPECT_EQ(docs->GetNumDocuments(), 1);
    EXPECT_EQ(first->GetOwner(), nullptr);  // the first one left the screen
    EXPECT_NE(zDYNAMIC_CAST<oCViewDocumentMap>(docs->GetDocument(0)), nullptr);
    first->Release();

    game->GetDialogueManager()->SetFinished(false);  // a conversation runs
    EXPECT_EQ(docs->CreateDocument(), -1);
    // The refused call still removed the map that was open before it.
    EXPECT_EQ(docs->GetNumDocuments(), 0);
    docs->SetPageCount(-1, 2);  // nothing to find, nothing happens
    docs->ShowDocument(-1);
    EXPECT_FALSE(docs->IsShowing());
    game->GetDialogueManager()->SetFinished(true);
}

TEST_F(DocumentTest, PagesStandSideBySideCentredOrCoverTheScreen) {
    ASSERT_EQ(docs->CreateDocument(), 0);
    docs->SetPageCount(0, 2);
    oCViewDocument* doc = docs->GetDocument(0);
    ASSERT_NE(doc->GetPage(0), nullptr);
    ASSERT_NE(doc->GetPage(1), nullptr);
    EXPECT_EQ(doc->GetPage(2), nullptr);
    // A script's count beyond any book is cut (a page is a view each).
    docs->SetPageCount(0, std::numeric_limits<int>::max());
    // The cap is 16, so pages 0 to 15 exist and 16 does not.
    EXPECT_EQ(doc->GetPageCount(), 16);
    EXPECT_NE(doc->GetPage(15), nullptr);
    EXPECT_EQ(doc->GetPage(16), nullptr);
    docs->SetPageCount(0, 2);
    // Page -1 addresses all pages; both get the texture here, as their rectangles show.
    docs->SetPageTexture(0, -1, "PAGE.TGA", 0);
    int x, y, w, h;
    PixelRect(doc->GetPage(0), x, y, w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 300);
    // Two pages of 200 make 400, so the pair runs from 120 to 520 and meets in the middle of the
    // screen at 320.
    EXPECT_EQ(x, 320 - 200);  // the pair is centred both ways
    EXPECT_EQ(y, 240 - 150);
    PixelRect(doc->GetPage(1), x, y, w, h);
    EXPECT_EQ(x, 320);
    EXPECT_EQ(y, 240 - 150);

    // One page: centred; scaled, or a texture larger than the screen: covers it.
    struct Case {
        const char* texture;
        int scale;
        int x, y, w, h;
    };
    // Unscaled, PAGE stands at (640 - 200) / 2 = 220 and (480 - 300) / 2 = 90. WIDE is too large
    // in width only, yet it covers the full height as well, and a texture without size also falls
    // back to the whole screen.
    for (const Case& c : {Case{"PAGE.TGA", 0, 220, 90, 200, 300}, Case{"PAGE.TGA", 1, 0, 0, 640, 480},
                          Case{"WIDE.TGA", 0, 0, 0, 640, 480}, Case{"EMPTY.TGA", 0, 0, 0, 640, 480}}) {
        // Each round replaces the document of the round before, so index 0 is the new one.
        ASSERT_EQ(docs->CreateDocument(), 0);
        docs->SetPageCount(0, 1);
        docs->SetPageTexture(0, 0, c.texture, c.scale);
        PixelRect(docs->GetDocument(0)->GetPage(0), x, y, w, h);
        EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({c.x, c.y, c.w, c.h})) << c.texture << c.scale;
    }
}

TEST_F(DocumentTest, MarginsOnlyWithPixelsAndTextLines) {
    ASSERT_EQ(docs->CreateDocument(), 0);
    docs->SetPageCount(0, 1);
    docs->SetPageTexture(0, 0, "PAGE.TGA", 0);
    oCViewDocument* page = docs->GetDocument(0)->GetPage(0);
    auto font = viewtest::SmallFont();
    page->SetFont(font.get());
    docs->SetPageMargins(0, 0, 30, 40, 30, 40, 0);
    int x0, y0, x1, y1, px, py, pw, ph;
    page->GetTextRect(x0, y0, x1, y1);
    PixelRect(page, px, py, pw, ph);
    EXPECT_EQ(x0, px);  // pixels 0: unchanged
    // The last argument says whether the margins are in pixels. Only the flag differs from the
    // call before, so the shift checked below comes from it alone.
    docs->SetPageMargins(0, 0, 30, 40, 30, 40, 1);
    page->GetTextRect(x0, y0, x1, y1);
    // The page stands at (220, 90) and is 200 by 300, so the text starts at x 250 and ends at y 90
    // + 300 - 40 = 350.
    EXPECT_EQ(x0, px + 30);
    EXPECT_EQ(y1, py + ph - 40);
    EXPECT_GE(page->GetCursorX(), 30);
    EXPECT_GE(page->GetCursorY(), 40);

    docs->AddPageLine(0, 0, "A line that is not broken at all");
    ASSERT_EQ(page->GetLines().size(), 1u);
    EXPECT_EQ(page->GetLines()[0]->text, "A line that is not broken at all");
    std::string words;
    // 480 characters cannot fit into the 200 - 30 - 30 = 140 pixels between the margins, so the
    // text has to wrap.
    for (int i = 0; i < 80; ++i) words += "wordy ";
    docs->AddPageText(0, 0, words.c_str());
    EXPECT_GT(page->GetLines().size(), 2u);  // wrapped at the right margin
    for (const zCViewPrintLine* line : page->GetLines()) EXPECT_LE(line->x, pw - 30);
    // The font dies with this test while the page lives on until TearDown, so the page must let go
    // of it first.
    page->SetFont(nullptr);
}

TEST_F(DocumentTest, ShownDocumentTakesEveryKeyAndClosesOnTheClosingKeys) {
    Witness behind;
    // Enabled before the document is shown, so the document's handler comes in front of it.
    behind.EnableInputHandler(1);
    // Showing a document locks the hero's movement, which needs a player to look at.
    oCNpc* hero = Hero(zVECTOR3(0, 0, 0), zVECTOR3(0, 0, 100));
    ASSERT_EQ(docs->CreateDocument(), 0);
    docs->SetPageCount(0, 1);
    docs->ShowDocument(0);
    EXPECT_TRUE(docs->IsShowing());
    EXPECT_TRUE(hero->IsMoveLocked());
    EXPECT_EQ(docs->HandleInput(30), 1);  // an ordinary key: taken, nothing closes
    EXPECT_EQ(docs->GetNumDocuments(), 1);
    EXPECT_EQ(docs->HandleInput(28), 1);  // Return closes
    EXPECT_EQ(docs->GetNumDocuments(), 0);
    EXPECT_FALSE(docs->IsShowing());
    EXPECT_FALSE(hero->IsMoveLocked());
    EXPECT_TRUE(behind.seen.empty());

    // During a conversation a shown document neither opens nor takes keys.
    ASSERT_EQ(docs->CreateDocument(), 0);
    // The document is created first and the conversation starts afterwards, so this reaches the
    // refusal in ShowDocument and not the one in CreateDocument.
    game->GetDialogueManager()->SetFinished(false);
    docs->ShowDocument(0);
    EXPECT_FALSE(docs->IsShowing());
    EXPECT_FALSE(hero->IsMoveLocked());
    game->GetDialogueManager()->SetFinished(true);
}

TEST_F(DocumentTest, MapMarkerSitsOnTheHeroAndFollowsHisHeading) {
    SetWorldFile("DEMO.VLK");
    EXPECT_STREQ(oCViewDocumentMap::MarkerNameForAzimuth(0), "O");
    struct Heading {
        float azimuth;
        const char* name;
    };
    // The names cover sectors of 45 degrees, with positive angles towards L and negative ones
    // towards R. The borders are tested on purpose: 22.5 still belongs to O and 22.6 to LO, while
    // -157.5 already belongs to U and -150 to RU.
    for (const Heading& h :
         {Heading{22.5f, "O"}, Heading{22.6f, "LO"}, Heading{-22.5f, "RO"}, Heading{-90, "R"}, Heading{-150, "RU"},
          Heading{90, "L"}, Heading{150, "LU"}, Heading{180, "U"}, Heading{-157.5f, "U"}})
        EXPECT_STREQ(oCViewDocumentMap::MarkerNameForAzimuth(h.azimuth), h.name) << h.azimuth;

    // World rectangle x -1000..1000, z 1000 (top) .. -1000 (bottom) on a
    // 200 x 300 page in the middle of the screen; the hero at (500, -500)
    // looking along +Z.
    oCNpc* hero = Hero(zVECTOR3(500, 0, -500), zVECTOR3(500, 0, 0));
    ASSERT_EQ(docs->CreateMap(), 0);
    docs->SetPageCount(0, 1);
    docs->SetPageTexture(0, 0, "PAGE.TGA", 0);
    // Lower case against the world's DEMO.VLK: the level is matched without regard to case.
    docs->SetMapLevel(0, "demo.vlk");
    // The order is left, top, right, bottom; z falls from top to bottom, so the second value is
    // the larger z.
    docs->SetMapLevelCoords(0, -1000, 1000, 1000, -1000);
    docs->ShowDocument(0);
    auto* map = zDYNAMIC_CAST<oCViewDocumentMap>(docs->GetDocument(0));
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->GetMarkerPage(), map->GetPage(0));
    oCViewDocument* marker = map->GetMarker();
    ASSERT_NE(marker->GetTexture(), nullptr);
    EXPECT_EQ(marker->GetTexture()->GetObjectName(), "O.TGA");
    int x, y, w, h;
    PixelRect(marker, x, y, w, h);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 10);
    // Page at (220, 90); the point is (220 + 150, 90 + 300 - 75).
    EXPECT_EQ(x + w / 2, 370);
    EXPECT_EQ(y + h / 2, 315);
    docs->CloseDocuments();

    // Looking along -Z: "U". A map of another level shows no marker; an empty
    // rectangle leaves it unplaced.
    hero->FacePositionLevel(zVECTOR3(500, 0, -1000));
    // A new map is made after the turn, so the heading is read afresh when it is shown.
    ASSERT_EQ(docs->CreateMap(), 0);
    docs->SetPageCount(0, 1);
    docs->SetPageTexture(0, 0, "PAGE.TGA", 0);
    docs->SetMapLevel(0, "DEMO.VLK");
    docs->SetMapLevelCoords(0, -1000, 1000, 1000, -1000);
    docs->ShowDocument(0);
    map = zDYNAMIC_CAST<oCViewDocumentMap>(docs->GetDocument(0));
    EXPECT_EQ(map->GetMarker()->GetTexture()->GetObjectName(), "U.TGA");
    docs->CloseDocuments();
    // Both rounds use the empty rectangle. In the DEMO.VLK round the level matches, so there the
    // rectangle alone keeps the marker without a texture.
    for (const char* level : {"OTHER.VLK", "DEMO.VLK"}) {
        ASSERT_EQ(docs->CreateMap(), 0);
        docs->SetPageCount(0, 1);
        docs->SetPageTexture(0, 0, "PAGE.TGA", 0);
        docs->SetMapLevel(0, level);
        docs->SetMapLevelCoords(0, 5, 5, 5, 5);  // no extent
        docs->ShowDocument(0);
        map = zDYNAMIC_CAST<oCViewDocumentMap>(docs->GetDocument(0));
        EXPECT_EQ(map->GetMarker()->GetTexture(), nullptr) << level;
        docs->CloseDocuments();
    }
    // The map operations leave plain documents alone.
    ASSERT_EQ(docs->CreateDocument(), 0);
    docs->SetMapLevel(0, "DEMO.VLK");
    // Setting a level neither fails on a plain document nor turns it into a map.
    EXPECT_EQ(zDYNAMIC_CAST<oCViewDocumentMap>(docs->GetDocument(0)), nullptr);
}

TEST_F(DocumentTest, SinglePageDocumentFitsTheScreenMapsTheMarkerAndClosesOnAnyKey) {
    SetWorldFile("DEMO.VLK");
    oCNpc* hero = Hero(zVECTOR3(0, 0, 0), zVECTOR3(0, 0, 100));
    docs->OpenDoc("PAGE.TGA");
    oCDoc* first = docs->GetCurrentDoc();
    ASSERT_NE(first, nullptr);
    docs->OpenDoc("WIDE.TGA");  // the second replaces the first
    oCDoc* doc = docs->GetCurrentDoc();
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->IsChildOf(zCView::screenView));
    EXPECT_TRUE(hero->IsMoveLocked());
    // 1280 wide on a 640 screen: shrunk by half, centred.
    EXPECT_FLOAT_EQ(doc->GetShrinkX(), 0.5f);
    EXPECT_FLOAT_EQ(doc->GetShrinkY(), 1.0f);
    int x, y, w, h;
    doc->GetPixelRect(x, y, w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(y, 120);

    // Reference points: world (0, 0) at picture pixel (100, 100), world
    // (1000, 1000) at (600, 200); the hero at world (500, 500) is picture
    // pixel (350, 150), shown at (175, 150) in the shrunk picture.
    doc->SetLevelName("demo.vlk");
    // The level name is stored in upper case and without its extension.
    EXPECT_EQ(doc->GetLevelName(), "DEMO");
    // Each pair of world coordinates is followed by its picture pixel. Across, 100 + 500 * 500 /
    // 1000 = 350, halved by the shrinking to 175; down, 100 + 500 * 100 / 1000 = 150, which stays.
    doc->SetMapCoordinates(0, 0, 100, 100, 1000, 1000, 600, 200);
    doc->ShowPlayerMarker(500, 500);
    zCView* marker = docs->GetDocMarker();
    ASSERT_TRUE(marker->IsChildOf(doc));
    int mx, my, mw, mh;
    marker->GetPixelRect(mx, my, mw, mh);
    // The tolerance takes up the rounding to whole pixels.
    EXPECT_NEAR(mx + mw / 2.0, x + 175, 1.5);
    EXPECT_NEAR(my + mh / 2.0, y + 150, 1.5);

    // Any key pressed closes it, and nothing behind it sees the key.
    Witness behind;
    behind.EnableInputHandler(1);
    // The witness was enabled after the document opened, so the document has to be moved in front
    // of it again.
    doc->MoveHandlerToFront();
    input.toggled = 0;
    // The key is taken even when it closes nothing.
    EXPECT_EQ(doc->HandleInput(57), 1);
    EXPECT_EQ(docs->GetCurrentDoc(), doc);  // not pressed since last asked
    input.toggled = 57;
    EXPECT_EQ(doc->HandleInput(57), 1);
    // From here on only the manager is asked, since closing may have destroyed the document.
    EXPECT_EQ(docs->GetCurrentDoc(), nullptr);
    EXPECT_FALSE(hero->IsMoveLocked());
    EXPECT_TRUE(behind.seen.empty());
}

TEST_F(DocumentTest, ZeroSizedPictureIsReportedAndStillOpens) {
    // Capturing starts before the document opens, because the message is written during OpenDoc.
    testsupport::LogCapture log;
    docs->OpenDoc("EMPTY.TGA");
    ASSERT_NE(docs->GetCurrentDoc(), nullptr);
    EXPECT_EQ(log.Count("U:DOC: Texture Error. Dimension is 0. EMPTY.TGA"), 1);
    // Coinciding reference points or another level: no marker, no fault.
    oCDoc* doc = docs->GetCurrentDoc();
    doc->SetLevelName("DEMO");
    // The two world points differ, but both lie on picture pixel (5, 5), so the picture has no
    // extent to place a marker in.
    doc->SetMapCoordinates(0, 0, 5, 5, 10, 10, 5, 5);
    doc->ShowPlayerMarker(1, 1);
    EXPECT_FALSE(docs->GetDocMarker()->IsChildOf(doc));
    docs->OpenDoc("");  // an empty name does nothing
    // The empty name also leaves the open document in place instead of closing it.
    EXPECT_EQ(docs->GetCurrentDoc(), doc);
}

}  // namespace
