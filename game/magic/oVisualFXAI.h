// oCVisualFXAI: the AI object of a visual effect. It hands the effect's
// collision reports to the effect and asks the world to take a disposed
// effect out.
#pragma once

#include "engine/world/zAIBase.h"

class oCVisualFX;

class oCVisualFXAI : public zCAIBase {
    zCLASS_DECLARATION(oCVisualFXAI)
public:
    oCVisualFXAI() = default;
    void UpdateAI(zCVob* host, int& removeHost) override;
    void OnCollision(zCCollisionReport* report) override;
    // The effect the reports go to (not counted).
    void SetHostVob(oCVisualFX* vob) { hostFX = vob; }
    // Set when the effect is disposed: the next AI step removes the host.
    void RequestDelete() { deleteRequested = true; }
    bool IsDeleteRequested() const { return deleteRequested; }

private:
    oCVisualFX* hostFX = nullptr;
    bool deleteRequested = false;
};
