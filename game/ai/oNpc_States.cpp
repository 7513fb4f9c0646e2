/*
 * Runs an NPC's scripted behaviour as a small machine of two records, a current state and a queued
 * one. BeginState fills the queued record and marks the current one as ending or broken off.
 * DoAIState waits for an idle event queue, moves the queued record into place and calls its start,
 * loop and end functions by phase. Routine states go from EnterRoutineState through
 * StartRoutineState to BeginState, which may step the machine again at once. Symbol indices are
 * cached for the whole process, so FillProcessCaches has to run before code that compares against
 * them.
 */
#include "game/ai/oNpc_States.h"

#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSCutscene.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oRtnManager.h"

zSTRING oCNpc_States::s_lastFailure;
int oCNpc_States::s_otherIndex = -1;
int oCNpc_States::s_victimIndex = -1;
int oCNpc_States::s_itemIndex = -1;
// Slot 0 doubles as the marker for a table still to be filled: while it is -1, FillProcessCaches
// looks up all nine names.
int oCNpc_States::s_magicStates[kNumMagicStates] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
oCNpc_States::zTOutputUnitPlayer oCNpc_States::s_unitPlayer = nullptr;
oCNpc_States::zTCutsceneStarter oCNpc_States::s_cutsceneStarter = nullptr;

const char* const oCNpc_States::kMagicStateNames[kNumMagicStates] = {"ZS_ASSESSMAGIC",
                                                                     "ZS_ASSESSSTOPMAGIC",
                                                                     "ZS_MAGICFREEZE",
                                                                     "ZS_SHORTZAPPED",
                                                                     "ZS_ZAPPED",
                                                                     "ZS_PYRO",
                                                                     "ZS_MAGICSLEEP",
                                                                     "",
                                                                     ""};

namespace {

// The cutscene context of the NPC's world that plays with the NPC in it.
zCCSCutsceneContext* ContextOfNpcInWorld(oCNpc* npc) {
    // Each link may be missing: no NPC, no home world, or a cutscene player of another type all
    // give null, which callers take as no cutscene.
    zCWorld* world = npc ? npc->GetHomeWorld() : nullptr;
    auto* player = world ? zDYNAMIC_CAST<zCCSPlayer>(world->GetCutscenePlayer()) : nullptr;
    return player ? player->FindContextByMainRoleVob(npc) : nullptr;
}

// A looping routine state whose entry carries a routine cutscene starts it
// through the world's cutscene player, unless it runs already or was
// started without this routine.
void CheckRoutineCutscene(oCNpc* npc, const oTNpcAIState& curState) {
    // Phase 0 means the start function has already run, so the cutscene is tried from the step
    // that ran it and again on later steps. The flag tests below keep those repeats from starting
    // it twice.
    if (!npc || !curState.valid || curState.phase != 0 || !curState.isRtnState || !npc->GetHomeWorld()) return;
    oCRtnEntry* entry = npc->rtnNow;
    oCRtnCutscene* cutscene = entry ? entry->cutscene : nullptr;
    if (!cutscene) return;
    zCCSManager* manager = ogame ? ogame->QueryCutsceneManager() : nullptr;
    const bool running = manager && manager->TestPoolItemFlags(cutscene->csName, zCCSPoolItem::zCS_FLAG_RUNNING);
    const bool started = manager && manager->TestPoolItemFlags(cutscene->csName, zCCSPoolItem::zCS_FLAG_STARTED);
    // A started flag without a kept context means somebody else started it. With a context kept
    // from here, a cutscene that is started but no longer running may be started again.
    if (running || (!cutscene->context && started)) return;
    zCCSPlayer* player = zDYNAMIC_CAST<zCCSPlayer>(npc->GetHomeWorld()->GetCutscenePlayer());
    if (!player) return;
    // The NPC leaves a running movement phase for the start and takes it up again.
    const bool moving = npc->IsInMovementPhase();
    if (moving) npc->FinishMovementPhase();
    zSTRING name = cutscene->csName;
    // The context is kept on the routine entry so that later steps recognise their own start; a
    // failed start leaves the old value alone.
    if (zCCSCutsceneContext* context = player->StartCutsceneByName(name, npc)) cutscene->context = context;
    if (moving) npc->StartMovementPhase();
}

const char* const kFailCutsceneActive = "Cutscene mode active.";
const char* const kFailCondition = "Condition not valid.";
const char* const kFailInCutscene = "In Cutscene Mode.";
const char* const kFailNoRoutine = "No current Routine.";
const char* const kFailQueueBusy = "EM not empty.";
const char* const kFailNoRoutineState = "No routine state currently running.";

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// The symbol index of a function of that name; -1 when the script has no
// function of it (a variable of that name is no function).
int FindFunction(const zCScriptParser& parser, const zSTRING& name) {
    if (name.IsEmpty()) return -1;
    const int index = parser.FindSymbolIndex(name);
    const zCScriptSymbol* sym = index >= 0 ? parser.GetSymbolByIndex(index) : nullptr;
    return sym && sym->GetType() == zPAR_TYPE_FUNC ? index : -1;
}

// The ids run downwards, so the test reads -6 <= id <= -2; 0 (a script state) and -1 (a cleared
// record) fall outside.
bool IsBuiltinId(int id) { return id <= oCNpc_States::NPC_AISTATE_ANSWER && id >= oCNpc_States::NPC_AISTATE_FOLLOW; }

// The table is indexed by the negated id, so -3 reads element 3. Check IsBuiltinId first, as both
// callers do.
zSTRING BuiltinName(int id) { return oCNpc::kBuiltinStateNames[-id]; }

// The comparison is case-sensitive, which is why ReadStateRecord turns a loaded name to upper case
// before asking.
bool StartsWithStatePrefix(const zSTRING& name) { return name.size() >= 3 && name.compare(0, 3, "ZS_") == 0; }

// Every active perception of the NPC is switched off.
void ClearActivePerceptions(oCNpc& npc) {
    for (int type = 0; type <= oCNpc::kNumPerceptions; ++type) npc.DisablePerception(type);
}

}  // namespace

