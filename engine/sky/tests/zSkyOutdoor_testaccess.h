// What the outdoor skies share: the sun's flare of this frame, the colour
// layer, and the drops of a rain effect still falling.
#pragma once

#include "engine/sky/zSkyOutdoor.h"

struct zCSkyControler_OutdoorTestAccess {
    // The flare position (x = -1: none) and strength.
    static void GetSunFlare(float& x, float& y, int& strength) {
        x = zCSkyControler_Outdoor::s_flareX;
        y = zCSkyControler_Outdoor::s_flareY;
        strength = zCSkyControler_Outdoor::s_flareStrength;
    }
    static zCMesh* GetColorLayerMesh() { return zCSkyControler_Outdoor::s_colorLayerMesh; }
    static int CountFalling(zCOutdoorRainFX& rain) {
        int n = 0;
        for (int i = 0; i < rain.GetDropCount(); ++i) n += rain.GetDrop(i).life <= 1.0f ? 1 : 0;
        return n;
    }
};
