// Level drawing, object drawing and the visibility walk of the BSP tree:
// each frame the walk draws the leafs the camera sees, lights and queues
// their polygons, and collects the objects and lights to draw.
#include "engine/spatial/zBspRender.h"
#include "engine/audio/zSound.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/render/zLensFlare.h"
#include "engine/render/zRenderDispatcher.h"
#include "engine/render/zRenderer.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/spatial/zWaveField.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

// Draws one frame of the level for a BSP tree and gathers the objects and lights to draw after it.
// Render stamps the frame, picks the indoor or the outdoor walk by treeMode, and the walk goes
// from nodes to leafs to RenderPolygon, which animates, lights, clips and hands on a polygon.
// Polygons, objects, lights and leafs carry the number of the frame that last touched them, so
// s_frameStamp must be set before the walk and frameCounter advanced after it. Leafs fill
// frameVobList and frameLightList, which are worked off once the level polygons are out. The light
// lists A and B are shared state: they hold the lights of the leaf being drawn, so
// CollectLeafLights has to run before that leaf's polygons.
int32_t zCBspTree::s_viewerLightRange = 7000;
bool zCBspTree::s_waveAniEnabled = true;
bool zCBspTree::s_tnlEnabled = true;
bool zCBspTree::s_showPortals = false;
bool zCBspTree::s_showLightVobs = false;
bool zCBspTree::s_renderVobs = true;
bool zCBspTree::s_showHelperVisuals = false;
bool zCBspTree::s_ambientVobsEnabled = true;
bool zCBspTree::s_skyRenderFirst = true;
int zCBspTree::s_skyRelightFrames = 2;
zCFrameTimer* zCBspTree::s_frameTimer = nullptr;
namespace {

// The water effects: a particle effect of that name on an object of its own
// in the camera's world, marked as an underwater effect under water.
void SpawnParticleEffect(const char* name, const zVECTOR3& position, bool underwater) {
    // Without an active camera, a camera object or a world around it there is nowhere to put the
    // effect, and the call does nothing.
    const zCViewCamera* camera = zCViewCamera::activeCam;
    zCVob* cameraVob = camera ? camera->GetCameraVob() : nullptr;
    zCWorld* world = cameraVob ? cameraVob->GetHomeWorld() : nullptr;
    if (!world) return;
    zCVob* carrier = nullptr;
    zCParticleFX* effect = zCParticleFX::NewOnCarrier(position, carrier);
    effect->SetUnderwaterOnly(underwater);
    // The carrier enters the world only when the emitter name was found and started. The two
    // releases below drop the references held here in both cases, so a failed start leaves nothing
    // in the world.
    if (effect->AssignEmitterByNameAndStart(name, 0)) world->InsertVob(carrier);
    effect->Release();
    carrier->Release();
}

}  // namespace

// SpawnWaterEffect tests this pointer before it calls, so setting it to null turns the water
// effects off.
zCBspTree::SpawnEffectFunc zCBspTree::s_spawnEffect = &SpawnParticleEffect;
int zCBspTree::s_lastStartSector = -1;
zCBspTree::DebugPrintFunc zCBspTree::s_debugPrint = nullptr;

namespace {
// The walk's own printer, else the screen text writer the engine installs
// for its debug texts.
void DebugPrint(int x, int y, const zSTRING& text) {
    if (zCBspTree::s_debugPrint) zCBspTree::s_debugPrint(x, y, text);
    else if (zCModel::s_debugPrinter) zCModel::s_debugPrinter(x, y, text);
}
}  // namespace

namespace {

// Estimates a length without a square root: the largest component counts 0.9375 and the other two
// 0.375 each. (3, 4, 0) gives 3.75 + 1.125 = 4.875 instead of 5, and a vector along one axis comes
// out at 0.9375 of its length. Cosines divided by this value can therefore exceed 1 slightly,
// which the lighting absorbs by clamping its sums.
float ApproxLength(const zVECTOR3& d) {
    float a = std::fabs(d.x), b = std::fabs(d.y), c = std::fabs(d.z);
    if (a < b) std::swap(a, b);
    if (a < c) std::swap(a, c);
    return a * 0.9375f + (b + c) * 0.375f;
}

int Round(float v) { return static_cast<int>(std::lround(v)); }

// An installed s_frameTimer takes precedence over the global timer, so the wave, cloud and light
// timing of the walk can be driven separately.
const zCFrameTimer& Timer() { return zCBspTree::s_frameTimer ? *zCBspTree::s_frameTimer : ztimer; }

// Per-leaf light lists of the polygon lighting: A still, B moving lights.
std::vector<zCVobLight*>& ListA() {
    static std::vector<zCVobLight*> list = [] {
        std::vector<zCVobLight*> v;
        v.reserve(10);
        return v;
    }();
    return list;
}
std::vector<zCVobLight*>& ListB() {
    static std::vector<zCVobLight*> list = [] {
        std::vector<zCVobLight*> v;
        v.reserve(5);
        return v;
    }();
    return list;
}

// What the wave animation changed this frame (each vertex and feature once).
struct WaveFrame {
    int32_t frame = -1;
    std::unordered_set<const void*> heights, offsets, lights;
    void Begin(int32_t f) {
        // The sets are emptied only when the stamp changes. Polygons that share corners call this
        // many times in a frame, and clearing on each call would let a shared corner be moved
        // twice.
        if (f == frame) return;
        frame = f;
        heights.clear(), offsets.clear(), lights.clear();
    }
};
WaveFrame s_waveFrame;

zCViewCamera* Camera() { return zCViewCamera::activeCam; }

// The camera object's position wins over the camera matrix, and without a camera the origin is
// returned. Culling, lighting and fading all measure from this point.
zVECTOR3 CameraPosition() {
    zCViewCamera* camera = Camera();
    if (!camera) return zVECTOR3(0, 0, 0);
    if (camera->GetCameraVob()) return camera->GetCameraVob()->GetWorldPos();
    return camera->cameraToWorld.GetPosition();
}

bool UsesHardwareTnL() {
    return zrenderer && zrenderer->QueryCapability(zRND_CAP_HARDWARE_TNL) && zCBspTree::s_tnlEnabled;
}

// The lightmapped opaque polygons this frame's walk drew unlit (render mode
// 2): their lightmaps are multiplied in by one more pass once the level is
// drawn (their clipped corners stay valid until the frame ends).
std::vector<zCPolygon*>& LightmapPassPolys() {
    static std::vector<zCPolygon*> list;
    return list;
}

// The renderer side of a level polygon without world batching: prepared
// polygons are drawn through the renderer's polygon call (the renderer sorts
// blended ones itself); their corners are projected before.
void DispatchLevelPolygon(zCPolygon* poly) {
    if (!zrenderer) return;
    zrenderer->RenderPoly(poly);
    // Only polygons drawn in the two-pass lightmap mode are remembered for DrawLightmapPass.
    // Wireframe, a blend source other than the material, and materials with an alpha function are
    // left out, as the later multiply is meant for opaque surfaces.
    if (zrenderer->GetRenderMode() != zRND_MODE_2_PASS_LIGHTMAP || !poly->GetLightMap()) return;
    if (zrenderer->GetPolyFillMode() == zRND_FILL_WIRE || zrenderer->GetBlendSource() != zRND_ALPHA_SOURCE_MATERIAL)
        return;
    const zCMaterial* material = poly->GetMaterial();
    if (material && material->GetAlphaBlendFunc() == zRND_ALPHA_FUNC_NONE) LightmapPassPolys().push_back(poly);
}

// The lightmap pass over the polygons drawn unlit, in the mode that
// multiplies the lightmap into what is drawn; the walk's mode comes back.
void DrawLightmapPass() {
    std::vector<zCPolygon*>& list = LightmapPassPolys();
    if (!list.empty() && zrenderer) {
        // The current mode is saved and put back, since the caller goes on drawing after this
        // pass. The list is emptied even without a renderer, so no polygon pointer is carried into
        // the next frame.
        const int mode = zrenderer->GetRenderMode();
        zrenderer->SelectRenderMode(zRND_MODE_1_PASS_MULTITEXTURE);
        zrenderer->RenderLightmapPolys(list.data(), static_cast<int>(list.size()));
        zrenderer->SelectRenderMode(mode);
    }
    list.clear();
}

// The alpha-sorted object pool.
constexpr int kAlphaVobPool = 256;
bool s_alphaPoolFaultShown = false;

// Visuals of these classes never enter the alpha pool. RenderVobList sets the blend state around
// their draw call instead. The comparison is by exact class name, so a visual reporting another
// name is faded through the pool.
const char* const kRendererFadedClasses[] = {"zCDecal", "zCParticleFX", "zCQuadMark", "zCPolyStrip"};

bool FadesThroughRenderer(zCVisual* visual) {
    if (!visual) return false;
    const zSTRING& name = visual->GetClassDescriptor()->GetClassName();
    for (const char* cls : kRendererFadedClasses)
        if (name == zSTRING(cls)) return true;
    return false;
}

}  // namespace

