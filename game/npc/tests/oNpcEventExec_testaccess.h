// What the tests reach of the NPCs' message table beyond its behaviour:
// a handler put into a row in place of the game's, to watch or stop what
// the executor runs.
#pragma once

#include "game/npc/oNpcEventExec.h"

#include <utility>

struct oCNpcEventTableTestAccess {
    // Installs a handler into its row and answers the one it replaces
    // (null for a subtype out of its class's range).
    static oTNpcMsgHandler SetHandler(oTMsgClass messageClass, int subType, oTNpcMsgHandler handler) {
        oCNpcEventTable::Row* row = oCNpcEventTable::FindRow(messageClass, subType);
        return row ? std::exchange(row->handler, handler) : nullptr;
    }
};