// ---- the NPC's AI gate -------------------------------------------------------------------------

float oCNpc::s_aiInterval = 0.0f;
float oCNpc::s_aiTimer = 0.0f;

// An interval of 0 leaves the gate open, a negative one keeps it shut, and a positive one opens it
// once the timer has passed the interval.
bool oCNpc::IsAIEnabled() {
    if (s_aiInterval == 0.0f) return true;
    if (s_aiInterval < 0.0f) return false;
    return s_aiTimer > s_aiInterval;
}

// With an interval of 100 and frames of 40 ms the timer reads 40, 80, 120: the gate opens at 120,
// and the next call resets it and counts 40 again, so one frame in three is open.
void oCNpc::AdvanceAIGate(float frameMillis) {
    // The reset waits for the next advance, so every NPC stepped between two advances sees the
    // same open gate.
    if (s_aiInterval > 0.0f && s_aiTimer > s_aiInterval) s_aiTimer = 0.0f;
    s_aiTimer += frameMillis;
}

void oCNpc::SetAIInterval(float millis) {
    s_aiInterval = millis;
    s_aiTimer = 0.0f;
}

// ---- records -----------------------------------------------------------------------------------

void oTNpcAIState::Clear() {
    // The loop and end indices, the routine flag and the times keep their old values, so readers
    // have to test valid before using them.
    valid = 0;
    index = -1;
    prgIndex = -1;
    phase = -1;
    name.clear();
}

oCNpc_States::oCNpc_States() {
    // Fresh records: indices 0, phase -1, not valid, built-in id -1.
    for (oTNpcAIState* record : {&curState, &nextState}) {
        record->index = record->loop = record->end = 0;
        record->phase = -1;
        record->prgIndex = -1;
    }
    // Without a game there is no script to read yet; BeginState and BindScriptContext fill the
    // caches later.
    if (zCScriptParser* parser = GameParser()) FillProcessCaches(*parser);
}

oCNpc_States::~oCNpc_States() { ReleaseOwner(); }

// The cutscene calls need the owner, so it is forgotten last. A second call finds null pointers
// and does nothing, which lets the destructor repeat it.
void oCNpc_States::ReleaseOwner() {
    if (npc) EndTalkAndCutscene();
    ClearParserReferences();
    npc = nullptr;
}

namespace {
// The script the caches were last filled from: a name the script lacks is
// looked up again only once the script has changed, not on every state.
const zCScriptParser* s_cachedParser = nullptr;
// The symbol count is compared along with the address, so a parser object that has loaded more
// symbols counts as changed.
int s_cachedSymbols = -1;
int s_selfIndex = -1;

// SELF is found by name while its index is unknown. A null owner unbinds the symbol instead of
// leaving the previous NPC in it.
void BindSelf(zCScriptParser& parser, oCNpc* npc) {
    if (s_selfIndex >= 0) parser.BindInstanceAt(s_selfIndex, npc ? npc->GetScriptBlock() : nullptr);
    else parser.BindInstance("SELF", npc ? npc->GetScriptBlock() : nullptr);
}
}  // namespace

void oCNpc_States::FillProcessCaches(zCScriptParser& parser) {
    const int symbols = parser.GetSymbolTable().GetCount();
    if (s_cachedParser == &parser && s_cachedSymbols == symbols) return;
    s_cachedParser = &parser;
    s_cachedSymbols = symbols;
    s_selfIndex = parser.FindSymbolIndex("SELF");
    // Indices already found are kept even when the script changes; ResetProcessState has to come
    // first if symbols may have moved.
    if (s_otherIndex == -1) s_otherIndex = parser.FindSymbolIndex("OTHER");
    if (s_victimIndex == -1) s_victimIndex = parser.FindSymbolIndex("VICTIM");
    if (s_itemIndex == -1) s_itemIndex = parser.FindSymbolIndex("ITEM");
    if (s_magicStates[0] == -1)
        for (int i = 0; i < kNumMagicStates; ++i) s_magicStates[i] = FindFunction(parser, kMagicStateNames[i]);
}

