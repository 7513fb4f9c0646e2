/*
 * Keeps the timed routine entries of the NPCs in one ordered set, applies them as the game clock
 * runs, and answers which NPCs have routine waypoints near a given box. InsertEntry puts an entry
 * into the global set and into a set for its NPC; Unlink takes it out of both and off the cursor
 * and the NPC's pointers. CheckRoutines follows the cursor through the global set, while the
 * update and restart paths ask FindCurrentEntries for a now/before pair and pass it to the NPC.
 * Way boxes are computed from the entries, so they must be rebuilt after the entries change.
 * Clock, world and parser come from the global game object and may be null.
 */
#include "game/session/oRtnManager.h"

#include "engine/camera/zCCSManager.h"
#include "engine/camera/zCCSProps.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zDebugLines.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oWorld.h"

#include <algorithm>

namespace {

// The largest finite float. CreateWayBoxes starts a box with its minimum at +kBig and its maximum
// at -kBig, so the first point added sets both.
constexpr float kBig = 3.4028235e38f;
// Units per game minute of a routine walker (speed 0.5).
constexpr float kRoutineWalkSpeed = 0.5f;
// The bottom of the virtual screen.
constexpr int kVirtualScreenSize = 8192;

oCGameClock* Clock() { return ogame ? ogame->GetGameClock() : nullptr; }

oCWorld* GameWorld() { return ogame ? ogame->AsGameWorld() : nullptr; }

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// Tolerates a missing cutscene, game or cutscene manager, because destructors call it and may run
// when the game object is already gone.
void ClearStartedFlag(const oCRtnCutscene* cutscene) {
    if (!cutscene || !ogame) return;
    if (zCCSManager* manager = ogame->QueryCutsceneManager())
        manager->ClearPoolItemFlags(cutscene->csName, zCCSPoolItem::zCS_FLAG_STARTED);
}

// The size bounds the entry count in ReadOverlays. A buffer is preferred to a file; -1 means the
// size is unknown, and then only the fixed maximum applies.
int64_t ArchiveBytes(zCArchiver& arc) {
    if (zCBuffer* buffer = arc.GetBuffer()) return buffer->GetUsedBytes();
    if (zFILE* file = arc.GetFile()) return file->GetFileSize();
    return -1;
}

// A stored state function is taken only when it is a "ZS_" function of
// the game script (or -1, the closing entry of an overlay).
bool IsRoutineStateFunction(int index) {
    // Tested before the parser is fetched, so a closing entry is accepted even when no parser
    // exists.
    if (index == -1) return true;
    zCScriptParser* parser = GameParser();
    if (!parser || index < 0) return false;
    zCScriptSymbol* symbol = parser->GetSymbolByIndex(index);
    if (!symbol || symbol->GetType() != zPAR_TYPE_FUNC) return false;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the name is upper-cased first to ignore case.
    return symbol->name.Upper().rfind("ZS_", 0) == 0;
}

// The list must already be sorted by the same compare, and the box's minimum and orderKey must be
// final, since they decide its place.
template <class Compare>
void SortedInsert(std::vector<oTRtnWayBox*>& list, oTRtnWayBox* box, Compare compare) {
    list.insert(std::lower_bound(list.begin(), list.end(), box, compare), box);
}

// Finds the box by its sort key, then confirms it by pointer. A box whose minimum or orderKey
// changed after insertion could be missed and would stay in the list as a dangling pointer once
// deleted.
template <class Compare>
void SortedErase(std::vector<oTRtnWayBox*>& list, oTRtnWayBox* box, Compare compare) {
    auto it = std::lower_bound(list.begin(), list.end(), box, compare);
    if (it != list.end() && *it == box) list.erase(it);
}

}  // namespace

// ---- cutscene and entry ------------------------------------------------------------------------

oCRtnCutscene::~oCRtnCutscene() { ClearStartedFlag(this); }

void oCRtnCutscene::EndEntry() { ClearStartedFlag(this); }

