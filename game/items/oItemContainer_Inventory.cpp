// The inventory screen of an NPC: opening it (its packed entries unpacked,
// the hand items stowed) and the keys of the player's own screen, which
// use, equip and drop items, assign runes to the spell keys, give items to
// the container beside it and close everything. Whatever a key does to the
// owner is queued as an event message.
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/items/oMobInter.h"
#include "game/items/oStealContainer.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

namespace {

// StowHand leaves a slot item without this flag in the hand.
constexpr uint32_t kItemFlagHandItem = 0x20000000;
constexpr int kBodyStateInventory = 13;
// Key codes of the digit keys 4..9 and 0.
constexpr int kCodeDigit4 = 5;
// The codes 5 to 11 become the spell keys 1 to 7 in HandleInput: digit 4 gives 5 - 5 + 1 = 1,
// digit 0 gives 11 - 5 + 1 = 7.
constexpr int kCodeDigit0 = 11;

bool Bound(int logical, int key) { return zinput && zinput->FindBinding(logical, key) != 0; }
bool FreshPress(int logical, int key) { return zinput && zinput->IsBindingPressed(logical, key) != 0; }
// The code is compared first, so a toggle is consumed only while its own key is being handled.
bool ToggleTaken(int code, int key) { return key == code && zinput && zinput->TakeKeyToggle(code) != 0; }

// Takes over a message the caller has just created: the owner's event manager gets it, or it is
// released here when there is none. Callers must not release it themselves.
void Queue(oCNpc* npc, zCEventMessage* message) {
    if (zCEventManager* manager = npc->GetEventManager()) manager->ReceiveMessage(message, npc);
    else message->Release();
}

// The hand item of the slot goes back into the inventory (a burning torch in
// the right hand as a fresh torch; one in the left hand stays).
void StowHand(oCNpc* owner, const char* slot, bool right) {
    oCItem* item = owner->QuerySlotItem(slot);
    if (!item || !item->TestFlags(kItemFlagHandItem)) return;
    const bool burning = item->GetInstanceName() == "ITLSTORCHBURNING";
    if (burning && !right) return;
    // This reference keeps the item alive between leaving the slot and being stored; the Release
    // at the end balances it.
    item->AddReference();
    if (burning) {
        owner->ApplyTorchOverlay(false, true);
        oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
        // A burning torch is not stored itself. An unlit one is created in its place, and the
        // inventory receives that; without a game world no replacement is made and the slot is
        // merely emptied.
        auto* torch =
            world ? zDYNAMIC_CAST<oCItem>(world->CreateVobFromInstance(oCWorld::kKindItem, "ITLSTORCH")) : nullptr;
        owner->RemoveFromSlot(slot, 0);
        if (torch) {
            owner->StoreInInventory(torch);
            torch->Release();
        }
    } else {
        owner->RemoveFromSlot(slot, 0);
        owner->StoreInInventory(item);
    }
    item->Release();
}

}  // namespace

void oCNpcInventory::OpenScreenAt(int x, int y, int screenMode) {
    // Unpacking comes first because the screen shows list items only; an entry still in the packed
    // text would not appear.
    UnpackAll();
    if (owner) {
        StowHand(owner, "ZS_RIGHTHAND", true);
        StowHand(owner, "ZS_LEFTHAND", false);
    }
    // The base call opens the screen passive, so the flag is cleared before Activate. HandleInput
    // ignores every key until the screen is active.
    oCItemContainer::OpenScreen(x, y, screenMode);
    passive = false;
    Activate();
    if (owner) owner->EnterBodyState(kBodyStateInventory);
    if (zinput) {
        zinput->FlushKeyBuffer();
        zinput->RestartKeyRepeat(0);
    }
}

void oCNpcInventory::Close() {
    oCItemContainer::Close();
    if (zinput) zinput->RestartKeyRepeat(0);
}

