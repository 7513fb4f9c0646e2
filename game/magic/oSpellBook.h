// oCSpellBook: the spells an NPC can cast, each with the item that carries
// it, and the circle the spells are shown on. Every NPC with mana owns one;
// the NPC creates and deletes it and tells it its owner. So far: the owner,
// the circle's height above the owner, the selection, and the spell items
// with the key slots (1 to 7) through which the player selects them.
#pragma once

#include <vector>

class oCItem;
class oCSpell;
class zCVob;
class zCModel;

class oCSpellBook {
public:
    oCSpellBook() = default;
    ~oCSpellBook();
    oCSpellBook(const oCSpellBook&) = delete;
    oCSpellBook& operator=(const oCSpellBook&) = delete;

    // The owner (normally an NPC); the circle stands 10 units above the top
    // of its bounding box.
    void SetOwner(zCVob* vob);
    zCVob* GetOwner() const { return owner; }
    zCModel* GetOwnerModel() const { return ownerModel; }
    float GetCircleHeight() const { return circleHeight; }
    int GetSelectedIndex() const { return selectedIndex; }

    // ---- spell items and key slots ---------------------------------------------------
    static constexpr int kMaxSpells = 7;
    // The answer for an item or key the book does not hold.
    static constexpr int kNoKey = 0x7F35;
    // Takes a spell item (one reference) into the key slot preset for it, or
    // the lowest free slot when none is preset or the preset slot is taken;
    // the preset is forgotten. 0 when the book is full or holds the item.
    int InsertSpellItem(oCItem* item);
    // Frees the item's key slot and drops it; 0 when the book lacks it.
    int RemoveSpellItem(oCItem* item);
    int GetNumSpells() const { return static_cast<int>(entries.size()); }
    // The key slot of the item's spell, kNoKey when absent.
    int GetKeyByItem(const oCItem* item) const;
    oCItem* GetItemByKey(int key) const;
    // The key slot for the next insertion: only 1 to 7 are taken, any other
    // value leaves the preset as it was.
    void SetPresetKey(int key);
    int GetPresetKey() const { return presetKey; }

    // ---- the selected spell ---------------------------------------------------------
    // The state of the readied spell: -1 none readied, 2 while it is cast.
    int GetSelectedSpellState() const { return selectedSpellState; }
    void SetSelectedSpellState(int state) { selectedSpellState = state; }
    bool HasSelectedSpell() const { return selectedSpellState >= 0; }
    // Puts the readied spell away.
    void StowSelectedSpell() { selectedSpellState = -1; }
    // ---- selection and the circle ---------------------------------------------------
    // The position (1 based, in insertion order) of the spell bound to the
    // key; 0 when the key has none.
    int GetSpellPosByKey(int key) const;
    // Selects the spell at the index (0 based); other values select nothing.
    void SetSelection(int index);
    // The selected spell, null when nothing is selected.
    oCSpell* GetSelectedSpell() const;
    oCItem* GetSelectedItem() const;
    bool IsOpen() const { return open; }
    void Open() { open = true; }
    // Closing ends the circle (at once or after its closing run).
    void StartClose(bool atOnce);
    void HideSymbol() { symbolShown = false; }
    bool IsSymbolShown() const { return symbolShown; }
    // The circle's frame step.
    void Process() {}

private:
    struct Entry {
        oCItem* item;
        int key;
        oCSpell* spell;  // one reference
    };
    std::vector<Entry> entries;
    int presetKey = 0;
    unsigned keyMask = 0;

    zCVob* owner = nullptr;
    zCModel* ownerModel = nullptr;
    int selectedSpellState = -1;
    int selectedIndex = -1;
    bool open = false;
    bool symbolShown = true;
    float circleHeight = 90.0f;
};
