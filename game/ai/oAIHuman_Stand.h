// oCAIHuman_Stand keeps its vob standing on the ground below it and does
// nothing else. It stores nothing in archives.
#pragma once

#include "engine/world/zAIBase.h"

class oCAIHuman_Stand : public zCAIBase {
    zCLASS_DECLARATION(oCAIHuman_Stand)
public:
    // How far below the vob the ground is looked for, and the gap kept.
    static constexpr float kGroundReach = 1000.0f;
    static constexpr float kGroundGap = 4.0f;

    void UpdateAI(zCVob* host, int& removeHost) override;
};
