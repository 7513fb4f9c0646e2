// A lever: the plain two-state interactive object.
#pragma once

#include "game/items/oMobInter.h"

class oCMobSwitch : public oCMobInter {
    zCLASS_DECLARATION(oCMobSwitch)
public:
    oCMobSwitch() { schemeName = "LEVER"; }
};
