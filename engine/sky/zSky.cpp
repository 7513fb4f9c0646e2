#include "engine/sky/zSky.h"

#include "engine/foundation/zOption.h"

#include <cmath>

zCLASS_DEFINITION_ABSTRACT(zCSkyControler, zCObject, 0, 0)

    zCSkyControler* zCSkyControler::s_activeSkyControler = nullptr;
float zCSkyControler::s_sunMaxScreenBlendScale = 0.8f;

namespace {
bool g_skySettingsRead = false;
}

zCSkyControler::zCSkyControler() {
    // The first controller ever built reads the shared settings; later ones
    // keep their cloud shadow at 0 (the game sets it at run time).
    if (!g_skySettingsRead && zoptions) {
        g_skySettingsRead = true;
        s_sunMaxScreenBlendScale = zoptions->GetFloat("ENGINE", "zSunMaxScreenBlendScale", 0.8f);
        cloudShadowScale = zoptions->GetBool("ENGINE", "zCloudShadowScale", cloudShadowScale != 0.0f) ? 1.0f : 0.0f;
    }
}

zCSkyControler::~zCSkyControler() {
    if (s_activeSkyControler == this) s_activeSkyControler = nullptr;
}

zRGBA zCSkyControler::LookupLightColor(int intensity) const {
    const uint8_t i = static_cast<uint8_t>(intensity < 0 ? 0 : intensity > 255 ? 255 : intensity);
    return zRGBA(i, i, i, 255);
}

void zCSkyControler::ApplyRelightRule(float t) {
    if (std::fabs(lastRelightTime - t) > relightThreshold) {
        ++lightingVersion;
        lastRelightTime = t;
    }
}
