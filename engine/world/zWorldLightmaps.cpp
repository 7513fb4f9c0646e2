// Lightmaps of the compiled level: neighbouring polygons that face about
// the same way are grouped into surfaces that share one lightmap; every
// surface is covered by a grid of square patches on the plane of its first
// polygon, each patch is lit by the static lights with shadow rays through
// the level, and the smoothed grid becomes the lightmap texture.
//
// Texture formats: the grid is written as RGB888 (three bytes red, green,
// blue per texel) and converted to RGB565 for lightmaps of up to 1024
// texels, to PAL8 above that, each replaced by the nearest format the
// renderer takes. The lightmap pages made afterwards are RGB565.
//
// Coordinates of the rectangle fit are computed in double precision, so
// that patch counts do not depend on float rounding.
#include "engine/foundation/zError.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zMesh.h"
#include "engine/render/zLightMap.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexConvert.h"
#include "engine/render/zTexture.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

// Bakes the static lights of a compiled level into lightmap textures. GenerateLightmaps collects
// the lights into lightmapLights, sets the patch size and hands over to BuildLightmapSurfaces,
// which grows each surface from a start polygon and sends it at once through BuildPatchMap,
// LightPatchMap and GenerateLightmapFromPatchMap. FitFromRange decides both whether a surface may
// still grow and how large its grid becomes, so the two cannot disagree. The patch size and the
// light list are shared state that must be set before any surface is built. The light list is
// emptied again at the end of the run.
float zCWorld::s_lightmapPatchSize = 62.5f;
// Counts the lightmaps attached since GenerateLightmaps last reset it; surfaces that no light
// reaches do not add to it.
int zCWorld::s_lightmapsMade = 0;

namespace {

// Limit in texels for either side of one lightmap; a surface stops taking polygons that would push
// it past this.
constexpr int kMaxLightmapSide = 256;
// Brightness weights of the three channels, used only to decide whether a neighbourhood is uneven
// enough to be smoothed.
constexpr float kLumR = 0.299f, kLumG = 0.587f, kLumB = 0.114f;

// Starts inside out (minimum above maximum), so the first Add sets both ends and merging an empty
// range changes nothing.
struct UVRange {
    double umin = 1e300, umax = -1e300, vmin = 1e300, vmax = -1e300;
    void Add(double u, double v) {
        umin = std::min(umin, u), umax = std::max(umax, u);
        vmin = std::min(vmin, v), vmax = std::max(vmax, v);
    }
    void Merge(const UVRange& o) {
        umin = std::min(umin, o.umin), umax = std::max(umax, o.umax);
        vmin = std::min(vmin, o.vmin), vmax = std::max(vmax, o.vmax);
    }
    // Ranges that only share an edge count as overlapping, so a hit here is no proof;
    // BuildLightmapSurfaces confirms it with OverlapsProjected.
    bool Overlaps(const UVRange& o) const {
        return umin <= o.umax && o.umin <= umax && vmin <= o.vmax && o.vmin <= vmax;
    }
};

// The frame of a surface: its first polygon's plane and axes.
struct SurfaceFrame {
    zTPlane3D plane{0.0f, zVECTOR3(0, 0, 0)};
    zVECTOR3 origin{0, 0, 0}, a1{0, 0, 0}, a2{0, 0, 0};
    // Squared axis lengths, by which Project divides so that u and v come out as multiples of a2
    // and a1.
    double a1Len2 = 1, a2Len2 = 1;

