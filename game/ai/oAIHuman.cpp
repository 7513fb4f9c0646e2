/*
 * Maps a fight mode to a camera mode name and stores it as the wanted one; no camera is switched
 * here.
 */
#include "game/ai/oAIHuman.h"

#include "game/npc/oNPC.h"

// ---- the human AI ----------------------------------------------------------------------

zSTRING oCAIHuman::CamModeForFightMode(int fightMode) {
    if (fightMode == 7) return "CAMMODMAGIC";
    if (fightMode == 5 || fightMode == 6) return "CAMMODRANGED";
    if (fightMode >= 1 && fightMode <= 4) return "CAMMODMELEE";
    return "CAMMODNORMAL";
}

void oCAIHuman::SetCamModeByFightMode(int fightMode) {
    // Without an NPC, -1 stays and gives CAMMODNORMAL.
    if (fightMode == -1 && npc) fightMode = npc->QueryFightMode();
    wantedCamMode = CamModeForFightMode(fightMode);
}
