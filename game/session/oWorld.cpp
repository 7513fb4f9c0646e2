/*
 * Runs the game's world on top of the engine's vob tree, with serial-ordered lists of game objects
 * beside it. Inserting an object lists it and places it in the tree, detaching undoes both, and
 * disabling takes it out of the tree alone. Searches ask the engine first and fall back on the
 * lists, by name through a hash index that holds bare pointers and relies on the lists'
 * references. Savegames append the NPCs that are out of the tree and then the spawner's data, and
 * reading follows the same order.
 */
#include "game/session/oWorld.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDataName.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/frame/zPlayerInfo.h"
#include "engine/sky/oBarrier.h"
#include "engine/world/zWaynet.h"
#include "game/items/oItem.h"
#include "game/npc/oCollObjectCharacter.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGame_internal.h"
#include "game/session/oObjectFactory.h"
#include "game/session/oSpawn.h"
#include "game/session/oVob.h"

#include <algorithm>
#include <cstring>

zCLASS_DEFINITION(oCWorld, zCWorld, 0, 0)

uint64_t oCWorld::s_nextSerial = 0;

// The folder is cut before the extension, so a dot in a folder name does no harm: "A.B\\C.D.ZEN"
// becomes "C.D". A name without either part comes back as it is.
zSTRING ogame_internal::BaseNameOf(const zSTRING& path) {
    std::string s = path.ToChar();
    const size_t slash = s.find_last_of("\\/:");
    if (slash != std::string::npos) s.erase(0, slash + 1);
    const size_t dot = s.find_last_of('.');
    if (dot != std::string::npos) s.erase(dot);
    return zSTRING(s.c_str());
}

using ogame_internal::BaseNameOf;

namespace {

// The size of the archive's data, or -1 when it cannot be told.
int64_t ArchiveSize(zCArchiver& arc) {
    if (zCBuffer* buffer = arc.GetBuffer()) return buffer->GetUsedBytes();
    if (zFILE* file = arc.GetFile()) return file->GetFileSize();
    return -1;
}

}  // namespace

oCWorld::oCWorld() {
    oCCollObjectCharacter::RegisterCollisionTests();
    // The game's outdoor sky is the barrier sky; the world takes over its
    // creation reference.
    SetSkyControlerOutdoor(new oCSkyControler_Barrier());
}

oCWorld::~oCWorld() {
    DeleteGameLists();
    zCWorld::ClearAll();
    // The players' records go with the session's world; a scratch world (a
    // savegame's trial read) leaves the running game's record alone.
    if (ogame && ogame->QueryWorld() == this) zCPlayerGroup::GetGroupAll().ClearPlayers();
}

// ---- name index ----------------------------------------------------------------------------------

uint64_t oCWorld::NameIndex::Hash(std::string_view name) {
    // Eight bytes a step, each step mixed by a multiply; the length seeds it.
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    // The length tells apart names that differ only in trailing zero bytes, since the tail below
    // is padded with zeros.
    uint64_t h = name.size() * kMul;
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        uint64_t chunk;
        // Copied rather than read through a cast pointer, because the name's bytes need not be
        // aligned to eight.
        std::memcpy(&chunk, name.data() + i, 8);
        h = (h ^ chunk) * kMul;
        // A multiply carries only upwards, while SlotOf picks the slot from the low bits, so the
        // high bits are folded down.
        h ^= h >> 29;
    }
    uint64_t tail = 0;
    // Packs the last 0 to 7 bytes: an 11-character name leaves three, placed at shifts 0, 8 and
    // 16. The cast to unsigned char keeps a byte above 127 from setting all the higher bits.
    for (size_t k = 0; i < name.size(); ++i, k += 8) tail |= uint64_t(static_cast<unsigned char>(name[i])) << k;
    h = (h ^ tail) * kMul;
    h ^= h >> 32;
    return h;
}

