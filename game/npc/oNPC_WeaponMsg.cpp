// The weapon messages of an NPC: drawing a weapon of a fight mode, putting
// it away, changing the drawn mode and the forced removal without animation.
// Each handler is a small state machine over the message's progress flags
// and the animations the controller plays; it runs once a frame until it
// answers finished. Also the one-shot equipment messages (best weapon, best
// armour) and the shared operations of oNPC_Internal.h.
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcEventExec.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

namespace {

constexpr int kKeyUp = 3;  // logical key "keyUp"
constexpr int kKeySpace = 57;  // scan code of the space bar

zSTRING Tag(int mode) { return oCAniCtrl_Human::GetWeaponAniTag(mode); }

// The walk-mode part of a stand animation name.
zSTRING WalkModeName(int mode) {
    static const char* const names[] = {"RUN", "WALK", "SNEAK", "WATER", "SWIM", "DIVE"};
    // A mode outside 0 to 5 gives an empty string, so a name built from it just ends after the
    // weapon tag instead of reading past the table.
    return mode >= 0 && mode < 6 ? zSTRING(names[mode]) : zSTRING();
}

bool ForwardHeld() { return zinput && zinput->GetLogicalKeyState(kKeyUp) != 0.0f; }

void SetPlayerFocus(const oCNpc& npc, int mode) {
    if (npc.IsAnyPlayer()) oCFocusMode::Activate(mode);
}

// Takes over a message the caller has just created. When the NPC has no event manager to receive
// it, it is released here, since the caller keeps no pointer to clean up with.
void SendToSelf(oCNpc& npc, zCEventMessage* message) {
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(message, &npc);
    else message->Release();
}

// Whatever a hand holds is put down: an item goes back into the inventory,
// another object is left in the world where the NPC stands.
void PutDownHeld(oCNpc& npc, const char* slot) {
    zCVob* vob = npc.QueryInSlot(slot);
    // An empty slot, or a held object that is not an oCVob, leaves the hand as it is.
    if (!zDYNAMIC_CAST<oCVob>(vob)) return;
    // EmptySlot clears the slot's hold on the object, so an extra reference keeps it alive until
    // the inventory or the world has taken it.
    vob->AddReference();
    oNpcInternal::EmptySlot(npc, slot);
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    // The inventory is tried first. The object goes into the world only when the inventory refuses
    // it, a game world exists and the object is not already in one.
    if (!npc.DepositInInventory(vob) && world && !vob->GetHomeWorld()) {
        vob->SetWorldPos(npc.GetWorldPos());
        world->InsertVob(vob);
    }
    vob->Release();
}

// Takes the item out of the hand into the inventory.
void StoreHeldItem(oCNpc& npc, const char* slot) {
    oCItem* item = zDYNAMIC_CAST<oCItem>(npc.QueryInSlot(slot));
    if (!item) return;
    // Same precaution as in PutDownHeld: the item must outlive the emptied slot until the
    // inventory has it.
    item->AddReference();
    oNpcInternal::EmptySlot(npc, slot);
    npc.StoreInInventory(item);
    item->Release();
}

bool IsTorch(zCVob* vob) {
    const oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
    return item && item->TestFlags(oCItem::ITEM_TORCH);
}

// ---- the rows of the executor ---------------------------------------------------------------------------

template <int (oCNpc::*Handler)(oCMsgWeapon&)>
int WeaponRow(oCNpc& npc, zCEventMessage& message) {
    // The cast relies on the executor, which picks the row by the message's class. The member
    // function is a template argument, so each handler gets a plain function of its own that fits
    // the table's handler type.
    return (npc.*Handler)(static_cast<oCMsgWeapon&>(message));
}

int EquipBestWeaponRow(oCNpc& npc, zCEventMessage& message) {
    npc.EquipBestWeapon(static_cast<oCMsgWeapon&>(message).targetMode);
    return 1;
}

int EquipBestArmorRow(oCNpc& npc, zCEventMessage&) {
    npc.EquipBestArmor();
    return 1;
}

}  // namespace

