// The quest log screen's menu and its holder.
#include "game/session/oMenu_Log.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zObject.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zMenuItem.h"
#include "game/items/oQuestLog.h"
#include "game/session/oMenu_Status.h"

#include <string>

namespace {

constexpr int kLogicalShowLog = 21;

// The item of that name checked to be of the kind T (one use taken), or null.
template <class T>
T* FindItemOfKind(const zSTRING& name) {
    zCMenuItem* item = zCMenuItem::FindByName(name);
    T* typed = item ? dynamic_cast<T*>(item) : nullptr;
    // The caller gets null and could not give the use back, so an item of the wrong kind is
    // released here.
    if (item && !typed) item->ReleaseUse();
    return typed;
}

void ReportMissing(const zSTRING& name) { zERR_FAULT("B: MEN: Menuitem \"" + name + "\" missing for Log-Screen!"); }

// Strips blanks only, not tabs. For "  A B " the first and last letters are at 2 and 4, so 3
// characters are kept: "A B". Text of blanks alone gives an empty string.
zSTRING Trimmed(const zSTRING& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return zSTRING();
    const size_t last = text.find_last_not_of(' ');
    return zSTRING(text.substr(first, last - first + 1));
}

// The list name after the word "EFFECTS", or empty when the text does not
// begin with that word.
zSTRING EffectsTarget(const zSTRING& text) {
    // "EFFECTS MENU_ITEM_LIST_LOG" gives "MENU_ITEM_LIST_LOG". The word with no name after it also
    // gives an empty string, which callers treat like any other text that is not this command.
    if (zMenuWord(text, 1, " ") != "EFFECTS") return zSTRING();
    zSTRING rest = text;
    rest.erase(rest.find("EFFECTS"), 7);
    return Trimmed(rest);
}

}  // namespace

// The order must match the LIST_ values in the header, because LayoutItems and SetLogTopics use
// those as indexes into this table.
const char* const oCMenu_Log::kListNames[kNumLists] = {"MENU_ITEM_LIST_MISSIONS_ACT", "MENU_ITEM_LIST_MISSIONS_OLD",
                                                       "MENU_ITEM_LIST_MISSIONS_FAILED", "MENU_ITEM_LIST_LOG"};

// Days count from 0, so day 0 reads "1.".
zSTRING oLogDayText(int day) { return zSTRING(std::to_string(day + 1)) + "."; }

// Only the minutes are padded: 9 and 5 give "9:05".
zSTRING oLogTimeText(int hour, int minute) {
    return zSTRING(std::to_string(hour) + ":" + (minute < 10 ? "0" : "") + std::to_string(minute));
}

// ---- the menu --------------------------------------------------------------------------------------

oCMenu_Log::oCMenu_Log() : zCMenu(kInstance) {}

oCMenu_Log::~oCMenu_Log() { ReleaseItems(); }

int oCMenu_Log::HandleInput(int key) {
    // The log key is tested before the cursor keys, so a cursor key bound to the log closes the
    // screen instead of acting as Enter.
    if (zinput && zinput->GetLogicalKeyOfCode(key) == kLogicalShowLog) key = KEY_ESCAPE;
    else if (key == KEY_LEFTARROW || key == KEY_RIGHTARROW) key = KEY_RETURN;
    return zCMenu::HandleInput(key);
}

// A list returned from here carries one use, which the caller must release.
zCMenuItemList* oCMenu_Log::EffectsList(zCMenuItem* item) {
    if (!item) return nullptr;
    const zSTRING target = EffectsTarget(item->GetActionParam(0));
    return target.IsEmpty() ? nullptr : FindItemOfKind<zCMenuItemList>(target);
}

// The list is shown before the base handles the selection. The use taken by the lookup is needed
// only for this call; the menu holds its own in lists while it is open.
int oCMenu_Log::OnItemSelected(zCMenuItem* item) {
    if (zCMenuItemList* list = EffectsList(item)) {
        list->AttachToView();
        list->ReleaseUse();
    }
    return zCMenu::OnItemSelected(item);
}

// Counterpart of OnItemSelected: hides the list again, so moving between headings leaves just the
// selected one's list in view.
int oCMenu_Log::OnItemDeselected(zCMenuItem* item) {
    if (zCMenuItemList* list = EffectsList(item)) {
        list->DetachFromView();
        list->ReleaseUse();
    }
    return zCMenu::OnItemDeselected(item);
}