// ---- alpha-sorted objects ------------------------------------------------------------------------------

zCRndAlphaSortObject_Vob::~zCRndAlphaSortObject_Vob() { SetVob(nullptr); }

// The new reference is taken before the old one is released. Setting the same object again would
// otherwise be able to destroy it between the two steps.
void zCRndAlphaSortObject_Vob::SetVob(zCVob* newVob) {
    if (newVob) newVob->AddReference();
    if (vob) vob->Release();
    vob = newVob;
}

// Draws a faded object that RenderVobList queued, then gives up the entry's reference, so a second
// call does nothing. The blend function, blend factor, alpha reference and dispatcher values are
// put back afterwards because later drawing reads the same shared state. The depth bias is set
// here and not restored.
void zCRndAlphaSortObject_Vob::Draw(int) {
    if (!vob) return;
    if (zrenderer) {
        const int alphaRef = zrenderer->GetAlphaTestRef();
        zrenderer->SetDepthBias(zCBspTree::ZBiasOf(vob));
        zCVisual* visual = vob->GetVisual();
        // The shaders built for the object's materials take its alpha and
        // blend function.
        const int objectAlpha = Round(alpha * 255.0f);
        if (visual && visual->UsesAlphaTest()) {
            // The alpha test threshold shrinks with the fade, so that a cut-out texture does not
            // vanish as soon as its alpha drops. A threshold of 160 at alpha 0.5 becomes 80.
            zrenderer->SetAlphaTestRef(static_cast<int>(static_cast<float>(alphaRef) * alpha));
            zrenderer->SetBlendFunc(zRND_ALPHA_FUNC_TEST);
            zrenderDispatcher.objectBlendFunc = zRND_ALPHA_FUNC_BLEND_TEST;
        } else {
            zrenderer->SetBlendFunc(zRND_ALPHA_FUNC_BLEND);
            zrenderDispatcher.objectBlendFunc = zRND_ALPHA_FUNC_BLEND;
        }
        zrenderDispatcher.objectAlpha = objectAlpha;
        // The factor is built from the rounded byte, not from alpha itself, so the renderer and
        // the dispatcher use the same step. Alpha 0.5 rounds to 128, which gives about 0.502.
        zrenderer->SetBlendFactor(static_cast<float>(objectAlpha) / 255.0f);
        zCBspTree::DrawVob(vob, 63);
        zrenderDispatcher.objectAlpha = 255;
        zrenderDispatcher.objectBlendFunc = zRND_ALPHA_FUNC_NONE;
        zrenderer->SetBlendFactor(1.0f);
        zrenderer->SetBlendFunc(zRND_ALPHA_FUNC_NONE);
        zrenderer->SetAlphaTestRef(alphaRef);
    } else {
        zCBspTree::DrawVob(vob, 63);
    }
    SetVob(nullptr);
}

zCRndAlphaSortObject_Vob* zCBspTree::GetAlphaVobPool() {
    static zCRndAlphaSortObject_Vob pool[kAlphaVobPool];
    return pool;
}

int& zCBspTree::AlphaVobPoolCount() {
    static int count = 0;
    return count;
}

// The pool is static and its entries hold references, so objects that were queued but not drawn
// would stay alive until the program ends. Resetting the count makes the entries available from
// the start again.
void zBspReleaseAlphaVobPool() {
    zCRndAlphaSortObject_Vob* pool = zCBspTree::GetAlphaVobPool();
    for (int i = kAlphaVobPool - 1; i >= 0; --i) pool[i].SetVob(nullptr);
    zCBspTree::AlphaVobPoolCount() = 0;
}

// ---- small helpers the drawing shares -------------------------------------------------------------------

int zCBspTree::ZBiasOf(const zCVob* vob) { return vob->zbias; }

float zCBspTree::FadeAlphaOf(zCVob* vob, float distance) {
    zCVisual* visual = vob->GetVisual();
    // Alpha starts at 1, so an object counts as fully visible if the call leaves the value alone.
    float alpha = 1.0f;
    vob->GetVisualFadeAlpha(distance, visual, alpha);
    return alpha;
}

// ---- polygon drawing -------------------------------------------------------------------------------------

