// Vob lighting for the device's fixed-function lights and the vob light cache.
#include "engine/render/zVobLightSet.h"

#include "engine/foundation/zMathTable.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/spatial/zBspTree.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zRenderContext.h"
#include "engine/world/zVob.h"
#include "engine/world/zVobLight.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <vector>

// Chooses the lights that shade one vob and passes them to the renderer's light slots.
// CollectLights starts with a simple light and stops there unless that is absent or being faded;
// otherwise it adds point, directional, ambient and camera lights, and blends the two results
// inside the fade band. TransformToCamera and ActivateLights work on the collected array, so they
// come after it. Point lights come from a per-vob cache whose entries hold references to their
// lights and live in a block pool. Settings, the cache, the pool and the count of active renderer
// lights are shared by all sets, while the turning light direction is kept in the vob.
int32_t zTVobLightSet::cameraLightRange = 7000;

namespace {

constexpr float kFadeBand = 300.0f;
constexpr int kCacheLifetime = 600;
constexpr uint32_t kCacheTableSize = 512;
// With four 8-byte pointers an element takes 32 bytes, so one chunk is 256 KiB.
constexpr size_t kBlocksPerChunk = 8192;

// Renderer slots filled by the last ActivateLights call, whichever set made it; the next call
// needs it to know which slots to switch off.
int32_t s_numActiveLights = 0;

struct Settings {
    bool read = false;
    bool vobPointLight = false;
    float highLightScale = 1.0f;
};
Settings s_settings;

// The options are read once and then kept. The flag is set even when zoptions is null, so the
// defaults stay in force until ResetSettings clears it.
const Settings& GetSettings() {
    if (!s_settings.read) {
        s_settings.read = true;
        if (zoptions) {
            const zSTRING engine("ENGINE");
            s_settings.vobPointLight = zoptions->GetBool(engine, "zVobPointLight", false);
            s_settings.highLightScale = zoptions->GetFloat(engine, "zHighLightScale", 1.0f);
        }
    }
    return s_settings;
}

// Largest absolute component * 15/16 plus 3/8 of the sum of the other two.
float ApproxLength(const zVECTOR3& v) {
    // Avoids a square root at the cost of a small error: (3, 4, 0) gives 4 * 15/16 + 3 * 3/8 =
    // 4.875 instead of 5.
    const float a = std::fabs(v.x), b = std::fabs(v.y), c = std::fabs(v.z);
    const float m = std::max(a, std::max(b, c));
    const float s = a + b + c - m;
    return m * (15.0f / 16.0f) + s * (3.0f / 8.0f);
}

// The weights add up to 1, so a grey of 200 gives 200 and the result stays in the range of the
// channels.
float Luminance(float r, float g, float b) { return 0.587f * g + 0.114f * b + 0.299f * r; }

void SetColor(zTRndLight& light, float r, float g, float b) {
    light.colorR = r;
    light.colorG = g;
    light.colorB = b;
}

bool IsOutdoor(zCWorld* world) {
    return world && world->GetBspTree()->GetBspTreeMode() == zCBspTree::zBSP_MODE_OUTDOOR;
}

// A vob without a floor polygon counts as not standing on one, which makes it sky-lit in an
// outdoor level.
bool StandsOnSectorPoly(const zCVob* vob) {
    const zCPolygon* floor = vob->GetFloorPolygon();
    return floor && floor->IsSectorPoly();
}

// Where the static light at a vob comes from: the directions from its
// leafs' static lights to its box centre, each weighted by the share of the
// light that reaches the centre and by the light's brightness; the
// default sky-light direction when none reaches it.
zVECTOR3 StaticLightDirection(const zCVob* vob) {
    const zVECTOR3 centre = vob->GetBBox3DWorld().Center();
    zVECTOR3 sum(0, 0, 0);
    // Drawing is single-threaded: one list serves every vob.
    static std::vector<zCVobLight*> lights;
    vob->CollectStaticLeafLights(lights);
    for (const zCVobLight* light : lights) {
        // Points from the light to the vob, the way the light travels, as the directional lights
        // of the set expect.
        const zVECTOR3 d = centre - light->GetWorldPos();
        const float length = d.Length();
        // Falls linearly from 1 at the light to 0 at its range: with range 1000 and an approximate
        // distance of 250 the share is 0.75. Lights with nothing left are skipped, since a
        // negative share would pull the sum the wrong way.
        const float share = 1.0f - ApproxLength(d) * light->GetLightData().rangeInv;
        if (share <= 0.0f || !(length > 0.0f)) continue;
        const zRGBA c = light->GetColor();
        // Dividing by the true length makes d a unit vector, so distance counts through the share
        // alone.
        sum += d * (share * Luminance(c.r, c.g, c.b) / length);
    }
    const float length = sum.Length();
    // Also taken when the contributions of opposite lights cancel out, where dividing by the
    // length would fail.
    if (!(length > 0.0f)) return zTVobLightSet::GetSkyLightDirection(vob);
    return sum * (1.0f / length);
}

// The block pool of the cache's lists.
struct BlockPool {
    std::vector<void*> freeBlocks;
    std::vector<char*> chunks;  // kept for the program's lifetime

