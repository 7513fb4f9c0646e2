#include "game/magic/oSpellBook.h"

#include "engine/mesh/zModel.h"
#include "engine/world/zVob.h"
#include "game/items/oItem.h"
#include "game/magic/oSpell.h"

#include <cstddef>

void oCSpellBook::SetOwner(zCVob* vob) {
    owner = vob;
    ownerModel = nullptr;
    if (!vob) return;
    ownerModel = zDYNAMIC_CAST<zCModel>(vob->GetVisual());
    const zTAlignedBox3D box = vob->GetBBox3DWorld();
    circleHeight = box.maxs.y - vob->GetWorldPos().y + 10.0f;
}

oCSpellBook::~oCSpellBook() {
    for (const Entry& entry : entries) {
        entry.item->Release();
        entry.spell->Release();
    }
}

int oCSpellBook::InsertSpellItem(oCItem* item) {
    if (!item || GetNumSpells() >= kMaxSpells || GetKeyByItem(item) != kNoKey) return 0;
    int key = presetKey;
    presetKey = 0;
    // A taken or out-of-range preset falls back to the lowest free slot, so
    // two spells never share a key.
    if (key < 1 || key > kMaxSpells || (keyMask & (1u << (key - 1)))) {
        key = 1;
        while (key <= kMaxSpells && (keyMask & (1u << (key - 1)))) ++key;
    }
    keyMask |= 1u << (key - 1);
    item->AddReference();
    entries.push_back({item, key, new oCSpell(item->GetSpell())});
    return 1;
}

int oCSpellBook::RemoveSpellItem(oCItem* item) {
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].item != item) continue;
        keyMask &= ~(1u << (entries[i].key - 1));
        entries[i].spell->Release();
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        if (selectedIndex >= GetNumSpells()) selectedIndex = -1;
        item->Release();
        return 1;
    }
    return 0;
}

int oCSpellBook::GetKeyByItem(const oCItem* item) const {
    for (const Entry& entry : entries)
        if (entry.item == item) return entry.key;
    return kNoKey;
}

oCItem* oCSpellBook::GetItemByKey(int key) const {
    for (const Entry& entry : entries)
        if (entry.key == key) return entry.item;
    return nullptr;
}

void oCSpellBook::SetPresetKey(int key) {
    if (key >= 1 && key <= kMaxSpells) presetKey = key;
}

int oCSpellBook::GetSpellPosByKey(int key) const {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].key == key) return static_cast<int>(i) + 1;
    return 0;
}

void oCSpellBook::SetSelection(int index) { selectedIndex = index >= 0 && index < GetNumSpells() ? index : -1; }

oCSpell* oCSpellBook::GetSelectedSpell() const {
    return selectedIndex >= 0 && selectedIndex < GetNumSpells() ? entries[static_cast<size_t>(selectedIndex)].spell
                                                                : nullptr;
}

oCItem* oCSpellBook::GetSelectedItem() const {
    return selectedIndex >= 0 && selectedIndex < GetNumSpells() ? entries[static_cast<size_t>(selectedIndex)].item
                                                                : nullptr;
}

void oCSpellBook::StartClose(bool atOnce) {
    (void)atOnce;
    open = false;
}
