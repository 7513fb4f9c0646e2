// The controller's per-frame water check: the borders between land, wading
// depth and swimming depth. Swimming and diving themselves are driven by
// the human AI and the jump and fall code.
#include "engine/mesh/zModel.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

// Sorts the result of GetWaterState into three bands, 0, 1 and everything above, and compares the
// band with actionMode. Animations and modes change only where the two disagree, so a character
// already in the fitting mode passes through unchanged. A branch that returns before
// ChangeActionMode leaves the disagreement standing, and the next check tries again.
void oCAniCtrl_Human::CheckWaterLevel() {
    zCModel* model = Model();
    if (!npc || !model || npc->IsLifeless()) return;
    const int depth = GetWaterState();
    if (npc->IsInUnconsciousState()) {
        // Kept as the game has it: an unconscious character put into water drowns.
        if (depth != 0) npc->EnterDeath(nullptr);
        return;
    }
    const bool flying = model->IsFlying();
    if (depth == 0) {
        if (actionMode == ANI_ACTION_WATERWALK) {
            walkTransitionAni = -1;
            nextWalkMode = landWalkMode;
            enum {
                STAND,
                LOOP,
                BACK
            } kind = STAND;
            // Also the way out when none of the three wading animations is active.
            const char* out = "T_WALK_2_RUN";
            if (IsActive(cur[kStand])) {
                kind = STAND;
            } else if (IsActive(cur[kLoopL])) {
                out = "T_WALKWL_2_RUNL";
                kind = LOOP;
            } else if (IsActive(cur[kBackL])) {
                out = "T_WALKWBL_2_WALKBL";
                kind = BACK;
            }
            walkTransitionAni = ResolveAni(out);
            // Without the way out the character stays wading and tries again.
            if (walkTransitionAni < 0) return;
            EndTurning();
            if (!flying) SelectWalkMode(nextWalkMode);
            // The kind was settled before SelectWalkMode and cur is read after it, so the way out
            // follows the animation that was running, and the follow-up is whatever cur holds
            // after the switch.
            int next = kind == LOOP ? cur[kLoopL] : kind == BACK ? cur[kBackL] : cur[kStand];
            if (next < 0) next = cur[kStand];
            // In flight actionMode stays at wading, so this branch runs again on each check until
            // the model no longer flies.
            if (flying) return;
            PlayAniWithFollowUp(walkTransitionAni, next);
            ChangeActionMode(ANI_ACTION_STAND);
        } else if (actionMode == ANI_ACTION_SWIM || actionMode == ANI_ACTION_DIVE) {
            PlayAni(cur[kStand]);
            ChangeActionMode(ANI_ACTION_STAND);
        }
        return;
    }
    if (depth == 1) {
        if (actionMode == ANI_ACTION_WATERWALK) {
            if (walkMode != ANI_WALKMODE_WATER) {
                SelectWalkMode(ANI_WALKMODE_WATER);
                PlayAniWithFollowUp(cur[kStand], -1);
            }
        } else if (actionMode == ANI_ACTION_SWIM) {
            SelectWalkMode(ANI_WALKMODE_WATER);
            ChangeActionMode(ANI_ACTION_WATERWALK);
            if (IsActive(fixedIds[S_SWIMF])) PlayAni(fixedIds[T_SWIMF_2_WALKWL]);
            else if (IsActive(fixedIds[S_SWIMB]) || IsActive(fixedIds[T_SWIM_2_SWIMB]))
                PlayAni(fixedIds[T_SWIMB_2_WALKWBL]);
            else PlayAni(cur[kStand]);
            npc->ShiftWorldPos(npc->GetForwardDir() * 10.0f);
        } else if (actionMode != ANI_ACTION_DIVE) {
            // The name needs the old walk mode, so it is built before SelectWalkMode. With the
            // mode string "RUN", a running forward loop gives "T_RUNL_2_WALKWL" and standing gives
            // "T_RUN_2_WALK".
            const zSTRING s = GetWalkModeString();
            zSTRING into;
            if (IsRunningOnLayer(cur[kStand])) into = "T_" + s + "_2_WALK";
            else if (IsRunningOnLayer(cur[kLoopL])) into = "T_" + s + "L_2_WALKWL";
            else if (IsRunningOnLayer(cur[kBackL])) into = "T_" + s + "L_2_WALKWBL";
            ChangeActionMode(ANI_ACTION_WATERWALK);
            SelectWalkMode(ANI_WALKMODE_WATER);
            // The name stays empty if none of the three animations runs. Without a usable
            // transition the stand animation steps in, but not in flight, where the current
            // animation goes on.
            const int id = into.IsEmpty() ? -1 : ResolveAni(into);
            if (id >= 0) PlayAni(id);
            else if (!flying) PlayAni(cur[kStand]);
        }
        return;
    }
    // Swimming depth: a weapon or a torch in hand goes first.
    if ((npc->QueryFightMode() != 0 || npc->HasTorchInHand()) && !npc->IsCreatureGuild()) {
        if (zCEventManager* events = npc->GetEventManager()) {
            auto* remove = new oCMsgWeapon(oCMsgWeapon::EV_FORCEREMOVEWEAPON, 0, 0);
            remove->SetHighPriority(1);
            events->ReceiveMessage(remove, npc);
        }
        // Swimming has to wait for a later check that finds the hands empty; until then each check
        // sends another message.
        return;
    }
    // Only a wading character starts to swim here; any other action mode is left as it is.
    if (actionMode != ANI_ACTION_WATERWALK) return;
    if (IsActive(cur[kLoopL])) model->PlayAniByName("S_SWIMF");
    else if (IsActive(cur[kBackL])) model->PlayAniByName("S_SWIMB");
    else model->PlayAniByName("S_SWIM");
    SetNextMoveState(zMOVE_SWIM);
    ChangeActionMode(ANI_ACTION_SWIM);
}
