#include "game/items/oItemContainer.h"

#include "game/items/oItem.h"
#include "game/npc/oNPC.h"

#include <algorithm>

oCNpcInventory::~oCNpcInventory() { ClearInventory(); }

void oCNpcInventory::Insert(oCItem* item) {
    if (!item || IsIn(item)) return;
    item->AddReference();
    items.push_back(item);
}

bool oCNpcInventory::Remove(oCItem* item) {
    auto it = std::find(items.begin(), items.end(), item);
    if (it == items.end()) return false;
    items.erase(it);
    item->Release();
    return true;
}

bool oCNpcInventory::IsIn(const oCItem* item) const {
    return item && std::find(items.begin(), items.end(), item) != items.end();
}

void oCNpcInventory::ClearInventory() {
    std::vector<oCItem*> old;
    old.swap(items);
    for (oCItem* item : old) item->Release();
}

oCItem* oCNpcInventory::GetItem(int position) const {
    return position >= 0 && position < GetNumItems() ? items[static_cast<size_t>(position)] : nullptr;
}

oCItem* oCNpcInventory::FindByInstance(int instanceIndex) const {
    for (oCItem* item : items)
        if (item->QueryInstanceIndex() == instanceIndex) return item;
    return nullptr;
}

void oCNpcInventory::CheckForEquippedItems() {
    if (!owner) return;
    // Equipping may move items; work on a copy.
    const std::vector<oCItem*> list = items;
    for (oCItem* item : list) {
        if (!item->TestFlags(oCItem::ITEM_ACTIVE) || item->TestFlags(oCItem::ITEM_ARMOR)) continue;
        item->RemoveFlags(oCItem::ITEM_ACTIVE);
        owner->EquipItem(item);
    }
}
