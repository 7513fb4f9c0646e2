// The game's video player (logo videos, videos the scripts request, the
// console's video command): falls back to resolution-specific files when the
// plain one is missing ("INTRO800x600.BIK"), can ignore the player's keys
// during videos ([GAME] disallowVideoInput) and handles the video keys:
// Escape stops, Space pauses and resumes; with [GAME] extendedVideoKeys also
// Q (sound), Home (restart), cursor up/down (volume) and cursor right (skip).
#pragma once

#include "engine/audio/zBinkPlayer.h"

class oCBinkPlayer : public zCBinkPlayer {
public:
    // DirectInput scan codes of the video keys.
    static constexpr int kKeyEscape = 1, kKeySpace = 57, kKeyQ = 16, kKeyHome = 199, kKeyUp = 200, kKeyRight = 205,
                         kKeyDown = 208;

    explicit oCBinkPlayer(zTVideoSource source = nullptr);

    bool OpenFile(const zSTRING& fileName) override;
    bool BeginPlayback(int firstFrame) override;
    bool HandleEvents() override;
    // One key as the video keys take it; true when it acted on the playback
    // state (stop, pause, sound, volume).
    bool HandleKey(int key);

    bool GetExtendedKeys() const { return extendedKeys; }
    bool GetInputDisallowed() const { return inputDisallowed; }

private:
    bool extendedKeys = false;
    bool inputDisallowed = false;
};

// A game video player with the platform's decoder (for code that does not
// see the platform's decoder type).
oCBinkPlayer* NewGameVideoPlayer();
