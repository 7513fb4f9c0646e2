/*
 * Saves and restores a cutscene's settings and its play history, and turns the run limit into
 * text. Both classes read their entries back under the names they were written with, and share one
 * list of run behaviours and one range check for it. Names become upper case on loading and when a
 * history entry takes its name from a cutscene, so both sides use one spelling.
 */
#include "engine/camera/zCCSProps.h"

#include "engine/camera/zCCSCutscene.h"
#include "engine/foundation/zArchiver.h"

#include <string>

zCLASS_DEFINITION(zCCSProps, zCObject, 0, 3)
zCLASS_DEFINITION(zCCSPoolItem, zCObject, 0, 0)

namespace {

// Same names in the same order as zTCSRunBehaviour, so RUN_PERHOUR stands at position 2, its
// value; keep the two in step.
const char kRunBehaviours[] = "RUN_ALWAYS;RUN_TIMES;RUN_PERHOUR;RUN_PERDAY";

int ValidRunBehaviour(int value, int fallback) { return value >= RUN_ALWAYS && value <= RUN_PERDAY ? value : fallback; }

}  // namespace

// ---- properties -------------------------------------------------------------------------------

void zCCSProps::SetName(const zSTRING& newName) { name = newName.Upper(); }

void zCCSProps::WriteToArchive(zCArchiver& arc) {
    if (arc.IsSavegame()) arc.WriteString("name", name);
    // The playing field is not stored, so a freshly created object that is then loaded has it at 0
    // and CheckDistance applies the limit again.
    arc.WriteBool("globalCutscene", globalCutscene);
    arc.WriteBool("csLoop", csLoop);
    arc.WriteBool("hasToBeTriggerd", hasToBeTriggerd);
    arc.WriteFloat("distance", distance);
    arc.WriteFloat("range", range);
    arc.WriteInt("numLockedBlocks", numLockedBlocks);
    arc.WriteEnum("runBehaviour", kRunBehaviours, runBehaviour);
    arc.WriteInt("runBehaviourValue", runBehaviourValue);
    arc.WriteString("StageName", stageName);
    arc.WriteString("scriptFuncOnStop", scriptFuncOnStop);
}

void zCCSProps::ReadFromArchive(zCArchiver& arc) {
    if (arc.IsSavegame()) {
        zSTRING read;
        if (arc.ReadString("name", read)) SetName(read);
    }
    arc.ReadBool("globalCutscene", globalCutscene);
    arc.ReadBool("csLoop", csLoop);
    arc.ReadBool("hasToBeTriggerd", hasToBeTriggerd);
    arc.ReadFloat("distance", distance);
    arc.ReadFloat("range", range);
    arc.ReadInt("numLockedBlocks", numLockedBlocks);
    // Read into a local so that an out-of-range number never reaches the field: a 7 becomes
    // RUN_ALWAYS, which lifts the limit. If the read reports failure, the old behaviour stays.
    int behaviour = runBehaviour;
    if (arc.ReadEnum("runBehaviour", behaviour)) runBehaviour = ValidRunBehaviour(behaviour, RUN_ALWAYS);
    arc.ReadInt("runBehaviourValue", runBehaviourValue);
    arc.ReadString("StageName", stageName);
    arc.ReadString("scriptFuncOnStop", scriptFuncOnStop);
}

zSTRING zCCSProps::PrintDebugInfo() {
    const zSTRING value(std::to_string(runBehaviourValue));
    switch (runBehaviour) {
    case RUN_ALWAYS: return "RUN_ALWAYS";
    case RUN_TIMES: return value + " times";
    case RUN_PERHOUR: return value + " times per hour";
    case RUN_PERDAY: return value + " times per day";
    default: return "unknown";
    }
}

// ---- history entries ----------------------------------------------------------------------------

zCCSPoolItem::zCCSPoolItem(zCCutscene* cutscene) {
    zCCSProps* props = cutscene ? cutscene->GetProperties() : nullptr;
    // Assigns only the string base, so the counters and flags keep their initial values.
    if (props) zSTRING::operator=(props->GetName().Upper());
}

void zCCSPoolItem::WriteToArchive(zCArchiver& arc) {
    arc.WriteString("itemName", GetItemName());
    arc.WriteEnum("runBehaviour", kRunBehaviours, runBehaviour);
    arc.WriteInt("runBehaviourValue", runBehaviourValue);
    // Keeps a used-up limit used up after loading: with RUN_TIMES, a value of 2 and 2 plays,
    // IsAllowedToRun still tests 2 < 2.
    arc.WriteInt("numPlayed", numPlayed);
    arc.WriteInt("deactivated", deactivated);
    arc.WriteInt("flags", flags);
}

void zCCSPoolItem::ReadFromArchive(zCArchiver& arc) {
    zSTRING read;
    if (arc.ReadString("itemName", read)) zSTRING::operator=(read.Upper());
    int behaviour = runBehaviour;
    if (arc.ReadEnum("runBehaviour", behaviour)) runBehaviour = ValidRunBehaviour(behaviour, RUN_ALWAYS);
    arc.ReadInt("runBehaviourValue", runBehaviourValue);
    arc.ReadInt("numPlayed", numPlayed);
    arc.ReadInt("deactivated", deactivated);
    arc.ReadInt("flags", flags);
}
