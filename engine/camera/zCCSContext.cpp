/*
 * Runs a single cutscene, or a single output unit, from loading through playing to stopping.
 * CheckPlay drives it: each call tests whether the context may play, then starts, resumes,
 * advances or stops it and leaves the outcome in reason. The shared state is startTime, which
 * holds the start of the current block in seconds while the context runs and otherwise one of the
 * marks for not started, interrupted or halted. A second thread is ownership: a reference of zero
 * or more means the child blocks are borrowed, so they are dropped from the list and not released
 * with the context.
 */
#include "engine/camera/zCCSContext.h"

#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <string>

zCLASS_DEFINITION(zCCSCutsceneContext, zCCutscene, 0, 1)

int zCCSCutsceneContext::playDisabled = 0;
// May stay null; CallStopFunction then binds SELF to null.
zCCSCutsceneContext::zTScriptBlockOf zCCSCutsceneContext::scriptBlockOf = nullptr;

namespace {

void Hold(zCObject* object) {
    if (object) object->AddReference();
}
void Drop(zCObject* object) {
    if (object) object->Release();
}

// The new object is held before the old one is dropped, so assigning the same object again is
// harmless: a count of 1 goes to 2 and back to 1, while the reverse order would reach 0 and
// destroy it. Either pointer may be null.
template <class T>
void Replace(T*& field, T* value) {
    Hold(value);
    Drop(field);
    field = value;
}

zSTRING Quoted(const zSTRING& name) { return zSTRING("B: CS \"") + name + "\""; }

}  // namespace

// ---- construction -------------------------------------------------------------------------------

void zCCSCutsceneContext::InitFields() {
    // These defaults describe a cutscene that owns its blocks and has not been read yet. The
    // constructors change loaded, reference and isCutscene afterwards, so this has to run first.
    startTime = zCS_NOT_STARTED;
    lastTime = 0.0f;
    reference = -1;
    allowedToPlay = 1;
    isCutscene = 1;
    loaded = 0;
}

zCCSCutsceneContext::zCCSCutsceneContext() {
    InitFields();
    loaded = 1;
}

// Loads the named file into this very object. On an empty name, a refused name, a file that does
// not open or a damaged one, the object still exists but loaded stays 0, which callers have to
// check.
zCCSCutsceneContext::zCCSCutsceneContext(const zSTRING& name) {
    InitFields();
    if (name.IsEmpty()) {
        zERR_FAULT("B: CS \"\": Cutscene without name not allowed");
        return;
    }
    const zSTRING directory = zoptions ? zoptions->GetDirectoryText(DIR_CUTSCENES) : zSTRING();
    const zSTRING path = directory + name;
    // The name is tested before it is used to open anything, because it is simply appended to the
    // directory.
    if (!IsPlainStageName(name)) {
        zERR_WARNING(Quoted(name) + ": not a plain file name below the cutscene directory; refused");
    } else if (zCArchiver* arc = zarcFactory.OpenReadFile(path)) {
        zCObject* read = arc->ReadObject("", this);
        const bool damaged = arc->IsDamaged();
        arc->Close();
        arc->Release();
        // The archive may hand back a different object than the one it was asked to fill; that one
        // is not wanted and its reference is given back.
        if (read && read != this) read->Release();
        // A file without properties has no cutscene to play.
        loaded = read == this && !damaged && props ? 1 : 0;
    }
    // The name is set even after a failed load, so that HasName and the messages can still
    // identify the context.
    if (props) props->SetName(name);
    if (!loaded) zERR_FAULT(Quoted(name) + ": Cutscene not found (" + path + ")");
    SetObjectName(name);
}

// Builds a context on blocks that somebody else owns. As an output unit it gets the block itself
// as its one child at time 0 and keeps the given number, so reference 7 yields the object name
// "7". Otherwise it copies the entries of the block's children and is named "0".
zCCSCutsceneContext::zCCSCutsceneContext(zCCSBlock* block, int reference, bool asOutputUnit) {
    InitFields();
    loaded = 1;
    this->reference = reference;
    // The borrowed entries are plain pointers into this block, so holding it keeps them valid for
    // as long as the context uses them.
    Replace(sharedBlocks, block);
    if (asOutputUnit) {
        isCutscene = 0;
        if (block) children.emplace_back(0.0f, block);
    } else {
        // Zero rather than -1, because the copied entries are borrowed and must not be treated as
        // owned.
        this->reference = 0;
        if (block)
            for (int i = 0; i < block->GetNumOfChildren(); ++i)
                if (zCCSBlockPosition* entry = block->GetChildPosition(i)) children.push_back(*entry);
        SetProperties(nullptr);
    }
    SetObjectName(zSTRING(std::to_string(this->reference)));
}

