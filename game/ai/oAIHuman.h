// oCAIHuman: the AI object of a human character, built on its animation
// controller (game/ai/oAniCtrl_Human.h). It adds what the NPC core asks of
// it: the camera mode that fits a fight mode.
#pragma once

#include "engine/foundation/zString.h"
#include "game/ai/oAniCtrl_Human.h"

class oCAIHuman : public oCAniCtrl_Human {
    zCLASS_DECLARATION(oCAIHuman)
public:
    oCAIHuman() = default;
    ~oCAIHuman() override = default;

    // The camera mode for a fight mode (-1: the NPC's current one):
    // "CAMMODMAGIC" for 7, "CAMMODRANGED" for 5 and 6, "CAMMODMELEE" for 1
    // to 4, else "CAMMODNORMAL". It becomes the wanted camera mode.
    void SetCamModeByFightMode(int fightMode);
    const zSTRING& GetWantedCamMode() const { return wantedCamMode; }
    static zSTRING CamModeForFightMode(int fightMode);

private:
    zSTRING wantedCamMode = "CAMMODNORMAL";
};
