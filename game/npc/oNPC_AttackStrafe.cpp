// The player's fight keys while a strafe runs: an attack or a parade key
// ends the strafe and posts the action, in both control schemes.
#include "engine/mesh/zModel.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

using namespace humankeys;

namespace {

enum : int {
    kKeyParade = 25,
    kKeyActionLeft = 26,
    kKeyActionRight = 27,
};

// Takes ownership of the message: the event manager receives it, or it is released here when the
// NPC has none, so callers can pass a fresh object and forget it.
void Post(oCNpc& npc, zCEventMessage* message) {
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(message, &npc);
    else message->Release();
}

// What the keys ask for instead of the strafe.
enum class Action {
    kNone,
    kLeft,
    kRight,
    kForward,
    kParade
};

// Checks the directions in a fixed order, and the first held one decides alone. In the first
// scheme a left key still held from an earlier frame gives kNone, even if the right key is pressed
// now.
Action ChosenAction(int mode) {
    const bool melee = mode <= 4;
    if (!useTarvos1Controls) {
        if (Held(kKeyActionLeft) && melee) return Pressed(kKeyActionLeft) ? Action::kLeft : Action::kNone;
        if (Held(kKeyActionRight) && melee) return Pressed(kKeyActionRight) ? Action::kRight : Action::kNone;
        if (Pressed(kKeyAction)) return Action::kForward;
        if (Held(kKeyParade) && mode < 5 && Pressed(kKeyParade)) return Action::kParade;
        return Action::kNone;
    }
    if (!Held(kKeyAction)) return Action::kNone;
    // The action key's press is read once: it counts for whichever direction holds.
    const bool action = Pressed(kKeyAction);
    // Either key may come second: with the action key already held, a new press of left counts,
    // and so does the reverse. Both merely held give kNone.
    if (Held(kKeyLeft) && melee) return action || Pressed(kKeyLeft) ? Action::kLeft : Action::kNone;
    if (Held(kKeyRight) && melee) return action || Pressed(kKeyRight) ? Action::kRight : Action::kNone;
    if (Held(kKeyUp)) return action || Pressed(kKeyUp) ? Action::kForward : Action::kNone;
    if (Held(kKeyDown) && mode < 5) return action || Pressed(kKeyDown) ? Action::kParade : Action::kNone;
    return Action::kNone;
}

}  // namespace

// Returns true only when the strafe was ended and an action started; on false nothing was changed
// and the strafe can go on.
bool oCNpc::StrafeEndsInFightAction(oCMsgMovement& msg) {
    const int mode = QueryFightMode();
    oCAIHuman* ctrl = anictrl;
    zCModel* model = FetchModel();
    if (!IsAnyPlayer() || mode == NPC_WEAPON_NONE || !ctrl || !model) return false;
    const Action action = ChosenAction(mode);
    if (action == Action::kNone) return false;
    // The strafe is blended out and the stand animation started before the action is posted. A
    // negative id means there is no animation to end.
    if (msg.aniId >= 0 && model->FindActiveAniInst(msg.aniId)) model->BlendOutAniById(msg.aniId);
    ctrl->PlayAni(ctrl->GetStandAni());
    using A = oCMsgAttack;
    using Ctrl = oCAniCtrl_Human;
    switch (action) {
    case Action::kLeft: Post(*this, new A(A::EV_ATTACKLEFT, ctrl->QueryHitAni(Ctrl::HIT_LEFT), 1)); break;
    case Action::kRight: Post(*this, new A(A::EV_ATTACKRIGHT, ctrl->QueryHitAni(Ctrl::HIT_RIGHT), 1)); break;
    case Action::kForward:
        // Forward is the one direction open to every armed mode, so the weapon decides here: melee
        // modes post a strike, bow and crossbow shoot, and higher modes cast.
        if (mode <= NPC_WEAPON_2HS) Post(*this, new A(A::EV_ATTACKFORWARD, ctrl->QueryHitAni(Ctrl::HIT_FORWARD), 1));
        else if (mode <= NPC_WEAPON_CBOW) TriggerRangedAttack();
        else TriggerSpellCast();
        break;
    case Action::kParade: Post(*this, new A(A::EV_PARADE, QueryFocusNpc(), 0.0f)); break;
    case Action::kNone: break;
    }
    return true;
}
