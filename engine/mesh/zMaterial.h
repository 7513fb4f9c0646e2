// zCMaterial: the surface description of a polygon. What exists so far is
// what the world's movement and ray tests read: the material group (water
// surfaces are told apart by it) and the switch that lets rays and
// collisions pass through.
#pragma once

#include "engine/foundation/zObject.h"

#include <cstdint>

enum zTMat_Group : uint8_t {
    zMAT_GROUP_UNDEF = 0,
    zMAT_GROUP_METAL = 1,
    zMAT_GROUP_STONE = 2,
    zMAT_GROUP_WOOD = 3,
    zMAT_GROUP_EARTH = 4,
    zMAT_GROUP_WATER = 5,
    zMAT_GROUP_SNOW = 6,
    zMAT_NUM_MAT_GROUP = 7,
};

class zCMaterial : public zCObject {
    zCLASS_DECLARATION(zCMaterial)
public:
    zCMaterial() = default;
    explicit zCMaterial(const zSTRING& name) { AssignName(name); }

    zTMat_Group GetMatGroup() const { return matGroup; }
    void SetMatGroup(zTMat_Group group) { matGroup = group; }
    bool IsWater() const { return matGroup == zMAT_GROUP_WATER; }

    // Rays and collision tests pass through polygons of such a material.
    bool GetNoCollDet() const { return noCollDet != 0; }
    void SetNoCollDet(bool on) { noCollDet = on ? 1 : 0; }

private:
    zTMat_Group matGroup = zMAT_GROUP_UNDEF;
    uint8_t noCollDet = 0;
};
