// The portal record of the BSP construction's leaf portalisation.
#pragma once

#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"

#include <cstdint>

// A portal record of the construction's leaf portalisation: the portal
// polygon followed by the nodes on its two sides and a spare number.
struct zTBspPortalQuad {
    zTBspPortalQuad() = default;
    // Frees the corners MakePortalQuad made.
    ~zTBspPortalQuad();
    zTBspPortalQuad(const zTBspPortalQuad&) = delete;
    zTBspPortalQuad& operator=(const zTBspPortalQuad&) = delete;

    zCPolygon poly;
    zCBspBuildNode* frontNode = nullptr;
    zCBspBuildNode* backNode = nullptr;
    int32_t value = -1;
};
