// The number of event managers with work queued.
#pragma once

#include "engine/world/zEventManager.h"

struct zCEventManagerTestAccess {
    static int CountActiveManagers() { return static_cast<int>(zCEventManager::ActiveManagers().size()); }
};
