/*
 * Lets a caller build a multi-page document or map by number, shows it over the game and closes it
 * on certain keys; a separate path keeps one single-page document. Create drops the previous
 * document, and the setters reach the new one through GetDocument, so an unknown number changes
 * nothing. The page count has to be set first, since setting it discards the existing pages with
 * their textures and text. ShowDocument takes the input and locks the hero, and CloseDocuments
 * gives both back. The list holds a document's creation reference, while a page is held by its
 * document.
 */
#include "game/items/oDocumentManager.h"

#include "engine/foundation/zError.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zBspTree.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oDoc.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cmath>

zCLASS_DEFINITION(oCViewDocument, zCViewDialog, 0, 0)
zCLASS_DEFINITION(oCViewDocumentMap, oCViewDocument, 0, 0)

namespace {

constexpr int kFullExtent = 8192;
constexpr int kMaxPages = 16;
constexpr float kPageFadeMillis = 500.0f;

void CoverOwner(zCViewObject& view) {
    view.SetVirtualOrigin(0, 0);
    view.SetVirtualExtent(kFullExtent, kFullExtent);
}

}  // namespace

// A texture that is not loaded yet is prepared before its size is asked; null gives 0 x 0, which
// FitToTexture treats as no usable size.
void oDocTexturePixelSize(zCTexture* texture, int& w, int& h) {
    w = h = 0;
    if (!texture) return;
    if (!texture->IsLoaded()) texture->PrepareForDrawing();
    texture->GetDimensions(w, h);
}

// ---------------------------------------------------------------------------
// oCViewDocument

oCViewDocument* oCViewDocument::GetPage(int page) const { return zDYNAMIC_CAST<oCViewDocument>(FindChildById(page)); }

void oCViewDocument::SetPageCount(int count) {
    RemoveAllChildren();
    // The count comes from a script and each page is a view of its own: a
    // count no document needs is cut rather than made.
    if (count > kMaxPages) {
        zERR_WARNING("B: DOC: a document of " + zSTRING(count) + " pages is cut to " + zSTRING(kMaxPages));
        count = kMaxPages;
    }
    // A count of zero or less is stored too: the loop then makes no page, and the loops over all
    // pages find nothing to do.
    pageCount = count;
    for (int k = count - 1; k >= 0; --k) {
        auto* page = new oCViewDocument();
        page->Setup(this, 0, VIEW_FX_FADE, VIEW_FX_FADE, kPageFadeMillis, kPageFadeMillis, zSTRING());
        page->Release();  // the document holds it
        page->SetId(k);
        CoverOwner(*page);
        page->Open();
    }
}

oCViewDocument* oCViewDocument::SetPageTexture(int page, const zSTRING& textureName, int scale) {
    // A negative page means all pages. They are handled from the last to the first, so the result
    // is the lowest-numbered page that exists.
    if (page < 0) {
        oCViewDocument* last = nullptr;
        for (int k = pageCount - 1; k >= 0; --k)
            if (oCViewDocument* p = SetPageTexture(k, textureName, scale)) last = p;
        return last;
    }
    oCViewDocument* view = GetPage(page);
    if (!view) return nullptr;
    if (!textureName.IsEmpty()) view->SetTexture(textureName);
    if (scale) CoverOwner(*view);
    else view->FitToTexture();
    view->ArrangePage();
    // This concerns the document's own texture, not the one just given to the page.
    if (texture) CacheInTexture(1.0f);
    return view;
}

// Keeps the picture's own size only if it is smaller than the owner in both directions. In an 800
// x 600 owner a 512 x 512 picture stays as it is, while an 800 x 400 one is stretched over the
// whole owner, as is a view without a usable texture.
void oCViewDocument::FitToTexture() {
    int tw = 0, th = 0;
    oDocTexturePixelSize(texture, tw, th);
    int ox = 0, oy = 0, ow = 0, oh = 0;
    if (owner) owner->GetPixelRect(ox, oy, ow, oh);
    if (tw > 0 && th > 0 && tw < ow && th < oh) SetPixelExtent(tw, th);
    else CoverOwner(*this);
}

void oCViewDocument::ArrangePage() {
    auto* document = zDYNAMIC_CAST<oCViewDocument>(owner);
    if (!document) return;
    const int n = document->pageCount;
    if (n < 1) return;
    int X, Y, W, H;
    document->GetPixelRect(X, Y, W, H);
    int x0, y0, w, h;
    GetPixelRect(x0, y0, w, h);
    if (n == 1) {
        MoveToPixel((X + W - w) / 2, (Y + H - h) / 2);
        return;
    }
    // Pages stand side by side in the order of their ids. Two pages of 300 x 400 in an 800 x 600
    // document at 0, 0 go to x 100 and x 400, both at y 100.
    const int k = id;
    const int cx = (X + W) / 2, cy = (Y + H) / 2;
    MoveToPixel(cx - (n * w) / 2 + k * w, cy - (n * h) / 2 + h / 2);
}