int zCBspTree::ProjectCorners(zCPolygon* poly, bool clampToViewport) {
    zCViewCamera* camera = Camera();
    if (!camera) return 0;
    const zMATRIX4& toCamera = camera->worldToCamera;
    float nearest = FLT_MAX;
    int beyond = 0;
    const float far = camera->GetFarClipDistance();
    for (int i = poly->numClipVert - 1; i >= 0; --i) {
        zCPolyVertex* vertex = poly->clipVertList[i];
        zCVertexTransform* t = vertex->GetTransform();
        // A corner that already has a transform is reused as it is, which saves work for corners
        // shared between polygons. Clamping therefore affects only the corners first projected by
        // this call.
        if (!t) {
            t = vertex->AcquireTransform();
            t->camPos = toCamera * vertex->position;
            const float z = t->camPos.z;
            // A depth of zero gets a huge inverse instead of a division by zero. For a corner at
            // (10, 5, 100) with scales of 400 and a centre of (320, 240), the inverse is 0.01 and
            // the screen position is (360, 220); y is subtracted because screen rows grow
            // downwards.
            t->invZ = z != 0.0f ? 1.0f / z : FLT_MAX;
            t->screenX = t->invZ * (t->camPos.x * camera->scaleX) + camera->centerX;
            t->screenY = camera->centerY - t->invZ * (t->camPos.y * camera->scaleY);
            if (clampToViewport) {
                t->screenX = std::clamp(t->screenX, camera->viewportX0, camera->viewportX1);
                t->screenY = std::clamp(t->screenY, camera->viewportY0, camera->viewportY1);
            }
        }
        nearest = std::min(nearest, t->camPos.z);
        if (t->camPos.z >= far) ++beyond;
    }
    if (clampToViewport) return beyond == poly->numClipVert ? 0 : 1;
    return far <= nearest ? 0 : 1;
}

int zCBspTree::ProjectPolygon(zCPolygon* poly) { return ProjectCorners(poly, true); }

int zCBspTree::ProjectPolygonLit(zCPolygon* poly) {
    if (!ProjectCorners(poly, true)) return 0;
    poly->AddViewerLight(CameraPosition(), s_viewerLightRange);
    return 1;
}

// Takes a level polygon through the frame at most once. It returns 0 when the polygon was already
// handled, faces away, is clipped off or lies beyond the far distance, and 1 otherwise. Portal
// polygons are lit and clipped too, but are not sent to the renderer. A clipMask below 1 means
// that no frustum side needs clipping.
int zCBspTree::RenderPolygon(zCPolygon* poly, int clipMask) {
    if (poly->drawStamp == s_frameStamp) return 0;
    const zVECTOR3 camPos = CameraPosition();
    if (poly->GetPortalKind() == 0 && poly->plane.normal * camPos <= poly->plane.distance) {
        poly->drawStamp = s_frameStamp;
        // This polygon is stamped but not lit. Next frame its stamp would look like that of a
        // polygon lit one frame ago, and LightPolygon could keep stale light, so the flag forces a
        // fresh calculation.
        poly->flags |= zCPolygon::FLAG_NEEDS_RELIGHT;
        return 0;
    }
    // The order of these three steps matters. The waves move corners and change the static light
    // that LightPolygon reads, and LightPolygon compares the old drawStamp with the previous
    // frame, so the new stamp may be written only after it.
    AnimatePolygonWaves(poly);
    LightPolygon(poly, staticLightOn == 0);
    poly->drawStamp = s_frameStamp;

    if (UsesHardwareTnL()) {
        if (!(poly->flags & zCPolygon::FLAG_OCCLUDER)) {
            // With world batching the dispatcher draws the frame's polygons
            // material by material at the end of the walk.
            if (zCRenderDispatcher::UsesWorldBatching()) {
                // Registering needs no clipping or projection here, so this path returns before
                // either is done.
                if (poly->GetPortalKind() == 0) zrenderDispatcher.RegisterPolygon(poly);
                return 1;
            }
            // Otherwise its polygons take the same clipped, projected way to
            // the renderer (a polygon reaching behind the camera must not be
            // projected unclipped).
            if (!poly->ClipToView(clipMask >= 1 ? clipMask : 0)) return 0;
            if (!ProjectCorners(poly, false)) return 0;
            if (poly->GetPortalKind() != 0) return 1;
            DispatchLevelPolygon(poly);
            return 1;
        }
        if (clipMask >= 1) {
            if (!poly->ClipToViewVertsOnly(clipMask)) return 0;
        } else {
            poly->UseUnclippedVerts();
        }
        // With world batching an occluder is drawn with the frame's other
        // polygons too (drawn at once it would lie under what the batches
        // and the sky draw later); it still fills the horizon here.
        if (zCRenderDispatcher::UsesWorldBatching()) {
            // The projection is needed only for the horizon here. An occluder beyond the far
            // distance is not rasterized, yet it is still registered for the batch.
            if (ProjectCorners(poly, false)) RasterizeOccluder(poly);
            if (poly->GetPortalKind() == 0) zrenderDispatcher.RegisterPolygon(poly);
            return 1;
        }
    } else {
        if (clipMask >= 1) {
            if (!poly->ClipToView(clipMask)) return 0;
        } else if (!poly->ClipToView(0)) {
            return 0;
        }
        // Texture scrolling moves this frame's copies of the features.
        const zCMaterial* material = poly->GetMaterial();
        if (material && poly->clipFeatList != poly->featList) material->ApplyTexAniMapping(*poly, Timer().totalMillis);
    }
    if (!ProjectCorners(poly, false)) return 0;
    if (poly->flags & zCPolygon::FLAG_OCCLUDER) RasterizeOccluder(poly);
    if (poly->GetPortalKind() != 0) return 1;
    DispatchLevelPolygon(poly);
    return 1;
}