// Leaves npc, cutscene, overlay and orderKey at their defaults. The caller sets overlay before
// InsertEntry, which fills in npc and orderKey.
oCRtnEntry::oCRtnEntry(int h1, int m1, int h2, int m2, int stateFunction, const zSTRING& waypoint, int inst)
    : hour1(h1),
      min1(m1),
      hour2(h2),
      min2(m2),
      stateFunc(stateFunction),
      wpName(waypoint),
      instance(inst) {}

// Deleting the cutscene also clears its started flag, through its destructor.
oCRtnEntry::~oCRtnEntry() { delete cutscene; }

// ---- order -------------------------------------------------------------------------------------------

bool oCRtnManager::CompareEntries::operator()(const oCRtnEntry* a, const oCRtnEntry* b) const {
    // The orderKey makes entries with the same start distinct; without it the set would treat them
    // as duplicates and keep only one. The start time and orderKey must not change while an entry
    // is in a set.
    if (a->hour1 != b->hour1) return a->hour1 < b->hour1;
    if (a->min1 != b->min1) return a->min1 < b->min1;
    return a->orderKey < b->orderKey;
}

// The three box orders differ only in the axis. The orderKey separates boxes with equal minimums,
// so SortedErase lands on the exact box.
bool oCRtnManager::CompareBoxX::operator()(const oTRtnWayBox* a, const oTRtnWayBox* b) const {
    if (a->bbox.mins.x != b->bbox.mins.x) return a->bbox.mins.x < b->bbox.mins.x;
    return a->orderKey < b->orderKey;
}

bool oCRtnManager::CompareBoxY::operator()(const oTRtnWayBox* a, const oTRtnWayBox* b) const {
    if (a->bbox.mins.y != b->bbox.mins.y) return a->bbox.mins.y < b->bbox.mins.y;
    return a->orderKey < b->orderKey;
}

bool oCRtnManager::CompareBoxZ::operator()(const oTRtnWayBox* a, const oTRtnWayBox* b) const {
    if (a->bbox.mins.z != b->bbox.mins.z) return a->bbox.mins.z < b->bbox.mins.z;
    return a->orderKey < b->orderKey;
}

// ---- lifetime ----------------------------------------------------------------------------------------

oCRtnManager::~oCRtnManager() { Reset(); }

void oCRtnManager::Reset() {
    ForgetWaitingNpcs();
    // The entries are swapped out first, so the members are already empty while the old entries
    // are deleted. The cursor is then set anew, as it may still refer to the swapped-out set.
    EntrySet old;
    old.swap(entries);
    cursor = entries.end();
    entriesByNpc.clear();
    // Each NPC's pointers are cleared before the entry they may refer to is deleted.
    for (oCRtnEntry* entry : old) {
        ForgetCurrentEntries(entry);
        delete entry;
    }
    boxesByY.clear();
    boxesByZ.clear();
    // Only boxesByX owns the boxes; the other two lists hold the same pointers and are just
    // emptied.
    for (oTRtnWayBox* box : boxesByX) delete box;
    boxesByX.clear();
    boxByNpc.clear();
}

bool oCRtnManager::IsCheckRoutinesSwitchOn() { return zoptions && zoptions->HasCommandLineSwitch("CHECKROUTINES"); }

// ---- entries -------------------------------------------------------------------------------------------

void oCRtnManager::InsertEntry(oCNpc* npc, oCRtnEntry* entry) {
    if (!npc || !entry) return;
    entry->npc = npc;
    // Among equal starts an overlay entry goes first, any other last.
    const int64_t order = nextOrder++;
    // With nextOrder at 7, an overlay entry gets -7 and a plain one 7. Among equal starts a newer
    // overlay therefore precedes an older one, while plain entries keep their order of insertion.
    // The overlay flag has to be set before this point.
    entry->orderKey = entry->overlay ? -order : order;
    entries.insert(entry);
    entriesByNpc[npc].insert(entry);
}