    // Blocks are raw memory without a constructed element. An empty free list is refilled with a
    // whole chunk, and the most recently returned block is handed out first.
    void* Take() {
        if (freeBlocks.empty()) {
            constexpr size_t size = sizeof(zCDynVobLightCacheElement);
            char* chunk = static_cast<char*>(::operator new(size* kBlocksPerChunk));
            chunks.push_back(chunk);
            freeBlocks.reserve(freeBlocks.size() + kBlocksPerChunk);
            // Pushed from the end so that back() yields the chunk's lowest address first and new
            // elements lie in ascending order.
            for (size_t i = kBlocksPerChunk; i-- > 0;) freeBlocks.push_back(chunk + i * size);
        }
        void* block = freeBlocks.back();
        freeBlocks.pop_back();
        return block;
    }
    void Give(void* block) { freeBlocks.push_back(block); }
};

BlockPool& Pool() {
    static BlockPool* pool = new BlockPool();  // outlives every cache entry
    return *pool;
}

}  // namespace

// ---- the cache -------------------------------------------------------------------------------------------

zCVobLightCache& GetVobLightCache() {
    // Never destroyed: lights held by entries may be gone at program exit.
    static zCVobLightCache* cache = new zCVobLightCache(kCacheTableSize, kCacheLifetime);
    return *cache;
}

void ClearVobLightCache() { GetVobLightCache().Clear(); }

// Only requests of exactly the element's size fit a pool block; a larger derived class goes to the
// global heap. operator delete has to make the same size test, or a block would return to the
// wrong allocator.
void* zCDynVobLightCacheElement::operator new(size_t size) {
    if (size != sizeof(zCDynVobLightCacheElement)) return ::operator new(size);
    return Pool().Take();
}

void zCDynVobLightCacheElement::operator delete(void* p, size_t size) {
    if (!p) return;
    if (size != sizeof(zCDynVobLightCacheElement)) {
        ::operator delete(p);
        return;
    }
    Pool().Give(p);
}

zCDynVobLightCacheElement::~zCDynVobLightCacheElement() { ReleaseLights(); }

void zCDynVobLightCacheElement::ReleaseLights() {
    for (zCVobLight*& light : lights) {
        if (light) light->Release();
        light = nullptr;
    }
}

// Keeps the list free of gaps, because AddPointLights stops at the first null slot. The last slot
// is cleared after the shift; otherwise two slots would share one reference and release it twice.
void zCDynVobLightCacheElement::RemoveAt(int slot) {
    if (slot < 0 || slot >= NUM_LIGHTS) return;
    if (lights[slot]) lights[slot]->Release();
    for (int i = slot; i + 1 < NUM_LIGHTS; ++i) lights[i] = lights[i + 1];
    lights[NUM_LIGHTS - 1] = nullptr;
}

