#include "game/items/oMobBed.h"

zCLASS_DEFINITION(oCMobBed, oCMobInter, 0, 0)

oTMobSpot* oCMobBed::SearchFreePosition(oCNpc* npc, float maxDistance) {
    oTMobSpot* spot = oCMobInter::SearchFreePosition(npc, maxDistance);
    if (spot) {
        const size_t at = spot->nodeName.find("FRONT");
        addName = at != zSTRING::npos && at > 0 ? "FRONT" : "BACK";
    }
    return spot;
}
