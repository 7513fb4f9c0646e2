#include "game/session/oWorld.h"

zCLASS_DEFINITION(oCWorld, zCWorld, 0, 1)