zCDynVobLightCacheElement* zCDynVobLightCacheElement::GetLights(const zCVob* vob) {
    zCVobLightCache& cache = GetVobLightCache();
    // Has to be asked before Get, after which a fresh entry could no longer be told from an old
    // one. An entry already present is returned with its earlier choice of lights.
    const bool known = cache.Peek(vob) != nullptr;
    zCDynVobLightCacheElement* element = cache.Get(vob);
    if (element && !known) element->FindStrongestLights(const_cast<zCVob*>(vob));
    return element;
}

// The old references are released first, so a null vob leaves an empty list. Candidates are
// gathered from all leafs the vob touches, then sorted, and the chosen ones receive a reference
// each.
void zCDynVobLightCacheElement::FindStrongestLights(zCVob* vob, bool exactDistance) {
    ReleaseLights();
    if (!vob) return;
    vob->RefreshLightState();
    const bool countStatic = GetSettings().vobPointLight;
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    const zVECTOR3 position = vob->GetWorldPos();
    struct Candidate {
        zCVobLight* light;
        float weight;
    };
    std::vector<Candidate> found;
    for (const zTBspLeafRef& ref : vob->GetLeafList()) {
        if (!ref.leaf) continue;
        for (zCVobLight* light : ref.leaf->lightList) {
            if (!light || static_cast<zCVob*>(light) == vob) continue;
            if (light->IsStatic() && !countStatic) continue;
            const zVECTOR3 center = light->GetWorldPos();
            const float range = light->GetRange();
            // Squared distance from the light's centre to the nearest point of the box, 0 when the
            // centre is inside. For a box from 0 to 100 on x and a centre at x = 130 it is 900, so
            // a light of range 50 (2500) still touches.
            float d2 = 0.0f;
            for (int axis = 0; axis < 3; ++axis) {
                const float c = center[axis];
                if (c < box.mins[axis]) d2 += (box.mins[axis] - c) * (box.mins[axis] - c);
                else if (c > box.maxs[axis]) d2 += (c - box.maxs[axis]) * (c - box.maxs[axis]);
            }
            if (d2 > range * range) continue;
            // A light can be listed in several leafs; without this test it could fill more than
            // one of the four slots.
            if (std::any_of(found.begin(), found.end(), [&](const Candidate& k) { return k.light == light; })) continue;
            const zVECTOR3 delta = center - position;
            const float distance = exactDistance ? delta.Length() : ApproxLength(delta);
            // Smaller means stronger. The distance runs to the vob's position, not to its box, so
            // a light that only touches a large box can exceed its range and is clamped to 1.
            const float weight = std::clamp(distance * light->GetLightData().rangeInv, 0.0f, 1.0f);
            found.push_back({light, weight});
        }
    }
    // The stable sort leaves lights of equal weight in leaf order, so the same leafs give the same
    // choice each time.
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate& a, const Candidate& b) { return a.weight < b.weight; });
    for (size_t i = 0; i < found.size() && i < NUM_LIGHTS; ++i) {
        found[i].light->AddReference();
        lights[i] = found[i].light;
    }
}

// ---- collecting ------------------------------------------------------------------------------------------

void zTVobLightSet::ResetSettings() { s_settings = Settings(); }

