// oCNpc: drinking a potion and the interaction items. An interaction item
// is held in a body slot and played through numbered states, each state a
// stand animation "S_<scheme>_S<n>" reached by transitions
// "T_<scheme>_<from>_2_<to>"; the item's script of a state runs once the
// state is reached. Animation tags create, exchange, place and destroy the
// interaction items at the right frame.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

namespace {

// Most item states a scheme may have.
constexpr int kMaxItemStates = 64;

// The position in the name table is the body state's number. An unknown name gives -1.
int BodyStateIndex(const char* name) {
    for (int i = 0; i < oCNpc::kNumBodyStates; ++i)
        if (zSTRING(oCNpc::kBodyStateNames[i]) == name) return i;
    return -1;
}

// The world the NPC is in comes first, the session's world is the fallback. With neither the
// result is null, so callers test it before they create or detach an object.
oCWorld* GameWorld(const oCNpc& npc) {
    if (oCWorld* world = zDYNAMIC_CAST<oCWorld>(npc.GetHomeWorld())) return world;
    return ogame ? ogame->AsGameWorld() : nullptr;
}

// Names a state as the transition animations spell it: -1 becomes "STAND", 0 becomes "S0", 2
// becomes "S2".
zSTRING StateText(int state) { return state < 0 ? zSTRING("STAND") : "S" + zSTRING(state); }

// A new item of the named instance; null when the script has no such item.
oCItem* CreateItem(const oCNpc& npc, const zSTRING& instance) {
    oCWorld* world = GameWorld(npc);
    if (!world || instance.empty()) return nullptr;
    auto* item = zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, instance));
    // A negative instance index marks an object whose name the script does not know. Its creation
    // reference is given back here. On success that reference passes to the caller, who has to
    // release it.
    if (item && item->GetInstanceIndex() < 0) {
        item->Release();
        return nullptr;
    }
    return item;
}

// SELF and ITEM are bound before the call because the state function works on these script
// globals. A function index of 0 or below means that the state has no script.
void CallItemStateScript(oCNpc& npc, oCItem* item, int state) {
    if (!ogame || !item) return;
    const int function = item->GetStateFunction(state);
    if (function <= 0) return;
    zCScriptParser& parser = ogame->GetGameParser();
    parser.BindInstance("SELF", npc.GetScriptBlock());
    parser.BindInstance("ITEM", item->GetScriptBlock());
    parser.CallScriptFunction(function);
}

}  // namespace

// From -1 to 0 this looks up "T_<scheme>_STAND_2_S0", from 1 to 2 "T_<scheme>_S1_2_S2". A negative
// result means there is no such transition, and callers use that to choose another way.
int oCNpc::FindItemStateAni(const zSTRING& scheme, int from, int to) {
    if (!anictrl) return -1;
    return anictrl->FindAniByName("T_" + scheme + "_" + StateText(from) + "_2_" + StateText(to));
}

// Meant for states from 0 up. State -1 is the plain stand and has no animation of this form, so
// callers test it with IsStandPose instead.
int oCNpc::FindItemStateStand(const zSTRING& scheme, int state) {
    if (!anictrl) return -1;
    return anictrl->FindAniByName("S_" + scheme + "_S" + zSTRING(state));
}

// ---- drinking ------------------------------------------------------------------------------------

int oCNpc::EV_UseItemDrink(oCMsgUseItem& msg) {
    oCAIHuman* ai = anictrl;
    if (!ai) return 1;
    if (ai->IsStandPose()) {
        if (!msg.IsInUse()) {
            msg.aniId = ai->FindAniByName("T_DRINKPOTION");
            ai->PlayTransitionAni(msg.aniId, ai->GetStandAni());
            msg.SetInUse(1);
            msg.phase = 0;
            return 0;
        }
        // The animation can end between 0.65 and 0.85, before the step that empties the hand was
        // seen. The stand then finds phase 2 and clears the slot here.
        if (msg.phase == 2 && zDYNAMIC_CAST<oCItem>(msg.item.Get()) && QueryLeftHandVob())
            RemoveFromSlot("ZS_LEFTHAND", 0);
        return 1;
    }
    if (!ai->IsAniIdActive(msg.aniId)) return 0;
    const float progress = ai->AniProgress(msg.aniId);
    if (msg.phase == 0 && progress >= 0.15f) {
        auto* item = zDYNAMIC_CAST<oCItem>(msg.item.Get());
        oCItem* piece = item ? WithdrawFromInventory(item, 1) : nullptr;
        if (!piece) return 1;
        // From here the message names the single withdrawn piece, so that the later use applies to
        // what is in the hand and not to the stack in the inventory.
        msg.item.Set(piece);
        PutInSlot("ZS_LEFTHAND", piece, false);
        msg.phase = 1;
    } else if (msg.phase == 1 && progress >= 0.65f) {
        UseItem(zDYNAMIC_CAST<oCItem>(msg.item.Get()));
        msg.phase = 2;
    } else if (msg.phase == 2 && progress >= 0.85f) {
        RemoveFromSlot("ZS_LEFTHAND", 0);
        msg.phase = 3;
    }
    return 0;
}