    explicit SurfaceFrame(const zCPolygon* first) {
        plane = first->GetPlane();
        plane.GetPlaneAxes(origin, a1, a2);
        a1Len2 = static_cast<double>(a1 * a1);
        a2Len2 = static_cast<double>(a2 * a2);
        // An axis of length zero would make Project divide by zero; with 1 instead, every point
        // gets coordinate 0 along that axis.
        if (a1Len2 <= 0) a1Len2 = 1;
        if (a2Len2 <= 0) a2Len2 = 1;
    }
    // u along a2, v along a1 of the point projected onto the plane.
    void Project(const zVECTOR3& point, double& u, double& v) const {
        const double nx = plane.normal.x, ny = plane.normal.y, nz = plane.normal.z;
        // Signed distance of the point from the plane; taking it off along the normal drops the
        // point onto the plane before it is measured against the axes.
        const double off = nx * point.x + ny * point.y + nz * point.z - plane.distance;
        const double px = point.x - nx * off - origin.x;
        const double py = point.y - ny * off - origin.y;
        const double pz = point.z - nz * off - origin.z;
        u = (px * a2.x + py * a2.y + pz * a2.z) / a2Len2;
        v = (px * a1.x + py * a1.y + pz * a1.z) / a1Len2;
    }
    UVRange RangeOf(const zCPolygon* poly) const {
        UVRange r;
        for (int k = 0; k < poly->GetNumVertices(); ++k) {
            double u, v;
            Project(poly->GetVertex(k), u, v);
            r.Add(u, v);
        }
        return r;
    }
};

// Gives 1 for anything up to 1, and 8 for 5. FitFromRange caps its argument at 65536, so the
// doubling cannot overflow.
int PowerOfTwoAtLeast(int n) {
    int s = 1;
    while (s < n) s *= 2;
    return s;
}

// Steps 2 to 4 of the fit from the extent of the surface.
void FitFromRange(const UVRange& range, double patch, zCWorld::zTLightmapRect& rect) {
    // Snaps one axis outwards to whole patches, then extends the far end to a power of two. With
    // patch 62.5, an extent from -10 to 200 snaps to -62.5 and 250, which is 5 cells; the size
    // becomes 8 and the far end moves to 437.5. An extent of zero length still gets one cell.
    const auto axis = [patch](double lo, double hi, double& min, double& max, int& count, int& size) {
        min = std::floor(lo / patch) * patch;
        max = std::ceil(hi / patch) * patch;
        const double cells = (max - min) / patch;
        // Huge extents count as too large (no integer overflow).
        count = cells > 65536.0 ? 65536 : std::max(1, static_cast<int>(cells));
        size = PowerOfTwoAtLeast(count);
        max = min + size * patch;
    };
    double umin, umax, vmin, vmax;
    axis(range.umin, range.umax, umin, umax, rect.nu, rect.su);
    axis(range.vmin, range.vmax, vmin, vmax, rect.nv, rect.sv);
    // Must be decided before the clamping below, which would hide that a side was too long. The
    // clamped sizes stay usable for a caller that goes on regardless.
    rect.fits = rect.su <= kMaxLightmapSide && rect.sv <= kMaxLightmapSide;
    rect.su = std::clamp(rect.su, 0, kMaxLightmapSide);
    rect.sv = std::clamp(rect.sv, 0, kMaxLightmapSide);
    rect.nu = std::clamp(rect.nu, 0, kMaxLightmapSide);
    rect.nv = std::clamp(rect.nv, 0, kMaxLightmapSide);
    // No side shorter than an eighth of the other.
    if (rect.su > rect.sv && rect.su / rect.sv > 8) rect.sv = static_cast<int>(rect.sv * (rect.su / rect.sv) * 0.125);
    else if (rect.su <= rect.sv && rect.sv / rect.su > 8)
        rect.su = static_cast<int>(rect.su * (rect.sv / rect.su) * 0.125);
    // The far ends follow the final sides. Sides of 256 and 4 have the ratio 64, so the short one
    // becomes 4 * 64 / 8 = 32, while nu and nv keep the number of cells the surface really spans.
    umax = umin + rect.su * patch;
    vmax = vmin + rect.sv * patch;
    rect.umin = static_cast<float>(umin), rect.umax = static_cast<float>(umax);
    rect.vmin = static_cast<float>(vmin), rect.vmax = static_cast<float>(vmax);
}

// The static lights in the reverse order of the tree walk.
void CollectStaticLights(zCTree_Vob* node, std::vector<zCVobLight*>& lights) {
    if (!node) return;
    if (zCVob* vob = node->GetData(); vob && vob->GetVobType() == zVOB_TYPE_LIGHT) {
        auto* light = zDYNAMIC_CAST<zCVobLight>(vob);
        if (light && light->IsStatic()) lights.insert(lights.begin(), light);
    }
    for (zCTree_Vob* child = node->GetFirstChild(); child; child = child->GetNextSibling())
        CollectStaticLights(child, lights);
}

}  // namespace

