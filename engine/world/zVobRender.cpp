// How a vob is drawn and what geometric questions it answers: drawing
// through the active camera, the distance fade of its visual, the blob
// shadow on the ground, the light colour at the vob, its ray test, the
// rectangle it covers on screen and its one-line description.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMesh.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/render/zRenderer.h"
#include "engine/render/zVobLightSet.h"
#include "engine/sky/zSky.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

// One visual serves the blob shadows of all vobs. DrawGroundShadow stretches it anew before each
// draw, so the size it holds is that of the last vob drawn, and a null pointer turns these shadows
// off.
zCVisual* zCVob::s_groundShadowVisual = nullptr;
int zCVob::s_vobMorph = 1;

namespace {

// m - m/16 + s/4 + s/8 with m the largest absolute component and s the sum
// of the other two: a length without square root.
float ApproxLength(const zVECTOR3& v) {
    float a = std::fabs(v.x), b = std::fabs(v.y), c = std::fabs(v.z);
    const float m = std::max(a, std::max(b, c));
    const float s = a + b + c - m;
    // The vector (3, 4, 0) gives 4 - 0.25 + 0.75 + 0.375 = 4.875 where the true length is 5. A
    // vector along one axis comes out at 15/16 of its length, so distances, radii and fade steps
    // built on this are estimates.
    return m - m / 16.0f + s / 4.0f + s / 8.0f;
}

// Whether any of an object-space box lies inside the camera's frustum. The
// planes are those of the object matrix set last (the camera keeps them in
// that object's space), so the box is the object's own, untransformed one.
bool BoxInFrustum(const zCViewCamera& camera, const zTAlignedBox3D& objectBox, int& clipFlags) {
    return camera.ClassifyBoxInFrustum(objectBox, clipFlags) != zCAM_CLIP_TRIV_OUT;
}

// Returns the axis-aligned box that encloses the transformed one, without visiting its eight
// corners. The centre is moved as a point, and the absolute matrix entries spread the half extents
// over the new axes. Half extents (10, 5, 2) turned by 90 degrees about Y become (2, 5, 10).
zTAlignedBox3D TransformBox(const zTAlignedBox3D& box, const zMATRIX4& m) {
    zTAlignedBox3D out;
    const zVECTOR3 c = m * box.Center();
    const zVECTOR3 e = box.GetExtent() * 0.5f;
    zVECTOR3 r;
    r.x = std::fabs(m.m[0][0]) * e.x + std::fabs(m.m[0][1]) * e.y + std::fabs(m.m[0][2]) * e.z;
    r.y = std::fabs(m.m[1][0]) * e.x + std::fabs(m.m[1][1]) * e.y + std::fabs(m.m[1][2]) * e.z;
    r.z = std::fabs(m.m[2][0]) * e.x + std::fabs(m.m[2][1]) * e.y + std::fabs(m.m[2][2]) * e.z;
    out.mins = c - r;
    out.maxs = c + r;
    return out;
}

// A null object and a class name that is not registered both answer false, so callers need no test
// of their own. With exact false, derived classes count too.
bool IsClass(const zCObject* object, const char* name, bool exact) {
    if (!object) return false;
    const zCClassDef* classDef = zCClassDef::FindClass(name);
    if (!classDef) return false;
    return exact ? object->GetClassDescriptor() == classDef
                 : zCClassDef::IsSubclassOf(classDef, object->GetClassDescriptor());
}

// The lights last chosen for the vob's lighting (models and progressive
// meshes choose them when they draw); the list is only read here, so vobs
// whose visuals use no lights cost no search.
const std::vector<zCVobLight*>& KnownDynamicLights(const zCVob* vob) {
    // The static vector spares an allocation per drawn vob. The returned reference holds only
    // until the next call, which refills the same vector, so it must be used at once and not
    // stored.
    static std::vector<zCVobLight*> lights;
    lights.clear();
    if (const zCDynVobLightCacheElement* known = GetVobLightCache().Peek(vob))
        for (zCVobLight* light : known->lights)
            if (light) lights.push_back(light);
    return lights;
}

}  // namespace

