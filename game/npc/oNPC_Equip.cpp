// Item requirements, equip effects and the equipment toggles of an NPC:
// whether it may use an item, what an equipped item changes on it, which
// body slot an equipped item goes to, the toggles of the inventory screen and
// the scripts by item category, food, and the re-dressing after a level
// change.
#include "engine/foundation/zError.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <vector>

namespace {

// The re-check guard: a check in progress is not entered again; the pass
// flag records whether the current pass took nothing off.
// Rings carry the flag value 0x800 (the same bit marks items the player
// dropped, which never are magic items).
constexpr uint32_t kRingFlag = 0x800;

// Needed because taking an item off inside CheckEquippedItems runs RemoveEquipEffects, which calls
// the check again; the nested call returns and the outer loop makes another pass instead. One flag
// serves all NPCs.
bool s_checkRunning = false;
bool s_passUnchanged = true;

// Null before a game exists, so callers test the result and then do without the script call.
zCScriptParser* Parser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// Calls the named reaction with SELF = the NPC and ITEM = the item.
void CallItemReaction(oCNpc& npc, oCItem& item, const char* function, int a, int b) {
    zCScriptParser* parser = Parser();
    if (!parser) return;
    const int index = parser->FindSymbolIndex(function);
    // Scripts that do not define the reaction are tolerated: the call is simply left out.
    if (index < 0) return;
    parser->BindInstance("SELF", npc.GetScriptBlock());
    parser->BindInstance("ITEM", item.GetScriptBlock());
    // The first argument tells the script whether the player is concerned; the meaning of the
    // other two depends on the reaction, as CanUseItem shows.
    parser->CallScriptFunction(index, npc.IsAnyPlayer() ? 1 : 0, a, b);
}

// An index of zero or less stands for an item without such a function. Only SELF is bound here,
// not ITEM.
void CallWithSelf(oCNpc& npc, int function) {
    zCScriptParser* parser = Parser();
    if (!parser || function <= 0) return;
    parser->BindInstance("SELF", npc.GetScriptBlock());
    parser->CallScriptFunction(function);
}

// An empty slot, or one holding something other than an item, is left as it is.
void UnequipSlot(oCNpc& npc, const char* slot) {
    if (oCItem* item = npc.QuerySlotItem(slot)) npc.UnequipItem(item);
}

// The unpacked inventory's items in list order (a copy: equipping may
// reorder the list).
std::vector<oCItem*> UnpackedItems(oCNpc& npc) {
    oCNpcInventory& inventory = npc.QueryInventory();
    inventory.UnpackAll();
    // The pointers in the copy carry no reference. The loops that equip or create something leave
    // the copy after the first change.
    std::vector<oCItem*> items;
    for (int i = 0; i < inventory.GetNumItems(); ++i) items.push_back(inventory.GetItem(i));
    return items;
}

// Counts over the inventory rather than the slots, because rings and amulets are marked as
// equipped without occupying a slot.
int CountEquipped(oCNpc& npc, uint32_t flag) {
    int count = 0;
    for (oCItem* item : UnpackedItems(npc))
        if (item->TestFlags(flag) && item->TestFlags(oCItem::ITEM_ACTIVE)) ++count;
    return count;
}

}  // namespace

// ---- requirements -------------------------------------------------------------------------------------

int oCNpc::CanUseItem(oCItem* item) {
    if (!item) return 0;
    const int circle = QueryTalentSkill(oCNpcTalent::NPC_TAL_MAGE);
    // The magic circle is tested before the attributes. A refusal is not silent: each call that
    // fails runs a script reaction, so asking whether an item can be used may have visible
    // results.
    if (circle < item->GetMagCircle()) {
        CallItemReaction(*this, *item, "G_CANNOTCAST", item->GetMagCircle(), circle);
        return 0;
    }
    for (int k = 0; k < oCItem::kNumConditions; ++k) {
        const int attribute = item->GetCondAttribute(k);
        // An attribute number of zero or outside the table means that this condition is not set.
        if (attribute <= 0 || attribute >= kNumAttributes) continue;
        // The first unmet condition ends the test. With 35 in an attribute and 40 required, the
        // script gets the attribute number and 40, and later conditions are not reported.
        if (QueryAttribute(attribute) < item->GetCondValue(k)) {
            CallItemReaction(*this, *item, "G_CANNOTUSE", attribute, item->GetCondValue(k));
            return 0;
        }
    }
    return 1;
}

