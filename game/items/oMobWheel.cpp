/*
 * Sets up the wheel and lets triggers flip it between states 0 and 1, after the base class's own
 * handling.
 */
#include "game/items/oMobWheel.h"

zCLASS_DEFINITION(oCMobWheel, oCMobInter, 0, 0)

oCMobWheel::oCMobWheel() {
    schemeName = "WHEEL";
    stateNum = 16;
    returnToSpotOnBreak = false;
}

void oCMobWheel::OnTrigger(zCVob* other, zCVob* instigator) {
    oCMobInter::OnTrigger(other, instigator);
    if (npcsCurrent != 0) return;
    // Both change together, so no move between them is left pending.
    state = stateTarget = 1;
    PlayMobAni("S_S1");
}

void oCMobWheel::OnUntrigger(zCVob* other, zCVob* instigator) {
    oCMobInter::OnUntrigger(other, instigator);
    if (npcsCurrent != 0) return;
    state = stateTarget = 0;
    PlayMobAni("S_S0");
}