// Returns 1 only when the vob's own visual reported that it drew something; a placeholder counts
// as 0. The context is shared with the visual: the vob, the alignment, the clip flags, the
// distance and the wind values must be filled in before the visual's Render reads them.
int zCVob::Render(zTRenderContext& c) {
    if (!zvobGlobals.renderVobs || !homeWorld) return 0;
    if (!visual && !zvobGlobals.showPlaceholderVisuals) return 0;
    if (flags6.isAmbient && !zvobGlobals.showAmbientVobs) return 0;
    zCViewCamera* camera = zCViewCamera::activeCam;
    if (!camera) return 0;
    c.vob = this;
    c.camAlign = flags5.visualCamAlign;
    if (!visual) {
        zCVisual* placeholder = GetPlaceholderVisual();
        if (!placeholder) return 0;
        // The object matrix has to be set before BoxInFrustum, which tests an untransformed box
        // against planes held in the space of that matrix.
        camera->SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_WORLD, trafoOSToWS);
        const bool inside = BoxInFrustum(*camera, placeholder->GetBounds(), c.clipFlags);
        c.flags |= zRND_CONTEXT_PLACEHOLDER;
        c.distance = ApproxLength(camera->worldToCamera * trafoOSToWS.GetPosition());
        if (inside && c.distance < 5000.0f) placeholder->Render(c);
        return 0;
    }
    // Alignment works on a copy, so turning the visual towards the camera leaves the vob's own
    // transform untouched.
    zMATRIX4 matrix = trafoOSToWS;
    if (flags5.visualCamAlign == zVISUAL_CAMALIGN_YAW && camera->GetCameraVob()) {
        zVECTOR3 forward = trafoOSToWS.GetPosition() - camera->GetCameraVob()->GetWorldPos();
        // Dropping the height difference lets the visual turn about the vertical axis only,
        // however high the camera stands.
        forward.y = 0;
        matrix.SetAxisY(zVECTOR3(0, 1, 0));
        // With the camera exactly above or below the vob, the flattened direction has no length.
        // The vob's own Z axis is then kept.
        if (forward.LengthSquared() > 0) matrix.SetAxisZ(forward);
        matrix.RebuildOrthonormal();
        matrix.SetPosition(trafoOSToWS.GetPosition());
    } else if (flags5.visualCamAlign == zVISUAL_CAMALIGN_FULL) {
        // Full alignment drops the vob's rotation here and keeps only its position. The visual
        // learns the alignment mode through c.camAlign.
        matrix = zMATRIX4::Identity;
        matrix.SetPosition(trafoOSToWS.GetPosition());
    }
    camera->SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_WORLD, matrix);
    if (zrenderer) zrenderer->SetDepthBias(zbias);
    int result = 0;
    const bool childEffect = IsClass(visual, "zCParticleFX", false) && GetParentVob();
    // A particle effect hanging on a parent vob is treated as visible without a box test.
    // BoxInFrustum is then not called at all, and c.clipFlags keeps the value the caller passed
    // in.
    const bool inside = childEffect || BoxInFrustum(*camera, GetLocalBBox(), c.clipFlags);
    // Measured from the camera to the vob's origin, not to its box, and also when the box test
    // failed, because the shadow below still needs it.
    c.distance = ApproxLength(camera->worldToCamera * trafoOSToWS.GetPosition());
    if (inside) {
        if (zvobGlobals.vobWindAnimation) {
            c.windAniMode = visualAniMode;
            c.windAniModeStrength = visualAniModeStrength;
        } else {
            c.windAniMode = 0;
        }
        if (zrenderer) zrenderer->ApplyRenderValue(0, zrenderer->QueryCapability(6) ? 1u : (c.clipFlags > 0 ? 1u : 0u));
        // The level of the visual's detail chain for this distance; beyond
        // the chain's last level nothing is drawn.
        zCVisual* drawn = nullptr;
        float lodAlpha = 0.0f;
        visual->SelectLodVisual(c.distance, drawn, lodAlpha);
        if (drawn) {
            // Visuals that colour their own vertices do so from the vob's
            // lights before they draw.
            drawn->ApplyDynamicLight(KnownDynamicLights(this), matrix);
            result = drawn->Render(c) ? 1 : 0;
        }
    }
    // This stands outside the visibility test, so a vob whose box has left the view can still show
    // its shadow. It must follow the drawing of the visual, because DrawGroundShadow replaces the
    // object matrix, the clip flags and the depth bias.
    if (flags2.dynShadow != zDYN_SHADOW_TYPE_NONE && c.distance < 2500.0f) DrawGroundShadow(c);
    // A model animates its nodes finely only while it is seen.
    if (visual->GetClassDescriptor() == zCModel::GetStaticClassDef()) {
        auto* model = static_cast<zCModel*>(visual);
        if (result) model->modelFlags |= zCModel::kFlagDrawn;
        else model->modelFlags &= ~zCModel::kFlagDrawn;
    }
    return result;
}