// ---- item states ---------------------------------------------------------------------------------

int oCNpc::EV_UseItemToState(oCMsgManipulate& msg) {
    oCAIHuman* ai = anictrl;
    if (!ai) return 1;
    if (!msg.IsInUse()) {
        // The item is sought in three places: the message's object, the inventory, then the item
        // already being used if its instance name fits. The in-use mark keeps later calls from
        // repeating the search.
        oCItem* item = zDYNAMIC_CAST<oCItem>(msg.targetVob.Get());
        if (!item) item = FindInventoryItemByName(msg.schemeName, 1);
        if (!item && interactItem && interactItem->GetInstanceName() == msg.schemeName) item = interactItem;
        msg.targetVob.Set(item);
        if (!item) return 1;
        // Until now this field held the item's instance name. It is overwritten with the use
        // scheme, from which the animation names below are built.
        msg.schemeName = item->GetUseScheme();
        if (msg.schemeName.empty()) return 1;
        msg.SetInUse(1);
        msg.scriptCalled = 0;
        AssignInteractItem(item);
    }
    interactItemTargetState = msg.targetState;
    EnterBodyState(BodyStateIndex("BS_ITEMINTERACT"));
    // The tags run before the item is tested, since they can create or destroy it in this very
    // call.
    ProcessAniEventTags();
    // A missing item matters only on the way to a real state. On the way back to -1 a tag may
    // already have removed it, and the animation still has to finish.
    if (!interactItem && msg.targetState >= 0) {
        AssignInteractItem(zDYNAMIC_CAST<oCItem>(msg.targetVob.Get()));
        if (!interactItem) {
            interactItemCurrentState = -1;
            ai->PlaceInStandAni(true);
            return 1;
        }
    }
    const zSTRING& scheme = msg.schemeName;
    int current = interactItemCurrentState;
    const int target = msg.targetState;
    if (current != target) {
        const bool reached = current == -1 ? ai->IsStandPose() : ai->IsAniIdActive(FindItemStateStand(scheme, current));
        if (reached) {
            // A state's script runs when its stand plays and the item is about to leave it, not on
            // arrival at the target. The flag holds it to one call per state and is cleared when
            // the next transition starts.
            if (interactItem && !msg.scriptCalled) {
                CallItemStateScript(*this, interactItem, current);
                msg.scriptCalled = 1;
            }
            // The direct transition is preferred, otherwise the item moves one state towards the
            // target. From -1 to 2 without "STAND_2_S2" it goes to 0, then 1, then 2, waiting for
            // each state's stand in between.
            const int direct = FindItemStateAni(scheme, current, target);
            if (direct >= 0) {
                ai->StartAniId(direct);
                current = target;
                msg.scriptCalled = 0;
            } else {
                const int step = target > current ? 1 : -1;
                const int stepAni = FindItemStateAni(scheme, current, current + step);
                if (stepAni >= 0) {
                    ai->StartAniId(stepAni);
                    current += step;
                    msg.scriptCalled = 0;
                }
            }
            // The new state is recorded when its transition starts. That is why the end of the
            // message also waits for the stand animation of the target.
            interactItemCurrentState = current;
        }
    }
    if (current != target) return 0;
    if (target == -1) {
        if (!ai->IsStandPose()) return 0;
        // Back in the stand: the item leaves the hand for the inventory.
        AssignInteractItem(nullptr);
        return 1;
    }
    return ai->IsAniIdActive(FindItemStateStand(scheme, target)) ? 1 : 0;
}

// Plays an item's use in two legs over EV_UseItemToState: up to the highest state, then back to
// -1.
int oCNpc::EV_UseItem(oCMsgManipulate& msg) {
    if (!msg.targetVob.Get()) {
        oCItem* item = FindInventoryItemByName(msg.schemeName, 1);
        if (!item) return 1;
        msg.targetVob.Set(item);
        interactItemCurrentState = -1;
        const zSTRING scheme = item->GetUseScheme();
        // States are counted from 0 without a gap: with stands for S0, S1 and S3 the highest is 1.
        int highest = -1;
        while (highest + 1 < kMaxItemStates && FindItemStateStand(scheme, highest + 1) >= 0) ++highest;
        if (highest < 0 && item->GetStateFunction(0) > 0) {
            // The model has no animations for the item's use (a map or a
            // letter read by a model without them): the use still happens,
            // at once, instead of ending before its first state was reached.
            CallItemStateScript(*this, item, 0);
            return 1;
        }
        msg.targetState = highest;
    }
    if (!EV_UseItemToState(msg)) return 0;
    // The first leg is done. The message stays queued with the stand as its new target, and
    // leaving the highest state runs that state's script.
    if (msg.targetState >= 0) {
        msg.targetState = -1;
        return 0;
    }
    return 1;
}