void oCRtnManager::ForgetCurrentEntries(oCRtnEntry* entry) {
    if (oCNpc* npc = entry->npc) {
        if (npc->rtnNow == entry) npc->rtnNow = nullptr;
        if (npc->rtnBefore == entry) npc->rtnBefore = nullptr;
    }
}

void oCRtnManager::Unlink(oCRtnEntry* entry) {
    // The cursor steps to the successor before the erase, which would invalidate an iterator to
    // this entry. The entry must still be alive here, because the erase compares its times and
    // key.
    if (cursor != entries.end() && *cursor == entry) ++cursor;
    entries.erase(entry);
    if (auto it = entriesByNpc.find(entry->npc); it != entriesByNpc.end()) {
        it->second.erase(entry);
        // An empty set is dropped, so an NPC without entries has no place in the map.
        if (it->second.empty()) entriesByNpc.erase(it);
    }
    ForgetCurrentEntries(entry);
}

void oCRtnManager::RemoveEntry(oCRtnEntry* entry) {
    // The lookup reads the entry's start and key, so the pointer must refer to a live entry even
    // if it is not in the list.
    if (!entry || !entries.count(entry)) return;
    Unlink(entry);
    delete entry;
}

void oCRtnManager::RemoveEntriesOf(oCNpc* npc, bool overlaysOnly) {
    auto it = entriesByNpc.find(npc);
    if (it == entriesByNpc.end()) return;
    // Works on a copy, because Unlink erases from the NPC's own set and removes that set from the
    // map when its last entry goes.
    const std::vector<oCRtnEntry*> own(it->second.begin(), it->second.end());
    for (oCRtnEntry* entry : own)
        if (!overlaysOnly || entry->overlay) {
            Unlink(entry);
            delete entry;
        }
}

void oCRtnManager::RemoveRoutine(oCNpc* npc) {
    if (!npc) return;
    RemoveEntriesOf(npc, false);
    RemoveWayBox(npc);
    SetCursorToNow();
}

void oCRtnManager::RemoveOverlays(oCNpc* npc) {
    if (!npc) return;
    RemoveEntriesOf(npc, true);
    // Removed explicitly because CreateWayBoxes returns before its own removal when the NPC has no
    // routine, which would leave the old box in place.
    RemoveWayBox(npc);
    CreateWayBoxes(npc);
    SetCursorToNow();
}

std::vector<oCRtnEntry*> oCRtnManager::GetEntriesOf(const oCNpc* npc) const {
    auto it = entriesByNpc.find(npc);
    if (it == entriesByNpc.end()) return {};
    return {it->second.begin(), it->second.end()};
}

bool oCRtnManager::IsWithinSpan(const oCRtnEntry* entry) const {
    const oCGameClock* clock = Clock();
    return clock && clock->IsWithinSpan(entry->hour1, entry->min1, entry->hour2, entry->min2);
}

// Scans from the head in start order. With starts at 6:00, 8:00 and 22:00, the cursor at 12:00
// goes to 22:00; at 23:00 every start is past and it stays at the head, 6:00. Without a clock the
// cursor is left as it was.
void oCRtnManager::SetCursorToNow() {
    const oCGameClock* clock = Clock();
    if (!clock) return;
    cursor = entries.begin();
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (!clock->IsPast((*it)->hour1, (*it)->min1)) {
            cursor = it;
            return;
        }
}

// Walks the NPC's entries in start order until both results are set. With spans 0:00-8:00,
// 8:00-12:00 and 12:00-20:00 at 13:00, the first two become `before` in turn and the third becomes
// `now`. If two entries hold the time, the earlier in the list is `now` and the second `before`.
bool oCRtnManager::FindCurrentEntries(oCNpc* npc, oCRtnEntry*& now, oCRtnEntry*& before) {
    // The incoming pair only decides which cutscene flags survive. The callers in this file pass
    // null for both, so a cutscene on the found `now` entry has its started flag cleared.
    oCRtnEntry* const inNow = now;
    oCRtnEntry* const inBefore = before;
    now = nullptr;
    before = nullptr;
    auto it = entriesByNpc.find(npc);
    if (it == entriesByNpc.end() || it->second.empty()) return false;
    for (oCRtnEntry* e : it->second) {
        if (IsWithinSpan(e)) {
            if (now) {
                before = e;
                if (e->cutscene && e != inBefore) ClearStartedFlag(e->cutscene);
                return true;
            }
            now = e;
            if (e->cutscene && e != inNow) ClearStartedFlag(e->cutscene);
        } else {
            before = e;
        }
        if (now && before) return true;
    }
    // When only one side was found, both results name the same entry. A return of true therefore
    // means that neither is null.
    if (now) before = now;
    else if (before) now = before;
    return true;
}