void zCVob::GetVisualFadeAlpha(float d, zCVisual*& outVisual, float& alpha) {
    // A vob in water skips the distance fade and the visualAlpha limit. outVisual is not written
    // on this path, so the caller must give it a value beforehand.
    if (flags6.inWater) {
        alpha = 1.0f;
        return;
    }
    // The level of the detail chain drawn at this distance gives the fade
    // distances (a visual without chain: the visual itself).
    zCVisual* level = nullptr;
    float levelAlpha = 0.0f;
    if (visual) visual->SelectLodVisual(d, level, levelAlpha);
    // Beyond the last detail level no visual is selected, and the base visual then supplies the
    // fade distances.
    if (!level) level = visual;
    outVisual = level;
    const zVECTOR3 e = GetLocalBBox().GetExtent();
    const float volume = std::fabs(e.x * e.y * e.z);
    float b;
    // The box volume is mapped to 0..1 between 125000 (a cube of edge 50) and 1e9 (a cube of edge
    // 1000). The factor 1.000125e-9 is about 1 / (1e9 - 125000), so the ramp meets both ends
    // without a jump.
    if (volume >= 1e9f) b = 1.0f;
    else if (volume <= 125000.0f) b = 0.0f;
    else b = (volume - 125000.0f) * 1.000125e-9f;
    // Small vobs disappear at half the far distance and large ones at the full distance. A volume
    // of 5e8 gives b of about 0.5 and s of about 0.75.
    const float s = (b + 1.0f) * 0.5f;
    const float camFar = (zCViewCamera::activeCam ? zCViewCamera::activeCam->GetFarClipDistance() : FLT_MAX) * s;
    const float worldFar = homeWorld ? homeWorld->GetVobFarClipZ() * homeWorld->GetVobFarClipZScalability() : FLT_MAX;
    float farD, nearD;
    // A scale of exactly 1 lets the detail level's own distances shorten the range. With another
    // value the vob's scale multiplies the world's far distance and the level's distances are
    // ignored, while the camera's far plane still limits the result.
    if (vobFarClipZScale == 1.0f) {
        farD = std::min(camFar, worldFar * s);
        if (level) farD = std::min(farD, level->GetLodFarDistance());
        nearD = farD * 0.9f;
        if (level) nearD = std::min(nearD, level->GetLodNearFadeOutDistance());
    } else {
        farD = std::min(camFar, worldFar * vobFarClipZScale * s);
        nearD = farD * 0.9f;
    }
    // Between nearD and farD the alpha falls linearly: with 900 and 1000, a distance of 950 gives
    // 0.5. If both distances are equal, one of the first two branches applies, so the division
    // never sees a zero range.
    if (d > farD) alpha = 0.0f;
    else if (d <= nearD) alpha = 1.0f;
    else alpha = (farD - d) / (farD - nearD);
    // The vob's own alpha is an upper limit, not a factor: a fade of 0.6 with a visualAlpha of 0.5
    // gives 0.5, not 0.3.
    if (flags1.visualAlphaEnabled) alpha = std::min(alpha, visualAlpha);
}

