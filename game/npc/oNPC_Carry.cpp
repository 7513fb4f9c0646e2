// oCNpc: moving objects between the world, the hands, the carry slot and
// the inventory: taking and putting down, throwing, carrying interactive
// objects and small creatures, swapping the hand items, putting munition
// into a hand and shooting it. Objects let go of fly on under a vob-move
// AI; shot projectiles under an arrow AI.
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIVobMove.h"
#include "game/combat/oAIArrow.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

// LaunchProjectile puts this directly before the shooter's name, without a space between them.
const char* const oCNpc::kArrowNamePrefix = "Pfeil von NSC";

namespace {

enum : int {
    PERC_ASSESSTHEFT = 17,
};

// HurlVob picks between these two: an oCMOB starts with 20, anything else with 35.
constexpr float kMobThrowStrength = 20.0f;
constexpr float kThrowStrength = 35.0f;

// Prefers the world the NPC is in and falls back to the session's world; null when there is
// neither, so callers must check.
oCWorld* GameWorld(const oCNpc& npc) {
    if (oCWorld* world = zDYNAMIC_CAST<oCWorld>(npc.GetHomeWorld())) return world;
    return ogame ? ogame->AsGameWorld() : nullptr;
}

// "HUMANS_CARRY" + the interactive object's scheme + ".MDS".
zSTRING CarryOverlay(zCVob* vob) {
    auto* mob = zDYNAMIC_CAST<oCMobInter>(vob);
    return "HUMANS_CARRY" + (mob ? mob->GetScemeName() : zSTRING()) + ".MDS";
}

// Where a let-go object starts: where it is, else at the right hand.
zVECTOR3 StartPosition(oCNpc& npc, zCVob* vob) {
    // Callers read this before they empty the hands or the inventory, because removing the object
    // may change where it counts as being.
    if (vob->GetHomeWorld()) return vob->GetWorldPos();
    if (npc.GetHomeWorld()) return npc.GetNodeWorldMatrix("ZS_RIGHTHAND").GetPosition();
    return npc.GetWorldPos();
}

// Looks in the left hand first and returns the first match, or null when neither hand holds that
// instance.
oCItem* HandItemOfInstance(const oCNpc& npc, int instance) {
    for (const char* hand : {"ZS_LEFTHAND", "ZS_RIGHTHAND"}) {
        oCItem* item = npc.QuerySlotItem(hand);
        if (item && item->GetInstanceIndex() == instance) return item;
    }
    return nullptr;
}

}  // namespace

// Replaces the carried object, and null just ends the carrying. The old object's overlay and hand
// slot are cleared before the new one is put in, since both use the right hand.
void oCNpc::SetCarryVob(zCVob* vob) {
    if (carryVob) {
        if (zDYNAMIC_CAST<oCMOB>(carryVob)) RemoveOverlay(CarryOverlay(carryVob));
        // The slot is emptied only if it still holds the carried object, so something else placed
        // there meanwhile stays.
        if (QueryRightHandVob() == carryVob) RemoveFromSlot("ZS_RIGHTHAND", 0);
    }
    if (vob) {
        auto* mover = new oCAIVobMove();
        mover->Init(vob, this, vob->GetWorldPos(), 0.0f, 0.0f, nullptr);
        PutInSlot("ZS_RIGHTHAND", vob, false);
        ApplyOverlay(CarryOverlay(vob));
        mover->Release();
    }
    carryVob = vob;
}

