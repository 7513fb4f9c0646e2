/*
 * Keeps one range per perception kind in a shared table that starts at zero; unknown kinds are
 * ignored when set and read as 0.
 */
#include "game/npc/oNPC.h"

#include <array>

namespace {

std::array<float, oCNpc::kNumPerceptions>& RangeTable() {
    static std::array<float, oCNpc::kNumPerceptions> ranges{};
    return ranges;
}

}  // namespace

void oCNpc::SetPerceptionRange(int kind, float range) {
    if (kind >= 0 && kind < kNumPerceptions) RangeTable()[static_cast<size_t>(kind)] = range;
}

float oCNpc::GetPerceptionRange(int kind) {
    return kind >= 0 && kind < kNumPerceptions ? RangeTable()[static_cast<size_t>(kind)] : 0.0f;
}
