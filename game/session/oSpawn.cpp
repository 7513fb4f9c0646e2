/*
 * Keeps the NPCs around the camera active and takes distant ones out of the world until their
 * place comes near again. An interval timer drives the spawn pass, which walks a list of waiting
 * entries and then asks the routine manager for NPCs whose routine position is close. The way out
 * is the removal check, which either drops an NPC for good or deactivates it and puts it on the
 * list, living routine NPCs excepted. STATE_CONSTRUCTED links both ways: a pass activates only
 * NPCs that carry it. Each list entry owns one reference to its NPC, and the list is saved to and
 * restored from the savegame archive.
 */
#include "game/session/oSpawn.h"

#include "engine/camera/zAICamera.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"
#include "engine/world/zWaynet.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oRtnManager.h"
#include "game/session/oWorld.h"

#include <algorithm>
#include <cmath>
#include <string>

// Shared by all spawners. The interval is compared with summed frame milliseconds, and the entry
// timers count down in the same unit.
float oCNpcSpawner::s_spawnInterval = oCNpcSpawner::kDefaultSpawnInterval;
float oCNpcSpawner::s_insertRange = oCNpcSpawner::kDefaultInsertRange;
float oCNpcSpawner::s_removeRange = oCNpcSpawner::kDefaultRemoveRange;

namespace {

// Items whose carrier is kept as a corpse far from the player.
// Corpses of this guild stay.
constexpr int kKeepCorpseGuild = 47;

oCWorld* GameWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

// Size of the archive's data, used to bound counts read from it; -1 means neither a buffer nor a
// file can tell.
int64_t ArchiveBytes(zCArchiver& arc) {
    if (zCBuffer* buffer = arc.GetBuffer()) return buffer->GetUsedBytes();
    if (zFILE* file = arc.GetFile()) return file->GetFileSize();
    return -1;
}

}  // namespace

// The timer starts at a full interval, so the first step with spawning enabled runs a pass at
// once.
oCNpcSpawner::oCNpcSpawner() : centre(0, 0, 0), timer(s_spawnInterval) {}

oCNpcSpawner::~oCNpcSpawner() { ClearEntries(); }

// Approximates the length without a square root: 15/16 of the largest axis difference plus 3/8 of
// the sum of the other two. For differences of 300, 400 and 0 this gives 375 + 112.5 = 487.5,
// where the exact length is 500.
float oCNpcSpawner::EstimateDistance(const zVECTOR3& a, const zVECTOR3& b) {
    float c[3] = {std::fabs(a.x - b.x), std::fabs(a.y - b.y), std::fabs(a.z - b.z)};
    std::sort(c, c + 3);
    const float m = c[2];
    const float s = c[0] + c[1];
    return m - m * 0.0625f + s * 0.25f + s * 0.125f;
}

// The camera's position wins over the hero's; with neither available the last centre stays in use.
void oCNpcSpawner::UpdateCentre() {
    if (zCAICamera* ai = zCAICamera::ActiveInstance(); ai && ai->GetCameraVob()) {
        centre = ai->GetCameraVob()->GetWorldPos();
        return;
    }
    if (oCNpc* hero = oCGame::GetHero()) centre = hero->GetWorldPos();
}

void oCNpcSpawner::StepTimer() {
    timer += ztimer.frameMillis;
    if (timer < s_spawnInterval) return;
    // Subtracting keeps the surplus: with an interval of 500, a timer of 520 leaves 20 for the
    // next round. A frame longer than several intervals still runs one pass, and the remainder
    // triggers further passes on the following calls.
    timer -= s_spawnInterval;
    UpdateCentre();
    SpawnPass();
}

void oCNpcSpawner::ProcessSpawns() {
    if (spawningEnabled) StepTimer();
}

// Forces a full round now: removals first, then a spawn pass, since the timer is set to a whole
// interval. With resetTimers, waiting entries are due in that same pass. While spawning is
// disabled the removals still happen, and the pass waits for spawning to be enabled.
void oCNpcSpawner::CheckAll(bool resetTimers) {
    timer = s_spawnInterval;
    if (resetTimers)
        for (oTSpawnEntry& e : entries) e.timer = 0.0f;
    if (oCWorld* world = GameWorld()) {
        const bool noLazyLoad = zoptions && zoptions->HasCommandLineSwitch("NOLAZYLOAD");
        // A copy of the list: a check may take NPCs out of it.
        for (oCNpc* npc : world->GetNpcList()) {
            if (noLazyLoad) npc->EnsureModel();
            CheckRemoveNpc(npc);
        }
    }
    if (spawningEnabled) StepTimer();
}

