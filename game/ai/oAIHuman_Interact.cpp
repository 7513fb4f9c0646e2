// The player's interaction keys: the steps of an interaction item, the keys
// of an interactive object in use, and keyAction on the focus (talk,
// plunder, use an object, take an item). Also the camera mode while an
// object is used.
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/items/oMobItemSlot.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

using namespace humankeys;

float oCAIHuman::s_mobUseTimer = 0.0f;

namespace {

constexpr int kPercAssessCall = 18;
constexpr int kPercAssessTalk = 19;
constexpr float kUseMobBroadcastMillis = 3000.0f;

void Post(oCNpc* npc, zCEventMessage* message, zCVob* sender) {
    if (zCEventManager* manager = npc->GetEventManager()) manager->ReceiveMessage(message, sender);
    else message->Release();
}

// The item transition of the scheme from state `from` to `to` (-1: end of use).
zSTRING ItemTransition(const zSTRING& scheme, int from, int to) {
    return "T_" + scheme + "_S" + zSTRING(from) + (to == -1 ? zSTRING("_2_STAND") : "_2_S" + zSTRING(to));
}

bool HasAni(zCModel* model, const zSTRING& name) { return model && model->ResolveAniName(name) >= 0; }

// Whether the focus NPC would talk now: alive, conscious and ready to talk
// (asking; or outside a talk, whatever else it does; or in a talk that has
// nothing left to say).
bool ReadyToTalk(oCNpc* other) {
    if (other->GetHitpoints() <= 0 || other->IsInUnconsciousState()) return false;
    return other->CanEndDialogueOutput();
}

// Starts the player's use of the object: the first broadcast is due at once.
bool StartMobUse(oCNpc* npc, oCMobInter* mob) {
    oCMobMsg* start = new oCMobMsg(oCMobMsg::EV_STARTINTERACTION, npc);
    oCAIHuman::s_mobUseTimer = kUseMobBroadcastMillis;
    zCEventManager* manager = mob->GetEventManager();
    if (!manager) {
        start->Release();
        return true;
    }
    manager->ReceiveMessage(start, npc);
    return true;
}

oCMobItemSlot* SlotHolding(oCItem* item) {
    zCWorld* world = item->GetHomeWorld();
    if (!world) return nullptr;
    std::vector<zCVob*> slots;
    world->CollectVobsDerivedFrom(oCMobItemSlot::GetStaticClassDef(), slots);
    for (zCVob* vob : slots)
        if (static_cast<oCMobItemSlot*>(vob)->GetInsertedItem() == item) return static_cast<oCMobItemSlot*>(vob);
    return nullptr;
}

}  // namespace

bool oCAIHuman::ItemInteractionKeys() {
    const int s = npc->QueryInteractItemState();
    if (s == -1) return false;
    oCItem* item = npc->QueryInteractItem();
    zCModel* model = Model();
    const zSTRING scheme = item ? item->GetUseScheme() : zSTRING();
    auto toState = [&](int target) {
        auto* message = new oCMsgManipulate(oCMsgManipulate::EV_USEITEMTOSTATE, item, target);
        Post(npc, message, npc);
    };
    const bool action = Held(kKeyAction);
    if (action && item) {
        if (Held(kKeyUp)) {
            if (HasAni(model, ItemTransition(scheme, s, s + 1))) {
                toState(s + 1);
                return true;
            }
        } else if (Held(kKeyDown)) {
            if (HasAni(model, ItemTransition(scheme, s, s - 1))) {
                toState(s - 1);
                return true;
            }
        } else if (Held(kKeyLeft) || Held(kKeyRight)) {
            const zSTRING loop = "T_" + scheme + "_S" + zSTRING(s) + (Held(kKeyLeft) ? "_LOOPL" : "_LOOPR");
            if (HasAni(model, loop)) {
                Post(npc, new oCMsgConversation(oCMsgConversation::EV_PLAYANI, loop), npc);
                return true;
            }
        }
    }
    if (item && s == 0 && !HasAni(model, ItemTransition(scheme, 0, 1)) &&
        HasAni(model, ItemTransition(scheme, 0, -1))) {
        toState(-1);
        return true;
    }
    if (action || !item) return true;
    if (HasAni(model, ItemTransition(scheme, s, -1))) toState(-1);
    else if (HasAni(model, ItemTransition(scheme, s, s - 1))) toState(s - 1);
    return true;
}

