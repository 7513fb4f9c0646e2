/*
 * Holds what cutscene playback shares within a session: the block library, the history of runs,
 * the list of players and the voice-line names in use. The library is read on first need, since
 * lookups by index and name go through EnsureLibraryLoaded, and a cursor in it serves the First
 * and Next calls. History is looked up by normalised name; creating or attaching a context finds
 * or makes its entry, and the run limit kept there decides whether the context may go ahead.
 * Players call back through their owner pointer, so that pointer is cleared when a player leaves
 * the list.
 */
#include "engine/camera/zCCSManager.h"

#include "engine/camera/zCCSContext.h"
#include "engine/camera/zCCSLib.h"
#include "engine/camera/zCCSPlayer.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverLists.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"

#include <algorithm>
#include <string>

zCLASS_DEFINITION(zCCSManager, zCObject, 0, 1)

namespace {

constexpr int kArcModeAscii = 1;
constexpr int kArcModeBinSafe = 3;

// Word n (from 1) of text split at '_', empty words skipped.
zSTRING WordAt(const zSTRING& text, int n) {
    int word = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '_') ++i;
        if (i >= text.size()) break;
        const size_t start = i;
        while (i < text.size() && text[i] != '_') ++i;
        if (++word == n) return zSTRING(text.substr(start, i - start));
    }
    return zSTRING();
}

}  // namespace

zCCSManager::zCCSManager() {
    library = new zCCSLib();
    if (zoptions) {
        // The switch is read once; the console changes only the run-time value.
        if (!zoptions->EntryExists("INTERNAL", "cutscenesDisabled"))
            zoptions->SetBool("INTERNAL", "cutscenesDisabled", false);
        zCCSCutsceneContext::SetPlayDisabled(zoptions->GetBool("INTERNAL", "cutscenesDisabled", false) ? 1 : 0);
    }
}

zCCSManager::~zCCSManager() {
    ClearPool();
    for (zCCSPlayer* player : players) {
        // A player may outlive the manager if its creator still holds a reference, so it must lose
        // the back pointer before the manager's reference goes.
        player->SetOwnerManager(nullptr);
        player->Release();
    }
    players.clear();
    if (library) library->Release();
    library = nullptr;
}

void zCCSManager::ClearPool() {
    for (zCCSPoolItem* item : poolItems) item->Release();
    poolItems.clear();
}

// ---- archive ------------------------------------------------------------------------------------

void zCCSManager::WriteToArchive(zCArchiver& arc) {
    if (!arc.InSavegame()) return;
    // The count goes first because reading uses it to bound the numbered keys: two entries give
    // poolCount 2, poolItem0 and poolItem1.
    arc.WriteInt("poolCount", static_cast<int>(poolItems.size()));
    for (size_t i = 0; i < poolItems.size(); ++i)
        arc.WriteObject((zSTRING("poolItem") + zSTRING(std::to_string(i))).c_str(), poolItems[i]);
}

void zCCSManager::ReadFromArchive(zCArchiver& arc) {
    if (!arc.InSavegame()) return;
    ClearPool();
    int count = 0;
    zArcReadCount(arc, "poolCount", count);
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        const zSTRING key = zSTRING("poolItem") + zSTRING(std::to_string(i));
        zCObject* object = arc.ReadObject(key.c_str(), nullptr);
        // The count is not trusted: the pool ends at the first missing entry.
        if (!object) break;
        // The reference from ReadObject passes to the pool here, and continue skips the release
        // below, which is for objects of another type.
        if (auto* item = zDYNAMIC_CAST<zCCSPoolItem>(object)) {
            // The total is not stored; the runs of the period are its floor,
            // so a cutscene played before the save still counts as played.
            item->totalPlayed = std::max(item->totalPlayed, item->numPlayed);
            poolItems.push_back(item);
            continue;
        }
        if (object) object->Release();
        zERR_WARNING(zSTRING("B: CS: savegame entry \"") + key + "\" is no cutscene history entry; skipped");
    }
}

// ---- factory operations -------------------------------------------------------------------------

zCEventMessage* zCCSManager::CreateOutputUnitMessage(int /*index*/) { return nullptr; }

// no caller here: the output-unit editor asks for a new unit's first message
zCEventMessage* zCCSManager::CreateDefaultOutputUnitMessage() { return nullptr; }

zCCSPlayer* zCCSManager::SetUpPlayer(zCCSPlayer* player, zCWorld* world) {
    player->SetWorld(world);
    RegisterPlayer(player);
    return player;
}

zCCSPlayer* zCCSManager::NewPlayer(zCWorld* world) { return SetUpPlayer(new zCCSPlayer(), world); }