// The result of EnterRoutineState is passed on only for an NPC without a routine; in the other
// cases the return is 0.
int oCRtnManager::UpdateSingleRoutine(oCNpc* npc) {
    if (!npc) return 0;
    if (!npc->hasRoutine) {
        if (!npc->IsRoutineActive()) return 0;
        npc->AbortActions();
        npc->BreakOffActivities(false, true);
        npc->rtnNow = nullptr;
        return npc->EnterRoutineState(false);
    }
    oCRtnEntry* now = nullptr;
    oCRtnEntry* before = nullptr;
    if (FindCurrentEntries(npc, now, before)) {
        if (npc->IsRoutineActive()) {
            zCEventManager* events = npc->GetEventManager(1);
            // An NPC with events still pending is not interrupted: its entry is switched, but its
            // actions go on and the routine state is not entered. Idleness is asked again after
            // the switch, as the answer may have changed.
            if (!events || events->IsIdle(true)) {
                npc->AbortActions();
                npc->BreakOffActivities(false, true);
            }
            // Cleared first, so ChangeRoutineEntry starts with no current entry even if `now` is
            // the one the NPC already had.
            npc->rtnNow = nullptr;
            npc->ChangeRoutineEntry(now, before);
            if (!events || events->IsIdle(true)) npc->EnterRoutineState(true);
        } else {
            npc->rtnNow = nullptr;
            npc->ChangeRoutineEntry(now, before);
        }
    }
    SetCursorToNow();
    return 0;
}

void oCRtnManager::UpdateAllRoutines() {
    oCWorld* gameWorld = GameWorld();
    if (gameWorld)
        for (oCNpc* npc : gameWorld->GetNpcList()) {
            if (npc->IsAnyPlayer()) continue;
            // NPCs held by a cutscene are queued instead; CheckRoutines looks at that queue before
            // it moves the cursor.
            if (IsInRunningCutscene(npc)) WaitForCutsceneEnd(npc);
            else RestartRoutineOf(npc);
        }
    SetCursorToNow();
}

void oCRtnManager::RestartRoutineOf(oCNpc* npc) {
    npc->state.InvalidateStates(true, false);
    if (npc->hasRoutine) {
        oCRtnEntry* now = nullptr;
        oCRtnEntry* before = nullptr;
        // An NPC flagged with a routine but owning no entries stops here, with only the first
        // invalidation done and its actions untouched.
        if (!FindCurrentEntries(npc, now, before)) return;
        npc->AbortActions();
        npc->BreakOffActivities(false, true);
        npc->rtnNow = nullptr;
        npc->state.InvalidateStates(true, true);
        npc->ChangeRoutineEntry(now, before);
        // A result of 0 leads to one second attempt, only for an NPC with a home world; the second
        // result is ignored.
        if (npc->EnterRoutineState(true) == 0 && npc->GetHomeWorld()) npc->EnterRoutineState(true);
    } else if (npc->IsAIStateDriven()) {
        npc->AbortActions();
        npc->BreakOffActivities(false, true);
        npc->rtnNow = nullptr;
        npc->EnterRoutineState(false);
    }
}