// Moves the corners of a waving polygon in place and, for water, shifts the static light of its
// features. The changes are registered through the AddFrameChange calls. Neighbouring polygons
// share corners, so the sets in s_waveFrame let a corner or feature be changed once per frame;
// without them a shared corner would rise by the amplitude several times.
void zCBspTree::AnimatePolygonWaves(zCPolygon* poly) {
    zCMaterial* material = poly->GetMaterial();
    if (!s_waveAniEnabled || !material || material->waveMode == 0) return;
    s_waveFrame.Begin(s_frameStamp);
    for (int i = poly->numVert - 1; i >= 0; --i) {
        zCPolyVertex* v = poly->vertList[i];
        // Modes from 3 up sample the wave over y and z and register an offset, leaving the
        // position untouched here. The lower modes sample over x and z and change the height
        // directly.
        if (material->waveMode >= 3) {
            if (!s_waveFrame.offsets.insert(v).second) continue;
            const float s =
                std::clamp(zCFFT::QueryWave(v->position.y, v->position.z, material->waveGridSize, material->waveSpeed),
                           -1.0f, 1.0f);
            zCPolygon::AddFrameChangeOffset(v, s * material->waveMaxAmplitude);
            continue;
        }
        if (!s_waveFrame.heights.insert(v).second) continue;
        zCPolygon::AddFrameChangeHeight(v);
        const float s = std::clamp(
            zCFFT::QueryWave(v->position.x, v->position.z, material->waveGridSize, material->waveSpeed), -1.0f, 1.0f);
        v->position.y += s * material->waveMaxAmplitude;
        zCPolyFeature* f = poly->featList[i];
        // The feature has a set of its own because it is shared independently of the corner.
        // Corners already moved were skipped above, so this is reached only by the polygon that
        // moved the corner.
        if (material->IsWater() && s_waveFrame.lights.insert(f).second) {
            SpawnWaterEffect(s, v, material);
            zCPolygon::AddFrameChangeLight(f);
            zRGBA& c = f->staticLight;
            // The wave shifts blue twice as strongly as red and green. At s = 0.5 a grey of 128
            // becomes 148, 148, 168. The lower limits of 20 and 50 keep a trough from going black.
            c.r = static_cast<uint8_t>(std::clamp(static_cast<int>(c.r + s * 40.0f), 20, 255));
            c.g = static_cast<uint8_t>(std::clamp(static_cast<int>(c.g + s * 40.0f), 20, 255));
            c.b = static_cast<uint8_t>(std::clamp(static_cast<int>(c.b + s * 80.0f), 50, 255));
        }
    }
}

// May start a particle effect at a corner that the wave has just moved. Under water it takes a
// trough of -0.5 or lower, a corner within about 800 units of the camera and a one in ten chance.
// Above water it takes a crest of at least 0.995, an amplitude of at least 15 and a one in five
// chance.
void zCBspTree::SpawnWaterEffect(float wave, zCPolyVertex* vertex, zCMaterial* material) {
    const zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    // The engine's generator in the classic range 0 .. 32767.
    const float r = static_cast<float>(zRand()) / 32767.0f;
    const char* name = nullptr;
    const bool underwater = sky && sky->IsUnderwaterMode();
    if (underwater) {
        if (wave > -0.5f || r > 0.1f || ApproxLength(CameraPosition() - vertex->position) > 800.0f) return;
        name = "PFX_WATERLIGHT";
    } else {
        if (wave < 0.995f || material->waveMaxAmplitude < 15.0f || r > 0.2f) return;
        name = "PFX_WATERSPLASH_SEA";
    }
    // The particle effects plug in their spawn (an object with the effect as
    // its visual, inserted into the camera's world).
    if (s_spawnEffect) s_spawnEffect(name, vertex->position, underwater);
}

// Computes dynamicLight for the polygon's corners in two stages: a base from the sky's table, the
// static light or black, then the leaf's lights and the viewer's light added on top. With force
// set, a lightmapped polygon is lit like one without a lightmap.
void zCBspTree::LightPolygon(zCPolygon* poly, bool force) {
    const zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    const bool relightRequested = sky && sky->GetColorChanged();
    // Last frame's light may stay only if the polygon was drawn in that frame, is marked keepable,
    // no colour change is pending, no moving light touches the leaf and the viewer light is off.
    // With the default viewer range of 7000 the last condition fails, so light is recomputed each
    // frame.
    if (!(poly->flags & zCPolygon::FLAG_NEEDS_RELIGHT) && poly->drawStamp == s_frameStamp - 1 &&
        (poly->flags & zCPolygon::FLAG_LIGHT_KEEPABLE) && !relightRequested && ListB().empty() &&
        s_viewerLightRange < 50)
        return;
    poly->flags &= static_cast<uint8_t>(~zCPolygon::FLAG_NEEDS_RELIGHT);

    const zRGBA* table = sky ? sky->GetLightTable() : nullptr;
    const float cloud = sky ? sky->GetCloudShadowScale() : 0.0f;
    const zCMaterial* material = poly->GetMaterial();
    const int n = poly->numVert;
    if (table && material && material->ignoreSunLight) {
        for (int i = 0; i < n; ++i) poly->featList[i]->dynamicLight = zRGBA(200, 200, 200, 255);
    } else if (table && (cloud <= 0.0f || poly->IsSectorPoly())) {
        for (int i = 0; i < n; ++i) {
            zCPolyFeature* f = poly->featList[i];
            if (poly->lightmap && !force) {
                // On lightmapped polygons a static alpha of 99 marks corners that still follow the
                // sky table; they get alpha 0. Corners with other alpha values use their static
                // light unchanged.
                if (f->staticLight.alpha == 99) {
                    f->dynamicLight = table[f->staticLight.b];
                    f->dynamicLight.alpha = 0;
                } else {
                    f->dynamicLight = f->staticLight;
                }
            } else {
                f->dynamicLight = table[f->staticLight.b];
            }
        }
    } else if (table) {
        const float g = Timer().totalMillis * 0.0005f;
        for (int i = 0; i < n; ++i) {
            const zVECTOR3& p = poly->vertList[i]->position;
            // A sine over x, z and time makes cloud shadows drift across the ground. With a cloud
            // scale of 1 and w = 1 the factor is 0.2, so f is 51 and a static value of 200 becomes
            // index 39. At w = -1 f is 255 and the index is 199.
            const float w = zTableSin(-0.001f * p.x - 0.0021f * p.z + g);
            const int f = Round((1.0f - (w + 1.0f) * 0.4f * cloud) * 255.0f);
            // Strong cloud shadows would leave the table: the index stays in it.
            const int index = std::clamp((poly->featList[i]->staticLight.r * f) >> 8, 0, 255);
            poly->featList[i]->dynamicLight = table[index];
        }
    } else {
        for (int i = 0; i < n; ++i)
            poly->featList[i]->dynamicLight =
                poly->lightmap && !force ? zRGBA(0, 0, 0, 255) : poly->featList[i]->staticLight;
    }
    if (poly->GetPortalKind() != 0) return;

    for (const std::vector<zCVobLight*>* list : {&ListA(), &ListB()}) {
        for (const zCVobLight* light : *list) {
            const zVECTOR3 at = light->GetWorldPos();
            const float range = light->GetRange();
            const float invRange = light->GetLightData().rangeInv;
            const zRGBA colour = light->GetColor();
            for (int i = n - 1; i >= 0; --i) {
                const zVECTOR3 d = poly->vertList[i]->position - at;
                const float dist = ApproxLength(d);
                // Corners out of range are skipped, and so is a corner exactly at the light, which
                // would divide by zero below.
                if (dist > range || dist <= 0.0f) continue;
                // The vector d runs from the light to the corner, so the sign is turned to make c
                // positive for a surface facing the light.
                const float c = -(poly->featList[i]->normal * d) / dist;
                if (c < 0.0f) continue;
                // The light falls off linearly with distance. With rangeInv 0.001, a distance of
                // 500 and c = 1 the intensity is 128, and a light red of 200 adds 100 to the
                // corner.
                const int intensity = Round((1.0f - dist * invRange) * c * 255.0f);
                zRGBA& t = poly->featList[i]->dynamicLight;
                t.r = static_cast<uint8_t>(std::clamp(t.r + ((intensity * colour.r) >> 8), 0, 255));
                t.g = static_cast<uint8_t>(std::clamp(t.g + ((intensity * colour.g) >> 8), 0, 255));
                t.b = static_cast<uint8_t>(std::clamp(t.b + ((intensity * colour.b) >> 8), 0, 255));
            }
        }
    }
    // The viewer's own light is white and falls off with the square of the distance. At a range of
    // 7000, a distance of 3500 and c = 1 the factor is 0.75, which adds 191 to each channel. The
    // range test uses the exact squared length; only the cosine uses the estimate.
    if (s_viewerLightRange > 50) {
        const float r = static_cast<float>(s_viewerLightRange);
        const zVECTOR3 viewer = CameraPosition();
        for (int i = n - 1; i >= 0; --i) {
            const zVECTOR3 d = poly->vertList[i]->position - viewer;
            const float d2 = d.LengthSquared();
            if (d2 > r * r) continue;
            const float dist = ApproxLength(d);
            if (dist <= 0.0f) continue;
            const float c = -(poly->featList[i]->normal * d) / dist;
            if (c < 0.0f) continue;
            const int intensity = Round(c * (1.0f - d2 / (r * r)) * 255.0f);
            zRGBA& t = poly->featList[i]->dynamicLight;
            t.r = static_cast<uint8_t>(std::min(255, t.r + intensity));
            t.g = static_cast<uint8_t>(std::min(255, t.g + intensity));
            t.b = static_cast<uint8_t>(std::min(255, t.b + intensity));
        }
    }
}

