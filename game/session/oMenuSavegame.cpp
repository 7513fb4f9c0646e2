/*
 * Fills a savegame menu from the slot records and carries edited titles back into them.
 * LayoutItems takes a use of each detail item, labels the slot items and remembers each label as
 * shown. While the menu runs, HandleInput watches for the cursor reaching another slot and has
 * HandleSlotChange refill the details. Dismiss compares the labels with the remembered ones,
 * stores the changed titles and lets the items go. The slot number is read from the item's name
 * each time, so the script names tie items to records.
 */
#include "game/session/oMenuSavegame.h"

#include "engine/ui/zInput.h"
#include "engine/ui/zMenuItem.h"
#include "game/session/oSavegame.h"

#include <cerrno>
#include <cstdlib>

const char* const oCMenuSavegame::kPlayTimeItem = "MENUITEM_LOADSAVE_PLAYTIME_VALUE";
const char* const oCMenuSavegame::kDateItem = "MENUITEM_LOADSAVE_DATETIME_VALUE";
const char* const oCMenuSavegame::kLevelItem = "MENUITEM_LOADSAVE_LEVELNAME_VALUE";
const char* const oCMenuSavegame::kGameTimeItem = "MENUITEM_LOADSAVE_GAMETIME_VALUE";
const char* const oCMenuSavegame::kThumbnailItem = "MENUITEM_LOADSAVE_THUMBPIC";
const char* const oCMenuSavegame::kDamagedLabel = "(damaged)";

namespace {
// Indexes into detailItems. The name table in LayoutItems must keep this same order, or texts land
// in the wrong items.
enum DetailIndex {
    PLAYTIME = 0,
    DATE = 1,
    LEVEL = 2,
    GAMETIME = 3,
    THUMBNAIL = 4
};
// The item flag the state reset keeps.
constexpr int kKeptItemFlag = 0x20;
}  // namespace

oCMenuSavegame::oCMenuSavegame(const zSTRING& instanceName, Mode m) : oCMenu_Main(instanceName), mode(m) {}

oCMenuSavegame::~oCMenuSavegame() { ReleaseDetailItems(); }

// "MENUITEM_SLOT7" gives 7 and "MENUITEM_SLOT21" gives -1. The offset 5 below is the length of
// "_SLOT".
int oCMenuSavegame::SlotNumberOfName(const zSTRING& name) {
    const int at = name.FindText("_SLOT");
    if (at < 1) return -1;
    const char* digits = name.c_str() + at + 5;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    // Text that is no number reads as 0 (the quick-save slot).
    if (errno == ERANGE || number < 0 || number > 20) return -1;
    return static_cast<int>(number);
}

int oCMenuSavegame::GetMenuItemSlotNr(const zCMenuItem* item) { return item ? SlotNumberOfName(item->GetName()) : -1; }

// Seconds left over are dropped and minutes are not padded: 7384 gives 2 hours and 123 - 120 = 3
// minutes, "2h 3min".
zSTRING oCMenuSavegame::PlayTimeText(int seconds) {
    const int hours = seconds / 3600;
    const int minutes = seconds / 60 - hours * 60;
    return zSTRING(hours) + "h " + zSTRING(minutes) + "min";
}

zSTRING oCMenuSavegame::LevelText(const zSTRING& worldName) {
    zSTRING text = worldName.Lower();
    // The cast to unsigned char keeps bytes above 127 from reaching the conversion as negative
    // values.
    if (!text.empty()) text[0] = static_cast<char>(zSTRING::ToUpperByte(static_cast<unsigned char>(text[0])));
    return text;
}

void oCMenuSavegame::SetItemText(zCMenuItem* item, const zSTRING& text) {
    if (item) item->SetTextLine(text, 0, false);
}

// The base runs first because it may move the cursor; the slot is compared afterwards. Moving to
// an item that stands for no slot sets selectedSlot to -1 and counts as a change too.
int oCMenuSavegame::HandleInput(int key) {
    const int result = oCMenu_Main::HandleInput(key);
    const int current = GetSelected();
    if (current >= 0 && current < GetNumItems()) {
        selectedItem = current;
        const int previous = selectedSlot;
        selectedSlot = GetMenuItemSlotNr(GetItem(current));
        if (selectedSlot != previous) HandleSlotChange(previous);
    }
    return result;
}