// Dropping the cached parser forces a full lookup on the next fill. The cutscene handlers and the
// AI gate stay as they are, and so do the references each object holds.
void oCNpc_States::ResetProcessState() {
    s_lastFailure.clear();
    s_cachedParser = nullptr;
    s_cachedSymbols = -1;
    s_selfIndex = -1;
    s_otherIndex = s_victimIndex = s_itemIndex = -1;
    for (int& index : s_magicStates) index = -1;
}

bool oCNpc_States::IsMagicState(int functionIndex) {
    // Names the script lacks are stored as -1, so without this test a state with no start function
    // would match such a slot and pass as magic.
    if (functionIndex < 0) return false;
    for (int index : s_magicStates)
        if (index == functionIndex) return true;
    return false;
}

void oCNpc_States::SetCutsceneHandlers(zTOutputUnitPlayer unitPlayer, zTCutsceneStarter starter) {
    s_unitPlayer = unitPlayer;
    s_cutsceneStarter = starter;
}

void oCNpc_States::ClearAIStates() {
    curState.Clear();
    nextState.Clear();
}

bool oCNpc_States::IsPlayer() const { return npc && npc->IsAnyPlayer(); }

// A cutscene that has finished but still owns the event manager does not hold the NPC; BeginState
// clears it away instead.
bool oCNpc_States::IsHeldByCutscene() const {
    zCEventManager* manager = npc ? npc->GetEventManager(1) : nullptr;
    auto* context = manager ? zDYNAMIC_CAST<zCCutscene>(manager->OwningCutscene()) : nullptr;
    // A cutscene plays until it has run its last block.
    return context && !context->IsFinished();
}

// From the name "ZS_TALK" this looks up "ZS_TALK", "ZS_TALK_LOOP" and "ZS_TALK_END". A missing one
// becomes -1, which the stepping code skips, and a missing loop lets the state end.
void oCNpc_States::ResolveFunctions(oTNpcAIState& record) const {
    zCScriptParser* parser = GameParser();
    if (!parser) {
        record.index = record.loop = record.end = -1;
        return;
    }
    record.index = FindFunction(*parser, record.name);
    record.loop = FindFunction(*parser, record.name + "_LOOP");
    record.end = FindFunction(*parser, record.name + "_END");
}

// ---- starting states ---------------------------------------------------------------------------

int oCNpc_States::BeginState(int state, bool endCurrent, bool isRoutineState) {
    // A closed AI gate refuses the start outright: nothing is queued, so the caller has to ask
    // again.
    if (!npc || !oCNpc::IsAIEnabled()) return 0;
    zCScriptParser* parser = GameParser();
    if (!parser) return 0;
    // The magic-state test and the OTHER, VICTIM and ITEM indices used below depend on filled
    // caches.
    FillProcessCaches(*parser);

    // A cutscene still playing refuses the state, while one that has finished but not let go is
    // stopped and the start goes on.
    if (zCEventManager* manager = npc->GetEventManager(1); manager && manager->OwningCutscene()) {
        if (IsHeldByCutscene()) {
            s_lastFailure = kFailCutsceneActive;
            return 0;
        }
        EndTalkAndCutscene();
    }

    if (state >= 0) {
        int type = 0, count = 0;
        const zSTRING name = parser->DescribeSymbol(state, type, count);
        // Only a script function can be a state or be called as one.
        if (type != zPAR_TYPE_FUNC || name.IsEmpty()) return 0;
        if (!StartsWithStatePrefix(name)) {
            // The routine flag is lent to the called function, so a query made during the call
            // sees where it came from, and the current state's own flag is put back afterwards.
            const int32_t keptFlag = curState.isRtnState;
            curState.isRtnState = isRoutineState ? 1 : 0;
            BindSelf(*parser, npc);
            parser->CallScriptFunction(state);
            curState.isRtnState = keptFlag;
            return 1;
        }
        nextState.prgIndex = 0;
        nextState.name = name;
        ResolveFunctions(nextState);
        // ResolveFunctions overwrites the index from the name, so the symbol the caller asked for
        // is set after it.
        nextState.index = state;
    } else {
        // Ids such as -1 or -7 are refused before the queued record is touched.
        if (!IsBuiltinId(state)) return 0;
        nextState.prgIndex = state;
        nextState.name = BuiltinName(state);
        ResolveFunctions(nextState);
    }

    // The script context the state starts in.
    auto boundNpc = [&](int index) -> oCNpc* {
        const zCScriptSymbol* sym = index >= 0 ? parser->GetSymbolByIndex(index) : nullptr;
        return sym ? oCNpc::FromScriptBlock(sym->GetBoundObject()) : nullptr;
    };
    // What the script has bound right now is kept with this NPC. The symbols are shared by all
    // NPCs, and other steps may rebind them before this state's functions run.
    SetParserInstanceNpc(s_otherIndex, boundNpc(s_otherIndex));
    SetParserInstanceNpc(s_victimIndex, boundNpc(s_victimIndex));
    {
        const zCScriptSymbol* sym = s_itemIndex >= 0 ? parser->GetSymbolByIndex(s_itemIndex) : nullptr;
        SetParserInstanceItem(sym ? oCItem::FromScriptBlock(sym->GetBoundObject()) : nullptr);
    }

    // There is one queue slot, so a state begun before the last one was taken over replaces it.
    nextState.phase = -1;
    nextState.valid = 1;
    nextState.isRtnState = isRoutineState ? 1 : 0;

    if (endCurrent) {
        // The current record stays valid, so the next idle step runs its end function and the
        // queued state starts on a later step.
        curState.phase = 1;
    } else {
        // Clearing valid skips the end function and lets the queued state take over in the very
        // next idle step. Phase 2 remains visible as "_INTERRUPT" in the debug text until then.
        curState.phase = 2;
        curState.valid = 0;
        // An NPC busy with a mob or an item is not torn out of it; its queue has to run dry before
        // the new state starts.
        if (!npc->QueryInteractMob() && !npc->QueryInteractItem()) {
            // For the player, only magic, death and unconsciousness may break off what is being
            // done.
            const bool forced = IsMagicState(nextState.index) || nextState.prgIndex == NPC_AISTATE_DEAD ||
                                nextState.prgIndex == NPC_AISTATE_UNCONSCIOUS;
            if (!IsPlayer() || forced) {
                npc->BreakOffActivities(false, false);
                npc->AbortActions();
            }
        }
    }

    // An NPC asleep or outside a world keeps the state queued and yet returns 0, so 0 does not
    // prove that nothing was queued.
    if (npc->GetSleepMode() != 0 && npc->GetHomeWorld()) return DoAIState();
    return 0;
}