// ---- object drawing -------------------------------------------------------------------------------------

int zCBspTree::DrawVob(zCVob* vob, int clipFlags) { return zBspDrawVobSeam(vob, clipFlags); }

namespace {

// An object's debug label: its box, its axes and, near the camera, its
// class, name and visual at its place on the screen.
void DrawVobDebugLabel(zCVob* vob, const zCViewCamera* camera) {
    zRGBA boxColour;
    if (const auto* light = zDYNAMIC_CAST<zCVobLight>(vob))
        boxColour = light->IsStatic() ? zRGBA(255, 255, 0, 255) : zRGBA(255, 128, 0, 255);
    else boxColour = vob->GetSleepMode() != zVOB_SLEEPING ? zRGBA(0, 255, 0, 255) : zRGBA(255, 0, 0, 255);
    DrawWorldBox(vob->GetBBox3DWorld(), boxColour);
    const bool sleeping = vob->GetSleepMode() == zVOB_SLEEPING;
    const float length = sleeping ? 33.0f : 30.0f + 3.0f * std::sin(ztimer.totalMillis * 0.005f);
    const zVECTOR3 at = vob->GetWorldPos();
    DrawWorldLine(at, at + vob->GetUpDir() * length, zRGBA(0, 0, 255, 255));
    DrawWorldLine(at, at + vob->GetForwardDir() * length, zRGBA(255, 255, 255, 255));
    DrawWorldLine(at, at + vob->GetRightDir() * length, zRGBA(255, 0, 255, 255));
    if (!camera) return;
    const zVECTOR3 inCamera = camera->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA) * at;
    const float z = inCamera.z;
    // The label grows as the camera comes closer: the class name below a depth of 700, the object
    // name below 500 and the visual's name below 200. Depths of zero or less lie behind the camera
    // and get no text.
    if (!(z > 0.0f && z < 700.0f)) return;
    zSTRING text = vob->GetClassDescriptor()->GetClassName();
    if (z < 500.0f) text += zSTRING(":") + vob->GetObjectName();
    if (z < 200.0f) text += zSTRING(":") + (vob->GetVisual() ? vob->GetVisual()->GetVisualName() : zSTRING("%"));
    int x = 0, y = 0;
    if (!zCModel::ProjectToScreen(inCamera, x, y)) return;
    const int w = camera->viewportWidth > 0 ? camera->viewportWidth : 1;
    const int h = camera->viewportHeight > 0 ? camera->viewportHeight : 1;
    // The printer is given positions on a screen 8192 units wide and high, whatever the viewport
    // size. Pixel 400 of 800 becomes 4096.
    DebugPrint(x * 8192 / w, y * 8192 / h, text);
}

}  // namespace

// Works through frameVobList in two passes. The first drops invisible objects and moves partly
// faded ones to the alpha pool, keyed by distance. The second draws what is left, grouped by batch
// key. Pool entries are handed out again from the start on each call.
void zCBspTree::RenderVobList() {
    AlphaVobPoolCount() = 0;
    zCRndAlphaSortObject_Vob* pool = GetAlphaVobPool();
    const zVECTOR3 p = CameraPosition();
    zCVob* cameraVob = Camera() ? Camera()->GetCameraVob() : nullptr;
    for (size_t i = 0; i < frameVobList.size();) {
        zCVob* vob = frameVobList[i];
        zCVisual* visual = vob->GetVisual();
        bool removed = false;
        if (visual && vob->GetShowVisual() && !FadesThroughRenderer(visual)) {
            const float d = ApproxLength(vob->GetWorldPos() - p);
            const float alpha = FadeAlphaOf(vob, d);
            if (alpha <= 0.0f) {
                removed = true;
            } else if (alpha < 1.0f) {
                int& count = AlphaVobPoolCount();
                if (count >= kAlphaVobPool) {
                    // The pool is spent: the object is drawn unfaded.
                    if (!s_alphaPoolFaultShown) {
                        s_alphaPoolFaultShown = true;
                        zERR_FAULT("D: RNDMAN: too few alphaVOBs!");
                    }
                } else {
                    zCRndAlphaSortObject_Vob& entry = pool[count++];
                    entry.SetVob(vob);
                    entry.sortKey = d;
                    entry.alpha = alpha;
                    if (zrenderer) zrenderer->QueueAlphaSortObject(&entry);
                    removed = true;
                }
            }
        }
        // Debug labels for every object of the pass, whatever happened above.
        if (vob != cameraVob && (vob->GetDrawBBox3D() || showVobInfo)) DrawVobDebugLabel(vob, Camera());
        if (removed) {
            // The last object takes the freed place and i stays put, so the moved object is
            // examined next. This changes the order of the list, which does no harm because it is
            // sorted by batch key afterwards.
            frameVobList[i] = frameVobList.back();
            frameVobList.pop_back();
            continue;
        }
        ++i;
    }
    std::stable_sort(frameVobList.begin(), frameVobList.end(), [](zCVob* a, zCVob* b) {
        const void* ka = a->GetVisual() ? a->GetVisual()->GetBatchKey() : nullptr;
        const void* kb = b->GetVisual() ? b->GetVisual()->GetBatchKey() : nullptr;
        return std::less<const void*>()(ka, kb);
    });
    // The loop runs over a copy. Drawing or detaching an object could change frameVobList, and the
    // iteration must not depend on it.
    const std::vector<zCVob*> drawList = frameVobList;
    statVobsDrawn = 0;
    for (zCVob* vob : drawList) {
        if (zrenderer && zrenderer->IsSurfaceLost()) break;
        zCVisual* visual = vob->GetVisual();
        if (s_renderVobs && (vob->GetShowVisual() || (!visual && s_showHelperVisuals))) {
            bool blended = false;
            bool skip = false;
            if (FadesThroughRenderer(visual)) {
                const float alpha = FadeAlphaOf(vob, ApproxLength(vob->GetWorldPos() - p));
                if (alpha <= 0.0f) skip = true;
                else if (alpha < 1.0f && zrenderer) {
                    zrenderer->SetBlendFunc(zRND_ALPHA_FUNC_BLEND);
                    zrenderer->SetBlendFactor(alpha);
                    blended = true;
                }
            }
            if (!skip) {
                if (DrawVob(vob, 63)) ++statVobsDrawn;
                if (blended) {
                    zrenderer->SetBlendFactor(1.0f);
                    zrenderer->SetBlendFunc(zRND_ALPHA_FUNC_NONE);
                }
            }
        }
        // An object whose visual has finished is taken out of its world here even if it was
        // skipped as invisible, so spent effects do not pile up.
        if (visual && visual->IsVisualFinished() && vob->GetHomeWorld()) vob->GetHomeWorld()->DetachVob(vob);
    }
}