zVECTOR3 zTVobLightSet::GetSkyLightDirection(const zCVob* vob) {
    // (1, -0.5, -1) scaled by the approximate inverse square root of 2.25.
    const zVECTOR3 fallback(0.6667f, -0.3333f, -0.6667f);
    zCWorld* world = vob ? vob->GetHomeWorld() : nullptr;
    if (!world) return fallback;
    // In an outdoor level only vobs on a sector polygon use the leaf's light position; in other
    // levels every vob does.
    if (IsOutdoor(world) && !StandsOnSectorPoly(vob)) return fallback;
    const zVECTOR3 position = vob->GetWorldPos();
    const zTBspLeaf* leaf = world->GetBspTree()->FindLeafOfPoint(position);
    // A leaf whose light position has x at exactly -99 is treated as having none.
    if (!leaf || leaf->lightPosition.x == -99.0f) return fallback;
    zVECTOR3 direction = position - leaf->lightPosition;
    const float length = direction.Length();
    if (!(length > 0.0f)) return fallback;
    return direction * (1.0f / length);
}

void zTVobLightSet::CollectLights(const zTRenderContext& context) {
    count = 0;
    fade = 0;
    SetSimpleLight(context);
    // A simple light outside the fade band is the whole set. Inside the band it stays in slot 0
    // and the full lighting is added behind it for ApplyFade.
    if (count > 0 && !fade) return;
    zCVob* vob = context.vob;
    if (context.cam && vob) objectToCamera = context.cam->worldToCamera * vob->trafoOSToWS;
    if (vob) AddPointLights(context);
    AddSkyAndAmbient(context);
    AddCameraLight(context);
    if (fade) ApplyFade(context.distance);
}

void zTVobLightSet::SetSimpleLight(const zTRenderContext& context) {
    zTRndLight& light = lights[0];
    if (farLighting) {
        const zRGBA c = context.vob ? context.vob->GetCombinedLightColor() : zRGBA(255, 255, 255, 255);
        float rgb[3] = {c.r * 0.6f, c.g * 0.6f, c.b * 0.6f};
        // Stands in for the camera light on far vobs. With range 7000 and distance 3500, x is
        // 127.5, so a channel of 200 becomes 120 + 127.5 = 247.5. Beyond the range x is negative
        // and nothing is added.
        if (cameraLightRange > 100) {
            const float x = (1.0f - context.distance / static_cast<float>(cameraLightRange)) * 255.0f;
            if (x >= 0.0f)
                for (float& channel : rgb) channel = std::min(255.0f, channel + x);
        }
        light = zTRndLight();
        light.type = zRND_LIGHT_AMBIENT;
        SetColor(light, rgb[0], rgb[1], rgb[2]);
    } else if (context.lightFlags & zRND_LIGHT_FIXED_DIRECTIONAL) {
        light = zTRndLight();
        light.type = zRND_LIGHT_DIRECTIONAL;
        SetColor(light, 255.0f, 255.0f, 255.0f);
        light.direction = zVECTOR3(0.4495f, -0.866f, -0.2181f);
    } else {
        return;
    }
    count = 1;
    // Evaluated only once a simple light is set, so a set without one never fades.
    if (fadeStart != 0.0f) fade = context.distance >= fadeStart && context.distance <= fadeStart + kFadeBand;
}

void zTVobLightSet::AddPointLights(const zTRenderContext& context) {
    zCVob* vob = context.vob;
    zCDynVobLightCacheElement* list = zCDynVobLightCacheElement::GetLights(vob);
    if (!list) return;
    // The cached choice is made anew, with true distances, when the vob reports changed light.
    if (vob->GetLightChanged()) list->FindStrongestLights(vob, true);
    const bool vobPointLight = GetSettings().vobPointLight;
    int slot = 0;
    while (slot < zCDynVobLightCacheElement::NUM_LIGHTS && count < MAX_LIGHTS) {
        zCVobLight* source = list->lights[slot];
        if (!source) break;
        // A light outside any world, or one that only this list still references, is dropped. The
        // slot index stays, because RemoveAt has moved the next light into it.
        if (!source->GetHomeWorld() || source->GetRefCtr() <= 1) {
            list->RemoveAt(slot);
            continue;
        }
        zTRndLight& light = lights[count++];
        light = zTRndLight();
        light.type = zRND_LIGHT_POINT;
        const zRGBA c = source->GetColor();
        const float scale = vobPointLight && source->IsStatic() ? 0.8f : 1.0f;
        SetColor(light, c.r * scale, c.g * scale, c.b * scale);
        light.range = source->GetRange();
        light.rangeInv = source->GetLightData().rangeInv;
        light.position = source->GetWorldPos();
        ++slot;
    }
}