// Takes absolute screen pixels and keeps both origins in step: 200 pixels into an 800 pixel wide
// owner is virtual 2048. The product is formed in 64 bits because an offset of 262144 pixels times
// 8192 no longer fits an int, and an owner without extent is left out to avoid dividing by zero.
void oCViewDocument::MoveToPixel(int x, int y) {
    if (owner) {
        int ox, oy, ow, oh;
        owner->GetPixelRect(ox, oy, ow, oh);
        if (ow > 0 && oh > 0)
            SetVirtualOrigin(static_cast<int>(int64_t(x - ox) * kFullExtent / ow),
                             static_cast<int>(int64_t(y - oy) * kFullExtent / oh));
    }
    SetPixelOrigin(x, y);
}

// The text cursor only moves forward to the new margins, so text printed earlier is not written
// over: with the cursor at y 300, a top margin of 50 leaves it there.
void oCViewDocument::SetPageMargins(int left, int top, int right, int bottom) {
    marginLeft = left, marginTop = top, marginRight = right, marginBottom = bottom;
    cursorX = std::max(cursorX, left);
    cursorY = std::max(cursorY, top);
}

// ---------------------------------------------------------------------------
// oCViewDocumentMap

oCViewDocumentMap::oCViewDocumentMap() : marker(new oCViewDocument()) {}

// The map keeps its creation reference to the marker besides the page's hold on it, so the marker
// has to leave its page before that reference is given up.
oCViewDocumentMap::~oCViewDocumentMap() {
    if (marker->GetOwner()) marker->GetOwner()->RemoveChild(marker);
    marker->Release();
}

oCViewDocument* oCViewDocumentMap::SetPageTexture(int page, const zSTRING& textureName, int scale) {
    oCViewDocument* view = oCViewDocument::SetPageTexture(page, textureName, scale);
    // The marker becomes a child of page 0, and PlaceMarker measures against that page; while
    // markerPage is null it does nothing.
    if (page == 0 && view) {
        marker->Setup(view, 1, VIEW_FX_NONE, VIEW_FX_NONE, 1.0f, 1.0f, zSTRING());
        markerPage = view;
    }
    return view;
}

void oCViewDocumentMap::SetLevelCoords(float left, float top, float right, float bottom) {
    levelCoords[0] = left, levelCoords[1] = top, levelCoords[2] = right, levelCoords[3] = bottom;
}

// Splits the circle into eight sectors of 45 degrees, each including its upper bound: 22.5 still
// gives "O", 30 gives "LO" and -22.5 gives "RO". What no test accepts, such as 170 or -170, ends
// at "U".
const char* oCViewDocumentMap::MarkerNameForAzimuth(float a) {
    if (a > -22.5f && a <= 22.5f) return "O";
    if (a > -67.5f && a <= -22.5f) return "RO";
    if (a > -112.5f && a <= -67.5f) return "R";
    if (a > -157.5f && a <= -112.5f) return "RU";
    if (a > 22.5f && a <= 67.5f) return "LO";
    if (a > 67.5f && a <= 112.5f) return "L";
    if (a > 112.5f && a <= 157.5f) return "LU";
    return "U";
}