zCCSCutsceneContext::~zCCSCutsceneContext() {
    // Shared blocks belong to the library or to the cutscene they came from.
    if (reference >= 0) children.clear();
    // The event managers hold references while they are bound, so no role
    // can still be bound here; the cutscene's own stop releases the roles.
    SetOwnerPlayer(nullptr);
    // Role vobs that were put into the alternative stage's world are taken out again. This needs
    // altStage, so it has to happen before the references are dropped below.
    if (altStage) {
        if (zCWorld* world = altStage->GetHomeWorld())
            for (zCCSRole* role : roles)
                if (role && role->GetIntegratedVob() && role->GetIntegratedVob()->GetHomeWorld() == world)
                    world->DetachVob(role->GetIntegratedVob());
    }
    Drop(stage);
    Drop(altStage);
    Drop(poolItem);
    Drop(sharedBlocks);
    sharedBlocks = nullptr;
    stage = altStage = nullptr;
    poolItem = nullptr;
}

// ---- archive ------------------------------------------------------------------------------------

void zCCSCutsceneContext::WriteToArchive(zCArchiver& arc) {
    zCCutscene::WriteToArchive(arc);
    if (!arc.InSavegame()) return;
    // Written first because the reader decides by it whether allowedToPlay or reference comes
    // next. Keep the order here and in ReadFromArchive in step.
    arc.WriteBool("isCutscene", isCutscene);
    if (isCutscene) arc.WriteBool("allowedToPlay", allowedToPlay);
    else arc.WriteInt("reference", reference);
    arc.WriteInt("actualBlock", actualBlock);
    arc.WriteObject("alt_stage", altStage);
    arc.WriteObject("stage", stage);
    arc.WriteBool("wasTriggered", wasTriggered);
}

void zCCSCutsceneContext::ReadFromArchive(zCArchiver& arc) {
    if (reference >= 0) children.clear();
    // The cast is needed because the template cannot deduce its type from a bare nullptr.
    Replace(sharedBlocks, static_cast<zCCSBlock*>(nullptr));
    zCCutscene::ReadFromArchive(arc);
    loaded = 1;
    if (!arc.InSavegame()) return;
    int value = isCutscene;
    arc.ReadBool("isCutscene", value);
    isCutscene = value ? 1 : 0;
    if (isCutscene) {
        arc.ReadBool("allowedToPlay", allowedToPlay);
        reference = -1;
    } else {
        reference = 0;
        arc.ReadInt("reference", reference);
        // A negative number would mark the blocks as owned, so a stored -3 becomes 0.
        if (reference < 0) reference = 0;
        // The unit's block comes from the library again (the manager re-links
        // it); the copy in the savegame is not used.
        for (zCCSBlockPosition& entry : children) Drop(entry.block);
        children.clear();
    }
    int block = 0;
    arc.ReadInt("actualBlock", block);
    // Only the lower end is limited here; an index past the last block simply counts as finished
    // in IsFinished.
    actualBlock = std::max(0, block);
    currentBlock = nullptr;
    for (const char* key : {"alt_stage", "stage"}) {
        zCObject* object = arc.ReadObject(key, nullptr);
        auto* vob = zDYNAMIC_CAST<zCVob>(object);
        // An object of another type casts to null and leaves the field empty. Replace takes its
        // own reference, so the one from reading is dropped in either case.
        Replace(key[0] == 'a' ? altStage : stage, vob);
        Drop(object);
    }
    arc.ReadBool("wasTriggered", wasTriggered);
    // The old start time means nothing to the current timer. Marked as interrupted, the context
    // goes through Resume and not StartPlay on the next CheckPlay that passes.
    startTime = zCS_INTERRUPTED;
    lastTime = 0.0f;
    if (arc.IsDamaged()) BreakRoleLinks();
}

