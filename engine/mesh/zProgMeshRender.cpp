// Level-of-detail selection and drawing of progressive meshes: how many
// vertices are drawn follows the object's projected size, the mesh's
// strength and two global controls; meshes are drawn from their static
// vertex buffer (with or without detail reduction) or through the shared
// dynamic buffer (geomorphing, wind, swelling, scaling, subdivision).
#include "engine/foundation/zError.h"
#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zOption.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zProgMesh.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zTexture.h"
#include "engine/render/zVertexBuffer.h"
#include "engine/render/zVobLightSet.h"
#include "engine/sky/zSky.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <memory>

// Chooses how detailed a progressive mesh is drawn and sends its sub-meshes to the renderer.
// Render decides between a wind draw and a plain one and hands both to RenderProgMesh. There
// SelectLod turns projected size into vertex counts, GetSubMeshCounts turns those into triangles
// and wedges, and BuildRemap leads triangles to the wedges that remain. The static path reuses the
// mesh's own buffer; the dynamic one writes fresh vertices from a camera-space table. Wind, detail
// controls and the camera-space tables are shared by all meshes, so a value set for one draw stays
// until it is overwritten.
float zCProgMeshProto::s_globalLodOverride = -1.0f;
float zCProgMeshProto::s_globalLodFactor = 1.0f;
int zCProgMeshProto::s_subdivEnabled = 0;
int zCProgMeshProto::s_markMaterials = 0;
int zCProgMeshProto::s_meshesDrawn = 0;
// Flips its sign from one draw to the next, so opaque meshes alternate in direction. Partial alpha
// sets it to 1 just before the flip, which gives -1 and the backward order.
int zCProgMeshProto::s_subMeshOrder = 1;
zVECTOR3 zCProgMeshProto::s_windDir(0, 0, 0);
float zCProgMeshProto::s_windAmplitude = 0.0f;
int zCProgMeshProto::s_windMode = 0;

