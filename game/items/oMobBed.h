// A bed: the sleeper's side (front or back) is taken from the spot's node
// name and names the animations and the body state.
#pragma once

#include "game/items/oMobInter.h"

class oCMobBed : public oCMobInter {
    zCLASS_DECLARATION(oCMobBed)
public:
    oCMobBed() { schemeName = "BED"; }
    zSTRING GetSchemeName() override { return schemeName + "_" + addName; }
    oTMobSpot* SearchFreePosition(oCNpc* npc, float maxDistance) override;
    void StartInteraction(oCNpc* npc) override { oCMobInter::StartInteraction(npc); }
    const zSTRING& GetSide() const { return addName; }

private:
    zSTRING addName = "FRONT";
};