void oCRtnManager::ResumeRoutinesAfterLoad() {
    if (oCWorld* gameWorld = GameWorld())
        for (oCNpc* npc : gameWorld->GetNpcList()) {
            if (!npc->hasRoutine || npc->IsAnyPlayer()) continue;
            oCRtnEntry* now = nullptr;
            oCRtnEntry* before = nullptr;
            if (!FindCurrentEntries(npc, now, before)) continue;
            // Unlike RestartRoutineOf, this neither aborts actions nor enters the routine state;
            // it only sets the entry pair.
            npc->rtnNow = nullptr;
            npc->ChangeRoutineEntry(now, before);
        }
    SetCursorToNow();
}

void oCRtnManager::RestartRoutines(bool keepStateDriven) {
    ++restarts;
    if (oCWorld* gameWorld = GameWorld())
        for (oCNpc* npc : gameWorld->GetNpcList()) {
            // The flag only spares these NPCs from Deactivate. UpdateAllRoutines below still
            // re-evaluates them.
            if (keepStateDriven && npc->IsAIStateDriven()) continue;
            // Only NPCs that come back through their routine leave: the
            // spawner has no way back for the others, which would be lost
            // (nor do those in a running cutscene: it keeps its roles).
            if (!npc->hasRoutine || npc->IsAnyPlayer() || IsInRunningCutscene(npc)) continue;
            npc->Deactivate();
        }
    UpdateAllRoutines();
}

// Handles each due entry from the cursor on and stops at the first that is not. At 11:30 an entry
// for 12:00-20:00 ends the pass with the cursor on it; once its span holds the time, the NPC is
// switched and the cursor moves on.
void oCRtnManager::CheckRoutines() {
    ++checks;
    if (!waitingForCutscene.empty()) RestartAfterCutscenes();
    // Having run off the end, the cursor wraps to the head for the next day. With no entries both
    // are equal and the loop does not run.
    if (cursor == entries.end()) cursor = entries.begin();
    while (cursor != entries.end()) {
        oCRtnEntry* e = *cursor;
        oCNpc* npc = e->npc;
        if (IsWithinSpan(e)) {
            if (e->stateFunc == -1) {
                // Returns at once, since removing the overlays may delete this entry and move the
                // cursor; neither is touched afterwards. The next call carries on.
                npc->RemoveAllOverlays();
                return;
            }
            npc->ChangeRoutineEntry(e, npc->rtnNow);
            if (npc->IsRoutineActive()) npc->EnterRoutineState(entries.size() > 1);
            ++cursor;
            continue;
        }
        const oCGameClock* clock = Clock();
        // An overlay entry whose start is past but whose span no longer holds the time has run
        // out. The cursor moves off it before the removal, which may delete it.
        if (e->overlay && clock && clock->IsPast(e->hour1, e->min1)) {
            ++cursor;
            npc->RemoveOverlayEntry(e);
        }
        return;
    }
}

// Tries the position along the route, then the waypoint of the current entry, then that of the
// previous one, and ends with the NPC's own position. When a route exists but yields no position,
// the waypoints are not tried.
zVECTOR3 oCRtnManager::GetRoutinePos(oCNpc* npc) const {
    if (!npc) return zVECTOR3(0, 0, 0);
    const zVECTOR3 own = npc->GetWorldPos();
    oCWorld* gameWorld = GameWorld();
    if (!gameWorld) return own;
    zCWayNet* waynet = gameWorld->GetWayNet();
    if (oCRtnEntry* now = npc->rtnNow) {
        if (npc->rtnRoute) {
            int hour = 0, minute = 0;
            if (const oCGameClock* clock = Clock()) clock->GetTime(hour, minute);
            // Carries the time over midnight. For an entry starting at 22:30 and a time of 1:15,
            // the hour becomes 25 and elapsed is 3 * 60 + 15 - 30 = 165 minutes.
            if (hour < now->hour1) hour += 24;
            const int elapsed = (hour - now->hour1) * 60 + minute - now->min1;
            zVECTOR3 pos;
            if (npc->rtnRoute->GetInterpolatedPosition(kRoutineWalkSpeed, elapsed, pos)) return pos;
            return own;
        }
        if (waynet)
            if (zCWaypoint* wp = waynet->LookupWaypoint(now->wpName)) return wp->GetPositionWorld();
    }
    if (npc->rtnBefore && waynet)
        if (zCWaypoint* wp = waynet->LookupWaypoint(npc->rtnBefore->wpName)) return wp->GetPositionWorld();
    return own;
}