// Handles entries whose delay has run out, then the routine NPCs. The index advances only when an
// entry stays, because a removal moves the last entry into the current place.
void oCNpcSpawner::SpawnPass() {
    ++passes;
    for (size_t i = 0; i < entries.size();) {
        oTSpawnEntry& e = entries[i];
        // An entry is skipped in the pass that uses up its delay: with a delay of 1.5 intervals it
        // waits through two passes and is handled in the third.
        if (e.timer > 0.0f) {
            e.timer -= s_spawnInterval;
            ++i;
            continue;
        }
        oCNpc* npc = e.npc;
        if (npc->IsLifeless() && !npc->CarriesFlaggedItem() && npc->QueryTrueGuild() != kKeepCorpseGuild) {
            // A far corpse goes for good; either way the walk ends here.
            if (EstimateDistance(centre, npc->GetWorldPos()) >= s_removeRange) {
                // RemoveNpc drops the entry's reference, so this one keeps the NPC valid until the
                // call is done. The entry reference e must not be used afterwards.
                npc->AddReference();
                RemoveNpc(npc);
                npc->Release();
            }
            break;
        }
        const float distance = (e.spawnPos - centre).Length();
        if (distance >= s_insertRange) {
            // Being out of range marks the NPC as ready; a later pass activates it once the centre
            // has come within the insert range.
            npc->AssignStateFlags(oCNpc::STATE_CONSTRUCTED, true);
            ++i;
            continue;
        }
        if (!(npc->QueryStateFlags() & oCNpc::STATE_CONSTRUCTED)) {
            ++i;
            continue;
        }
        // Copied because RemoveEntryAt overwrites or pops the entry that e refers to. The extra
        // reference bridges the time between the entry's release and the activation.
        const zVECTOR3 place = e.spawnPos;
        npc->AddReference();
        RemoveEntryAt(i);
        npc->Activate(place);
        npc->Release();
    }
    InsertRoutineNpcs();
}

// Living NPCs with a routine have no list entry, so they are found here by their current routine
// position. NPCs that already have a home world are left alone.
void oCNpcSpawner::InsertRoutineNpcs() {
    oCRtnManager* routines = ogame ? ogame->GetRoutineManager() : nullptr;
    if (!routines) return;
    const zVECTOR3 reach(s_insertRange, s_insertRange, s_insertRange);
    const zTAlignedBox3D box(centre - reach, centre + reach);
    std::vector<oCNpc*> found;
    if (!routines->CollectNpcsInBox(box, found)) return;
    for (oCNpc* npc : found) {
        if (npc->GetHomeWorld() || npc->IsAnyPlayer()) continue;
        const zVECTOR3 place = routines->GetRoutinePos(npc);
        // The box reaches further at its corners than the insert range, up to about 1.73 times as
        // far, so the exact distance decides. NPCs in that outer part are only marked as ready.
        if ((place - centre).Length() >= s_insertRange) {
            npc->AssignStateFlags(oCNpc::STATE_CONSTRUCTED, true);
        } else if (npc->QueryStateFlags() & oCNpc::STATE_CONSTRUCTED) {
            npc->AddReference();
            npc->Activate(place);
            npc->Release();
        }
    }
}

// Only reports that an NPC in the talk state is about to be taken out while the dialog camera is
// on; the removal goes ahead regardless.
void oCNpcSpawner::CheckDialogCamDistance(oCNpc* npc, float distance) const {
    zCAICamera* ai = zCAICamera::ActiveInstance();
    if (!ai || ai->GetCurrentModeName() != "CAMMODDIALOG" || distance <= kDialogCamRange || !ogame) return;
    const int talk = ogame->GetGameParser().FindSymbolIndex("ZS_TALK");
    if (talk < 0 || npc->GetRunningStateFunc() != talk) return;
    zerr.Report(zERR_TYPE_FAULT, 0,
                "U:SPAWN:Shitty DialogCam is not in valid range... >30m. Your dialog-npc may disappear...", 0, 0,
                __LINE__, "oSpawn", nullptr);
}

