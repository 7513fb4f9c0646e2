// Every console, newest first.
#pragma once

#include "engine/ui/zConsole.h"

#include <vector>

struct zCConsoleTestAccess {
    static const std::vector<zCConsole*>& GetConsoleList() { return zCConsole::ConsoleList(); }
};
