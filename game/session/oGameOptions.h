// The game's options around the menus: which video modes the options menu
// offers, how texture detail maps to the texture size limit and back, the
// view distance, object far clipping and mouse scale the settings give, and
// the functions the menu script calls.
#pragma once

#include "engine/foundation/zString.h"

class zCScriptParser;

namespace ogame_options {

// Offered when the depth is 16 or 32, the size at least 800 x 600 and, unless
// extended, at most 1600 x 1200 with a width-to-height ratio from 1.3 up to
// (not including) 1.4.
bool IsVideoModeOffered(int width, int height, int bpp, bool extended);
// [VIDEO] zTexMaxSize to [INTERNAL] texDetailIndex.
float TextureDetailOfSize(int size);
// [INTERNAL] texDetailIndex (clamped to 0..1) to the texture size limit.
int TextureSizeOfDetail(float detail);
// The sky's far-plane scale of a [PERFORMANCE] sightValue (0.2 .. 3.0).
float FarPlaneScaleOfSight(int sightValue);
// The world's object far-clip scale of [ENGINE] zVobFarClipZScale.
float VobFarClipScale(float zVobFarClipZScale);
// The mouse scale of [GAME] mouseSensitivity.
float MouseScaleOfSensitivity(float sensitivity);

}  // namespace ogame_options

// Registers the menu script's functions ("Update_ChoiceBox", "Apply_Options_*",
// "PlayVideo") with the menu parser.
void RegisterMenuScriptFunctions(zCScriptParser& parser);
// The script function "PlayVideo" (file name): plays the video through the
// game manager and answers 1 when there is a video player, else 0. The menu
// parser and the game parser register this one handler.
int ScriptPlayVideo();
// The start-up's performance detection.
void DetectPerformance();

// Settings the option application stores for the game code that reads them.
struct oTGameSettings {
    int bloodDetail = 0;  // 0..3
    float speechReverbLevel = 2.0f;
    int highlightMeleeFocus = 0;
    bool highlightInteractFocus = false;
    bool skyEffects = true;
    int lookAroundDirection = 1;  // -1 while [GAME] camLookaroundInverse is on
    bool subTitles = true, subTitlesPlayer = true, subTitlesAmbient = true, subTitlesNoise = true;
    bool usePotionKeys = true;
    bool useQuickSaveKeys = false;
};
oTGameSettings& GameSettings();