zCCSProps* zCCSManager::NewProperties() { return new zCCSProps(); }

void zCCSManager::ReleasePlayer(zCCSPlayer* player) { UnregisterPlayer(player); }

// Call it once per player: a second call would add a second entry and reference, and
// UnregisterPlayer takes out one.
void zCCSManager::RegisterPlayer(zCCSPlayer* player) {
    if (!player) return;
    player->SetOwnerManager(this);
    player->AddReference();
    players.push_back(player);
}

// Clears the back pointer even for a player that is not listed. The last player fills the freed
// slot, so list order is not kept. Release comes last because it may destroy the player.
void zCCSManager::UnregisterPlayer(zCCSPlayer* player) {
    if (!player) return;
    player->SetOwnerManager(nullptr);
    auto it = std::find(players.begin(), players.end(), player);
    if (it == players.end()) return;
    *it = players.back();
    players.pop_back();
    player->Release();
}

// ---- library ------------------------------------------------------------------------------------

bool zCCSManager::IsLibraryLoaded() { return library && library->HasContent(); }

void zCCSManager::EnsureLibraryLoaded(int flags) {
    if (library && !library->HasContent()) LoadLibrary(flags);
}

zSTRING zCCSManager::LibraryPath(const char* fileName) {
    return (zoptions ? zoptions->GetDirectoryText(DIR_OUTPUTUNITS) : zSTRING()) + fileName;
}

bool zCCSManager::ReadLibraryFile(const char* fileName) {
    zCArchiver* arc = zarcFactory.OpenReadFile(LibraryPath(fileName));
    if (!arc) return false;
    // The library is passed in as the object to fill, so getting the same pointer back means the
    // file held a library; a different object is released below.
    zCObject* read = arc->ReadObject("", library);
    const bool ok = read == library && !arc->IsDamaged();
    arc->Close();
    arc->Release();
    if (read && read != library) read->Release();
    if (ok) return true;
    // An unreadable library file counts as missing.
    zERR_WARNING(zSTRING("B: CS: \"") + LibraryPath(fileName) + "\" holds no readable output-unit library");
    // Entries may have been read before the failure, and ReadFromArchive sets the loaded mark
    // itself, so both are undone.
    library->Clear();
    library->SetLoaded(false);
    return false;
}

// With zLIB_BOTH, ou.bin is tried first; if it fails, ou.csl is read and then saved as ou.bin, so
// the next load can start from the binary file. A text-only load leaves ou.bin alone, as
// triedBinary stays false.
void zCCSManager::LoadLibrary(int flags) {
    if (!library) return;
    library->Clear();
    library->SetLoaded(false);
    bool triedBinary = false;
    if (flags & zLIB_BINARY) {
        triedBinary = true;
        if (ReadLibraryFile("ou.bin")) return;
    }
    if (flags & zLIB_TEXT) {
        if (ReadLibraryFile("ou.csl")) {
            if (triedBinary) SaveLibrary(zLIB_BINARY);
            return;
        }
    }
    // Declared loaded though nothing was read: Add then accepts blocks, and EnsureLibraryLoaded
    // does not go back to the disk on each lookup.
    library->SetLoaded(true);
}

void zCCSManager::SaveLibrary(int flags) {
    // A library that was not loaded is empty in memory, and writing it would replace the files
    // with an empty list.
    if (!IsLibraryLoaded()) return;
    const std::pair<int, std::pair<const char*, int>> files[] = {{zLIB_TEXT, {"ou.csl", kArcModeAscii}},
                                                                 {zLIB_BINARY, {"ou.bin", kArcModeBinSafe}}};
    for (const auto& [bit, file] : files) {
        if (!(flags & bit)) continue;
        // The archive replaces the old file only once it was written whole.
        zCArchiver* arc = zarcFactory.OpenWriteFile(LibraryPath(file.first), file.second, 0);
        if (!arc) {
            zERR_FAULT(zSTRING("B: CS: cannot write \"") + LibraryPath(file.first) + "\"");
            continue;
        }
        arc->WriteObject("", library);
        arc->Close();
        arc->Release();
    }
}

// Also moves the cursor, even for an index outside the library, so NextLibraryEntry continues from
// here. GetSvmName goes through this call, so marking or testing a voice line in the middle of a
// walk shifts the walk as well.
zCCSBlock* zCCSManager::GetLibraryEntry(int index) {
    EnsureLibraryLoaded(zLIB_BOTH);
    libraryCursor = index;
    return library ? library->GetItem(index) : nullptr;
}