// The title is rebuilt at each draw, so it follows the amount as pieces come and go: the label
// "Gold: " with 120 pieces reads "Gold: 120". GetAmount also unpacks a packed currency entry.
// Other owners keep the name set before.
void oCNpcInventory::DrawTitle() {
    if (owner && owner->IsAnyPlayer()) {
        const int currency = GetCurrencyInstanceIndex();
        name = GetCurrencyLabel() + zSTRING(currency >= 0 ? GetAmount(currency) : 0);
    }
    oCItemContainer::DrawTitle();
}

// Returns 1 on every path, so that HandleInput can pass the result on as "key used".
int oCNpcInventory::CloseAll() {
    if (!owner) return 1;
    owner->CloseInventoryScreens();
    oTPlunderSession& session = oCStealContainer::Session();
    if (session.mode == oTPlunderSession::MODE_PLUNDER) owner->ClosePlunderContainer();
    else if (session.mode == oTPlunderSession::MODE_STEAL) owner->CloseStealContainer();
    if (oCItemContainer* left = GetLeftNeighbour(); left && left->IsOpen()) {
        left->Close();
        // An open container on the left may belong to a mob the owner is using; the mob is then
        // sent one state down, for instance from 1 to 0. The message goes to the mob's own event
        // manager, which is why Queue does not fit here.
        if (oCMobInter* mob = owner->QueryInteractMob()) {
            auto* message = new oCMobMsg(oCMobMsg::EV_STARTSTATECHANGE, owner);
            message->from = mob->GetState();
            message->to = mob->GetState() - 1;
            if (zCEventManager* manager = mob->GetEventManager()) manager->ReceiveMessage(message, owner);
            else message->Release();
        }
    }
    return 1;
}