namespace {

constexpr uint32_t kFormat = zVBUFFER_VERTFORMAT_XYZ | zVBUFFER_VERTFORMAT_NORMAL | zVBUFFER_VERTFORMAT_TEXUV1;
constexpr float kHalfPi = 1.5707963f;
constexpr float kPi = 3.14159265f;

// Stays null when InitModule ran without a renderer; RenderProgMesh then takes the static path
// even when asked for the dynamic one.
std::unique_ptr<zCVertexBufferDyn> s_dynamicBuffer;
int s_smoothModelRootNode = 1;

// Triangles (local corners 0-2, edge midpoints 3-5) of each subdivision case.
const int kSubdivTris[8][4][3] = {
    {{0, 1, 2}},
    {{0, 1, 5}, {1, 2, 5}},
    {{0, 1, 4}, {4, 2, 0}},
    {{0, 1, 4}, {4, 2, 5}, {0, 4, 5}},
    {{0, 3, 2}, {1, 2, 3}},
    {{0, 3, 5}, {1, 5, 3}, {1, 2, 5}},
    {{0, 4, 2}, {0, 3, 4}, {3, 1, 4}},
    {{3, 4, 5}, {0, 3, 5}, {1, 4, 3}, {2, 5, 4}},
};
// Rows in use per case, one more than the number of split edges: case 5 (4 + 1) splits edges 0 and
// 2 and gives 3 triangles. The remaining rows are zero-filled and must not be read.
const int kSubdivCount[8] = {1, 2, 2, 3, 2, 3, 3, 4};

struct VertexOut {
    zVECTOR3 position;
    zVECTOR3 normal;
    zVECTOR2 uv;
};

// Lays a vertex out as kFormat wants it: position at byte 0, normal at 12, texture coordinates at
// 24. With no memory to write to or an index out of range the vertex is dropped.
void WriteVertex(zCVertexBuffer* buffer, int index, const VertexOut& v) {
    if (!buffer || !buffer->basePtr || buffer->stride <= 0 || index < 0 || index >= buffer->numVertex) return;
    uint8_t* p = buffer->basePtr + static_cast<size_t>(index) * static_cast<size_t>(buffer->stride);
    std::memcpy(p, &v.position, 12);
    std::memcpy(p + 12, &v.normal, 12);
    std::memcpy(p + 24, &v.uv, 8);
}

zVECTOR3 Lerp(const zVECTOR3& a, const zVECTOR3& b, float t) { return a + (b - a) * t; }

// The colour textures of the material marking, in sub-mesh order.
const char* const kMarkerNames[] = {"RED.TGA",   "BLUE.TGA",  "GREEN.TGA", "YELLOW.TGA",
                                    "WHITE.TGA", "BROWN.TGA", "BLACK.TGA"};
constexpr int kNumMarkers = 7;

std::vector<zCTexture*>& MarkerTextures() {
    static std::vector<zCTexture*> textures;
    return textures;
}

// While marking is on, sub-meshes 0..6 show the marker textures instead of
// their own; the destructor gives every material its texture back.
class MarkerExchange {
public:
    MarkerExchange(zTProgMeshSubMesh* subMeshes, int numSubMeshes, bool on) {
        if (!on) return;
        const std::vector<zCTexture*>& markers = zCProgMeshProto::GetMarkerTextures();
        const int n = std::min({numSubMeshes, kNumMarkers, static_cast<int>(markers.size())});
        for (int i = 0; i < n; ++i) {
            zCMaterial* m = subMeshes[i].material;
            if (!m || !markers[static_cast<size_t>(i)]) continue;
            exchanged.push_back({m, m->ExchangeTexture(markers[static_cast<size_t>(i)])});
        }
    }
    ~MarkerExchange() {
        // Backwards, because two sub-meshes may share a material: the first exchange saved its
        // real texture, the second saved the first marker, so the real one has to go back last.
        for (auto it = exchanged.rbegin(); it != exchanged.rend(); ++it) it->first->ExchangeTexture(it->second);
    }
    MarkerExchange(const MarkerExchange&) = delete;
    MarkerExchange& operator=(const MarkerExchange&) = delete;

private:
    std::vector<std::pair<zCMaterial*, zCTexture*>> exchanged;
};

// One sub-mesh draw: environment mapping follows the object's brightness
// for the draw only.
void DrawSubMesh(zCVertexBuffer* buffer, int first, int count, const std::vector<uint16_t>& indices,
                 zCMaterial* material, int inSector, float envScale) {
    if (!buffer || indices.empty()) return;
    const bool scaleEnv = material && material->GetFlag(zCMaterial::FLAG_ENV_MAPPING) &&
                          material->environmentalMappingStrength > 0.0f && envScale != 1.0f;
    const float envStrength = material ? material->environmentalMappingStrength : 0.0f;
    // The material may serve other sub-meshes as well, so its strength is altered for one call and
    // put back right after. With strength 0.8 and scale 0.5 the draw sees 0.4.
    if (scaleEnv) material->environmentalMappingStrength = envStrength * envScale;
    zrenderDispatcher.DrawMaterialVertexBuffer(buffer, first, count, indices.data(), static_cast<int>(indices.size()),
                                               material, inSector);
    if (scaleEnv) material->environmentalMappingStrength = envStrength;
}

}  // namespace

const std::vector<zCTexture*>& zCProgMeshProto::GetMarkerTextures() {
    std::vector<zCTexture*>& textures = MarkerTextures();
    textures.resize(kNumMarkers, nullptr);
    // A texture the texture system could not give yet is asked for again.
    for (int i = 0; i < kNumMarkers; ++i)
        if (!textures[static_cast<size_t>(i)])
            textures[static_cast<size_t>(i)] = zCTexture::LoadByName(zSTRING(kMarkerNames[i]));
    return textures;
}

float zCProgMeshProto::GetEnvMappingScale(const zTRenderContext& ctx) {
    if (!ctx.vob) return 1.0f;
    const zRGBA c = ctx.vob->GetCombinedLightColor();
    // The weights add up to 1, so an even grey of 51 gives 51 / 255 = 0.2 and white gives 1.
    return (0.299f * c.r + 0.587f * c.g + 0.114f * c.b) / 255.0f;
}

