// oCNpc: taking, dropping and throwing objects, swapping the hand items
// (the torch move) and using interactive objects. Each hand handler starts
// a transition from the stand, waits for the controller's hold animation,
// acts, starts the way back with the stand chained and finishes once the
// stand plays again.
#include "engine/mesh/zModel.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kBodyStateInventory = 13;
constexpr int kBodyStateTakeItem = 17;
// Launch angles of a throw (radians): 40 degrees for a mob, 70 otherwise.
constexpr float kMobThrowAngle = 0.6981317f;
constexpr float kItemThrowAngle = 1.2217305f;
constexpr int kFocusThrowItem = 3;
constexpr int kFocusThrowMob = 4;
// How long an NPC on its way to an object keeps it for itself.
constexpr float kMobReserveMillis = 20000.0f;

// Starts the way back to the stand (the stand alone without that animation).
void ReturnToStandVia(oCAIHuman& ai, const char* transition) {
    const int id = ai.FindAniByName(transition);
    if (id >= 0) ai.PlayTransitionAni(id, ai.GetStandAni());
    else ai.StartStandAni();
}

bool PlaysAni(oCAIHuman& ai, const char* name) { return ai.IsAniIdActive(ai.FindAniByName(name)); }

// The frame a running animation has reached; without a model the scripted
// frames count as reached.
float AniFrame(oCNpc& npc, int aniId) {
    zCModel* model = npc.FetchModel();
    zCModelAniInst* inst = model ? model->FindActiveAniInst(aniId) : nullptr;
    return inst ? inst->actFrame : 1.0e9f;
}

}  // namespace

float oNpcInternal::ThrowSpeed(float farRange2, bool mob) {
    const float range = std::sqrt(std::max(farRange2, 0.0f));
    const float angle = mob ? kMobThrowAngle : kItemThrowAngle;
    return std::sqrt(range * 981.0f / std::sin(angle)) * 0.9f;
}

int oCNpc::EV_TakeVob(oCMsgManipulate& msg) {
    oCAIHuman* ai = anictrl;
    if (!ai) return 1;
    zCVob* target = msg.targetVob.Get();
    const bool targetHere = target && GetHomeWorld() && target->GetHomeWorld() == GetHomeWorld();
    if (ai->QueryWaterState() == 2) {
        if (targetHere) {
            PickUpVob(target);
            msg.targetVob.Set(nullptr);
        }
        return 1;
    }
    if (ai->IsAniIdActive(ai->GetStandAni())) {
        EnterBodyState(kBodyStateTakeItem);
        if (msg.IsInUse()) return 1;
        msg.targetState = ai->FindAniByName(zDYNAMIC_CAST<oCItem>(target) ? "T_STAND_2_IGET" : "T_STAND_2_OGET");
        ai->StartAniId(msg.targetState);
        if (target) {
            const float y = (target->GetWorldPos().y - GetWorldPos().y + 100.0f) * 0.005f;
            msg.aniWeight = std::clamp(y, 0.0f, 1.0f);
        }
    } else if (PlaysAni(*ai, "S_IGET") || PlaysAni(*ai, "S_OGET")) {
        if (targetHere) {
            PickUpVob(target);
            msg.targetVob.Set(nullptr);
        }
        msg.targetState = ai->FindAniByName("T_IGET_2_STAND");
        ai->PlayTransitionAni(msg.targetState, ai->GetStandAni());
        msg.SetInUse(1);
    }
    if (zCModel* model = FetchModel()) model->SetAniBlendCoords(msg.targetState, 0.5f, msg.aniWeight);
    return 0;
}

int oCNpc::EV_DropVob(oCMsgManipulate& msg) {
    oCAIHuman* ai = anictrl;
    if (!ai) return 1;
    EnterBodyState(kBodyStateInventory);
    // What the message drops: its object, the slot's content or a piece of
    // the named inventory item.
    const auto drop = [&] {
        if (zCVob* target = msg.targetVob.Get()) {
            PutDownVob(target);
        } else if (!scriptBlock.GetString(OFS_SLOT).empty()) {
            RemoveFromSlot(zSTRING(msg.targetState), 1);
        } else if (!msg.schemeName.empty()) {
            if (oCItem* piece = WithdrawFromInventoryByName(msg.schemeName, 1)) PutDownVob(piece);
        }
    };
    if (!msg.IsInUse() && (ai->FindAniByName("T_STAND_2_IDROP") < 0 || ai->FindAniByName("S_IDROP") < 0)) {
        // A model without the drop animations would wait for them for ever:
        // the object is dropped at once.
        static bool told = false;
        if (!told) {
            told = true;
            zERR_WARNING("U:NPC: EV_DROPVOB: the model of " + QueryInstanceName() +
                         " lacks T_STAND_2_IDROP or S_IDROP: dropping without the animation");
        }
        drop();
        return 1;
    }
    if (ai->IsAniIdActive(ai->GetStandAni())) {
        if (msg.IsInUse()) return 1;
        ai->StartAniId(ai->FindAniByName("T_STAND_2_IDROP"));
        return 0;
    }
    if (!PlaysAni(*ai, "S_IDROP")) return 0;
    // Put down once: the hold may still play in the frames until the way
    // back to the stand starts.
    if (msg.IsInUse()) return 0;
    drop();
    ReturnToStandVia(*ai, "T_IDROP_2_STAND");
    msg.SetInUse(1);
    return 0;
}

