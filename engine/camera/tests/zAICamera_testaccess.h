// Gives tests a camera script of their own in place of the one the camera AI
// reads at its first mode switch, and a look at the dialogue presets.
#pragma once

#include "engine/camera/zAICamera.h"
#include "engine/script/zParser.h"

struct zCAICameraTestAccess {
    // The parser stays the caller's; null lets the camera AI read its own again.
    static void UseScriptParser(zCScriptParser* preset) {
        if (zCAICamera::ownsParser) delete zCAICamera::parser;
        zCAICamera::parser = preset;
        zCAICamera::ownsParser = false;
        zCAICamera::camSysInitPending = 1;
    }
    static const zCArray<zCCSCamera*>& DialogPresets() { return zCAICamera::DialogPresets(); }
};
