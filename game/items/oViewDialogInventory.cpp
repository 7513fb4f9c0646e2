/*
 * Runs item containers as dialogs of the view system. Opening, closing and activity are passed on
 * to whatever Container() returns, which may be null, and each step then does only the dialog's
 * own part. The inventory dialog adds taking out one piece at a time and putting items in.
 */
#include "game/items/oViewDialogInventory.h"

#include "engine/ui/zInput.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"

zCLASS_DEFINITION(oCViewDialogInventory, zCViewDialog, 0, 0)

namespace {
constexpr int kReturn = 28, kMouseRight = 525;
// Screen x of a container opened at the right edge, in virtual units.
constexpr int kRightEdgeX = 4096;
}  // namespace

// ---- shared by the container dialogs -------------------------------------------------------------

void oCViewDialogContainerBase::SetActive(int on) {
    active = on;
    oCItemContainer* shown = Container();
    if (!shown) return;
    if (on) shown->Activate();
    else shown->Deactivate();
}

void oCViewDialogContainerBase::Activate() {
    finished = 0;
    EnableInputHandler(1);
    if (!frontAfterOpening) MoveHandlerToFront();
    if (oCItemContainer* shown = Container()) {
        // The right edge sells, the left edge buys.
        const bool right = alignment == 1;
        // Only alignment 1 opens at x 4096 for selling; any other value opens at 0 for buying.
        screenX = right ? kRightEdgeX : 0;
        shown->OpenScreenAt(screenX, 0, right ? oCItemContainer::MODE_SELL : oCItemContainer::MODE_BUY);
    }
    if (frontAfterOpening) MoveHandlerToFront();
}

void oCViewDialogContainerBase::Deactivate() {
    finished = 0;
    EnableInputHandler(0);
    if (oCItemContainer* shown = Container()) shown->Close();
}

int oCViewDialogContainerBase::HandleInput(int key) {
    if (!active) return 0;
    if (key != kReturn && key != kMouseRight) return 0;
    Close();
    // Set after Close because Deactivate clears the flag; set earlier, it would be lost if closing
    // runs Deactivate.
    finished = 1;
    return 1;
}

oCItem* oCViewDialogContainerBase::GetSelectedItem() const {
    oCItemContainer* shown = Container();
    return shown ? shown->GetSelectedItem() : nullptr;
}

int oCViewDialogContainerBase::GetSelectedCount() const {
    oCItemContainer* shown = Container();
    return shown ? shown->GetSelectedCount() : 0;
}

// ---- the inventory dialog ------------------------------------------------------------------------

void oCViewDialogInventory::SetInventory(oCNpcInventory* shown) {
    inventory = shown;
    if (!inventory) return;
    inventory->SetSkipEquipped(true);
    inventory->SetTransferOneByOne(false);
}

oCItemContainer* oCViewDialogInventory::Container() const { return inventory; }

oCItem* oCViewDialogInventory::RemoveSelectedItem() {
    if (!inventory || !inventory->GetOwner()) return nullptr;
    oCItem* selected = inventory->GetSelectedItem();
    if (!selected) return nullptr;
    // Noted before the removal, since the selected object may no longer be there afterwards.
    const int instance = selected->GetInstanceIndex();
    oCItem* piece = inventory->RemoveItem(selected, 1);
    inventory->CheckSelection();
    const oCItem* now = inventory->GetSelectedItem();
    // With three pieces, the first two removals keep the selection and a held key goes on. The
    // third moves it to another kind or to nothing, and the repeat starts over, so that the next
    // kind is not taken by accident.
    if ((!now || now->GetInstanceIndex() != instance) && zinput) zinput->RestartKeyRepeat(0);
    return piece;
}

void oCViewDialogInventory::InsertItem(oCItem* item) {
    if (inventory && item) inventory->Insert(item);
}
