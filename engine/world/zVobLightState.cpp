// The light state that the vob lighting of the renderer reads.
#include "engine/world/zVob.h"

zRGBA zCVob::GetEffectiveLightColor() { return GetCombinedLightColor(); }

zRGBA zCVob::GetSmoothedLightColor() { return GetLightColorStatRaw(); }

bool zCVob::GetLightChanged() const { return lightChanged || flags2.lightColorDynDirty || flags2.lightColorStatDirty; }

void zCVob::RefreshLightState() {
    if (!GetLightChanged()) return;
    // Bringing the colours up to date may set the flag again.
    GetLightColorStatRaw();
    GetLightColorDyn();
    lightChanged = false;
}