// Both stages are added even when they are null, so callers must expect null entries.
std::vector<zCVob*> zCCSCutsceneContext::HeldVobs() const {
    std::vector<zCVob*> vobs = zCCutscene::HeldVobs();
    vobs.push_back(stage);
    vobs.push_back(altStage);
    return vobs;
}

// ---- queries ------------------------------------------------------------------------------------

bool zCCSCutsceneContext::IsFinished() {
    if (!loaded && (!props || !props->IsGlobal())) return false;
    return actualBlock >= GetNumOfChildren();
}

bool zCCSCutsceneContext::HasName(const zSTRING& name) const { return props && props->GetName() == name; }

bool zCCSCutsceneContext::IsLooping() const { return props && props->IsLooping(); }

zSTRING zCCSCutsceneContext::GetContextName() const { return props ? props->GetName() : zSTRING(); }

// Null when there is no owner or the owner is another kind of player; the callers here test for
// it.
zCCSPlayer* zCCSCutsceneContext::GetPlayer() const { return zDYNAMIC_CAST<zCCSPlayer>(ownerPlayer); }

void zCCSCutsceneContext::PrintDebugInfo(const zSTRING& topic) {
    if (topic == "PROPS" && props) zERR_MESSAGE(5, 0, Quoted(GetCSName()) + ": " + props->PrintDebugInfo());
}

zCVob* zCCSCutsceneContext::GetPlayerVob(zCVob* /*referenceVob*/) { return zCCutscene::GetPlayerVob(altStage); }

// Returns the previous setting so that a caller can restore it. The flag is static and thus shared
// by all contexts.
int zCCSCutsceneContext::SetPlayDisabled(int disabled) {
    const int previous = playDisabled;
    playDisabled = disabled ? 1 : 0;
    return previous;
}

zSTRING zCCSCutsceneContext::ReasonName(int code) {
    switch (code) {
    case zCS_REASON_STOPPED: return "stop";
    case zCS_REASON_INTERRUPTED: return "interruptiion";
    case zCS_REASON_DISTANCE: return "distance-check failed";
    case zCS_REASON_RUN_LIMIT: return "maximum number of runs in specified period";
    case zCS_REASON_NO_TRIGGER: return "missing trigger-event";
    case zCS_REASON_ROLES: return "failed cutscene-check";
    default: return zSTRING("playing cutscene: ") + zSTRING(std::to_string(code));
    }
}

// Estimates the length without a square root: 15/16 of the largest component plus 3/8 of the sum
// of the other two. For (3, -4, 0) that is 3.75 + 1.125 = 4.875 instead of 5, and for 10 along one
// axis 9.375, so limits are compared with a slightly inexact value.
float zCCSCutsceneContext::ApproxDistance(float dx, float dy, float dz) {
    float a = std::fabs(dx), b = std::fabs(dy), c = std::fabs(dz);
    if (a < b) std::swap(a, b);
    if (a < c) std::swap(a, c);
    const float m = a, s = b + c;
    return m - m * 0.0625f + s * 0.25f + s * 0.125f;
}

float zCCSCutsceneContext::Now() const { return ztimer.totalMillis * 0.001f; }

// ---- set-up -------------------------------------------------------------------------------------

int zCCSCutsceneContext::SetPoolItem(zCCSPoolItem* item) {
    Replace(poolItem, item);
    if (item && !loaded) item->deactivated = 1;
    return item ? loaded : 0;
}

void zCCSCutsceneContext::SetStage(zCVob* vob) { Replace(stage, vob); }

void zCCSCutsceneContext::SetAltStage(zCVob* vob) {
    Replace(altStage, vob);
    SetStage(LoadStage());
}

// Supplies an output unit with its block, for instance after a savegame was read, which leaves the
// child list empty. Cutscenes and null blocks are ignored.
void zCCSCutsceneContext::SetOutputUnitBlock(zCCSBlock* block) {
    if (isCutscene || !block) return;
    Replace(sharedBlocks, block);
    children.clear();
    children.emplace_back(0.0f, block);
    // It may still point into the block that was just replaced.
    currentBlock = nullptr;
}

