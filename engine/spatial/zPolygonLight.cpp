// Polygon lighting: light objects added to the corner colours, the light
// at the viewer, and the light colour at a point of a polygon.
#include "engine/mesh/zMaterial.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVobLight.h"

#include <algorithm>
#include <cmath>

namespace {

// 15/16 of the largest plus 3/8 of the other two absolute components.
float ApproxLength(const zVECTOR3& d) {
    // Only the largest component has to be told apart, because the other two are just summed, so
    // two swaps are enough. For (3, 4, 0) the result is 3.75 + 1.125 = 4.875 against a true length
    // of 5.
    float a = std::fabs(d.x), b = std::fabs(d.y), c = std::fabs(d.z);
    if (a < b) std::swap(a, b);
    if (a < c) std::swap(a, c);
    return a - a * 0.0625f + (b + c) * 0.25f + (b + c) * 0.125f;
}

// Intensities round half away from zero.
int Intensity(float value) { return static_cast<int>(std::lround(value)); }

// The shift divides by 256, so full intensity on a full light channel adds 65025 >> 8 = 254.
// Negative products round down: -10 * 200 gives -8.
uint8_t AddChannel(uint8_t channel, int intensity, uint8_t light) {
    // Negative contributions (a negative bias) stop at black instead of
    // wrapping around.
    return static_cast<uint8_t>(std::clamp(static_cast<int>(channel) + ((intensity * light) >> 8), 0, 255));
}

void AddLight(zRGBA& target, int intensity, const zRGBA& light) {
    target.r = AddChannel(target.r, intensity, light.r);
    target.g = AddChannel(target.g, intensity, light.g);
    target.b = AddChannel(target.b, intensity, light.b);
}

}  // namespace

// The first light restarts dynamicLight from staticLight at the corners it visits, and later
// lights add to that; an empty list writes nothing. featList is read without a check, so the
// polygons passed in must have their features.
void zCPolygon::ApplyLights(const std::vector<zCVobLight*>& lights, zCPolygon* const* polys, int numPolys,
                            const zMATRIX4* matrix) {
    for (size_t k = 0; k < lights.size(); ++k) {
        const zCVobLight* light = lights[k];
        const zCVobLightData& data = light->GetLightData();
        zVECTOR3 at = light->GetWorldPos();
        // Moves the light into the space of the vertices once, instead of transforming each
        // vertex.
        if (matrix) at = (*matrix) * at;
        const float range = data.range;
        const float invRange = data.rangeInv;
        for (int p = 0; p < numPolys; ++p) {
            zCPolygon* poly = polys[p];
            const zCMaterial* material = poly->GetMaterial();
            const int quality = data.lightQuality;
            // Any quality other than 1 and 2 takes the path that reads the material's scale and
            // bias, so polygons without a material have to drop out here.
            const bool high = quality != 1 && quality != 2;
            if (high && (poly->GetPortalKind() != 0 || !material)) continue;
            const bool smooth = material && material->GetFlag(zCMaterial::FLAG_SMOOTH);
            for (int c = poly->numVert - 1; c >= 0; --c) {
                zCPolyFeature* feature = poly->featList[c];
                if (k == 0) feature->dynamicLight = feature->staticLight;
                zVECTOR3 d = poly->vertList[c]->position - at;
                // Qualities 1 and 2 ignore the normal and fade by distance alone. With range 1000
                // and rangeInv 0.001, a distance of 250 gives 0.75 * 255, rounded to 191, and a
                // light channel of 200 then adds 149.
                if (quality == 2 || quality == 1) {
                    const float dist =
                        quality == 2 ? std::fabs(d.x) + std::fabs(d.y) + std::fabs(d.z) : ApproxLength(d);
                    if (dist <= range)
                        AddLight(feature->dynamicLight, Intensity((1.0f - dist * invRange) * 255.0f), data.color);
                    continue;
                }
                const zVECTOR3 n = smooth ? feature->normal : poly->plane.normal;
                const float dist = ApproxLength(d);
                if (dist > range) continue;
                // A corner exactly at the light keeps a zero vector, so its cosine is 0 and only
                // the bias counts.
                if (dist != 0.0f) d /= dist;
                const float cosine = -(n * d);
                if (cosine < 0.0f) continue;
                // The bias is added after the distance fade, so it applies undiminished up to the
                // edge of the range.
                const float value =
                    (1.0f - dist * invRange) * cosine * material->dynLightScale + material->dynLightBias;
                AddLight(feature->dynamicLight, Intensity(value * 255.0f), data.color);
            }
        }
    }
}