void zCVob::DrawGroundShadow(zTRenderContext& c) {
    if (!s_groundShadowVisual || !floorPolygon) return;
    const zVECTOR3 c0 = bbox3DWS.Center();
    const zTPlane3D& plane = floorPolygon->GetPlane();
    const zVECTOR3& n = plane.normal;
    // A nearly vertical polygon has no usable height below the vob, and the division by n.y
    // further down would blow up.
    if (std::fabs(n.y) < 1e-6f) return;
    // The plane equation is solved for y at the box centre's x and z, then raised by 2 units so
    // that the shadow does not lie in the floor's own plane. A level floor with plane distance 100
    // gives 102.
    const float g = (plane.distance - (n.z * c0.z + n.x * c0.x)) / n.y + 2.0f;
    const float h = std::fabs(bbox3DWS.mins.y - g);
    const float height = bbox3DWS.maxs.y - bbox3DWS.mins.y;
    // The shadow vanishes once the gap to the floor exceeds the vob's height. Rejecting a height
    // of zero also protects the division by height that follows.
    if (h > height || height <= 0) return;
    // The shadow shrinks as the vob rises. A box 200 high and 80 wide with a gap of 50 has k =
    // 0.75 and a shadow 60 wide; standing on the floor it is capped at 0.9 of the box.
    const float k = std::min(1.0f - h / height, 0.9f);
    const float tx = std::clamp((bbox3DWS.maxs.x - bbox3DWS.mins.x) * k, 10.0f, 200.0f);
    const float tz = std::clamp((bbox3DWS.maxs.z - bbox3DWS.mins.z) * k, 10.0f, 200.0f);
    // The size follows its target by one thousandth of the difference per millisecond, so a 20 ms
    // frame closes 2 percent of it. The upper limit of 1 keeps a long frame from overshooting.
    const float t = std::clamp(ztimer.frameMillis * 0.001f, 0.0f, 1.0f);
    float sx = tx, sz = tz;
    // groundShadowSize packs the last size in eighths of a unit, x in the low 16 bits and z in the
    // high ones. Zero means no earlier size, and the shadow then starts at its target. The limits
    // of 10 and 200 store as 80 and 1600, so a real size is never zero and always fits its half.
    if (groundShadowSize != 0) {
        const float px = static_cast<float>(groundShadowSize & 0xFFFF) * 0.125f;
        const float pz = static_cast<float>(groundShadowSize >> 16) * 0.125f;
        sx = px + (tx - px) * t;
        sz = pz + (tz - pz) * t;
    }
    groundShadowSize = static_cast<uint32_t>(std::lround(sx * 8.0f)) | static_cast<uint32_t>(std::lround(sz * 8.0f))
                                                                           << 16;
    // The shared shadow mesh is stretched to measure exactly that size.
    const zVECTOR3 ext = s_groundShadowVisual->GetBounds().GetExtent();
    if (auto* mesh = zDYNAMIC_CAST<zCMesh>(s_groundShadowVisual))
        mesh->StretchXZ(ext.x > 0 ? sx / ext.x : 1.0f, ext.z > 0 ? sz / ext.z : 1.0f);
    // The world's Z axis is projected onto the floor plane, so the shadow lies along a slope. This
    // takes n to be of unit length. On a level floor the result stays (0, 0, 1).
    zVECTOR3 forward = zVECTOR3(0, 0, 1) - n * n.z;
    // A normal along Z leaves nothing of the projection, and Normalize needs a vector with length.
    if (forward.LengthSquared() <= 0) forward = zVECTOR3(1, 0, 0);
    forward.Normalize();
    zMATRIX4 m = zMATRIX4::Identity;
    m.SetAxisY(n);
    m.SetAxisZ(forward);
    m.SetAxisX(CrossProduct(n, forward));
    m.SetPosition(zVECTOR3(c0.x, g, c0.z));
    if (zCViewCamera::activeCam) zCViewCamera::activeCam->SetMatrixByKind(zCAM_TRAFO_OBJECT_TO_WORLD, m);
    c.clipFlags = -1;
    if (zrenderer) zrenderer->SetDepthBias(0);
    s_groundShadowVisual->Render(c);
}

// ---- light colour --------------------------------------------------------------------------------------

zRGBA zCVob::GetCombinedLightColor() {
    if (!homeWorld) return zRGBA(0, 0, 0, 255);
    const zRGBA a = GetLightColorStat(), b = GetLightColorDyn();
    // With the lowest bit of red and green cleared, those two places in the sum can only be set by
    // a carry from the channel below. Blue 200 + 100 = 300, for instance, sets bit 8. The price is
    // that red and green lose their last bit of precision.
    auto pack = [](const zRGBA& c) {
        return (uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b)) & ~0x00010100u;
    };
    uint32_t sum = pack(a) + pack(b);
    uint8_t alpha = 0;
    if (sum & 0x1000000u) {
        sum |= 0xFF0000u;
        alpha = 1;
    }
    if (sum & 0x10000u) sum |= 0xFF00u;
    if (sum & 0x100u) sum |= 0xFFu;
    return zRGBA(static_cast<uint8_t>(sum >> 16), static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum), alpha);
}