int oCNpc_States::StartStateByName(const zSTRING& functionName, bool endCurrent) {
    zCScriptParser* parser = GameParser();
    const int index = parser ? parser->FindSymbolIndex(functionName) : -1;
    // Symbol 0 counts as no function, in line with CallFunction and the phase checks in DoAIState.
    if (index <= 0) return 0;
    return BeginState(index, endCurrent, false);
}

// ---- stepping ---------------------------------------------------------------------------------

void oCNpc_States::BindScriptContext(zCScriptParser& parser) {
    // Rebinding comes before each round of state functions because every NPC shares these symbols.
    // Empty references are bound as null, so a state does not see another NPC's partner, victim or
    // item.
    FillProcessCaches(parser);
    BindSelf(parser, npc);
    if (s_otherIndex >= 0) parser.BindInstanceAt(s_otherIndex, parOther ? parOther->GetScriptBlock() : nullptr);
    if (s_victimIndex >= 0) parser.BindInstanceAt(s_victimIndex, parVictim ? parVictim->GetScriptBlock() : nullptr);
    if (s_itemIndex >= 0) parser.BindInstanceAt(s_itemIndex, parItem ? parItem->GetScriptBlock() : nullptr);
}

int oCNpc_States::CallFunction(zCScriptParser& parser, int index) {
    // A missing function answers 1, so a state without a loop ends after its first loop step.
    if (index <= 0) return 1;
    const int* result = parser.CallScriptFunction(index);
    // A call without a result counts as 0, which keeps the state looping.
    return result ? *result : 0;
}