bool oCAIHuman::MobKeys() {
    oCMobInter* mob = npc->QueryInteractMob();
    if (!mob) return false;
    if (Held(kKeyWeapon)) {
        // Drawing a weapon ends the use and everything else at once.
        npc->BreakOffActivities(false, false);
        PlayAni(GetStandAni());
        return false;
    }
    s_mobUseTimer += ztimer.frameMillis;
    while (s_mobUseTimer >= kUseMobBroadcastMillis) {
        s_mobUseTimer -= kUseMobBroadcastMillis;
        npc->AssessUseMob(mob);
    }
    if (mob->IsTakeable() && mob->IsInState(npc, 0) && Held(kKeyAction) && Held(kKeyDown) && Pressed(kKeyDown)) {
        // A carriable object resting in its first state: leave it, stand and
        // take it (the take starts from the stand).
        mob->BreakOffInteraction(npc);
        PlayAni(GetStandAni());
        Post(npc, new oCMsgManipulate(oCMsgManipulate::EV_TAKEVOB, mob), mob);
        npc->AssignInteractMob(nullptr);
        return true;
    }
    mob->Interact(npc, Held(kKeyAction), Held(kKeyUp), Held(kKeyDown), Held(kKeyLeft) || Held(kKeyStrafeLeft),
                  Held(kKeyRight) || Held(kKeyStrafeRight));
    if (mob->IsOccupiedBy(npc)) return true;
    if (npc->QueryInteractMob() == mob) npc->AssignInteractMob(nullptr);
    return false;
}

bool oCAIHuman::InteractWithFocus() {
    zCVob* focus = npc->QueryFocusVob();
    if (auto* other = zDYNAMIC_CAST<oCNpc>(focus)) {
        if (other->GetHitpoints() <= 0 || other->IsInUnconsciousState()) {
            npc->StartPlunder();
            return true;
        }
        if (walkMode == ANI_WALKMODE_SNEAK) return false;
        if (other->HasPerception(kPercAssessTalk) && oCNpc::IsInPerceptionRange(kPercAssessTalk, other, npc)) {
            if (!ReadyToTalk(other)) return false;
            other->AssessTalk(npc);
            return true;
        }
        if (other->HasPerception(kPercAssessCall) && oCNpc::IsInPerceptionRange(kPercAssessCall, other, npc))
            return other->AssessCall(npc) != 0;
        return false;
    }
    if (auto* mob = zDYNAMIC_CAST<oCMobInter>(focus)) {
        if (IsInStandPose() && !Held(kKeyWeapon) && !mob->IsOccupiedBy(npc) && mob->CanInteractWith(npc))
            StartMobUse(npc, mob);
        return true;
    }
    if (auto* carried = zDYNAMIC_CAST<oCMOB>(focus); carried && carried->IsTakeable()) {
        Post(npc, new oCMsgManipulate(oCMsgManipulate::EV_TAKEVOB, carried), npc);
        flags |= FLAG_MOVING;
        return true;
    }
    if (auto* item = zDYNAMIC_CAST<oCItem>(focus)) {
        if (!npc->AcceptsItem(item)) return false;
        if (oCMobItemSlot* slot = SlotHolding(item)) {
            if (IsInStandPose() && !Held(kKeyWeapon) && !slot->IsOccupiedBy(npc) && slot->CanInteractWith(npc))
                StartMobUse(npc, slot);
            return true;
        }
        Post(npc, new oCMsgManipulate(oCMsgManipulate::EV_TAKEVOB, item), npc);
        flags |= FLAG_MOVING;
        if (zCAICamera* camera = zCAICamera::ActiveInstance()) camera->RemoveTarget(item);
        return true;
    }
    if (!focus && npc->QueryRightHandVob()) {
        // None while swimming or diving: the controller has no aim there.
        PlayAni(fixedIds[T_STAND_2_IAIM]);
        flags |= FLAG_MOVING;
    }
    return false;
}

bool oCAIHuman::FocusActionKey() {
    if (npc->QueryFightMode() != 0 || !IsInStandPose()) return false;
    if (oCNpc* asking = AskingFocus()) return AnswerFocusQuestion(*asking);
    if (!Held(kKeyAction) || !Pressed(kKeyAction)) return false;
    return InteractWithFocus();
}

zSTRING oCAIHuman::MobCameraMode() {
    oCMobInter* mob = npc ? npc->QueryInteractMob() : nullptr;
    if (!mob || Held(kKeyWeapon)) return zSTRING();
    const zSTRING mode = "CAMMODMOB" + mob->GetSchemeName();
    return HasCameraMode(mode) ? mode : zSTRING("CAMMODMOBDEFAULT");
}