// Returns the slot that holds the name, or else the free slot where it would go; callers tell them
// apart by the used flag. The table must not be empty, and it needs a free slot for the loop to
// end, which the half-full limit in FindOrAdd provides.
size_t oCWorld::NameIndex::SlotOf(std::string_view name, uint64_t hash) const {
    const size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (!slot.used || (slot.hash == hash && slot.name == name)) return i;
    }
}

oCWorld::NameEntry* oCWorld::NameIndex::Find(std::string_view name) {
    // Also covers the table that has no slots yet, on which SlotOf must not be called.
    if (!count) return nullptr;
    Slot& slot = slots[SlotOf(name, Hash(name))];
    return slot.used ? &slot.entry : nullptr;
}

// A name's slot depends on the table's length, so each used slot is placed anew in the doubled
// table; the stored hash saves computing it again.
void oCWorld::NameIndex::Grow() {
    std::vector<Slot> old = std::move(slots);
    slots = std::vector<Slot>(old.empty() ? 16 : old.size() * 2);
    for (Slot& slot : old) {
        if (!slot.used) continue;
        Slot& to = slots[SlotOf(slot.name, slot.hash)];
        to = std::move(slot);
    }
}

// With 16 slots the ninth name makes 18 > 16, and the table grows to 32. The returned reference
// holds only until the index next changes, because growing and erasing move the slots.
oCWorld::NameEntry& oCWorld::NameIndex::FindOrAdd(std::string_view name) {
    // At most half full, so that probe runs stay short.
    if ((count + 1) * 2 > slots.size()) Grow();
    const uint64_t hash = Hash(name);
    Slot& slot = slots[SlotOf(name, hash)];
    if (!slot.used) {
        slot.used = true;
        slot.hash = hash;
        slot.name.assign(name.data(), name.size());
        slot.entry = NameEntry();
        ++count;
    }
    return slot.entry;
}

// Leaves no deleted marks behind. A plain gap would end the probe in SlotOf too early and hide
// names stored further along the same run.
void oCWorld::NameIndex::Erase(std::string_view name) {
    if (!count) return;
    const size_t mask = slots.size() - 1;
    size_t hole = SlotOf(name, Hash(name));
    if (!slots[hole].used) return;
    // Later slots of the run move back into the hole when their home slot
    // does not lie between the hole and them.
    for (size_t i = (hole + 1) & mask; slots[i].used; i = (i + 1) & mask) {
        const size_t home = slots[i].hash & mask;
        // With the hole at 5 and a slot at 7, home 6 stays, while home 5 or 3 moves back. The
        // second form covers a run that wraps: in 16 slots, with the hole at 14 and a slot at 1,
        // homes 15 and 0 stay and home 14 moves.
        const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (stays) continue;
        slots[hole] = std::move(slots[i]);
        hole = i;
    }
    // Moving a slot out leaves its used flag set, so the last hole has to be marked free here.
    slots[hole].used = false;
    slots[hole].name.clear();
    slots[hole].entry = NameEntry();
    --count;
}

void oCWorld::NameIndex::Clear() {
    slots.clear();
    count = 0;
}

// ---- lists -------------------------------------------------------------------------------------------

void oCWorld::IndexName(uint64_t serial, oCVob* vob) {
    const std::string name = vob->GetObjectName().ToChar();
    // Remembers the name used for indexing, so that UnindexName still finds the entry after the
    // object has been renamed. The serial must not be indexed already, or the object would stand
    // in two entries.
    indexedName[serial] = name;
    NameEntry& entry = nameIndex.FindOrAdd(name);
    if (!entry.first) entry.first = vob;
    else entry.more.push_back(vob);
}

