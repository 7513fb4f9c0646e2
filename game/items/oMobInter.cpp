#include "game/items/oMobInter.h"

#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"

zCLASS_DEFINITION(oCMOB, oCVob, 0, 0)
zCLASS_DEFINITION(oCMobInter, oCMOB, 0, 0)
zCLASS_DEFINITION(oCMobLadder, oCMobInter, 0, 0)
zCLASS_DEFINITION(oCMobDoor, oCMobInter, 0, 0)

void oCMobInter::SetRoutineState(int wanted, bool later) {
    if (wanted == stateTarget && wanted == state) return;
    stateTarget = wanted;
    if (later) {
        routinePending = true;
        return;
    }
    routinePending = false;
    zCEventManager* manager = GetEventManager();
    if (!manager) return;
    if (wanted == 1 && state == 0) manager->OnTrigger(this, this);
    else if (wanted == 0 && state > 0) manager->OnUntrigger(this, this);
}

void oCMobInter::ApplyPendingRoutineState() {
    if (!routinePending) return;
    routinePending = false;
    state = stateTarget;
}

void oCMobInter::ApplyPendingRoutineStates(zCTree_Vob* node) {
    for (; node; node = static_cast<zCTree_Vob*>(node->GetNextSibling())) {
        if (auto* mob = zDYNAMIC_CAST<oCMobInter>(node->GetData())) mob->ApplyPendingRoutineState();
        ApplyPendingRoutineStates(static_cast<zCTree_Vob*>(node->GetFirstChild()));
    }
}