int oCNpc_States::DoAIState() {
    if (!npc) return 0;
    // Time counts before the gate, cutscene and queue checks, so it runs on while the NPC waits.
    // The extra step from BeginState adds nothing, since the phase is then 1 or the record is no
    // longer valid.
    if (curState.valid && curState.phase == 0) curState.stateTime += ztimer.frameMillis;
    if (!oCNpc::IsAIEnabled() || IsHeldByCutscene()) return 0;
    zCScriptParser* parser = GameParser();
    if (!parser) return 0;

    zCEventManager* manager = npc->GetEventManager(0);
    // State functions fill the event queue, so no further one is called until the messages of the
    // last have been worked off.
    if (!manager || manager->IsIdle(true)) {
        // A routine start that failed in this step fails again with the same
        // records; it is not tried twice in one step.
        bool routineTried = false;
        // A failed routine start leaves this flag set. The retry waits until no other scripted
        // state is running or queued, so it does not cut one short.
        if (startNewRoutine && IsRoutineActive() && !IsPlayer()) {
            EnterRoutineState(false);
            routineTried = true;
        }
        if (!curState.valid) {
            if (nextState.valid) {
                // The start function's index is remembered here, not the id from GetID, so a
                // built-in state is recorded by its script function.
                lastAIState = curState.index;
                curState.index = nextState.index;
                curState.loop = nextState.loop;
                curState.end = nextState.end;
                // The queued phase is -1, so the start function runs further down in this same
                // step. When a looping state is ended, one step calls its end function, the next
                // starts the new state and the one after loops.
                curState.phase = nextState.phase;
                curState.name = nextState.name;
                curState.prgIndex = nextState.prgIndex;
                curState.isRtnState = nextState.isRtnState;
                curState.valid = 1;
                curState.stateTime = 0.0f;
                nextState.valid = 0;
                // Perceptions of the old state go before the new start function runs, so those it
                // switches on survive.
                ClearActivePerceptions(*npc);
            } else if (!IsPlayer() && !routineTried) {
                // With nothing running and nothing queued, the NPC falls back to its routine.
                EnterRoutineState(false);
            }
        }
        if (IsPlayer()) {
            if (!curState.valid) return 0;
            // An ordinary script state is dropped for the player, and ClearAIStates takes the
            // queued record with it.
            if (curState.prgIndex == 0 && !IsMagicState(curState.index)) {
                ClearAIStates();
                return 0;
            }
            // The answer, fade-away and follow states stay in the record for the player, but their
            // functions are not called.
            if (curState.prgIndex < -1 && curState.prgIndex != NPC_AISTATE_DEAD &&
                curState.prgIndex != NPC_AISTATE_UNCONSCIOUS)
                return 0;
        }
        if (curState.valid) {
            BindScriptContext(*parser);
            switch (curState.phase) {
            case -1:
                // Set ahead of the start function, so a different interval chosen there is not
                // overwritten.
                npc->AssignPerceptionInterval(kStatePerceptionInterval);
                if (curState.index > 0) parser->CallScriptFunction(curState.index);
                curState.phase = 0;
                break;
            case 0: {
                const int result = CallFunction(*parser, curState.loop);
                // The loop's result is ignored for following; it lasts until another state begins
                // or the record is invalidated.
                if (curState.prgIndex == NPC_AISTATE_FOLLOW) break;
                if (curState.prgIndex == NPC_AISTATE_UNCONSCIOUS) npc->EnsureWoundedAni();
                if (result != 0) curState.phase = 1;
                break;
            }
            case 1:
                if (curState.end > 0) parser->CallScriptFunction(curState.end);
                curState.phase = 2;
                // The queued state is not taken in this step, because the takeover check has
                // already passed.
                curState.valid = 0;
                break;
            default: break;
            }
        }
    }
    // Reached even while the event queue is busy, so the routine's cutscene does not wait for it
    // to empty.
    CheckRoutineCutscene(npc, curState);
    return 1;
}

bool oCNpc_States::CanPlayerUseAIState() {
    if (!curState.valid) return false;
    // Asking has a side effect: an ordinary script state found on the player is cleared together
    // with the queued one.
    if (curState.prgIndex == 0) {
        if (IsMagicState(curState.index)) return true;
        ClearAIStates();
        return false;
    }
    return curState.prgIndex == NPC_AISTATE_DEAD || curState.prgIndex == NPC_AISTATE_UNCONSCIOUS;
}

// ---- queries --------------------------------------------------------------------------------------

bool oCNpc_States::IsRunningState(int stateId) const {
    // A valid current record hides the queued one, so a waiting state is not reported as running
    // until it takes over. Either the function index or the built-in id matches.
    if (curState.valid) return stateId == curState.index || stateId == curState.prgIndex;
    if (nextState.valid) return stateId == nextState.index || stateId == nextState.prgIndex;
    return false;
}

int oCNpc_States::GetCurrentStateID() const { return curState.valid ? curState.GetID() : 0; }

int oCNpc_States::GetTimeInState() const {
    if (!curState.valid) return 0;
    // The cast drops fractions before the integer division, so 2999.9 ms counts as 2 seconds.
    return static_cast<int>(curState.stateTime) / 1000;
}

void oCNpc_States::SetTimeInState(int seconds) {
    if (curState.valid) curState.stateTime = static_cast<float>(seconds) * 1000.0f;
}

bool oCNpc_States::IsRoutineActive() const {
    // An NPC with no state at all counts as being in its routine, which lets DoAIState retry a
    // failed routine start. A queued state without a current one does not count.
    return (curState.valid && curState.isRtnState) || (!curState.valid && !nextState.valid);
}

// ---- routine states ----------------------------------------------------------------------------------

int oCNpc_States::EnterRoutineState(bool force) {
    // The player has no routine to enter; answering 1 tells the caller there is nothing to retry.
    if (IsPlayer()) return 1;
    // Cleared before the start, because BeginState may call DoAIState, which would enter the
    // routine again while the flag is set.
    startNewRoutine = 0;
    const int result = StartRoutineState(force);
    if (npc) ++npc->rtnStartAttempts;
    // DoAIState picks the flag up on a later idle step and tries again without force.
    if (result == 0) startNewRoutine = 1;
    return result;
}

