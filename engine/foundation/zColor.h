// zRGBA: the engine's 32-bit colour, bytes in the order blue, green, red,
// alpha (a little-endian 0xAARRGGBB word).
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

struct zRGBA {
    uint8_t b, g, r, alpha;

    zRGBA() = default;
    constexpr zRGBA(uint8_t red, uint8_t green, uint8_t blue, uint8_t a = 255) : b(blue), g(green), r(red), alpha(a) {}

    // "red green blue alpha" in decimal, single blanks.
    zSTRING ToText() const;
    // "red green blue".
    zSTRING ToTextRGB() const;

    uint32_t GetPacked() const {
        return static_cast<uint32_t>(b) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(r) << 16) |
               (static_cast<uint32_t>(alpha) << 24);
    }
    void SetPacked(uint32_t v) {
        b = static_cast<uint8_t>(v);
        g = static_cast<uint8_t>(v >> 8);
        r = static_cast<uint8_t>(v >> 16);
        alpha = static_cast<uint8_t>(v >> 24);
    }
};

inline bool operator==(const zRGBA& a, const zRGBA& b) { return a.GetPacked() == b.GetPacked(); }
inline bool operator!=(const zRGBA& a, const zRGBA& b) { return !(a == b); }

static_assert(sizeof(zRGBA) == 4);