void oCViewDocumentMap::PlaceMarker(oCGame* game) {
    oCWorld* world = game ? game->AsGameWorld() : nullptr;
    if (!markerPage || !world) return;
    // On another level the marker is hidden, and the map itself can still be shown.
    if (world->GetWorldFileName().Upper() != levelName) {
        marker->Close();
        return;
    }
    marker->Open();
    oCNpc* hero = oCGame::GetHero();
    if (!hero || !hero->GetHomeWorld()) return;

    float left = levelCoords[0], top = levelCoords[1], right = levelCoords[2], bottom = levelCoords[3];
    // Four zeros stand for no coordinates given; the bounding box of the whole level then serves,
    // with the largest z at the top edge.
    if (left == 0 && top == 0 && right == 0 && bottom == 0) {
        const zTBspBase* root = world->GetBspTree()->GetRoot();
        if (!root) return;
        left = root->bbox.mins.x, top = root->bbox.maxs.z;
        right = root->bbox.maxs.x, bottom = root->bbox.mins.z;
    }
    // A rectangle without extent maps nothing; the marker stays where it was.
    if (right - left == 0 || top - bottom == 0) return;

    int px, py, pw, ph;
    markerPage->GetPixelRect(px, py, pw, ph);
    const zVECTOR3 pos = hero->GetWorldPos();
    // Pixels per world unit. With left -1000, right 1000 and a page 400 pixels wide starting at
    // pixel 100, sx is 0.2 and world x 0 falls on pixel 300. World z grows upwards but pixels grow
    // downwards, so the vertical distance is taken off the page's lower edge.
    const float sx = static_cast<float>(pw) / (right - left);
    const float sz = static_cast<float>(ph) / (top - bottom);
    const float fx = static_cast<float>(px) + (pos.x - left) * sx;
    const float fy = static_cast<float>(py + ph) - (pos.z - bottom) * sz;
    // Casting a float to int is undefined when the value does not fit; 1e9 stays below the int
    // limit of about 2.1e9.
    if (!std::isfinite(fx) || !std::isfinite(fy) || std::fabs(fx) > 1e9f || std::fabs(fy) > 1e9f) return;
    const int pointX = static_cast<int>(fx), pointY = static_cast<int>(fy);

    float azimuth = 0, elevation = 0;
    // The target lies one unit along +z from the hero, so the angle shows how he is turned against
    // the map's vertical axis.
    hero->MeasureAnglesToPos(pos + zVECTOR3(0, 0, 1), azimuth, elevation);
    marker->SetTexture(zSTRING(MarkerNameForAzimuth(azimuth)) + ".TGA");
    // The new picture may have another size, so the marker is fitted before its rectangle is read
    // for centring.
    marker->FitToTexture();
    int mx, my, mw, mh;
    marker->GetPixelRect(mx, my, mw, mh);
    marker->MoveToPixel(pointX - mw / 2, pointY - mh / 2);
}

// ---------------------------------------------------------------------------
// oCDocumentManager

oCDocumentManager::oCDocumentManager(oCGame* owner) : game(owner) {}

oCDocumentManager::~oCDocumentManager() {
    EnableInputHandler(0);
    for (oCViewDocument* doc : documents) {
        if (doc->GetOwner()) doc->GetOwner()->RemoveChild(doc);
        doc->Release();
    }
    documents.clear();
    if (container) {
        if (container->GetOwner()) container->GetOwner()->RemoveChild(container);
        container->Release();
    }
    // Detaching first keeps the document's destructor from calling back into this half-destroyed
    // manager, so the pointer and the marker are cleared here instead.
    if (currentDoc) {
        currentDoc->DetachFromManager();
        delete currentDoc;
        currentDoc = nullptr;
    }
    DeleteDocMarker();
}

zCViewDialog* oCDocumentManager::GetContainer() {
    if (!container) {
        container = new zCViewDialog();
        container->Setup(zCViewDraw::GetRootView(), 1, VIEW_FX_NONE, VIEW_FX_NONE, 1.0f, 1.0f, zSTRING());
        CoverOwner(*container);
    }
    return container;
}

bool oCDocumentManager::ConversationRunning() const { return game && !game->GetDialogueManager()->HasFinished(); }

// Takes over the creation reference of the document, and gives it up again if a conversation runs.
// The caller then gets -1, a number GetDocument refuses, so the calls that follow with it do
// nothing. The previous document is gone in either case.
int oCDocumentManager::Create(oCViewDocument* document) {
    for (oCViewDocument* doc : documents) {
        if (doc->GetOwner()) doc->GetOwner()->RemoveChild(doc);
        doc->Release();
    }
    documents.clear();
    if (ConversationRunning()) {
        document->Release();
        return -1;
    }
    // The list was just emptied, so a successful call returns 0, the index at which the document
    // is inserted.
    const int before = static_cast<int>(documents.size());
    document->Setup(GetContainer(), 1, VIEW_FX_FADE, VIEW_FX_FADE, kPageFadeMillis, kPageFadeMillis, zSTRING());
    CoverOwner(*document);
    documents.insert(documents.begin(), document);  // keeps the creation reference
    return before;
}

int oCDocumentManager::CreateDocument() { return Create(new oCViewDocument()); }

int oCDocumentManager::CreateMap() { return Create(new oCViewDocumentMap()); }

oCViewDocument* oCDocumentManager::GetDocument(int document) const {
    if (document < 0 || document >= static_cast<int>(documents.size())) return nullptr;
    return documents[static_cast<size_t>(document)];
}

// A negative page selects all pages, last to first. An unknown document or page gives an empty
// list, so the callers' loops simply do not run.
std::vector<oCViewDocument*> oCDocumentManager::Pages(int document, int page) const {
    std::vector<oCViewDocument*> pages;
    const oCViewDocument* doc = GetDocument(document);
    if (!doc) return pages;
    if (page >= 0) {
        if (oCViewDocument* p = doc->GetPage(page)) pages.push_back(p);
        return pages;
    }
    for (int k = doc->GetPageCount() - 1; k >= 0; --k)
        if (oCViewDocument* p = doc->GetPage(k)) pages.push_back(p);
    return pages;
}

