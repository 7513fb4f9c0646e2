/*
 * Moves single pieces in and out of an NPC's inventory and keeps the list that shows it in step.
 * Both transfers change the inventory first and then rebuild the list, which is only a view of the
 * owner's goods. Without a container and an owner they do nothing.
 */
#include "game/items/oViewDialogItemContainer.h"

#include "engine/ui/zInput.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"

zCLASS_DEFINITION(oCViewDialogItemContainer, zCViewDialog, 0, 0)
zCLASS_DEFINITION(oCViewDialogStealContainer, zCViewDialog, 0, 0)

// ---- the goods dialog ----------------------------------------------------------------------------

void oCViewDialogStealContainer::SetStealContainer(oCStealContainer* shown) {
    container = shown;
    if (!container) return;
    container->SetSkipEquipped(true);
    container->SetTransferOneByOne(false);
    UpdateTitle();
}

void oCViewDialogStealContainer::UpdateTitle() {
    if (container && container->GetOwner()) container->SetName(container->GetOwner()->GetName());
}

void oCViewDialogStealContainer::Refill() {
    // The list is made anew from the owner; the selected position stays.
    const int kept = container->GetSelection();
    container->CreateList();
    // The kept position may lie past the end of a list that got shorter, so CheckSelection
    // follows.
    if (kept >= 0 && !container->IsEmpty()) {
        container->SetSelection(kept);
        container->CheckSelection();
    }
}

oCItem* oCViewDialogStealContainer::RemoveSelectedItem() {
    if (!container || !container->GetOwner()) return nullptr;
    oCItem* selected = container->GetSelectedItem();
    if (!selected) return nullptr;
    const int instance = selected->GetInstanceIndex();
    oCItem* piece = container->GetOwner()->QueryInventory().RemoveItem(selected, 1);
    Refill();
    const oCItem* now = container->GetSelectedItem();
    // When a stack runs out, another item slides under the selection; the repeat restarts so that
    // a held key does not take that one at once.
    if ((!now || now->GetInstanceIndex() != instance) && zinput) zinput->RestartKeyRepeat(0);
    if (piece) UpdateTitle();
    return piece;
}

void oCViewDialogStealContainer::InsertItem(oCItem* item) {
    if (!container || !container->GetOwner() || !item) return;
    container->GetOwner()->QueryInventory().Insert(item);
    Refill();
    UpdateTitle();
}
