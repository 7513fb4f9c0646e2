// Vob lighting for drawing through the device's fixed-function lights.
//
// Models and progressive meshes drawn through vertex buffers ask for a light
// set before they draw a vob's visual: a simple light for far vobs, the
// vob's four strongest point lights, a sky (directional) light (for a vob
// in an enclosed place, without static point lights, a directional light
// of its static colour from its static lights instead), an ambient light
// (with two highlight modes) and a light that travels with the camera; at
// most eight lights. Finding the strongest point lights walks
// the vob's BSP leafs, so the chosen lights are kept per vob in a time-based
// cache that the world empties when its vobs change wholesale.
//
// Use:
//     zTVobLightSet set;
//     set.farLighting = ...; set.fadeStart = ...;
//     set.CollectLights(renderContext);
//     set.TransformToCamera(camera->GetMatrixByKind(zCAM_TRAFO_WORLD_TO_CAMERA));
//     set.ActivateLights();
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zCache.h"
#include "engine/foundation/zColor.h"
#include "engine/render/zRenderer.h"

#include <cstdint>

class zCVob;
class zCVobLight;
struct zTRenderContext;

// Bits of zTRenderContext::lightFlags read by the light set.
enum : uint8_t {
    zRND_LIGHT_FIXED_DIRECTIONAL = 1,  // near vobs get one fixed white directional light
    zRND_LIGHT_HIGHLIGHT_PULSE = 2,  // the ambient light pulses
    zRND_LIGHT_HIGHLIGHT_COLOR = 4,  // the ambient light takes the highlight colour
};

struct zTVobLightSet {
    enum {
        MAX_LIGHTS = 8
    };

    zTRndLight lights[MAX_LIGHTS];
    int32_t count = 0;
    // Set by the caller before CollectLights: the vob is far enough for the
    // simple ambient light.
    int32_t farLighting = 0;
    // Computed: the vob lies in the 300-unit band after fadeStart.
    int32_t fade = 0;
    // Set by the caller: distance at which far lighting begins; 0: no fade.
    float fadeStart = 0.0f;
    // Computed: the camera's world-to-camera matrix times the vob's
    // object-to-world matrix.
    zMATRIX4 objectToCamera;

    // Fills the set for the context's vob (farLighting and fadeStart first).
    void CollectLights(const zTRenderContext& context);
    // Camera-space position of point lights and direction of directional
    // lights from the world-to-camera matrix.
    void TransformToCamera(const zMATRIX4& worldToCamera);
    // Hands the set to the renderer; renderer lights of a previous, larger
    // set beyond this set's count are switched off.
    void ActivateLights();

    // Direction of the sky light at the vob: from its BSP leaf's light
    // position where it has one, else the default (1, -0.5, -1) normalised.
    static zVECTOR3 GetSkyLightDirection(const zCVob* vob);

    // The camera light's range (a range of 100 or less switches the camera
    // light off); set by the game from its options.
    static int32_t cameraLightRange;
    // Reads "zVobPointLight" and "zHighLightScale" again on next use.
    static void ResetSettings();

private:
    void SetSimpleLight(const zTRenderContext& context);
    void AddPointLights(const zTRenderContext& context);
    void AddSkyAndAmbient(const zTRenderContext& context);
    void AddCameraLight(const zTRenderContext& context);
    void ApplyFade(float distance);
};

// The four lights chosen for a vob, in ascending order of weight; each
// holds one reference to its light (empty slots are null). Blocks come from
// a pool of such blocks.
class zCDynVobLightCacheElement {
public:
    enum {
        NUM_LIGHTS = 4
    };

    zCDynVobLightCacheElement() = default;
    ~zCDynVobLightCacheElement();
    zCDynVobLightCacheElement(const zCDynVobLightCacheElement&) = delete;
    zCDynVobLightCacheElement& operator=(const zCDynVobLightCacheElement&) = delete;

    // The vob's list, from the cache (filled on first use, renewed in age).
    static zCDynVobLightCacheElement* GetLights(const zCVob* vob);
    // Releases the list, refreshes the vob's light state and chooses the
    // (up to) four lights whose sphere touches the vob's box with the
    // smallest distance / range; exactDistance uses the true distance.
    void FindStrongestLights(zCVob* vob, bool exactDistance = false);
    void ReleaseLights();
    // Drops the slot's light (its reference) and moves the rest up.
    void RemoveAt(int slot);

    zCVobLight* lights[NUM_LIGHTS] = {nullptr, nullptr, nullptr, nullptr};

    static void* operator new(size_t size);
    static void operator delete(void* p, size_t size);
};

using zCVobLightCache = zCCache<const zCVob*, zCDynVobLightCacheElement>;

// The program's vob light cache (512 entries to start, 600 ticks of life).
zCVobLightCache& GetVobLightCache();
// Releases every cached list (the world clears or loads its vobs; shutdown).
void ClearVobLightCache();
