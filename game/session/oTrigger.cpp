/*
 * Adds two trigger classes on top of zCTrigger, each storing its own strings after the base
 * class's archive data. The script trigger passes the event on to its target first and then calls
 * a script function by name. The level trigger overrides firing with an empty body, so not even
 * the base class's target is triggered; its untrigger still goes through the base.
 */
#include "game/session/oTrigger.h"

#include "engine/foundation/zArchiver.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

zCLASS_DEFINITION(oCTriggerScript, zCTrigger, 0, 0)
zCLASS_DEFINITION(oCTriggerChangeLevel, zCTrigger, 0, 0)

void oCTriggerScript::WriteToArchive(zCArchiver& arc) {
    zCTrigger::WriteToArchive(arc);
    arc.WriteString("scriptFunc", scriptFunc);
}

void oCTriggerScript::ReadFromArchive(zCArchiver& arc) {
    zCTrigger::ReadFromArchive(arc);
    arc.ReadString("scriptFunc", scriptFunc);
}

void oCTriggerScript::SendTriggerToTarget(zCVob* instigator) {
    zCTrigger::SendTriggerToTarget(instigator);
    // Without a game there is no parser; the target has been triggered all the same.
    if (!ogame) return;
    zCScriptParser& parser = ogame->GetGameParser();
    oCNpc* npc = zDYNAMIC_CAST<oCNpc>(instigator);
    // The bindings must be set before the call, and null clears what an earlier call may have
    // left.
    parser.BindInstance("SELF", npc ? npc->GetScriptBlock() : nullptr);
    parser.BindInstance("OTHER", nullptr);
    parser.BindInstance("ITEM", nullptr);
    parser.CallScriptFunctionByName(scriptFunc);
}

void oCTriggerScript::SendUntriggerToTarget(zCVob* instigator) { zCTrigger::SendUntriggerToTarget(instigator); }

void oCTriggerChangeLevel::WriteToArchive(zCArchiver& arc) {
    zCTrigger::WriteToArchive(arc);
    arc.WriteString("levelName", levelName);
    arc.WriteString("startVobName", startVobName);
}

void oCTriggerChangeLevel::ReadFromArchive(zCArchiver& arc) {
    zCTrigger::ReadFromArchive(arc);
    arc.ReadString("levelName", levelName);
    arc.ReadString("startVobName", startVobName);
}

void oCTriggerChangeLevel::SendTriggerToTarget(zCVob* /*instigator*/) {
    // Firing does nothing: the two names are only kept. Worlds change by a
    // new game, a savegame's load and the console.
}

void oCTriggerChangeLevel::SendUntriggerToTarget(zCVob* instigator) { zCTrigger::SendUntriggerToTarget(instigator); }
