// The weapon message "EV_ATTACK": one step of the NPC's fight AI per
// message (the fight AI itself lives in game/combat/oFightAI_*.cpp).
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

namespace {

void QueueWeaponToSelf(oCNpc& npc, oCMsgWeapon::TWeaponSubType type, int mode) {
    auto* msg = new oCMsgWeapon(type, mode, 0);
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(msg, &npc);
    else msg->Release();
}

}  // namespace

int oCNpc::EV_Attack(oCMsgWeapon&) {
    // Paused: nothing moves.
    if (oCAniCtrl_Human::FrameMillis() <= 0.0f) return 1;
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 1;
    if (ctrl->GetWaterState() >= 2) {
        AssignChasmCheck(true);
        RunFightAIStep();
        return 1;
    }
    const int mode = QueryFightMode();
    if (mode == NPC_WEAPON_NONE) {
        QueueWeaponToSelf(*this, oCMsgWeapon::EV_DRAWWEAPON, ctrl->GetWmodeLast());
    } else if ((mode == NPC_WEAPON_BOW || mode == NPC_WEAPON_CBOW) && !HasAmmunitionFor(QueryHandWeapon())) {
        QueueWeaponToSelf(*this, oCMsgWeapon::EV_REMOVEWEAPON, 0);
        QueueWeaponToSelf(*this, oCMsgWeapon::EV_EQUIPBESTWEAPON, 0);
    } else {
        AssignChasmCheck(true);
        RunFightAIStep();
    }
    return 1;
}

// Fleeing needs an enemy that stands in a world.
void oCNpc::RunFleeStep() {
    if (enemy && enemy->GetHomeWorld()) FleeFromEnemy();
}