int oCNpc::OutputCannotUseItem() {
    if (zCEventManager* events = GetEventManager(0)) {
        auto* msg = new oCMsgConversation(oCMsgConversation::EV_OUTPUTSVM, "$SC_CANTUSEITEM");
        msg->text = "$SC_CANTUSEITEM";
        events->ReceiveMessage(msg, this);
    }
    // WearItem hands this value on as its own result.
    return IsAnyPlayer() ? 1 : 0;
}

// Takes off equipped items whose requirements are no longer met, first those in slots and then
// those marked in the inventory. ApplyEquipEffects and RemoveEquipEffects both end with it,
// because each may have changed an attribute that another item depends on.
void oCNpc::CheckEquippedItems() {
    if (s_checkRunning) return;
    s_checkRunning = true;
    // Taking off one item may disqualify another. A sword needs 40 strength, the NPC has 35 and a
    // ring adds 10; once the ring goes, the sword fails at 35 and goes too, if need be in the next
    // pass. The loop ends after a pass that took nothing off.
    do {
        s_passUnchanged = true;
        for (int i = QueryNumSlots() - 1; i >= 0; --i) {
            // Unequipping runs scripts that may change the slots, so the index is tested against
            // the current number.
            if (i >= QueryNumSlots()) continue;
            oCItem* item = zDYNAMIC_CAST<oCItem>(QuerySlotAt(i)->vob);
            if (!item) continue;
            // Keeps the item valid until the end of this step, even if unequipping gives up the
            // other references.
            item->AddReference();
            if (!CanUseItem(item) && item->TestFlags(oCItem::ITEM_ACTIVE)) {
                UnequipItem(item);
                OutputCannotUseItem();
                s_passUnchanged = false;
            }
            item->Release();
        }
        // Works on a copy because unequipping may change the inventory while the loop runs.
        std::vector<oCItem*> items;
        for (int i = 0; i < inventory.GetNumItems(); ++i) items.push_back(inventory.GetItem(i));
        for (oCItem* item : items) {
            // Asks the inventory first: an item that left it during an earlier step is skipped
            // before its flags are read.
            if (!inventory.IsIn(item) || !item->TestFlags(oCItem::ITEM_ACTIVE)) continue;
            if (CanUseItem(item)) continue;
            UnequipItem(item);
            OutputCannotUseItem();
            s_passUnchanged = false;
        }
    } while (!s_passUnchanged);
    s_checkRunning = false;
}

// ---- effects --------------------------------------------------------------------------------------------

void oCNpc::ApplyEquipEffects(oCItem* item) {
    if (!item) return;
    for (int k = 0; k < oCItem::kNumConditions; ++k) {
        const int attribute = item->GetChangeAttribute(k);
        // Attribute numbers of zero or beyond the table mark unused entries.
        if (attribute > 0 && attribute < kNumAttributes) AdjustAttribute(attribute, item->GetChangeValue(k));
    }
    for (int k = 0; k < oCItem::kNumDamageTypes; ++k)
        scriptBlock.SetInt(OFS_PROTECTION, QueryProtection(k) + item->GetProtection(k), static_cast<uint32_t>(k));
    const int shown = item->GetFakeGuild();
    // Zero means that the item disguises nobody, and showing the wearer's own true guild changes
    // nothing.
    if (shown != 0 && shown != QueryTrueGuild()) {
        AssignGuild(shown);
        if (IsAnyPlayer()) AssessFakeGuild();
    }
    CallWithSelf(*this, item->GetOnEquipFunction());
    // Effects can be negative, so putting on one item may cost another its requirements.
    CheckEquippedItems();
}

