/*
 * Runs the cutscene contexts listed in playList. Contexts enter through InsertContext and leave
 * through RemoveContext, which keep the list's reference, the owner pointer and the manager's
 * voice-line marks in step. ProcessFrame waits for an interval, then ProcessList resets the
 * history when the day or hour has changed and goes through the contexts that may play, while the
 * manager records starts and stops. A context can leave the list in mid-pass, so the pass runs on
 * a member cursor that the removing methods can invalidate. The debug hooks note started blocks
 * and pass events along the forwardTo chain.
 */
#include "engine/camera/zCCSPlayer.h"

#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/ui/zView.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

zCLASS_DEFINITION(zCCSPlayer, zCCSPlayerBase, 0, 1)

zTCSSessionAccess zCCSPlayer::sessionAccess;

// ---- debugger -----------------------------------------------------------------------------------

void zCCSDebugger::DebugBeginSync(int value) {
    // Each hook passes its event to the next debugger; a null forwardTo ends the chain.
    if (forwardTo) forwardTo->DebugBeginSync(value);
}
void zCCSDebugger::DebugBlockStarted(zCCSBlockBase* block) {
    if (forwardTo) forwardTo->DebugBlockStarted(block);
}
void zCCSDebugger::DebugBlockFinished(zCCSBlockBase* block) {
    if (forwardTo) forwardTo->DebugBlockFinished(block);
}
void zCCSDebugger::DebugError(zCCSBlockBase* block, const zSTRING& text) {
    if (forwardTo) forwardTo->DebugError(block, text);
}
void zCCSDebugger::DebugWarning(zCCSBlockBase* block, const zSTRING& text) {
    if (forwardTo) forwardTo->DebugWarning(block, text);
}
// no caller here: a spare hook a debugger may use.
void zCCSDebugger::DebugHook6(int value) {
    if (forwardTo) forwardTo->DebugHook6(value);
}
// no caller here: a spare hook a debugger may use.
void zCCSDebugger::DebugHook7(int value) {
    if (forwardTo) forwardTo->DebugHook7(value);
}

void zCCSPlayer::DebugBeginSync(int value) {
    startedBlocks.clear();
    currentSync = value;
    zCCSDebugger::DebugBeginSync(value);
}

void zCCSPlayer::DebugBlockStarted(zCCSBlockBase* block) {
    startedBlocks.push_back(block);
    zCCSDebugger::DebugBlockStarted(block);
}

// The slot is set to null rather than erased, so the other entries keep their positions. A block
// that was not noted as started since the last DebugBeginSync is not forwarded.
void zCCSPlayer::DebugBlockFinished(zCCSBlockBase* block) {
    auto it = std::find(startedBlocks.begin(), startedBlocks.end(), block);
    if (it == startedBlocks.end()) return;
    *it = nullptr;
    zCCSDebugger::DebugBlockFinished(block);
}

void zCCSPlayer::DebugError(zCCSBlockBase* block, const zSTRING& text) { zCCSDebugger::DebugError(block, text); }

void zCCSPlayer::DebugWarning(zCCSBlockBase* block, const zSTRING& text) { zCCSDebugger::DebugWarning(block, text); }

// no caller here: a spare hook a debugger may use.
void zCCSPlayer::DebugHook6(int value) { zCCSDebugger::DebugHook6(value); }

// no caller here: a spare hook a debugger may use.
void zCCSPlayer::DebugHook7(int value) { zCCSDebugger::DebugHook7(value); }

// ---- life ---------------------------------------------------------------------------------------

zCCSPlayer::~zCCSPlayer() {
    // The view must leave the screen before it is deleted, or the screen would keep a dangling
    // child pointer.
    if (listView && zCView::screenView) zCView::screenView->RemoveChild(listView);
    delete listView;
    StopAllCutscenes(nullptr);
    // Role links are cut in all contexts before the first release below, and each context leaves
    // the list before its owner pointer and reference go, so the list does not hold a released
    // one.
    for (zCCSCutsceneContext* context : playList) context->BreakRoleLinks();
    while (!playList.empty()) {
        zCCSCutsceneContext* context = playList.front();
        playList.pop_front();
        context->SetOwnerPlayer(nullptr);
        context->Release();
    }
    startedBlocks.clear();
}

