#include "game/items/oMobInter.h"

zCLASS_DEFINITION(oCMOB, oCVob, 0, 0)
zCLASS_DEFINITION(oCMobInter, oCMOB, 0, 0)
zCLASS_DEFINITION(oCMobLadder, oCMobInter, 0, 0)
zCLASS_DEFINITION(oCMobDoor, oCMobInter, 0, 0)