std::vector<zVECTOR3>& zCProgMeshProto::CamPositionTable() {
    static std::vector<zVECTOR3> table;
    return table;
}

// Read when RenderProgMesh subdivides and finds at least one entry per position. The normals are
// used as they stand, so they must already be in camera space.
std::vector<zVECTOR3>& zCProgMeshProto::CamNormalTable() {
    static std::vector<zVECTOR3> table;
    return table;
}

bool zCProgMeshProto::WouldSubdivide(float fraction) const {
    return s_subdivEnabled && fraction >= 1.0f && numSubMeshes > 0 && subMeshes[0].triEdges.num > 0;
}

int zCProgMeshProto::SubdivTriangles(int caseIndex, int out[4][3]) {
    if (caseIndex < 0 || caseIndex > 7) return 0;
    for (int i = 0; i < kSubdivCount[caseIndex]; ++i)
        for (int k = 0; k < 3; ++k) out[i][k] = kSubdivTris[caseIndex][i][k];
    return kSubdivCount[caseIndex];
}

void zCProgMeshProto::SetGlobalLodStrength(float value) {
    value = std::clamp(value, 0.0f, 1.0f);
    // 0 gives 1.15, 0.5 gives 0.85 and 1 gives 0.55. The factor ends up in the divisor of
    // ComputeLodFraction, so a higher strength draws more vertices.
    s_globalLodFactor = 1.15f - 0.6f * value;
}

void zCProgMeshProto::SetWind(const zVECTOR3& direction, float amplitude, int mode) {
    s_windDir = direction;
    s_windAmplitude = amplitude;
    s_windMode = mode;
}

void zCProgMeshProto::InitModule() {
    s_meshesDrawn = 0;
    if (zrenderer) s_dynamicBuffer = std::make_unique<zCVertexBufferDyn>(kFormat, kMaxRemapWedges);
    if (zoptions) {
        s_subdivEnabled = zoptions->GetBool(zSTRING("ENGINE"), "zSubdivSurfacesEnabled", false) ? 1 : 0;
        s_smoothModelRootNode =
            zoptions->GetBool(zSTRING("ENGINE"), "zSmoothModelRootNode", s_smoothModelRootNode != 0) ? 1 : 0;
    }
}

void zCProgMeshProto::CleanupModule() {
    s_meshesDrawn = 0;
    s_dynamicBuffer.reset();
    for (zCTexture* t : MarkerTextures())
        if (t) t->Release();
    MarkerTextures().clear();
}

// Gives the share of detail wanted: below 1 the mesh is reduced, from 1 on it is whole, and up to
// 4 more edges are subdivided if that is enabled. Without a camera object or a drawn object it is
// 1.
float zCProgMeshProto::ComputeLodFraction(const zTRenderContext& ctx) const {
    if (numSubMeshes <= 0) return 0.0f;
    const zVECTOR3 ext = bbox.GetExtent();
    const float r = 0.5f * std::max({ext.x, ext.y, ext.z});
    const float strength = s_globalLodOverride >= 0.0f ? s_globalLodOverride : lodStrength;
    const float n = static_cast<float>(subMeshes[0].lodSteps.num);
    const float u = n * s_globalLodFactor * strength * 0.001306f;
    zCVob* camVob = ctx.cam ? ctx.cam->GetCameraVob() : nullptr;
    if (!camVob || !ctx.vob) return 1.0f;
    const zVECTOR3 d = camVob->GetWorldPos() - ctx.vob->GetWorldPos();
    // Distances stay squared here, so lodDistanceOffset counts as a squared length too. With the
    // camera inside the radius D is not positive, and the square root below must not be reached; 4
    // is the fraction at which subdivision splits all edges.
    const float D = d.LengthSquared() - lodDistanceOffset - r * r;
    if (D <= 0.0f || u <= 0.0f) return 4.0f;
    float fovX = 0, fovY = 0;
    ctx.cam->GetFieldOfViewXY(fovX, fovY);
    const float fovDegrees = fovY;  // the camera reports degrees
    if (fovDegrees <= 0.0f) return 4.0f;
    // With 100 steps and both strength factors 1, u is 0.1306. A radius of 50 at root D = 1000,
    // 600 lines and 60 degrees then gives 0.05 * 600 / (0.1306 * 60) * 0.25, about 0.96; twice the
    // distance halves it.
    return (1.0f / std::sqrt(D)) * static_cast<float>(ctx.cam->viewportHeight) * r / (u * fovDegrees) * 0.25f;
}