int oCNpcInventory::HandleInput(int key) {
    if (!active || !owner) return 0;
    // Keys are refused while the owner still has events to work through, since a further key could
    // act on an item that a queued message is about to handle.
    if (zCEventManager* events = owner->GetEventManager(1); events && !events->IsIdle(false)) return 0;
    if (owner->QueryInteractItemState() != -1) return 0;
    bool action = false;
    if (FreshPress(KEY_ACTION, key) || ToggleTaken(CODE_MOUSE_LEFT, key)) {
        action = true;
        // A fresh press starts the count again, so the step computed below begins small and grows
        // only while the key is held.
        transferCount = 0;
    }
    int step = TransferStep(transferCount);
    const bool smove = Bound(KEY_SMOVE, key);
    if (smove) {
        // Replaces the action found above: a held key of this binding does not count as a new
        // action. The step is raised to the whole selected stack, so 40 selected pieces go at
        // once.
        action = FreshPress(KEY_SMOVE, key);
        transferCount = 0;
        if (GetSelectedCount() > step) step = GetSelectedCount();
    }
    oCItemContainer* left = GetLeftNeighbour();
    oCItemContainer* right = GetRightNeighbour();
    oCItem* selected = GetSelectedItem();
    // Held keys count here, which lets a transfer repeat; using or equipping further down also
    // needs `action`, so it happens once per press.
    const bool takeKey = Bound(KEY_ACTION, key) || smove || key == CODE_MOUSE_LEFT;
    bool give = false;
    if (!skipEquipped) {
        if (key >= kCodeDigit4 && key <= kCodeDigit0) {
            const int k = key - kCodeDigit4 + 1;
            if (oCSpellBook* book = owner->QuerySpellBook()) {
                const auto releaseKey = [&](int slot) {
                    if (oCItem* holder = book->GetItemByKey(slot)) {
                        // The extra reference keeps the rune valid until it has left both the
                        // equipment and the spell book.
                        holder->AddReference();
                        owner->UnequipItem(holder);
                        book->RemoveSpellItem(holder);
                        holder->Release();
                    }
                };
                const bool isRune = selected && selected->GetMainFlag() == oCItem::ITEM_KAT_RUNE;
                if (selected && book->GetKeyByItem(selected) != oCSpellBook::kNoKey) {
                    if (book->GetKeyByItem(selected) == k) {
                        Queue(owner, new oCMsgManipulate(oCMsgManipulate::EV_EQUIPITEM, selected));
                    } else {
                        if (!isRune) return 0;
                        // Moving a rune to another key: the key's present holder goes first, then
                        // the selection leaves its old key. The preset key must be set before the
                        // equip message is queued.
                        releaseKey(k);
                        owner->UnequipItem(selected);
                        book->RemoveSpellItem(selected);
                        book->SetPresetKey(k);
                        Queue(owner, new oCMsgManipulate(oCMsgManipulate::EV_EQUIPITEM, selected));
                    }
                } else {
                    releaseKey(k);
                    if (!isRune) return 0;
                    book->SetPresetKey(k);
                    Queue(owner, new oCMsgManipulate(oCMsgManipulate::EV_EQUIPITEM, selected));
                }
                // The key was used: the game's own spell keys must not see it.
                return 1;
            }
        }
        if (smove) {
            if (!left) {
                // With no container on the left this key drops the selection; with one it gives
                // the selection to it.
                if (selected) Queue(owner, new oCMsgManipulate(oCMsgManipulate::EV_DROPVOB, selected));
                return 1;
            }
            give = true;
        }
    }
    if ((give || takeKey) && selected) {
        if (left) {
            // Equipped items are not handed over; the key still counts as used.
            if (selected->TestFlags(oCItem::ITEM_ACTIVE)) return 1;
            if (auto* steal = dynamic_cast<oCStealContainer*>(left);
                steal && steal->GetOwner() && steal->GetOwner()->IsLifeless())
                return 1;
            // At step 10, a stack of 25 gives 10 pieces and adds 10 to the count. A stack of 5
            // goes whole and resets the count, so the next item starts with a small step again.
            int n = step;
            if (n >= selected->GetAmount()) {
                n = selected->GetAmount();
                transferCount = 0;
            } else {
                AddToTransferCount(step);
            }
            TransferSelection(-1, n);
            return 1;
        }
        // A partner on the right never occurs with this system's positions:
        // the take keys move nothing then.
        if (right) return 1;
        if (!action || skipEquipped || owner->QueryInteractMob()) return 1;
        auto* focus = zDYNAMIC_CAST<oCMobInter>(owner->QueryFocusVob());
        // When the focused mob asks for exactly this item, it is assigned for that use and the
        // screens close instead of the item being used or equipped.
        if (focus && focus->GetUseWithItem() >= 0 && focus->GetUseWithItem() == selected->GetInstanceIndex()) {
            owner->AssignInteractItem(selected);
            return CloseAll();
        }
        // The item state is -1 here, as checked at the top, so the message asks for state -1 + 1 =
        // 0. Items without a use scheme are equipped instead.
        if (!selected->GetUseScheme().IsEmpty())
            Queue(owner, new oCMsgManipulate(oCMsgManipulate::EV_USEITEMTOSTATE, selected,
                                             owner->QueryInteractItemState() + 1));
        else Queue(owner, new oCMsgManipulate(oCMsgManipulate::EV_EQUIPITEM, selected));
        return 1;
    }
    // With nothing selected a take key is still used up and does not reach the bindings below.
    if (takeKey) return 1;
    if (FreshPress(KEY_END, key)) return CloseAll();
    if (FreshPress(KEY_INVENTORY, key)) {
        // Without split screen the key switches to a neighbour, the right one first, rather than
        // closing.
        if ((left || right) && !IsSplitScreen()) return ActivateIf(right ? right : left) ? 1 : 0;
        return CloseAll();
    }
    if (ToggleTaken(CODE_MOUSE_RIGHT, key)) return CloseAll();
    // Movement accepts held keys, so the selection keeps running; closing and drawing a weapon
    // need a fresh press.
    if (Bound(KEY_LEFT, key) || Bound(KEY_STRAFE_LEFT, key)) PrevItem();
    else if (Bound(KEY_UP, key) || key == CODE_WHEEL_UP) PrevRow();
    else if (Bound(KEY_DOWN, key) || key == CODE_WHEEL_DOWN) NextRow();
    else if (Bound(KEY_RIGHT, key) || Bound(KEY_STRAFE_RIGHT, key)) NextItem();
    else if (FreshPress(KEY_WEAPON, key)) {
        if (owner->IsAnyPlayer()) Queue(owner, new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, 0, 0));
        return CloseAll();
    } else {
        return 0;
    }
    return 1;
}