int oCNpc_States::StartRoutineState(bool force) {
    if (!npc || IsPlayer() || !oCNpc::IsAIEnabled()) return 0;
    if (!npc->IsFitForAction()) {
        s_lastFailure = kFailCondition;
        return 0;
    }
    zCEventManager* manager = npc->GetEventManager(0);
    if (manager && manager->HasCutscene()) {
        if (!force) {
            s_lastFailure = kFailInCutscene;
            return 0;
        }
        // With force, the cutscene that owns the NPC is stopped here so that BeginState does not
        // refuse the state on its account.
        if (auto* context = zDYNAMIC_CAST<zCCutscene>(manager->OwningCutscene())) context->Stop();
    }
    // An NPC without a routine gets its start state instead, begun as an ordinary state, and only
    // when nothing is running or queued.
    if (!npc->hasRoutine) {
        const int startState = npc->QueryStartAIState();
        if (startState <= 0) return 0;
        // Force empties both records, so the test below passes; the old state's end function is
        // not called.
        if (force) curState.valid = nextState.valid = 0;
        if (!curState.valid && !nextState.valid) return BeginState(startState, true, false);
        return 0;
    }
    const oCRtnEntry* now = npc->rtnNow;
    if (!now) {
        s_lastFailure = kFailNoRoutine;
        return 0;
    }
    if (!force) {
        if (manager && !manager->IsIdle(true)) {
            s_lastFailure = kFailQueueBusy;
            return 0;
        }
        // Already in the entry's state is a success and does not restart it.
        if (GetCurrentStateID() == now->stateFunc) return 1;
        // Without force the routine may replace a routine state or fill an empty machine, but not
        // displace another scripted state.
        if ((curState.valid && !curState.isRtnState) || (!curState.valid && nextState.valid)) {
            s_lastFailure = kFailNoRoutineState;
            return 0;
        }
    }
    // Written before BeginState, since the start function may run inside that call and already
    // read the waypoint.
    npc->scriptBlock.SetString(oCNpc::OFS_SCRIPTWP, now->wpName);
    // The cutscene of the routine entry that ended stops with it.
    if (const oCRtnEntry* before = npc->rtnBefore; before && before->cutscene)
        if (zCCSCutsceneContext* context = ContextOfNpcInWorld(npc);
            context && context->HasName(before->cutscene->csName))
            context->Stop();
    // The change counts as handled whatever BeginState returns; after a 0, EnterRoutineState
    // follows up through startNewRoutine.
    npc->rtnChanged = false;
    // The old state is ended rather than interrupted, so its end function still runs.
    return BeginState(now->stateFunc, true, true);
}

int oCNpc_States::QueryRoutineState() const { return npc && npc->rtnNow ? npc->GetRoutineStateFunc() : -1; }

void oCNpc_States::InvalidateStates(bool current, bool next) {
    // Since stepping tests valid first, an invalidated state loses its end function, and the next
    // idle step looks for a successor.
    if (current) curState.valid = 0;
    if (next) nextState.valid = 0;
}

int oCNpc_States::GetRunningStateFunc() const {
    // The queued record wins here, the reverse of IsRunningState, because the question is where
    // the NPC is heading.
    if (nextState.valid) return nextState.GetID();
    return curState.valid ? curState.GetID() : 0;
}

void oCNpc_States::EndTalkAndCutscene() {
    if (!npc) return;
    if (zCEventManager* manager = npc->GetEventManager(1)) {
        // Mouth movement is halted separately, so a line cut off in the middle does not leave the
        // face talking.
        if (manager->HasCutscene()) npc->HaltHeadMorph(oCNpc::kVisemeAni);
        if (auto* context = zDYNAMIC_CAST<zCCutscene>(manager->OwningCutscene())) context->Stop();
    }
    // The world's cutscene player can hold a context with this NPC in the main role apart from the
    // one owning the event manager, so both are stopped.
    if (zCCSCutsceneContext* context = ContextOfNpcInWorld(npc)) context->Stop();
}

// ---- script context ----------------------------------------------------------------------------------

void oCNpc_States::SetParserInstanceNpc(int symbolIndex, oCNpc* other) {
    oCNpc** slot = nullptr;
    // The test for a known index matters: while unresolved, both caches are -1, and -1 would pick
    // the OTHER slot.
    if (symbolIndex >= 0 && symbolIndex == s_otherIndex) slot = &parOther;
    else if (symbolIndex >= 0 && symbolIndex == s_victimIndex) slot = &parVictim;
    if (!slot) return;
    if (*slot != other) {
        // The new reference is taken before the old one is released, so nothing that release sets
        // off can free the new NPC.
        if (other) other->AddReference();
        if (*slot) (*slot)->Release();
        *slot = other;
    }
    // Bound even when the reference is unchanged, because another NPC may have rebound the shared
    // symbol in the meantime.
    if (zCScriptParser* parser = GameParser())
        parser->BindInstanceAt(symbolIndex, other ? other->GetScriptBlock() : nullptr);
}

void oCNpc_States::SetParserInstanceItem(oCItem* item) {
    // Only the reference changes here; BindScriptContext puts the item into the script symbol
    // before state functions run.
    if (item == parItem) return;
    if (item) item->AddReference();
    if (parItem) parItem->Release();
    parItem = item;
}