// Adds on top of dynamicLight without resetting it, so that colour must hold its start value
// before the call, and a second call brightens again.
void zCPolygon::AddViewerLight(const zVECTOR3& position, int32_t range) {
    const zCMaterial* material = GetMaterial();
    if (range < 50 || !material) return;
    const bool smooth = material->GetFlag(zCMaterial::FLAG_SMOOTH);
    const float r = static_cast<float>(range);
    zVECTOR3 n = plane.normal;
    for (int j = 0; j < numClipVert; ++j) {
        const zCVertexTransform* t = clipVertList[j]->GetTransform();
        if (!t) continue;
        const float z = t->camPos.z;
        // Skipping corners at or behind the viewer also keeps z valid as the divisor below.
        if (z > r || z <= 0.0f) continue;
        zCPolyFeature* feature = clipFeatList[j];
        const float f = 1.0f - z / r;
        if (smooth) n = feature->normal;
        const float c = n * ((clipVertList[j]->position - position) / z);
        // c is negative where the surface faces the viewer, hence the minus. With range 1000, z
        // 250, c -1, scale 0.8 and bias 0 the value is 0.75 * 0.8 = 0.6, which adds 153 to each
        // channel. Since the value cannot be negative, the sums need only an upper limit.
        const float value = std::max(0.0f, material->dynLightBias + f * (-material->dynLightScale * c));
        const int i = Intensity(value * 255.0f);
        zRGBA& light = feature->dynamicLight;
        light.r = static_cast<uint8_t>(std::min(255, light.r + i));
        light.g = static_cast<uint8_t>(std::min(255, light.g + i));
        light.b = static_cast<uint8_t>(std::min(255, light.b + i));
    }
}

zVECTOR3 zCPolygon::LightAtPoint(const zVECTOR3& p) const {
    // From the lightmap when its texel colours can be read.
    if (lightmap && lightmap->GetTexture()) {
        auto* exchange = dynamic_cast<zCTextureExchange*>(lightmap->GetTexture());
        if (exchange) {
            float u = 0, v = 0;
            lightmap->GetUV(p, u, v);
            const zTTexInfo info = exchange->GetTextureInfo();
            const zVECTOR4 texel =
                exchange->GetRGBAAtTexel(u * static_cast<float>(info.width), v * static_cast<float>(info.height));
            return zVECTOR3(texel.x, texel.y, texel.z);
        }
    }
    if (numVert < 3 || !featList) return zVECTOR3(0, 0, 0);
    auto colour = [this](int i) {
        const zRGBA& c = featList[i]->staticLight;
        return zVECTOR3(c.r, c.g, c.b);
    };
    const zVECTOR3& c0 = vertList[0]->position;
    const zVECTOR3 q = p - c0;
    // Walks the fan of triangles (0, i - 1, i) and solves q = s * b + r * e for the first one
    // holding the point. A det of 0 means that the two edges are collinear.
    for (int i = 2; i < numVert; ++i) {
        zVECTOR3 b = vertList[i]->position - c0;
        zVECTOR3 e = vertList[i - 1]->position - c0;
        const float bb = b * b, ee = e * e, eb = e * b;
        const float det = bb * ee - eb * eb;
        if (det == 0.0f) continue;
        float s = (ee * (b * q) - eb * (e * q)) / det;
        if (s < -0.05f || s > 1.05f) continue;
        // ee is not 0 here, since that would have made det 0. The 0.05 margins accept points
        // slightly outside an edge.
        float r = ((e * q) - eb * s) / ee;
        if (r < -0.05f || r > 1.05f || s + r > 1.05f) continue;
        if (numVert >= 4) {
            if (b.LengthSquared() == 0.0f || e.LengthSquared() == 0.0f) continue;
            b.Normalize();
            e.Normalize();
            if (b.IsNearlyEqual(e) || b.IsNearlyEqual(-e)) continue;
        }
        // The weights are r for corner i - 1, s for corner i and the rest for corner 0: r 0.25 and
        // s 0.5 leave 0.25.
        s = std::max(s, 0.0f);
        r = std::max(r, 0.0f);
        return colour(0) + (colour(i - 1) - colour(0)) * r + (colour(i) - colour(0)) * s;
    }
    // No triangle took the point, so the mean of the first three corners stands in, even when the
    // polygon has more.
    return (colour(0) + colour(1) + colour(2)) * 0.33333f;
}
