// zCCSCutsceneContext: one play of a cutscene or an output unit. A context
// knows whether it may run (the run limit of its history entry), where it is
// staged, the block clock, and runs the play check the cutscene player calls
// a few times per second: distance and trigger checks, casting the roles,
// starting, resuming, advancing over time, interrupting and stopping, each
// with a recorded reason. When a cutscene stops, its script function runs.
//
// Made by name from a cutscene file below DIR_CUTSCENES (plain file names
// only), from a library block as an output unit, or from a cutscene whose
// blocks it shares (not owned in the last two cases).
//
// Archive form: the cutscene's; in savegames also "isCutscene", then
// "allowedToPlay" (cutscenes) or "reference" (output units), "actualBlock",
// "alt_stage", "stage", "wasTriggered". A context read from a savegame
// resumes its current block from its beginning.
#pragma once

#include "engine/camera/zCCSCutscene.h"

class zCCSPlayer;
class zCCSPoolItem;
class zCScriptBlock;
class zCWorld;

class zCCSCutsceneContext : public zCCutscene {
    zCLASS_DECLARATION(zCCSCutsceneContext)
public:
    // Outcome of the last play check.
    enum zTPlayReason {
        zCS_REASON_STARTED = 0,
        zCS_REASON_STOPPED = 1,
        zCS_REASON_INTERRUPTED = 2,
        zCS_REASON_RESUMED = 3,
        zCS_REASON_PENDING = 4,
        zCS_REASON_START_FAILED = 6,
        zCS_REASON_RESUME_FAILED = 7,
        zCS_REASON_DISTANCE = 8,
        zCS_REASON_RUN_LIMIT = 9,
        zCS_REASON_NO_TRIGGER = 10,
        zCS_REASON_ROLES = 11,
    };
    // startTime values that are no time.
    static constexpr float zCS_NOT_STARTED = -1.0f;
    static constexpr float zCS_INTERRUPTED = -2.0f;
    static constexpr float zCS_HALTED = -3.0f;

    // Loaded, without file (the class registry's form).
    zCCSCutsceneContext();
    // Reads DIR_CUTSCENES + name (name with its extension); a Fault when the
    // name is empty, not a plain file name or the file cannot be read.
    explicit zCCSCutsceneContext(const zSTRING& name);
    // As an output unit: the block is the only child. Otherwise the block is
    // a cutscene whose child entries are shared; the context then has no
    // properties until the caller gives it a copy.
    zCCSCutsceneContext(zCCSBlock* block, int reference, bool asOutputUnit);
    ~zCCSCutsceneContext() override;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    std::vector<zCVob*> HeldVobs() const override;

    bool AddMainRole(zCVob* vob) override;
    bool StartPlay() override;
    void Stop() override;
    void Interrupt() override;
    bool IsCutscene() override { return isCutscene != 0; }
    bool IsFinished() override;
    void PrintDebugInfo(const zSTRING& topic) override;
    zCVob* GetStage() override { return stage ? stage : altStage; }
    zCVob* GetPlayerVob(zCVob* referenceVob) override;
    void PrepareBlock() override;

    // Replaces the history entry; an entry given to a context without
    // content is used up. Returns loaded (0 without entry).
    virtual int SetPoolItem(zCCSPoolItem* item);
    // The vob the cutscene was started for; loads the stage there.
    virtual void SetAltStage(zCVob* vob);
    // The play check and step for the position (x, y, z) of the viewer.
    virtual bool CheckPlay(float x, float y, float z);
    // Stops playing for good: every later check answers false.
    virtual void Halt();
    // Casts the roles again; a failure while running interrupts or stops.
    virtual bool RecheckRoles(int& roleReason);
    virtual bool IsRunning() { return startTime >= 0.0f && !IsFinished(); }
    virtual bool IsOutputUnit() { return isCutscene == 0; }

    void SetTriggered() { wasTriggered = 1; }
    // Output units only: the single child becomes the block.
    void SetOutputUnitBlock(zCCSBlock* block);
    // The properties' name equals name exactly.
    bool HasName(const zSTRING& name) const;
    bool IsLooping() const;
    // The properties' name (empty without properties).
    zSTRING GetContextName() const;

    int GetReason() const { return reason; }
    int IsAllowedToPlay() const { return allowedToPlay; }
    void SetAllowedToPlay(int on) { allowedToPlay = on; }
    bool IsLoaded() const { return loaded != 0; }
    int GetReference() const { return reference; }
    zCCSPoolItem* GetPoolItem() const { return poolItem; }
    zCVob* GetAltStage() const { return altStage; }
    float GetStartTime() const { return startTime; }
    float GetLastTime() const { return lastTime; }
    bool WasTriggered() const { return wasTriggered != 0; }
    // The player that runs the context (null when not registered).
    zCCSPlayer* GetPlayer() const;

    // Blocks the creation of new contexts by name; returns the previous value.
    static int SetPlayDisabled(int disabled);
    static int IsPlayDisabled() { return playDisabled; }
    // The debug name of a reason code.
    static zSTRING ReasonName(int code);
    // Approximate distance of the difference (dx, dy, dz): 15/16 of the
    // largest part plus 3/8 of the other two.
    static float ApproxDistance(float dx, float dy, float dz);

    // The script data block of a vob the stop function binds as SELF; the
    // game installs it (null: no binding).
    using zTScriptBlockOf = zCScriptBlock* (*)(zCVob* vob);
    static void SetScriptBlockOf(zTScriptBlockOf function) { scriptBlockOf = function; }

private:
    void InitFields();
    // The script function scriptFuncOnStop with the cutscene's name, SELF
    // bound to the main role vob.
    void CallStopFunction(zCWorld* world, const zSTRING& function, const zSTRING& name, zCVob* self);
    void SetStage(zCVob* vob);
    float Now() const;

    int reason = zCS_REASON_PENDING;
    int allowedToPlay = 1;
    zCVob* altStage = nullptr;  // one reference
    int wasTriggered = 0;
    int isCutscene = 1;
    int loaded = 0;
    int reference = -1;
    zCVob* stage = nullptr;  // one reference
    zCCSPoolItem* poolItem = nullptr;  // one reference
    // The library block or cutscene whose blocks the context plays: held, so
    // they outlive the context even when the library or the caller lets go.
    zCCSBlock* sharedBlocks = nullptr;  // one reference
    float startTime = zCS_NOT_STARTED;
    float lastTime = 0.0f;

    static int playDisabled;
    static zTScriptBlockOf scriptBlockOf;
};
