// The effect-object base and the stair marker. zCEffect is the common base
// of the world's small effect objects; zCVobStair marks a staircase for the
// character collision and the movement of characters, which recognise it by
// its class. Neither has behaviour of its own.
#pragma once

#include "engine/world/zVob.h"

class zCEffect : public zCVob {
    zCLASS_DECLARATION(zCEffect)
public:
    zCEffect() = default;
};

class zCVobStair : public zCVob {
    zCLASS_DECLARATION(zCVobStair)
public:
    zCVobStair() = default;
};
