// Small drawing fixtures: a texture whose answers the test sets, and
// polygons with transformed vertices at a chosen camera depth.
#pragma once

#include "engine/mesh/zMaterial.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "platform/gfx/gfx.h"

#include <cstring>
#include <memory>
#include <vector>

class zCTestTexture : public zCTexture {
public:
    int loaded = 1;
    int alpha = 0;
    uint32_t deviceTexture = 0;
    int touches = 0;
    int TouchForDrawing(float) override {
        ++touches;
        return loaded;
    }
    int IsLoaded() override { return loaded; }
    int HasAlphaSurface() override { return alpha; }
    uint32_t GetDeviceTexture() override { return deviceTexture; }
};

// A 4 x 4 device texture of one colour; the caller releases it on the device.
inline plat::gfx::TextureId SolidDeviceTexture(plat::gfx::Device& d, zRGBA c) {
    const plat::gfx::TextureId t = d.CreateTexture(plat::gfx::TEX_ARGB8888, 4, 4, 1);
    void* bits = nullptr;
    int pitch = 0;
    if (d.LockTextureLevel(t, 0, bits, pitch) < 0 || !bits) return t;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) std::memcpy(static_cast<uint8_t*>(bits) + y * pitch + x * 4, &c, 4);
    d.UnlockTextureLevel(t, 0);
    return t;
}

// Polygons whose vertices are transformed for this frame: screen positions
// as given, camera depth z for every corner.
class PolyMaker {
public:
    ~PolyMaker() {
        polys.clear();
        for (zCMaterial* m : materials) m->Release();
        for (zCTestTexture* t : textures) t->Release();
        zCVertexTransform::ResetFramePool();
    }
    // A texture that lives as long as the maker (textures are counted).
    zCTestTexture& Texture() {
        textures.push_back(new zCTestTexture());
        return *textures.back();
    }
    zCMaterial* Material(zCTexture* texture, int blendFunc, zRGBA color = zRGBA(255, 255, 255, 255)) {
        auto* m = new zCMaterial();
        m->AssignTexture(texture);
        m->SetAlphaBlendFunc(blendFunc);
        m->SetColor(color);
        materials.push_back(m);
        return m;
    }
    // A regular n-gon around (cx, cy) of radius r (screen pixels) at depth z.
    zCPolygon* Ngon(zCMaterial* material, int n, float cx, float cy, float r, float z, zRGBA light) {
        std::vector<std::pair<float, float>> pts;
        for (int i = 0; i < n; ++i) {
            const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
            pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
        }
        return Make(material, pts, z, light);
    }
    zCPolygon* Make(zCMaterial* material, const std::vector<std::pair<float, float>>& screen, float z, zRGBA light) {
        auto poly = std::make_unique<zCPolygon>();
        for (const auto& [x, y] : screen) {
            vertices.push_back(std::make_unique<zCPolyVertex>());
            zCPolyVertex* v = vertices.back().get();
            v->position = zVECTOR3(x, y, z);
            zCVertexTransform* t = v->AcquireTransform();
            t->screenX = x;
            t->screenY = y;
            t->camPos = zVECTOR3(0, 0, z);
            t->invZ = 1.0f / z;
            poly->AddVertex(v);
        }
        zCPolyFeature f;
        f.dynamicLight = light;
        f.staticLight = light;
        for (int i = 0; i < static_cast<int>(screen.size()); ++i) {
            f.texU = static_cast<float>(i & 1);
            f.texV = static_cast<float>((i >> 1) & 1);
            poly->AssignFeature(i, f);
        }
        poly->SetMaterial(material);
        poly->UseUnclippedVerts();
        polys.push_back(std::move(poly));
        return polys.back().get();
    }
    // A screen rectangle as a quad.
    zCPolygon* Rect(zCMaterial* material, float x0, float y0, float x1, float y1, float z, zRGBA light) {
        return Make(material, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}, z, light);
    }

private:
    std::vector<std::unique_ptr<zCPolyVertex>> vertices;
    std::vector<std::unique_ptr<zCPolygon>> polys;
    std::vector<zCMaterial*> materials;
    std::vector<zCTestTexture*> textures;
};
