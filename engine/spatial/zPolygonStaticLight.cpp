// Baking one static light into the corner colours of a polygon: range
// attenuation, a shadow ray per vertex (cached per light), the sun's soft
// curve, and the dimming of indoor sector polygons.
#include "engine/mesh/zMaterial.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace {

// Per vertex, for the light being applied: bit 1 tested, bit 0 in shadow.
std::unordered_map<const zCPolyVertex*, uint8_t> s_shadowCache;

constexpr uint8_t kTested = 2;
constexpr uint8_t kShadowed = 1;

// The result is cached by vertex alone, so it holds for one light and one mesh placement; polygons
// sharing a vertex then share a single ray. Without a world nothing casts a shadow.
bool InShadow(const zCPolyVertex* vertex, const zVECTOR3& worldPos, const zCVobLight& light, bool directional,
              const zVECTOR3& direction, zCWorld* world) {
    if (!world) return false;
    uint8_t& cache = s_shadowCache[vertex];
    if (cache & kTested) return (cache & kShadowed) != 0;
    zVECTOR3 start, ray;
    if (directional) {
        // A directional light has no position to start from, so the ray begins 10000 units up the
        // light's direction and ends 100 units before the vertex, which keeps the surface itself
        // from counting as a hit.
        start = worldPos - direction * 10000.0f;
        ray = direction * 10000.0f - direction * 100.0f;
    } else {
        start = light.GetWorldPos();
        // Stops 4% short of the vertex for the same reason: at a distance of 500 the ray is 480
        // long.
        ray = (worldPos - start) * 0.96f;
    }
    world->RayCastAnyIgnoring(start, ray, nullptr, 0);
    const bool shadow = world->GetTraceRayReport().foundHit != 0;
    cache = shadow ? (kTested | kShadowed) : kTested;
    return shadow;
}

}  // namespace

// Must run before the next light is applied, or its corners would take over the previous light's
// shadows. The keys are plain pointers, so it is also needed before vertices are freed.
void zCPolygon::ClearStaticLightShadowCache() { s_shadowCache.clear(); }

// lightPos is in the same space as the vertices, while meshMatrix takes a vertex to world space
// for the shadow ray. Results add up in staticLight over successive calls.
void zCPolygon::ApplyStaticLight(const zCVobLight& light, const zVECTOR3& lightPos, const zMATRIX4& meshMatrix,
                                 zCWorld* world) {
    if (!featList || numVert <= 0) return;
    const zCMaterial* material = GetMaterial();
    const float ambientAdd = material ? material->dynLightBias : 0.0f;
    const float factor = material ? material->dynLightScale : 0.8f;
    const zCVobLightData& data = light.GetLightData();
    const bool directional = data.lightType == 2;
    zVECTOR3 direction = light.trafoOSToWS.GetAxisZ();
    // Converts degrees to a cosine. The angle is measured from the axis to the rim of the cone, so
    // 60 gives a limit of about 0.5.
    const float spotCos = std::cos(data.spotConeAngle * 0.0055555557f * 3.14159f);
    const zTBspSector* sector = material ? material->sectorFront : nullptr;
    const bool sectorPoly = IsSectorPoly() && sector;
    // A sector lit from outside has many large portals.
    const bool sectorLit = sectorPoly && sector->HasManyLargePortals();
    const bool smooth = material && material->GetFlag(zCMaterial::FLAG_SMOOTH);
    const bool water = material && material->IsWater();
    const zRGBA color = data.color;

    for (int k = 0; k < numVert; ++k) {
        zCPolyVertex* vertex = vertList[k];
        zCPolyFeature* feature = featList[k];
        if (!vertex || !feature) continue;
        const zVECTOR3& v = vertex->position;
        const zVECTOR3& n = smooth ? feature->normal : GetNormal();
        float intensity = 0.0f;
        bool lit = true;  // false: the light part is 0, only the offset counts
        float attenuation = 1.0f;
        if (!directional) {
            const float d = (v - lightPos).Length();
            attenuation = 1.0f - d * data.rangeInv;
            // An unlit corner is not skipped, because the material's offset and the sector minimum
            // below can still brighten it.
            if (d > data.range || !(attenuation > 0.0f)) lit = false;
        }
        bool shadow = false;
        if (lit) {
            shadow = InShadow(vertex, meshMatrix * v, light, directional, direction, world);
            if (directional) {
                intensity = -(direction * n);
                // The sun keeps a quarter of its strength in shadow, whereas a shadowed corner of
                // another light keeps only the offset.
                if (shadow) intensity *= 0.25f;
            } else if (!shadow) {
                zVECTOR3 toVertex = v - lightPos;
                const float length = toVertex.Length();
                if (length > 0.0f) toVertex *= 1.0f / length;
                intensity = -(toVertex * n);
                // Outside a spot's cone a lit corner is left as it is.
                if (data.lightType == 1 && (direction * toVertex) <= spotCos) continue;
                intensity *= factor * attenuation;
            }
        }
        intensity += ambientAdd;
        if (directional) {
            // Corners turned away from the sun still get some light: -0.2 becomes 0.8 * 0.25 =
            // 0.2, then 0.32 after the next step. One facing it fully goes from 1 to 0.8 and ends
            // at 0.83, or at 1 on water.
            if (intensity < 0.0f) intensity = (intensity + 1.0f) * 0.25f;
            else if (!water) intensity *= 0.8f;
            intensity = intensity * 0.85f + 0.15f;
        }
        bool floorReached = false;
        if (sectorPoly) {
            if (sectorLit) {
                bool outsideNeighbour = false;
                if (world && world->GetBspTree()) {
                    std::vector<zCPolygon*> near;
                    // The small box only narrows the search. What counts is that a polygon outside
                    // the sectors uses the very same vertex object, not merely an equal position;
                    // such a corner escapes the dimming.
                    world->GetBspTree()->GatherPolysInBox(zTAlignedBox3D(v - zVECTOR3(1, 1, 1), v + zVECTOR3(1, 1, 1)),
                                                          near);
                    for (const zCPolygon* other : near) {
                        if (!other || other->IsSectorPoly()) continue;
                        for (int j = 0; j < other->GetNumVertices() && !outsideNeighbour; ++j)
                            outsideNeighbour = other->GetPolyVertex(j) == vertex;
                    }
                }
                if (!outsideNeighbour) intensity *= 0.6f;
            } else {
                intensity *= 0.4f;
            }
            // Sector corners that get this far receive at least a tenth of the light's colour per
            // call: 0.1 scales to 25, and a channel of 200 adds 19.
            if (intensity < 0.1f) {
                intensity = 0.1f;
                floorReached = true;
            }
        }
        if (!floorReached) {
            if (intensity <= 0.0f) continue;
            if (intensity > 1.0f) intensity = 1.0f;
        }
        // Intensity lies above 0 and at most at 1 here, so the sums can only overflow upwards. At
        // 0.5 the scale is 127 and a full channel adds 126, which takes 200 to the cap of 255.
        const int scaled = static_cast<int>(intensity * 255.0f);
        zRGBA& out = feature->staticLight;
        out.b = static_cast<uint8_t>(std::min(255, out.b + ((scaled * color.b) >> 8)));
        out.g = static_cast<uint8_t>(std::min(255, out.g + ((scaled * color.g) >> 8)));
        out.r = static_cast<uint8_t>(std::min(255, out.r + ((scaled * color.r) >> 8)));
    }
}
