/*
 * Lets the player take items from another NPC, by theft or by plunder, and winds the session up
 * when either side goes away. FillFromOwner lists the owner's own item objects; a key press picks
 * one, and TakeSelected passes it through RemoveItem into the player's inventory. The single
 * session record names the victim, the mode and the open containers, so code that closes a screen
 * or drops an NPC must keep it in step. Containers that cannot be deleted on the spot wait in
 * s_deferred.
 */
#include "game/items/oStealContainer.h"

#include "engine/ui/zInput.h"
#include "game/items/oDialogueManager.h"
#include "game/items/oItem.h"
#include "game/items/oViewDialogTrade.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cstdlib>

namespace {

oTPlunderSession s_session;
std::vector<oCItemContainer*> s_deferred;
// Every steal and plunder container; kept to the very end of the program,
// NPCs deleted late still look through it.
std::vector<oCStealContainer*>& Live() {
    static auto* live = new std::vector<oCStealContainer*>();
    return *live;
}

bool Bound(int logical, int key) { return zinput && zinput->FindBinding(logical, key) != 0; }
bool FreshPress(int logical, int key) { return zinput && zinput->IsBindingPressed(logical, key) != 0; }
// Compares the key first, so that the toggle is taken only for the key being handled.
bool ToggleTaken(int code, int key) { return key == code && zinput && zinput->TakeKeyToggle(code) != 0; }
void FlushKeys() {
    if (zinput) zinput->FlushKeyBuffer();
}

}  // namespace

oTPlunderSession& oCStealContainer::Session() { return s_session; }

void oCStealContainer::EndSessionOfThief(oCNpc* npc) {
    if (!npc || s_session.mode == oTPlunderSession::MODE_NONE || npc != oCGame::GetHero()) return;
    npc->EndPlunderSession(npc, false);
}

int (*oCStealContainer::s_randomSource)() = nullptr;

int oCStealContainer::Roll() { return (s_randomSource ? s_randomSource() : std::rand()) % 100; }

void oCStealContainer::DeleteLater(oCItemContainer* container) {
    // Queued once at most; a second entry would delete the container twice.
    if (container && std::find(s_deferred.begin(), s_deferred.end(), container) == s_deferred.end())
        s_deferred.push_back(container);
}

void oCStealContainer::DeleteDeferred() {
    std::vector<oCItemContainer*> doomed;
    // Swapped out first: a destructor that queues another container then fills a fresh list
    // instead of changing the one being walked.
    doomed.swap(s_deferred);
    for (oCItemContainer* container : doomed) delete container;
}

oCStealContainer::oCStealContainer() { Live().push_back(this); }