// Answers null for subtypes without a case. BuildTable stores the answer for every weapon subtype
// and then writes the rows for unequipping and for wearing a named armour over it, so that order
// has to stay.
oTNpcMsgHandler oNpcInternal::WeaponHandlerFor(int subType) {
    switch (subType) {
    case oCMsgWeapon::EV_DRAWWEAPON: return &WeaponRow<&oCNpc::EV_DrawWeapon>;
    case oCMsgWeapon::EV_DRAWWEAPON1: return &WeaponRow<&oCNpc::EV_DrawWeapon1>;
    case oCMsgWeapon::EV_DRAWWEAPON2: return &WeaponRow<&oCNpc::EV_DrawWeapon2>;
    case oCMsgWeapon::EV_REMOVEWEAPON: return &WeaponRow<&oCNpc::EV_RemoveWeapon>;
    case oCMsgWeapon::EV_REMOVEWEAPON1: return &WeaponRow<&oCNpc::EV_RemoveWeapon1>;
    case oCMsgWeapon::EV_REMOVEWEAPON2: return &WeaponRow<&oCNpc::EV_RemoveWeapon2>;
    case oCMsgWeapon::EV_CHOOSEWEAPON: return &WeaponRow<&oCNpc::EV_ChooseWeapon>;
    case oCMsgWeapon::EV_FORCEREMOVEWEAPON: return &WeaponRow<&oCNpc::EV_ForceRemoveWeapon>;
    case oCMsgWeapon::EV_EQUIPBESTWEAPON: return &EquipBestWeaponRow;
    case oCMsgWeapon::EV_ATTACK: return &WeaponRow<&oCNpc::EV_Attack>;
    case oCMsgWeapon::EV_EQUIPBESTARMOR: return &EquipBestArmorRow;
    default: return nullptr;
    }
}

// ---- drawing ----------------------------------------------------------------------------------------------

int oCNpc::EV_DrawWeapon(oCMsgWeapon& msg) {
    // The two paths part at initDone. From a stand, EV_DrawWeapon1 is repeated until it answers
    // nonzero, then EV_DrawWeapon2 until it finishes. From a walk loop one transition animation is
    // started and the message waits for its end. An answer of 0 means call again next frame.
    oCAIHuman* ctrl = anictrl;
    // Tested on every call, so a draw already under way also ends once water state 2 is reached.
    if (!ctrl || ctrl->QueryWaterState() == 2) return 1;
    if (msg.firstTime) {
        // Belongs to the first call only: as soon as the draw has put a weapon in the hand, the
        // same test would end the message before its animations are through.
        if (QueryFightMode() != NPC_WEAPON_NONE) return 1;
        StandUp(true, true);
        msg.firstTime = false;
        msg.openCircle = false;
    }
    FetchModel();
    if (msg.initDone) {
        // The preparation is over but no fight mode came of it while a draw animation still plays.
        // The NPC goes back to its stand and the message ends instead of waiting on.
        if (QueryFightMode() == NPC_WEAPON_NONE && ctrl->IsDrawAniActive()) {
            ctrl->StartStandAni();
            return 1;
        }
        // The player turns by the mouse while the weapon comes out.
        if (IsAnyPlayer()) ctrl->ApplyMouseTurn(false);
        if (!msg.duringRun) return EV_DrawWeapon2(msg);
        // The transition fits a moving NPC, so a player who lets go of the forward key is put into
        // the stand.
        if (IsAnyPlayer() && !ForwardHeld()) ctrl->StartStandAni();
        return msg.aniId >= 0 && ctrl->IsAniIdActive(msg.aniId) ? 0 : 1;
    }
    if (!ctrl->IsWalkLoopPose()) {
        ctrl->EndTurnAnis();
        msg.duringRun = false;
        // EV_DrawWeapon1 may need several frames. Until it answers nonzero initDone stays false
        // and the next frame comes back to this branch, as long as no walk loop has started.
        msg.initDone = EV_DrawWeapon1(msg) != 0;
        // Both halves use the in-use flag to recognise their first call. Without clearing it here,
        // EV_DrawWeapon2 would skip starting its transition and go straight to waiting for a
        // stand.
        if (msg.initDone) msg.SetInUse(0);
        return 0;
    }
    // The search starts one below the wanted mode and steps by one: a request of 4 passes 3, while
    // zero or a negative mode passes 0. The result replaces targetMode, because the animation name
    // is built from it.
    msg.targetMode = NextFightMode(msg.targetMode <= 0 ? 0 : msg.targetMode - 1, 1, msg.allowFist);
    msg.aniId = ctrl->FindAniByName("T_MOVE_2_" + Tag(msg.targetMode) + "MOVE");
    PutDownHeld(*this, "ZS_LEFTHAND");
    PutDownHeld(*this, "ZS_RIGHTHAND");
    if (msg.aniId < 0) return 1;
    msg.duringRun = true;
    ctrl->StartAniId(msg.aniId);
    msg.initDone = true;
    SetPlayerFocus(*this, QueryFightMode() <= NPC_WEAPON_2HS ? 1 : 2);
    return 0;
}

