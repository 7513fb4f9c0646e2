// The hero's quest log screen: a script menu ("MENU_LOG") with four lists
// (running, succeeded and failed missions, notes) and a viewer that shows
// the entry under the cursor, filled from the quest log by a holder that
// lives while the screen is open. Items whose first action reads
// "EFFECTS <list>" show that list while they are selected and run it when
// they are executed.
#pragma once

#include "engine/ui/zMenu.h"

#include <array>

class oCQuestLogManager;
class zCMenuItemList;
class zCMenuItemText;

class oCMenu_Log : public zCMenu {
public:
    static constexpr const char* kInstance = "MENU_LOG";
    enum : int {
        LIST_RUNNING,
        LIST_SUCCEEDED,
        LIST_FAILED,
        LIST_NOTES,
        kNumLists
    };
    static const char* const kListNames[kNumLists];
    static constexpr const char* kViewerName = "MENU_ITEM_CONTENT_VIEWER";

    oCMenu_Log();
    ~oCMenu_Log() override;

    // The log key leaves like escape; cursor left and right act as Enter.
    int HandleInput(int key) override;
    int OnItemSelected(zCMenuItem* item) override;
    int OnItemDeselected(zCMenuItem* item) override;
    int OnItemExecuted(zCMenuItem*) override { return 1; }
    // Opening: the lists and the viewer are found and hidden.
    void LayoutItems() override;
    // Closing: the references go.
    void Dismiss() override;
    // "EFFECTS <list>" runs that list modally; the screen stays open.
    bool RunCommandText(const zSTRING& text) override;

private:
    void ReleaseItems();
    // The list named after "EFFECTS" in the item's first action, or null.
    static zCMenuItemList* EffectsList(zCMenuItem* item);

    std::array<zCMenuItemList*, kNumLists> lists{};
    zCMenuItemText* viewer = nullptr;
};

class oCLogScreen {
public:
    oCLogScreen();
    virtual ~oCLogScreen();
    oCLogScreen(const oCLogScreen&) = delete;
    oCLogScreen& operator=(const oCLogScreen&) = delete;

    // Fills the four lists from the quest log by section and state.
    void SetLogTopics(const oCQuestLogManager& log);
    void SetDayTime(const zSTRING& day, const zSTRING& time);
    void Show();
    oCMenu_Log* GetMenu() const { return menu; }

private:
    oCMenu_Log* menu = nullptr;
};

// The log screen's date and time texts for a clock reading.
zSTRING oLogDayText(int day);
zSTRING oLogTimeText(int hour, int minute);
