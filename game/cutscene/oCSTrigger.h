// oCCSTrigger: a trigger whose target is a cutscene of the world's cutscene
// player; a cutscene waiting for its trigger starts at its next play check.
// Everything else (when it fires, how often, delays, filters) and its archive
// form are those of zCTrigger.
#pragma once

#include "engine/world/zVobMisc.h"

class oCCSTrigger : public zCTrigger {
    zCLASS_DECLARATION(oCCSTrigger)
public:
    oCCSTrigger() = default;
    void SendTriggerToTarget(zCVob* instigator) override;
    void SendUntriggerToTarget(zCVob* instigator) override;
};
