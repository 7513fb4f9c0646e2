// The value consoles: three secondary consoles that list tuning values of
// the running game line by line and let a developer change them in place.
// The AI console holds the spawn and NPC processing intervals, the species
// console the player's movement limits, turn speed, blood and swim values,
// the combat console three aiming angles. Each kind exists at most once; it
// is built anew (from the current values) every time it is opened.
#pragma once

#include "engine/foundation/zString.h"

class zCConsole;

namespace oValueConsoles {

enum oTKind : int {
    CONSOLE_AI = 0,
    CONSOLE_SPECIES = 1,
    CONSOLE_COMBAT = 2,
    kNumKinds = 3,
};

// The console of that kind, null before it was first opened.
zCConsole* Get(oTKind kind);
// Destroys the three consoles (the end of the session, tests).
void DestroyAll();

// Every frame while the species console is shown: its lines of the player's
// movement values show the live values, and it redraws itself.
void RedrawSpecies();

// The combat console's angles (degrees), edited in place and read by no one
// else yet.
struct oTCombatAngles {
    int upAngle = 45;
    int sideAngle = 30;
    int meleeHeading = 40;
};
oTCombatAngles& CombatAngles();

// The base-AI switch of the AI console (initially on).
bool IsBaseAIEnabled();

}  // namespace oValueConsoles