// Returns 1 when the NPC was taken out of the world, 0 when it stays. Players, NPCs in a cutscene
// and those without a home world are never taken out.
int oCNpcSpawner::CheckRemoveNpc(oCNpc* npc) {
    if (!npc || !npc->GetHomeWorld() || npc->IsAnyPlayer()) return 0;
    if (zCEventManager* events = npc->GetEventManager(1); events && events->GetCutscene()) return 0;
    // A knocked-out NPC stays where it lies until it is up or dead.
    if (!npc->IsFitForAction() && !npc->IsLifeless()) return 0;
    UpdateCentre();
    const zVECTOR3 pos = npc->GetWorldPos();
    const float distance = EstimateDistance(centre, pos);
    if (distance <= s_removeRange) return 0;
    // The NPC's home: its routine position, its state position, or (with
    // neither) where it stands.
    zVECTOR3 home = pos;
    if (npc->hasRoutine) {
        if (oCRtnManager* routines = ogame ? ogame->GetRoutineManager() : nullptr) home = routines->GetRoutinePos(npc);
    } else if (npc->IsAIStateDriven()) {
        home = npc->GetAIStatePos();
    }
    // An NPC that is far away itself still stays while its home is within the remove range.
    if (EstimateDistance(centre, home) < s_removeRange) return 0;
    CheckDialogCamDistance(npc, distance);
    npc->AddReference();
    // NPCs made by SpawnNpc are dropped together with their entries and do not return; the others
    // are deactivated and can come back.
    if (npc->QueryStateFlags() & kSpawnedFlag) {
        RemoveNpc(npc);
    } else {
        npc->Deactivate();
        npc->AssignStateFlags(oCNpc::STATE_CONSTRUCTED, true);
        // Corpses and NPCs without a routine come back where they left (or
        // at their state position); routine NPCs through the routine pass.
        if (npc->IsLifeless()) AddSpawnEntry(npc, pos, 0.0f);
        else if (npc->IsAIStateDriven()) AddSpawnEntry(npc, npc->GetAIStatePos(), 0.0f);
        else if (!npc->hasRoutine) AddSpawnEntry(npc, pos, 0.0f);
    }
    npc->Release();
    return 1;
}

bool oCNpcSpawner::IsPersonInstance(int instance) {
    // A script may name any symbol: only a person's instance makes a person
    // (-1, no instance, a blank one). Other negative numbers name nothing.
    if (instance == -1 || !ogame) return true;
    zCScriptParser& parser = ogame->GetGameParser();
    zCScriptSymbol* symbol = parser.GetSymbolByIndex(instance);
    if (symbol && symbol->GetType() == zPAR_TYPE_INSTANCE && parser.IsInstanceOfClass(instance, "C_NPC")) return true;
    zERR_WARNING(zSTRING("U: SPAWN: ") + (symbol ? symbol->name : zSTRING(instance)) +
                 " is no person's instance; nobody is spawned");
    return false;
}

// Creates an NPC and activates it at once. The caller gets a pointer without a reference of its
// own, or null when the instance is refused or no free place is found.
oCNpc* oCNpcSpawner::SpawnNpc(int instance, const zVECTOR3& position, float entryTimer) {
    oCWorld* world = GameWorld();
    if (!world || !IsPersonInstance(instance)) return nullptr;
    zCVob* vob = world->CreateVob(oCWorld::kKindNpc, instance);
    oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
    if (!npc) {
        if (vob) vob->Release();
        return nullptr;
    }
    npc->SetWorldPos(position);
    world->InsertVob(npc);
    zVECTOR3 place = position;
    if (!npc->SearchNpcPos(place)) {
        world->DetachVob(npc);
        npc->Release();
        return nullptr;
    }
    npc->AssignStateFlags(oCNpc::STATE_CONSTRUCTED | kSpawnedFlag, true);
    npc->Activate(place);
    // The entry keeps the requested position, not the place SearchNpcPos may have changed it to.
    AddSpawnEntry(npc, position, entryTimer);
    npc->Release();
    return npc;
}

// Registers an NPC without activating it; the name is tried as a waypoint first, then as a vob. If
// neither exists the NPC is still returned, but has no entry and no spawn point name.
oCNpc* oCNpcSpawner::InsertNpcByInstance(int instance, const zSTRING& spawnPoint, float entryTimer) {
    oCWorld* world = GameWorld();
    if (!world || !IsPersonInstance(instance)) return nullptr;
    zCVob* vob = world->CreateVob(oCWorld::kKindNpc, instance);
    oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
    if (!npc) {
        if (vob) vob->Release();
        return nullptr;
    }
    zVECTOR3 position(0, 0, 0);
    bool found = false;
    if (zCWayNet* waynet = world->GetWayNet())
        if (zCWaypoint* waypoint = waynet->LookupWaypoint(spawnPoint)) {
            position = waypoint->GetPositionWorld();
            found = true;
        }
    if (!found)
        if (zCVob* place = world->LookupVobByName(spawnPoint)) {
            position = place->GetWorldPos();
            found = true;
        }
    // Without a spawn entry the game world's NPC list keeps the NPC alive.
    world->AddVobToLists(npc);
    if (found) {
        npc->SetSpawnPointName(spawnPoint);
        AddSpawnEntry(npc, position, entryTimer);
    }
    npc->Release();
    return npc;
}