void oCNpc::RemoveEquipEffects(oCItem* item) {
    if (!item) return;
    for (int k = 0; k < oCItem::kNumConditions; ++k) {
        const int attribute = item->GetChangeAttribute(k);
        if (attribute > 0 && attribute < kNumAttributes) AdjustAttribute(attribute, -item->GetChangeValue(k));
    }
    for (int k = 0; k < oCItem::kNumDamageTypes; ++k)
        scriptBlock.SetInt(OFS_PROTECTION, QueryProtection(k) - item->GetProtection(k), static_cast<uint32_t>(k));
    // Goes back to the true guild, not to whichever guild was shown before the item was put on.
    if (item->GetFakeGuild() != 0) AssignGuild(QueryTrueGuild());
    CallWithSelf(*this, item->GetOnUnequipFunction());
    // The lost bonuses may have been what allowed other equipped items.
    CheckEquippedItems();
}

// ---- equip and unequip -------------------------------------------------------------------------------------

zSTRING oCNpc::EquipSlotOf(const oCItem* item) {
    if (!item) return zSTRING();
    const uint32_t flags = item->GetFlags();
    // The two-handed sword shares the slot of the one-handed weapons. The fight modes rely on
    // this: NextFightMode gives it the 1HS mode, whose sheath is also ZS_SWORD.
    if (flags & (oCItem::ITEM_AXE | oCItem::ITEM_SWD | oCItem::ITEM_2HD_SWD)) return "ZS_SWORD";
    if (flags & (oCItem::ITEM_2HD_AXE | oCItem::ITEM_2HD_HAMMER)) return "ZS_LONGSWORD";
    if (flags & oCItem::ITEM_SHIELD) return "ZS_SHIELD";
    if (flags & oCItem::ITEM_BOW) return "ZS_BOW";
    if (flags & oCItem::ITEM_CROSSBOW) return "ZS_CROSSBOW";
    // Armour is told apart by its wear value instead of its flags, and only after the weapon kinds
    // have been ruled out.
    if (item->GetWear() == oCItem::WEAR_HEAD) return "ZS_HELMET";
    if (item->GetWear() == oCItem::WEAR_TORSO) return "ZS_TORSO";
    // The empty name tells EquipItem and UnequipItem that there is no slot to fill or clear.
    return zSTRING();
}

// Puts an item on without asking whether the NPC may use it; the callers test that. The effects
// and the flag apply even when the item has no slot or the NPC lacks the slot.
void oCNpc::EquipItem(oCItem* item) {
    // Equipping twice would count the item's effects twice.
    if (!item || item->TestFlags(oCItem::ITEM_ACTIVE)) return;
    item->AddReference();
    // An item already in the inventory or in a slot is not stored again; one that comes from
    // outside is taken into the inventory first.
    bool carried = inventory.IsIn(item);
    for (int i = 0; i < QueryNumSlots() && !carried; ++i) carried = QuerySlotAt(i)->vob == item;
    if (!carried) StoreInInventory(item);
    // Runs before the item is marked as equipped, so the re-check at the end of the effects looks
    // only at the other items.
    ApplyEquipEffects(item);
    item->AddFlags(oCItem::ITEM_ACTIVE);
    const zSTRING slot = EquipSlotOf(item);
    if (!slot.empty() && QuerySlot(slot)) {
        PutInSlot(slot, item, true);
        // The torso armour changes how the body looks, so its visual is rebuilt when it comes on
        // and again when it goes off.
        if (slot == "ZS_TORSO") UpdateBodyVisual();
    }
    item->Release();
}

void oCNpc::UnequipItem(oCItem* item) {
    if (!item || !item->TestFlags(oCItem::ITEM_ACTIVE)) return;
    item->AddReference();
    RemoveEquipEffects(item);
    item->RemoveFlags(oCItem::ITEM_ACTIVE);
    const zSTRING slot = EquipSlotOf(item);
    // The slot is cleared only if it holds this very item; another item that has taken the place
    // stays there.
    if (oCNpcSlot* held = slot.empty() ? nullptr : QuerySlot(slot); held && held->vob == item) {
        // Out of the slot without dropping: the inventory keeps the item.
        held->SetVob(nullptr);
        item->RemoveFlags(oCItem::ITEM_INSLOT);
        oNpcInternal::DetachSlotVisual(*this, slot);
        if (slot == "ZS_TORSO") UpdateBodyVisual();
    }
    item->Release();
}