// ---- the visibility walk ---------------------------------------------------------------------------------

void zCBspTree::CollectLeafLights(zTBspLeaf* leaf) {
    ListA().clear();
    ListB().clear();
    if (leaf->numPolys <= 0) return;
    // The scan runs from the back and stops at the first static light, so it relies on the list
    // keeping its non-static lights at the end. A leaf without polygons leaves both lists empty.
    for (size_t i = leaf->lightList.size(); i-- > 0;) {
        zCVobLight* light = leaf->lightList[i];
        if (light->IsStatic()) break;
        (light->GetLightData().canMove ? ListB() : ListA()).push_back(light);
    }
}

void zCBspTree::CollectLeafVobLights(zTBspLeaf* leaf) {
    for (size_t i = leaf->lightList.size(); i-- > 0;) {
        zCVobLight* light = leaf->lightList[i];
        const bool visualOrFlare = light->GetVisual() || light->GetLightData().lensFlareFX;
        // Stopping here relies on another order within lightList: static lights with neither a
        // visual nor a lens flare must come first. When light objects are to be shown, the scan
        // goes through the whole list.
        if (light->IsStatic() && !visualOrFlare && !s_showLightVobs) break;
        if (light->lastTimeDrawn == s_frameStamp) continue;
        light->lastTimeDrawn = s_frameStamp;
        frameLightList.push_back(light);
    }
}

void zCBspTree::CollectLeafVobsIndoor(zTBspLeaf* leaf, const float* rect) {
    zCViewCamera* camera = Camera();
    for (zCVob* vob : leaf->vobList) {
        if (vob->lastTimeDrawn == s_frameStamp) continue;
        vob->lastTimeDrawn = s_frameStamp;
        if (rect && camera &&
            !camera->IsBoxInScreenRectPrecise(vob->GetBBox3DWorld(),
                                              zTCamScreenRect{rect[0], rect[1], rect[2], rect[3]}))
            continue;
        frameVobList.push_back(vob);
    }
    CollectLeafVobLights(leaf);
}

void zCBspTree::CollectLeafVobsOutdoor(zTBspLeaf* leaf) {
    for (zCVob* vob : leaf->vobList) {
        if (vob->lastTimeDrawn == s_frameStamp) continue;
        const zCPolygon* ground = vob->GetFloorPolygon();
        // An object standing on ground whose material has a front sector is treated as being
        // inside that sector and is not collected by the outdoor walk.
        if (ground && ground->GetMaterial() && ground->GetMaterial()->sectorFront) continue;
        if (!vob->GetVisual() || !vob->GetShowVisual()) continue;
        if (vob->GetVisualAlphaEnabled() && vob->visualAlpha <= 0.0f) continue;
        if (vob->GetIsAmbient() && !s_ambientVobsEnabled) continue;
        // Hidden behind the horizon: unstamped, another leaf may still see it.
        if (!IsVobVisible(vob)) continue;
        vob->lastTimeDrawn = s_frameStamp;
        frameVobList.push_back(vob);
    }
    CollectLeafVobLights(leaf);
}

// Gathers the objects below a node without drawing polygons. Once no clip flags are left, the node
// lies wholly in view and its leafs are taken straight from the consecutive run at firstLeaf, with
// no further box tests.
void zCBspTree::CollectNodeVobs(zTBspBase* node, int clipFlags) {
    if (!node) return;
    auto collectLeaf = [this](zTBspLeaf* leaf) {
        if (treeMode == zBSP_MODE_INDOOR) CollectLeafVobsIndoor(leaf, nullptr);
        else CollectLeafVobsOutdoor(leaf);
    };
    if (node->IsLeaf()) {
        collectLeaf(static_cast<zTBspLeaf*>(node));
        return;
    }
    auto* inner = static_cast<zTBspNode*>(node);
    if (clipFlags < 1) {
        for (int i = 0; i < inner->numLeafs; ++i) collectLeaf(inner->firstLeaf + i);
        return;
    }
    zCViewCamera* camera = Camera();
    int flags = clipFlags;
    if (camera && camera->ClassifyBoxInFrustum(inner->bbox, flags) == 1) return;
    CollectNodeVobs(inner->front, flags);
    CollectNodeVobs(inner->back, flags);
}

void zCBspTree::MarkAllLeafsActive() {
    for (int i = 0; i < leafCount; ++i) {
        leafStore[i].activeFrame = s_frameStamp;
        // The index 0xFFFF means that no sector owns the leaf, so RenderLeafIndoor applies no
        // screen rectangle to it. This serves the case where no start sector was found.
        leafStore[i].sectorIndex = 0xFFFF;
    }
}