zCScriptParser* zCCSPlayer::ScriptParserOf(zCWorld* world) {
    return sessionAccess.getScriptParser ? sessionAccess.getScriptParser(world) : nullptr;
}

void zCCSPlayer::StopAndUnregister() {
    StopAllCutscenes(nullptr);
    // Nothing may follow this call: it can drop the manager's reference, which may be the last
    // one.
    if (ownerManager) ownerManager->ReleasePlayer(this);
}

// ---- archive ------------------------------------------------------------------------------------

void zCCSPlayer::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSavegame()) return;
    arc.WriteInt("lastProcessDay", lastProcessDay);
    arc.WriteInt("lastProcessHour", lastProcessHour);
    arc.WriteInt("playListCount", static_cast<int>(playList.size()));
    int i = 0;
    for (zCCSCutsceneContext* context : playList)
        arc.WriteObject((zSTRING("playContext") + zSTRING(std::to_string(i++))).c_str(), context);
}

// The list is emptied before the savegame test, so it ends up empty for other archives too.
// RemoveContext takes out the front entry each time, which ends the loop.
void zCCSPlayer::ReadFromArchive(zCArchiver& arc) {
    StopAllCutscenes(nullptr);
    while (!playList.empty()) RemoveContext(playList.front());
    if (!arc.InSavegame()) return;
    arc.ReadInt("lastProcessDay", lastProcessDay);
    arc.ReadInt("lastProcessHour", lastProcessHour);
    int count = 0;
    zArcReadCount(arc, "playListCount", count);
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        const zSTRING key = zSTRING("playContext") + zSTRING(std::to_string(i));
        zCObject* object = arc.ReadObject(key.c_str(), nullptr);
        // The count is not trusted: the list ends at the first missing entry.
        if (!object) break;
        auto* context = zDYNAMIC_CAST<zCCSCutsceneContext>(object);
        // Links are restored before insertion: a cutscene gets its history entry back by name, a
        // unit its block by library index.
        if (context && ownerManager) {
            if (context->IsCutscene()) ownerManager->AttachPoolItem(context);
            else ownerManager->ReattachLibraryBlock(context);
        }
        // A context the game cannot play again is not registered.
        if (context && (context->IsCutscene() || !context->IsFinished())) InsertContext(context);
        else if (auto* cutscene = zDYNAMIC_CAST<zCCutscene>(object))
            cutscene->BreakRoleLinks(std::vector<const zCObject*>(playList.begin(), playList.end()));
        // InsertContext took a reference of its own, so the one from reading is given up in every
        // case.
        if (object) object->Release();
    }
}

// ---- registration -------------------------------------------------------------------------------

int zCCSPlayer::UnitIndexOf(zCCSCutsceneContext* context) { return std::atoi(context->GetObjectName().c_str()); }

void zCCSPlayer::InsertContext(zCCSCutsceneContext* context) {
    if (!context) return;
    // The index is parsed from the name: 12 gives 12, INTRO.CS gives 0 because atoi finds no
    // leading digits, and 0 counts as no output unit.
    const int index = UnitIndexOf(context);
    if (index > 0 && ownerManager) ownerManager->MarkSvmPlaying(index);
    context->AddReference();
    // New contexts go to the front, behind the cursor of a running pass, so they wait for the next
    // pass.
    playList.push_front(context);
    context->SetOwnerPlayer(this);
}