// Returns false when nothing should be drawn. lod.fraction keeps its uncapped value, because
// subdivision needs the part above 1, while the vertex counts use it capped at 1.
bool zCProgMeshProto::SelectLod(const zTRenderContext& ctx, zTProgMeshLod& lod) const {
    lod.fraction = ComputeLodFraction(ctx);
    const float f = std::min(lod.fraction, 1.0f);
    const int n = numSubMeshes > 0 ? subMeshes[0].lodSteps.num : 0;
    if (numSubMeshes <= 0 || n <= 1 || (ctx.vob && ctx.vob->CharacterKind() == 1)) {
        lod.morph = 1.0f;
        if (numSubMeshes <= 0) {
            lod.numVertices = lod.numVerticesLow = 0;
            return false;
        }
        lod.numVertices = lod.numVerticesLow = positions.num;
        return true;
    }
    // lodMinVertices holds the count up for distant objects. It may exceed n - 1, hence the cap
    // below; with fewer than 3 vertices no triangle is left.
    const float x = std::max(static_cast<float>(n - 1) * f, static_cast<float>(lodMinVertices));
    if (x < 3.0f) return false;
    lod.numVertices = std::min(static_cast<int>(std::lrint(x)), n - 1);
    lod.morph = 1.0f;
    const float g = static_cast<float>(n) * lodMorphFraction;
    if (lodMorphFraction <= 0.0f || g < 1.0f) {
        lod.numVerticesLow = lod.numVertices;
        return true;
    }
    // Splits the range into bands of g vertices and rounds up to the top of the band that holds x.
    // With n = 100, g = 20 and x = 50 this is ceil(2.53) = 3, so 60 vertices are present, 40 are
    // the coarser level and morph is 0.5. Within a band only morph changes, and the next band
    // starts where this one ended.
    const float steps = std::ceil(x * static_cast<float>(n) / (g * static_cast<float>(n - 1)));
    lod.numVertices = std::min(static_cast<int>(std::lrint(g * steps)), n - 1);
    lod.numVerticesLow = std::max(static_cast<int>(std::lrint(static_cast<float>(lod.numVertices) - g)), 0);
    const int span = lod.numVertices - lod.numVerticesLow;
    lod.morph = span > 0
                    ? std::clamp((x - static_cast<float>(lod.numVerticesLow)) / static_cast<float>(span), 0.0f, 1.0f)
                    : 1.0f;
    return true;
}

bool zCProgMeshProto::GetSubMeshCounts(int s, const zTProgMeshLod& lod, int& tris, int& wedgesPresent,
                                       int& wedgesLow) const {
    const zTProgMeshSubMesh& m = subMeshes[s];
    const int n = subMeshes[0].lodSteps.num;
    if (m.lodSteps.num <= 0) return false;
    // The steps are indexed by vertex count. The coarser wedge count is capped at the present one,
    // so the range of wedges to morph never runs backwards.
    if (n > 1) {
        const int hi = std::clamp(lod.numVertices, 0, m.lodSteps.num - 1);
        const int lo = std::clamp(lod.numVerticesLow, 0, m.lodSteps.num - 1);
        tris = m.lodSteps[hi].numTris;
        wedgesPresent = m.lodSteps[hi].numWedges;
        wedgesLow = std::min(static_cast<int>(m.lodSteps[lo].numWedges), wedgesPresent);
    } else {
        tris = m.lodSteps[0].numTris;
        wedgesPresent = wedgesLow = m.lodSteps[0].numWedges;
    }
    return true;
}

