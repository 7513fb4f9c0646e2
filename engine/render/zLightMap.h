// A lightmap: a texture of precomputed light and the planar projection that
// maps a point of its patch to lightmap coordinates.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zObject.h"

#include <cstdint>

class zCTexture;

class zCLightMap : public zCObject {
    zCLASS_DECLARATION(zCLightMap)
public:
    zCLightMap() : serial(++s_nextSerial) {}
    // Releases the texture.
    ~zCLightMap() override;

    // Stores the origin and both axes divided by their squared lengths; the
    // first axis gives v, the second u. Both must be non-zero.
    void SetLightMapParameters(const zVECTOR3& origin, const zVECTOR3& firstAxis, const zVECTOR3& secondAxis);
    // Lightmap coordinates of a world point.
    void GetUV(const zVECTOR3& p, float& u, float& v) const {
        u = (p - origin) * uAxis;
        v = (p - origin) * vAxis;
    }
    // Holds the texture with one reference (the old one is released; null
    // is allowed).
    void AttachTexture(zCTexture* t);
    zCTexture* GetTexture() const { return texture; }

    // The projection's axes as they were given (the stored ones are divided
    // by their squared lengths).
    // Order of creation: files list lightmaps in it, never by address.
    uint32_t GetSerial() const { return serial; }

    zVECTOR3 origin{0, 0, 0};
    zVECTOR3 vAxis{0, 0, 0};
    zVECTOR3 uAxis{0, 0, 0};
    zCTexture* texture = nullptr;

private:
    uint32_t serial;
    static uint32_t s_nextSerial;
};