void oCNpc::CreateInvItems(int instanceIndex, int count) {
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    if (!world) return;
    auto create = [&]() { return zDYNAMIC_CAST<oCItem>(world->CreateVob(oCWorld::kKindItem, instanceIndex)); };
    oCItem* first = create();
    if (!first) return;
    // A stackable item becomes one object with the full amount, while others get one object each:
    // a count of 3 makes three items.
    if (first->IsStackable()) {
        first->SetAmount(count);
        StoreInInventory(first);
        // Gives up the reference from creating the item; the inventory keeps it from here on.
        first->Release();
        return;
    }
    StoreInInventory(first);
    first->Release();
    for (int i = 1; i < count; ++i) {
        oCItem* item = create();
        // A failed creation ends the loop, and the items stored so far remain.
        if (!item) break;
        StoreInInventory(item);
        item->Release();
    }
}

oCVob* oCNpc::QuerySlotVob(const zSTRING& slotName) const {
    oCNpcSlot* slot = QuerySlot(slotName);
    return slot ? zDYNAMIC_CAST<oCVob>(slot->vob) : nullptr;
}

oCItem* oCNpc::QuerySlotItem(const zSTRING& slotName) const {
    oCNpcSlot* slot = QuerySlot(slotName);
    return slot ? zDYNAMIC_CAST<oCItem>(slot->vob) : nullptr;
}

// ---- the toggles ------------------------------------------------------------------------------------------

int oCNpc::ToggleEquipped(oCItem* item) {
    if (!item) return 0;
    switch (oCItemContainer::CategoryOfItem(item)) {
    case oCItemContainer::INV_COMBAT:
        if (item->TestFlags(oCItem::ITEM_MELEE)) EquipMeleeWeapon(item);
        else if (item->TestFlags(oCItem::ITEM_RANGED)) EquipRangedWeapon(item);
        return 0;
    // Passes on WearItem's result, whereas the weapon, rune and magic cases return 0.
    case oCItemContainer::INV_ARMOR: return WearItem(item);
    case oCItemContainer::INV_RUNE:
        if (item->TestFlags(oCItem::ITEM_ACTIVE)) {
            if (spellBook) spellBook->RemoveSpellItem(item);
            item->RemoveFlags(oCItem::ITEM_ACTIVE);
        } else if (!spellBook || spellBook->GetNumSpells() <= 6) {
            if (spellBook) spellBook->InsertSpellItem(item);
            item->AddFlags(oCItem::ITEM_ACTIVE);
        }
        return 0;
    case oCItemContainer::INV_MAGIC:
        if (item->TestFlags(oCItem::ITEM_ACTIVE)) {
            RemoveEquipEffects(item);
            item->RemoveFlags(oCItem::ITEM_ACTIVE);
            return 0;
        }
        // Two rings at most. A third is refused without a message until one of them comes off.
        if (item->TestFlags(kRingFlag) && CountEquipped(*this, kRingFlag) >= 2) return 0;
        if (item->TestFlags(oCItem::ITEM_AMULET) && CountEquipped(*this, oCItem::ITEM_AMULET) >= 1) return 0;
        ApplyEquipEffects(item);
        item->AddFlags(oCItem::ITEM_ACTIVE);
        return 0;
    default: return UseItem(item);
    }
}

void oCNpc::EquipMeleeWeapon(oCItem* item) {
    if (!item) return;
    // Calling this for a weapon already equipped takes it off, which makes the method a toggle.
    if (item->TestFlags(oCItem::ITEM_ACTIVE)) {
        UnequipItem(item);
        return;
    }
    // Only the player is refused; other characters equip the weapon regardless.
    if (!CanUseItem(item) && IsAnyPlayer()) {
        OutputCannotUseItem();
        return;
    }
    const uint32_t flags = item->GetFlags();
    // A two-handed axe or hammer needs both hands, so the shield goes as well; the other melee
    // weapons leave it in place.
    if (flags & (oCItem::ITEM_2HD_AXE | oCItem::ITEM_2HD_HAMMER)) {
        UnequipSlot(*this, "ZS_SWORD");
        UnequipSlot(*this, "ZS_LONGSWORD");
        UnequipSlot(*this, "ZS_SHIELD");
    } else if ((flags & oCItem::ITEM_MELEE) && !(flags & oCItem::ITEM_SHIELD)) {
        UnequipSlot(*this, "ZS_SWORD");
        UnequipSlot(*this, "ZS_LONGSWORD");
    } else if (flags & oCItem::ITEM_SHIELD) {
        UnequipSlot(*this, "ZS_SHIELD");
    }
    EquipItem(item);
}

