// zCCSPlayer: runs the cutscenes and output units of one world. It keeps the
// registered contexts (newest first), lets each check and advance itself
// every 250 ms of frame time, resets the history pool's hourly and daily run
// limits when the game hour or day changes, starts contexts (cutscenes by
// name or from a cutscene object, output units by library index) and stops
// them on request. zCCSDebugger is the small interface of debug hooks it
// implements.
//
// Savegame form (nothing in other archives): "lastProcessDay",
// "lastProcessHour", "playListCount", then "playContext<i>" per context.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/world/zWorld.h"

#include <list>
#include <vector>

class zCCSBlockBase;
class zCCSCutsceneContext;
class zCCSManager;
class zCCutscene;
class zCScriptParser;
class zCView;
class zCVob;

class zCCSDebugger {
public:
    virtual ~zCCSDebugger() = default;
    virtual void DebugBeginSync(int value);
    virtual void DebugBlockStarted(zCCSBlockBase* block);
    virtual void DebugBlockFinished(zCCSBlockBase* block);
    virtual void DebugError(zCCSBlockBase* block, const zSTRING& text);
    virtual void DebugWarning(zCCSBlockBase* block, const zSTRING& text);
    // Two spare hooks for a debugger's own use.
    virtual void DebugHook6(int value);
    virtual void DebugHook7(int value);
    void SetForwardTo(zCCSDebugger* debugger) { forwardTo = debugger; }
    const std::vector<zCCSBlockBase*>& GetStartedBlocks() const { return startedBlocks; }

protected:
    std::vector<zCCSBlockBase*> startedBlocks;
    int currentSync = 0;
    zCCSDebugger* forwardTo = nullptr;
};

// What the player needs of the session that owns its world; the session
// installs it (without it the time is day 0, 00:00 and the viewer at the
// origin).
struct zTCSSessionAccess {
    void (*getWorldTime)(zCWorld* world, int& day, int& hour, int& minute) = nullptr;
    bool (*getViewerPosition)(zCWorld* world, zVECTOR3& position) = nullptr;
    zCScriptParser* (*getScriptParser)(zCWorld* world) = nullptr;
};

class zCCSPlayer : public zCCSPlayerBase, public zCCSDebugger {
    zCLASS_DECLARATION(zCCSPlayer)
public:
    // Milliseconds of frame time between two passes over the contexts.
    static constexpr float PROCESS_INTERVAL = 250.0f;

    zCCSPlayer() = default;
    // Stops every cutscene and releases the contexts.
    ~zCCSPlayer() override;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    virtual zCCSCutsceneContext* NewOutputUnitContext(int index);
    virtual zCCSCutsceneContext* PlayOutputUnit(int index, zCVob* vob);
    virtual zCCSCutsceneContext* StartCutscene(zCCutscene* cutscene, zCVob* vob, zSTRING name);
    virtual zCCSCutsceneContext* StartCutsceneByName(zSTRING& name, zCVob* vob);
    virtual void OnContextStopped(zCCSCutsceneContext* context);
    void StopAndUnregister() override;
    virtual int StopAllCutscenes(zCVob* vob);
    virtual int StopAllOutputUnits(zCVob* vob);
    virtual void InsertContext(zCCSCutsceneContext* context);
    virtual void RemoveContext(zCCSCutsceneContext* context);
    virtual void OnCSTrigger(const zSTRING& name, zCVob* vob);
    virtual void OnCSUntrigger(const zSTRING& name, zCVob* vob);
    virtual void SetWorld(zCWorld* newWorld) { world = newWorld; }
    virtual void SetOwnerManager(zCCSManager* manager) { ownerManager = manager; }
    void ProcessFrame() override;
    virtual void ProcessContext(zCCSCutsceneContext* context, const zVECTOR3& position);
    virtual void ProcessList(const zVECTOR3& position, int day, int hour, int minute);

    void DebugBeginSync(int value) override;
    void DebugBlockStarted(zCCSBlockBase* block) override;
    void DebugBlockFinished(zCCSBlockBase* block) override;
    void DebugError(zCCSBlockBase* block, const zSTRING& text) override;
    void DebugWarning(zCCSBlockBase* block, const zSTRING& text) override;
    void DebugHook6(int value) override;
    void DebugHook7(int value) override;

    // The context whose properties carry the name, upper-cased; null when
    // none.
    zCCSCutsceneContext* FindContextByName(const zSTRING& name) const;
    // The context whose properties are named name exactly (same case).
    zCCSCutsceneContext* FindContextByExactName(const zSTRING& name) const;
    // The first context whose main role vob is vob.
    zCCSCutsceneContext* FindContextByMainRoleVob(zCVob* vob) const;
    // A running context with global properties.
    zCCSCutsceneContext* FindRunningGlobalCutscene() const;
    // The on-screen list of running cutscenes: a view below the top of the
    // screen, made on first use, shown or hidden.
    void ToggleDebugList();
    void ToggleListView() { ToggleDebugList(); }
    bool IsListShown() const { return showList != 0; }
    // Writes the contexts' debug information on topic ("", "STATES", "PROPS",
    // "HISTORY") to the log between divider lines.
    void PrintList(const zSTRING& topic);

    zCWorld* GetWorld() const { return world; }
    zCCSManager* GetOwnerManager() const { return ownerManager; }
    const std::list<zCCSCutsceneContext*>& GetPlayList() const { return playList; }
    int GetLastProcessDay() const { return lastProcessDay; }
    int GetLastProcessHour() const { return lastProcessHour; }
    float GetTimeSinceProcess() const { return timeSinceProcess; }
    int GetProcessIndex() const { return processIndex; }

    static void SetSessionAccess(const zTCSSessionAccess& access) { sessionAccess = access; }
    static const zTCSSessionAccess& GetSessionAccess() { return sessionAccess; }
    // The game script parser of the world's session (null without).
    static zCScriptParser* ScriptParserOf(zCWorld* world);

protected:
    // Stops the contexts (all, or those of vob; output units only) from the
    // last to the first; answers the count.
    int StopContexts(zCVob* vob, bool outputUnitsOnly);
    // The library index an output unit's name carries, 0 for other names.
    static int UnitIndexOf(zCCSCutsceneContext* context);

    int lastProcessDay = 0;
    int lastProcessHour = 0;
    std::list<zCCSCutsceneContext*>::iterator processCursor;
    bool cursorValid = false;
    int processIndex = 0;
    int showList = 0;
    zCView* listView = nullptr;  // owned
    float timeSinceProcess = 0.0f;
    std::list<zCCSCutsceneContext*> playList;  // one reference each
    zCCSManager* ownerManager = nullptr;
    zCWorld* world = nullptr;

    static zTCSSessionAccess sessionAccess;
};
