// An item slot: holds one item of its `useWithItem` instance at its model's
// "ZS_SLOT" node.
#pragma once

#include "game/items/oMobInter.h"

class oCItem;

class oCMobItemSlot : public oCMobInter {
    zCLASS_DECLARATION(oCMobItemSlot)
public:
    oCMobItemSlot() = default;
    ~oCMobItemSlot() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // -1 while an item is inserted.
    int GetUseWithItem() override;
    bool CanInteractWith(oCNpc* npc) override { return oCMobInter::CanInteractWith(npc); }
    int CountItems(int instanceIndex) const override;
    virtual oCItem* GetInsertedItem() { return insertedItem; }
    // 1 when the item was placed at the slot node.
    virtual int InsertItem(oCItem* item);
    // The inserted item (the caller takes the slot's reference), or null.
    virtual oCItem* RemoveItem();

    bool GetItemRemoveable() const { return itemRemoveable; }

private:
    oCItem* insertedItem = nullptr;  // one reference
    bool itemRemoveable = false;
};
