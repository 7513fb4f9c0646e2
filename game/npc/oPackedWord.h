#pragma once

#include <cstdint>

class zCBuffer;

// The 32-bit little-endian words of the game's packed messages.
namespace oPackedWord {
void Put(zCBuffer& buffer, int32_t value);
int32_t Take(zCBuffer& buffer);
}  // namespace oPackedWord
