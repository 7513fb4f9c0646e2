// The engine's named colours (all opaque), used for debug drawing and texts.
#pragma once

#include "engine/foundation/zColor.h"

// Offers a fixed palette in two forms: constants for direct use in code, and a table that pairs
// each constant with its name for listing or for lookup by text. Components run red, green, blue,
// alpha. The table is built from the constants, so changing a value here changes it there too, but
// a new colour also needs its own row.
inline constexpr zRGBA zRGBA_WHITE(255, 255, 255, 255);
inline constexpr zRGBA zRGBA_YELLOW(255, 255, 0, 255);
inline constexpr zRGBA zRGBA_LIGHT_YELLOW(255, 255, 224, 255);
inline constexpr zRGBA zRGBA_GOLD(255, 215, 0, 255);
inline constexpr zRGBA zRGBA_ORANGE(255, 128, 0, 255);
// Differs from ORANGE only in green, 140 against 128, so it is in fact slightly lighter.
inline constexpr zRGBA zRGBA_DARK_ORANGE(255, 140, 0, 255);
inline constexpr zRGBA zRGBA_CARROT(237, 145, 33, 255);
inline constexpr zRGBA zRGBA_RED(255, 0, 0, 255);
inline constexpr zRGBA zRGBA_TOMATO(255, 99, 71, 255);
inline constexpr zRGBA zRGBA_PINK(255, 192, 203, 255);
inline constexpr zRGBA zRGBA_LIGHT_PINK(255, 182, 193, 255);
inline constexpr zRGBA zRGBA_DEEP_PINK(255, 20, 147, 255);
inline constexpr zRGBA zRGBA_MAGENTA(255, 0, 255, 255);
inline constexpr zRGBA zRGBA_ORCHID(218, 112, 214, 255);
inline constexpr zRGBA zRGBA_PURPLE(160, 32, 240, 255);
inline constexpr zRGBA zRGBA_VIOLET(143, 94, 153, 255);
inline constexpr zRGBA zRGBA_CYAN(0, 255, 255, 255);
inline constexpr zRGBA zRGBA_AQUAMARINE(127, 255, 212, 255);
// Full green at 255; DARK_GREEN below stands at 100.
inline constexpr zRGBA zRGBA_GREEN(0, 255, 0, 255);
inline constexpr zRGBA zRGBA_DARK_GREEN(0, 100, 0, 255);
inline constexpr zRGBA zRGBA_PALE_GREEN(152, 251, 152, 255);
inline constexpr zRGBA zRGBA_OLIVE_GREEN(59, 94, 43, 255);
inline constexpr zRGBA zRGBA_BLUE(0, 0, 255, 255);
inline constexpr zRGBA zRGBA_LIGHT_BLUE(173, 216, 230, 255);
inline constexpr zRGBA zRGBA_MEDIUM_BLUE(0, 0, 205, 255);
// A dark blue with more green than red, not a violet tone.
inline constexpr zRGBA zRGBA_INDIGO(8, 46, 84, 255);
inline constexpr zRGBA zRGBA_NAVY(0, 0, 128, 255);
inline constexpr zRGBA zRGBA_SKY_BLUE(135, 206, 235, 255);
inline constexpr zRGBA zRGBA_STEEL_BLUE(70, 130, 180, 255);
inline constexpr zRGBA zRGBA_BROWN(128, 42, 42, 255);
inline constexpr zRGBA zRGBA_SIENNA(135, 66, 31, 255);
inline constexpr zRGBA zRGBA_DARK_BROWN(115, 61, 26, 255);
inline constexpr zRGBA zRGBA_BEIGE(163, 148, 128, 255);
inline constexpr zRGBA zRGBA_FLESH(255, 125, 64, 255);
inline constexpr zRGBA zRGBA_KHAKI(240, 230, 140, 255);
inline constexpr zRGBA zRGBA_SILVER(192, 192, 192, 255);
inline constexpr zRGBA zRGBA_LIGHT_GREY(211, 211, 211, 255);
// Nearly neutral, with red lowest; WARM_GREY gets its tint from lowering blue to 105 instead.
inline constexpr zRGBA zRGBA_COOL_GREY(128, 138, 135, 255);
inline constexpr zRGBA zRGBA_WARM_GREY(128, 128, 105, 255);
// Alpha stays 255, so this is solid black and not a transparent or empty colour.
inline constexpr zRGBA zRGBA_BLACK(0, 0, 0, 255);
inline constexpr zRGBA zRGBA_IVORY_BLACK(41, 36, 33, 255);

// Every named colour in the order above, with its name.
struct zTNamedColor {
    // Points to a string literal, which lives as long as the program and must not be freed. It is
    // the constant's name without the zRGBA_ prefix, in capitals with underscores, so a lookup has
    // to compare the text and not the pointer.
    const char* name;
    // A copy of the constant's value, usable without going back to the constant.
    zRGBA color;
};
// The array takes its size from its rows and has no closing null row, so loop over it with a
// range-for or std::size. Position matters only for display order; a search by name has to walk
// the rows, since they are not sorted alphabetically.
inline constexpr zTNamedColor zNAMED_COLORS[] = {
    {"WHITE", zRGBA_WHITE},
    {"YELLOW", zRGBA_YELLOW},
    {"LIGHT_YELLOW", zRGBA_LIGHT_YELLOW},
    {"GOLD", zRGBA_GOLD},
    {"ORANGE", zRGBA_ORANGE},
    {"DARK_ORANGE", zRGBA_DARK_ORANGE},
    {"CARROT", zRGBA_CARROT},
    {"RED", zRGBA_RED},
    {"TOMATO", zRGBA_TOMATO},
    {"PINK", zRGBA_PINK},
    {"LIGHT_PINK", zRGBA_LIGHT_PINK},
    {"DEEP_PINK", zRGBA_DEEP_PINK},
    {"MAGENTA", zRGBA_MAGENTA},
    {"ORCHID", zRGBA_ORCHID},
    {"PURPLE", zRGBA_PURPLE},
    {"VIOLET", zRGBA_VIOLET},
    {"CYAN", zRGBA_CYAN},
    {"AQUAMARINE", zRGBA_AQUAMARINE},
    {"GREEN", zRGBA_GREEN},
    {"DARK_GREEN", zRGBA_DARK_GREEN},
    {"PALE_GREEN", zRGBA_PALE_GREEN},
    {"OLIVE_GREEN", zRGBA_OLIVE_GREEN},
    {"BLUE", zRGBA_BLUE},
    {"LIGHT_BLUE", zRGBA_LIGHT_BLUE},
    {"MEDIUM_BLUE", zRGBA_MEDIUM_BLUE},
    {"INDIGO", zRGBA_INDIGO},
    {"NAVY", zRGBA_NAVY},
    {"SKY_BLUE", zRGBA_SKY_BLUE},
    {"STEEL_BLUE", zRGBA_STEEL_BLUE},
    {"BROWN", zRGBA_BROWN},
    {"SIENNA", zRGBA_SIENNA},
    {"DARK_BROWN", zRGBA_DARK_BROWN},
    {"BEIGE", zRGBA_BEIGE},
    {"FLESH", zRGBA_FLESH},
    {"KHAKI", zRGBA_KHAKI},
    {"SILVER", zRGBA_SILVER},
    {"LIGHT_GREY", zRGBA_LIGHT_GREY},
    {"COOL_GREY", zRGBA_COOL_GREY},
    {"WARM_GREY", zRGBA_WARM_GREY},
    {"BLACK", zRGBA_BLACK},
    {"IVORY_BLACK", zRGBA_IVORY_BLACK},
};