// The hands are cleared once, guarded by the in-use flag; after that each call only asks the
// controller again until it reports the draw as done.
int oCNpc::EV_DrawWeapon1(oCMsgWeapon& msg) {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 1;
    if (!msg.IsInUse()) {
        // Has to be asked before the hands are emptied, since afterwards the left hand no longer
        // shows whether a torch was there.
        const bool torch = IsTorch(QueryLeftHandVob());
        PutDownHeld(*this, "ZS_LEFTHAND");
        PutDownHeld(*this, "ZS_RIGHTHAND");
        if (torch) ApplyTorchOverlay(false, true);
        msg.SetInUse(1);
        ctrl->EndTurnAnis();
    }
    return ctrl->DrawWeaponFromStand(msg.targetMode, msg.allowFist, msg.openCircle) ? 1 : 0;
}

// The first call starts the transition from the drawn pose into the weapon's stand. Later calls
// wait for that stand and then settle the controller's state.
int oCNpc::EV_DrawWeapon2(oCMsgWeapon& msg) {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 1;
    const int mode = QueryFightMode();
    // Magic is tested before the range from bow upwards, so it gets focus mode 5 whatever its
    // place in the numbering. Bow and above get 2, the rest 1.
    SetPlayerFocus(*this, mode == NPC_WEAPON_MAG ? 5 : mode >= NPC_WEAPON_BOW ? 2 : 1);
    if (msg.IsInUse()) {
        // Either stand counts as arrival: the controller's current one or the one belonging to its
        // weapon mode.
        if (!ctrl->IsAniIdActive(ctrl->GetStandAni()) &&
            !ctrl->IsAniIdActive(ctrl->FightModeStandAni(ctrl->QueryWeaponMode())))
            return 0;
        ctrl->AssignActionModeValue(oCAniCtrl_Human::ANI_ACTION_STAND);
        ctrl->AssignWeaponModeValue(mode);
        // Sent once per draw, because the message finishes right after it.
        if (IsAnyPlayer()) BroadcastPerception(oNpcInternal::PERC_DRAWWEAPON, this, nullptr);
        return 1;
    }
    const zSTRING tag = Tag(mode);
    msg.aniId = ctrl->FindAniByName("T_" + tag + "_2_" + tag + "RUN");
    if (msg.aniId < 0) return 1;
    const int walkMode = ctrl->QueryWalkMode();
    // For a tag X and walk mode 0 the follow-up animation is S_XRUN. Walking in water uses the
    // WALK stand in place of a WATER one.
    const int stand = ctrl->FindAniByName(
        "S_" + tag + (walkMode == oCAniCtrl_Human::ANI_WALKMODE_WATER ? zSTRING("WALK") : WalkModeName(walkMode)));
    ctrl->PlayTransitionAni(msg.aniId, stand);
    msg.SetInUse(1);
    return 0;
}

// ---- removing ---------------------------------------------------------------------------------------------

