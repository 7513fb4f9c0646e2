#include "game/session/oMenuSavegame.h"

oCMenuSavegame::oCMenuSavegame(const zSTRING& instanceName, Mode m) : oCMenu_Main(instanceName), mode(m) {}