void oCDocumentManager::SetPageCount(int document, int count) {
    if (oCViewDocument* doc = GetDocument(document)) doc->SetPageCount(count);
}

void oCDocumentManager::SetPageTexture(int document, int page, const zSTRING& texture, int scale) {
    if (oCViewDocument* doc = GetDocument(document)) doc->SetPageTexture(page, texture, scale);
}

void oCDocumentManager::SetPageFont(int document, int page, const zSTRING& font) {
    for (oCViewDocument* p : Pages(document, page)) p->SetFontByName(font);
}

void oCDocumentManager::SetPageMargins(int document, int page, int left, int top, int right, int bottom, int pixels) {
    if (!pixels) return;
    for (oCViewDocument* p : Pages(document, page)) p->SetPageMargins(left, top, right, bottom);
}

void oCDocumentManager::SetMapLevel(int document, const zSTRING& name) {
    // A plain document is no map: the cast gives null and the level name is dropped.
    if (auto* map = zDYNAMIC_CAST<oCViewDocumentMap>(GetDocument(document))) map->SetLevelName(name);
}

void oCDocumentManager::SetMapLevelCoords(int document, int left, int top, int right, int bottom) {
    if (auto* map = zDYNAMIC_CAST<oCViewDocumentMap>(GetDocument(document)))
        map->SetLevelCoords(static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
                            static_cast<float>(bottom));
}

void oCDocumentManager::AddPageLine(int document, int page, const zSTRING& text) {
    for (oCViewDocument* p : Pages(document, page)) p->AddLine(text);
}

void oCDocumentManager::AddPageText(int document, int page, const zSTRING& text) {
    for (oCViewDocument* p : Pages(document, page)) p->AddWrappedText(text);
}

void oCDocumentManager::ShowDocument(int document) {
    oCViewDocument* doc = GetDocument(document);
    if (!doc) return;
    if (auto* map = zDYNAMIC_CAST<oCViewDocumentMap>(doc)) map->PlaceMarker(game);
    // A conversation may have begun since the document was created; it has its own hold on the
    // hero, so neither input nor move lock is touched.
    if (ConversationRunning()) return;
    EnableInputHandler(1);
    MoveHandlerToFront();
    if (oCNpc* hero = oCGame::GetHero()) {
        if (hero->QueryInventory().IsOpen()) hero->CloseInventoryScreens();
        hero->AssignMoveLock(true);
    }
    doc->Open();
}

void oCDocumentManager::CloseDocuments() {
    // The container and the list each hold the document, so it has to leave both.
    for (oCViewDocument* doc : documents) {
        if (doc->GetOwner()) doc->GetOwner()->RemoveChild(doc);
        doc->Release();
    }
    documents.clear();
    if (oCNpc* hero = oCGame::GetHero()) hero->AssignMoveLock(false);
    EnableInputHandler(0);
}

int oCDocumentManager::HandleInput(int key) {
    bool closes = key == 28 || key == 525;  // Return, the right mouse button
    // Without an input object only the two fixed keys close the document.
    if (!closes && zinput)
        closes = zinput->FindBinding(GAME_END, key) || zinput->FindBinding(GAME_INVENTORY, key) ||
                 zinput->IsBindingPressed(GAME_SCREEN_MAP, key);
    if (closes) CloseDocuments();
    return 1;  // nothing behind a shown document sees a key
}

// ---- the single-page document ----------------------------------------------------------------

void oCDocumentManager::OpenDoc(const zSTRING& texture) {
    if (texture.IsEmpty()) return;
    // The old document has to go before the new one is built: its destructor frees the hero and
    // deletes the marker, which afterwards would undo the lock the new constructor sets.
    delete currentDoc;  // clears currentDoc
    currentDoc = new oCDoc(this, texture);
    currentDoc->OpenOnScreen();
}

void oCDocumentManager::ForgetDoc(oCDoc* doc) {
    // The comparison keeps a document that is not the current one from clearing the pointer.
    if (currentDoc == doc) currentDoc = nullptr;
}

zCView* oCDocumentManager::GetDocMarker() {
    if (!docMarker) {
        // The size is only a start value; ShowPlayerMarker sets the rectangle from the texture.
        docMarker = new zCView(0, 0, 8192, 8192, VIEW_WINDOW);
        docMarker->SetBackgroundTexture("MAPPOS.TGA");
    }
    return docMarker;
}

void oCDocumentManager::DeleteDocMarker() {
    // Deleting null does nothing, so this may run with no marker made; the reset lets GetDocMarker
    // build a new one.
    delete docMarker;  // leaves its owner
    docMarker = nullptr;
}
