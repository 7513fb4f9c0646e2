#include "engine/mesh/zMaterial.h"

#include "engine/render/zTexture.h"

zCLASS_DEFINITION(zCMaterial, zCObject, zCLASS_FLAG_TRACK_OBJECTS, 9)

zCMaterial::zCMaterial() { InitValues(); }

zCMaterial::zCMaterial(const zSTRING& name) {
    InitValues();
    SetObjectName(name);
}

zCMaterial::~zCMaterial() = default;

void zCMaterial::InitValues() {
    texture = nullptr;
    color = zRGBA(150, 150, 150, 255);
    smoothAngle = 60.0f;
    matGroup = zMAT_GROUP_UNDEF;
    texAniState = zTTexAniState();
    environmentalMappingStrength = 1.0f;
    flags = 1;
    alphaFunc = 1;
    detailTexture = nullptr;
    detailObjectScale = 1.0f;
    texAniMapDir = zVECTOR2(0, 0);
    frameStamp = 0xFFFFFFFF;
    framePolys.clear();
    lightmapSort = 0;
}

zCTexture* zCMaterial::GetAniTexture() const { return texture ? texture->GetAniTexture() : nullptr; }

const char* zCMaterial::GetMatGroupName(int index) {
    static const char* const names[7] = {"UNDEF", "METAL", "STONE", "WOOD", "EARTH", "WATER", "SNOW"};
    return index >= 1 && index <= 6 ? names[index] : names[0];
}
