/*
 * Prepares a lightmap's projection axes for GetUV and holds its texture by reference.
 */
#include "engine/render/zLightMap.h"

#include "engine/render/zTexture.h"

zCLASS_DEFINITION(zCLightMap, zCObject, 0, 0)

void zCLightMap::SetLightMapParameters(const zVECTOR3& o, const zVECTOR3& first, const zVECTOR3& second) {
    origin = o;
    // GetUV then gives 1 at an axis's end: (4, 0, 0) is stored as (0.25, 0, 0), and 4 * 0.25 = 1.
    const float l1 = first * first, l2 = second * second;
    vAxis = l1 > 0 ? first * (1.0f / l1) : zVECTOR3(0, 0, 0);
    uAxis = l2 > 0 ? second * (1.0f / l2) : zVECTOR3(0, 0, 0);
}

zCLightMap::~zCLightMap() { AttachTexture(nullptr); }

uint32_t zCLightMap::s_nextSerial = 0;

void zCLightMap::AttachTexture(zCTexture* t) {
    if (t == texture) return;
    zCTexture* old = texture;
    texture = t;
    // The new texture is referenced before the old one is let go.
    if (t) t->AddReference();
    if (old) old->Release();
}
