// The dialog over a plain item container, and the dialog over the goods of
// an NPC (a steal container over the NPC's inventory; the left side of the
// trade screen).
#pragma once

#include "game/items/oStealContainer.h"
#include "game/items/oViewDialogInventory.h"

class oCNpc;

class oCViewDialogItemContainer : public oCViewDialogContainerBase {
    zCLASS_DECLARATION(oCViewDialogItemContainer)
public:
    oCViewDialogItemContainer() = default;

    void SetItemContainer(oCItemContainer* shown) { container = shown; }
    void SetValueMultiplier(float factor) { valueMultiplier = factor; }
    float GetValueMultiplier() const { return valueMultiplier; }

protected:
    oCItemContainer* Container() const override { return container; }

private:
    oCItemContainer* container = nullptr;
    float valueMultiplier = 1.0f;
};

class oCViewDialogStealContainer : public oCViewDialogContainerBase {
    zCLASS_DECLARATION(oCViewDialogStealContainer)
public:
    oCViewDialogStealContainer() = default;

    // Shows the container; it then skips equipped items and moves whole
    // stacks.
    void SetStealContainer(oCStealContainer* shown);
    oCStealContainer* GetStealContainer() const { return container; }
    void SetValueMultiplier(float factor) { valueMultiplier = factor; }
    float GetValueMultiplier() const { return valueMultiplier; }
    // One piece of the selected item taken out of the owner's inventory.
    oCItem* RemoveSelectedItem();
    void InsertItem(oCItem* item);
    // The container's name becomes the owner's name.
    void UpdateTitle();

protected:
    oCItemContainer* Container() const override { return container; }

private:
    void Refill();

    oCStealContainer* container = nullptr;
    float valueMultiplier = 1.0f;
};