// Leading holes are skipped. The index is written only when an entry is found; on null it keeps
// the caller's value.
zCCSBlock* zCCSManager::FirstLibraryEntry(int& index) {
    EnsureLibraryLoaded(zLIB_BOTH);
    if (!library) return nullptr;
    libraryCursor = 0;
    while (libraryCursor < library->GetNumInList() && !library->GetItem(libraryCursor)) ++libraryCursor;
    zCCSBlock* block = library->GetItem(libraryCursor);
    if (block) index = libraryCursor;
    return block;
}

zCCSBlock* zCCSManager::FirstLibraryEntry() {
    int index = 0;
    return FirstLibraryEntry(index);
}

// Unlike FirstLibraryEntry, this does not load the library. After GetLibraryEntry(4) the search
// starts at 5; a cursor still negative after the step is set to 0.
zCCSBlock* zCCSManager::NextLibraryEntry(int& index) {
    if (!IsLibraryLoaded()) return nullptr;
    ++libraryCursor;
    if (libraryCursor < 0) libraryCursor = 0;
    while (libraryCursor < library->GetNumInList() && !library->GetItem(libraryCursor)) ++libraryCursor;
    zCCSBlock* block = library->GetItem(libraryCursor);
    if (block) index = libraryCursor;
    return block;
}

zCCSBlock* zCCSManager::NextLibraryEntry() {
    int index = 0;
    return NextLibraryEntry(index);
}

// no caller here: the cutscene editor adds units to the output-unit library
int zCCSManager::AddToLibrary(zCCSBlock* block) {
    EnsureLibraryLoaded(zLIB_BOTH);
    return library ? library->Add(block) : -1;
}

// no caller here: the cutscene editor removes units from the output-unit library
void zCCSManager::RemoveFromLibrary(int index) {
    EnsureLibraryLoaded(zLIB_BOTH);
    // Compaction moves later entries down by one: after index 3 is removed, the entry at 5 answers
    // to 4, so indices held elsewhere go stale.
    if (library && index >= 0 && index < library->GetNumInList()) library->RemoveItem(index, true);
}

// no caller here: the cutscene editor empties entries of the output-unit library
void zCCSManager::ClearLibraryEntry(int index) {
    EnsureLibraryLoaded(zLIB_BOTH);
    // Leaves a hole, so the other indices keep their meaning; IsLibraryIndexValid is false for the
    // cleared one.
    if (library && index >= 0 && index < library->GetNumInList()) library->RemoveItem(index, false);
}

int zCCSManager::FindLibraryIndex(const zSTRING& name) {
    EnsureLibraryLoaded(zLIB_BOTH);
    return library ? library->Search(name) : -1;
}

// Asks the library directly instead of calling GetLibraryEntry, so the cursor stays where it is. A
// hole is not valid.
bool zCCSManager::IsLibraryIndexValid(int index) {
    EnsureLibraryLoaded(zLIB_BOTH);
    return library && index >= 0 && index < library->GetNumInList() && library->GetItem(index);
}

// ---- standard voice lines -----------------------------------------------------------------------

zSTRING zCCSManager::GetSvmName(int index) {
    zCCSBlock* block = GetLibraryEntry(index);
    if (!block) return zSTRING();
    const zSTRING name = block->GetBlockName();
    if (WordAt(name, 1) != "SVM") return zSTRING();
    // Only the third word counts: SVM_5_Attack and SVM_7_Attack both give Attack and so block each
    // other, whatever the number. With fewer than three words the result is empty.
    return WordAt(name, 3);
}

bool zCCSManager::IsSvmPlaying(int index) {
    const zSTRING name = GetSvmName(index);
    return !name.IsEmpty() && std::find(svmsPlaying.begin(), svmsPlaying.end(), name) != svmsPlaying.end();
}

// True also for units that are no voice line, as nothing stands against playing them. A name is
// entered at most once, so one UnmarkSvmPlaying frees it.
bool zCCSManager::MarkSvmPlaying(int index) {
    const zSTRING name = GetSvmName(index);
    if (name.IsEmpty()) return true;
    if (std::find(svmsPlaying.begin(), svmsPlaying.end(), name) != svmsPlaying.end()) return false;
    svmsPlaying.push_back(name);
    return true;
}

bool zCCSManager::UnmarkSvmPlaying(int index) {
    const zSTRING name = GetSvmName(index);
    if (name.IsEmpty()) return true;
    auto it = std::find(svmsPlaying.begin(), svmsPlaying.end(), name);
    if (it == svmsPlaying.end()) return false;
    *it = svmsPlaying.back();
    svmsPlaying.pop_back();
    return true;
}

// ---- history pool -------------------------------------------------------------------------------

zSTRING zCCSManager::NormalizeName(const zSTRING& name) {
    zSTRING result = name;
    // The search starts at 1, so a leading dot is no extension: intro and Intro.cs both become
    // INTRO.CS, and .intro becomes .INTRO.CS.
    const size_t dot = result.find('.', 1);
    if (result.empty() || dot == std::string::npos) result += ".CS";
    result.MakeUpperCase();
    return result;
}

