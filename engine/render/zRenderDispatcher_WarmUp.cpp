// The warm-up of the renderer's own polygon paths: what the sky, effects and
// the 2-D interface draw through the immediate path, the transparent queue
// and the screen polygons, in every kind of material those paths tell apart.
#include "engine/mesh/zMaterial.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"

#include <cstring>

namespace {

// A 4 x 4 texture of the renderer in a format near the one asked, or null.
zCTexture* MakeSmallTexture(zTTexPixelFormat wanted) {
    zCTexture* texture = zrenderer->NewTexture();
    if (!texture) return nullptr;
    zTTexInfo info;
    info.format = zCTexture::ChooseSupportedFormat(wanted);
    info.width = info.height = 4;
    info.refWidth = info.refHeight = 4;
    info.mipCount = 1;
    bool ok = texture->Lock(zTEX_LOCK_WRITE) && texture->SetTextureInfo(info);
    void* bits = nullptr;
    int pitch = 0;
    if (ok && texture->GetTextureBuffer(0, bits, pitch) && bits && pitch > 0)
        std::memset(bits, 0xFF, static_cast<size_t>(pitch) * 4);
    else ok = false;
    ok = texture->Unlock() && ok;
    if (!ok || !texture->IsLoaded()) {
        texture->Release();
        return nullptr;
    }
    return texture;
}

// A screen quad with its vertices transformed for this frame.
struct WarmUpQuad {
    zCPolyVertex corners[4];
    zCPolygon poly;
    explicit WarmUpQuad(zCMaterial* material) {
        const float xy[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
        for (int i = 0; i < 4; ++i) {
            zCPolyVertex& v = corners[i];
            v.position = zVECTOR3(xy[i][0], xy[i][1], 100.0f);
            if (zCVertexTransform* t = v.AcquireTransform()) {
                t->screenX = xy[i][0];
                t->screenY = xy[i][1];
                t->camPos = zVECTOR3(0, 0, 100.0f);
                t->invZ = 0.01f;
            }
            poly.AddVertex(&v);
        }
        zCPolyFeature f;
        f.dynamicLight = f.staticLight = zRGBA(255, 255, 255, 255);
        for (int i = 0; i < 4; ++i) {
            f.texU = static_cast<float>(i & 1);
            f.texV = static_cast<float>(i >> 1);
            poly.AssignFeature(i, f);
        }
        poly.SetMaterial(material);
        poly.UseUnclippedVerts();
    }
};

}  // namespace

int zCRenderDispatcher::WarmUpImmediatePaths() {
    zCRenderer* r = zrenderer;
    if (!r) return 0;
    // Textures with and without an alpha surface, and none: the immediate
    // path tests alpha for the first, and draws the last plain.
    zCTexture* opaque = MakeSmallTexture(zTEXFMT_RGB565);
    zCTexture* alpha = MakeSmallTexture(zTEXFMT_ARGB4444);
    if (!opaque || !alpha) {
        for (zCTexture* texture : {opaque, alpha})
            if (texture) texture->Release();
        return 0;
    }
    const int blends[] = {zRND_ALPHA_FUNC_NONE, zRND_ALPHA_FUNC_BLEND, zRND_ALPHA_FUNC_ADD, zRND_ALPHA_FUNC_MUL,
                          zRND_ALPHA_FUNC_MUL2};
    int drawn = 0;
    const int fog = r->IsFogEnabled();
    for (int fogOn : {0, 1}) {
        r->EnableFog(fogOn);
        for (zCTexture* texture : {opaque, alpha, static_cast<zCTexture*>(nullptr)}) {
            for (int blend : blends) {
                auto* material = new zCMaterial();
                material->AssignTexture(texture);
                material->SetAlphaBlendFunc(blend);
                material->SetColor(zRGBA(255, 255, 255, 128));
                {
                    WarmUpQuad quad(material);
                    r->RenderPoly(&quad.poly);
                    r->FlushPolyQueue();
                    r->FlushAlphaSortQueue();
                }
                material->Release();
                ++drawn;
            }
        }
        // The 2-D interface: screen polygons in each of the renderer's blends.
        const int savedBlend = r->GetBlendFunc();
        for (zCTexture* texture : {opaque, alpha}) {
            for (int blend : blends) {
                r->SetBlendFunc(blend);
                zTRndScreenVertex v[4];
                const float xy[4][2] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
                for (int i = 0; i < 4; ++i) {
                    v[i].x = xy[i][0];
                    v[i].y = xy[i][1];
                    v[i].z = 1.0f;
                    v[i].u = static_cast<float>(i & 1);
                    v[i].v = static_cast<float>(i >> 1);
                    v[i].color = zRGBA(255, 255, 255, 255);
                }
                r->RenderScreenPoly(texture, v, 4);
                ++drawn;
            }
        }
        r->SetBlendFunc(savedBlend);
    }
    r->EnableFog(fog);
    // The last screen polygon left no material remembered; the stage lets
    // go of the textures before they go.
    r->SetTexture(0, nullptr);
    opaque->Release();
    alpha->Release();
    return drawn;
}
