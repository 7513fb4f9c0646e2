// Small operations the equipment, weapon and spell code of the NPC shares:
// body-slot plumbing and the passive perception kinds sent to the NPCs around.
#pragma once

#include "engine/foundation/zString.h"
#include "game/npc/oNpcEventExec.h"

class oCNpc;
class zCVob;

namespace oNpcInternal {

// Passive perception kinds sent here.
enum : int {
    PERC_DRAWWEAPON = 24,
    PERC_ASSESSREMOVEWEAPON = 11,
    PERC_ASSESSFAKEGUILD = 21,
};

// Takes the slot's visual off the model node of that name.
void DetachSlotVisual(oCNpc& npc, const zSTRING& slot);
// Empties the slot without dropping its vob anywhere (the caller keeps it
// alive when it needs it).
void EmptySlot(oCNpc& npc, const zSTRING& slot);
// The executor rows of the weapon messages this code runs (null for the
// others).
oTNpcMsgHandler WeaponHandlerFor(int subType);
oTNpcMsgHandler AttackHandlerFor(int subType);
// The rows of the ranged and magic fight messages (oNPC_RangedMsg.cpp).
oTNpcMsgHandler AimAndShootHandler();
oTNpcMsgHandler ReadyHandlerFor(int subType);
// The executor rows of the manipulation and item-use messages.
oTNpcMsgHandler ManipulateHandlerFor(int subType);
oTNpcMsgHandler UseItemHandlerFor(int subType);
// The executor rows of the movement messages (null for the others).
oTNpcMsgHandler MovementHandlerFor(int subType);
// The go-to and route rows.
oTNpcMsgHandler RouteHandlerFor(int subType);
// The spell-book rows of the magic messages (game/magic).
oTNpcMsgHandler MagicHandlerFor(int subType);
// The speed a throw leaves the hand with for the focus mode's squared far
// range: sqrt(R x 981 / sin A) x 0.9, A 40 degrees for a mob, 70 otherwise.
float ThrowSpeed(float farRange2, bool mob);

// The shot of a ranged weapon: the projectile in the hand, or one the
// hand takes from the inventory now.
void ShootProjectile(oCNpc& npc);

// A global cutscene runs in the world the NPC stands in.
bool GlobalCutsceneRunsAround(const oCNpc& npc);

}  // namespace oNpcInternal
