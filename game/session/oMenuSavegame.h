// oCMenuSavegame: the menu that picks a savegame slot to save into or to
// load from. Items whose script name holds "_SLOT" followed by a number
// 0..20 stand for the slots (0 is the quick save); each shows its slot's
// title. The detail items show the slot under the cursor: play time, level
// name, game time, date of saving and the thumbnail picture. On closing, the
// titles the player typed are copied back into the slot records, where the
// game manager's save takes them from.
#pragma once

#include "game/session/oMenu_Main.h"

#include <array>
#include <vector>

class oCSavegameInfo;
class oCSavegameManager;
class zCMenuItem;

class oCMenuSavegame : public oCMenu_Main {
public:
    enum Mode : int {
        MODE_SAVE = 0,
        MODE_LOAD = 1
    };
    // Names of the detail items.
    static const char* const kPlayTimeItem;  // "MENUITEM_LOADSAVE_PLAYTIME_VALUE"
    static const char* const kDateItem;  // "MENUITEM_LOADSAVE_DATETIME_VALUE"
    static const char* const kLevelItem;  // "MENUITEM_LOADSAVE_LEVELNAME_VALUE"
    static const char* const kGameTimeItem;  // "MENUITEM_LOADSAVE_GAMETIME_VALUE"
    static const char* const kThumbnailItem;  // "MENUITEM_LOADSAVE_THUMBPIC"
    // The label of a slot whose description cannot be read.
    static const char* const kDamagedLabel;

    oCMenuSavegame(const zSTRING& instanceName, Mode mode);
    ~oCMenuSavegame() override;

    void SetSavegameManager(oCSavegameManager* manager) { savegameManager = manager; }
    oCSavegameManager* GetSavegameManager() const { return savegameManager; }
    Mode GetMode() const { return mode; }

    int HandleInput(int key) override;
    // Opening: the base layout, the detail items, the slot labels.
    void LayoutItems() override;
    // Closing: typed titles back into the records, the base closing, the
    // thumbnails and detail items let go, the key buffer flushed.
    void Dismiss() override;

    // Shows the details of the selected slot (the argument is not used).
    virtual void HandleSlotChange(int previousSlot);
    // The slot chosen (0..20), -1 when the current item is no slot item.
    virtual int GetSelectedSlot() const { return selectedSlot; }

    // The slot of an item; -1 for null and for items that stand for none.
    static int GetMenuItemSlotNr(const zCMenuItem* item);
    // The slot an item name stands for: the number after "_SLOT" (which must
    // not begin the name) when it lies in 0..20, else -1.
    static int SlotNumberOfName(const zSTRING& name);
    // "hh" + "h " + "mm" + "min" of a play time in seconds.
    static zSTRING PlayTimeText(int seconds);
    // Lower case with the first character in upper case.
    static zSTRING LevelText(const zSTRING& worldName);

private:
    void ReleaseDetailItems();
    void SetItemText(zCMenuItem* item, const zSTRING& text);

    Mode mode;
    oCSavegameManager* savegameManager = nullptr;
    int selectedSlot = -1;
    int selectedItem = -1;
    // Play time, date, level, game time, thumbnail (one use each while open).
    std::array<zCMenuItem*, 5> detailItems{};
    // The label each slot item showed at opening.
    std::vector<std::pair<zCMenuItem*, zSTRING>> labels;
};
