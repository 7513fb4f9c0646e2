/*
 * Registers the lever class, which adds only a scheme name to oCMobInter.
 */
#include "game/items/oMobSwitch.h"

zCLASS_DEFINITION(oCMobSwitch, oCMobInter, 0, 0)