void zCProgMeshProto::BuildRemap(int s, int tris, int wedgesPresent, std::vector<uint16_t>& remap,
                                 std::vector<uint16_t>& indices) const {
    const zTProgMeshSubMesh& m = subMeshes[s];
    remap.resize(static_cast<size_t>(m.wedges.num));
    for (int j = 0; j < m.wedges.num; ++j) {
        int x = j;
        // Parents always lie below their child, so the walk ends.
        while (x >= wedgesPresent && x < m.wedgeParents.num) {
            const uint16_t p = m.wedgeParents[x];
            if (p == 0xFFFF) break;
            x = p;
        }
        remap[static_cast<size_t>(j)] = static_cast<uint16_t>(x);
    }
    indices.clear();
    for (int t = 0; t < tris && t < m.triangles.num; ++t) {
        const zTProgMeshTriangle tr = m.triangles[t];
        const uint16_t a = remap[tr.wedge[0]], b = remap[tr.wedge[1]], c = remap[tr.wedge[2]];
        // A corner that does not resolve to a present wedge drops the triangle.
        if (a >= wedgesPresent || b >= wedgesPresent || c >= wedgesPresent) continue;
        if (a == b || b == c || a == c) continue;
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }
}

// Works per position, not per wedge, and in object space until the last step: wind, swelling,
// scaling, then the matrix. Scaling therefore enlarges the swelling as well. A null matrix leaves
// the result in object space.
void zCProgMeshProto::TransformPositions(const zMATRIX4* toCamera, int flags, float fatness, float scale,
                                         std::vector<zVECTOR3>& out) const {
    out.resize(static_cast<size_t>(positions.num));
    const zVECTOR3 ext = bbox.GetExtent();
    const bool wind = (flags & 8) && s_windMode != 0;
    zVECTOR3 windVec = s_windDir * s_windAmplitude;
    if (wind && s_windMode == 2) windVec = zVECTOR3(0.5f * windVec.x, 0.4f * (windVec.x + windVec.y), 0.5f * windVec.z);
    for (int i = 0; i < positions.num; ++i) {
        const zVECTOR3 p = positions[i];
        zVECTOR3 v = p;
        if (wind) {
            // Height within the box, 0 to 1. The term 1 - cos(hy * pi / 2) is 0 at the foot, about
            // 0.29 at half height and 1 at the top, so the mesh bends while its base stays put. A
            // box without height does not move.
            const float hy = ext.y > 0 ? (p.y - bbox.mins.y) / ext.y : 0.0f;
            if (s_windMode == 2) {
                const float hx = ext.x > 0 ? (p.x - bbox.mins.x) / ext.x : 0.0f;
                const float hz = ext.z > 0 ? (p.z - bbox.mins.z) / ext.z : 0.0f;
                v += windVec * ((1.0f - zTableCos(hy * kHalfPi)) * hx * (1.0f - zTableCos(hz * kHalfPi)));
            } else {
                v += windVec * (1.0f - zTableCos(hy * kHalfPi));
            }
        }
        // Swelling and scaling have no effect in wind mode 2.
        if (!(wind && s_windMode == 2)) {
            if (fatness != 0.0f && i < positionNormals.num) v += positionNormals[i] * fatness;
            if (scale != 1.0f) v = v * scale;
        }
        out[static_cast<size_t>(i)] = toCamera ? (*toCamera) * v : v;
    }
}

