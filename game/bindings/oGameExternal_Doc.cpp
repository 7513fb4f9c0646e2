// The document functions: letters, books and maps built by item scripts
// ("Doc_Create" ... "Doc_Show") and the single-page document ("Doc_Open",
// "Doc_Font", "Doc_Print", "Doc_MapCoordinates").

#include "engine/foundation/zString.h"
#include "game/bindings/oGameExternal_internal.h"
#include "game/items/oDoc.h"
#include "game/items/oDocumentManager.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

using namespace oGameExternal;

namespace {

// Null both without a running session and when the session has no manager, so handlers need just
// one check. They pop their arguments before making it, which keeps the script stack balanced even
// when the call does nothing.
oCDocumentManager* Documents() { return ogame ? ogame->GetDocumentManager() : nullptr; }

// The script result goes through ReturnInt; the C++ return value is a plain 0 in every handler
// here. Without a manager the script receives -1 instead of a document handle.
int Ext_Doc_Create() {
    oCDocumentManager* docs = Documents();
    Parser().ReturnInt(docs ? docs->CreateDocument() : -1);
    return 0;
}

int Ext_Doc_CreateMap() {
    oCDocumentManager* docs = Documents();
    Parser().ReturnInt(docs ? docs->CreateMap() : -1);
    return 0;
}

int Ext_Doc_SetPages() {
    // Arguments come off the stack last first, so the pops run backwards through the script's
    // order (document, count). Reordering them would still compile but would swap the values.
    const int count = PopInt();
    const int document = PopInt();
    if (oCDocumentManager* docs = Documents()) docs->SetPageCount(document, count);
    return 0;
}

int Ext_Doc_SetPage() {
    const int scale = PopInt();
    const zSTRING texture = PopString();
    const int page = PopInt();
    const int document = PopInt();
    if (oCDocumentManager* docs = Documents()) docs->SetPageTexture(document, page, texture, scale);
    return 0;
}

int Ext_Doc_SetFont() {
    const zSTRING font = PopString();
    const int page = PopInt();
    const int document = PopInt();
    if (oCDocumentManager* docs = Documents()) docs->SetPageFont(document, page, font);
    return 0;
}

int Ext_Doc_SetLevel() {
    const zSTRING level = PopString();
    const int document = PopInt();
    if (oCDocumentManager* docs = Documents()) docs->SetMapLevel(document, level);
    return 0;
}

int Ext_Doc_SetLevelCoords() {
    const int bottom = PopInt();
    const int right = PopInt();
    const int top = PopInt();
    const int left = PopInt();
    const int document = PopInt();
    // The pops ran from bottom to left; the call puts the values back in script order.
    if (oCDocumentManager* docs = Documents()) docs->SetMapLevelCoords(document, left, top, right, bottom);
    return 0;
}

int Ext_Doc_SetMargins() {
    // All seven arguments are integers, so the compiler cannot catch a wrong pop order. A script
    // call with (5, 0, 10, 20, 30, 40, 1) gives pixels 1, bottom 40, right 30, top 20, left 10,
    // page 0 and document 5.
    const int pixels = PopInt();
    const int bottom = PopInt();
    const int right = PopInt();
    const int top = PopInt();
    const int left = PopInt();
    const int page = PopInt();
    const int document = PopInt();
    if (oCDocumentManager* docs = Documents()) docs->SetPageMargins(document, page, left, top, right, bottom, pixels);
    return 0;
}

int Ext_Doc_PrintLine() {
    const zSTRING text = PopString();
    const int page = PopInt();
    const int document = PopInt();
    if (oCDocumentManager* docs = Documents()) docs->AddPageLine(document, page, text);
    return 0;
}

int Ext_Doc_PrintLines() {
    const zSTRING text = PopString();
    const int page = PopInt();
    const int document = PopInt();
    // Takes the same arguments as Doc_PrintLine and differs only in handing the string over as
    // page text rather than as one line.
    if (oCDocumentManager* docs = Documents()) docs->AddPageText(document, page, text);
    return 0;
}

int Ext_Doc_Show() {
    const int document = PopInt();
    if (oCDocumentManager* docs = Documents()) docs->ShowDocument(document);
    return 0;
}

// Unlike Doc_Create, this returns no handle to the script. Doc_Font, Doc_Print and
// Doc_MapCoordinates therefore take no document argument and work on the manager's current
// document.
int Ext_Doc_Open() {
    const zSTRING texture = PopString();
    if (oCDocumentManager* docs = Documents()) docs->OpenDoc(texture);
    return 0;
}

int Ext_Doc_Font() {
    const zSTRING font = PopString();
    oCDocumentManager* docs = Documents();
    // Stays null without a manager or a current document; the font name is then popped and
    // dropped.
    if (oCDoc* doc = docs ? docs->GetCurrentDoc() : nullptr) doc->SelectFontByName(font);
    return 0;
}

int Ext_Doc_Print() {
    const zSTRING text = PopString();
    oCDocumentManager* docs = Documents();
    // Each print closes with a line feed of its own, like "Print": an empty
    // line follows the text.
    if (oCDoc* doc = docs ? docs->GetCurrentDoc() : nullptr) doc->AppendWrappedText(text + "\n");
    return 0;
}

int Ext_Doc_MapCoordinates() {
    float v[8];
    // The last script argument is on top, so the loop fills v[7] first and v[0] last, leaving the
    // array in script order. The level name was pushed before the floats and must be popped after
    // them.
    for (int i = 7; i >= 0; --i) v[i] = PopFloat();
    const zSTRING level = PopString();
    oCDocumentManager* docs = Documents();
    oCDoc* doc = docs ? docs->GetCurrentDoc() : nullptr;
    // Leaving is only correct here, after all nine arguments have been popped.
    if (!doc) return 0;
    doc->SetMapCoordinates(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
    doc->SetLevelName(level);
    // Without a hero the map keeps its coordinates and level name but gets no marker. Only x and z
    // of the world position are passed on.
    if (oCNpc* hero = oCGame::GetHero()) {
        const zVECTOR3 pos = hero->GetWorldPos();
        doc->ShowPlayerMarker(pos.x, pos.z);
    }
    return 0;
}

}  // namespace

// Appends to the list and leaves earlier entries in place. The handlers are local to this file, so
// a new one stays unreachable for scripts until it has a row here.
void AddDocumentScriptHandlers(oTScriptHandlerList& list) {
    list.insert(list.end(), {
                                {"Doc_Create", &Ext_Doc_Create},
                                {"Doc_CreateMap", &Ext_Doc_CreateMap},
                                {"Doc_SetPages", &Ext_Doc_SetPages},
                                {"Doc_SetPage", &Ext_Doc_SetPage},
                                {"Doc_SetFont", &Ext_Doc_SetFont},
                                {"Doc_SetLevel", &Ext_Doc_SetLevel},
                                {"Doc_SetLevelCoords", &Ext_Doc_SetLevelCoords},
                                {"Doc_SetMargins", &Ext_Doc_SetMargins},
                                {"Doc_PrintLine", &Ext_Doc_PrintLine},
                                {"Doc_PrintLines", &Ext_Doc_PrintLines},
                                {"Doc_Show", &Ext_Doc_Show},
                                {"Doc_Open", &Ext_Doc_Open},
                                {"Doc_Font", &Ext_Doc_Font},
                                {"Doc_Print", &Ext_Doc_Print},
                                {"Doc_MapCoordinates", &Ext_Doc_MapCoordinates},
                            });
}