// Tries item, then creature, then interactive object, and returns 0 for null, for other kinds of
// object and for an item that is not in a game world.
int oCNpc::PickUpVob(zCVob* vob) {
    if (!vob) return 0;
    if (auto* item = zDYNAMIC_CAST<oCItem>(vob)) {
        oCWorld* world = zDYNAMIC_CAST<oCWorld>(item->GetHomeWorld());
        if (!world) return 0;
        if (!IsAnyPlayer()) item->RemoveFlags(oCItem::ITEM_DROPPED);
        if (focusVob == item) AssignFocusVob(nullptr);
        // This reference keeps the item alive between leaving the world and arriving in the hand
        // or inventory; it is released at the end of the branch.
        item->AddReference();
        world->DetachVob(item);
        // A burning torch goes to the left hand if that is free, with its overlay. With the hand
        // occupied it is stored like any other item.
        if (item->GetObjectName() == kBurningTorch && !QueryLeftHandVob()) {
            PutInSlot("ZS_LEFTHAND", item, inventory.IsIn(item));
            ApplyTorchOverlay(true, true);
        } else {
            StoreInInventory(item);
            // ITEM is bound before the theft perception goes out, so that scripts reacting to it
            // can read which item was taken.
            if (ogame) ogame->GetGameParser().BindInstance("ITEM", item->GetScriptBlock());
            BroadcastPerception(PERC_ASSESSTHEFT, this, nullptr);
        }
        item->Release();
        return 1;
    }
    if (auto* creature = zDYNAMIC_CAST<oCNpc>(vob)) {
        const int guild = creature->QueryTrueGuild();
        if (guild == 17 || guild == 19) {
            creature->PutToSleep(true);
            creature->EnablePhysics(false);
            creature->SetCollDetDyn(false);
        }
        if (guild == 17) {
            PutInSlot("ZS_RIGHTHAND", creature, false);
        } else if (guild == 19) {
            // Guild 19 uses the carry slot and is woken again to play its animation, while guild
            // 17 is just put into the hand and stays asleep.
            SetCarryVob(creature);
            creature->AttachAI(nullptr);
            creature->PutToSleep(false);
            if (zCModel* model = creature->FetchModel()) model->PlayAniByName("S_GOBGOT");
        }
        return 1;
    }
    if (zDYNAMIC_CAST<oCMOB>(vob)) {
        SetCarryVob(vob);
        if (anictrl) anictrl->EndLookAt();
        return 1;
    }
    return 0;
}

// Accepts an object from the inventory, a hand or the carry slot, detaches it from there and hands
// it to a mover. The start position is taken first, and the extra reference keeps the object alive
// once its holders let go.
int oCNpc::PutDownVob(zCVob* vob) {
    if (!vob) return 0;
    const zVECTOR3 start = StartPosition(*this, vob);
    vob->AddReference();
    if (auto* item = zDYNAMIC_CAST<oCItem>(vob)) {
        // Takes the whole stack: an item with an amount of 5 leaves the inventory as 5, not as one
        // piece.
        if (inventory.IsIn(item)) WithdrawFromInventory(item, item->GetAmount());
        if (QueryLeftHandVob() == item) RemoveFromSlot("ZS_LEFTHAND", 0);
        else if (QueryRightHandVob() == item) RemoveFromSlot("ZS_RIGHTHAND", 0);
        // The equip effects are removed while the item is still flagged active, and only then is
        // the flag cleared.
        if (item->TestFlags(oCItem::ITEM_ACTIVE)) {
            RemoveEquipEffects(item);
            item->RemoveFlags(oCItem::ITEM_ACTIVE);
        }
        // Marks what a player put down; PickUpVob clears the mark when an NPC that is no player
        // takes the item.
        if (IsAnyPlayer()) item->AddFlags(oCItem::ITEM_DROPPED);
    }
    if (vob == carryVob) SetCarryVob(nullptr);
    // The object's own mover: a burning torch put down keeps burning, and
    // goes out under water, as a thrown one does.
    oCAIVobMove* mover = zDYNAMIC_CAST<oCAIVobMove>(vob->GetAI());
    if (!mover)
        if (auto* own = zDYNAMIC_CAST<oCVob>(vob)) mover = own->GetMoveAI();
    // An existing mover gets an extra reference and a new one starts with its own, so the single
    // Release below balances both cases.
    if (mover) mover->AddReference();
    else mover = new oCAIVobMove();
    mover->Init(vob, this, start, 0.0f, 100.0f, &trafoOSToWS);
    mover->Release();
    vob->Release();
    return 1;
}

