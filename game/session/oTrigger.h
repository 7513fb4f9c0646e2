// The game's triggers: one that calls a script function when it fires, and
// one that carries the name of another world and a start object.
#pragma once

#include "engine/world/zVobMisc.h"

class oCTriggerScript : public zCTrigger {
    zCLASS_DECLARATION(oCTriggerScript)
public:
    oCTriggerScript() = default;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // Triggers the target, binds SELF to an NPC instigator (else to nothing),
    // OTHER and ITEM to nothing, and calls the script function.
    void SendTriggerToTarget(zCVob* instigator) override;
    void SendUntriggerToTarget(zCVob* instigator) override;

    zSTRING scriptFunc;
};

// Carries the player into another world: fired by the player it asks the
// session for a level change to its world and start object.
class oCTriggerChangeLevel : public zCTrigger {
    zCLASS_DECLARATION(oCTriggerChangeLevel)
public:
    oCTriggerChangeLevel() = default;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void SendTriggerToTarget(zCVob* instigator) override;
    void SendUntriggerToTarget(zCVob* instigator) override;

    void SetLevelName(const zSTRING& level, const zSTRING& startVob) {
        levelName = level;
        startVobName = startVob;
    }
    const zSTRING& GetLevelName() const { return levelName; }
    const zSTRING& GetStartVobName() const { return startVobName; }

private:
    zSTRING levelName;
    zSTRING startVobName;
};
