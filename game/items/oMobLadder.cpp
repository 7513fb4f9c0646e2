/*
 * Moves an NPC up and down a ladder one state at a time, from 0 at the bottom to stateNum at the
 * top. SearchFreePosition picks the starting end, StartInteraction fixes stateNum and arms the
 * climb, and Interact then turns key states into steps, a regular leave or a jump. CanChangeState
 * allows leaving only at the two ends, and Interact relies on that answer to choose between Leave
 * and JumpOff. Both ways out pass through StartLeave, which disarms the climb for the next use.
 */
#include "game/items/oMobLadder.h"

#include "engine/mesh/zModel.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zVisual.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"

#include <cctype>
#include <cmath>

zCLASS_DEFINITION(oCMobLadder, oCMobInter, 0, 0)

oCMobLadder::oCMobLadder() {
    schemeName = "LADDER";
    stateNum = 0;
    returnToSpotOnBreak = false;
}

// Digits right after the first underscore win: LADDER_6 gives 5. Without a usable number the
// height decides: 350 units give -1 - (-3) = 2, so states 0 to 2.
int oCMobLadder::ComputeStateNum() {
    int fromName = 0;
    if (zCVisual* shown = GetVisual()) {
        const zSTRING name = shown->GetVisualName();
        const size_t cut = name.find('_');
        if (cut != zSTRING::npos) {
            for (size_t i = cut + 1; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) {
                fromName = fromName * 10 + (name[i] - '0');
                // Stops long digit runs before the int can overflow.
                if (fromName > 100000) break;
            }
        }
    }
    int result = fromName - 1;
    if (result < 1) {
        const zTAlignedBox3D box = GetLocalBBox();
        const float height = box.maxs.y - box.mins.y;
        result = -1 - static_cast<int>(height * -0.01f);
    }
    return result;
}

void oCMobLadder::StartInteraction(oCNpc* npc) {
    // Set before the base class starts the use, so that it already works with this ladder's
    // height.
    stateNum = ComputeStateNum();
    oCMobInter::StartInteraction(npc);
    if (!climbReady) {
        climbReady = 1;
        // Counts the action key as already down. If the press that started the use is still held,
        // Interact sees no new press and does not leave at once.
        lastAction = 1;
        direction = 0;
    }
}

oTMobSpot* oCMobLadder::SearchFreePosition(oCNpc* npc, float maxDistance) {
    oTMobSpot* spot = oCMobInter::SearchFreePosition(npc, maxDistance);
    // A question only leaves the ladder's state alone.
    if (spot && !IsProbing()) {
        const zTAlignedBox3D& box = GetBBox3DWorld();
        const float middle = (box.mins.y + box.maxs.y) * 0.5f;
        // A spot exactly at middle height counts as the top.
        if (spot->Position().y < middle) state = stateTarget = 0;
        else state = stateTarget = ComputeStateNum();
    }
    return spot;
}

bool oCMobLadder::CanChangeState(oCNpc* npc, int from, int to) {
    if (!oCMobInter::CanChangeState(npc, from, to)) return false;
    // With stateNum 5, leaving (-1) is possible from 0 and 5 but refused from 3.
    return to != -1 || from == 0 || from == stateNum;
}

void oCMobLadder::StartLeave(oCNpc* npc, bool playAni) {
    climbReady = 0;
    lastAction = 0;
    oCMobInter::StartLeave(npc, playAni);
}

void oCMobLadder::Leave(oCNpc* npc) {
    SendStateChange(state, -1);
    StartLeave(npc, true);
}

void oCMobLadder::JumpOff(oCNpc* npc) {
    npc->BreakOffActivities(false, false);
    // Without a controller nothing broke the use off.
    if (IsOccupiedBy(npc)) BreakOffInteraction(npc);
    npc->EnablePhysics(true);
    // The fall starts at the height it jumped off from.
    if (oCAIHuman* controller = npc->QueryAniCtrl()) controller->SetFallStartY(npc->GetWorldPos().y);
    if (zCPhysicsBody* body = npc->GetPhysicsBody()) {
        body->SetGravityEnabled(true);
        // Pushes the NPC backwards, against its own Z axis, away from the ladder.
        body->SetVelocity(npc->trafoOSToWS.GetAxisZ() * -1.0f);
    }
    if (zCVisual* shown = npc->GetVisual(); shown && shown->GetClassDescriptor() == zCModel::GetStaticClassDef()) {
        auto* model = static_cast<zCModel*>(shown);
        model->modelFlags &= ~2;
        model->PlayAniByName("S_FALLDN");
    }
    StartLeave(npc, false);
}

void oCMobLadder::Interact(oCNpc* npc, bool action, bool forward, bool backward, bool left, bool right) {
    if (!npc) return;
    const int key = action ? 1 : 0;
    bool edge = false;
    if (key != lastAction) {
        lastAction = key;
        // Only a press is an edge; a release just updates lastAction.
        edge = key != 0;
    } else if (key && !climbReady) {
        lastAction = key;
        edge = true;
    }
    if (climbReady && edge && state >= 0 && state <= stateNum) {
        if (CanChangeState(npc, state, -1)) Leave(npc);
        else JumpOff(npc);
        return;
    }
    UpdateStateChange(npc);
    // Asked again because the update may have ended the use.
    if (!IsOccupiedBy(npc) || npc->IsMoveLocked()) return;
    if (state < 0) return;
    if (!edge || npcsCurrent < npcsNeeded) {
        if (!climbReady) return;
    } else {
        climbReady = 1;
    }
    if (forward) {
        if (state < stateNum) {
            if (CanChangeState(npc, state, state + 1)) {
                direction = 1;
                SendStateChange(state, state + 1);
            }
            return;
        }
        if (CanChangeState(npc, state, -1)) Leave(npc);
        return;
    }
    if (backward) {
        if (state > 0) {
            if (CanChangeState(npc, state, state - 1)) {
                direction = 2;
                SendStateChange(state, state - 1);
            }
            return;
        }
        if (CanChangeState(npc, state, -1) && !action) Leave(npc);
        return;
    }
    const bool canLeave = CanChangeState(npc, state, -1);
    // With no forward or backward key, a climber who has reached the end it was heading for leaves
    // by itself. direction is 0 at the start, so nobody is dropped off the end they got on at.
    if ((canLeave && (left || right)) || (direction == 1 && state == stateNum && canLeave) ||
        (direction == 2 && state == 0 && canLeave && !action))
        Leave(npc);
}