// Working data of one surface between BuildPatchMap and FreePatchMap. The patches are sparse: a
// cell where no polygon was found has no entry, so x and y must be read from the patch and not
// derived from its index. The polygons are only referred to, not owned.
struct zCWorld::zTPatchMap {
    struct Patch {
        zVECTOR3 position{0, 0, 0};
        zVECTOR3 normal{0, 0, 0};
        // Running sum over the lights, which may exceed 255 until GenerateLightmapFromPatchMap
        // scales it down.
        float light[3] = {0, 0, 0};
        int16_t x = 0, y = 0;
    };
    // Stays false while no light has reached any patch; such a surface gets no lightmap at all.
    bool lit = false;
    int16_t su = 0, sv = 0;
    std::vector<Patch> patches;
    std::vector<zCPolygon*> polygons;
    // Polygon hit by the latest successful probe, tried first by the next one because neighbouring
    // cells often lie on the same polygon.
    zCPolygon* lastHit = nullptr;
    zTAlignedBox3D bounds;
    zVECTOR3 origin{0, 0, 0};
    zVECTOR3 axisV{0, 0, 0};
    zVECTOR3 axisU{0, 0, 0};
    zVECTOR3 normal{0, 0, 0};
};

// The first polygon of the surface fixes the plane and axes, so the order of the list matters. A
// surface that is too large returns false but still fills rect with clamped sides; an empty one
// leaves rect at its defaults.
bool zCWorld::FitLightmapRect(const std::vector<zCPolygon*>& surface, zTLightmapRect& rect) const {
    rect = zTLightmapRect();
    if (surface.empty()) return false;
    const SurfaceFrame frame(surface.front());
    UVRange range;
    for (const zCPolygon* poly : surface) range.Merge(frame.RangeOf(poly));
    rect.origin = frame.origin;
    rect.axis1 = frame.a1;
    rect.axis2 = frame.a2;
    FitFromRange(range, s_lightmapPatchSize, rect);
    return rect.fits;
}