int oCNpc::EV_RemoveWeapon(oCMsgWeapon& msg) {
    // Built like EV_DrawWeapon: a stand path through EV_RemoveWeapon1 and EV_RemoveWeapon2, and a
    // moving path with a single transition, chosen once and remembered in duringRun.
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 1;
    if (msg.firstTime) {
        // Checked on the first call only, as the fight mode is expected to become none while the
        // removal runs.
        if (IsCreatureGuild() || QueryFightMode() == NPC_WEAPON_NONE) return 1;
        StandUp(true, true);
        msg.firstTime = false;
        ctrl->DropAimTarget();
        ctrl->EndTurnAnis();
    }
    SetPlayerFocus(*this, 0);
    FetchModel();
    if (msg.initDone) {
        if (IsAnyPlayer()) ctrl->ApplyMouseTurn(false);
        if (!msg.duringRun) return EV_RemoveWeapon2(msg);
        if (IsAnyPlayer() && !ForwardHeld()) ctrl->StartStandAni();
        return msg.aniId >= 0 && ctrl->IsAniIdActive(msg.aniId) ? 0 : 1;
    }
    ctrl->StopTurnLayer();
    if (!ctrl->IsMoveAniActive(QueryFightMode())) {
        ctrl->EndTurnAnis();
        msg.duringRun = false;
        // No clearing of the in-use flag is needed here, unlike in drawing: EV_RemoveWeapon1 does
        // not touch it, so EV_RemoveWeapon2 still finds it unset on its first call.
        msg.initDone = EV_RemoveWeapon1(msg) != 0;
        return 0;
    }
    msg.aniId = ctrl->FindAniByName("T_" + Tag(QueryFightMode()) + "MOVE_2_MOVE");
    if (msg.aniId < 0) return 1;
    ctrl->StartAniId(msg.aniId);
    msg.duringRun = true;
    msg.initDone = true;
    return 0;
}

int oCNpc::EV_RemoveWeapon1(oCMsgWeapon& msg) {
    (void)msg;
    oCAIHuman* ctrl = anictrl;
    if (!ctrl || IsCreatureGuild()) return 1;
    ctrl->EndTurnAnis();
    // When the controller does not begin the removal, the answer stays 0 while a weapon is in the
    // hand or the NPC is not in its stand. With no weapon and a stand pose there is nothing left
    // to wait for, and the step counts as done.
    if (!ctrl->BeginRemoveWeapon()) return QueryFightMode() != NPC_WEAPON_NONE || !ctrl->IsStandPose() ? 0 : 1;
    // A player holding the space bar in a weapon mode beyond the crossbow sends himself a magic
    // open message for that mode, with level 0.
    if (IsAnyPlayer() && zinput && zinput->IsKeyDown(kKeySpace) && ctrl->QueryWeaponMode() > NPC_WEAPON_CBOW) {
        auto* open = new oCMsgMagic(oCMsgMagic::EV_OPEN, ctrl->QueryWeaponMode(), 1);
        open->level = 0;
        SendToSelf(*this, open);
    }
    return 1;
}

int oCNpc::EV_RemoveWeapon2(oCMsgWeapon& msg) {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl || IsCreatureGuild()) return 1;
    if (!msg.IsInUse()) {
        // Done once under the in-use flag, so the mode is not assigned again and the close message
        // is not sent again on each frame of waiting.
        ctrl->AssignWeaponModeValue(msg.targetMode);
        msg.SetInUse(1);
        SendToSelf(*this, new oCMsgMagic(oCMsgMagic::EV_CLOSE, NPC_WEAPON_MAG, 1));
        ctrl->EndTurnAnis();
    }
    // A fight mode is still set while a weaponless draw animation plays, so the removal is cut
    // short from the stand.
    if (QueryFightMode() != NPC_WEAPON_NONE && ctrl->IsWeaponlessDrawAniActive()) {
        ctrl->StartStandAni();
        return 1;
    }
    // Finished when the controller reports the weapon as sheathed, or when the NPC already stands
    // without one. The second test keeps the message from waiting for a sheathing that has nothing
    // to do.
    if (!ctrl->SheatheWeapon() && (!ctrl->IsStandPose() || QueryFightMode() != NPC_WEAPON_NONE)) return 0;
    if (IsAnyPlayer()) BroadcastPerception(oNpcInternal::PERC_ASSESSREMOVEWEAPON, this, nullptr);
    return 1;
}

// ---- choosing and forced removal ----------------------------------------------------------------------------

