// oCSavegameManager: the savegame slots below DIR_SAVEGAMES. The working
// slot "current" holds the state of the running game's worlds; it is
// emptied when a session starts, ends or a new game begins.
#pragma once

#include "engine/foundation/zString.h"

class oCSavegameManager {
public:
    oCSavegameManager() = default;
    virtual ~oCSavegameManager() = default;
    oCSavegameManager(const oCSavegameManager&) = delete;
    oCSavegameManager& operator=(const oCSavegameManager&) = delete;

    // Re-reads the slots' descriptions.
    virtual void Reinit();
    // Creates the working slot "current" when missing and deletes its files.
    virtual void ClearCurrent();

    // The working slot's directory text ("current\"), below DIR_SAVEGAMES.
    static zSTRING CurrentDirectory();
};