// The caller owns the result and gives it back through FreePatchMap; an empty surface yields null.
zCWorld::zTPatchMap* zCWorld::BuildPatchMap(const std::vector<zCPolygon*>& surface) {
    if (surface.empty()) return nullptr;
    zTLightmapRect rect;
    // The result may be ignored: growth only accepts polygons that keep the surface fitting, so
    // only a lone start polygon can be too large, and it gets the clamped grid.
    FitLightmapRect(surface, rect);
    const double patch = s_lightmapPatchSize;
    auto* map = new zTPatchMap;
    // The rectangle went through float, so the quotient may land just below a whole number; adding
    // 0.5 before truncating restores it. From -62.5 to 437.5 with patch 62.5 gives 8.
    map->su = static_cast<int16_t>(static_cast<int>((static_cast<double>(rect.umax) - rect.umin) / patch + 0.5));
    map->sv = static_cast<int16_t>(static_cast<int>((static_cast<double>(rect.vmax) - rect.vmin) / patch + 0.5));
    map->polygons = surface;
    map->origin = rect.origin + rect.axis2 * rect.umin + rect.axis1 * rect.vmin;
    // The axes of the map span the whole grid, not one texel; they go to the lightmap unchanged
    // together with the origin.
    map->axisV = rect.axis1 * static_cast<float>(patch * map->sv);
    map->axisU = rect.axis2 * static_cast<float>(patch * map->su);
    map->normal = surface.front()->GetNormal();
    map->bounds = zTAlignedBox3D::Empty();
    for (const zCPolygon* poly : surface)
        for (int k = 0; k < poly->GetNumVertices(); ++k) map->bounds.AddPoint(poly->GetVertex(k));
    const zVECTOR3 extent = map->bounds.GetExtent();
    // Largest side of the bounds, at least 1 so that the probing ray never has length zero.
    const float w = std::max({extent.x, extent.y, extent.z, 1.0f});
    const zVECTOR3 lift = map->normal * w;
    // The ray starts w above the grid plane and ends w below it, so polygons tilted or offset from
    // the first one can still be met. With a largest side of 300 it covers 300 units on either
    // side.
    const zVECTOR3 ray = map->normal * (-2.0f * w);

    // The polygons by the patch cells their projection reaches, in surface
    // order: a probing ray along the normal can only hit those.
    const SurfaceFrame frame(surface.front());
    const int nu = rect.nu, nv = rect.nv;
    // Indexed y * nu + x over the cells the surface spans, not over the power-of-two size of the
    // texture.
    std::vector<std::vector<zCPolygon*>> cells(static_cast<size_t>(nu) * static_cast<size_t>(nv));
    // Widens each polygon's cell range slightly, since corner probes fall exactly on cell borders
    // and rounding may shift them. A polygon reaching from cell position 2.0 to 4.0 is listed in
    // cells 1 to 4, as far as the grid goes.
    const double eps = 1e-3;
    for (zCPolygon* poly : surface) {
        const UVRange r = frame.RangeOf(poly);
        const int x0 = std::max(0, static_cast<int>(std::floor((r.umin - rect.umin) / patch - eps)));
        const int x1 = std::min(nu - 1, static_cast<int>(std::floor((r.umax - rect.umin) / patch + eps)));
        const int y0 = std::max(0, static_cast<int>(std::floor((r.vmin - rect.vmin) / patch - eps)));
        const int y1 = std::min(nv - 1, static_cast<int>(std::floor((r.vmax - rect.vmin) / patch + eps)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) cells[static_cast<size_t>(y) * nu + x].push_back(poly);
    }

    const float p = static_cast<float>(patch), half = p * 0.5f;
    const zVECTOR3 a1 = rect.axis1, a2 = rect.axis2;
    for (int x = 0; x < nu; ++x)
        for (int y = 0; y < nv; ++y) {
            const std::vector<zCPolygon*>& candidates = cells[static_cast<size_t>(y) * nu + x];
            if (candidates.empty()) continue;
            // Returns the first polygon hit, not the nearest: the previous hit is tried first,
            // then the candidates in surface order.
            const auto probe = [&](const zVECTOR3& at, zVECTOR3& hit) -> zCPolygon* {
                const zVECTOR3 start = at + lift;
                if (map->lastHit && map->lastHit->RayIntersection(start, ray, hit)) return map->lastHit;
                for (zCPolygon* poly : candidates)
                    if (poly != map->lastHit && poly->RayIntersection(start, ray, hit)) return poly;
                return nullptr;
            };
            // Middle of the cell on the grid plane; for cell 0, 0 and patch 62.5 it lies 31.25
            // along both axes from the origin.
            const zVECTOR3 centre = map->origin + a2 * (p * (x + 0.5f)) + a1 * (p * (y + 0.5f));
            zVECTOR3 hit;
            zCPolygon* found = probe(centre, hit);
            if (!found) {
                // At the rim of a surface the centre can miss every polygon while a corner still
                // touches one, so the corners are tried before the cell is given up.
                const zVECTOR3 corner = centre - a2 * half - a1 * half;
                for (int c = 0; c < 4 && !found; ++c) {
                    // Bit 0 of c steps along a1 and bit 1 along a2, so c = 2 is the corner one
                    // patch along a2 only.
                    const zVECTOR3 at =
                        corner + a1 * (p * static_cast<float>(c & 1)) + a2 * (p * static_cast<float>(c >> 1));
                    found = probe(at, hit);
                }
            }
            if (!found) continue;
            map->lastHit = found;
            zTPatchMap::Patch patchRecord;
            patchRecord.position = hit;
            // The normal is interpolated at the hit point, so shading can vary across a polygon
            // instead of changing only at its edges.
            patchRecord.normal = found->InterpolateNormal(hit);
            patchRecord.x = static_cast<int16_t>(x);
            patchRecord.y = static_cast<int16_t>(y);
            map->patches.push_back(patchRecord);
        }
    return map;
}

void zCWorld::FreePatchMap(zTPatchMap* map) { delete map; }

// Adds each light in reach to the patches it can see. The cheap tests for range, facing and cone
// come first, so that rays are cast only for patches that would receive light.
void zCWorld::LightPatchMap(zTPatchMap& map) {
    // Shadow rays end 11 units in front of the surface; ending on it, they could hit the very
    // polygon being lit.
    const zVECTOR3 raise = map.normal * 11.0f;
    for (zCVobLight* light : lightmapLights) {
        const zCVobLightData& data = light->GetLightData();
        const zVECTOR3 at = light->GetWorldPos();
        const float range2 = data.range * data.range;
        // Leaves out the whole surface when even the nearest point of its bounds is out of range.
        if (map.bounds.SquaredDistance(at) > range2) continue;
        const float colour[3] = {static_cast<float>(data.color.r), static_cast<float>(data.color.g),
                                 static_cast<float>(data.color.b)};
        // Converts the angle from degrees to radians. It is measured from the light's axis, so 60
        // gives a limit of about 0.5 and lights directions up to 60 degrees to each side.
        const double spotCos = std::cos(data.spotConeAngle * 0.0055555557 * 3.14159);
        const zVECTOR3 forward = light->GetForwardDir();
        for (zTPatchMap::Patch& patch : map.patches) {
            const zVECTOR3 v = patch.position - at;
            const float d2 = v * v;
            // A patch exactly at the light has no direction, and the division by d below would
            // fail.
            if (d2 > range2 || d2 <= 0.0f) continue;
            const float d = std::sqrt(d2);
            const zVECTOR3 l = v * (1.0f / d);
            // Cosine between the patch normal and the direction back to the light; negative means
            // the patch faces away.
            const float f = -(l * patch.normal);
            if (f < 0) continue;
            if (data.lightType == 1 && static_cast<double>(forward * l) <= spotCos) continue;
            const float fall = d * data.rangeInv;
            // Falls off with the square of the distance: where d * rangeInv is 0.5 the factor is
            // 0.75, so a patch facing the light straight on gets 150 from a channel of 200.
            const float a = std::clamp(1.0f - fall * fall, 0.0f, 1.0f);
            const float intensity = a * f;
            // Static objects in between.
            if (RayCastNearestIgnoring(at, v, light, zTRACERAY_POLY_IGNORE)) {
                // The report belongs to the ray cast just made and must be read before another
                // one. An object that is not static casts no shadow here, because a baked shadow
                // would stay behind when it moved.
                const zCVob* blocker = GetTraceRayReport().foundVob;
                if (blocker && blocker->GetStaticVob()) continue;
            }
            // Opaque level polygons in between.
            zVECTOR3 inters;
            zCPolygon* hitPoly = nullptr;
            if (bspTree.TraceRay(at, patch.position + raise, zTRACERAY_POLY_NEAREST | zTRACERAY_POLY_IGNORE_TRANSP,
                                 inters, hitPoly, nullptr))
                continue;
            for (int c = 0; c < 3; ++c) patch.light[c] += intensity * colour[c];
            map.lit = true;
        }
    }
}

// Turns the patch sums into a texture and hands it to every polygon of the surface. An unlit map
// returns early and leaves the polygons as they were.
void zCWorld::GenerateLightmapFromPatchMap(zTPatchMap& map) {
    if (!map.lit || map.su <= 0 || map.sv <= 0) return;
    const int su = map.su, sv = map.sv;
    struct Texel {
        // A negative red marks a texel without a patch; real light is never negative, so black
        // stays distinct from empty.
        float c[3] = {-1, 0, 0};
        bool Empty() const { return c[0] < 0; }
        float Luminance() const { return kLumR * c[0] + kLumG * c[1] + kLumB * c[2]; }
    };
    std::vector<Texel> g(static_cast<size_t>(su) * sv), h(g.size());
    const auto at = [su](int x, int y) { return static_cast<size_t>(y) * su + x; };
    for (const zTPatchMap::Patch& patch : map.patches) {
        if (patch.x >= su || patch.y >= sv) continue;
        const float top = std::max({patch.light[0], patch.light[1], patch.light[2]});
        // Scales all channels by the brightest one, which keeps the hue where clipping would shift
        // it: 510, 255, 0 becomes 255, 127.5, 0.
        const float scale = top > 255.0f ? 255.0f / top : 1.0f;
        Texel& t = g[at(patch.x, patch.y)];
        for (int c = 0; c < 3; ++c) t.c[c] = patch.light[c] * scale;
    }
    // Smoothing where the neighbourhood differs noticeably.
    static const int kWeights[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int y = 0; y < sv; ++y)
        for (int x = 0; x < su; ++x) {
            float sum[3] = {0, 0, 0};
            int weight = 0;
            float lumMin = 1e30f, lumMax = -1e30f;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    // Positions outside the grid are clamped to the edge, so border texels count
                    // more than once; a corner texel weighs 9 of 16 in its own mean instead of 4.
                    const Texel& n = g[at(std::clamp(x + i, 0, su - 1), std::clamp(y + j, 0, sv - 1))];
                    if (n.Empty()) continue;
                    const int w = kWeights[j + 1][i + 1];
                    for (int c = 0; c < 3; ++c) sum[c] += n.c[c] * static_cast<float>(w);
                    weight += w;
                    lumMin = std::min(lumMin, n.Luminance());
                    lumMax = std::max(lumMax, n.Luminance());
                }
            Texel& out = h[at(x, y)];
            // Nearly even areas are copied unchanged, as are texels with almost no valid
            // neighbours. An empty texel copied this way stays empty for the next pass, while one
            // among uneven neighbours is already filled here.
            if (weight < 2 || lumMax - lumMin < 10.0f) {
                out = g[at(x, y)];
            } else {
                for (int c = 0; c < 3; ++c) out.c[c] = sum[c] / static_cast<float>(weight);
            }
        }
    // Holes take the mean of their valid neighbours, else black.
    for (int y = 0; y < sv; ++y)
        for (int x = 0; x < su; ++x) {
            // Reads h and writes g, so a filled hole never feeds the next one and the scan order
            // does not matter. The unused part of the power-of-two grid is filled this way too: a
            // blend next to the surface, black further out.
            const Texel& t = h[at(x, y)];
            if (!t.Empty()) {
                g[at(x, y)] = t;
                continue;
            }
            float sum[3] = {0, 0, 0};
            int count = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    if (i == 0 && j == 0) continue;
                    const Texel& n = h[at(std::clamp(x + i, 0, su - 1), std::clamp(y + j, 0, sv - 1))];
                    if (n.Empty()) continue;
                    for (int c = 0; c < 3; ++c) sum[c] += n.c[c];
                    ++count;
                }
            Texel& out = g[at(x, y)];
            for (int c = 0; c < 3; ++c) out.c[c] = count ? sum[c] / static_cast<float>(count) : 0.0f;
        }

    if (!zrenderer) {
        zERR_WARNING("D: zCWorld::GenerateLightmapFromPatchMap(): no renderer, no lightmap texture");
        return;
    }
    zCTexConGeneric converter;
    zTTexInfo info;
    info.format = zTEXFMT_RGB888;
    info.width = su;
    info.height = sv;
    info.mipCount = 1;
    void* bits = nullptr;
    int pitch = 0;
    if (!converter.Lock(zTEX_LOCK_WRITE) || !converter.SetTextureInfo(info) ||
        !converter.GetTextureBuffer(0, bits, pitch) || !bits) {
        zERR_FATAL("C: zCWorld::GenerateLightmapFromPatchMap() could not lock texConvert for write");
        return;
    }
    for (int y = 0; y < sv; ++y) {
        // Rows are stepped by the pitch in bytes, which may be larger than the width times 3.
        uint8_t* row = static_cast<uint8_t*>(bits) + static_cast<ptrdiff_t>(y) * pitch;
        for (int x = 0; x < su; ++x)
            for (int c = 0; c < 3; ++c)
                row[x * 3 + c] = static_cast<uint8_t>(std::clamp(std::lround(g[at(x, y)].c[c]), 0L, 255L));
    }
    converter.Unlock();
    zTTexInfo target = info;
    target.format = zCTexture::ChooseSupportedFormat(su * sv > 1024 ? zTEXFMT_PAL8 : zTEXFMT_RGB565);
    // A failed conversion is not fatal; the texture is then made from the RGB888 data.
    if (!converter.ConvertTextureFormat(target))
        zERR_WARNING("D: zCWorld::GenerateLightmapFromPatchMap(): lightmap kept as RGB888");
    zCTexture* texture = zrenderer->NewTexture();
    if (!texture) return;
    texture->SetDynamicSurfaces(true);
    CopyTextureExchange(&converter, texture);
    auto* lightmap = new zCLightMap;
    // Takes the V edge before the U edge, the reverse of the usual order.
    lightmap->SetLightMapParameters(map.origin, map.axisV, map.axisU);
    lightmap->AttachTexture(texture);
    for (zCPolygon* poly : map.polygons) poly->SetLightMap(lightmap);
    // Gives up the references held here only after the lightmap is attached to the polygons and
    // the texture to the lightmap; neither pointer may be used afterwards.
    lightmap->Release();
    texture->Release();
    ++s_lightmapsMade;
}