int oCNpc::EV_ChooseWeapon(oCMsgWeapon& msg) {
    // The first call hands the wanted mode to the controller. Later calls read the selected mode
    // back each frame and follow the animations until its stand is reached.
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 1;
    if (!msg.IsInUse()) {
        ctrl->SwitchWeapon(msg.targetMode);
        msg.SetInUse(1);
    } else if (const int mode = QueryFightMode(); ctrl->IsAniIdActive(ctrl->FightModeStandAni(mode))) {
        // The hands still hold the weapon left: on from its stand.
        ctrl->StartAniId(ctrl->FindAniByName("T_" + Tag(mode) + "_2_" + Tag(ctrl->GetWmodeSelect())));
    }
    const int selected = ctrl->GetWmodeSelect();
    const int stand = ctrl->FightModeStandAni(selected);
    const bool arrived = selected != NPC_WEAPON_NONE && ctrl->IsAniIdActive(stand);
    // The weapon's own draw frame changes the hands; a model whose change
    // carries no such tag changes them when the weapon stand is reached.
    if (arrived && QueryFightMode() != selected) {
        // Passing through no weapon puts the old one away before the new one is taken into the
        // hand.
        SwitchFightMode(NPC_WEAPON_NONE);
        SwitchFightMode(selected);
    }
    if (ctrl->IsStandPose()) return 1;
    // With no weapon selected there is no weapon stand to wait for, so the NPC is placed in the
    // plain stand.
    if (selected == NPC_WEAPON_NONE) {
        ctrl->PlaceStand();
        return 1;
    }
    // A model without the chosen mode's weapon stand would never get there.
    return arrived || stand < 0 ? 1 : 0;
}

// Finishes within a single call and waits for no animation, so everything the slow removal spreads
// over frames is done here in sequence.
int oCNpc::EV_ForceRemoveWeapon(oCMsgWeapon& msg) {
    (void)msg;
    if (IsCreatureGuild()) return 1;
    oCAIHuman* ctrl = anictrl;
    const bool handTorch = IsTorch(QueryLeftHandVob()) || IsTorch(QueryRightHandVob());
    if (handTorch && IsTorch(QueryInSlot("ZS_LEFTHAND"))) {
        ApplyTorchOverlay(false, true);
        oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
        auto* unlit =
            world ? zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITLSTORCH")) : nullptr;
        // The burning torch leaves the hand even when no unlit one could be created; the
        // replacement is stored only if it exists.
        oNpcInternal::EmptySlot(*this, "ZS_LEFTHAND");
        if (unlit) {
            StoreInInventory(unlit);
            unlit->Release();
        }
    }
    const int walkMode = ctrl ? ctrl->QueryWalkMode() : 0;
    const bool inWater =
        walkMode == oCAniCtrl_Human::ANI_WALKMODE_SWIM || walkMode == oCAniCtrl_Human::ANI_WALKMODE_DIVE;
    // The weapon goes back to where it is carried, as when it is put away.
    if (inWater) ctrl->AssignWalkModeValue(oCAniCtrl_Human::ANI_WALKMODE_RUN);
    // The switch runs with the walk mode set to RUN when the NPC swims or dives, and the real mode
    // is put back right after it.
    SwitchFightMode(NPC_WEAPON_NONE);
    if (inWater) ctrl->AssignWalkModeValue(walkMode);
    if (spellBook) spellBook->StartClose(1);
    // Comes after the switch, so whatever items the hands still hold then end up in the inventory.
    StoreHeldItem(*this, "ZS_RIGHTHAND");
    StoreHeldItem(*this, "ZS_LEFTHAND");
    SetPlayerFocus(*this, 0);
    return 1;
}

// ---- shared operations ------------------------------------------------------------------------------------

void oNpcInternal::DetachSlotVisual(oCNpc& npc, const zSTRING& slot) {
    if (zCModel* model = zDYNAMIC_CAST<zCModel>(npc.GetVisual()))
        if (zCModelNodeState* node = model->FindNodeByName(slot)) model->AttachVisualToNode(node, nullptr);
}

// Leaves the object itself to the caller. Whoever still needs it must hold a reference before
// calling, as PutDownHeld and StoreHeldItem do.
void oNpcInternal::EmptySlot(oCNpc& npc, const zSTRING& slotName) {
    oCNpcSlot* slot = npc.QuerySlot(slotName);
    if (!slot || !slot->vob) return;
    // The flag has to go while the slot still points at the item; after SetVob there is no way to
    // reach it from here.
    if (oCItem* item = zDYNAMIC_CAST<oCItem>(slot->vob)) item->RemoveFlags(oCItem::ITEM_INSLOT);
    DetachSlotVisual(npc, slotName);
    slot->SetVob(nullptr);
    slot->inInventory = 0;
}
