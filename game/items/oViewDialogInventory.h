// The item dialogs of the trade screen: dialogs of the new view system that
// wrap an item container. Each keeps its container (not owned), opens the
// container's screen at the left or the right edge when the dialog opens,
// passes its accepts-input state on, and offers the few item moves the trade
// screen needs. The containers keep their own drawing and navigation.
#pragma once

#include "engine/ui/zViewDialog.h"

class oCItem;
class oCItemContainer;
class oCNpcInventory;

// What the three container dialogs share: alignment, opening at an edge,
// closing and the Return / right-mouse key.
class oCViewDialogContainerBase : public zCViewDialog {
public:
    // 1: the right screen edge (sell), 0: the left edge (buy).
    void SetAlignment(int value) { alignment = value; }
    int GetAlignment() const { return alignment; }
    // The container's screen x in virtual units after opening.
    int GetScreenX() const { return screenX; }

    // Whether the dialog takes keys; on activates its container (the others
    // are deactivated, the player keeps still), off deactivates it.
    void SetActive(int on) override;
    // Clears the finished flag, takes the keys and opens the container's
    // screen at its edge.
    void Activate() override;
    // Clears the finished flag, gives up the keys and closes the screen.
    void Deactivate() override;
    // Return (28) and the right mouse button (525) close the dialog.
    int HandleInput(int key) override;

    oCItem* GetSelectedItem() const;
    int GetSelectedCount() const;

protected:
    virtual oCItemContainer* Container() const = 0;
    int alignment = 1;
    int screenX = 0;
    // Whether the dialog's key handler goes in front of the container's
    // after the container opened (the inventory's) or before.
    bool frontAfterOpening = false;
};

class oCViewDialogInventory : public oCViewDialogContainerBase {
    zCLASS_DECLARATION(oCViewDialogInventory)
public:
    oCViewDialogInventory() { frontAfterOpening = true; }

    // Skips equipped items and moves whole stacks.
    void SetInventory(oCNpcInventory* inventory);
    oCNpcInventory* GetInventory() const { return inventory; }
    // One piece of the selected item taken out of the inventory, or null.
    oCItem* RemoveSelectedItem();
    void InsertItem(oCItem* item);

protected:
    oCItemContainer* Container() const override;

private:
    oCNpcInventory* inventory = nullptr;
};
