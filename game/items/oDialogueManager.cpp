#include "game/items/oDialogueManager.h"

bool oCDialogueManager::HasFinished() const { return finished; }

void oCDialogueManager::SetFinished(bool on) { finished = on; }
