// Interactive objects (mobs): the game objects that characters use in place,
// such as ladders and doors. Here so far: the class family the way net and
// the focus code tell apart.
#pragma once

#include "game/session/oVob.h"

#include <cstdint>

class oCMOB : public oCVob {
    zCLASS_DECLARATION(oCMOB)
public:
    oCMOB() { vobType = zVOB_TYPE_MOB; }

    // The object's flag word: bit 24 hides it from the focus, bit 27 makes
    // it a target of ranged and magic focus, bits 12..23 hold the signed
    // damage a thrown object does.
    static constexpr uint32_t MOB_FLAG_NOFOCUS = 0x1000000;
    static constexpr uint32_t MOB_FLAG_TARGET = 0x8000000;
    uint32_t GetMobFlags() const { return mobFlags; }
    void SetMobFlags(uint32_t flags) { mobFlags = flags; }
    int GetThrowDamage() const { return static_cast<int32_t>(mobFlags << 8) >> 20; }

private:
    uint32_t mobFlags = 0;
};

class oCMobInter : public oCMOB {
    zCLASS_DECLARATION(oCMobInter)
public:
    oCMobInter() = default;

    // The scheme name ("DOOR", "LEVER", ...) that animations and object
    // routines go by.
    const zSTRING& GetScemeName() const { return sceme; }
    void SetScemeName(const zSTRING& name) { sceme = name; }
    int GetState() const { return state; }
    void SetState(int value) { state = value; }
    int GetStateTarget() const { return stateTarget; }

    // ---- routine states -----------------------------------------------------------
    // The state an object routine wants (1 on, 0 off). Nothing happens when
    // the object is in that state and wanted it already; otherwise the wish
    // is recorded and, unless `later`, the object is triggered (to 1 from 0)
    // or untriggered (to 0 from above 0). With `later` the wish stays pending.
    void SetRoutineState(int wanted, bool later);
    bool HasPendingRoutineState() const { return routinePending; }
    // A pending wish becomes the object's state at once.
    void ApplyPendingRoutineState();
    // ApplyPendingRoutineState for every interactive object of the tree
    // (node, its siblings and their children).
    static void ApplyPendingRoutineStates(zCTree_Vob* node);

private:
    zSTRING sceme;
    int state = 0;
    int stateTarget = 0;
    bool routinePending = false;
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