// The tree files lights in the leafs' light lists, the static ones first.
void zCVob::CollectStaticLeafLights(std::vector<zCVobLight*>& out) const {
    out.clear();
    for (const zTBspLeafRef& ref : vobLeafList) {
        if (!ref.leaf) continue;
        for (zCVobLight* light : ref.leaf->lightList) {
            if (!light) continue;
            // Leaving the loop here relies on the static lights standing first in the list. A
            // static light filed behind a moving one would be missed.
            if (!light->IsStatic()) break;
            // A light can be listed in several leafs of the same vob; without this test it would
            // be summed more than once.
            if (std::find(out.begin(), out.end(), light) == out.end()) out.push_back(light);
        }
    }
}

// Answers from the cached lightColorStat until lightColorStatDirty is set. A recompute finds a
// target colour from the floor or from the static lights, then moves the cached colour towards it.
zRGBA zCVob::GetLightColorStatRaw() {
    if (flags2.lightColorStatDirty) {
        // Cleared before the work begins, because the colour of the vob below is fetched through
        // this same method. Should such a chain come back to this vob, it gets the cached colour
        // instead of recursing without end.
        flags2.lightColorStatDirty = 0;
        lightChanged = true;
        // Static vobs and movers (and, outdoors, vobs on a lightmapped floor)
        // sum the static lights of their leafs; the rest is neutral grey
        // until the floor's own light is known.
        float target[3] = {160.0f, 160.0f, 160.0f};
        const bool outdoor = homeWorld && homeWorld->GetBspTree()->GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR;
        const bool sumLights = (flags1.staticVob || IsClass(this, "zCMover", false)) &&
                               (!outdoor || (floorPolygon && floorPolygon->GetLightMap()));
        if (!sumLights && floorPolygon) {
            // Standing on the level: the floor's own light below the vob.
            const zVECTOR3 centre = bbox3DWS.Center();
            const zVECTOR3 down(0, -3000, 0);
            zVECTOR3 hit;
            bool found = floorPolygon->RayIntersection(centre, down, hit);
            if (!found) found = floorPolygon->RayIntersection(zVECTOR3(centre.x, bbox3DWS.mins.y, centre.z), down, hit);
            // If neither ray meets the polygon, the light is sampled at the box centre.
            if (!found) hit = centre;
            const zVECTOR3 floorLight = floorPolygon->LightAtPoint(hit);
            target[0] = floorLight.x;
            target[1] = floorLight.y;
            target[2] = floorLight.z;
            // A dark floor: the vob it stands on (a table, a crate) may
            // carry the better light.
            if (homeWorld && 0.299f * target[0] + 0.587f * target[1] + 0.114f * target[2] < 30.0f &&
                homeWorld->RayCastNearestIgnoring(centre, down, this, zTRACERAY_STAT_IGNORE)) {
                // Reached only when the weighted brightness is below 30: a floor light of (40, 20,
                // 10) gives about 24.8. The raw colour is taken from the vob below, since the
                // outdoor share is added afterwards and would otherwise count twice.
                zCVob* below = homeWorld->GetTraceRayReport().foundVob;
                if (below && below != this) {
                    const zRGBA own = below->GetLightColorStatRaw();
                    target[0] = own.r;
                    target[1] = own.g;
                    target[2] = own.b;
                }
            }
            if (outdoor) {
                // Outdoors the sky adds its light: less in the indoor parts.
                const bool sector = floorPolygon->IsSectorPoly();
                // A channel of 100 becomes 130 in a sector and 177 in the open. At 255 the results
                // are 254 and 254.5, so a channel within 0..255 still fits into a byte after
                // rounding.
                for (float& channel : target) channel = sector ? channel * 0.8f + 50.0f : channel * 0.5f + 127.0f;
            }
        } else if (sumLights) {
            std::vector<zCVobLight*> lights;
            CollectStaticLeafLights(lights);
            const zRGBA sum =
                lights.empty() ? zRGBA(0, 0, 0, 255) : zCVobLight::SumLightColor(lights, bbox3DWS.Center(), true);
            target[0] = sum.r;
            target[1] = sum.g;
            target[2] = sum.b;
        }
        // An alpha of 255 marks a colour computed earlier, from which the new one is approached.
        // Otherwise the target is taken over at once, with no fade from an unset value.
        if (lightColorStat.alpha == 255) {
            const zVECTOR3 old(lightColorStat.r, lightColorStat.g, lightColorStat.b);
            zVECTOR3 d(target[0] - old.x, target[1] - old.y, target[2] - old.z);
            const float len = ApproxLength(d);
            if (len > 0) {
                // The step is about 0.2 colour units per millisecond, so 4 units in a 20 ms frame.
                // Limiting f to 1 makes a near target be reached exactly.
                const float f = std::clamp(ztimer.frameMillis * 0.2f / len, 0.0f, 1.0f);
                target[0] = old.x + d.x * f;
                target[1] = old.y + d.y * f;
                target[2] = old.z + d.z * f;
            }
        }
        lightColorStat =
            zRGBA(static_cast<uint8_t>(std::lround(target[0])), static_cast<uint8_t>(std::lround(target[1])),
                  static_cast<uint8_t>(std::lround(target[2])), 255);
    }
    return lightColorStat;
}