oCStealContainer::~oCStealContainer() {
    // The session does not own this container and would otherwise keep a dangling pointer.
    if (s_session.stealContainer == this) s_session.stealContainer = nullptr;
    std::vector<oCStealContainer*>& live = Live();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void oCStealContainer::ForgetNpc(const oCNpc* npc) {
    if (!npc) return;
    oCViewDialogTrade::ForgetNpc(npc);
    oCDialogueManager::ForgetNpc(npc);
    // Done for every container, whether or not a session runs, because trade screens list an NPC's
    // goods too.
    for (oCStealContainer* container : Live())
        if (container->owner == npc) container->owner = nullptr;
    if (s_session.target != npc) return;
    s_session.target = nullptr;
    if (s_session.mode == oTPlunderSession::MODE_NONE) return;
    // The session cannot go on without its victim: its screens close and
    // the thief's inventory beside them (the thief's other state is left
    // alone, it may be going away as well).
    if (s_session.mode == oTPlunderSession::MODE_STEAL && s_session.stealContainer) s_session.stealContainer->Close();
    if (oCNpcContainer* plunder = s_session.plunderContainer) {
        // Cleared before Close, so that nothing run by closing finds the container through the
        // session. Deletion waits because this may be called from within the container's own key
        // handling.
        s_session.plunderContainer = nullptr;
        plunder->Close();
        DeleteLater(plunder);
    }
    s_session.mode = oTPlunderSession::MODE_NONE;
    if (oCNpc* thief = oCGame::GetHero(); thief && thief != npc) thief->QueryInventory().Close();
}

bool oCStealContainer::Listable(const oCItem* item) {
    return item && !item->TestFlags(oCItem::ITEM_ACTIVE) && !item->TestFlags(kItemFlagNotGiven);
}

void oCStealContainer::SetOwner(oCNpc* npc) {
    owner = npc;
    CreateList();
}

void oCStealContainer::FillFromOwner(bool skipCurrency) {
    // The old list goes first, so a container without an owner ends up empty.
    DeleteContents();
    if (!owner) return;
    const zSTRING currency = GetCurrencyInstanceName();
    oCNpcInventory& inventory = owner->QueryInventory();
    for (int i = 0; i < inventory.GetEntryCount(); ++i) {
        oCItem* item = inventory.GetEntry(i);
        if (!Listable(item)) continue;
        if (skipCurrency && item->GetInstanceName() == currency) continue;
        // The owner's very objects, never merged into each other.
        if (!Contains(item)) InsertSorted(item);
    }
    CheckSelection();
}

void oCStealContainer::CreateList() {
    // Currency is hidden only while the owner trades with the player. The middle test keeps a
    // missing partner from matching a missing hero.
    FillFromOwner(owner && owner->GetExchangePartner() && owner->GetExchangePartner() == oCGame::GetHero());
}

void oCNpcContainer::CreateList() { FillFromOwner(false); }

oCItem* oCStealContainer::RemoveItem(oCItem* item, int amount) {
    if (!item || !Contains(item) || amount <= 0) return nullptr;
    // Taking 3 of 10 leaves the item listed and is a plain split by the base class; only a whole
    // stack goes on below.
    if (amount < item->GetAmount()) return oCItemContainer::RemoveItem(item, amount);
    // Holds the item while the list and the owner's inventory let go of it; without this the last
    // release could delete it before it is handed out.
    item->AddReference();
    Unlink(static_cast<size_t>(IndexOf(item)));
    item->Release();  // the list's reference
    if (owner && owner->QueryInventory().IsIn(item)) owner->QueryInventory().Remove(item);
    // Handed out like any taken item: the game world's lists hold it.
    return HandOutItem(item);
}

bool oCStealContainer::TakeSelected(int& step) {
    oCItem* item = GetSelectedItem();
    oCNpc* player = oCGame::GetHero();
    if (!item || !player) return false;
    // With a step of 10, a stack of 25 gives 10 and the transfer count grows by 10. A stack of 5
    // lowers the step to 5 and resets the count, so the next stack starts slowly again. The caller
    // sees the lowered step.
    if (step < item->GetAmount()) {
        AddToTransferCount(step);
    } else {
        transferCount = 0;
        step = item->GetAmount();
    }
    oCItem* taken = RemoveItem(item, step);
    if (!taken) return false;
    player->StoreInInventory(taken);
    CheckSelection();
    return true;
}

int oCStealContainer::HandleInput(int key) {
    if (!active) return 0;
    // A new press restarts the count before the step is worked out from it; a held key keeps the
    // count.
    if (FreshPress(KEY_ACTION, key) || ToggleTaken(CODE_MOUSE_LEFT, key)) transferCount = 0;
    int step = TransferStep(transferCount);
    if (Bound(KEY_SMOVE, key)) transferCount = 0;
    oCNpc* player = oCGame::GetHero();
    if (FreshPress(KEY_END, key) || FreshPress(KEY_INVENTORY, key) || ToggleTaken(CODE_MOUSE_RIGHT, key)) {
        if (owner) owner->EndPlunderSession(player, false);
        else Close();  // its owner went away: nothing is left to end
        return 1;
    }
    if (Bound(KEY_LEFT, key) || Bound(KEY_STRAFE_LEFT, key)) PrevItem();
    else if (Bound(KEY_RIGHT, key) || Bound(KEY_STRAFE_RIGHT, key)) NextItem();
    else if (Bound(KEY_UP, key) || key == CODE_WHEEL_UP) PrevRow();
    else if (Bound(KEY_DOWN, key) || key == CODE_WHEEL_DOWN) NextRow();
    else if (!Bound(KEY_ACTION, key) && !Bound(KEY_SMOVE, key) && key != CODE_MOUSE_LEFT) return 0;
    else {
        oCItem* item = GetSelectedItem();
        if (!item || !owner || !player || !player->AcceptsItem(item)) return 1;
        // Kept locally, so that ending the session does not depend on owner still being set after
        // the taking.
        oCNpc* victim = owner;
        // Reaching for an item in use gets the thief noticed without a roll, unless the victim is
        // lifeless or unconscious; then nothing happens.
        if (item->TestFlags(oCItem::ITEM_ACTIVE)) {
            if (victim->IsLifeless() || victim->IsInUnconsciousState()) return 1;
            FlushKeys();
            victim->EndPlunderSession(player, true);
            return 1;
        }
        // With a talent value of 30, rolls 0 to 29 succeed and 30 to 99 fail. Each press or key
        // repeat that gets here rolls anew.
        if (Roll() >= player->QueryTalentValue(kTalentPickpocket)) {
            FlushKeys();
            victim->EndPlunderSession(player, true);
            return 1;
        }
        TakeSelected(step);
        if (IsEmpty()) {
            // Drops buffered presses, so that they do not act on whatever takes the keys next.
            FlushKeys();
            victim->EndPlunderSession(player, false);
        }
    }
    return 1;
}

int oCNpcContainer::HandleInput(int key) {
    if (!active) return 0;
    if (FreshPress(KEY_ACTION, key) || ToggleTaken(CODE_MOUSE_LEFT, key)) transferCount = 0;
    int step = TransferStep(transferCount);
    if (Bound(KEY_SMOVE, key)) {
        transferCount = 0;
        // Raises the step to the whole selected stack: 25 pieces go at once even if the step is
        // still 1.
        if (GetSelectedCount() > step) step = GetSelectedCount();
    }
    oCNpc* player = oCGame::GetHero();
    if (FreshPress(KEY_END, key) || FreshPress(KEY_INVENTORY, key) || ToggleTaken(CODE_MOUSE_RIGHT, key)) {
        Close();
        if (player) player->ClosePlunderContainer();
        return 1;
    }
    if (Bound(KEY_ACTION, key) || Bound(KEY_SMOVE, key) || key == CODE_MOUSE_LEFT) {
        oCItem* item = GetSelectedItem();
        if (!item || !player) return 1;
        // Listable kept items in use out when the list was filled, so this handles one put to use
        // since. It has to come off before it changes hands.
        if (item->TestFlags(oCItem::ITEM_ACTIVE) && owner) owner->UnequipItem(item);
        if (!player->AcceptsItem(item)) return 1;
        TakeSelected(step);
        if (IsEmpty()) {
            FlushKeys();
            // Keep this the last use of the object: the call may dispose of the container.
            player->ClosePlunderContainer();
        }
        return 1;
    }
    if (Bound(KEY_LEFT, key) || Bound(KEY_STRAFE_LEFT, key)) PrevItem();
    else if (Bound(KEY_RIGHT, key) || Bound(KEY_STRAFE_RIGHT, key)) NextItem();
    else if (Bound(KEY_UP, key) || key == CODE_WHEEL_UP) PrevRow();
    else if (Bound(KEY_DOWN, key) || key == CODE_WHEEL_DOWN) NextRow();
    else return 0;
    return 1;
}
