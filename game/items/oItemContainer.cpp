#include "game/items/oItemContainer.h"

#include "engine/foundation/zArchiver.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"

#include <algorithm>
#include <string>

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

void oCNpcInventory::WriteToArchive(zCArchiver& arc) {
    arc.WriteString("packed", packed);
    arc.WriteChunkStart("contents", 0);
    arc.WriteInt("itemCount", GetNumItems());
    for (int i = 0; i < GetNumItems(); ++i) {
        const std::string key = "item" + std::to_string(i);
        arc.WriteObject(key.c_str(), items[static_cast<size_t>(i)]);
    }
    arc.WriteChunkEnd();
}

void oCNpcInventory::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    arc.ReadString("packed", packed);
    if (!arc.ReadChunkStart("contents")) return;
    int count = 0;
    arc.ReadInt("itemCount", count);
    count = std::clamp(count, 0, kMaxEntries);
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        const std::string key = "item" + std::to_string(i);
        oCItem* item = arc.ReadObjectAs<oCItem>(key.c_str());
        if (!item) break;
        Insert(item);
        item->Release();
    }
    arc.ReadChunkEnd();
}
