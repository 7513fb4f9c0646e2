// What the game's session files share beyond oGame.h: the player pointer,
// the views' and bars' fixed looks, and the parsing helpers of the session's
// options.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

class oCNpc;

// The NPC the user steers; written by player creation, level change and
// savegame loading; read through oCGame::GetHero.
extern oCNpc* oplayer;

namespace ogame_internal {

// The background texture of each game view ("" for none), whether its width
// follows its longest text and whether it animates its opening and closing.
struct GameViewLook {
    const char* texture;
    bool sizeToText;
    bool animated;
};
extern const GameViewLook kGameViewLooks[6];

// The status bars' textures: background, range and one value texture each.
extern const char* const kBarBackTexture;  // "BAR_back.tga"
extern const char* const kBarRangeTexture;  // "BAR_tempmax.tga"
extern const char* const kBarValueTextures[4];

// The default game script.
extern const char* const kDefaultGameScript;  // "tarvos.dat"

// The debug-channel mask of an [INTERNAL] debugChannels text: words split
// at ",", ";" and blanks, each read as a decimal number; n in 1..32 sets bit
// n-1, other values are ignored.
uint32_t ParseDebugChannels(const zSTRING& text);

// A file name without its directories and its extension ("NEWWORLD" of
// "newworld\\NEWWORLD.VLK").
zSTRING BaseNameOf(const zSTRING& path);

}  // namespace ogame_internal
