// The portal record of the BSP construction's leaf portalisation.
#pragma once

#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <cstdint>

// A portal record of the construction's leaf portalisation: the portal
// polygon followed by the nodes on its two sides and a spare number. The
// polygon keeps its own corners.
struct zTBspPortalQuad {
    zCPolygon poly;
    zCBspBuildNode* frontNode = nullptr;
    zCBspBuildNode* backNode = nullptr;
    int32_t value = -1;
};