void oCNpc_States::ClearParserReferences() {
    // Going through the setter unbinds the script symbol as well as releasing the reference,
    // provided the index is still cached.
    if (parOther) SetParserInstanceNpc(s_otherIndex, nullptr);
    if (parVictim) SetParserInstanceNpc(s_victimIndex, nullptr);
    // An index cache reset after the reference was kept still lets it go.
    for (oCNpc** kept : {&parOther, &parVictim}) {
        if (*kept) (*kept)->Release();
        *kept = nullptr;
    }
    if (parItem) {
        // The symbol is unbound before the release, so the script does not keep pointing at an
        // item that the release may destroy.
        if (zCScriptParser* parser = GameParser(); parser && s_itemIndex >= 0)
            parser->BindInstanceAt(s_itemIndex, nullptr);
        parItem->Release();
        parItem = nullptr;
    }
}

// ---- cutscenes ---------------------------------------------------------------------------------------

void oCNpc_States::PlayOutputUnit(int outputUnit) {
    // Without a world or an installed handler the request is dropped silently.
    if (npc && npc->GetHomeWorld() && s_unitPlayer) s_unitPlayer(*npc, outputUnit);
}

void oCNpc_States::StartCutscene(const zSTRING& cutsceneName) {
    if (npc && npc->GetHomeWorld() && s_cutsceneStarter) s_cutsceneStarter(*npc, zSTRING(cutsceneName));
}

// ---- debug --------------------------------------------------------------------------------------------

zSTRING oCNpc_States::GetStateDebugText() {
    // A looping routine state "ZS_TALK" after 12 seconds with three references reads
    // "ZS_TALK_LOOP/R/(12) Ref:3". A pending start adds no suffix to the name.
    zSTRING text = curState.name;
    if (curState.phase == 0) text += "_LOOP";
    else if (curState.phase == 1) text += "_END";
    else if (curState.phase == 2) text += "_INTERRUPT";
    text += "/";
    if (IsRoutineActive()) text += "R/";
    zCEventManager* manager = npc ? npc->GetEventManager(1) : nullptr;
    if (manager && manager->HasCutscene()) text += "CS/";
    text += "(" + zSTRING(GetTimeInState()) + ")";
    text += " Ref:" + zSTRING(npc ? npc->GetRefCtr() : 0);
    return text;
}

// ---- archive ------------------------------------------------------------------------------------------

void oCNpc_States::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSaveGame()) return;
    arc.WriteBool("curState.valid", curState.valid);
    // States are saved by name and their functions are looked up again on load, so they survive a
    // script whose symbol indices have moved. Phase and state time are not saved.
    arc.WriteString("curState.name", curState.name);
    arc.WriteInt("curState.prgIndex", curState.prgIndex);
    arc.WriteBool("curState.isRtnState", curState.isRtnState);
    arc.WriteBool("nextState.valid", nextState.valid);
    arc.WriteString("nextState.name", nextState.name);
    arc.WriteInt("nextState.prgIndex", nextState.prgIndex);
    arc.WriteBool("nextState.isRtnState", nextState.isRtnState);
    arc.WriteInt("lastAIState", lastAIState);
    // The routine link's values, read back into the NPC.
    arc.WriteBool("hasRoutine", npc && npc->hasRoutine);
    arc.WriteBool("rtnChanged", npc && npc->rtnChanged);
    arc.WriteBool("rtnOverlay", npc && npc->rtnOverlay);
    arc.WriteInt("rtnOverlayCount", npc ? npc->rtnOverlayCount : 0);
    arc.WriteInt("walkmode_routine", walkmode_routine);
    arc.WriteBool("weaponmode_routine", weaponmode_routine);
    arc.WriteBool("startNewRoutine", startNewRoutine);
    arc.WriteInt("aiStateDriven", aiStateDriven);
    arc.WriteVec3("aiStatePos", npc ? npc->GetAIStatePos() : zVECTOR3(0, 0, 0));
}