void zCBspTree::RenderLeafIndoor(zTBspLeaf* leaf, int clipFlags) {
    // Only leafs activated for this frame are drawn, either through the sectors seen from the
    // start sector or by MarkAllLeafsActive. One of the two must have run before the walk.
    if (leaf->activeFrame != s_frameStamp) return;
    const float* rect = nullptr;
    if (leaf->sectorIndex != 0xFFFF && leaf->sectorIndex < sectorList.size() && !s_showPortals) {
        rect = sectorList[leaf->sectorIndex]->screenRect;
        zCViewCamera* camera = Camera();
        if (camera && !camera->IsBoxInScreenRect(leaf->bbox, zTCamScreenRect{rect[0], rect[1], rect[2], rect[3]}))
            return;
    }
    CollectLeafVobsIndoor(leaf, rect);
    CollectLeafLights(leaf);
    for (int i = 0; i < leaf->numPolys; ++i) {
        zCPolygon* poly = leaf->polyList[i];
        // In an indoor leaf the portals follow the ordinary polygons, so the first portal ends the
        // loop.
        if (poly->GetPortalKind() != 0) break;
        RenderPolygon(poly, clipFlags & 15);
    }
    ++statLeafsDrawn;
}

// Descends while the frustum still cuts the node. ClassifyBoxInFrustum clears the flags of sides
// that need no more testing, and at 0 the whole run of leafs is drawn directly. Without a camera
// nothing is culled.
void zCBspTree::RenderIndoorNode(zTBspBase* node, int clipFlags) {
    if (!node) return;
    int flags = clipFlags;
    if (flags > 0) {
        zCViewCamera* camera = Camera();
        const int where = camera ? camera->ClassifyBoxInFrustum(node->bbox, flags) : 0;
        if (where == 1) return;
        if (!camera) flags = 0;
    }
    if (node->IsLeaf()) {
        RenderLeafIndoor(static_cast<zTBspLeaf*>(node), flags);
        return;
    }
    auto* inner = static_cast<zTBspNode*>(node);
    if (flags == 0) {
        for (int i = 0; i < inner->numLeafs; ++i) RenderLeafIndoor(inner->firstLeaf + i, 0);
        return;
    }
    RenderIndoorNode(inner->front, flags);
    RenderIndoorNode(inner->back, flags);
}

void zCBspTree::RenderLeafOutdoor(zTBspLeaf* leaf, int clipFlags) {
    ++statLeafsDrawn;
    CollectLeafLights(leaf);
    for (int i = 0; i < leaf->numPolys; ++i) {
        zCPolygon* poly = leaf->polyList[i];
        if (poly->drawStamp == s_frameStamp) continue;
        if (poly->GetPortalKind() != 0) {
            poly->drawStamp = s_frameStamp;
            RenderOutdoorPortal(poly, clipFlags);
            continue;
        }
        // The sector polygons come last in an outdoor leaf, so the first one ends the loop. They
        // are left to the sector drawing, while portals met before them go to RenderOutdoorPortal
        // once per frame.
        if (poly->IsSectorPoly()) break;
        RenderPolygon(poly, clipFlags & 15);
    }
}

// Walks the tree from near to far, so that close occluders fill the horizon before the boxes
// behind them are tested against it. It recurses into the child on the camera's side and loops on
// for the other one. Clip flags and collectVobs are only ever narrowed on the way down.
void zCBspTree::RenderOutdoorNode(zTBspBase* node, int clipFlags, zTAlignedBox3D cellBox, bool collectVobs) {
    zCViewCamera* camera = Camera();
    const zVECTOR3 camPos = CameraPosition();
    while (node) {
        int flags = clipFlags;
        if (flags > 0 && camera) {
            zTAlignedBox3D box = node->bbox;
            // For this test the box is stretched up to the camera's height, but not above the top
            // of the root. A node below the camera can thus pass although its real box is out of
            // view, which is why a leaf is tested again with its own box before its polygons are
            // drawn.
            box.maxs.y = std::max(box.maxs.y, std::min(camPos.y, rootNode->bbox.maxs.y));
            if (camera->ClassifyBoxInFrustum(box, flags) == 1) return;
        }
        // Past the object clip plane no objects are collected for this whole subtree, while its
        // polygons are still drawn.
        if (collectVobs && node->bbox.ClassifyToPlaneBySignIndex(vobClipPlane, vobClipPlaneSigns) == 1)
            collectVobs = false;
        cellBox.mins.y = node->bbox.mins.y;
        cellBox.maxs.y = node->bbox.maxs.y;
        // The horizon test is made only for nodes with at least four polygons. A hidden node is
        // dropped with everything below it, objects included.
        if (node->numPolys >= 4 && !IsBoxVisible(node->bbox, flags)) return;
        if (node->IsLeaf()) {
            auto* leaf = static_cast<zTBspLeaf*>(node);
            if (collectVobs) CollectNodeVobs(leaf, flags);
            if (flags > 0 && camera && camera->ClassifyBoxInFrustum(leaf->bbox, flags) == 1) return;
            RenderLeafOutdoor(leaf, flags);
            return;
        }
        auto* inner = static_cast<zTBspNode*>(node);
        const int a = inner->splitAxis;
        const float distance = inner->splitPlane.distance;
        zTAlignedBox3D frontCell = cellBox, backCell = cellBox;
        frontCell.mins[a] = distance;
        backCell.maxs[a] = distance;
        const bool cameraInFront = inner->splitPlane.normal * camPos > distance;
        zTBspBase* first = cameraInFront ? inner->front : inner->back;
        zTBspBase* second = cameraInFront ? inner->back : inner->front;
        if (first) RenderOutdoorNode(first, flags, cameraInFront ? frontCell : backCell, collectVobs);
        node = second;
        clipFlags = flags;
        cellBox = cameraInFront ? backCell : frontCell;
    }
}

