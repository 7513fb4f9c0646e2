// The dialog over a plain item container, and the dialog over the goods of
// an NPC (the left side of the trade screen).
#pragma once

#include "game/items/oItemContainer.h"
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

// The goods an NPC offers: a list over the owner's inventory items that
// leaves out equipped items, items flagged 0x10 and, while the owner trades
// with the hero, the currency. The list holds a reference on each item; the
// items stay in the owner's inventory.
class oCTradeGoods : public oCItemContainer {
public:
    ~oCTradeGoods() override { DeleteContents(); }
    void SetOwner(oCNpc* npc);
    oCNpc* GetOwner() const { return owner; }
    // Lists the owner's goods again, keeping the selected position.
    void Refill();

private:
    oCNpc* owner = nullptr;
};

class oCViewDialogStealContainer : public oCViewDialogContainerBase {
    zCLASS_DECLARATION(oCViewDialogStealContainer)
public:
    oCViewDialogStealContainer() = default;

    void SetStealContainer(oCTradeGoods* shown);
    oCTradeGoods* GetStealContainer() const { return container; }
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
    oCTradeGoods* container = nullptr;
    float valueMultiplier = 1.0f;
};