// On a lightmapped floor the raw colour is final. Elsewhere only its brightness is kept and looked
// up in the sky's light colours. The weights 77, 150 and 29 add up to 256, so a grey of 160 is
// looked up as 160.
zRGBA zCVob::GetLightColorStat() {
    const zRGBA raw = GetLightColorStatRaw();
    if (floorPolygon && floorPolygon->GetLightMap()) return raw;
    zCSkyControler* sky = homeWorld ? homeWorld->PickSkyControler() : nullptr;
    if (!sky) return raw;
    return sky->LookupLightColor((77 * raw.r + 150 * raw.g + 29 * raw.b) / 256);
}

zRGBA zCVob::GetLightColorDyn() {
    if (flags2.lightColorDynDirty) {
        flags2.lightColorDynDirty = 0;
        lightChanged = true;
        // The moving lights whose range reaches the vob's leafs: the tree
        // files lights in the leafs' light lists, not among their objects.
        std::vector<zCVobLight*> lights;
        for (const zTBspLeafRef& ref : vobLeafList) {
            // Static lights stand at the front, so walking backwards meets the moving ones first.
            // Static lights are skipped because GetLightColorStatRaw accounts for them.
            for (auto it = ref.leaf->lightList.rbegin(); it != ref.leaf->lightList.rend(); ++it) {
                zCVobLight* light = *it;
                if (!light || light->IsStatic()) continue;
                if (std::find(lights.begin(), lights.end(), light) == lights.end()) lights.push_back(light);
            }
        }
        lightColorDyn = lights.empty() ? zRGBA(0, 0, 0, 255) : zCVobLight::SumLightColor(lights, GetWorldPos(), false);
    }
    return lightColorDyn;
}

// ---- ray test ----------------------------------------------------------------------------------------------

bool zCVob::IntersectRay(const zVECTOR3& start, const zVECTOR3& ray, int flags, zTTraceRayReport& report) {
    report.Clear();
    zCVisual* tested = visual;
    zTAlignedBox3D box = bbox3DWS;
    if (!tested) {
        if (!(flags & zTRACERAY_TEST_HELPER_VISUALS)) return false;
        tested = GetPlaceholderVisual();
        if (!tested) return false;
        box = TransformBox(tested->GetBounds(), trafoOSToWS);
    }
    zVECTOR3 entry;
    if (box.IntersectRay(start, ray, entry)) {
        report.foundIntersection = entry;
    } else if (box.ContainsSegment(start, start + ray)) {
        report.foundIntersection = start;
    } else {
        return false;
    }
    if ((flags & zTRACERAY_VOB_BBOX) || !tested->SupportsRayTrace()) {
        report.foundHit = 1;
        report.foundVob = this;
        report.foundPoly = nullptr;
        return true;
    }
    // InverseRigid fits a transform made of rotation and translation only. The start is moved as a
    // point, while the ray is a direction and must not pick up the translation.
    const zMATRIX4 inverse = trafoOSToWS.InverseRigid();
    const zVECTOR3 localStart = inverse * start;
    const zVECTOR3 localRay = inverse.TransformDirection(ray);
    zTTraceRayReport local;
    if (!tested->IntersectRay(localStart, localRay, flags, local)) return false;
    // Copying the local report overwrites everything set so far, so the hit flag, the vob and the
    // world-space point have to be written after it.
    report = local;
    report.foundHit = 1;
    report.foundVob = this;
    report.foundIntersection = trafoOSToWS * local.foundIntersection;
    if (flags & zTRACERAY_CALC_NORMAL) report.foundPolyNormal = trafoOSToWS.TransformDirection(local.foundPolyNormal);
    return true;
}

