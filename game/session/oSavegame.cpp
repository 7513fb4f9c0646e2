#include "game/session/oSavegame.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zOption.h"

zSTRING oCSavegameManager::CurrentDirectory() {
    const zSTRING base = zoptions ? zoptions->GetDirectoryText(DIR_SAVEGAMES) : zSTRING();
    return base + "current\\";
}

void oCSavegameManager::Reinit() {
    // The slot descriptions are read by the slot list; with no slots listed
    // there is nothing to read.
}

void oCSavegameManager::ClearCurrent() { zFILE::PrepareEmptyDirectory(CurrentDirectory(), "*.*"); }
