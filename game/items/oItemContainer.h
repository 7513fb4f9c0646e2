// Item lists.
//
// oCItemContainer: a sorted list of items (the base of every item screen,
// chest and inventory). Each listed item holds one reference from the list and
// is outside the world tree and the game world's object lists. The order is
// CompareItems: category rank ([GAME] invCatOrder), a rule per category, then
// the instance names. Stackable items of one instance share one entry whose
// amount counts the pieces.
//
// oCNpcInventory: the items an NPC carries. Besides the item list it keeps a
// packed text, a compact form of item entries that stands in for items not
// created yet: "NAME:amount" with an "E" after the amount for an equipped
// item, entries separated by commas ("ITMI_GOLD:120,ITLSTORCH:2"). Saving an
// NPC packs every unequipped item and releases it; items come back one
// instance at a time when asked for, or all at once (UnpackAll).
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>
#include <vector>

class oCItem;
class oCNpc;
class zCArchiver;

class oCItemContainer {
public:
    // Inventory categories.
    enum Category : int {
        INV_NONE,
        INV_COMBAT,
        INV_ARMOR,
        INV_RUNE,
        INV_MAGIC,
        INV_FOOD,
        INV_POTION,
        INV_DOCS,
        INV_OTHER,
        INV_MAX
    };
    static const char* const kCategoryNames[INV_MAX];
    static constexpr const char* kDefaultCategoryOrder = "COMBAT,POTION,FOOD,ARMOR,MAGIC,RUNE,DOCS,OTHER,NONE";
    // Screen modes.
    enum Mode : int {
        MODE_INVENTORY,
        MODE_CONTAINER,
        MODE_PLUNDER,
        MODE_STEAL,
        MODE_BUY,
        MODE_SELL
    };

    oCItemContainer();
    virtual ~oCItemContainer();
    oCItemContainer(const oCItemContainer&) = delete;
    oCItemContainer& operator=(const oCItemContainer&) = delete;

    // ---- order --------------------------------------------------------------------
    // Negative when a goes before b.
    static int CompareItems(const oCItem* a, const oCItem* b);
    static int CategoryOfItem(const oCItem* item);
    // The category ranks from an order text: true and the nine ranks when the
    // text names each category once (blanks and case do not matter); false
    // leaves `ranks` alone.
    static bool ParseCategoryOrder(const zSTRING& text, int ranks[INV_MAX]);
    // Reads [GAME] invCatOrder into the rank table (a text that is not a
    // permutation of the nine names keeps the default ranks).
    static void ReadCategoryOrder();
    static int GetCategoryRank(int category);

    // ---- trade and currency -------------------------------------------------------
    // The script constants TRADE_VALUE_MULTIPLIER (0.3 when missing or not
    // above 0) and TRADE_CURRENCY_INSTANCE ("ITMI_GOLD" when missing or empty).
    static float GetTradeValueMultiplier();
    static zSTRING GetCurrencyInstanceName();
    // A new item of the currency instance holding `amount` (the caller owns
    // it); null without a game world.
    static oCItem* CreateCurrencyItem(int amount);
    // Takes the item out of the game world's lists and tree; 0 without one.
    static int DetachFromGameWorld(oCItem* item);
    // The upper 16 bits of packed with the amount step (1, 10, 100, 1000 or
    // 10000, the power of ten below amount) in the lower 16 bits.
    static int StepForAmount(int packed, int amount);
    // Forgets the cached settings and script constants (a new script or ini).
    static void ResetCaches();

    // ---- list -----------------------------------------------------------------------
    // The item that now holds it: the item itself or the stack that took it.
    virtual oCItem* Insert(oCItem* item);
    // The item handed out (a new split item or the listed one); null when
    // that very item is not listed.
    virtual oCItem* RemoveAmount(oCItem* item, int amount);
    // Unlinks the very item, gives it back to the game world's lists and
    // drops the list's reference; true when it was listed.
    virtual bool Remove(oCItem* item);
    virtual oCItem* RemoveItem(oCItem* item, int amount) { return RemoveAmount(item, amount); }
    bool IsEmpty() const { return contents.empty(); }
    int GetNumItems() const { return static_cast<int>(contents.size()); }
    oCItem* GetItem(int position) const;
    bool Contains(const oCItem* item) const;
    // Releases every listed item.
    void DeleteContents();

    // ---- screen state the list keeps ------------------------------------------------
    const zSTRING& GetName() const { return name; }
    void SetName(const zSTRING& text) { name = text; }
    int GetMode() const { return mode; }
    void SetMode(int newMode) {
        if (newMode >= MODE_INVENTORY && newMode <= MODE_SELL) mode = newMode;
    }
    int GetSelection() const { return selection; }
    oCItem* GetSelectedItem() const { return GetItem(selection); }
    int GetSelectedCount() const;
    void CheckSelection();
    // Whether the list is shown as an open item screen.
    virtual void Open() { screenOpen = true; }
    virtual void Close() { screenOpen = false; }
    bool IsOpen() const { return screenOpen; }

