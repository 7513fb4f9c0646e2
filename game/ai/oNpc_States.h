// oCNpc_States: the script-driven behaviour layer of an NPC.
//
// A state is a group of script functions named after it: the start function
// "ZS_<NAME>", the loop "ZS_<NAME>_LOOP" (0 keeps looping, anything else ends
// the state) and the end "ZS_<NAME>_END". The functions queue event messages
// for the NPC; the machine calls the next function only once the NPC's event
// queue has run dry. Every NPC (the player included) embeds one object.
//
// Two records: the current state and the queued one, which takes over on an
// idle step once the current record is no longer valid. A handful of
// built-in states have fixed ids -2..-6; a table of magic states also runs
// for the player. Refusals are silent: they return 0 and overwrite the
// shared last failure text.
//
// The routine (its entries, the current one, the route, the overlays) is
// the NPC's routine link (oCNpc, routine manager); the machine reads it
// there and writes its savegame keys from there.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"

#include <cstdint>

class oCItem;
class oCNpc;
class zCArchiver;
class zCBuffer;
class zCScriptParser;

// One AI state record.
struct oTNpcAIState {
    int32_t index = 0;  // start function; -1 when the script has none
    int32_t loop = 0;  // "_LOOP" function, -1 when absent
    int32_t end = 0;  // "_END" function, -1 when absent
    int32_t timeBehaviour = 0;
    float restTime = 0.0f;
    int32_t phase = -1;  // -1 start pending, 0 looping, 1 end pending, 2 finished
    int32_t valid = 0;
    zSTRING name;
    float stateTime = 0.0f;  // milliseconds spent looping
    int32_t prgIndex = -1;  // built-in id (-2..-6), 0 for a script state, -1 cleared
    int32_t isRtnState = 0;

    // Not valid, index -1, built-in id -1, phase -1, no name.
    void Clear();
    // The id other code sees: the built-in id below -1, else the index.
    int32_t GetID() const { return prgIndex < -1 ? prgIndex : index; }
};

class oCNpc_States {
public:
    // Built-in state ids.
    enum : int {
        NPC_AISTATE_ANSWER = -2,
        NPC_AISTATE_DEAD = -3,
        NPC_AISTATE_UNCONSCIOUS = -4,
        NPC_AISTATE_FADEAWAY = -5,
        NPC_AISTATE_FOLLOW = -6
    };
    static constexpr int kNumMagicStates = 9;
    static const char* const kMagicStateNames[kNumMagicStates];
    // Perception interval set at each state start, milliseconds.
    static constexpr float kStatePerceptionInterval = 5000.0f;

    oCNpc_States();
    virtual ~oCNpc_States();
    oCNpc_States(const oCNpc_States&) = delete;
    oCNpc_States& operator=(const oCNpc_States&) = delete;

    void SetOwner(oCNpc* owner) { npc = owner; }
    // Ends talk and cutscenes and lets the script context go; the owner is
    // forgotten (its destructor calls this first).
    void ReleaseOwner();
    oCNpc* GetOwner() const { return npc; }

    // ---- starting and stepping ------------------------------------------------------------
    // Queues the state (a script function index, or a built-in id -2..-6),
    // ends (endCurrent) or interrupts the current one and runs one step at
    // once when the NPC is awake in a world. A function not named "ZS_..."
    // runs once at once with SELF bound and changes nothing else.
    int BeginState(int state, bool endCurrent, bool isRoutineState);
    // BeginState for the function of that name (no routine state); 0 when the
    // name has no symbol.
    int StartStateByName(const zSTRING& functionName, bool endCurrent);
    // One step of the machine (once per frame, from the human AI).
    int DoAIState();
    // For the player's human AI: whether a forced state owns the player.
    bool CanPlayerUseAIState();

    // ---- queries ------------------------------------------------------------------------------
    bool IsRunningState(int stateId) const;
    int GetCurrentStateID() const;
    bool HasNamedState() const { return curState.valid && !curState.name.IsEmpty(); }
    int GetTimeInState() const;
    void SetTimeInState(int seconds);
    int GetLastAIState() const { return lastAIState; }
    // The state that ran before the current one.
    int QueryLastState() const { return lastAIState; }
    // The state function of the NPC's current routine entry; -1 without one.
    int QueryRoutineState() const;
    bool IsRoutineActive() const;
    bool IsInRoutine() const { return curState.valid && curState.isRtnState; }
    const oTNpcAIState& GetCurrentState() const { return curState; }
    const oTNpcAIState& GetNextState() const { return nextState; }
    // Both records not valid (index -1, built-in id -1, phase -1, no name).
    void ClearAIStates();
    // Forgets the running state's record (the next one stays).
    void ClearCurrentState() { curState.Clear(); }

