// oCNpc: the character class shared by the player and every NPC. Here so far:
// its state flags with the move lock that keeps it from moving.
#pragma once

#include "engine/world/zVob.h"

#include <cstdint>

class oCNpc : public zCVob {
    zCLASS_DECLARATION(oCNpc)
public:
    static constexpr uint32_t STATE_MOVE_LOCK = 1u << 5;

    oCNpc() = default;

    void AssignMoveLock(bool on);
    bool IsMoveLocked() const { return (stateFlags & STATE_MOVE_LOCK) != 0; }

protected:
    uint32_t stateFlags = 0;
};
