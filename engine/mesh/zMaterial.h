// Materials: how a surface looks (texture, colour, blend function, texture
// animation and scrolling, detail texture) and the per-frame fields that
// the world's polygon registration keeps on it.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zObject.h"

#include <cstdint>
#include <vector>

class zCTexture;
class zCPolygon;

enum zTMat_Group : int32_t {
    zMAT_GROUP_UNDEF = 0, zMAT_GROUP_METAL = 1, zMAT_GROUP_STONE = 2, zMAT_GROUP_WOOD = 3,
    zMAT_GROUP_EARTH = 4, zMAT_GROUP_WATER = 5, zMAT_GROUP_SNOW = 6,
};

// One texture-animation channel.
struct zTTexAniState {
    int32_t channel = 0;
    float actFrame = 0;
    float aniFPS = 0;                 // frames per millisecond; 0 or less: not animated
    uint32_t frameStamp = 0xFFFFFFFF;
    int32_t oneShot = 0;
};

class zCMaterial : public zCObject {
    zCLASS_DECLARATION(zCMaterial)
public:
    zCMaterial();
    explicit zCMaterial(const zSTRING& name);
    ~zCMaterial() override;

    void InitValues();
    // Sets the texture (not owned: textures are not reference counted objects yet).
    void AssignTexture(zCTexture* t) { texture = t; }
    zCTexture* GetTexture() const { return texture; }
    // The texture to draw this frame: the animation frame of an animated
    // texture, else the texture itself.
    zCTexture* GetAniTexture() const;
    zRGBA GetColor() const { return color; }
    void SetColor(const zRGBA& c) { color = c; }
    int GetAlphaBlendFunc() const { return alphaFunc; }
    void SetAlphaBlendFunc(int f) { alphaFunc = static_cast<int8_t>(f); }
    static const char* GetMatGroupName(int index);

    zCTexture* texture = nullptr;
    zRGBA color{150, 150, 150, 255};
    float smoothAngle = 60.0f;
    int32_t matGroup = zMAT_GROUP_UNDEF;
    zTTexAniState texAniState;
    float environmentalMappingStrength = 1.0f;
    uint8_t flags = 1;  // bit 0 smooth, 1 no lightmap, 2 texture scrolling, 6 environment mapping
    int8_t alphaFunc = 1;
    zCTexture* detailTexture = nullptr;
    float detailObjectScale = 1.0f;
    zVECTOR2 texAniMapDir{0, 0};

    // Per-frame fields of the world's polygon registration.
    uint32_t frameStamp = 0xFFFFFFFF;
    std::vector<zCPolygon*> framePolys;
    int32_t lightmapSort = 0;
};
