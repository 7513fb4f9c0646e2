// oCNpcInventory: the items an NPC carries. The inventory belongs to its NPC
// (an embedded member) and holds one reference to each item in it, in the
// order the items came in. So far: inserting, removing and finding items and
// re-equipping the items that were created equipped.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class oCItem;
class oCNpc;
class zCArchiver;

class oCNpcInventory {
public:
    oCNpcInventory() = default;
    ~oCNpcInventory();
    oCNpcInventory(const oCNpcInventory&) = delete;
    oCNpcInventory& operator=(const oCNpcInventory&) = delete;

    void SetOwner(oCNpc* npc) { owner = npc; }
    oCNpc* GetOwner() const { return owner; }

    // Takes a reference; an item already in it stays once.
    void Insert(oCItem* item);
    // Drops the reference; true when the item was in it.
    bool Remove(oCItem* item);
    bool IsIn(const oCItem* item) const;
    // Drops every item.
    void ClearInventory();

    int GetNumItems() const { return static_cast<int>(items.size()); }
    oCItem* GetItem(int position) const;
    // The first item of that script instance, or null.
    oCItem* FindByInstance(int instanceIndex) const;

    // Every item flagged as equipped, armour excepted, is equipped by the
    // owner again (after the owner was bound to its script instance).
    void CheckForEquippedItems();

    // The archive form: the packed text ("packed") and the chunk "contents"
    // with "itemCount" and the items as objects ("item0", "item1", ...).
    // Only a savegame is read; a missing item ends the list.
    void WriteToArchive(zCArchiver& arc);
    void ReadFromArchive(zCArchiver& arc);
    // Most entries an inventory holds.
    static constexpr int kMaxEntries = 1024;

private:
    oCNpc* owner = nullptr;
    std::vector<oCItem*> items;  // one reference each
    zSTRING packed;  // entries not yet made items
};
