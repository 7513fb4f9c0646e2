// The single-page document: one picture in the middle of the screen (shrunk
// to fit), text printed on it and, for a map, the marker "MAPPOS.TGA" where
// the hero stands, by two reference points between world and picture.
// At most one exists (the document manager keeps it); any key closes it.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/ui/zView.h"

class oCDocumentManager;

class oCDoc : public zCView {
public:
    oCDoc(oCDocumentManager* manager, const zSTRING& texture);
    ~oCDoc() override;

    // Adds the document to the screen view (once).
    void OpenOnScreen();
    void SetMapCoordinates(float worldX1, float worldY1, float pixelX1, float pixelY1, float worldX2, float worldY2,
                           float pixelX2, float pixelY2);
    // Upper case, cut at the first dot.
    void SetLevelName(const zSTRING& name);
    const zSTRING& GetLevelName() const { return levelName; }
    // Shows the shared marker with its centre on the picture point of the
    // world position, when the session's world is the map's level.
    void ShowPlayerMarker(float x, float z);

    // A key pressed since it was last asked closes the document; every key
    // is taken.
    int HandleInput(int key) override;

    // The manager goes first: the document then leaves the hero alone.
    void DetachFromManager() { manager = nullptr; }

    float GetShrinkX() const { return pictureShrinkX; }
    float GetShrinkY() const { return pictureShrinkY; }

private:
    oCDocumentManager* manager = nullptr;
    zSTRING levelName;
    float pictureShrinkX = 1.0f, pictureShrinkY = 1.0f;
    float mapWorldX1 = 0, mapWorldY1 = 0;
    float mapPixelX1 = 0, mapPixelY1 = 0;
    float mapUnitsPerPixelX = 0, mapUnitsPerPixelY = 0;
};