// ---- way boxes ---------------------------------------------------------------------------------------------

void oCRtnManager::CreateWayBoxes(oCNpc* npc) {
    if (!npc || !npc->hasRoutine) return;
    // One box per NPC: a rebuild replaces the old one.
    RemoveWayBox(npc);
    auto* box = new oTRtnWayBox();
    // An inverted box holds nothing. If no waypoint is added it stays that way: CollectNpcsInBox
    // ends its X sweep at such a minimum, and DrawWayBoxes skips it.
    box->bbox.mins = zVECTOR3(kBig, kBig, kBig);
    box->bbox.maxs = zVECTOR3(-kBig, -kBig, -kBig);
    zCWorld* boxWorld = world ? world : GameWorld();
    zCWayNet* waynet = boxWorld ? boxWorld->GetWayNet() : nullptr;
    if (waynet)
        for (oCRtnEntry* entry : GetEntriesOf(npc)) {
            zCWaypoint* wp = waynet->LookupWaypoint(entry->wpName);
            // Entries with an unknown waypoint or a start hour outside 0 to 24 do not widen the
            // box.
            if (wp && entry->hour1 >= 0 && entry->hour1 <= 24) box->bbox.AddPoint(wp->GetPositionWorld());
        }
    box->npc = npc;
    // A new box goes before the boxes of an equal minimum.
    box->orderKey = -(nextOrder++);
    // The box is inserted only when its bounds and orderKey are final, because all three lists are
    // sorted by them.
    SortedInsert(boxesByX, box, CompareBoxX());
    SortedInsert(boxesByY, box, CompareBoxY());
    SortedInsert(boxesByZ, box, CompareBoxZ());
    boxByNpc[npc] = box;
}

void oCRtnManager::CreateAllWayBoxes() {
    if (oCWorld* gameWorld = GameWorld())
        for (oCNpc* npc : gameWorld->GetNpcList())
            if (!npc->IsLifeless() && !npc->IsAnyPlayer()) CreateWayBoxes(npc);
}

void oCRtnManager::RemoveWayBox(oCNpc* npc) {
    auto it = boxByNpc.find(npc);
    if (it == boxByNpc.end()) return;
    oTRtnWayBox* box = it->second;
    boxByNpc.erase(it);
    // The box leaves all three lists before it is deleted, as the searches read its bounds and
    // those of its neighbours.
    SortedErase(boxesByX, box, CompareBoxX());
    SortedErase(boxesByY, box, CompareBoxY());
    SortedErase(boxesByZ, box, CompareBoxZ());
    delete box;
}

// Sweeps one axis after another: X stamps the candidates, Y raises their count to 1, and Z accepts
// a box only if its count is 1. Each list is sorted by minimum, so a sweep ends at the first box
// that begins beyond the query.
bool oCRtnManager::CollectNpcsInBox(const zTAlignedBox3D& query, std::vector<oCNpc*>& found) {
    const uint32_t stamp = ++collectStamp;
    for (oTRtnWayBox* box : boxesByX) {
        // Boxes past the break keep an old count, but their old stamp keeps them out of the later
        // sweeps.
        box->count = 0;
        if (box->bbox.mins.x > query.maxs.x) break;
        if (box->bbox.maxs.x >= query.mins.x) box->stamp = stamp;
    }
    for (oTRtnWayBox* box : boxesByY) {
        if (box->bbox.mins.y > query.maxs.y) break;
        if (box->stamp == stamp && box->bbox.maxs.y >= query.mins.y) ++box->count;
    }
    for (oTRtnWayBox* box : boxesByZ) {
        if (box->bbox.mins.z > query.maxs.z) break;
        if (box->bbox.maxs.z < query.mins.z || box->stamp != stamp) continue;
        // A box that missed on Y still has count 0 and fails here. New NPCs go to the front of
        // `found`, and those the caller already had there are not repeated, though they do make
        // the result true.
        if (box->count++ == 1 && std::find(found.begin(), found.end(), box->npc) == found.end())
            found.insert(found.begin(), box->npc);
    }
    return !found.empty();
}

