// The properties of a cutscene and the history entries of the cutscene pool.
//
// zCCSProps: name, flags, distance limits, locked blocks, run limit, stage
// file and the script function called at the stop; its checks decide which
// vobs may play a role (the game overrides them). Archive form: "name" (only
// in savegames), "globalCutscene", "csLoop", "hasToBeTriggerd", "distance",
// "range", "numLockedBlocks", "runBehaviour" (enum), "runBehaviourValue",
// "StageName", "scriptFuncOnStop".
//
// zCCSPoolItem: how often one cutscene ran in the current period and whether
// it is used up. Archive form: "itemName" (upper-cased on reading),
// "runBehaviour", "runBehaviourValue", "numPlayed", "deactivated", "flags".
#pragma once

#include "engine/foundation/zObject.h"

class zCCSRole;
class zCCutscene;
class zCVob;

enum zTCSRunBehaviour {
    RUN_ALWAYS = 0,
    RUN_TIMES = 1,
    RUN_PERHOUR = 2,
    RUN_PERDAY = 3
};

class zCCSProps : public zCObject {
    zCLASS_DECLARATION(zCCSProps)
public:
    zCCSProps() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // Asked before a vob is bound to a role: CheckRole here.
    virtual bool AcceptRole(zCCSRole* role, zCVob* vob) { return CheckRole(role, vob); }
    // Asked for every bound role vob on every play check.
    virtual bool CheckRole(zCCSRole* role, zCVob* vob) {
        (void)role, (void)vob;
        return true;
    }
    // 2: a refused role makes the cutscene wait (interrupt), not stop.
    virtual int RoleCheckFailReason() { return 2; }
    // The main role's distance to the player; passes while playing.
    virtual bool CheckDistance(float d) { return playing || distance < 0.0f || distance >= d; }
    // A candidate's distance to the stage vob.
    virtual bool CheckRange(float d) { return range < 0.0f || range >= d; }
    // The run limit as text ("RUN_ALWAYS", "3 times per hour", ...).
    virtual zSTRING PrintDebugInfo();

    const zSTRING& GetName() const { return name; }
    // Stored upper case.
    void SetName(const zSTRING& newName);
    bool IsGlobal() const { return globalCutscene != 0; }
    bool IsLooping() const { return csLoop != 0; }
    bool HasToBeTriggered() const { return hasToBeTriggerd != 0; }
    // The skip test's view: the low 16 bits as a signed number.
    int GetNumLockedBlocks() const { return static_cast<int16_t>(numLockedBlocks & 0xFFFF); }

    zSTRING name;
    int csLoop = 0;
    int globalCutscene = 0;
    float distance = 500.0f;
    int hasToBeTriggerd = 0;
    float range = 2000.0f;
    int playing = 0;
    int numLockedBlocks = 0;
    zSTRING stageName;
    zSTRING scriptFuncOnStop;
    int runBehaviour = RUN_ALWAYS;
    int runBehaviourValue = 0;
};

// The history entry of one cutscene; the entry is its name.
class zCCSPoolItem : public zCObject, public zSTRING {
    zCLASS_DECLARATION(zCCSPoolItem)
public:
    enum {
        zCS_FLAG_RUNNING = 1,
        zCS_FLAG_STARTED = 2
    };

    zCCSPoolItem() = default;
    // Named after the cutscene's properties (empty without).
    explicit zCCSPoolItem(zCCutscene* cutscene);
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    const zSTRING& GetItemName() const { return *this; }
    void SetRunBehaviour(int behaviour, int value) {
        runBehaviour = behaviour;
        runBehaviourValue = value;
    }
    // RUN_ALWAYS, or fewer runs than allowed in this period.
    bool IsAllowedToRun() const { return runBehaviour == RUN_ALWAYS || numPlayed < runBehaviourValue; }
    // RUN_TIMES: used up once played as often as allowed.
    void UpdateDeactivation() {
        if (runBehaviour == RUN_TIMES && numPlayed >= runBehaviourValue) deactivated = 1;
    }
    // Counts one run in the period and in total.
    void CountPlay() {
        ++numPlayed;
        ++totalPlayed;
    }
    void SetFlags(int mask) { flags |= mask; }
    void ClearFlags(int mask) { flags &= ~mask; }
    bool TestFlags(int mask) const { return (flags & mask) == mask; }

    int deactivated = 0;
    int runBehaviourValue = 0;
    int runBehaviour = RUN_ALWAYS;
    int numPlayed = 0;
    int totalPlayed = 0;  // not archived
    int flags = 0;
};