void oCNpc::EquipRangedWeapon(oCItem* item) {
    if (!item || !item->TestFlags(oCItem::ITEM_RANGED)) return;
    // Read before the slots are cleared, since that removes the mark. Read afterwards, a weapon
    // just taken off would be put straight back on.
    const bool wasEquipped = item->TestFlags(oCItem::ITEM_ACTIVE);
    UnequipSlot(*this, "ZS_BOW");
    UnequipSlot(*this, "ZS_CROSSBOW");
    // An equipped ranged weapon that is not in its slot is taken off too.
    if (wasEquipped) {
        // Does nothing if clearing the slots has already unequipped it, because the mark is gone
        // by then.
        UnequipItem(item);
        return;
    }
    if (CanUseItem(item) || !IsAnyPlayer()) EquipItem(item);
    else OutputCannotUseItem();
}

int oCNpc::WearItem(oCItem* item) {
    if (!item || !item->TestFlags(oCItem::ITEM_ARMOR)) return 0;
    if (item->TestFlags(oCItem::ITEM_ACTIVE)) {
        UnequipItem(item);
        return 0;
    }
    // The result is 1 here too, so a caller cannot tell from it whether the armour was put on.
    if (IsAnyPlayer() && !CanUseItem(item)) return OutputCannotUseItem();
    const char* slot = item->GetWear() == oCItem::WEAR_TORSO  ? "ZS_TORSO"
                       : item->GetWear() == oCItem::WEAR_HEAD ? "ZS_HELMET"
                                                              : nullptr;
    // Armour worn neither on the torso nor on the head is reported with an error message saying
    // that its wear value is invalid, and nothing is taken off.
    if (!slot) {
        zERR_FAULT("U: NPC: (WearItem) Ungueltiger 'wear'-Wert von " + item->GetDisplayName());
        return 0;
    }
    UnequipSlot(*this, slot);
    EquipItem(item);
    return 1;
}

int oCNpc::UseItem(oCItem* item) {
    if (!item) return 0;
    if (IsAnyPlayer() && !CanUseItem(item)) {
        OutputCannotUseItem();
        return 0;
    }
    if (item->TestFlags(oCItem::ITEM_FOOD)) {
        AdjustAttribute(ATR_HITPOINTS, item->GetFoodAmount());
        // Food uses the equip effects for its further changes, and no removal follows the meal.
        ApplyEquipEffects(item);
        // From a stack only the amount drops: 3 pieces become 2 and the object stays. The code
        // below deals with the last piece.
        if (item->GetAmount() >= 2) {
            item->SetAmount(item->GetAmount() - 1);
            return 1;
        }
        // An item with this flag gives its effect but is not used up.
        if (item->TestFlags(oCItem::ITEM_STAYS)) return 1;
        // Keeps the item alive while it leaves the hand or the inventory.
        item->AddReference();
        oCItem* piece = item;
        if (QueryRightHandVob() == item) {
            oNpcInternal::EmptySlot(*this, "ZS_RIGHTHAND");
        } else if (QueryLeftHandVob() == item) {
            oNpcInternal::EmptySlot(*this, "ZS_LEFTHAND");
        } else {
            piece = inventory.RemoveItem(item, 1);
            // The inventory may hand back a different object than the one asked about. The
            // reference then moves over to that object, so that the single release at the end fits
            // in both cases.
            if (piece != item) {
                if (piece) piece->AddReference();
                item->Release();
            }
            if (!piece) return 1;
            if (piece->TestFlags(oCItem::ITEM_ACTIVE)) ToggleEquipped(piece);
        }
        if (oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr) world->DetachVob(piece);
        piece->Release();
        return 1;
    }
    // A torch (not a document) is lit and put away by the torch code.
    if (item->TestFlags(oCItem::ITEM_TORCH)) return UseTorch(item);
    // Items that are neither food nor a torch count as used, without any effect here.
    return 1;
}

