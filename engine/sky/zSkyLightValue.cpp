// The sky controller's light value.
#include "engine/sky/zSky.h"

void zCSkyControler::SetLightValue(float value) {
    if (value == lightValue) return;
    lightValue = value;
    colorChanged = 1;
}