void oCNpc_States::ReadStateRecord(zCArchiver& arc, const char* prefix, oTNpcAIState& record, bool reportMissing) {
    const zSTRING p(prefix);
    // A loaded state begins again at its start function, wherever it was when saved.
    record.phase = -1;
    int value = 0;
    if (arc.ReadBool((p + ".valid").c_str(), value)) record.valid = value ? 1 : 0;
    zSTRING name;
    arc.ReadString((p + ".name").c_str(), name);
    if (arc.ReadInt((p + ".prgIndex").c_str(), value)) record.prgIndex = value;
    if (arc.ReadBool((p + ".isRtnState").c_str(), value)) record.isRtnState = value ? 1 : 0;
    // For a built-in id the name comes from the table, and the stored one is ignored.
    if (IsBuiltinId(record.prgIndex)) {
        name = BuiltinName(record.prgIndex);
    } else if (record.prgIndex != 0 && record.prgIndex != -1) {
        // An unknown id is not kept: 7 or -9 becomes 0, a script state to be checked by name, when
        // the record is valid, and -1 otherwise.
        record.prgIndex = record.valid ? 0 : -1;
    }
    name.MakeUpperCase();
    record.name = name;
    if (!record.valid) {
        // A record that holds no state keeps no functions either.
        record.index = record.loop = record.end = -1;
        return;
    }
    // A savegame names its states; only a state function (or a built-in
    // state) may come back, never any other symbol of the script.
    zCScriptParser* parser = GameParser();
    const int symbol = parser && !name.IsEmpty() ? parser->FindSymbolIndex(name) : -1;
    const zCScriptSymbol* sym = symbol >= 0 ? parser->GetSymbolByIndex(symbol) : nullptr;
    const bool builtin = IsBuiltinId(record.prgIndex);
    // A symbol that exists must be a function with the state prefix, while a name the script lacks
    // needs just the prefix. So "B_FOO" is refused, but a missing "ZS_GONE" passes with its index
    // at -1.
    if (!builtin &&
        (sym ? sym->GetType() != zPAR_TYPE_FUNC || !StartsWithStatePrefix(name) : !StartsWithStatePrefix(name))) {
        zERR_FAULT("U:NPC: Refused AI-State of " + (npc ? npc->QueryInstanceName() : zSTRING()) +
                   " from savegame: " + name + " is no state function.");
        record.Clear();
        return;
    }
    ResolveFunctions(record);
    // Such a state calls no start function, its absent loop answers 1 and it ends by itself a few
    // steps later. The message is given for the current record alone.
    if (reportMissing && record.index == -1)
        zERR_FAULT("U:NPC: Cannot reinitialize AI-State of " + (npc ? npc->QueryInstanceName() : zSTRING()) +
                   ". ScriptState : " + name);
}

void oCNpc_States::ReadFromArchive(zCArchiver& arc) {
    // Keys are read in the order WriteToArchive writes them; keep both sides in step when adding
    // one. The owner has to be set beforehand, or the values meant for the NPC are lost.
    if (!arc.InSaveGame()) return;
    ReadStateRecord(arc, "curState", curState, true);
    ReadStateRecord(arc, "nextState", nextState, false);
    int value = 0;
    arc.ReadInt("lastAIState", lastAIState);
    // Whether there is a routine, an overlay being defined and how many
    // overlay entries are in force come back through the routine link
    // itself (the script's routine function and the overlay entries that
    // follow); the stored copies are passed over.
    arc.ReadBool("hasRoutine", value);
    if (arc.ReadBool("rtnChanged", value) && npc) npc->rtnChanged = value != 0;
    arc.ReadBool("rtnOverlay", value);
    arc.ReadInt("rtnOverlayCount", value);
    arc.ReadInt("walkmode_routine", walkmode_routine);
    if (arc.ReadBool("weaponmode_routine", value)) weaponmode_routine = value ? 1 : 0;
    if (arc.ReadBool("startNewRoutine", value)) startNewRoutine = value ? 1 : 0;
    arc.ReadInt("aiStateDriven", aiStateDriven);
    zVECTOR3 statePos(0, 0, 0);
    // The position is handed over only if the key was read, so an archive without it does not move
    // the NPC's state position to the origin.
    if (arc.ReadVec3("aiStatePos", statePos) && npc) npc->RestoreAIStatePos(statePos);
}

namespace {

void PackRecord(zCBuffer& buffer, const oTNpcAIState& r) {
    // The order is the format: eight integers and two floats of 32 bits each, 320 bits in all,
    // then the name. UnpackRecord must list the fields in exactly the same order.
    for (int32_t v : {r.index, r.loop, r.end, r.timeBehaviour, r.phase, r.valid, r.prgIndex, r.isRtnState})
        buffer.WriteValueBits(v, 32);
    buffer.WriteBits(&r.restTime, 32);
    buffer.WriteBits(&r.stateTime, 32);
    buffer.PutText(r.name);
}

void UnpackRecord(zCBuffer& buffer, oTNpcAIState& r) {
    for (int32_t* v : {&r.index, &r.loop, &r.end, &r.timeBehaviour, &r.phase, &r.valid, &r.prgIndex, &r.isRtnState})
        *v = buffer.ReadValueBits(32);
    // The floats are read after the whole integer group, as written; moving either line would
    // shift every value behind it.
    r.restTime = buffer.ReadFloatBits(32);
    r.stateTime = buffer.ReadFloatBits(32);
    r.name = buffer.GetText();
}

}  // namespace

// no caller here: a network peer sends an NPC's AI state in this form
void oCNpc_States::PackState(zCBuffer& buffer) {
    // Function indices travel as plain numbers, so they mean the same state only when both peers
    // run the same script.
    PackRecord(buffer, curState);
    PackRecord(buffer, nextState);
    buffer.WriteValueBits(lastAIState, 32);
}

// no caller here: a network peer receives an NPC's AI state in this form
void oCNpc_States::UnpackState(zCBuffer& buffer) {
    UnpackRecord(buffer, curState);
    UnpackRecord(buffer, nextState);
    // Comes last, as in PackState; the names before it vary in length, so its place depends on
    // both records having been read in full.
    lastAIState = buffer.ReadValueBits(32);
}