void oCRtnManager::DrawWayBoxes() {
    const zRGBA blue(0, 0, 255, 255);
    for (oTRtnWayBox* box : boxesByX)
        if (box->bbox.mins.x <= box->bbox.maxs.x) DrawWorldBox(box->bbox, blue);
}

// ---- savegames -----------------------------------------------------------------------------------------

void oCRtnManager::WriteOverlays(zCArchiver& arc, oCNpc* npc, bool overlaysOnly) {
    std::vector<oCRtnEntry*> chosen;
    for (oCRtnEntry* entry : GetEntriesOf(npc))
        if (!overlaysOnly || entry->overlay) chosen.push_back(entry);
    // The count is written before the entries because ReadOverlays relies on it to know how many
    // follow. An entry's cutscene is not stored.
    arc.WriteInt("rtnCount", static_cast<int>(chosen.size()));
    for (oCRtnEntry* entry : chosen) {
        arc.WriteInt("rtnHour1", entry->hour1);
        arc.WriteInt("rtnMin1", entry->min1);
        arc.WriteInt("rtnHour2", entry->hour2);
        arc.WriteInt("rtnMin2", entry->min2);
        arc.WriteInt("rtnScript", entry->stateFunc);
        arc.WriteInt("rtnInstance", entry->instance);
        arc.WriteBool("rtnOverlay", entry->overlay ? 1 : 0);
        arc.WriteString("rtnWp", entry->wpName);
    }
}

void oCRtnManager::ReadOverlays(zCArchiver& arc, oCNpc* npc) {
    if (!npc) return;
    int count = 0;
    arc.ReadInt("rtnCount", count);
    const int64_t size = ArchiveBytes(arc);
    int64_t limit = kMaxArchivedEntries;
    // An archive of 1600 bytes allows at most 1600 / 16 = 100 entries; a large one is still held
    // to 4096. The check comes before any removal, so a refused count leaves the NPC's present
    // entries alone.
    if (size >= 0) limit = std::min<int64_t>(limit, size / kMinBytesPerEntry);
    if (count < 0 || count > limit) {
        zERR_FAULT("U: RTN: the archive lists " + zSTRING(count) + " routine entries for " + npc->GetObjectName() +
                   ", more than it can hold; they are not read");
        return;
    }
    // A count of 0 keeps the existing entries; they are replaced only when the archive lists at
    // least one.
    if (count > 0) {
        RemoveEntriesOf(npc, false);
        RemoveWayBox(npc);
        SetCursorToNow();
    }
    for (int i = 0; i < count && !arc.IsDamaged(); ++i) {
        int h1 = 0, m1 = 0, h2 = 0, m2 = 0, script = -1, instance = -1, overlay = 0;
        zSTRING wp;
        arc.ReadInt("rtnHour1", h1);
        arc.ReadInt("rtnMin1", m1);
        arc.ReadInt("rtnHour2", h2);
        arc.ReadInt("rtnMin2", m2);
        arc.ReadInt("rtnScript", script);
        arc.ReadInt("rtnInstance", instance);
        arc.ReadBool("rtnOverlay", overlay);
        arc.ReadString("rtnWp", wp);
        // Checked only after all eight fields were read, so that a dropped entry leaves the
        // archive at the start of the next one.
        if (!IsRoutineStateFunction(script)) {
            zERR_FAULT("U: RTN: routine entry of " + npc->GetObjectName() + " names no state function (" +
                       zSTRING(script) + "); it is dropped");
            continue;
        }
        auto* entry = new oCRtnEntry(h1, m1, h2, m2, script, wp, instance);
        // Must precede InsertEntry, which derives the order among equal starts from this flag.
        entry->overlay = overlay != 0;
        InsertEntry(npc, entry);
        // The closing entry of an overlay, with state function -1, is not counted.
        if (entry->overlay && script != -1) ++npc->rtnOverlayCount;
    }
    CreateWayBoxes(npc);
}