bool zCCSManager::IsPlainCutsceneName(const zSTRING& name) { return zCCutscene::IsPlainStageName(name); }

// Item names are compared as they stand, so an entry is found only if its stored name is in
// normalised form. Callers that take the name by value keep this change from their own caller.
zCCSPoolItem* zCCSManager::FindPoolItem(zSTRING& name) {
    name = NormalizeName(name);
    for (zCCSPoolItem* item : poolItems)
        if (item->GetItemName() == name) return item;
    return nullptr;
}

int zCCSManager::AddPoolItem(zCCSPoolItem* item) {
    if (item) poolItems.push_back(item);
    return static_cast<int>(poolItems.size());
}

// The pool holds the creation reference; the returned pointer is borrowed. The run limit is copied
// from the properties, so these must be set on the context before the call.
zCCSPoolItem* zCCSManager::NewPoolItem(zCCSCutsceneContext* context) {
    auto* item = new zCCSPoolItem(context);
    if (zCCSProps* props = context->GetProperties())
        item->SetRunBehaviour(props->runBehaviour, props->runBehaviourValue);
    AddPoolItem(item);
    return item;
}

zCCSCutsceneContext* zCCSManager::CreateContextByName(zSTRING& name) {
    // Comes before the name check because it also normalises the name, and both the check and the
    // new context use that form.
    zCCSPoolItem* item = FindPoolItem(name);
    if (!IsPlainCutsceneName(name)) {
        zERR_WARNING(zSTRING("B: CS \"") + name + "\": not a plain file name below the cutscene directory; refused");
        return nullptr;
    }
    if (item && (!item->IsAllowedToRun() || item->deactivated)) return nullptr;
    auto* context = new zCCSCutsceneContext(name);
    if (item) context->SetAllowedToPlay(item->IsAllowedToRun() ? 1 : 0);
    else item = NewPoolItem(context);
    context->SetPoolItem(item);
    return context;
}

zCCSCutsceneContext* zCCSManager::CreateOutputUnitContext(int index) {
    if (!IsLibraryIndexValid(index)) return nullptr;
    return new zCCSCutsceneContext(library->GetItem(index), index, true);
}

void zCCSManager::AttachPoolItem(zCCSCutsceneContext* context) {
    if (!context) return;
    zSTRING name = context->GetContextName();
    zCCSPoolItem* item = FindPoolItem(name);
    if (item) {
        if (!item->IsAllowedToRun() || item->deactivated) return;
        context->SetAllowedToPlay(1);
    } else {
        item = NewPoolItem(context);
    }
    context->SetPoolItem(item);
}

void zCCSManager::ReattachLibraryBlock(zCCSCutsceneContext* context) {
    if (context && context->GetReference() >= 0) context->SetOutputUnitBlock(GetLibraryEntry(context->GetReference()));
}

void zCCSManager::CountPlay(zSTRING name) {
    if (zCCSPoolItem* item = FindPoolItem(name)) item->CountPlay();
}

void zCCSManager::UpdatePoolItemDeactivation(zSTRING name) {
    if (zCCSPoolItem* item = FindPoolItem(name)) item->UpdateDeactivation();
}

bool zCCSManager::TestPoolItemFlags(zSTRING name, int mask) {
    zCCSPoolItem* item = FindPoolItem(name);
    return item && item->TestFlags(mask);
}

void zCCSManager::ClearPoolItemFlags(zSTRING name, int mask) {
    if (zCCSPoolItem* item = FindPoolItem(name)) item->ClearFlags(mask);
}

int zCCSManager::TimesPlayed(zSTRING name) {
    zCCSPoolItem* item = FindPoolItem(name);
    // This total is left alone by the hourly and daily resets, which set only numPlayed back to 0.
    return item ? item->totalPlayed : 0;
}

int zCCSManager::IsPoolItemAllowed(zSTRING name) {
    zCCSPoolItem* item = FindPoolItem(name);
    if (!item) return -1;
    return item->IsAllowedToRun() ? 1 : 0;
}

void zCCSManager::ResetHourlyPoolItems() {
    // Only the count of the current period is cleared; an entry's deactivated mark stays as it is.
    for (zCCSPoolItem* item : poolItems)
        if (item->runBehaviour == RUN_PERHOUR) item->numPlayed = 0;
}

void zCCSManager::ResetDailyPoolItems() {
    for (zCCSPoolItem* item : poolItems)
        if (item->runBehaviour == RUN_PERDAY) item->numPlayed = 0;
}