bool zCCSCutsceneContext::AddMainRole(zCVob* vob) {
    if (zCCutscene::AddMainRole(vob)) return true;
    if (poolItem) poolItem->deactivated = 1;
    return false;
}

// ---- playing ------------------------------------------------------------------------------------

bool zCCSCutsceneContext::StartPlay() {
    if (props && props->IsGlobal()) {
        zCCSPlayer* player = GetPlayer();
        zCCSCutsceneContext* running = player ? player->FindRunningGlobalCutscene() : nullptr;
        if (running && running != this) return false;
    }
    if (!zCCutscene::StartPlay()) return false;
    // A looping cutscene keeps playing at 0, so CheckPlay goes on testing its distance and trigger
    // while it runs and stops it when they fail. Any other one is exempt from those tests once
    // started.
    if (props) props->playing = props->IsLooping() ? 0 : 1;
    return true;
}

// Block times count from zero, so both clocks restart with each block. Prepared at 12.0 s, a block
// is processed from 0 to 0.5 when CheckPlay comes at 12.5 s.
void zCCSCutsceneContext::PrepareBlock() {
    zCCutscene::PrepareBlock();
    lastTime = 0.0f;
    startTime = Now();
    if (props && !props->IsLooping()) props->playing = 1;
}

void zCCSCutsceneContext::Interrupt() {
    startTime = zCS_INTERRUPTED;
    reason = zCS_REASON_INTERRUPTED;
    zCCutscene::Interrupt();
    // With playing cleared, distance and trigger are tested again before the cutscene can resume.
    if (props) props->playing = 0;
}

// Unlike Interrupt, this leaves playing alone, and CheckPlay refuses a halted context instead of
// resuming it.
void zCCSCutsceneContext::Halt() {
    startTime = zCS_HALTED;
    reason = zCS_REASON_INTERRUPTED;
    zCCutscene::Interrupt();
}

void zCCSCutsceneContext::Stop() {
    zCCSPlayer* player = GetPlayer();
    if (!player) return;
    // Telling the player releases the list's reference on this context.
    Hold(this);
    const zSTRING function = props ? props->scriptFuncOnStop : zSTRING();
    const zSTRING name = props ? props->GetName() : zSTRING();
    const bool cutscene = IsCutscene();
    // The main role, its binding and the script names are captured now, since the stop below may
    // clear them. The extra reference keeps the vob alive for the script call.
    zCVob* main = mainRoleVob;
    Hold(main);
    zCEventManager* mainManager = main ? main->GetEventManager(0) : nullptr;
    const bool ownedMain = mainManager && mainManager->GetCutscene() == this;
    zCWorld* world = player->GetWorld();

    // Without a main role the cutscene's stop leaves the roles alone; a
    // context read from damaged data may still hold bound roles, which must
    // not keep it (and themselves) alive.
    if (!main) {
        for (size_t i = 0; i < roleVobs.size() && i < roleEvMan.size(); ++i)
            roleEvMan[i] = roleVobs[i] ? roleVobs[i]->GetEventManager(1) : nullptr;
        ReleaseOwnedRoles();
    }
    zCCutscene::Stop();
    SetStage(nullptr);
    wasTriggered = 0;
    reason = zCS_REASON_STOPPED;
    if (props) props->playing = 0;
    if (poolItem) poolItem->ClearFlags(zCCSPoolItem::zCS_FLAG_RUNNING);
    // The pool flag and the context's own state are already reset at this point, so the player
    // sees a stopped context.
    player->OnContextStopped(this);

    // The script runs last, and only if the main role was really bound to this cutscene before the
    // stop.
    if (cutscene && ownedMain && !function.IsEmpty()) CallStopFunction(world, function, name, main);
    Drop(main);
    // This may be the last reference, so no member is used after it.
    Release();
}

