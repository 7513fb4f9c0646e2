// Lets a test count the event pumps a library read runs.
#pragma once

#include "engine/camera/zCCSLib.h"
#include "engine/frame/zWinWindow.h"

struct zCCSLibTestAccess {
    // Null brings back the system event pump.
    static void SetEventPump(zCCSLib::zTPumpFunc pump) { zCCSLib::eventPump = pump ? pump : &PumpSystemEvents; }
};
