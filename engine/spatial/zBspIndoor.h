// The record an indoor level compile keeps per portal polygon between the
// two indoor passes of zCBspTree (PrepareIndoorPortals before the
// construction, CreateIndoorPortals after the conversion).
#pragma once

#include "engine/spatial/zBspTree.h"

#include <vector>

struct zTIndoorPortal {
    zCPolygon* portalPoly = nullptr;  // the level's portal polygon (side 0 is in front of it)
    zCPolygon* backPoly = nullptr;  // its twin with the corners reversed (faces side 1)
    std::vector<zCPolygon*> borderPolys;  // level polygons touching the portal
    std::vector<zCPolygon*> sidePolys[2];  // level polygons reached from either side
    std::vector<zTIndoorPortal*> sidePortals[2];  // portals whose border was reached from either side
    zTBspSector* sideSector[2] = {nullptr, nullptr};
};
