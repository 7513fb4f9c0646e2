// Test access to what the sound and music systems take at construction in
// place of their own: an output without hardware (mixed by the caller with
// plat::sound::Render), a script parser that already holds the script, and
// a music back end of the test's own.
#pragma once

#include "engine/audio/zMusic_DM.h"
#include "engine/audio/zSndMSS.h"

#include <memory>
#include <utility>

struct zCSndSys_MSSTestAccess {
    static void SetLoopbackOutput(bool on) { zCSndSys_MSS::loopbackOutput = on; }
    // Not owned; null: the system compiles or loads its own.
    static void UseScriptParser(zCScriptParser* parser) { zCSndSys_MSS::presetParser = parser; }
};

struct zCMusicSys_DirectMusicTestAccess {
    static void UseBackend(std::unique_ptr<plat::music::Backend> backend) {
        zCMusicSys_DirectMusic::nextBackend = std::move(backend);
    }
    // Not owned; null: the system compiles or loads its own.
    static void UseScriptParser(zCScriptParser* parser) { zCMusicSys_DirectMusic::presetParser = parser; }
};
