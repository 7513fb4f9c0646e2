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
#include "engine/ui/zInput.h"

#include <cstdint>
#include <vector>

class oCItem;
class oCNpc;
class zCArchiver;
class zCView;
class zCWorld;

class oCItemContainer : public zCInputCallback {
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
    ~oCItemContainer() override;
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
    // The currency instance's script symbol, looked up until found (-1
    // while the script has none).
    static int GetCurrencyInstanceIndex();
    // The script constant NAME_Currency, read once; "Gold: " when missing
    // or empty.
    static zSTRING GetCurrencyLabel();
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
    // Shows the given items instead: the old list is released, each given
    // item gets a reference of this container, in item order and turned to
    // its inventory pose. The list is then the caller's (OwnsContents false).
    void SetContents(const std::vector<oCItem*>& items);
    const std::vector<oCItem*>& GetContents() const { return contents; }
    bool OwnsContents() const { return ownsContents != 0; }
    // The screen's frame textures, loaded once per run.
    static void LoadTextures();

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
    // Closes the screen (views, render world, the open list, activity).
    virtual void Close();
    bool IsOpen() const { return screenOpen; }

    // ---- the item screen (oItemContainer_Screen.cpp) -----------------------------
    // Logical keys and raw codes the screens read.
    enum : int {
        KEY_LEFT = 1,
        KEY_RIGHT = 2,
        KEY_UP = 3,
        KEY_DOWN = 4,
        KEY_ACTION = 5,
        KEY_WEAPON = 8,
        KEY_SMOVE = 11,
        KEY_END = 14,
        KEY_INVENTORY = 15,
        KEY_STRAFE_LEFT = 18,
        KEY_STRAFE_RIGHT = 19,
        CODE_WHEEL_UP = 522,
        CODE_WHEEL_DOWN = 523,
        CODE_MOUSE_LEFT = 524,
        CODE_MOUSE_RIGHT = 525
    };
    // The container's key handler: 1 when it used the key.
    int HandleInput(int key) override;
    // Opens active (not passive) at the position.
    virtual void OpenScreenAt(int x, int y, int screenMode);
    // Opens passive at the position (virtual units 0..8191).
    virtual void OpenScreen(int x, int y, int screenMode);
    virtual void Activate();
    virtual void Deactivate();
    bool IsActive() const { return active; }
    bool IsPassive() const { return passive; }
    bool IsRightSide() const { return rightSide; }
    virtual bool IsSplitScreen() const;
    void SetSkipEquipped(bool on) { skipEquipped = on; }
    bool ShowsEquipped() const { return !skipEquipped; }
    void SetTransferOneByOne(bool on) { transferStacks = !on; }
    bool CanTransferStacks() const { return transferStacks; }
    int GetTransferCount() const { return transferCount; }
    void SetTransferCount(int count);
    // Saturates at the 16-bit limits instead of wrapping.
    void AddToTransferCount(int count);
    void GetPosition(int& x, int& y) const { x = positionX, y = positionY; }
    int GetFirstVisible() const { return firstVisible; }
    // The grid's size in 70-pixel cells of the unscaled screen.
    // no caller here: the screens lay their cells out from the cell size.
    void GetGridPixelSize(int& width, int& height) const {
        width = columns * 70;
        height = rows * 70;
    }
    int GetColumns() const { return columns; }
    int GetRows() const { return rows; }
    int GetVisibleCells() const { return visibleCells; }
    int GetMaxColumns() const { return maxColumns; }
    int GetMaxRows() const { return maxRows; }
    void SetSelection(int position) { selection = position; }
    virtual void NextItem();
    virtual void PrevItem();
    virtual void NextRow();
    virtual void PrevRow();
    // Moves `count` pieces of the selected item to the left (direction < 0)
    // or right neighbour; 1 when it did.
    virtual int TransferSelection(int direction, int count);
    // The neighbouring open, not passive containers (null when none).
    oCItemContainer* GetLeftNeighbour() const;
    oCItemContainer* GetRightNeighbour() const;
    // The take step for the transfer count: 1, 10, 100, 1000 or 10000.
    static int TransferStep(int count);
    // Whether the selection is equipped.
    bool SelectionEquipped() const;