// Reads the serials of the objects in the entry, so it must run while they are still alive. When
// the first object goes, the next one moves up into its place.
void oCWorld::UnindexName(uint64_t serial) {
    auto it = indexedName.find(serial);
    if (it == indexedName.end()) return;
    if (NameEntry* found = nameIndex.Find(it->second)) {
        NameEntry& entry = *found;
        if (entry.first && entry.first->listSerial == serial) {
            entry.first = nullptr;
            if (!entry.more.empty()) {
                entry.first = entry.more.front();
                entry.more.erase(entry.more.begin());
            }
        } else {
            for (size_t i = 0; i < entry.more.size(); ++i) {
                if (entry.more[i]->listSerial == serial) {
                    entry.more.erase(entry.more.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
        }
        // An entry without objects is dropped, so a name found in the index has at least one.
        if (!entry.first) nameIndex.Erase(it->second);
    }
    indexedName.erase(it);
}

void oCWorld::RefreshListedName(zCVob* vob) {
    oCVob* game = zDYNAMIC_CAST<oCVob>(vob);
    if (!game || !IsListed(game)) return;
    auto it = indexedName.find(game->listSerial);
    // Nothing is done while the indexed name still fits; otherwise the object moves to the entry
    // of its present name.
    if (it != indexedName.end() && it->second == game->GetObjectName().ToChar()) return;
    UnindexName(game->listSerial);
    IndexName(game->listSerial, game);
}

bool oCWorld::IsListed(const zCVob* vob) const {
    const oCVob* game = zDYNAMIC_CAST<const oCVob>(vob);
    // A serial alone proves nothing: it stays with the object after removal, and the counter is
    // shared by all game worlds. The entry in this world's own map decides.
    return game && game->listSerial && allVobs.count(game->listSerial) && allVobs.at(game->listSerial) == game;
}

bool oCWorld::IsNpcListed(const zCVob* vob) const {
    const oCVob* game = zDYNAMIC_CAST<const oCVob>(vob);
    if (!game || !game->listSerial) return false;
    auto it = allNpcs.find(game->listSerial);
    return it != allNpcs.end() && it->second == game;
}

bool oCWorld::IsItemListed(const zCVob* vob) const {
    const oCVob* game = zDYNAMIC_CAST<const oCVob>(vob);
    if (!game || !game->listSerial) return false;
    auto it = allItems.find(game->listSerial);
    return it != allItems.end() && it->second == game;
}

void oCWorld::AddVobToLists(zCVob* vob) {
    oCVob* game = zDYNAMIC_CAST<oCVob>(vob);
    if (!game) return;
    // The first serial is 1, as 0 means never listed. An object keeps its serial, so one with
    // serial 7 that is removed and listed again returns to its place between 6 and 8.
    if (!game->listSerial) game->listSerial = ++s_nextSerial;
    const uint64_t serial = game->listSerial;
    if (!IsListed(game)) {
        allVobs[serial] = game;
        game->AddReference();
        IndexName(serial, game);
    } else {
        RefreshListedName(game);
    }
    // An NPC or item is held twice, once by the list of all objects and once by its own list;
    // RemoveVobFromLists gives both references back.
    if (oCNpc* npc = zDYNAMIC_CAST<oCNpc>(game)) {
        if (!IsNpcListed(npc)) {
            allNpcs[serial] = npc;
            npc->AddReference();
        }
    } else if (oCItem* item = zDYNAMIC_CAST<oCItem>(game)) {
        if (!IsItemListed(item)) {
            allItems[serial] = item;
            item->AddReference();
        }
    }
}

void oCWorld::RemoveVobFromLists(zCVob* vob) {
    // An object whose count is already zero is left alone, because taking and releasing a
    // reference would bring it to zero a second time.
    if (!vob || vob->GetRefCtr() < 1) return;
    // Keeps the object alive until the end of the method, since the lists may hold its last
    // references and it is still used after each release.
    vob->AddReference();
    if (oCVob* game = zDYNAMIC_CAST<oCVob>(vob)) {
        const uint64_t serial = game->listSerial;
        if (IsListed(game)) {
            allVobs.erase(serial);
            UnindexName(serial);
            game->Release();
        }
        if (oCNpc* npc = zDYNAMIC_CAST<oCNpc>(game)) {
            if (IsNpcListed(npc)) {
                npc->ReleaseHeldObjects();
                allNpcs.erase(serial);
                npc->Release();
            }
        } else if (oCItem* item = zDYNAMIC_CAST<oCItem>(game)) {
            if (IsItemListed(item)) {
                allItems.erase(serial);
                item->Release();
            }
        }
    }
    vob->Release();
}

// The copy lets a caller change the lists while walking it, but it holds no references: an object
// released on the way leaves a dead pointer in it.
std::vector<oCVob*> oCWorld::GetVobList() const {
    std::vector<oCVob*> out;
    out.reserve(allVobs.size());
    for (const auto& [serial, vob] : allVobs) out.push_back(vob);
    return out;
}

std::vector<oCNpc*> oCWorld::GetNpcList() const {
    std::vector<oCNpc*> out;
    out.reserve(allNpcs.size());
    for (const auto& [serial, npc] : allNpcs) out.push_back(npc);
    return out;
}

std::vector<oCItem*> oCWorld::GetItemList() const {
    std::vector<oCItem*> out;
    out.reserve(allItems.size());
    for (const auto& [serial, item] : allItems) out.push_back(item);
    return out;
}

// no caller here: the editor's object tools walk the game objects of a world through it
void oCWorld::ForEachGameVob(zCVobCallback& callback, void* parameter) {
    // Walks a copy, so the callback may list or remove objects; those it adds are not visited in
    // this pass.
    for (oCVob* vob : GetVobList()) callback.HandleVob(vob, parameter);
}

void oCWorld::DeleteGameLists() {
    while (!allNpcs.empty()) {
        auto it = allNpcs.begin();
        oCNpc* npc = it->second;
        // The entry leaves the map before the NPC is cleaned up, and each round starts again at
        // begin(), so no iterator is kept across calls that may change the list.
        allNpcs.erase(it);
        npc->CleanUp();
        npc->ReleasePerceivedObjects();
        npc->ReleaseHeldObjects();
        npc->DeleteSpellBook();
        npc->RemoveAllFromSlots(0);
        npc->Release();
    }
    while (!allItems.empty()) {
        auto it = allItems.begin();
        oCItem* item = it->second;
        allItems.erase(it);
        item->Release();
    }
    while (!allVobs.empty()) {
        auto it = allVobs.begin();
        oCVob* vob = it->second;
        allVobs.erase(it);
        vob->Release();
    }
    // The index holds no references, so after the releases above its pointers may be dead; no name
    // may be looked up before this point.
    nameIndex.Clear();
    indexedName.clear();
    zCWorld::ClearVobs(nullptr);
}

void oCWorld::ReleaseNpcTargets() {
    for (oCNpc* npc : GetNpcList()) {
        if (npc->IsAnyPlayer()) continue;
        npc->ReleasePerceivedObjects();
        npc->ReleaseHeldObjects();
    }
}

// ---- making objects ------------------------------------------------------------------------------------

zCVob* oCWorld::CreateVob(int kind, int instanceIndex) {
    if (kind != kKindItem && kind != kKindNpc) return nullptr;
    oCObjectFactory* factory = zDYNAMIC_CAST<oCObjectFactory>(theObjectFactory);
    if (!factory) {
        zERR_FAULT("U: OBJ: the game's object factory is not installed");
        return nullptr;
    }
    if (kind == kKindItem) return factory->NewItem(instanceIndex);
    return factory->NewNpc(instanceIndex);
}

zCVob* oCWorld::CreateVobFromInstance(int kind, const zSTRING& instanceName) {
    if (kind != kKindItem && kind != kKindNpc) return nullptr;
    int index = -1;
    if (ogame) index = ogame->GetGameParser().FindSymbolIndex(instanceName);
    // A missing name does not stop here: the index of -1 goes on to CreateVob, so the caller still
    // gets an object along with the reported fault.
    if (index == -1)
        zERR_FAULT(zSTRING("U: OBJ: Script-object ") + instanceName + " not found ! Please correct instancename !");
    return CreateVob(kind, index);
}

// ---- tree --------------------------------------------------------------------------------------------------

zCTree_Vob* oCWorld::InsertVobUnder(zCVob* vob, zCTree_Vob* parent) {
    if (!vob) return nullptr;
    AddVobToLists(vob);
    return zCWorld::InsertVobUnder(vob, parent);
}

void oCWorld::DetachVob(zCVob* vob) {
    if (!vob) return;
    // Asked before the lists let go: an object out of the world may be destroyed by
    // RemoveVobFromLists, and the pointer must not be used after that.
    const bool inWorld = vob->GetHomeWorld() != nullptr;
    RemoveVobFromLists(vob);
    if (inWorld) zCWorld::DetachVob(vob);
}

zCWorld* oCWorld::EnableVob(zCVob* vob, zCVob* parentVob) {
    if (!vob) return nullptr;
    // An object already in a world is neither moved nor woken, and the world returned may be
    // another one than this.
    if (vob->GetHomeWorld()) return vob->GetHomeWorld();
    // A disabled object brings the subtree it left with back into the world.
    if (parentVob && parentVob->GetGlobalVobTreeNode()) InsertVobUnder(vob, parentVob->GetGlobalVobTreeNode());
    else zCWorld::InsertVobUnder(vob, GetGlobalVobTree());
    // The engine's own insert does not pass through AddVobToLists, so a name changed while the
    // object was disabled is brought into the index here.
    RefreshListedName(vob);
    vob->PutToSleep(false);
    return vob->GetHomeWorld();
}

void oCWorld::DisableVob(zCVob* vob) {
    if (!vob || !vob->GetHomeWorld()) return;
    // DetachVob is not used here because it would also take the object off the lists.
    DetachVobSubtree(vob);
    vob->PutToSleep(true);
    RefreshListedName(vob);
}

oCVob* oCWorld::FirstListedByName(const zSTRING& name) {
    NameEntry* entry = nameIndex.Find(std::string_view(name.ToChar(), static_cast<size_t>(name.Length())));
    if (!entry) return nullptr;
    // Renamed objects are only collected during the walk, since moving them at once would change
    // the entry being walked.
    std::vector<oCVob*> renamed;
    oCVob* found = nullptr;
    entry->ForEach([&](oCVob* vob) {
        if (vob->GetObjectName() != name) renamed.push_back(vob);
        else if (!found || vob->listSerial < found->listSerial) found = vob;
    });
    // Objects renamed since they were indexed move to their new names.
    for (oCVob* vob : renamed) {
        UnindexName(vob->listSerial);
        IndexName(vob->listSerial, vob);
    }
    return found;
}

zCVob* oCWorld::FindVobInTree(zCVob* vob, zCTree_Vob* node) {
    if (zCVob* found = zCWorld::FindVobInTree(vob, node)) return found;
    // The lists answer only for a search of the whole world; a search limited to a subtree ends
    // with the engine's result.
    if (node) return nullptr;
    return IsListed(vob) ? vob : nullptr;
}

zCVob* oCWorld::FindVobById(uint32_t id, zCTree_Vob* node) {
    if (zCVob* found = zCWorld::FindVobById(id, node)) return found;
    // Only id 1 falls back on the lists, and it gets the listed object with the lowest serial.
    if (node || id != 1 || allVobs.empty()) return nullptr;
    return allVobs.begin()->second;
}

zCVob* oCWorld::LookupVobByName(const zSTRING& name) {
    if (zCVob* found = zCWorld::LookupVobByName(name)) return found;
    // Unnamed objects are indexed too, under the empty name, and without this test one of them
    // would answer.
    if (name.IsEmpty()) return nullptr;
    return FirstListedByName(name);
}

void oCWorld::LookupVobsByName(const zSTRING& name, std::vector<zCVob*>& result) {
    zCWorld::LookupVobsByName(name, result);
    FirstListedByName(name);  // moves renamed objects to their names first
    // The entry is looked up only now, because the call before may have moved or erased it.
    NameEntry* entry = nameIndex.Find(std::string_view(name.ToChar(), static_cast<size_t>(name.Length())));
    if (!entry) return;
    std::vector<oCVob*> matches;
    entry->ForEach([&](oCVob* vob) {
        if (vob->GetObjectName() == name) matches.push_back(vob);
    });
    // An object moved to this name stands at the end of the entry whatever its serial, so list
    // order is restored by sorting.
    std::sort(matches.begin(), matches.end(), [](oCVob* a, oCVob* b) { return a->listSerial < b->listSerial; });
    result.insert(result.end(), matches.begin(), matches.end());
}

void oCWorld::ClearAll() {
    DeleteGameLists();
    zCWorld::ClearAll();
}

// ---- files -------------------------------------------------------------------------------------------------

int oCWorld::OpenWorldFile(const zSTRING& fileName, int loadMode) {
    const zSTRING name = fileName.Upper();
    // Checked before any name is changed, so a refused file leaves the world as it was.
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT(zSTRING("U: WORLD: refused a world name outside the world directory: ") + fileName);
        return 0;
    }
    const zSTRING keptName = worldName;
    if (loadMode != 1) {
        worldFileName = name;
        worldName = BaseNameOf(name);
    }
    // A level mesh becomes a single object that carries the file as its visual, and the engine's
    // reading of world files is skipped.
    if (name.FindText(".3DS") > 0) {
        auto* level = new zCVobLevelCompo();
        level->Rename("Level-Vob");
        level->SetVisual(name);
        InsertVob(level);
        // Gives up the creation reference; what the world holds keeps the object.
        level->Release();
        return 1;
    }
    const int result = zCWorld::OpenWorldFile(name, loadMode);
    // The engine names the world after every file it read; the game keeps
    // its names for load mode 1.
    worldName = loadMode == 1 ? keptName : BaseNameOf(worldFileName);
    return result;
}

int oCWorld::WriteWorldFile(const zSTRING& fileName, int saveMode, int binary, int saveLevelMesh) {
    if (zCWayNet* net = GetWayNet()) net->DetachWaypointVobs();
    return zCWorld::WriteWorldFile(fileName, saveMode, binary, saveLevelMesh);
}

int oCWorld::OpenSavegameFile(const zSTRING& fileName, int loadMode, bool checked) {
    const zSTRING name = fileName.Upper();
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT(zSTRING("U: WORLD: refused a state file outside the savegame directory: ") + fileName);
        return 0;
    }
    if (loadMode != 1 && loadMode != 0) {
        zERR_FAULT(zSTRING("U: WORLD: a state file is read in load mode 0 or 1, not ") + zSTRING(loadMode));
        return 0;
    }
    const zSTRING keptName = worldName;
    if (zoptions) zoptions->ChangeDir(DIR_SAVEGAMES);
    // As OpenWorldFile: a world with something in it is changed only by a
    // file that reads whole.
    int ok = checked || IsEmptyForLoad() || TrialReadWorldFile(name, loadMode, "state file");
    // When the trial read fails, the world's present contents stay untouched; clearing starts only
    // past this test.
    if (ok) {
        zworldFile.loadMode = loadMode;
        ClearVobs(nullptr);
        // Load mode 1 replaces the objects and keeps the static world, while mode 0 clears both.
        if (loadMode != 1) ClearStaticWorld();
        ok = ReadWorldArchive(name, "state file");
        // A file that breaks off while being read leaves no half-read objects behind, but the
        // earlier ones are gone by then.
        if (!ok) ClearVobs(nullptr);
    }
    // Loading a state does not rename the world, so the name is put back whether the read
    // succeeded or not.
    worldName = keptName;
    return ok;
}

int oCWorld::WriteSavegameFile(const zSTRING& fileName) {
    const zSTRING name = fileName.Upper();
    if (!zIsNameBelowRoot(name)) {
        zERR_FAULT(zSTRING("U: WORLD: refused a state file outside the savegame directory: ") + fileName);
        return 0;
    }
    if (zCWayNet* net = GetWayNet()) net->DetachWaypointVobs();
    // These settings are shared by all world files and steer the write, so they must be set before
    // WriteObject.
    zworldFile.saveLevelMeshes = 0;
    zworldFile.saveMode = 0;
    zworldFile.writeRoot = GetGlobalVobTree();
    zworldFile.writeWaynet = 1;
    if (zoptions) zoptions->ChangeDir(DIR_SAVEGAMES);
    int result = 0;
    if (zCArchiver* arc = zarcFactory.OpenWriteFile(name, zARC_MODE_BIN_SAFE, 1)) {
        arc->WriteObject(this);
        arc->Close();
        // Asked after Close, so that a failure while closing counts as well.
        result = arc->IsDamaged() ? 0 : 1;
        arc->Release();
    } else {
        zERR_FAULT(zSTRING("U: WORLD: could not create the state file ") + fileName);
    }
    // Reset on success and failure alike, so that no later write starts from this world's tree by
    // way of a stale pointer.
    zworldFile.writeRoot = nullptr;
    return result;
}

// NPCs in the world are left out because they are saved with the tree and would otherwise be
// written twice.
std::vector<oCNpc*> oCWorld::CollectNpcsOutOfWorld() const {
    std::vector<oCNpc*> out;
    for (const auto& [serial, npc] : allNpcs)
        if (!npc->IsAnyPlayer() && npc != oCGame::GetExcludedNpc() && !npc->GetHomeWorld()) out.push_back(npc);
    return out;
}

void oCWorld::WriteToArchive(zCArchiver& arc) {
    zCWorld::WriteToArchive(arc);
    // Outside savegames only the engine's part is written. ReadFromArchive makes the same test,
    // and the two must stay alike.
    if (!arc.InSaveGame()) return;
    const std::vector<oCNpc*> npcs = CollectNpcsOutOfWorld();
    arc.WriteInt("npcCount", static_cast<int>(npcs.size()));
    for (size_t i = 0; i < npcs.size(); ++i) {
        const std::string entry = "npc" + std::to_string(i);
        arc.WriteObject(entry.c_str(), npcs[i]);
    }
    if (ogame && ogame->GetSpawner()) ogame->GetSpawner()->WriteToArchive(arc);
}

void oCWorld::ReadListedNpcs(zCArchiver& arc) {
    int count = 0;
    if (!arc.ReadInt("npcCount", count) || count == 0) return;
    const int64_t size = ArchiveSize(arc);
    int64_t limit = kMaxListedNpcs;
    // An archive of 1600 bytes may list 100 NPCs at most, and a very large one is still held to
    // kMaxListedNpcs. With an unknown size (-1) only that fixed limit applies.
    if (size >= 0) limit = std::min<int64_t>(limit, size / kMinBytesPerListedNpc);
    const zSTRING source = worldFileName.IsEmpty() ? zSTRING("the world archive") : worldFileName;
    if (count < 0 || count > limit) {
        zERR_FAULT(zSTRING("U: WORLD: ") + source + " lists " + zSTRING(count) +
                   " NPCs out of the world, more than it can hold; they are not read");
        return;
    }
    for (int i = 0; i < count; ++i) {
        const std::string entry = "npc" + std::to_string(i);
        oCNpc* npc = arc.ReadObjectAs<oCNpc>(entry.c_str());
        if (npc) {
            // The list takes its own references, so the one from reading is released. The NPC is
            // listed but not put into the tree, which is the state it was saved in.
            AddVobToLists(npc);
            npc->Release();
        }
        // Stops at the first sign of damage; the NPCs read up to then stay listed.
        if (arc.IsDamaged()) break;
    }
}

void oCWorld::ReadFromArchive(zCArchiver& arc) {
    zCWorld::ReadFromArchive(arc);
    if (!arc.InSaveGame()) return;
    ReadListedNpcs(arc);
    if (ogame && ogame->GetSpawner()) ogame->GetSpawner()->ReadFromArchive(arc);
}
