// Readable documents: letters, books and maps that item scripts build at the
// moment of use ("Doc_" functions) and show full screen until a closing key.
//
// oCDocumentManager keeps the one document being built and shown (owned by
// the session, reached through oCGame::GetDocumentManager). A document is an
// oCViewDocument whose child views are its pages (view id = page number);
// oCViewDocumentMap adds a marker where the hero stands, chosen by his
// heading. While a document is shown the manager takes every key and the
// hero is locked against movement.
//
// The manager also keeps the single-page document (oCDoc, oDoc.h) that the
// older functions "Doc_Open", "Doc_Print", "Doc_Font" and
// "Doc_MapCoordinates" work on.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zViewDialog.h"

#include <vector>

class oCDoc;
class oCGame;
class zCTexture;
class zCView;

// The pixel size of a texture, loading it first when it is not yet; 0 x 0
// without one.
void oDocTexturePixelSize(zCTexture* texture, int& w, int& h);

class oCViewDocument : public zCViewDialog {
    zCLASS_DECLARATION(oCViewDocument)
public:
    oCViewDocument() = default;

    // Loads the page's background (nothing for an empty name); with scale
    // non-zero the page covers the document, else it takes its texture's
    // size; then the page is placed. A negative page does this for every
    // page, last to first. The page, or null.
    virtual oCViewDocument* SetPageTexture(int page, const zSTRING& texture, int scale);

    // The page with that number; null when there is none.
    oCViewDocument* GetPage(int page) const;
    // Removes every page, then makes count pages (closed, fading in over
    // 500 ms) and starts their opening.
    void SetPageCount(int count);
    int GetPageCount() const { return pageCount; }

    // This view takes its texture's pixel size when that is smaller than its
    // owner's both ways, else it covers its owner.
    void FitToTexture();
    // Places this page among its document's pages: one page centred, more
    // side by side from the left, the row centred.
    void ArrangePage();
    // Text margins in pixels; the text cursor moves to at least (left, top).
    void SetPageMargins(int left, int top, int right, int bottom);
    // Places the view at an absolute pixel position (its virtual origin
    // follows as near as the owner's units allow).
    void MoveToPixel(int x, int y);

protected:
    int pageCount = 0;
};

class oCViewDocumentMap : public oCViewDocument {
    zCLASS_DECLARATION(oCViewDocumentMap)
public:
    oCViewDocumentMap();
    ~oCViewDocumentMap() override;

    // As for any document; page 0 also gets the hero marker.
    oCViewDocument* SetPageTexture(int page, const zSTRING& texture, int scale) override;

    void SetLevelName(const zSTRING& name) { levelName = name.Upper(); }
    const zSTRING& GetLevelName() const { return levelName; }
    void SetLevelCoords(float left, float top, float right, float bottom);
    // Places the marker on the hero's position for the session's world:
    // hidden when the map shows another level or its rectangle is empty.
    void PlaceMarker(oCGame* game);

    oCViewDocument* GetMarker() const { return marker; }
    oCViewDocument* GetMarkerPage() const { return markerPage; }
    // The marker picture for an azimuth in degrees ("O", "RO" ... "U").
    static const char* MarkerNameForAzimuth(float azimuth);

private:
    oCViewDocument* marker = nullptr;  // counted
    oCViewDocument* markerPage = nullptr;
    zSTRING levelName = "INVALID.VLK";
    float levelCoords[4] = {};  // left, top, right, bottom
};

class oCDocumentManager : public zCInputCallback {
public:
    explicit oCDocumentManager(oCGame* game);
    ~oCDocumentManager() override;
    oCDocumentManager(const oCDocumentManager&) = delete;
    oCDocumentManager& operator=(const oCDocumentManager&) = delete;

    // Releases every document; during a conversation -1, else a new
    // document (or map) at the front of the list: its number, 0.
    int CreateDocument();
    int CreateMap();
    void SetPageCount(int document, int count);
    void SetPageTexture(int document, int page, const zSTRING& texture, int scale);
    void SetPageFont(int document, int page, const zSTRING& font);
    // Only when pixels is non-zero.
    void SetPageMargins(int document, int page, int left, int top, int right, int bottom, int pixels);
    void SetMapLevel(int document, const zSTRING& name);
    void SetMapLevelCoords(int document, int left, int top, int right, int bottom);
    void AddPageLine(int document, int page, const zSTRING& text);
    void AddPageText(int document, int page, const zSTRING& text);
    // A map places its marker; outside a conversation the document opens,
    // takes the keys and locks the hero.
    void ShowDocument(int document);
    // Removes every document, frees the hero and the keys.
    void CloseDocuments();

    int HandleInput(int key) override;

    oCViewDocument* GetDocument(int document) const;
    int GetNumDocuments() const { return static_cast<int>(documents.size()); }
    bool IsShowing() const { return IsInputHandlerEnabled(); }
    zCViewDialog* GetContainer();

    // ---- the single-page document --------------------------------------------------------
    // Replaces the current single-page document by one with this picture
    // (nothing for an empty name).
    void OpenDoc(const zSTRING& texture);
    oCDoc* GetCurrentDoc() const { return currentDoc; }
    // Called by a single-page document that goes.
    void ForgetDoc(oCDoc* doc);
    // The marker view all single-page documents share, made on first use.
    zCView* GetDocMarker();
    void DeleteDocMarker();
    oCGame* GetGame() const { return game; }

private:
    bool ConversationRunning() const;
    int Create(oCViewDocument* document);
    // The pages an operation applies to: the page, or all pages last to
    // first for a negative number.
    std::vector<oCViewDocument*> Pages(int document, int page) const;

    oCGame* game = nullptr;
    std::vector<oCViewDocument*> documents;  // newest first, counted
    zCViewDialog* container = nullptr;  // counted
    oCDoc* currentDoc = nullptr;
    zCView* docMarker = nullptr;
};