// Splits the polygons into surfaces and lights each as soon as it is complete. Returns the number
// of surfaces, including those that stayed dark and got no lightmap.
int zCWorld::BuildLightmapSurfaces(const zTAlignedBox3D* box) {
    zCMesh* mesh = bspTree.GetMesh();
    if (!mesh) return 0;
    const bool outdoor = bspTree.GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR;
    // Candidates in mesh order; a polygon leaves when a surface takes it.
    std::vector<zCPolygon*> candidates;
    // Holds false once a surface has taken the polygon. The vector above is not searched for it; a
    // stale entry is skipped when it is popped.
    std::unordered_map<const zCPolygon*, bool> isCandidate;
    for (int i = 0; i < mesh->GetNumPoly(); ++i) {
        zCPolygon* poly = mesh->Poly(i);
        if (poly->IsDegenerate()) continue;
        if (zCMaterial* material = poly->GetMaterial()) {
            if (material->GetFlag(zCMaterial::FLAG_NO_LIGHTMAP)) continue;
            if (zCTexture* texture = material->GetTexture()) {
                // A loaded texture is marked used; another is loaded now.
                texture->CacheIn(-1.0f);
                if (texture->HasAlpha()) continue;
            }
        }
        // Outdoors only sector polygons that are not portals get lightmaps.
        if (outdoor && (!poly->IsSectorPoly() || poly->GetPortalKind() != 0)) continue;
        // Also limits growth: a neighbour outside the box is no candidate, so no surface can take
        // it.
        if (box && !poly->GetBBox3D().IsIntersecting(*box)) continue;
        candidates.push_back(poly);
        isCandidate[poly] = true;
    }

    int surfaces = 0;
    std::vector<zCPolygon*> surface, found;
    std::vector<UVRange> ranges;
    while (!candidates.empty()) {
        zCPolygon* start = candidates.back();
        candidates.pop_back();
        if (!isCandidate[start]) continue;
        isCandidate[start] = false;
        surface.assign(1, start);
        // The frame stays that of the start polygon while the surface grows, so all ranges share
        // one coordinate system, the same one BuildPatchMap sets up later.
        const SurfaceFrame frame(start);
        const zVECTOR3 normal = start->GetNormal();
        ranges.assign(1, frame.RangeOf(start));
        UVRange total = ranges.front();
        // The list grows inside the loop, so newly taken polygons look for neighbours in turn. It
        // must be walked by index, since push_back can move the storage.
        for (size_t i = 0; i < surface.size(); ++i) {
            zCPolygon* p = surface[i];
            zTAlignedBox3D around = p->GetBBox3D();
            // Slightly larger than the polygon, so that neighbours touching only its border are
            // gathered as well.
            around.ScaleAroundCenter(1.01f);
            found.clear();
            bspTree.GatherPolysInBox(around, found);
            for (zCPolygon* c : found) {
                if (c == p) continue;
                auto it = isCandidate.find(c);
                if (it == isCandidate.end() || !it->second) continue;
                // Compared with the start polygon and not with p, so a gently curved wall cannot
                // bend away step by step. 0.7 allows about 45 degrees.
                if (c->GetNormal() * normal < 0.7f) continue;
                bool touches = false;
                for (int k = 0; k < p->GetNumVertices() && !touches; ++k)
                    touches = c->ContainsVertex(p->GetPolyVertex(k));
                if (!touches) continue;
                // Polygons that overlap when projected would share texels and take each other's
                // light. The range test spares most of the costlier exact tests.
                const UVRange r = frame.RangeOf(c);
                bool overlaps = false;
                for (size_t s = 0; s < surface.size() && !overlaps; ++s)
                    overlaps = ranges[s].Overlaps(r) && c->OverlapsProjected(*surface[s], normal);
                if (overlaps) continue;
                // Tried on a copy, so a polygon that would make the surface too large changes
                // nothing and remains a candidate for another surface.
                UVRange grown = total;
                grown.Merge(r);
                zTLightmapRect rect;
                FitFromRange(grown, s_lightmapPatchSize, rect);
                if (!rect.fits) continue;
                surface.push_back(c);
                ranges.push_back(r);
                total = grown;
                it->second = false;
            }
        }
        zTPatchMap* map = BuildPatchMap(surface);
        if (map) {
            LightPatchMap(*map);
            GenerateLightmapFromPatchMap(*map);
            FreePatchMap(map);
        }
        ++surfaces;
    }
    // Has to wait until every surface has its lightmap, as it works on the mesh as a whole.
    mesh->PostProcessLightmaps();
    return surfaces;
}