// Takes the wind draw only when mode, outdoor sky, strength and wind query all agree, the object
// is near enough and the amplitude is not 0. Otherwise the mesh goes down the static path with
// flags 0.
bool zCProgMeshProto::Render(zTRenderContext& ctx) {
    zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    const int mode = ctx.windAniMode;
    zVECTOR3 wind;
    if ((mode == 1 || mode == 2) && sky && dynamic_cast<zCSkyControler_Outdoor*>(sky) &&
        ctx.windAniModeStrength != 0.0f && sky->QueryWindVector(wind, mode)) {
        float amplitude = ctx.windAniModeStrength;
        if (amplitude > 5.0f) amplitude = 5.0f;
        else if (amplitude > 0.0f && amplitude < 0.1f) amplitude = 0.1f;
        float farDist = GetLodFarDistance();
        if (ctx.world) farDist = std::min(farDist, ctx.world->GetVobFarClipZ());
        if (ctx.cam) farDist = std::min(farDist, ctx.cam->GetFarClipDistance());
        // With farDist 1000 the limits are 650 and 390. Between them the cosine factor falls from
        // 1 to 0 and is 0.5 at 520, so the sway fades out instead of stopping at a line.
        const float outer = 0.65f * farDist, inner = 0.6f * outer;
        bool useWind = true;
        if (ctx.distance < inner) amplitude = 1.0f;
        else if (ctx.distance > outer) useWind = false;
        else amplitude *= (1.0f + zTableCos(kPi * (ctx.distance - inner) / (outer - inner))) / 2.0f;
        if (useWind && amplitude != 0.0f) {
            SetWind(wind, amplitude, mode);
            // 11 is 1 + 2 + 8: transform the positions now, use the dynamic buffer, apply the wind
            // just set.
            return RenderProgMesh(ctx, 11, nullptr, nullptr, 0.0f, 1.0f) != 0;
        }
    }
    return RenderProgMesh(ctx, 0, nullptr, nullptr, 0.0f, 1.0f) != 0;
}

