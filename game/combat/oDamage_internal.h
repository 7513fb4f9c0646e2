// What the damage stages share among their source files: the damage trace,
// script constants, and the NPC services the stages call that the NPC core
// does not offer yet, in their least working form.
#pragma once

#include "engine/foundation/zString.h"

class oCNpc;
class zCScriptParser;
class zCVob;

namespace oDamageStage {

// With the damage debug switch on: one Info line of the trace, the four
// texts padded to 30, 30, 40 and 40 characters.
void Trace(const char* stage, const char* step, const char* label, const zSTRING& value);
zSTRING Num(float value);
zSTRING Num(int value);

// The game script, or null without a session.
zCScriptParser* GameParser();
// The script's integer constant of that name; `fallback` when it has none.
int ReadIntConstant(const char* name, int fallback);

}  // namespace oDamageStage

namespace oDamageStage {
// The script's minimal-damage constants, read on the first hit evaluation.
struct MinimalDamage {
    bool read = false;
    int damage = 0;
    int percent = 0;
};
MinimalDamage& MinimalDamageConstants();
}  // namespace oDamageStage
