// The NPC fight, spell, inventory, equipment and object functions: what an
// NPC fights with and against, which spells it has, what it carries and
// wears, and which items and interactive objects belong to whom. A missing
// NPC argument makes an action do nothing and a query give its neutral value.
#include "game/bindings/oGameExternal.h"
#include "game/bindings/oGameExternal_internal.h"

#include "engine/script/zParser_Symbol.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMob.h"
#include "game/items/oMobInter.h"
#include "game/magic/oSpell.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

using namespace oGameExternal;

namespace {

// Answers script calls about an NPC's targets, weapons, spells, belongings and the objects it
// uses, and changes them. Handlers pop their arguments last one first, work on the NPC or its
// inventory, and answer with a number, a string or a script instance. Some also bind the script
// symbol OTHER or ITEM, so that the script can go on with the NPC or item found while the number
// only says whether there was one. Where an item is created, held or handed over with a reference,
// the handler releases it itself.
void ReturnInt(int value) { Parser().ReturnInt(value); }
// Scripts know an item by its script block, not by the C++ object; no item becomes a null
// instance. PopItem goes the other way, from block to object.
void ReturnItem(oCItem* item) { Parser().ReturnInstance(item ? item->GetScriptBlock() : nullptr); }
oCItem* PopItem() { return oCItem::FromScriptBlock(Parser().PopInstance()); }

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// A null item is bound as well, so a failed lookup clears ITEM instead of leaving the item of an
// earlier call there. Without a game there is no parser to bind in and nothing happens.
void BindItem(oCItem* item) {
    if (zCScriptParser* parser = GameParser()) parser->BindInstance("ITEM", item ? item->GetScriptBlock() : nullptr);
}

// ---- fight and targets -------------------------------------------------------------------------------

int Ext_Npc_IsInFightMode() {
    const int asked = PopInt();
    const oCNpc* self = PopNpc();
    ReturnInt(self && self->IsInFightModeKind(asked) ? 1 : 0);
    return 0;
}

int Ext_Npc_IsAiming() {
    oCNpc* target = PopNpc();
    oCNpc* self = PopNpc();
    int result = 0;
    // The target has to be the NPC in self's focus before aiming is considered at all.
    if (self && target && self->QueryFocusNpc() == target) {
        // With an active spell of category 2 the focus alone is enough and gives 1; otherwise
        // IsAimingAt decides, and its value goes to the script unchanged.
        result = self->QueryActiveSpellCategory() == 2 ? 1 : self->IsAimingAt(target);
    }
    ReturnInt(result);
    return 0;
}

int Ext_Npc_SetTarget() {
    oCNpc* other = PopNpc();
    // Only a missing self stops the call. A missing other is passed on as null, unlike in the
    // handlers that need both NPCs.
    if (oCNpc* self = PopNpc()) self->AssignEnemy(other);
    return 0;
}

int Ext_Npc_GetTarget() {
    const oCNpc* self = PopNpc();
    // This return comes before OTHER is touched, so a missing self leaves the symbol as it was. An
    // NPC without an enemy, in contrast, gets OTHER bound to null below.
    if (!self) {
        ReturnInt(0);
        return 0;
    }
    oCNpc* enemy = self->QueryEnemy();
    Parser().BindInstance("OTHER", enemy ? enemy->GetScriptBlock() : nullptr);
    ReturnInt(enemy ? 1 : 0);
    return 0;
}

int Ext_Npc_GetNextTarget() {
    oCNpc* self = PopNpc();
    oCNpc* target = self ? self->FindNextTarget() : nullptr;
    // OTHER is bound in the game's parser here, and also when no target or no self was found,
    // which clears it. Ext_Npc_GetTarget binds in Parser() instead.
    if (zCScriptParser* parser = GameParser())
        parser->BindInstance("OTHER", target ? target->GetScriptBlock() : nullptr);
    ReturnInt(target ? 1 : 0);
    return 0;
}

// Runs the same search as Ext_Npc_GetNextTarget but leaves OTHER alone, so a script can ask
// without losing the NPC bound there.
int Ext_Npc_IsNextTargetAvailable() {
    oCNpc* self = PopNpc();
    ReturnInt(self && self->FindNextTarget() ? 1 : 0);
    return 0;
}

int Ext_Npc_GetLookAtTarget() {
    const oCNpc* self = PopNpc();
    const oCAIHuman* ai = self ? self->QueryAniCtrl() : nullptr;
    // The looked-at object may be any vob; one that is not an NPC gives a null instance, the same
    // as looking at nothing.
    oCNpc* looked = ai ? zDYNAMIC_CAST<oCNpc>(ai->GetLookTargetVob()) : nullptr;
    Parser().ReturnInstance(looked ? looked->GetScriptBlock() : nullptr);
    return 0;
}

// The fist: whatever the right hand holds is destroyed.
int Ext_Npc_SetToFistMode() {
    oCNpc* self = PopNpc();
    if (!self) return 0;
    // The mode is set before the hand is examined, so it changes even when the hand is empty or
    // holds something that is not an item.
    self->AssignFightMode(oCNpc::NPC_WEAPON_FIST);
    auto* held = zDYNAMIC_CAST<oCItem>(self->QueryInSlot("ZS_RIGHTHAND"));
    if (!held) return 0;
    // The slot, the inventory and the world may each give up their hold on the item in the next
    // steps. This extra reference keeps the pointer valid until the Release at the end.
    held->AddReference();
    self->RemoveFromSlot("ZS_RIGHTHAND", 0);
    self->WithdrawFromInventory(held, 1);
    if (oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr) world->DetachVob(held);
    held->Release();
    return 0;
}

int Ext_Npc_SetToFightMode() {
    const int instance = PopInt();
    oCNpc* self = PopNpc();
    // An NPC with anything in its right hand is left as it is; the handler does not swap weapons.
    if (!self || self->QueryInSlot("ZS_RIGHTHAND")) return 0;
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    auto* weapon =
        world && instance >= 0 ? zDYNAMIC_CAST<oCItem>(world->CreateVob(oCWorld::kKindItem, instance)) : nullptr;
    if (!weapon) return 0;
    // The new weapon joins the inventory before it goes into the hand, and the mode is set after
    // both. The mode is the fixed number 3, whatever kind of item the instance makes.
    self->StoreInInventory(weapon);
    self->PutInRightHand(weapon);
    self->AssignFightMode(3);
    // Gives back the reference that came with the creation; it has to stay the last use of the
    // pointer here.
    weapon->Release();
    return 0;
}

// ---- spells ----------------------------------------------------------------------------------------

int Ext_Npc_GetActiveSpell() {
    const oCNpc* self = PopNpc();
    // A missing NPC gives -1 here and in the next two queries, so a script can tell it from an
    // index, category or level of 0.
    ReturnInt(self ? self->QueryActiveSpellIndex() : -1);
    return 0;
}

int Ext_Npc_GetActiveSpellCat() {
    const oCNpc* self = PopNpc();
    ReturnInt(self ? self->QueryActiveSpellCategory() : -1);
    return 0;
}

int Ext_Npc_GetActiveSpellLevel() {
    const oCNpc* self = PopNpc();
    ReturnInt(self ? self->QueryActiveSpellLevel() : -1);
    return 0;
}

int Ext_Npc_SetActiveSpellInfo() {
    const int value = PopInt();
    if (oCNpc* self = PopNpc()) self->SetActiveSpellInfo(value);
    ReturnInt(0);
    return 0;
}

int Ext_Npc_CreateSpell() {
    // The number still has to come off the stack, or PopNpc below would meet it instead of the
    // NPC.
    PopInt();  // the spell number is not used
    if (oCNpc* self = PopNpc()) self->EnsureSpellBook();
    return 0;
}

int Ext_Npc_LearnSpell() {
    const int spell = PopInt();
    if (oCNpc* self = PopNpc()) self->LearnSpell(spell);
    return 0;
}

int Ext_Npc_HasSpell() {
    const int spell = PopInt();
    oCNpc* self = PopNpc();
    oCItem* rune = self ? self->FindSpellItem(spell) : nullptr;
    ReturnInt(rune ? 1 : 0);
    // FindSpellItem hands over a reference, which must be given back even though the item only
    // served for a yes or no. The items from FindInventoryItem in the handlers below are not
    // released.
    if (rune) rune->Release();
    return 0;
}

// ---- inventory -------------------------------------------------------------------------------------

int Ext_Npc_HasItems() {
    const int instance = PopInt();
    oCNpc* self = PopNpc();
    ReturnInt(self && instance >= 0 ? self->QueryInventory().GetAmount(instance) : 0);
    return 0;
}

int Ext_Npc_GetInvItem() {
    const int instance = PopInt();
    oCNpc* self = PopNpc();
    oCItem* item = self && instance >= 0 ? self->FindInventoryItem(instance, 1) : nullptr;
    BindItem(item);
    ReturnInt(item ? 1 : 0);
    return 0;
}

// The position counts through the inventory's entries from 0, the same index that
// Ext_Npc_ClearInventory walks. The result is the amount in that entry, and 0 goes together with
// an unbound ITEM if there is none.
int Ext_Npc_GetInvItemBySlot() {
    const int position = PopInt();
    PopInt();  // the category is not used
    oCNpc* self = PopNpc();
    oCItem* item = self && position >= 0 ? self->QueryInventory().GetEntry(position) : nullptr;
    BindItem(item);
    ReturnInt(item ? item->GetAmount() : 0);
    return 0;
}

int Ext_Npc_GiveItem() {
    oCNpc* receiver = PopNpc();
    // The instance sits between the two NPCs in the call: giver, instance, receiver. It is not
    // const because the ITEM symbol is replaced by the instance of the bound item below.
    int instance = PopInt();
    oCNpc* giver = PopNpc();
    if (!giver || !receiver) return 0;
    // The symbol ITEM stands for the item bound to it.
    if (const zCScriptSymbol* symbol = Parser().GetSymbolByIndex(instance); symbol && symbol->name == "ITEM")
        if (const oCItem* bound = oCItem::FromScriptBlock(symbol->GetBoundObject()))
            instance = bound->GetInstanceIndex();
    // Tested only after the ITEM symbol has been resolved, so that it covers the bound item's
    // index as well.
    if (instance < 0) return 0;
    // If the giver is just offering an item of this instance, the exchange ends on both sides
    // before a piece changes hands, so the offer does not outlast the gift.
    if (const oCItem* offered = giver->GetOfferedItem(); offered && offered->GetInstanceIndex() == instance) {
        giver->EndExchangeSession();
        receiver->EndExchangeSession();
    }
    // One piece moves per call. If the giver has none, the withdrawal yields null and the receiver
    // gets nothing.
    if (oCItem* item = giver->WithdrawFromInventoryByInstance(instance, 1)) receiver->StoreInInventory(item);
    return 0;
}

int Ext_Npc_RemoveInvItem() {
    const int instance = PopInt();
    oCNpc* self = PopNpc();
    // Possession is checked first, so 0 means that nothing was touched.
    if (!self || instance < 0 || !self->FindInventoryItem(instance, 1)) {
        ReturnInt(0);
        return 0;
    }
    {
        // The inner block limits the keeper's life to the withdrawal; it is destroyed before the
        // result goes to the parser.
        const oCSelfOtherVictimKeeper keep;
        self->WithdrawFromInventoryByInstance(instance, 1);
    }
    ReturnInt(1);
    return 0;
}

int Ext_Npc_RemoveInvItems() {
    const int amount = PopInt();
    const int instance = PopInt();
    oCNpc* self = PopNpc();
    // Only a single piece is required here. The final 1 therefore says that the NPC had the item,
    // not that the full amount was removed.
    const oCItem* any = self && instance >= 0 ? self->FindInventoryItem(instance, 1) : nullptr;
    if (!any) {
        ReturnInt(0);
        return 0;
    }
    {
        const oCSelfOtherVictimKeeper keep;
        // Items with this flag leave in one withdrawal, provided the full amount is found. If it
        // is not, they go piece by piece like the others.
        if (any->TestFlags(0x200000) && self->FindInventoryItem(instance, amount)) {
            self->WithdrawFromInventoryByInstance(instance, amount);
        } else {
            // Stops at the first withdrawal that yields nothing. Asked for 5 with 3 single pieces
            // held, it removes three, breaks on the fourth pass, and the script still gets 1.
            for (int i = 0; i < amount; ++i)
                if (!self->WithdrawFromInventoryByInstance(instance, 1)) break;
        }
    }
    ReturnInt(1);
    return 0;
}

int Ext_Npc_ClearInventory() {
    oCNpc* self = PopNpc();
    if (!self) return 0;
    oCNpcInventory& inventory = self->QueryInventory();
    if (inventory.CountsAsEmpty(false)) return 0;
    const oCSelfOtherVictimKeeper keep;
    // The position advances only past entries that stay. With A, a mission item B and C: A goes
    // and B moves to 0, B is skipped, C at 1 goes, and the walk ends with one entry left. The
    // count is read anew each time because it shrinks.
    for (int position = 0; position < inventory.GetEntryCount();) {
        oCItem* item = inventory.GetEntry(position);
        // Mission items and items flagged ITEM_ACTIVE stay with the NPC; empty entries are stepped
        // over.
        if (!item || item->GetAmount() == 0 || item->TestFlags(oCItem::ITEM_MISSION) ||
            item->TestFlags(oCItem::ITEM_ACTIVE)) {
            ++position;
            continue;
        }
        // The amount is asked for by instance, not taken from this one entry.
        const int amount = inventory.GetAmount(item->GetInstanceIndex());
        // The next entry moves up; a withdrawal that takes nothing must not
        // hold the walk.
        if (!self->WithdrawFromInventory(item, amount)) ++position;
    }
    return 0;
}

// ---- equipment -------------------------------------------------------------------------------------

template <oCItem* (oCNpc::*Query)() const>
int HasItemIn() {
    // The getter is a template argument, so each use in the table becomes a plain function without
    // parameters, the only form the handler list takes. A new slot needs just a const oCNpc getter
    // and a table row.
    const oCNpc* self = PopNpc();
    ReturnInt(self && (self->*Query)() ? 1 : 0);
    return 0;
}

template <oCItem* (oCNpc::*Query)() const>
int GetItemIn() {
    const oCNpc* self = PopNpc();
    ReturnItem(self ? (self->*Query)() : nullptr);
    return 0;
}

int Ext_Npc_HasEquippedWeapon() {
    const oCNpc* self = PopNpc();
    ReturnInt(self && (self->QueryMeleeWeapon() || self->QueryRangedWeapon()) ? 1 : 0);
    return 0;
}

// The item in the hand must also carry the flag: a readied ranged weapon gives 0 for ITEM_MELEE.
// Npc_HasReadiedWeapon uses HasItemIn instead and accepts whatever QueryHandWeapon returns.
template <uint32_t Flag>
int HasReadied() {
    const oCNpc* self = PopNpc();
    const oCItem* hand = self ? self->QueryHandWeapon() : nullptr;
    ReturnInt(hand && hand->TestFlags(Flag) ? 1 : 0);
    return 0;
}

int Ext_Npc_HasRangedWeaponWithAmmo() {
    oCNpc* self = PopNpc();
    ReturnInt(self && self->HasRangedWeaponWithAmmo() ? 1 : 0);
    return 0;
}

// ---- ownership, interactive objects and exchanges --------------------------------------------------

int Ext_Npc_OwnedByNpc() {
    oCNpc* owner = PopNpc();
    oCItem* item = PopItem();
    // Ownership goes by the owner's script instance, not by the single NPC, so two NPCs of one
    // instance both count as owner.
    ReturnInt(item && owner && item->IsOwnedByNpc(owner->QueryInstanceIndex()) ? 1 : 0);
    return 0;
}

int Ext_Npc_OwnedByGuild() {
    const int guild = PopInt();
    oCItem* item = PopItem();
    ReturnInt(item && item->IsOwnedByGuild(guild) ? 1 : 0);
    return 0;
}

// The object the NPC uses, else the one it last announced using.
oCMobInter* DetectedMob(const oCNpc* npc) {
    // Takes null so that the handlers below can pass on a missing NPC unchecked and get no object.
    if (!npc) return nullptr;
    if (oCMobInter* used = npc->QueryInteractMob()) return used;
    return zDYNAMIC_CAST<oCMobInter>(npc->QueryAnnouncedMob());
}

int Ext_Npc_GetDetectedMob() {
    // Static, so that the text outlives the call that returns it. The next call reuses the same
    // string.
    static zSTRING result;
    const oCNpc* self = PopNpc();
    zSTRING text;
    if (oCMobInter* mob = DetectedMob(self)) {
        const zSTRING scheme = mob->GetSchemeName();
        const auto cut = scheme.find('_');
        // Keeps what stands before the first underscore: CHEST_BIG_LOCKED becomes CHEST, and a
        // name without an underscore stays whole.
        text = cut == zSTRING::npos ? scheme : zSTRING(scheme.substr(0, cut));
    }
    ReturnString(result, std::move(text));
    return 0;
}

int Ext_Npc_IsDetectedMobOwnedByNpc() {
    oCNpc* owner = PopNpc();
    const oCNpc* self = PopNpc();
    oCMobInter* mob = DetectedMob(self);
    ReturnInt(mob && owner && mob->IsOwnedByNpc(owner->QueryInstanceIndex()) ? 1 : 0);
    return 0;
}

int Ext_Npc_IsDetectedMobOwnedByGuild() {
    const int guild = PopInt();
    const oCNpc* self = PopNpc();
    oCMobInter* mob = DetectedMob(self);
    ReturnInt(mob && mob->IsOwnedByGuild(guild) ? 1 : 0);
    return 0;
}

int Ext_Npc_StartItemReactModules() {
    oCItem* item = PopItem();
    oCNpc* other = PopNpc();
    oCNpc* self = PopNpc();
    int found = 0;
    // If self is a player, self runs the modules with other as partner; otherwise other runs them
    // with self as partner. With one player among the two, the script may name them in either
    // order. The item is not checked and may be null.
    if (self && other)
        found =
            self->IsAnyPlayer() ? self->StartItemReactModules(other, item) : other->StartItemReactModules(self, item);
    ReturnInt(found ? 1 : 0);
    return 0;
}

int Ext_Npc_HasOffered() {
    const int instance = PopInt();
    oCNpc* other = PopNpc();
    // The first argument has no influence on the answer but must leave the stack.
    PopNpc();
    // Only the local player's offer counts; for any other NPC the answer is 0, whatever it offers.
    const oCItem* offered = other && other->IsLocalPlayer() ? other->GetOfferedItem() : nullptr;
    ReturnInt(offered && offered->GetInstanceIndex() == instance ? 1 : 0);
    return 0;
}

}  // namespace

