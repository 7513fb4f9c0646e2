// The render context: what the level drawing hands to every object and
// visual it draws in a frame.
#pragma once

#include "engine/foundation/zColor.h"

#include <cstdint>

class zCViewCamera;
class zCVob;
class zCWorld;

enum : uint8_t {
    zRND_CONTEXT_PLACEHOLDER = 1,  // the visual drawn stands in for a missing one
};

struct zTRenderContext {
    // Frustum planes the object may still cross (the camera's 6-bit plane
    // mask); -1 all.
    int32_t clipFlags = -1;
    zCVob* vob = nullptr;
    zCWorld* world = nullptr;
    zCViewCamera* cam = nullptr;
    // Approximate distance from the camera to the object.
    float distance = 0.0f;
    int32_t camAlign = 0;
    int32_t windAniMode = 0;
    float windAniModeStrength = 0.0f;
    uint8_t flags = 0;

    // (needed by vob lighting)
    // Highlight colour (alpha: strength) and the lighting bits of
    // zVobLightSet.h (fixed directional light, pulsing or coloured highlight).
    zRGBA hilightColor{0, 0, 0, 0};
    uint8_t lightFlags = 0;
};