// Works for oCVob objects only, since the mover comes from the object itself; anything else
// returns 0. Unlike PutDownVob, it passes a starting strength and the caller's throw value.
int oCNpc::HurlVob(zCVob* vob, float throwValue) {
    auto* thrown = zDYNAMIC_CAST<oCVob>(vob);
    if (!thrown) return 0;
    const zVECTOR3 start = StartPosition(*this, thrown);
    thrown->AddReference();
    if (auto* item = zDYNAMIC_CAST<oCItem>(thrown)) {
        if (QueryLeftHandVob() == item) RemoveFromSlot("ZS_LEFTHAND", 0);
        if (QueryRightHandVob() == item) RemoveFromSlot("ZS_RIGHTHAND", 0);
        else if (inventory.IsIn(item)) WithdrawFromInventory(item, item->GetAmount());
    }
    const float strength = zDYNAMIC_CAST<oCMOB>(thrown) ? kMobThrowStrength : kThrowStrength;
    if (thrown == carryVob) SetCarryVob(nullptr);
    thrown->GetMoveAI()->Init(thrown, this, start, strength, throwValue, &trafoOSToWS);
    thrown->Release();
    return 1;
}

int oCNpc::DepositInInventory(zCVob* vob) {
    auto* item = zDYNAMIC_CAST<oCItem>(vob);
    if (!item) return 0;
    StoreInInventory(item);
    return 1;
}

// Takes one piece, not the stack, and reports 1 for any item that is not null.
int oCNpc::ExtractFromInventory(oCItem* item) {
    if (!item) return 0;
    WithdrawFromInventory(item, 1);
    return 1;
}

int oCNpc::ExchangeHandItems() {
    zCVob* left = QueryLeftHandVob();
    zCVob* right = QueryRightHandVob();
    // Both objects are referenced before either slot is emptied, and both slots are emptied before
    // the crosswise placing, so neither object is lost or finds its new hand occupied.
    if (left) left->AddReference();
    if (right) right->AddReference();
    RemoveFromSlot("ZS_LEFTHAND", 0);
    RemoveFromSlot("ZS_RIGHTHAND", 0);
    for (auto [vob, hand] : {std::pair<zCVob*, const char*>{left, "ZS_RIGHTHAND"}, {right, "ZS_LEFTHAND"}}) {
        if (!vob) continue;
        auto* item = zDYNAMIC_CAST<oCItem>(vob);
        // An item may sit in a hand and still belong to the inventory; the last argument carries
        // that over to the new slot.
        PutInSlot(hand, vob, item && inventory.IsIn(item));
        vob->Release();
    }
    return 1;
}

// Returns the piece placed in the slot, or null if nothing was done. All checks on weapon, hands
// and slot come before a piece is created or withdrawn, so a refusal costs no munition.
oCItem* oCNpc::PutMunitionInHand(const zSTRING& slotName) {
    const int mode = QueryFightMode();
    if (mode == NPC_WEAPON_NONE || mode == NPC_WEAPON_FIST) return nullptr;
    // Bow and magic weapons are held in the left hand, the others in the right. For a bow the free
    // hand for the arrow is therefore the right one.
    const bool leftHanded = mode == NPC_WEAPON_BOW || mode == NPC_WEAPON_MAG;
    oCItem* weapon = QuerySlotItem(leftHanded ? "ZS_LEFTHAND" : "ZS_RIGHTHAND");
    if (!weapon) return nullptr;
    const int munition = weapon->GetMunitionInstance();
    // Munition already in either hand ends the call, so repeated calls do not draw a second piece.
    if (HandItemOfInstance(*this, munition)) return nullptr;
    if (slotName != "ZS_LEFTHAND" && slotName != "ZS_RIGHTHAND") return nullptr;
    oCNpcSlot* slot = QuerySlot(slotName);
    if (!slot || slot->vob) return nullptr;
    oCItem* piece = nullptr;
    bool created = false;
    // An infinite weapon gets a newly created piece and leaves the inventory untouched; other
    // weapons use up one from the inventory.
    if (weapon->TestFlags(oCItem::ITEM_INFINITE)) {
        oCWorld* world = GameWorld(*this);
        piece = world ? zDYNAMIC_CAST<oCItem>(world->CreateVob(oCWorld::kKindItem, munition)) : nullptr;
        created = piece != nullptr;
    } else {
        piece = WithdrawFromInventoryByInstance(munition, 1);
    }
    if (!piece) return nullptr;
    weapon->CopyDamageTo(piece);
    PutInSlot(slot, piece, false);
    // Only a created piece carries a reference owned by this function; the slot keeps the piece
    // from here on.
    if (created) piece->Release();
    return piece;
}