// The template handlers appear here with their getter or flag filled in, which is also what
// creates them. Rows are added behind those already in the list.
void AddNpcItemScriptHandlers(oTScriptHandlerList& list) {
    list.insert(list.end(), {
                                {"Npc_IsInFightMode", &Ext_Npc_IsInFightMode},
                                {"Npc_IsAiming", &Ext_Npc_IsAiming},
                                {"Npc_SetTarget", &Ext_Npc_SetTarget},
                                {"Npc_GetTarget", &Ext_Npc_GetTarget},
                                {"Npc_GetNextTarget", &Ext_Npc_GetNextTarget},
                                {"Npc_IsNextTargetAvailable", &Ext_Npc_IsNextTargetAvailable},
                                {"Npc_GetLookAtTarget", &Ext_Npc_GetLookAtTarget},
                                {"Npc_SetToFistMode", &Ext_Npc_SetToFistMode},
                                {"Npc_SetToFightMode", &Ext_Npc_SetToFightMode},
                                {"Npc_GetActiveSpell", &Ext_Npc_GetActiveSpell},
                                {"Npc_GetActiveSpellCat", &Ext_Npc_GetActiveSpellCat},
                                {"Npc_GetActiveSpellLevel", &Ext_Npc_GetActiveSpellLevel},
                                {"Npc_SetActiveSpellInfo", &Ext_Npc_SetActiveSpellInfo},
                                {"Npc_CreateSpell", &Ext_Npc_CreateSpell},
                                {"Npc_LearnSpell", &Ext_Npc_LearnSpell},
                                {"Npc_HasSpell", &Ext_Npc_HasSpell},
                                {"Npc_HasItems", &Ext_Npc_HasItems},
                                {"Npc_GetInvItem", &Ext_Npc_GetInvItem},
                                {"Npc_GetInvItemBySlot", &Ext_Npc_GetInvItemBySlot},
                                {"Npc_GiveItem", &Ext_Npc_GiveItem},
                                {"Npc_RemoveInvItem", &Ext_Npc_RemoveInvItem},
                                {"Npc_RemoveInvItems", &Ext_Npc_RemoveInvItems},
                                {"Npc_ClearInventory", &Ext_Npc_ClearInventory},
                                {"Npc_HasEquippedWeapon", &Ext_Npc_HasEquippedWeapon},
                                {"Npc_HasEquippedMeleeWeapon", &HasItemIn<&oCNpc::QueryMeleeWeapon>},
                                {"Npc_HasEquippedRangedWeapon", &HasItemIn<&oCNpc::QueryRangedWeapon>},
                                {"Npc_HasEquippedArmor", &HasItemIn<&oCNpc::QueryArmor>},
                                {"Npc_HasReadiedWeapon", &HasItemIn<&oCNpc::QueryHandWeapon>},
                                {"Npc_HasReadiedMeleeWeapon", &HasReadied<oCItem::ITEM_MELEE>},
                                {"Npc_HasReadiedRangedWeapon", &HasReadied<oCItem::ITEM_RANGED>},
                                {"Npc_HasRangedWeaponWithAmmo", &Ext_Npc_HasRangedWeaponWithAmmo},
                                {"Npc_GetReadiedWeapon", &GetItemIn<&oCNpc::QueryHandWeapon>},
                                {"Npc_GetEquippedMeleeWeapon", &GetItemIn<&oCNpc::QueryMeleeWeapon>},
                                {"Npc_GetEquippedRangedWeapon", &GetItemIn<&oCNpc::QueryRangedWeapon>},
                                {"Npc_GetEquippedArmor", &GetItemIn<&oCNpc::QueryArmor>},
                                {"Npc_OwnedByNpc", &Ext_Npc_OwnedByNpc},
                                {"Npc_OwnedByGuild", &Ext_Npc_OwnedByGuild},
                                {"Npc_GetDetectedMob", &Ext_Npc_GetDetectedMob},
                                {"Npc_IsDetectedMobOwnedByNpc", &Ext_Npc_IsDetectedMobOwnedByNpc},
                                {"Npc_IsDetectedMobOwnedByGuild", &Ext_Npc_IsDetectedMobOwnedByGuild},
                                {"Npc_StartItemReactModules", &Ext_Npc_StartItemReactModules},
                                {"Npc_HasOffered", &Ext_Npc_HasOffered},
                            });
}
