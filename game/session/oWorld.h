// oCWorld: the game's world. The session keeps one for the whole run;
// loading clears and refills it.
#pragma once

#include "engine/world/zWorld.h"

class oCWorld : public zCWorld {
    zCLASS_DECLARATION(oCWorld)
public:
    oCWorld() = default;
};