// ---- interaction items ---------------------------------------------------------------------------

int oCNpc::EV_CreateInteractItem(oCMsgManipulate& msg) {
    if (msg.slotName.empty()) return 1;
    oCItem* item = CreateItem(*this, msg.schemeName);
    if (!item) return 1;
    oCNpcSlot* slot = QuerySlot(msg.slotName);
    int keep = 1;
    if (!slot) {
        CreateInvSlot(msg.slotName);
        slot = QuerySlot(msg.slotName);
        keep = 2;
    }
    slot->keep = keep;
    PutInSlot(slot, item, false);
    // An interaction item already in use keeps its role; the new one is then just placed in the
    // slot.
    if (!interactItem) AssignInteractItem(item);
    item->Release();
    return 1;
}

int oCNpc::EV_DestroyInteractItem(oCMsgManipulate&) {
    // The instance is read first, because the next line clears the pointer. The piece is then
    // withdrawn by instance, not by pointer.
    const int instance = interactItem ? interactItem->GetInstanceIndex() : -1;
    AssignInteractItem(nullptr);
    if (instance == -1) return 1;
    oCItem* piece = WithdrawFromInventoryByInstance(instance, 1);
    if (!piece) return 1;
    if (zCEventManager* events = piece->GetEventManager(1); events && events->HasCutscene())
        zERR_FAULT("U: ITEMI: Item (" + piece->GetInstanceName() +
                   ") used in cutscene cannot be destroyed. This is evil, please correct the cutscene using the "
                   "AI_USEITEM-command !");
    if (oCWorld* world = GameWorld(*this)) world->DetachVob(piece);
    return 1;
}

int oCNpc::EV_PlaceInteractItem(oCMsgManipulate&) {
    const int instance = interactItem ? interactItem->GetInstanceIndex() : -1;
    AssignInteractItem(nullptr);
    if (instance == -1) return 1;
    oCItem* piece = WithdrawFromInventoryByInstance(instance, 1);
    if (!piece) return 1;
    // A piece that is in no world needs no detaching.
    if (piece->GetHomeWorld())
        if (oCWorld* world = GameWorld(*this)) world->DetachVob(piece);
    return 1;
}

int oCNpc::EV_ExchangeInteractItem(oCMsgManipulate& msg) {
    if (oCItem* old = interactItem) {
        // This reference keeps the old item alive while the slot, the NPC and the world let go of
        // it.
        old->AddReference();
        // A slot made for the item goes with it; a plain slot is emptied.
        if (oCNpcSlot* slot = GetInvSlot(old); slot && slot->keep == 0) RemoveFromSlot(slot, 0);
        AssignInteractItem(nullptr);
        if (oCWorld* world = GameWorld(*this)) world->DetachVob(old);
        old->Release();
    }
    oCItem* created = CreateItem(*this, msg.schemeName);
    if (!created) return 1;
    StoreInInventory(created);
    // The new item passes through the inventory, and what comes back out by instance becomes the
    // interaction item. The creation reference is held until the end, so its index can still be
    // read here.
    AssignInteractItem(WithdrawFromInventoryByInstance(created->GetInstanceIndex(), 1));
    if (interactItem && !msg.slotName.empty() && QueryInSlot(msg.slotName) != interactItem) {
        // An item still counted in the inventory is withdrawn before it goes into the slot. The
        // withdrawal may yield nothing, hence the second test.
        if (inventory.IsIn(interactItem)) AssignInteractItem(WithdrawFromInventory(interactItem, 1));
        if (interactItem) PutInSlot(msg.slotName, interactItem, false);
    }
    created->Release();
    return 1;
}

// ---- the executor rows ----------------------------------------------------------------------------

namespace oNpcInternal {

// The cast relies on the caller choosing the handler by the sub type of a use-item message. Other
// sub types get null.
oTNpcMsgHandler UseItemHandlerFor(int subType) {
    if (subType != oCMsgUseItem::EV_DRINK) return nullptr;
    return [](oCNpc& npc, zCEventMessage& message) { return npc.EV_UseItemDrink(static_cast<oCMsgUseItem&>(message)); };
}

}  // namespace oNpcInternal