void zCCSCutsceneContext::CallStopFunction(zCWorld* world, const zSTRING& function, const zSTRING& name, zCVob* self) {
    zCScriptParser* parser = zCCSPlayer::ScriptParserOf(world);
    if (!parser) return;
    const int index = parser->FindSymbolIndex(function);
    zCScriptSymbol* symbol = index >= 0 ? parser->GetSymbolByIndex(index) : nullptr;
    // The parameter's symbol directly follows the function's: for a function at index 40 it is
    // looked up at 41.
    zCScriptSymbol* argument = symbol ? parser->GetSymbolByIndex(index + 1) : nullptr;
    // Only a function taking one string gets the cutscene's name.
    if (!symbol || symbol->GetType() != zPAR_TYPE_FUNC || symbol->GetElementCount() != 1 || !argument ||
        argument->GetType() != zPAR_TYPE_STRING) {
        zERR_WARNING(Quoted(name) + ": \"" + function + "\" is no script function taking one string; not called");
        return;
    }
    parser->BindInstance("SELF", scriptBlockOf && self ? scriptBlockOf(self) : nullptr);
    // Cleared so that the function does not see instances left over from an earlier call.
    parser->BindInstance("OTHER", nullptr);
    parser->BindInstance("VICTIM", nullptr);
    parser->CallScriptFunction(index, std::string(name));
}

// A failed cast affects only a running context: it is interrupted or stopped, depending on
// roleReason. One that is not running just gets false and keeps its state.
bool zCCSCutsceneContext::RecheckRoles(int& roleReason) {
    const bool ok = CastRoles(roleReason);
    if (!ok && startTime >= 0.0f) {
        if (roleReason == zCS_REASON_INTERRUPTED) {
            Interrupt();
            reason = zCS_REASON_INTERRUPTED;
        } else {
            Stop();
            reason = zCS_REASON_STOPPED;
        }
    }
    return ok;
}

// The result alone does not say that something played: it is also true for a context that is not
// loaded and for a failed start or resume. The reason tells these last two apart. Output units
// skip the distance, trigger and role tests.
bool zCCSCutsceneContext::CheckPlay(float x, float y, float z) {
    reason = zCS_REASON_PENDING;
    if (!props) return false;
    if (!loaded) return true;
    if (startTime == zCS_HALTED) return false;
    bool result = allowedToPlay != 0;
    if (result && isCutscene) {
        if (!mainRoleVob) {
            result = false;
        } else if (!props->playing) {
            const zVECTOR3 pos = mainRoleVob->GetWorldPos();
            const float d = ApproxDistance(pos[0] - x, pos[1] - y, pos[2] - z);
            if (!props->CheckDistance(d)) {
                result = false;
                if (reason == zCS_REASON_PENDING) reason = zCS_REASON_DISTANCE;
            } else if (!wasTriggered && !props->playing && props->HasToBeTriggered()) {
                result = false;
                if (reason == zCS_REASON_PENDING) reason = zCS_REASON_NO_TRIGGER;
            }
        }
    }
    // Roles that fail while the cutscene runs interrupt or stop it there.
    int roleReason = 0;
    bool rolesRefused = false;
    if (result && isCutscene && !RecheckRoles(roleReason)) {
        result = false;
        rolesRefused = true;
        // Still pending means RecheckRoles found nothing running to stop; otherwise its own, more
        // exact reason is kept.
        if (reason == zCS_REASON_PENDING) reason = zCS_REASON_ROLES;
    }
    if (result) {
        if (startTime == zCS_NOT_STARTED) {
            if (!StartPlay()) {
                reason = zCS_REASON_START_FAILED;
                return true;
            }
            reason = zCS_REASON_STARTED;
            if (poolItem) poolItem->SetFlags(zCCSPoolItem::zCS_FLAG_STARTED);
        } else if (startTime == zCS_INTERRUPTED) {
            if (!Resume()) {
                reason = zCS_REASON_RESUME_FAILED;
                return true;
            }
            reason = zCS_REASON_RESUMED;
        }
        if (poolItem) poolItem->SetFlags(zCCSPoolItem::zCS_FLAG_RUNNING);
        const float now = Now() - startTime;
        // Nothing happens if the timer has not moved since the last call. A nonzero result from
        // Process leaves lastTime alone, so that a new value set by PrepareBlock in the meantime
        // would stand.
        if (lastTime < now && Process(lastTime, now) == 0) lastTime = now;
    } else if (!rolesRefused && startTime >= 0.0f) {
        Stop();
        reason = zCS_REASON_STOPPED;
    }
    return result;
}
