#include "game/npc/oNPC.h"

zCLASS_DEFINITION_SCRIPTED(oCNpc, zCVob, 0, 7, "C_NPC")

const char oCNpc::scriptKind = 0;

void oCNpc::AssignMoveLock(bool on) {
    if (on) stateFlags |= STATE_MOVE_LOCK;
    else stateFlags &= ~STATE_MOVE_LOCK;
}