// ---- screen rectangle, nodes, description ------------------------------------------------------------------

void zCVob::GetScreenBoundingRect(zVECTOR2& minimum, zVECTOR2& maximum) {
    zTBSphere3D sphere;
    // A radius of FLT_MAX marks an empty cache. Only static vobs use it, because the sphere of a
    // moving vob would go stale.
    if (flags1.staticVob && bsphereCache.radius != FLT_MAX) {
        sphere = bsphereCache;
    } else {
        sphere.center = bbox3DWS.Center();
        sphere.radius = ApproxLength(bbox3DWS.GetExtent()) * 0.5f;
        if (flags1.staticVob) bsphereCache = sphere;
    }
    const zCViewCamera* camera = zCViewCamera::activeCam;
    const zVECTOR3 p = camera ? camera->worldToCamera * sphere.center : zVECTOR3(0, 0, 0);
    // Without a camera, or with the centre at most 2 units in front of it or behind it, projecting
    // would divide by a tiny or negative depth. The rectangle then covers everything.
    if (!camera || p.z <= 2.0f) {
        minimum = zVECTOR2(0, 0);
        maximum = zVECTOR2(FLT_MAX, FLT_MAX);
        return;
    }
    auto project = [camera](const zVECTOR3& v) {
        return zVECTOR2(camera->centerX + camera->scaleX * v.x / v.z, camera->centerY - camera->scaleY * v.y / v.z);
    };
    const zVECTOR2 c = project(p);
    // The upper left corner is projected at the depth of the centre; y grows downwards on screen,
    // hence p.y plus the radius. The other corner is its mirror image: centre (400, 300) and
    // corner (350, 260) give (450, 340). The result is not cut to the screen.
    const zVECTOR2 corner = project(zVECTOR3(p.x - sphere.radius, p.y + sphere.radius, p.z));
    minimum = corner;
    maximum = zVECTOR2(2 * c.x - corner.x, 2 * c.y - corner.y);
}

zMATRIX4 zCVob::GetNodeWorldMatrix(const zSTRING& nodeName) {
    if (!visual || visual->GetClassDescriptor() != zCModel::GetStaticClassDef()) return trafoOSToWS;
    return GetNodeWorldMatrix(static_cast<zCModel*>(visual)->FindNodeByName(nodeName));
}

zMATRIX4 zCVob::GetNodeWorldMatrix(const zCModelNodeState* node) {
    // Model nodes come with the model visual; every other visual, and a
    // missing node, answer with the vob's own matrix.
    if (!node || !visual || visual->GetClassDescriptor() != zCModel::GetStaticClassDef()) return trafoOSToWS;
    // Read from right to left: node to model first, then model to world.
    return trafoOSToWS * static_cast<zCModel*>(visual)->ComputeNodeToModelMatrix(node);
}

const zSTRING* zCVob::GetSectorName() const {
    return homeWorld ? homeWorld->GetBspTree()->SectorNameOfVob(this) : nullptr;
}

// Name, visual, AI and sector appear only when present, so a bare vob yields a text such as
// "zCVob, id: 7, leafs: 2, refCtr: 1".
zSTRING zCVob::GetVobInfo() {
    zSTRING info = GetClassDescriptor()->GetClassName();
    info += zSTRING(", id: ") + zSTRING(static_cast<int>(GetVobID()));
    if (GetObjectName().Length() > 0) info += zSTRING(", name: ") + GetObjectName();
    if (visual) info += zSTRING(", visual: ") + visual->GetClassDescriptor()->GetClassName();
    if (ai) info += zSTRING(", AI: ") + ai->GetClassDescriptor()->GetClassName();
    info += zSTRING(", leafs: ") + zSTRING(static_cast<int>(vobLeafList.size()));
    info += zSTRING(", refCtr: ") + zSTRING(GetRefCtr());
    if (const zSTRING* sector = GetSectorName()) info += zSTRING(", sector: ") + *sector;
    return info;
}