    // ---- archive (savegames only: the contents) -----------------------------------
    virtual void WriteToArchive(zCArchiver& arc);
    virtual void ReadFromArchive(zCArchiver& arc);

protected:
    // Inserts in front of the first item CompareItems places after it (equal
    // items keep their insertion order); takes one reference.
    void InsertSorted(oCItem* item);
    // Unlinks the item at an index; the caller owns the list's reference.
    oCItem* Unlink(size_t index);
    int IndexOf(const oCItem* item) const;
    // Hands a whole unlinked item out: it goes back to the game world's lists,
    // then the list's reference is dropped. Without a game world nobody else
    // may hold it; the list's reference then passes to the caller.
    static oCItem* HandOutItem(oCItem* item);
    static int SaturatingAdd(int a, int b);

    std::vector<oCItem*> contents;  // one reference each, in item order
    zSTRING name;
    int mode = MODE_INVENTORY;
    int selection = 0;
    bool screenOpen = false;
};

class oCNpcInventory : public oCItemContainer {
public:
    // Entries (list items plus packed entries) an inventory takes.
    static constexpr int kMaxEntries = 1024;

    oCNpcInventory() = default;
    ~oCNpcInventory() override;

    void SetOwner(oCNpc* npc) { owner = npc; }
    oCNpc* GetOwner() const { return owner; }

    // ---- list --------------------------------------------------------------------
    // Refuses (null) items without script instance; stackable items merge
    // into a listed item of their instance; the very item listed twice stays
    // once.
    oCItem* Insert(oCItem* item) override;
    // Takes `amount` pieces of the item's instance (unequipped stacks first):
    // a split item, or the whole stack when it holds no more.
    oCItem* RemoveAmount(oCItem* item, int amount) override;
    oCItem* RemoveItem(oCItem* item, int amount) override;
    // Drops the very item and its list reference (not handed to the world).
    bool Remove(oCItem* item) override;
    oCItem* RemoveByInstance(int instanceIndex, int amount);
    oCItem* RemoveByInstanceName(const zSTRING& instanceName, int amount);
    bool IsIn(const oCItem* item) const { return Contains(item); }
    // An item of the instance holding at least `amount` (unpacks its entry).
    oCItem* IsIn(int instanceIndex, int amount);
    oCItem* IsInByName(const zSTRING& instanceName, int amount);
    oCItem* FindSame(oCItem* item, int amount) const;
    // The first listed item of that script instance, or null.
    oCItem* FindByInstance(int instanceIndex) const;
    // No listed item (armour not counted with ignoreArmor); the packed text
    // is not consulted.
    bool CountsAsEmpty(bool ignoreArmor) const;
    // All pieces of an instance, its packed entry unpacked first.
    int GetAmount(int instanceIndex);
    int GetEntryCount() const { return GetNumItems() + CountPackedEntries(); }
    // List items first, then packed entries (turned into items).
    oCItem* GetEntry(int position);
    bool CanCarry(const oCItem* item) const {
        (void)item;
        return GetEntryCount() < kMaxEntries;
    }
    // Releases every item and empties the packed text.
    void ClearInventory();
    // The inventory screen of the owner (mode 0: the owner's own).
    void Open(int mode) {
        (void)mode;
        screenOpen = true;
    }
    void Close() { screenOpen = false; }
    bool IsOpen() const { return screenOpen; }

    // ---- packed text -------------------------------------------------------------
    const zSTRING& GetPacked() const { return packed; }
    void SetPacked(const zSTRING& text) { packed = text; }
    // Moves the list items (equipped ones only with includeEquipped) into
    // the packed text and releases them.
    void PackAll(bool includeEquipped);
    // Every packed entry becomes an item of the owner (equipped again when
    // marked); the text is emptied.
    void UnpackAll();
    // The first entry of exactly that name; with remove it is cut out.
    bool FindPackedEntry(const zSTRING& instanceName, bool remove, int& amount, bool& equipped);
    // The name of the entry at packed position k (0 and 1 both name the
    // first entry, k >= 2 the one after the (k-1)-th comma).
    bool GetPackedInstanceName(int k, zSTRING& instanceName) const;
    oCItem* UnpackInstance(const zSTRING& instanceName);
    int CountPackedEntries() const;

    // ---- equipment -----------------------------------------------------------------
    // Every item marked equipped (armour passed over with skipArmor) is
    // equipped again by kind: weapons, armour and runes; others lose the mark.
    void ReapplyEquipment(bool skipArmor);
    // Re-equips what was created equipped (armour left alone).
    void CheckForEquippedItems() { ReapplyEquipment(true); }

    // ---- archive -------------------------------------------------------------------
    // Packs the unequipped items, then writes "packed" and the chunk
    // "contents" (the remaining objects, runes with their key).
    void WriteToArchive(zCArchiver& arc) override;
    // Savegames only; call after ClearInventory.
    void ReadFromArchive(zCArchiver& arc) override;

private:
    // Creates an item of the instance with the amount and inserts it; null
    // when it cannot be made.
    oCItem* MakeAndInsert(const zSTRING& instanceName, int amount);

    oCNpc* owner = nullptr;
    bool screenOpen = false;
    zSTRING packed;
};
