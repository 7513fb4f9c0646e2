// oCNpc: the character class shared by the player and every NPC. Here so far:
// its state flags with the move lock that keeps it from moving, and the
// script data block that the instance symbols of the game script bind.
#pragma once

#include "engine/script/zScriptBlock.h"
#include "engine/world/zVob.h"

#include <cstdint>

class oCNpc : public zCVob {
    zCLASS_DECLARATION(oCNpc)
public:
    static constexpr uint32_t STATE_MOVE_LOCK = 1u << 5;

    // The owner kind of NPC script blocks: a block of this kind belongs to an
    // oCNpc (scriptBlock.GetOwnerAs<oCNpc>(&oCNpc::scriptKind)).
    static const char scriptKind;

    oCNpc() { scriptBlock.SetOwner(this, &scriptKind); }

    zCScriptBlock* GetScriptBlock() { return &scriptBlock; }
    // The NPC a script block belongs to; null for null and for blocks of
    // other objects.
    static oCNpc* FromScriptBlock(const zCScriptBlock* block) {
        return block ? block->GetOwnerAs<oCNpc>(&scriptKind) : nullptr;
    }

    void AssignMoveLock(bool on);
    bool IsMoveLocked() const { return (stateFlags & STATE_MOVE_LOCK) != 0; }

protected:
    uint32_t stateFlags = 0;
    zCScriptBlock scriptBlock;
};
