// A world-building helper: every trigger makes an arrow item with an arrow
// AI of its own at the top of the generator's world.
#pragma once

#include "engine/world/zVob.h"

class oCDummyVobGenerator : public zCVob {
    zCLASS_DECLARATION(oCDummyVobGenerator)
public:
    oCDummyVobGenerator();
    void OnTrigger(zCVob* other, zCVob* instigator) override;
};