void zTVobLightSet::AddSkyAndAmbient(const zTRenderContext& context) {
    zCVob* vob = context.vob;
    const Settings& settings = GetSettings();
    zCWorld* world = vob ? vob->GetHomeWorld() : nullptr;
    // False only for a vob on a sector polygon of an outdoor level.
    const bool skyLit = !vob || !(IsOutdoor(world) && StandsOnSectorPoly(vob));
    const bool character = vob && vob->CharacterKind() != 0;
    const zRGBA effective = vob ? vob->GetEffectiveLightColor() : zRGBA(255, 255, 255, 255);
    const float c[3] = {static_cast<float>(effective.r), static_cast<float>(effective.g),
                        static_cast<float>(effective.b)};
    // An object in an enclosed place of an outdoor level gets no sky light.
    // Without the static lights as point lights it would be left with a flat
    // share of its static light colour, far darker than the lit walls around
    // it: its colour lights it instead from where its static lights are.
    const bool placeLit = !skyLit && !settings.vobPointLight;
    float sky = 1.0f;
    if ((skyLit || placeLit) && count < MAX_LIGHTS) {
        if (vob && skyLit) {
            const zRGBA smoothed = vob->GetSmoothedLightColor();
            // The weights add up to about 1.11, so a smoothed grey of 230 or more already gives
            // full sky light, while 90 gives about 0.39.
            sky =
                std::min(1.0f, (0.6522222f * smoothed.g + 0.3322222f * smoothed.r + 0.12666667f * smoothed.b) / 255.0f);
        }
        const zVECTOR3 target = skyLit || !vob ? GetSkyLightDirection(vob) : StaticLightDirection(vob);
        zVECTOR3 direction = target;
        if (vob) {
            // A reference into the vob: the direction written back below is where the next call
            // starts turning from.
            zVECTOR3& p = vob->SkyLightDirection();
            // A vob lit for the first time has no direction to turn from.
            const float g = p.x == 0.0f && p.y == 0.0f && p.z == 0.0f ? 0.0f : 1.0f - target * p;
            if (g > 0.0f) {
                // g is 0 for equal directions and 1 at a right angle. After a 20 ms frame the step
                // is 0.014 / g, so a right angle closes by 1.4 percent, and once g is 0.014 or
                // less the direction reaches the target.
                const float h = std::clamp(ztimer.frameMillis * 0.0007f / g, 0.0f, 1.0f);
                zVECTOR3 q = p + (target - p) * h;
                const float length = ApproxLength(q);
                q = length != 0.0f ? q * (1.0f / length) : p;
                direction = q;
            }
            p = direction;
        }
        zTRndLight& light = lights[count++];
        light = zTRndLight();
        light.type = zRND_LIGHT_DIRECTIONAL;
        light.direction = direction;
        const float k = character ? sky * 0.6f : sky * 0.8f;
        SetColor(light, c[0] * k, c[1] * k, c[2] * k);
    }
    if (count >= MAX_LIGHTS) return;
    zTRndLight& light = lights[count++];
    light = zTRndLight();
    light.type = zRND_LIGHT_AMBIENT;
    if (context.lightFlags & zRND_LIGHT_HIGHLIGHT_PULSE) {
        // The pulse fades out with distance and ends at 3000. A white vob at distance 1500 with
        // scale 1 peaks at 255 * 0.7 * 0.5 = 89.25.
        const float a = std::max(0.0f, 1.0f - context.distance / 3000.0f);
        const float value = (zTableSin(ztimer.totalMillis * 0.004f) + 1.0f) * 0.5f * Luminance(c[0], c[1], c[2]) *
                            0.7f * a * settings.highLightScale;
        SetColor(light, value, value, value);
    } else if (context.lightFlags & zRND_LIGHT_HIGHLIGHT_COLOR) {
        const float base = character ? 1.0f : 0.4f;
        // Brighter vobs take more of the highlight: luminance 127.5, full alpha and scale 1 give k
        // = 0.5. The sums are capped at 255.
        const float k =
            settings.highLightScale * (Luminance(c[0], c[1], c[2]) / 255.0f) * (context.hilightColor.alpha / 255.0f);
        const zRGBA& h = context.hilightColor;
        SetColor(light, std::min(255.0f, c[0] * base + h.r * k), std::min(255.0f, c[1] * base + h.g * k),
                 std::min(255.0f, c[2] * base + h.b * k));
    } else {
        float k = 0.4f;
        if (settings.vobPointLight) k = !skyLit ? 0.15f : (character ? sky * 0.6f : 0.3f);
        SetColor(light, c[0] * k, c[1] * k, c[2] * k);
    }
}