int oCNpc::EV_ThrowVob(oCMsgManipulate& msg) {
    oCAIHuman* ai = anictrl;
    if (!ai) return 1;
    if (ai->IsAniIdActive(ai->GetStandAni())) {
        if (msg.IsInUse()) return 1;
        ai->StartAniId(ai->FindAniByName("T_STAND_2_IAIM"));
        msg.SetInUse(1);
        return 0;
    }
    if (PlaysAni(*ai, "S_IAIM")) ai->StartAniId(ai->FindAniByName("T_IAIM_2_ITHROW"));
    zCVob* held = QueryRightHandVob();
    if (PlaysAni(*ai, "S_ITHROW") && held) {
        const bool mob = zDYNAMIC_CAST<oCMOB>(held) != nullptr;
        oCFocusMode::Activate(mob ? kFocusThrowMob : kFocusThrowItem);
        const oCFocusMode* focus = oCFocusMode::GetCurrent();
        const float far2 = focus ? (mob ? focus->GetObjectFarRange2() : focus->GetItemFarRange2()) : 0.0f;
        HurlVob(held, oNpcInternal::ThrowSpeed(far2, mob));
        oCFocusMode::Activate(0);
        ReturnToStandVia(*ai, "T_ITHROW_2_STAND");
        msg.SetInUse(1);
    }
    return 0;
}

int oCNpc::EV_Exchange(oCMsgManipulate& msg) {
    oCAIHuman* ai = anictrl;
    if (!ai) return 1;
    const int torchAni = ai->FindAniByName("T_STAND_2_TORCH");
    if (torchAni < 0) {
        // No animation to wait for: the hands swap at once.
        ExchangeHandItems();
        ApplyTorchOverlay(QueryLeftHandVob() != nullptr, true);
        return 1;
    }
    if (ai->IsAniIdActive(torchAni)) {
        if (!msg.IsInUse() && AniFrame(*this, torchAni) >= 4.0f) {
            ExchangeHandItems();
            msg.SetInUse(1);
        }
        return 0;
    }
    if (ai->IsAniIdActive(ai->GetStandAni())) {
        if (!msg.IsInUse()) {
            ai->StartAniId(torchAni);
            return 0;
        }
        ApplyTorchOverlay(QueryLeftHandVob() != nullptr, true);
        return 1;
    }
    if (PlaysAni(*ai, "S_IAIM")) {
        if (msg.IsInUse()) ai->StartStandAni();
        else ai->StartAniId(torchAni);
    }
    return 0;
}

// Using an interactive object: find it (the one in use, else the nearest
// of the scheme), walk to its free spot with the object reserved, then step
// it towards the wanted state until it reports that state.
int oCNpc::EV_UseMob(oCMsgManipulate& msg) {
    zCVob* target = msg.targetVob.Get();
    if (!target) {
        oCMobInter* mob = interactMob;
        if (mob) {
            msg.targetVob.Set(mob);
        } else {
            msg.schemeName = msg.schemeName.Upper();
            mob = FindMob(msg.schemeName);
            if (!mob) return 1;
            msg.targetVob.Set(mob);
            zVECTOR3 spot;
            if (mob->FindFreeSpot(this, spot)) {
                auto* walk = new oCMsgMovement(oCMsgMovement::EV_GOTOPOS, spot);
                walk->SetHighPriority(1);
                if (zCEventManager* events = GetEventManager()) events->ReceiveMessage(walk, nullptr);
                else walk->Release();
            }
            mob->Reserve(kMobReserveMillis, this);
            return 0;
        }
        target = mob;
    }
    auto* mob = zDYNAMIC_CAST<oCMobInter>(target);
    // Only interactive objects can be used; anything else ends the message
    // instead of blocking the queue.
    if (!mob) return 1;
    if (mob->IsOccupiedBy(this) || mob->CanInteractWith(this)) return mob->UseMobToState(this, msg.targetState) ? 1 : 0;
    return 1;
}

// ---- the executor rows ----------------------------------------------------------------------------

namespace {

template <int (oCNpc::*Method)(oCMsgManipulate&)>
int Run(oCNpc& npc, zCEventMessage& message) {
    return (npc.*Method)(static_cast<oCMsgManipulate&>(message));
}

}  // namespace

namespace oNpcInternal {

oTNpcMsgHandler ManipulateHandlerFor(int subType) {
    using Manip = oCMsgManipulate;
    switch (subType) {
    case Manip::EV_TAKEVOB: return &Run<&oCNpc::EV_TakeVob>;
    case Manip::EV_DROPVOB: return &Run<&oCNpc::EV_DropVob>;
    case Manip::EV_TAKEMOB: return &Run<&oCNpc::EV_TakeMob>;
    case Manip::EV_DROPMOB: return &Run<&oCNpc::EV_DropMob>;
    case Manip::EV_THROWVOB: return &Run<&oCNpc::EV_ThrowVob>;
    case Manip::EV_EXCHANGE: return &Run<&oCNpc::EV_Exchange>;
    case Manip::EV_USEMOB: return &Run<&oCNpc::EV_UseMob>;
    case Manip::EV_USEITEM: return &Run<&oCNpc::EV_UseItem>;
    case Manip::EV_USEITEMTOSTATE: return &Run<&oCNpc::EV_UseItemToState>;
    case Manip::EV_CREATEINTERACTITEM: return &Run<&oCNpc::EV_CreateInteractItem>;
    case Manip::EV_DESTROYINTERACTITEM: return &Run<&oCNpc::EV_DestroyInteractItem>;
    case Manip::EV_PLACEINTERACTITEM: return &Run<&oCNpc::EV_PlaceInteractItem>;
    case Manip::EV_EXCHANGEINTERACTITEM: return &Run<&oCNpc::EV_ExchangeInteractItem>;
    default: return nullptr;
    }
}

}  // namespace oNpcInternal