// Without a compiled tree and its mesh nothing is changed and the result is false. Otherwise it is
// true, even when no light reached any surface.
bool zCWorld::GenerateLightmaps(int quality, const zTAlignedBox3D* box) {
    zCMesh* mesh = bspTree.GetMesh();
    if (!compiled || !mesh) return false;
    mesh->BuildPointerArrays();
    lightmapLights.clear();
    CollectStaticLights(&globalVobTree, lightmapLights);
    s_lightmapsMade = 0;
    // Smaller patches give finer shadows but more rays. A wall of 400 units starting on a patch
    // border takes 7 cells in a side of 8 at 62.5, 8 cells at 50 and 16 at 25.
    s_lightmapPatchSize = quality < 2 ? 62.5f : quality == 2 ? 50.0f : 25.0f;
    // A full run drops all old lightmaps and the flag first, so the flag set at the end reflects
    // this run alone.
    if (!box) {
        for (int i = 0; i < mesh->GetNumPoly(); ++i) mesh->Poly(i)->SetLightMap(nullptr);
        mesh->hasLightmaps = 0;
    }
    BuildLightmapSurfaces(box);
    // Lightmaps outside a box stay.
    mesh->hasLightmaps = (s_lightmapsMade > 0 || mesh->hasLightmaps) ? 1 : 0;
    // These are plain pointers to lights in the world; keeping them would leave them dangling once
    // a light is deleted.
    lightmapLights.clear();
    useLightmaps = 1;
    return true;
}
