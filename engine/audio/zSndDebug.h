// The sound system's developer tools: the on-screen list of the sounds that
// are playing ("ZTOGGLE SHOWSOUNDS"), and the console editors of the sound
// system preferences ("EDIT SOUNDSYSPREFS") and of one sound script instance
// ("EDIT SOUND name") whose changes apply to the playing sounds at once.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/world/zWorld.h"

#include <vector>

class zCSndSys_MSS;
class zCConsole;
struct zTSfxVariant;

// One line of the sound display in the screen view's virtual units.
struct zTSndDebugLine {
    int x = 0;
    int y = 0;
    zSTRING text;
};

// Draws the sound display once per frame while registered with a world.
class zCSndDebugCallback : public zCWorldPerFrameCallback {
public:
    void DoWorldPerFrameCallback(zCWorld* world, zCViewCamera* camera) override;
    static zCSndDebugCallback s_instance;
};

// The lines of the display for the sound system's playing sounds.
std::vector<zTSndDebugLine> zSndDebugComposeDisplay(zCSndSys_MSS& system);
// Registers the display with the listener's world (on) or removes it (off);
// without a listener or world nothing is registered.
void zSndDebugSetDisplay(zCSndSys_MSS& system, bool on);
// The console handler of "EDIT SOUNDSYSPREFS" and "EDIT SOUND name"; 0 for
// every other line (and for "EDIT SOUND" without a name).
int zSndDebugEvalEditCommand(const zSTRING& line, zSTRING& reply);
// The editors made by the commands (null before their first use).
zCConsole* zSndDebugGetPrefsEditor();
zCConsole* zSndDebugGetSoundEditor();
// The variant the sound editor edits.
zTSfxVariant& zSndDebugGetScratchVariant();
// Applies the scratch variant to every playing sound of its instance (the
// sound editor's change handler).
void zSndDebugApplyScratchVariant();
// Deletes the editors (sound system shutdown).
void zSndDebugRelease();