void oCNpc::RefreshArmorAndMunition() {
    if (GetHitpoints() <= 0 || IsCreatureGuild()) return;
    // Armour already worn stays on, even if the inventory holds another piece.
    if (!QuerySlotItem("ZS_TORSO")) {
        for (oCItem* item : UnpackedItems(*this)) {
            if (!item->TestFlags(oCItem::ITEM_ARMOR) || !CanUseItem(item)) continue;
            if (!item->TestFlags(oCItem::ITEM_ACTIVE)) WearItem(item);
            break;
        }
    }
    // Asked again after the attempt above: the script is called on only if the torso is still
    // bare.
    if (!QuerySlotItem("ZS_TORSO"))
        if (zCScriptParser* parser = Parser()) {
            parser->BindInstance("SELF", GetScriptBlock());
            parser->CallScriptFunctionByName("B_REFRESHARMOR");
        }
    for (oCItem* item : UnpackedItems(*this)) {
        if (!item->TestFlags(oCItem::ITEM_RANGED) || !CanUseItem(item)) continue;
        // Only the first usable ranged weapon in list order is supplied, with 50 pieces of its
        // munition, and only if none is left.
        if (!HasAmmunitionFor(item)) CreateInvItems(item->GetMunitionInstance(), 50);
        break;
    }
    // Hitpoints and mana are filled to their maximum; dead characters were turned away at the top
    // and are not revived.
    AssignAttribute(ATR_HITPOINTS, QueryAttribute(ATR_HITPOINTS_MAX));
    UpdateWoundedState();
    AssignAttribute(ATR_MANA, QueryAttribute(ATR_MANA_MAX));
    UpdateWoundedState();
}

// ---- hands ------------------------------------------------------------------------------------------------

zCVob* oCNpc::QueryRightHandVob() const { return QueryInSlot("ZS_RIGHTHAND"); }

zCVob* oCNpc::QueryLeftHandVob() const { return QueryInSlot("ZS_LEFTHAND"); }

void oCNpc::PutInRightHand(zCVob* vob) {
    if (!vob || !QuerySlot("ZS_RIGHTHAND")) return;
    oCItem* item = zDYNAMIC_CAST<oCItem>(vob);
    // The last argument records whether the object also belongs to the inventory, which is false
    // for anything that is not an item.
    PutInSlot("ZS_RIGHTHAND", vob, item && inventory.IsIn(item));
}

bool oCNpc::HoldsItemOfInstance(int instanceIndex) const {
    for (const char* slot : {"ZS_RIGHTHAND", "ZS_LEFTHAND"})
        if (oCVob* vob = QuerySlotVob(slot); vob && vob->QueryInstanceIndex() == instanceIndex) return true;
    return false;
}

// ---- best weapon and armour ---------------------------------------------------------------------------

void oCNpc::EquipBestWeapon(int kind) {
    // Accepts exactly one of the two weapon kinds; a combination of both is turned away.
    if (kind != static_cast<int>(oCItem::ITEM_MELEE) && kind != static_cast<int>(oCItem::ITEM_RANGED)) return;
    for (oCItem* item : UnpackedItems(*this)) {
        // Nothing is compared here: the first usable weapon in the inventory's order is taken, so
        // that order decides which one counts as best.
        if (!item->TestFlags(static_cast<uint32_t>(kind)) || !CanUseItem(item)) continue;
        if (kind == static_cast<int>(oCItem::ITEM_RANGED) && !HasAmmunitionFor(item)) continue;
        if (!item->TestFlags(oCItem::ITEM_ACTIVE)) EquipMeleeWeapon(item);
        return;
    }
}

// As with the weapons, the first usable armour in list order is chosen. If it is already worn it
// stays on, because calling WearItem would take it off.
void oCNpc::EquipBestArmor() {
    for (oCItem* item : UnpackedItems(*this)) {
        if (!item->TestFlags(oCItem::ITEM_ARMOR) || !CanUseItem(item)) continue;
        if (!item->TestFlags(oCItem::ITEM_ACTIVE)) WearItem(item);
        return;
    }
}
