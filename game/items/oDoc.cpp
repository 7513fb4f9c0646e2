/*
 * Puts one picture in the middle of the screen and, from construction to deletion, keeps the hero
 * under the move lock and takes the keys. The constructor does the sizing, locking and attaching;
 * the destructor undoes it through the manager, which also owns the marker view. For a map,
 * SetLevelName and SetMapCoordinates have to come before ShowPlayerMarker, which checks the
 * session's world against the one and converts a world position with the other.
 */
#include "game/items/oDoc.h"

#include "engine/foundation/zError.h"
#include "engine/render/zTexture.h"
#include "game/items/oDocumentManager.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <cmath>

oCDoc::oCDoc(oCDocumentManager* owner, const zSTRING& texture) : manager(owner) {
    SetBlendMode(2);
    SetBackgroundTexture(texture);
    int w = 0, h = 0;
    if (backTex) {
        oDocTexturePixelSize(backTex, w, h);
        if (w == 0 || h == 0) zERR_FAULT("U:DOC: Texture Error. Dimension is 0. " + texture);
    }
    int screenW = 1, screenH = 1;
    if (screenView) {
        int sx, sy;
        screenView->GetPixelRect(sx, sy, screenW, screenH);
    }
    // Each axis shrinks on its own: a picture 1600 pixels wide on an 800 pixel screen gets factor
    // 0.5, while a height that fits stays. ShowPlayerMarker applies the same factors, because the
    // reference points count pixels of the unshrunk picture.
    if (w > screenW) {
        pictureShrinkX = static_cast<float>(screenW) / static_cast<float>(w);
        w = screenW;
    }
    if (h > screenH) {
        pictureShrinkY = static_cast<float>(screenH) / static_cast<float>(h);
        h = screenH;
    }
    const int vw = screenView ? screenView->ToVirtualX(w) : 0;
    const int vh = screenView ? screenView->ToVirtualY(h) : 0;
    InitRect(0, 0, VIEW_VMAX - 1, VIEW_VMAX - 1, VIEW_WINDOW);
    ClearFlags(FLAG_CENTER_LINES);
    SetTextArea(100, 100, 8092, 8092);
    EnableInputHandler(1);
    MoveHandlerToFront();
    if (oCNpc* hero = oCGame::GetHero()) {
        if (hero->QueryInventory().IsOpen()) hero->CloseInventoryScreens();
        hero->AssignMoveLock(true);
    }
    OpenOnScreen();
    MoveTo((VIEW_VMAX - vw) / 2, (VIEW_VMAX - vh) / 2);
    Resize(vw, vh);
}

oCDoc::~oCDoc() {
    if (manager) {
        manager->ForgetDoc(this);
        // An open inventory keeps the hero locked even when the document goes.
        if (oCNpc* hero = oCGame::GetHero())
            if (!hero->QueryInventory().IsOpen()) hero->AssignMoveLock(false);
        manager->DeleteDocMarker();
    }
    EnableInputHandler(0);
    if (owner) owner->RemoveChild(this);
}

void oCDoc::OpenOnScreen() {
    if (screenView && !IsChildOf(screenView)) screenView->AddChild(this);
}

// Stores world units per picture pixel: world x 0 and 10000 at pixels 100 and 600 give 20, so
// world x 4000 lands on pixel 300.
void oCDoc::SetMapCoordinates(float x1, float y1, float px1, float py1, float x2, float y2, float px2, float py2) {
    mapWorldX1 = x1, mapWorldY1 = y1;
    mapPixelX1 = px1, mapPixelY1 = py1;
    mapUnitsPerPixelX = (x2 - x1) / (px2 - px1);
    mapUnitsPerPixelY = (y2 - y1) / (py2 - py1);
}

void oCDoc::SetLevelName(const zSTRING& name) {
    zSTRING upper = name.Upper();
    const size_t dot = upper.find('.');
    if (dot != std::string::npos) upper = zSTRING(upper.substr(0, dot).c_str());
    levelName = upper;
}

void oCDoc::ShowPlayerMarker(float x, float z) {
    oCGame* game = manager ? manager->GetGame() : nullptr;
    const oCWorld* world = game ? game->AsGameWorld() : nullptr;
    if (!world || world->GetWorldName().Upper() != levelName) return;
    if (!screenView || !IsChildOf(screenView)) return;
    // Reference points that coincide map nothing: no marker.
    if (mapUnitsPerPixelX == 0 || mapUnitsPerPixelY == 0) return;
    const float fx = ((x - mapWorldX1) / mapUnitsPerPixelX + mapPixelX1) * pictureShrinkX;
    const float fz = ((z - mapWorldY1) / mapUnitsPerPixelY + mapPixelY1) * pictureShrinkY;
    // Points that coincide in world and picture give 0/0, a NaN that passes the zero test above
    // and is stopped here. The limit also keeps the casts to int defined.
    if (!std::isfinite(fx) || !std::isfinite(fz) || std::fabs(fx) > 1e6f || std::fabs(fz) > 1e6f) return;
    const int vx = ToVirtualX(static_cast<int>(fx));
    const int vz = ToVirtualY(static_cast<int>(fz));

    zCView* marker = manager->GetDocMarker();
    zCTexture* texture = marker->GetBackgroundTexture();
    if (!texture) return;
    int tw = 0, th = 0;
    oDocTexturePixelSize(texture, tw, th);
    const int mw = ToVirtualX(tw), mh = ToVirtualY(th);
    if (!marker->IsChildOf(this)) AddChild(marker);
    marker->InitRect(vx, vz, vx + mw, vz + mh, VIEW_WINDOW);
    marker->MoveTo(vx - mw / 2, vz - mh / 2);
}

int oCDoc::HandleInput(int key) {
    // The object is gone after the delete, so nothing below may touch a member.
    if (zinput && zinput->TakeKeyToggle(key)) delete this;
    return 1;
}
