#include "game/items/oMobBed.h"

zCLASS_DEFINITION(oCMobBed, oCMobInter, 0, 0)

oTMobSpot* oCMobBed::SearchFreePosition(oCNpc* npc, float maxDistance) {
    oTMobSpot* spot = oCMobInter::SearchFreePosition(npc, maxDistance);
    // A question only does not turn the bed to the side found.
    if (spot && !IsProbing()) addName = SpotSide(spot->nodeName);
    return spot;
}
