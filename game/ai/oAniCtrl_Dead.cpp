// The dying and dead step of the human animation controller: whatever the
// NPC did when its hitpoints ran out, its body ends up lying still, in the
// dead body state, with an empty message queue and collision against the
// level only.
#include "engine/mesh/zModel.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/npc/oNPC.h"

bool oCAniCtrl_Human::UpdateDeadState() {
    if (!npc || !npc->IsLifeless()) return false;
    zCModel* model = npc->FetchModel();
    if (!model) return false;

    const int deadId = fixedIds[S_DEAD];
    const int deadBackId = fixedIds[S_DEADB];
    if (IsActive(fixedIds[S_FALLEN]) || IsActive(fixedIds[S_FALLENB]) || IsActive(deadId) || IsActive(deadBackId) ||
        IsActive(fixedIds[S_JUMP])) {
        npc->SetCollDetDyn(false);
        npc->SetCollDetStat(true);
        npc->EnterBodyState(oCNpc::BS_DEAD);
        npc->GetEventManager()->FlushMessages();
        SetAlignMode(1);
        const bool lyingDead = IsActive(deadId) || IsActive(deadBackId);
        if (!lyingDead) {
            if (IsActive(fixedIds[S_FALLEN]) || IsActive(fixedIds[S_JUMP])) PlayAni(deadId);
            else if (IsActive(fixedIds[S_FALLENB])) PlayAni(deadBackId);
        }
        return true;
    }

    if (IsActive(fixedIds[T_DIVE_2_DROWNED]) || IsActive(fixedIds[S_DROWNED])) {
        SetNextMoveState(zMOVE_DIVE);
        if (!npc->state.IsRunningState(oCNpc_States::NPC_AISTATE_DEAD)) npc->EnterDeath(nullptr);
        return true;
    }

    if (IsActiveByName("T_DEADB") || IsActiveByName("T_DEAD")) return false;

    if (IsInStandPose() || IsRunningOnLayer(fixedIds[S_JUMPSTAND]) || IsActive(cur[kLoopL]) || IsActive(cur[kLoopR]) ||
        IsActive(cur[kStandToLoopL])) {
        npc->EnterDeath(nullptr);
        model->PlayAniByName("T_DEADB");
        SetAlignMode(1);
        return true;
    }

    if (IsActive(fixedIds[S_HANG])) {
        npc->EnablePhysics(true);
        npc->ShiftWorldPos(npc->GetForwardDir() * -10.0f);
        model->PlayAniByName("T_HANG_2_FALLDN");
        return false;
    }

    if (IsActiveByName("S_WOUNDED")) model->PlayAniByName("T_WOUNDED_2_DEAD");
    else if (IsActiveByName("S_WOUNDEDB")) model->PlayAniByName("T_WOUNDEDB_2_DEADB");
    return false;
}