// Living NPCs with a routine are ignored, as the routine pass brings them back. Duplicates are not
// filtered: a second call adds another entry with its own reference.
void oCNpcSpawner::AddSpawnEntry(oCNpc* npc, const zVECTOR3& position, float entryTimer) {
    if (!npc || (npc->hasRoutine && !npc->IsLifeless())) return;
    if (npc->IsAIStateDriven()) npc->SetAIStatePos(position);
    npc->AddReference();
    entries.push_back({npc, position, entryTimer});
}

// The index must be valid, and the order of the entries is not kept. The release comes last
// because it may destroy the NPC.
void oCNpcSpawner::RemoveEntryAt(size_t index) {
    oCNpc* npc = entries[index].npc;
    // The last entry moves into the freed place.
    entries[index] = entries.back();
    entries.pop_back();
    npc->Release();
}

void oCNpcSpawner::RemoveEntriesOf(const oCNpc* npc) {
    for (size_t i = 0; i < entries.size();)
        if (entries[i].npc == npc) RemoveEntryAt(i);
        else ++i;
}

// The reference taken here keeps the NPC alive while its entries let go of it, so that DetachVob
// still gets a valid object.
void oCNpcSpawner::RemoveNpc(oCNpc* npc) {
    if (!npc) return;
    npc->AddReference();
    RemoveEntriesOf(npc);
    if (oCWorld* world = GameWorld()) world->DetachVob(npc);
    npc->Release();
}

void oCNpcSpawner::ForgetNpc(oCNpc* npc) { RemoveEntriesOf(npc); }

void oCNpcSpawner::ClearEntries() {
    std::vector<oTSpawnEntry> old;
    // The list is emptied before the releases, so code reached through them finds no half-released
    // entries.
    old.swap(entries);
    for (oTSpawnEntry& e : old) e.npc->Release();
}

// The reader expects the same order of fields.
void oCNpcSpawner::WriteToArchive(zCArchiver& arc) const {
    arc.WriteInt("NoOfEntries", static_cast<int>(entries.size()));
    for (const oTSpawnEntry& e : entries) {
        arc.WriteObject("npc", e.npc);
        arc.WriteVec3("spawnPos", e.spawnPos);
        arc.WriteFloat("timer", e.timer);
    }
    arc.WriteBool("spawningEnabled", spawningEnabled ? 1 : 0);
    arc.WriteInt("spawnFlags", spawnFlags);
}

// Replaces the current list. If the count is missing or refused, the list stays empty and the
// enabled switch and flags keep their values.
void oCNpcSpawner::ReadFromArchive(zCArchiver& arc) {
    ClearEntries();
    int count = 0;
    if (!arc.ReadInt("NoOfEntries", count)) return;
    const int64_t size = ArchiveBytes(arc);
    int64_t limit = kMaxEntries;
    // The count may not exceed what the archive's size allows at the minimum bytes per entry; with
    // an unknown size only kMaxEntries applies.
    if (size >= 0) limit = std::min<int64_t>(limit, size / kMinBytesPerEntry);
    if (count < 0 || count > limit) {
        zERR_FAULT("U: SPAWN: the archive lists " + zSTRING(count) +
                   " spawn entries, more than it can hold; they are not read");
        return;
    }
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        oCNpc* npc = arc.ReadObjectAs<oCNpc>("npc");
        zVECTOR3 pos(0, 0, 0);
        arc.ReadVec3("spawnPos", pos);
        float entryTimer = 0.0f;
        arc.ReadFloat("timer", entryTimer);
        // Skipped only after position and timer were read, so the next entry starts at the right
        // field.
        if (!npc) continue;
        entries.push_back({npc, pos, entryTimer});  // the read reference
    }
    int enabled = 1;
    if (arc.ReadBool("spawningEnabled", enabled)) spawningEnabled = enabled != 0;
    arc.ReadInt("spawnFlags", spawnFlags);
}
