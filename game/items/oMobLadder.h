// A ladder: climbed state by state. The number of states comes from the
// visual's name (LADDER_6: five) or its height (one per 100 units); the
// climber starts at the bottom or the top by the spot's height and can
// jump off in between with the action key.
#pragma once

#include "game/items/oMobInter.h"

class oCMobLadder : public oCMobInter {
    zCLASS_DECLARATION(oCMobLadder)
public:
    oCMobLadder();
    void StartInteraction(oCNpc* npc) override;
    oTMobSpot* SearchFreePosition(oCNpc* npc, float maxDistance) override;
    bool CanChangeState(oCNpc* npc, int from, int to) override;
    bool CanInteractWith(oCNpc* npc) override { return oCMobInter::CanInteractWith(npc); }
    void Interact(oCNpc* npc, bool action, bool forward, bool backward, bool left, bool right) override;
    void StartLeave(oCNpc* npc, bool playAni) override;

    // The highest state by the visual's name and height.
    int ComputeStateNum();
    bool IsClimbReady() const { return climbReady != 0; }

private:
    void Leave(oCNpc* npc);
    void JumpOff(oCNpc* npc);

    int climbReady = 0;
    int lastAction = 0;
};