// Flag 1 refills the camera-space table, 2 asks for the dynamic buffer, 4 keeps the static path
// from setting the object matrix, and 8 lets the wind act. A level passed in is taken without
// SelectLod. The result is 0 when the mesh is turned away or a buffer cannot be locked; fatness
// and scale count on the dynamic path only.
int zCProgMeshProto::RenderProgMesh(zTRenderContext& ctx, int flags, zTProgMeshLod* lodIn, zTVobLightSet* lightSet,
                                    float fatness, float scale) {
    if (positions.num >= kMaxDrawPositions) return 0;
    ++s_meshesDrawn;
    zTProgMeshLod lod;
    if (lodIn) {
        lod = *lodIn;
    } else if (!SelectLod(ctx, lod)) {
        return 0;
    }
    if (lod.numVertices < 3 && !(numSubMeshes > 0 && subMeshes[0].lodSteps.num <= 1)) return 0;
    if (numSubMeshes <= 0) return 0;
    zCViewCamera* cam = ctx.cam;

    // Lights: the caller's set, else the object's own (cheap when the mesh
    // asks for it or is drawn small).
    zTVobLightSet ownLights;
    if (!lightSet) {
        lightSet = &ownLights;
        ownLights.objectToCamera = cam ? cam->GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA) : zMATRIX4::Identity;
        ownLights.farLighting = (fullLighting == 0 || lod.fraction < 0.4f) ? 1 : 0;
        ownLights.CollectLights(ctx);
        if (cam) ownLights.TransformToCamera(cam->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA));
    }
    // Lives until the function returns, so the materials get their textures back after the last
    // draw and after a failed lock alike.
    const MarkerExchange markers(subMeshes.get(), numSubMeshes, s_markMaterials != 0);
    // Objects drawn with partial alpha draw their sub-meshes last to first.
    if (zrenderDispatcher.objectAlpha < 255) s_subMeshOrder = 1;
    s_subMeshOrder = -s_subMeshOrder;
    const bool forwards = s_subMeshOrder > 0;
    auto order = [&](int i) { return forwards ? i : numSubMeshes - 1 - i; };
    const zCPolygon* ground = ctx.vob ? ctx.vob->GetFloorPolygon() : nullptr;
    const int inSector = ground && ground->IsSectorPoly() ? 1 : 0;
    const float envScale = GetEnvMappingScale(ctx);

    const bool dynamicPath = (flags & 2) != 0;
    const bool hasLod = subMeshes[0].lodSteps.num > 1;
    std::vector<uint16_t> remap, indices;

    if (!dynamicPath || !s_dynamicBuffer) {
        // Static paths.
        const bool pushed = cam && !(flags & 4) && ctx.vob;
        if (pushed) {
            cam->PushMatrix(zCAM_TRAFO_OBJECT_TO_WORLD);
            cam->SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_WORLD, ctx.vob->trafoOSToWS);
        }
        lightSet->ActivateLights();
        if (!vertexBuffer) CreateVertexBuffer();
        if (vertexBuffer && vertexBuffer->IsLocked()) zvertexBufferMan.CloseAll();
        for (int i = 0; i < numSubMeshes; ++i) {
            const int s = order(i);
            const zTProgMeshSubMesh& m = subMeshes[s];
            int tris = 0, wp = 0, wl = 0;
            // Nothing is left out in this case, so the triangles go out with their own wedge
            // numbers. A sub-mesh with more than kMaxRemapWedges wedges is drawn whole at any
            // distance.
            const bool full = !hasLod || lod.fraction >= 1.0f || m.wedges.num > kMaxRemapWedges;
            if (full) {
                indices.clear();
                for (int t = 0; t < m.triangles.num; ++t) {
                    const zTProgMeshTriangle tr = m.triangles[t];
                    indices.insert(indices.end(), {tr.wedge[0], tr.wedge[1], tr.wedge[2]});
                }
                wp = m.wedges.num;
            } else {
                if (!GetSubMeshCounts(s, lod, tris, wp, wl) || tris <= 0) continue;
                BuildRemap(s, tris, wp, remap, indices);
            }
            DrawSubMesh(vertexBuffer, m.vbStart, wp, indices, m.material, inSector, envScale);
        }
        if (pushed) cam->PopMatrix(zCAM_TRAFO_OBJECT_TO_WORLD);
        return 1;
    }

    // Dynamic paths: vertices in camera space.
    std::vector<zVECTOR3>& camPos = CamPositionTable();
    zMATRIX4 toCamera = zMATRIX4::Identity;
    if (cam) toCamera = cam->GetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA);
    // Without flag 1 the table is used as found, so the caller must have filled it for this mesh;
    // the size test only catches a table that is too short.
    if ((flags & 1) || static_cast<int>(camPos.size()) < positions.num)
        TransformPositions(&toCamera, flags, fatness, scale, camPos);
    // The vertices are already in camera space, so an object matrix left in place would transform
    // them twice. The loop below leaves by break, not return, so that the matching pop is reached.
    if (cam) {
        cam->PushMatrix(zCAM_TRAFO_OBJECT_TO_CAMERA);
        cam->SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_CAMERA, zMATRIX4::Identity);
    }
    lightSet->ActivateLights();
    // Normals turn with the light set's object-to-camera rotation.
    const zMATRIX4 normalToCamera = lightSet->objectToCamera;
    const bool subdiv = WouldSubdivide(lod.fraction);
    const std::vector<zVECTOR3>& camNormals = CamNormalTable();
    const bool normalsGiven = subdiv && static_cast<int>(camNormals.size()) >= positions.num;
    int result = 1;
    for (int i = 0; i < numSubMeshes && result; ++i) {
        const int s = order(i);
        const zTProgMeshSubMesh& m = subMeshes[s];
        int tris = 0, wp = 0, wl = 0;
        if (!GetSubMeshCounts(s, lod, tris, wp, wl) || tris <= 0) continue;
        if (m.wedges.num > kMaxRemapWedges) continue;  // too large for the shared buffer
        auto turn = [&](const zVECTOR3& n) { return cam ? normalToCamera.TransformDirection(n) : n; };
        if (subdiv) {
            // The first k edges get a midpoint. With 200 edges a fraction of 1 splits 50, 2 splits
            // 100 and 4 or more splits all, so detail grows step by step as the object comes
            // nearer.
            const int k = static_cast<int>(
                std::lrint(std::clamp(0.25f * lod.fraction, 0.0f, 1.0f) * static_cast<float>(m.edges.num)));
            if (wp + k > kMaxRemapWedges) continue;
            int first = 0;
            if (!s_dynamicBuffer->Lock(wp + k, first)) {
                result = 0;
                break;
            }
            zCVertexBuffer* vb = s_dynamicBuffer->GetVertexBuffer();
            for (int w = 0; w < wp; ++w) {
                const zTProgMeshWedge x = m.wedges[w];
                WriteVertex(vb, first + w, {camPos[x.position], turn(x.normal), x.texUV});
            }
            for (int e = 0; e < k; ++e) {
                const zTProgMeshEdge ed = m.edges[e];
                const zTProgMeshWedge a = m.wedges[ed.wedge[0]], b = m.wedges[ed.wedge[1]];
                zVECTOR3 na(0, 0, 0), nb(0, 0, 0);
                if (normalsGiven) {
                    na = camNormals[a.position];
                    nb = camNormals[b.position];
                } else if (positionNormals.num) {
                    na = turn(positionNormals[a.position]);
                    nb = turn(positionNormals[b.position]);
                }
                // The midpoint is pushed along the averaged normals by the edge's score, which
                // curves the surface; with zero normals it stays on the straight edge.
                const zVECTOR3 mid =
                    (camPos[a.position] + camPos[b.position]) * 0.5f + (na + nb) * 0.5f * m.edgeScores[e];
                WriteVertex(vb, first + wp + e, {mid, turn((a.normal + b.normal) * 0.5f), (a.texUV + b.texUV) * 0.5f});
            }
            indices.clear();
            for (int t = 0; t < tris; ++t) {
                const zTProgMeshTriangle tr = m.triangles[t];
                if (tr.wedge[0] >= wp || tr.wedge[1] >= wp || tr.wedge[2] >= wp) continue;
                const zTProgMeshTriEdges te = m.triEdges[t];
                // An edge numbered k or higher has no vertex behind its midpoint index, and case c
                // selects only triangles that leave it out. Edges 3, 7 and 12 with k = 10 give c =
                // 4 + 2 = 6, which uses midpoints 3 and 4.
                const int local[6] = {tr.wedge[0],     tr.wedge[1],     tr.wedge[2],
                                      wp + te.edge[0], wp + te.edge[1], wp + te.edge[2]};
                const int c = 4 * (te.edge[0] < k) + 2 * (te.edge[1] < k) + (te.edge[2] < k);
                int split[4][3];
                const int pieces = zCProgMeshProto::SubdivTriangles(c, split);
                for (int j = 0; j < pieces; ++j)
                    for (int q = 0; q < 3; ++q) indices.push_back(static_cast<uint16_t>(local[split[j][q]]));
            }
            s_dynamicBuffer->Unlock();
            DrawSubMesh(vb, first, wp + k, indices, m.material, inSector, envScale);
            continue;
        }
        BuildRemap(s, tris, wp, remap, indices);
        int first = 0;
        if (!s_dynamicBuffer->Lock(wp, first)) {
            result = 0;
            break;
        }
        zCVertexBuffer* vb = s_dynamicBuffer->GetVertexBuffer();
        for (int w = 0; w < wp; ++w) {
            const zTProgMeshWedge x = m.wedges[w];
            // Wedges below wl exist at both levels, so they have nothing to morph from.
            if (w < wl) {
                WriteVertex(vb, first + w, {camPos[x.position], turn(x.normal), x.texUV});
                continue;
            }
            // Morph from the ancestor present at the coarser level.
            int anc = w;
            while (anc >= wl && anc < m.wedgeParents.num && m.wedgeParents[anc] != 0xFFFF) anc = m.wedgeParents[anc];
            // A chain that ends too early has no ancestor at the coarser level; the wedge then
            // blends with itself and stays in place.
            if (anc >= wl) anc = w;
            // At morph 0 the wedge sits exactly on its ancestor and at 1 in its own place, so a
            // newly added wedge appears without a jump.
            const zTProgMeshWedge a = m.wedges[anc];
            WriteVertex(vb, first + w,
                        {Lerp(camPos[a.position], camPos[x.position], lod.morph),
                         turn(Lerp(a.normal, x.normal, lod.morph)), a.texUV + (x.texUV - a.texUV) * lod.morph});
        }
        s_dynamicBuffer->Unlock();
        DrawSubMesh(vb, first, wp, indices, m.material, inSector, envScale);
    }
    if (cam) cam->PopMatrix(zCAM_TRAFO_OBJECT_TO_CAMERA);
    return result;
}