void zCCSPlayer::RemoveContext(zCCSCutsceneContext* context) {
    if (!context) return;
    const int index = UnitIndexOf(context);
    if (index > 0 && ownerManager) ownerManager->UnmarkSvmPlaying(index);
    context->SetOwnerPlayer(nullptr);
    auto it = std::find(playList.begin(), playList.end(), context);
    // Not being listed means the list holds no reference to it; releasing here would drop one that
    // belongs to someone else.
    if (it == playList.end()) return;
    // The cursor would point at an erased element, so the pass ends and the remaining contexts
    // wait for the next one.
    if (cursorValid && processCursor == it) cursorValid = false;
    playList.erase(it);
    // A role still linked to the context would keep it, and through it the
    // role, alive for good.
    for (zCVob* vob : context->HeldVobs()) {
        zCEventManager* manager = vob ? vob->GetEventManager(1) : nullptr;
        if (manager && manager->GetCutscene() == context) manager->AssignCutscene(nullptr);
    }
    context->Release();
}

void zCCSPlayer::OnContextStopped(zCCSCutsceneContext* context) {
    // Ends a running pass whichever context stopped; ProcessList reads this mark before it takes
    // the next one.
    cursorValid = false;
    RemoveContext(context);
}

// ---- lookups ------------------------------------------------------------------------------------

zCCSCutsceneContext* zCCSPlayer::FindContextByName(const zSTRING& name) const {
    zSTRING upper = name;
    upper.MakeUpperCase();
    return FindContextByExactName(upper);
}

zCCSCutsceneContext* zCCSPlayer::FindContextByExactName(const zSTRING& name) const {
    for (zCCSCutsceneContext* context : playList)
        if (context->HasName(name)) return context;
    return nullptr;
}

zCCSCutsceneContext* zCCSPlayer::FindContextByMainRoleVob(zCVob* vob) const {
    if (!vob) return nullptr;
    for (zCCSCutsceneContext* context : playList)
        if (context->GetMainRoleVob() == vob) return context;
    return nullptr;
}

zCCSCutsceneContext* zCCSPlayer::FindRunningGlobalCutscene() const {
    for (zCCSCutsceneContext* context : playList) {
        zCCSProps* props = context->GetProperties();
        if (props && props->IsGlobal() && context->IsRunning()) return context;
    }
    return nullptr;
}

// ---- processing ---------------------------------------------------------------------------------

void zCCSPlayer::ProcessFrame() {
    if (playList.empty()) return;
    // The frame that brings the sum up to the interval still returns; the next one does the work.
    // The sum then restarts at 0, so any surplus is dropped.
    if (timeSinceProcess < PROCESS_INTERVAL) {
        timeSinceProcess += ztimer.frameMillis;
        return;
    }
    timeSinceProcess = 0.0f;
    int day = 0, hour = 0, minute = 0;
    if (sessionAccess.getWorldTime) sessionAccess.getWorldTime(world, day, hour, minute);
    zVECTOR3 position(0.0f, 0.0f, 0.0f);
    if (sessionAccess.getViewerPosition) sessionAccess.getViewerPosition(world, position);
    ProcessList(position, day, hour, minute);
}

void zCCSPlayer::ProcessList(const zVECTOR3& position, int day, int hour, int /*minute*/) {
    bool changed = false;
    if (day != lastProcessDay) {
        if (ownerManager) ownerManager->ResetDailyPoolItems();
        lastProcessDay = day;
        changed = true;
    }
    if (hour != lastProcessHour) {
        if (ownerManager) ownerManager->ResetHourlyPoolItems();
        lastProcessHour = hour;
        changed = true;
    }
    // Contexts that were held back get permission again if their history entry now allows a run,
    // so this must follow the resets. A missing entry gives -1 and changes nothing.
    if (changed && ownerManager) {
        for (zCCSCutsceneContext* context : playList)
            if (!context->IsAllowedToPlay() && ownerManager->IsPoolItemAllowed(context->GetContextName()) == 1)
                context->SetAllowedToPlay(1);
    }
    processCursor = playList.begin();
    cursorValid = processCursor != playList.end();
    processIndex = 0;
    while (cursorValid) {
        ++processIndex;
        zCCSCutsceneContext* context = *processCursor;
        // The cursor moves on and its validity is settled before the context runs, since
        // processing may remove that context or end the pass. With A and B listed, a RemoveContext
        // of A while it is processed leaves the cursor on B.
        ++processCursor;
        cursorValid = processCursor != playList.end();
        // Keeps the context alive if it is removed from the list during its own processing.
        context->AddReference();
        if (context->IsAllowedToPlay() && !context->IsFinished()) ProcessContext(context, position);
        context->Release();
    }
}

