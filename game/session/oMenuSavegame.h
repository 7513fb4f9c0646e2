// oCMenuSavegame: the menu that picks a savegame slot to save into or to load.
#pragma once

#include "game/session/oMenu_Main.h"

class oCSavegameManager;

class oCMenuSavegame : public oCMenu_Main {
public:
    enum Mode : int {
        MODE_SAVE = 0,
        MODE_LOAD = 1
    };

    oCMenuSavegame(const zSTRING& instanceName, Mode mode);

    void SetSavegameManager(oCSavegameManager* manager) { savegameManager = manager; }
    oCSavegameManager* GetSavegameManager() const { return savegameManager; }
    Mode GetMode() const { return mode; }
    // The slot chosen in the last run; -1 for none.
    int GetSelectedSlot() const { return selectedSlot; }

private:
    Mode mode;
    oCSavegameManager* savegameManager = nullptr;
    int selectedSlot = -1;
};