    // ---- routine states ---------------------------------------------------------------------
    int EnterRoutineState(bool force);
    int StartRoutineState(bool force);
    void EndTalkAndCutscene();

    // ---- script context ---------------------------------------------------------------------
    void SetParserInstanceNpc(int symbolIndex, oCNpc* other);
    void SetParserInstanceItem(oCItem* item);
    void ClearParserReferences();
    oCNpc* GetParserOther() const { return parOther; }
    oCNpc* GetParserVictim() const { return parVictim; }
    oCItem* GetParserItem() const { return parItem; }

    // ---- cutscenes ------------------------------------------------------------------------------
    // Hand the output unit or cutscene to the world's cutscene player (the
    // cutscene system installs the handler; nothing without one).
    void PlayOutputUnit(int outputUnit);
    void StartCutscene(const zSTRING& cutsceneName);
    using zTOutputUnitPlayer = void (*)(oCNpc& npc, int outputUnit);
    using zTCutsceneStarter = void (*)(oCNpc& npc, const zSTRING& name);
    static void SetCutsceneHandlers(zTOutputUnitPlayer unitPlayer, zTCutsceneStarter starter);

    // ---- debug ----------------------------------------------------------------------------------
    zSTRING GetStateDebugText();
    static zSTRING GetLastFailureText() { return s_lastFailure; }

    // ---- archive --------------------------------------------------------------------------------
    virtual void WriteToArchive(zCArchiver& arc);
    virtual void ReadFromArchive(zCArchiver& arc);
    virtual void PackState(zCBuffer& buffer);
    virtual void UnpackState(zCBuffer& buffer);

    // Forgets the process-wide caches (symbol indices, magic-state table) and
    // the last failure text: a new script, a new game, a test.
    static void ResetProcessState();
    // The symbol index of the function of a magic state, or of nothing.
    static bool IsMagicState(int functionIndex);

    // ---- routine fields of the savegame ----------------------------------------------------------
    // The routine itself (entries, current entry, route, overlays, state
    // position) is the NPC's routine link on oCNpc; the machine reads it
    // there. These are the machine's own.
    int32_t walkmode_routine = 0;
    int32_t weaponmode_routine = 0;
    int32_t startNewRoutine = 0;
    int32_t aiStateDriven = 0;

    // Clears the valid flag of the current and/or the queued record (the
    // routine manager's restart); nothing else of them changes.
    void InvalidateStates(bool current, bool next);
    // The state the NPC runs or is about to run: the queued record's start
    // function when one is queued, else the current one's; 0 without either.
    int GetRunningStateFunc() const;

private:
    // Fills the record for the state; false when the id is refused.
    bool FillState(oTNpcAIState& record, int state, const zSTRING& name, int builtinId) const;
    void ResolveFunctions(oTNpcAIState& record) const;
    void ReadStateRecord(zCArchiver& arc, const char* prefix, oTNpcAIState& record, bool reportMissing);
    bool IsHeldByCutscene() const;
    bool IsPlayer() const;
    void BindScriptContext(zCScriptParser& parser);
    int CallFunction(zCScriptParser& parser, int index);
    static void FillProcessCaches(zCScriptParser& parser);

    oCNpc* npc = nullptr;
    oTNpcAIState curState;
    oTNpcAIState nextState;
    int32_t lastAIState = 0;
    oCNpc* parOther = nullptr;  // one reference
    oCNpc* parVictim = nullptr;  // one reference
    oCItem* parItem = nullptr;  // one reference

    static zSTRING s_lastFailure;
    static int s_otherIndex;
    static int s_victimIndex;
    static int s_itemIndex;
    static int s_magicStates[kNumMagicStates];
    static zTOutputUnitPlayer s_unitPlayer;
    static zTCutsceneStarter s_cutsceneStarter;
};
