// Interactive objects (mobs): the game objects that characters use in place,
// such as ladders and doors. Here so far: the class family the way net and
// the focus code tell apart.
#pragma once

#include "game/session/oVob.h"

class oCMOB : public oCVob {
    zCLASS_DECLARATION(oCMOB)
public:
    oCMOB() { vobType = zVOB_TYPE_MOB; }
};

class oCMobInter : public oCMOB {
    zCLASS_DECLARATION(oCMobInter)
public:
    oCMobInter() = default;
};

class oCMobLadder : public oCMobInter {
    zCLASS_DECLARATION(oCMobLadder)
public:
    oCMobLadder() = default;
};

class oCMobDoor : public oCMobInter {
    zCLASS_DECLARATION(oCMobDoor)
public:
    oCMobDoor() = default;
};