// ---- debugging -----------------------------------------------------------------------------------------------

void oCRtnManager::CheckConsistency(oCNpc* npc) {
    const std::vector<oCRtnEntry*> own = GetEntriesOf(npc);
    if (own.size() < 2) return;
    // Packs a time into one comparable number, 8:30 becoming 8.30. It serves only for ordering and
    // is not a fraction of an hour.
    auto decimal = [](int hour, int minute) { return static_cast<float>(hour) + static_cast<float>(minute) * 0.01f; };
    for (oCRtnEntry* c : own)
        for (oCRtnEntry* p : own) {
            if (c == p || c->overlay || p->overlay) continue;
            const float cStart = decimal(c->hour1, c->min1), cEnd = decimal(c->hour2, c->min2);
            const float pStart = decimal(p->hour1, p->min1), pEnd = decimal(p->hour2, p->min2);
            // The bounds are strict, so 8:00-12:00 followed by 12:00-16:00 is no overlap. Each
            // pair is tested in both roles: 8:00-12:00 against 11:30-14:00 is reported twice, once
            // for the start inside and once for the end.
            const bool startInside = pStart > cStart && pStart < cEnd;
            const bool endInside = pEnd > cStart && pEnd < cEnd;
            if (startInside || endInside)
                zerr.Report(zERR_TYPE_FAULT, 0,
                            "C: TA Error for NPC " + npc->QueryInstanceName() + " please check the daily routines !", 0,
                            0, __LINE__, "oRoutine", nullptr);
        }
}

zSTRING oCRtnManager::FormatEntry(const oCRtnEntry* entry) const {
    if (!entry) return zSTRING();
    // Minutes are not padded, so 8:05 appears as 8:5.
    zSTRING text = zSTRING(entry->hour1) + ":" + zSTRING(entry->min1) + " - " + zSTRING(entry->hour2) + ":" +
                   zSTRING(entry->min2) + "  ";
    zCScriptParser* parser = GameParser();
    zCScriptSymbol* symbol = parser && entry->stateFunc >= 0 ? parser->GetSymbolByIndex(entry->stateFunc) : nullptr;
    text += symbol ? symbol->name : zSTRING("???");
    text += "  WP:" + entry->wpName;
    if (entry->cutscene) text += "  CS:" + entry->cutscene->csName;
    if (entry->overlay) text += "  (O)";
    return text;
}

// A line is listed only if its full height fits. With a line height of 200 and y at 7900, the name
// fits (8100), but the first entry would reach 8300, past 8192, and the list ends.
std::vector<std::pair<int, zSTRING>> oCRtnManager::RoutineListLines(int y, int lineHeight, oCNpc* npc) const {
    std::vector<std::pair<int, zSTRING>> lines;
    if (!npc || y + lineHeight > kVirtualScreenSize) return lines;
    lines.emplace_back(y, npc->GetName());
    y += lineHeight;
    for (oCRtnEntry* entry : GetEntriesOf(npc)) {
        if (y + lineHeight > kVirtualScreenSize) break;
        zSTRING text = FormatEntry(entry);
        if (entry == npc->rtnNow && npc->IsRoutineActive()) text += "   <<<";
        lines.emplace_back(y, text);
        y += lineHeight;
    }
    return lines;
}

void oCRtnManager::DrawRoutineList(zCView* view, int x, int y, oCNpc* npc) const {
    if (!view) return;
    // A null NPC needs no check here, as it yields an empty list.
    for (const auto& line : RoutineListLines(y, view->GetLineHeight(), npc))
        view->PrintChars(x, line.first, line.second);
}