void oCMenu_Log::LayoutItems() {
    zCMenu::LayoutItems();
    // Gives back uses from an earlier layout before the pointers are overwritten.
    ReleaseItems();
    for (int i = 0; i < kNumLists; ++i) {
        lists[static_cast<size_t>(i)] = FindItemOfKind<zCMenuItemList>(kListNames[i]);
        // Lists start hidden and appear when their heading is selected. A missing one is reported
        // and stays null, and the layout goes on with the rest.
        if (lists[static_cast<size_t>(i)]) lists[static_cast<size_t>(i)]->DetachFromView();
        else ReportMissing(kListNames[i]);
    }
    viewer = FindItemOfKind<zCMenuItemText>(kViewerName);
    if (viewer) viewer->DetachFromView();
    else ReportMissing(kViewerName);
}

void oCMenu_Log::Dismiss() {
    ReleaseItems();
    zCMenu::Dismiss();
}

bool oCMenu_Log::RunCommandText(const zSTRING& text) {
    const zSTRING target = EffectsTarget(text);
    if (target.IsEmpty()) return false;
    // The use is held across the modal run, so the list stays referenced until the player has left
    // it.
    if (zCMenuItemList* list = FindItemOfKind<zCMenuItemList>(target)) {
        list->RunModal();
        list->ReleaseUse();
    }
    // Leaving the list goes back to the headings; the screen stays open
    // until it is left itself (an ending action would close it with the list).
    return false;
}

// Setting the pointers to null makes repeated calls harmless: LayoutItems, Dismiss and the
// destructor each call this.
void oCMenu_Log::ReleaseItems() {
    for (zCMenuItemList*& list : lists) {
        if (list) list->ReleaseUse();
        list = nullptr;
    }
    if (viewer) viewer->ReleaseUse();
    viewer = nullptr;
}

// ---- the holder ------------------------------------------------------------------------------------

oCLogScreen::oCLogScreen() : menu(new oCMenu_Log()) {}

// The holder owns the menu it created; copying is disabled in the header so that it is not deleted
// twice.
oCLogScreen::~oCLogScreen() { delete menu; }

// Finds the items by name instead of using the menu's own pointers, which are null until
// LayoutItems has run. Each use taken here is given back at the end.
void oCLogScreen::SetLogTopics(const oCQuestLogManager& log) {
    std::array<zCMenuItemList*, oCMenu_Log::kNumLists> lists{};
    for (int i = 0; i < oCMenu_Log::kNumLists; ++i) {
        lists[static_cast<size_t>(i)] = FindItemOfKind<zCMenuItemList>(oCMenu_Log::kListNames[i]);
        // A missing notes list is not reported here, though LayoutItems does report it. Its topics
        // are then skipped.
        if (!lists[static_cast<size_t>(i)] && i != oCMenu_Log::LIST_NOTES) ReportMissing(oCMenu_Log::kListNames[i]);
    }
    zCMenuItemText* viewer = FindItemOfKind<zCMenuItemText>(oCMenu_Log::kViewerName);
    // Emptied first, so that a second call replaces the entries instead of adding to them.
    for (zCMenuItemList* list : lists)
        if (list) list->ClearEntries();
    for (const auto& topic : log.GetTopics()) {
        // Stays -1 for a mission whose status matches none of the three below and for a topic of
        // another section; such a topic is not shown.
        int target = -1;
        if (topic->section == zELogSection_Missions) {
            if (topic->status == zELogTopicStatus_Running) target = oCMenu_Log::LIST_RUNNING;
            else if (topic->status == zELogTopicStatus_Success) target = oCMenu_Log::LIST_SUCCEEDED;
            else if (topic->status == zELogTopicStatus_Failure) target = oCMenu_Log::LIST_FAILED;
        } else if (topic->section == zELogSection_Notes) {
            target = oCMenu_Log::LIST_NOTES;
        }
        zCMenuItemList* list = target >= 0 ? lists[static_cast<size_t>(target)] : nullptr;
        // The viewer goes along with each entry and is null when its item was not found.
        if (list) list->AddEntry({topic->description, topic->EntriesText(), viewer});
    }
    for (zCMenuItemList* list : lists)
        if (list) list->ReleaseUse();
    if (viewer) viewer->ReleaseUse();
}

void oCLogScreen::SetDayTime(const zSTRING& day, const zSTRING& time) {
    oWriteMenuItem("MENU_ITEM_DAY", day);
    oWriteMenuItem("MENU_ITEM_TIME", time);
}

void oCLogScreen::Show() { oRunGameScreen(menu); }