void zCCSPlayer::ProcessContext(zCCSCutsceneContext* context, const zVECTOR3& position) {
    context->CheckPlay(position[0], position[1], position[2]);
    const int reason = context->GetReason();
    if (reason == zCCSCutsceneContext::zCS_REASON_STOPPED || reason == zCCSCutsceneContext::zCS_REASON_INTERRUPTED ||
        reason == zCCSCutsceneContext::zCS_REASON_ROLES) {
        zSTRING why = zCCSCutsceneContext::ReasonName(reason);
        if (reason == zCCSCutsceneContext::zCS_REASON_ROLES)
            why += zSTRING(" (") + zCCutscene::RoleCheckResultName(context->GetRoleCheckResult()) + ")";
        zERR_MESSAGE(8, 0, "B: CS \"" + context->GetContextName() + "\": " + why);
    }
    if (!ownerManager) return;
    // A start is counted in the history, and a stop updates whether the entry is deactivated. An
    // interruption or a failed role check is logged above but leaves the history unchanged.
    switch (reason) {
    case zCCSCutsceneContext::zCS_REASON_STARTED: ownerManager->CountPlay(context->GetContextName()); break;
    case zCCSCutsceneContext::zCS_REASON_STOPPED:
        ownerManager->UpdatePoolItemDeactivation(context->GetContextName());
        break;
    default: break;
    }
}

// ---- starting -----------------------------------------------------------------------------------

zCCSCutsceneContext* zCCSPlayer::NewOutputUnitContext(int index) {
    // The new context carries its index as name, is neither registered nor started, and belongs to
    // the caller, who must release it.
    if (!ownerManager || !ownerManager->IsLibraryIndexValid(index)) return nullptr;
    zCCSCutsceneContext* context = ownerManager->CreateOutputUnitContext(index);
    if (context && context->GetProperties()) context->GetProperties()->SetName(zSTRING(std::to_string(index)));
    return context;
}

zCCSCutsceneContext* zCCSPlayer::PlayOutputUnit(int index, zCVob* vob) {
    // IsSvmPlaying is asked before InsertContext, which marks the voice line itself; asked later,
    // the test would find that very mark.
    if (!ownerManager || !ownerManager->IsLibraryIndexValid(index) || ownerManager->IsSvmPlaying(index)) return nullptr;
    const zSTRING name(std::to_string(index));
    if (FindContextByName(name)) return nullptr;
    zCCSCutsceneContext* context = ownerManager->CreateOutputUnitContext(index);
    if (!context) return nullptr;
    // The index as name lets the check above find a second request for the same unit and lets
    // InsertContext parse it for the voice-line mark, so it must be set before insertion.
    if (context->GetProperties()) context->GetProperties()->SetName(name);
    InsertContext(context);
    context->SetMainRoleVob(vob);
    context->StartPlay();
    context->Release();
    return context;
}

zCCSCutsceneContext* zCCSPlayer::StartCutscene(zCCutscene* cutscene, zCVob* vob, zSTRING name) {
    if (!cutscene) return nullptr;
    name.MakeUpperCase();
    if (zCCSCutsceneContext* running = FindContextByName(name)) return running;
    auto* context = new zCCSCutsceneContext(cutscene, 0, false);
    context->CopyRolesFrom(cutscene->GetRoles());
    zCCSProps* props = nullptr;
    // Works on a copy, so the name and the playing mark set below do not alter the cutscene's own
    // properties.
    if (cutscene->GetProperties()) props = zDYNAMIC_CAST<zCCSProps>(cutscene->GetProperties()->CreateCopy());
    if (!props) props = ownerManager ? ownerManager->NewProperties() : new zCCSProps();
    props->SetName(name);
    context->SetProperties(props);
    props->Release();
    zCCSCutsceneContext* result = nullptr;
    if (context->AddMainRole(vob)) {
        context->SetAltStage(vob);
        if (!name.IsEmpty()) {
            // Must follow SetProperties: a new history entry takes its run limit from the
            // context's properties. Unnamed cutscenes are not attached to the history.
            if (ownerManager) ownerManager->AttachPoolItem(context);
            props->playing = 0;
        } else {
            props->playing = 1;
        }
        // Registered but not started here; ProcessList picks it up in a later pass if it may play.
        InsertContext(context);
        result = context;
    } else {
        context->Stop();
    }
    context->Release();
    return result;
}