// Runs the frame in a fixed order: reset the lists, find where the camera stands, draw the level,
// flush the renderer's queues, then draw flares, objects and the late part of the sky. Sky,
// renderer and sound may be absent.
void zCBspTree::Render() {
    statLeafsDrawn = statVobsDrawn = 0;
    s_frameStamp = frameCounter;
    s_currentTree = this;
    frameVobList.clear();
    frameLightList.clear();
    LightmapPassPolys().clear();
    if (zrenderer) zrenderer->SetDepthBias(0);
    zCViewCamera* camera = Camera();
    zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    if (!camera) {
        // The counter advances even when nothing is drawn, so stamps from before this frame are
        // not mistaken for current ones.
        ++frameCounter;
        return;
    }
    const zVECTOR3 camPos = CameraPosition();
    bool outdoorDrawn = false;
    bool cameraOutdoors = false;

    if (treeMode == zBSP_MODE_INDOOR) {
        if (sky) sky->RenderBeforeWorld();
        // The start sector from the polygon below the camera (above it when
        // the camera stands on a portal).
        s_lastStartSector = -1;
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        TraceRay(camPos, camPos - zVECTOR3(0, 500000, 0), 0x60, hit, poly, nullptr);
        if (poly && poly->GetPortalKind() != 0)
            TraceRay(camPos, camPos + zVECTOR3(0, 500000, 0), 0x60, hit, poly, nullptr);
        if (poly && static_cast<uint16_t>(poly->sectorIndex) != 0xFFFF) {
            int number = static_cast<uint16_t>(poly->sectorIndex);
            // On an ordinary polygon the top bit says that the low 15 bits number a pair of portal
            // polygons, not a sector. 0x8003 leads to entries 6 and 7 of portalPolyList; a camera
            // behind the plane of entry 6 takes the sector of entry 6, otherwise that of entry 7.
            if (poly->GetPortalKind() == 0 && (number & 0x8000)) {
                const size_t pair = 2 * static_cast<size_t>(number & 0x7FFF);
                if (pair + 1 < portalPolyList.size()) {
                    const zCPolygon* first = portalPolyList[pair];
                    const bool behind = first->plane.normal * camPos - first->plane.distance < 0;
                    number = static_cast<uint16_t>((behind ? first : portalPolyList[pair + 1])->sectorIndex);
                } else {
                    number = -1;
                }
            }
            // A number outside the sector list means no start sector.
            if (number >= 0 && number < static_cast<int>(sectorList.size())) s_lastStartSector = number;
        }
        ResetSectorFrame();
        if (s_lastStartSector >= 0) {
            // Only what the start sector sees through its portals is drawn.
            if (s_showPortals)
                DebugPrint(0, 4000, zSTRING(("startSector: " + std::to_string(s_lastStartSector)).c_str()));
            const float whole[4] = {camera->viewportX0, camera->viewportY0, camera->viewportX1, camera->viewportY1};
            sectorList[static_cast<size_t>(s_lastStartSector)]->ActivateIndoor(whole, nullptr, 0);
        } else {
            MarkAllLeafsActive();
        }
        // Mode 2 makes DispatchLevelPolygon collect lightmapped polygons for the extra pass. With
        // hardware transformation or static light switched off, mode 0 is used and nothing is
        // collected.
        if (zrenderer) zrenderer->SelectRenderMode((UsesHardwareTnL() || staticLightOn == 0) ? 0 : 2);
        RenderIndoorNode(rootNode, 63);
    } else {
        if (zrenderer) zrenderer->SelectRenderMode(2);
        const zVECTOR3 forward = camera->cameraToWorld.GetAxisZ();
        const zVECTOR3 farPoint = camPos + forward * vobClipDistance;
        // The plane faces back towards the camera. Looking along +z from the origin with a clip
        // distance of 5000, the normal is (0, 0, -1) and the distance -5000, so a point at z =
        // 6000 gives -6000 and lies behind it. The sign bits for that normal are 1 + 2 = 3.
        vobClipPlane.normal = -forward;
        vobClipPlane.distance = vobClipPlane.normal * farPoint;
        vobClipPlaneSigns = (vobClipPlane.normal.x >= 0 ? 1 : 0) | (vobClipPlane.normal.y >= 0 ? 2 : 0) |
                            (vobClipPlane.normal.z >= 0 ? 4 : 0);
        zVECTOR3 hit;
        zCPolygon* poly = nullptr;
        TraceRay(camPos, camPos - zVECTOR3(0, 50000, 0), 0x60, hit, poly, nullptr);
        zTBspSector* sector = nullptr;
        // A sector polygon under the camera puts it inside that sector. Without such ground, or
        // without a material on it, the camera counts as outdoors.
        if (poly && poly->IsSectorPoly() && poly->GetMaterial()) sector = poly->GetMaterial()->sectorFront;
        cameraOutdoors = sector == nullptr;
        ResetSectorFrame();
        auto walkOutdoors = [&] {
            s_rasterizeOccluders = true;
            RenderOutdoorNode(rootNode, 63, rootNode->bbox, true);
            s_rasterizeOccluders = false;
            outdoorDrawn = true;
        };
        if (cameraOutdoors) {
            ResetHorizon();
            if (sky) sky->RenderBeforeWorld();
            walkOutdoors();
            if (g_soundSystem) g_soundSystem->SelectRoomType(0, 0.0f);
            if (sky) sky->SetCameraLocation(0);
        } else {
            const float whole[4] = {camera->viewportX0, camera->viewportY0, camera->viewportX1, camera->viewportY1};
            sector->ActivateOutdoor(whole, nullptr, 0);
            // Activating the sector comes first, as it decides through which screen rectangles the
            // outdoors can be seen. These rectangles then set up the horizon, which has to be
            // ready before walkOutdoors tests boxes against it.
            if (OutdoorViewRects().empty()) {
                // The outdoors is out of sight: only the sectors are drawn.
                if (zrenderer) {
                    if (zrenderer->GetPolyFillMode() == zRND_FILL_WIRE) zrenderer->Vid_Clear(zRGBA(0, 0, 0, 255), 3);
                    else zrenderer->Vid_Clear(sky ? sky->GetBackgroundColor() : zRGBA(0, 0, 0, 255), 2);
                }
                RenderActivatedSectors();
                if (sky) sky->SetCameraLocation(1);
            } else {
                InitHorizonFromRects(OutdoorViewRects());
                if (sky) sky->RenderBeforeWorld();
                RenderActivatedSectors();
                walkOutdoors();
                if (sky) sky->SetCameraLocation(2);
            }
            if (g_soundSystem) g_soundSystem->SelectRoomType(2, 0.6f);
        }
    }

    DrawLightmapPass();
    if (zCRenderDispatcher::UsesWorldBatching()) zrenderDispatcher.FlushFrame();
    if (zrenderer) {
        zrenderer->FlushPolyQueue();
        zrenderer->SelectRenderMode(4);
    }
    for (zCVobLight* light : frameLightList) {
        light->DoAnimation(Timer().frameMillis);
        // The set is looked up by its name: the sets are replaced when they
        // load again.
        const zCVobLightData& data = light->GetLightData();
        if (data.lensFlareFX)
            if (zCLensFlareFX* set = zCLensFlareFX::FindSet(data.lensFlareName)) set->DrawFlareSet(light);
        // Light objects join the object list here, so this loop has to finish before RenderVobList
        // runs.
        if (s_showLightVobs) frameVobList.push_back(light);
    }
    RenderVobList();

    // The first two outdoor frames of the program with the sky drawn after
    // the world relight the sky, at light 0.9 and then 1.0.
    if (treeMode == zBSP_MODE_OUTDOOR && !s_skyRenderFirst && cameraOutdoors && s_skyRelightFrames > 0 && sky) {
        --s_skyRelightFrames;
        sky->MarkLightingDirty();
        sky->SetLightValue(s_skyRelightFrames == 1 ? 0.9f : 1.0f);
    }
    if (sky) sky->RenderAfterWorld(outdoorDrawn ? 1 : 0);
    ++frameCounter;
}