void oCMenuSavegame::LayoutItems() {
    oCMenu_Main::LayoutItems();

    // Uses from an earlier layout go back first, since the loop below overwrites the pointers.
    ReleaseDetailItems();
    const char* const names[5] = {kPlayTimeItem, kDateItem, kLevelItem, kGameTimeItem, kThumbnailItem};
    for (size_t i = 0; i < detailItems.size(); ++i) detailItems[i] = zCMenuItem::FindByName(names[i]);

    labels.clear();
    for (int i = 0; i < GetNumItems(); ++i) {
        zCMenuItem* item = GetItem(i);
        const int slot = GetMenuItemSlotNr(item);
        if (slot < 0) continue;
        oCSavegameInfo* record = savegameManager ? savegameManager->GetSlotInfo(slot) : nullptr;
        if (record) {
            zSTRING label = record->IsIncompatible() ? zSTRING("xxx")
                            : record->IsDamaged()    ? zSTRING(oCMenuSavegame::kDamagedLabel)
                                                     : record->title;
            if (label.empty()) label = "???";
            // The quick-save item keeps the text its script gives it.
            if (slot != 0) SetItemText(item, label);
        }
        // Taken after the label is set, so that Dismiss sees a difference only when the text was
        // changed while the menu was open.
        labels.emplace_back(item, item->GetTextLine(0));
        item->Script().itemFlags &= kKeptItemFlag;
        item->ResetState();
        // Comes after the flag mask and the state reset so that neither can undo it. A slot
        // without a record is not made selectable here.
        if (record) item->SetSelectable(true);
    }

    selectedItem = GetSelected();
    selectedSlot = GetMenuItemSlotNr(GetSelectedItem());
    // HandleInput reports changes only, so the details of the slot selected at opening have to be
    // filled here.
    HandleSlotChange(-1);
}

void oCMenuSavegame::HandleSlotChange(int previousSlot) {
    (void)previousSlot;
    if (!savegameManager) return;
    oCSavegameInfo* record = savegameManager->GetSlotInfo(selectedSlot);
    // Without a record the detail items keep what they showed before.
    if (!record) return;
    // An incompatible record still shows its play time; the other texts are emptied and the
    // picture is removed.
    const bool compatible = !record->IsIncompatible();
    SetItemText(detailItems[PLAYTIME], PlayTimeText(record->playTimeSeconds));
    SetItemText(detailItems[LEVEL], compatible ? LevelText(record->worldName) : zSTRING());
    SetItemText(detailItems[GAMETIME], compatible ? record->GetGameTimeText() : zSTRING());
    SetItemText(detailItems[DATE], compatible ? record->saveDate : zSTRING());
    if (zCMenuItem* picture = detailItems[THUMBNAIL]) {
        if (!compatible || !record->GetThumbnail()) record->LoadThumbnail();
        picture->SetBackgroundTextureObject(compatible ? record->GetThumbnail() : nullptr);
    }
}

void oCMenuSavegame::Dismiss() {
    // A label that comes back as it was shown (the title, or "xxx", "???",
    // "---" for slots without one) leaves the record alone; a typed title
    // goes into it.
    if (savegameManager) {
        for (const auto& [item, shown] : labels) {
            const int slot = GetMenuItemSlotNr(item);
            oCSavegameInfo* record = slot >= 0 ? savegameManager->GetSlotInfo(slot) : nullptr;
            const zSTRING text = item->GetTextLine(0);
            if (record && text != shown) record->SetTitle(text);
        }
    }
    // The labels hold plain item pointers with no use taken, so they are dropped before the base
    // closes the menu.
    labels.clear();
    oCMenu_Main::Dismiss();
    if (savegameManager) savegameManager->ClearThumbnails();
    if (zCMenuItem* picture = detailItems[THUMBNAIL]) picture->SetBackgroundTextureObject(nullptr);
    // Must follow the picture reset above, because this call sets the detail pointers to null.
    ReleaseDetailItems();
    if (zinput) zinput->FlushKeyBuffer();
}

// Sets each pointer to null after giving its use back, so LayoutItems, Dismiss and the destructor
// can all call it without releasing a use twice.
void oCMenuSavegame::ReleaseDetailItems() {
    for (zCMenuItem*& item : detailItems) {
        if (item) item->ReleaseUse();
        item = nullptr;
    }
}