    // Layout: cell and box sizes from the screen's pixel size (virtual units).
    static void ComputeCellSize(int screenPixelWidth, int screenPixelHeight);
    static int GetCellWidth() { return s_cellWidth; }
    static int GetCellHeight() { return s_cellHeight; }
    // The grid for the current cell size: maxColumns, margins, rows.
    void ComputeGrid(int descHeight);

    // Draws every open container, newest first (once per frame).
    static void DrawAllOpen();
    virtual void Draw();
    virtual void DrawTitle();
    virtual void DrawItemInfo(oCItem* item, zCWorld* world);
    // Value shown in the info box's sixth line (sell screens scale it).
    int InfoValue(const oCItem* item) const;
    static const std::vector<oCItemContainer*>& GetOpenList();
    // [GAME] invSplitScreen, invMaxColumns and invMaxRows (0 or below: 1024).
    static bool IsSplitScreenSetting();
    static int MaxColumnsSetting();
    static int MaxRowsSetting();
    // Forgets the cached screen settings (ResetCaches calls it).
    static void ResetScreenSettings();
    static const char* BackgroundTexture(int screenMode);
    // The font of counts: "TEXT_FONT_INVENTORY" when the script names one.
    static zSTRING CountFontName();
    // Whether this container's key handler receives keys.
    bool HasInputFocus() const;
    // Cells drawn by the last Draw (the bench reads it).
    int GetDrawnItemCells() const { return drawnItemCells; }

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
    int ownsContents = 1;  // 0 once a list was given by SetContents
    zSTRING name;
    int mode = MODE_INVENTORY;
    int selection = 0;
    bool screenOpen = false;

    // ---- screen ---------------------------------------------------------------------
    // The screen's resources go and the open list forgets the container.
    void ForgetScreen();
    void SetupScreen(int x, int y, int screenMode);
    void CreateViews();
    void DeleteViews();
    // Runs the neighbour's activation; true when there was one.
    static bool ActivateIf(oCItemContainer* container);
    void DrawCell(int k, oCItem* item, bool focused);

    int firstVisible = 0;
    int columns = 5;
    int maxColumns = 5;
    int rows = 1024;
    int maxRows = 1024;
    int visibleCells = 5;
    int marginX = 0;
    int marginY = 0;
    bool active = false;
    bool rightSide = false;
    bool passive = false;
    int16_t transferCount = 0;
    int positionX = 0;
    int positionY = 0;
    bool skipEquipped = false;
    bool transferStacks = true;
    int drawnItemCells = 0;
    zCWorld* renderWorld = nullptr;  // owned while open
    zCView* rootView = nullptr;  // the screen's area; owns the views below
    zCView* titleView = nullptr;
    zCView* backView = nullptr;
    zCView* slotView = nullptr;
    zCView* slotEquippedView = nullptr;
    zCView* slotHighlightedView = nullptr;
    zCView* slotEquippedHighlightedView = nullptr;
    zCView* countView = nullptr;
    zCView* infoView = nullptr;
    zCView* infoItemView = nullptr;
    zCView* arrowUpView = nullptr;
    zCView* arrowDownView = nullptr;

    static int s_cellWidth;
    static int s_cellHeight;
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
    void Open(int screenMode) { OpenScreenAt(positionX, positionY, screenMode); }
    // Unpacks every entry and stows the owner's hand items, then opens.
    void OpenScreenAt(int x, int y, int screenMode) override;
    // The player's keys on his own inventory screen (oItemContainer_Inventory.cpp).
    int HandleInput(int key) override;
    // The screen closes and the keys repeat afresh.
    void Close() override;
    // The player's screen shows his currency in its title.
    void DrawTitle() override;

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

    // Closes the owner's screens and the partner beside them.
    int CloseAll();

    oCNpc* owner = nullptr;
    zSTRING packed;
};
