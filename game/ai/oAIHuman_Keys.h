// The logical keys the human AI reads for the player, and their state in
// this frame.
#pragma once

#include "engine/ui/zInput.h"

namespace humankeys {

enum : int {
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyUp = 3,
    kKeyDown = 4,
    kKeyAction = 5,
    kKeySlow = 6,
    kKeyWeapon = 8,
    kKeySMove = 11,
    kKeyLook = 16,
    kKeySneak = 17,
    kKeyStrafeLeft = 18,
    kKeyStrafeRight = 19,
    kKeyLookFP = 23,
};

// Held while any key bound to it is down.
inline bool Held(int key) { return zinput && zinput->GetLogicalKeyState(key) != 0.0f; }
// True once per press (the question consumes it).
inline bool Pressed(int key) { return zinput && zinput->IsLogicalKeyPressed(key) != 0; }

}  // namespace humankeys
