// What a spoken line of an NPC gets on screen: how long it lasts, which of
// the session's text views shows its subtitle, in which colour and whether
// the subtitle switches let it show at all. The message handlers apply it;
// it is kept apart so that the choice can be looked at on its own.
#pragma once

#include "engine/foundation/zColor.h"
#include "engine/foundation/zString.h"

class oCNpc;
class zCWorld;

// Subtitle time limits and the distance beyond which no subtitle shows.
constexpr float kSubtitleMinMillis = 1000.0f;
constexpr float kSubtitleMaxMillis = 8000.0f;
constexpr float kSubtitleMaxDistance2 = 1000.0f * 1000.0f;

// The line's duration in milliseconds: the sound's length when it is longer
// than 50 ms, else the text's length times the time per character, clamped.
float oSpokenLineMillis(float soundMillis, int textLength, int millisPerChar);

// The reverb send of a spoken line for the "useSpeechReverbLevel" option.
float oSpeechReverbLevel(float option);

struct oTSubtitleChoice {
    // 1 dialogue, 2 ambient, 3 cutscene, 5 noise (the message keeps it).
    int outputKind = 5;
    // The session's text view (oCGame::GAME_VIEW_*).
    int view = 5;
    zRGBA color{255, 63, 0, 255};
    // The subtitle switches let it show.
    bool shown = true;
};

// Picks view, colour and visibility for a line of the speaker.
oTSubtitleChoice oChooseSubtitle(oCNpc& speaker);
