/*
 * Formats colours as decimal text, red first although blue is stored first.
 */
#include "engine/foundation/zColor.h"

#include <cstdio>

zSTRING zRGBA::ToText() const {
    // Needs at most 16 bytes: 15 for "255 255 255 255" plus the terminator.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%u %u %u %u", unsigned(r), unsigned(g), unsigned(b), unsigned(alpha));
    return zSTRING(buffer);
}

zSTRING zRGBA::ToTextRGB() const {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%u %u %u", unsigned(r), unsigned(g), unsigned(b));
    return zSTRING(buffer);
}
