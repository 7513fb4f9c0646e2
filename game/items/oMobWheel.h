// A wheel: turned through up to 16 states; any trigger sets it to state 1
// and any untrigger to 0 while nobody turns it.
#pragma once

#include "game/items/oMobInter.h"

class oCMobWheel : public oCMobInter {
    zCLASS_DECLARATION(oCMobWheel)
public:
    oCMobWheel();
    void OnTrigger(zCVob* other, zCVob* instigator) override;
    void OnUntrigger(zCVob* other, zCVob* instigator) override;
    void Interact(oCNpc* npc, bool action, bool forward, bool backward, bool left, bool right) override {
        oCMobInter::Interact(npc, action, forward, backward, left, right);
    }
};