void zTVobLightSet::AddCameraLight(const zTRenderContext& context) {
    // Ranges up to 100 leave here, which also keeps the division for rangeInv away from zero.
    if (cameraLightRange <= 100 || count >= MAX_LIGHTS) return;
    zCVob* cameraVob = context.cam ? context.cam->GetCameraVob() : nullptr;
    if (!cameraVob) return;
    zTRndLight& light = lights[count++];
    light = zTRndLight();
    light.type = zRND_LIGHT_POINT;
    SetColor(light, 255.0f, 255.0f, 255.0f);
    light.position = cameraVob->GetWorldPos();
    light.direction = cameraVob->trafoOSToWS.GetAxisZ();
    light.range = static_cast<float>(cameraLightRange);
    light.rangeInv = 1.0f / light.range;
}

// Moves from full to simple lighting as t goes from 0 to 1. The last light is merged into slot 0
// and dropped, and those between dim to nothing. At 75 units into the band t is 0.25, so a last
// channel of 40 and a first of 100 give 55, and the others keep 75 percent.
void zTVobLightSet::ApplyFade(float distance) {
    if (count < 2) return;
    const float t = std::clamp((distance - fadeStart) / kFadeBand, 0.0f, 1.0f);
    const zTRndLight& last = lights[count - 1];
    zTRndLight& first = lights[0];
    SetColor(first, last.colorR + (first.colorR - last.colorR) * t, last.colorG + (first.colorG - last.colorG) * t,
             last.colorB + (first.colorB - last.colorB) * t);
    --count;
    for (int i = 1; i < count; ++i)
        SetColor(lights[i], lights[i].colorR * (1.0f - t), lights[i].colorG * (1.0f - t),
                 lights[i].colorB * (1.0f - t));
}

// ---- camera space and the device -----------------------------------------------------------------------------

void zTVobLightSet::TransformToCamera(const zMATRIX4& worldToCamera) {
    // Ambient lights have neither position nor direction to convert and are passed over.
    for (int i = 0; i < count && i < MAX_LIGHTS; ++i) {
        zTRndLight& light = lights[i];
        if (light.type == zRND_LIGHT_POINT) light.positionCam = worldToCamera * light.position;
        else if (light.type == zRND_LIGHT_DIRECTIONAL)
            light.directionCam = worldToCamera.TransformDirection(light.direction);
    }
}

void zTVobLightSet::ActivateLights() {
    const int used = std::clamp(count, 0, static_cast<int32_t>(MAX_LIGHTS));
    if (zrenderer) {
        for (int i = 0; i < used; ++i) zrenderer->SetLight(i, &lights[i]);
        // After a set of six lights, a set of three switches off slots 3 to 5, which would
        // otherwise go on lighting the next vob.
        for (int i = used; i < s_numActiveLights; ++i) zrenderer->SetLight(i, nullptr);
    }
    s_numActiveLights = used;
}