// Undoes PutMunitionInHand by clearing matching munition from both hands. Nothing happens outside
// the modes from dagger to magic.
void oCNpc::ReturnMunition() {
    const int mode = QueryFightMode();
    if (mode < NPC_WEAPON_DAG || mode > NPC_WEAPON_MAG) return;
    const bool leftHanded = mode == NPC_WEAPON_BOW || mode == NPC_WEAPON_MAG;
    oCItem* weapon = QuerySlotItem(leftHanded ? "ZS_LEFTHAND" : "ZS_RIGHTHAND");
    if (!weapon) return;
    const int munition = weapon->GetMunitionInstance();
    for (const char* hand : {"ZS_RIGHTHAND", "ZS_LEFTHAND"}) {
        oCItem* piece = QuerySlotItem(hand);
        // The weapon itself is skipped, even if its instance equals that of its munition.
        if (!piece || piece == weapon || piece->GetInstanceIndex() != munition) continue;
        piece->AddReference();
        RemoveFromSlot(hand, 0);
        // Pieces of an infinite weapon are taken out of the world instead of stored; otherwise
        // drawing and putting away would fill the inventory.
        if (weapon->TestFlags(oCItem::ITEM_INFINITE)) {
            if (oCWorld* world = GameWorld(*this)) world->DetachVob(piece);
        } else {
            StoreInInventory(piece);
        }
        piece->Release();
    }
}

// Shoots the piece from the hand opposite the weapon and returns 1, or 0 with nothing changed if
// mode, weapon, munition or world does not fit.
int oCNpc::LaunchProjectile(bool aimAtEnemy) {
    const int mode = QueryFightMode();
    if (mode != NPC_WEAPON_BOW && mode != NPC_WEAPON_CBOW) return 0;
    oCItem* weapon = QuerySlotItem(mode == NPC_WEAPON_BOW ? "ZS_LEFTHAND" : "ZS_RIGHTHAND");
    if (!weapon || !HandItemOfInstance(*this, weapon->GetMunitionInstance())) return 0;
    const char* from = mode == NPC_WEAPON_BOW ? "ZS_RIGHTHAND" : "ZS_LEFTHAND";
    zCVob* projectile = QueryInSlot(from);
    oCWorld* world = GameWorld(*this);
    if (!projectile || !world) return 0;
    projectile->AddReference();
    RemoveFromSlot(from, 0);
    // The projectile sleeps while it enters the world and gets its AI, and wakes only after
    // SetupAIVob has given it shooter and target.
    projectile->PutToSleep(true);
    if (!projectile->GetHomeWorld()) world->EnableVob(projectile);
    auto* ai = new oCAIArrow();
    projectile->AttachAI(ai);
    projectile->SetObjectName(zSTRING(kArrowNamePrefix) + GetName(0));
    // The enemy is the target only if asked for and present; otherwise the focus object is used,
    // which may be null.
    zCVob* target = aimAtEnemy ? static_cast<zCVob*>(enemy) : nullptr;
    if (!target) target = focusVob;
    ai->SetupAIVob(projectile, this, target);
    projectile->PutToSleep(false);
    ai->Release();
    projectile->Release();
    return 1;
}

// ---- carried interactive objects ------------------------------------------------------------------

namespace {

// Same ownership as elsewhere: the manager gets the message, or it is released here.
void PostUrgentManipulation(oCNpc& npc, oCMsgManipulate::TManipulateSubType type, zCVob* target) {
    auto* message = new oCMsgManipulate(type, target);
    message->SetHighPriority(1);
    if (zCEventManager* events = npc.GetEventManager()) events->ReceiveMessage(message, &npc);
    else message->Release();
}

}  // namespace

// Takes nothing itself: it looks up the object by scheme name and posts a take message for it. It
// returns 1 even when no usable object was found.
int oCNpc::EV_TakeMob(oCMsgManipulate& msg) {
    oCMobInter* mob = FindMob(msg.schemeName);
    if (mob && mob->CanInteractWith(this)) PostUrgentManipulation(*this, oCMsgManipulate::EV_TAKEVOB, mob);
    return 1;
}

// Posts the drop only for a carried interactive object, so a carried creature is not affected.
int oCNpc::EV_DropMob(oCMsgManipulate& msg) {
    (void)msg;
    if (auto* mob = zDYNAMIC_CAST<oCMobInter>(carryVob))
        PostUrgentManipulation(*this, oCMsgManipulate::EV_DROPVOB, mob);
    return 1;
}