zCCSCutsceneContext* zCCSPlayer::StartCutsceneByName(zSTRING& name, zCVob* vob) {
    if (zCCSCutsceneContext::IsPlayDisabled()) return nullptr;
    // The running context carries the normalised name (with its extension).
    name = zCCSManager::NormalizeName(name);
    // A cutscene that is already listed gives null here, whereas StartCutscene returns the running
    // context.
    if (FindContextByName(name)) return nullptr;
    if (!ownerManager) return nullptr;
    zCCSCutsceneContext* context = ownerManager->CreateContextByName(name);
    if (!context) return nullptr;
    zCCSCutsceneContext* result = nullptr;
    if (context->IsLoaded()) {
        if (context->AddMainRole(vob)) {
            context->SetAltStage(vob);
            InsertContext(context);
            result = context;
        } else {
            context->Stop();
        }
    }
    // Gives up the creation reference: a registered context lives on through the list, while one
    // that is not loaded or got no main role is let go.
    context->Release();
    return result;
}

// ---- stopping -----------------------------------------------------------------------------------

int zCCSPlayer::StopContexts(zCVob* vob, bool outputUnitsOnly) {
    // Walk from the last to the first: a stopped context leaves the list
    // without moving those still to be visited.
    std::vector<zCCSCutsceneContext*> order(playList.rbegin(), playList.rend());
    // A stop may release this or another context, so each is held until the walk is over.
    for (zCCSCutsceneContext* context : order) context->AddReference();
    int count = 0;
    for (zCCSCutsceneContext* context : order) {
        // A context that an earlier Stop has already removed has lost its owner pointer and is
        // passed over. For the rest, a null vob matches every context.
        const bool registered = context->GetOwnerPlayer() == this;
        if (registered && (!vob || context->GetMainRoleVob() == vob) && (!outputUnitsOnly || context->IsOutputUnit())) {
            context->Stop();
            ++count;
        }
    }
    for (zCCSCutsceneContext* context : order) context->Release();
    return count;
}

int zCCSPlayer::StopAllCutscenes(zCVob* vob) { return StopContexts(vob, false); }

int zCCSPlayer::StopAllOutputUnits(zCVob* vob) { return StopContexts(vob, true); }

// ---- debug output ---------------------------------------------------------------------------------

void zCCSPlayer::ToggleDebugList() {
    showList = !showList;
    if (!listView) listView = new zCView(0, 500, 8192, 8000);
    if (!zCView::screenView) return;
    if (showList) zCView::screenView->AddChild(listView);
    else zCView::screenView->RemoveChild(listView);
}

void zCCSPlayer::PrintList(const zSTRING& topic) {
    zerr.EmitDivider("");
    zerr.EmitDivider("");
    for (zCCSCutsceneContext* context : playList) context->PrintDebugInfo(topic);
    zerr.EmitDivider("");
}

// ---- triggers -----------------------------------------------------------------------------------

void zCCSPlayer::OnCSTrigger(const zSTRING& name, zCVob* /*vob*/) {
    // A trigger may name the cutscene without its extension.
    zCCSCutsceneContext* context = FindContextByExactName(name);
    // An exact match wins; otherwise Intro is retried as INTRO.CS. Without a match the trigger has
    // no effect.
    if (!context) context = FindContextByExactName(zCCSManager::NormalizeName(name));
    if (context) context->SetTriggered();
}

void zCCSPlayer::OnCSUntrigger(const zSTRING& name, zCVob* /*vob*/) { (void)FindContextByExactName(name); }
