// oCRtnManager: the daily routines of all NPCs. Every routine NPC owns
// routine entries (spans of the game day naming a state function and a
// waypoint); the manager keeps them in one list ordered by start time and
// walks it with a cursor while the clock runs, switching each NPC to its
// next entry when that entry begins. After a jump of the clock, a level
// change, a load or a routine change it re-evaluates NPCs from scratch.
//
// It also keeps each routine NPC's way box (the bounds of its routine
// waypoints) in three lists sorted by the box minimum on one axis, so the
// spawner finds the NPCs whose routine lies near the player, and it tells
// where an NPC should be now.
//
// The game owns one manager (oCGame::GetRoutineManager); Reset empties it
// for a new game.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/spatial/zBBox3D.h"

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

class oCNpc;
class zCArchiver;
class zCView;
class zCWorld;

// The routine cutscene an entry may carry.
class oCRtnCutscene {
public:
    oCRtnCutscene() = default;
    virtual ~oCRtnCutscene();
    oCRtnCutscene(const oCRtnCutscene&) = delete;
    oCRtnCutscene& operator=(const oCRtnCutscene&) = delete;

    // The entry carrying the cutscene stopped being its NPC's current one:
    // the cutscene's history entry loses its "started" flag.
    void EndEntry();

    oCNpc* npc = nullptr;  // not counted
    zSTRING csName;  // upper case, ends in ".CS" unless it holds a dot
    zSTRING roleName;  // upper case
    void* context = nullptr;  // set once the routine started the cutscene
};

// One routine entry. Times are hours and minutes of the game day.
class oCRtnEntry {
public:
    oCRtnEntry(int h1, int m1, int h2, int m2, int stateFunc, const zSTRING& waypoint, int instance);
    ~oCRtnEntry();
    oCRtnEntry(const oCRtnEntry&) = delete;
    oCRtnEntry& operator=(const oCRtnEntry&) = delete;

    zSTRING GetWaypointName() const { return wpName; }
    int StartMinutes() const { return hour1 * 60 + min1; }

    int hour1 = 0;
    int min1 = 0;
    int hour2 = 0;
    int min2 = 0;
    int stateFunc = -1;  // -1: the closing entry of an overlay
    zSTRING wpName;
    int instance = -1;
    oCNpc* npc = nullptr;  // not counted
    oCRtnCutscene* cutscene = nullptr;  // owned
    bool overlay = false;

private:
    friend class oCRtnManager;
    int64_t orderKey = 0;  // places entries of equal start (see CompareEntries)
};

// The way box of one NPC.
struct oTRtnWayBox {
    zTAlignedBox3D bbox;
    oCNpc* npc = nullptr;  // not counted
    int count = 0;  // scratch of CollectNpcsInBox
    int64_t orderKey = 0;
    uint32_t stamp = 0;
};

class oCRtnManager {
    friend struct oCRtnManagerTestAccess;

public:
    oCRtnManager() = default;
    ~oCRtnManager();
    oCRtnManager(const oCRtnManager&) = delete;
    oCRtnManager& operator=(const oCRtnManager&) = delete;

    void SetWorld(zCWorld* newWorld) { world = newWorld; }
    zCWorld* GetWorld() const { return world; }
    // Deletes every entry and box; the NPCs forget their current entries.
    void Reset();

    // ---- entries ------------------------------------------------------------------
    // The entry belongs to the NPC from now on and joins the list in order.
    // Nothing for null.
    void InsertEntry(oCNpc* npc, oCRtnEntry* entry);
    // Unlinks and deletes the entry (with its cutscene); the cursor must be
    // off it. Nothing for null.
    void RemoveEntry(oCRtnEntry* entry);
    // Every entry of the NPC and its way box go; the cursor moves to now.
    void RemoveRoutine(oCNpc* npc);
    // The NPC's overlay entries go; its way box is rebuilt.
    void RemoveOverlays(oCNpc* npc);
    // The entry that holds now and the one the NPC comes from; false when
    // the NPC has no entry. `now` and `before` come in as the NPC's current
    // pair (cutscene flags of entries other than those are cleared).
    bool FindCurrentEntries(oCNpc* npc, oCRtnEntry*& now, oCRtnEntry*& before);
    // Re-evaluates one NPC for the current time.
    int UpdateSingleRoutine(oCNpc* npc);
    // Re-evaluates every NPC of the game world but the player.
    void UpdateAllRoutines();
    // After a savegame was read: every NPC with a routine takes the entries
    // that hold for the loaded time, and the cursor goes to now. Nobody is
    // taken out of the world or broken off: each NPC goes on with what the
    // savegame says it was doing, where it was.
    void ResumeRoutinesAfterLoad();
    // Every NPC leaves the world (those driven by their start state stay
    // when keepStateDriven), then all are re-evaluated.
    void RestartRoutines(bool keepStateDriven);
    // Once a frame after the clock advanced: takes the entries now due.
    void CheckRoutines();

    // ---- NPCs in a cutscene ------------------------------------------------------------
    // An NPC that plays a role in a running cutscene keeps it through a
    // restart of the routines (a loaded savegame resumes the cutscene): its
    // own restart waits until the cutscene has let it go, and CheckRoutines
    // takes it up then.
    static bool IsInRunningCutscene(oCNpc* npc);
    int GetNumWaitingForCutscene() const { return static_cast<int>(waitingForCutscene.size()); }
    // The cursor goes to the first entry whose start is not past.
    void SetCursorToNow();
    // Where the NPC should be now.
    zVECTOR3 GetRoutinePos(oCNpc* npc) const;

    // ---- way boxes -------------------------------------------------------------------
    // Builds (or rebuilds: one box per NPC) the NPC's way box.
    void CreateWayBoxes(oCNpc* npc);
    // Way boxes for every NPC of the game world but corpses and the player.
    void CreateAllWayBoxes();
    void RemoveWayBox(oCNpc* npc);
    // Appends the NPCs whose way box meets the box (touching counts), each
    // once; true when `found` is not empty.
    bool CollectNpcsInBox(const zTAlignedBox3D& box, std::vector<oCNpc*>& found);
    void DrawWayBoxes();

    // ---- savegames ---------------------------------------------------------------------
    // "rtnCount", then per entry "rtnHour1", "rtnMin1", "rtnHour2",
    // "rtnMin2", "rtnScript", "rtnInstance", "rtnOverlay", "rtnWp".
    void WriteOverlays(zCArchiver& arc, oCNpc* npc, bool overlaysOnly);
    // Replaces the NPC's entries by those read. A state function that is
    // not a "ZS_" function of the game script is refused (the entry is
    // dropped with a Fault); so are counts the archive cannot hold.
    void ReadOverlays(zCArchiver& arc, oCNpc* npc);
    // Most entries one NPC may list in a savegame, and the fewest archive
    // bytes one entry takes.
    static constexpr int kMaxArchivedEntries = 4096;
    static constexpr int kMinBytesPerEntry = 16;

    // ---- debugging -------------------------------------------------------------------
    // Reports overlapping entries (the routine's non-overlay entries).
    void CheckConsistency(oCNpc* npc);
    // The lines of the NPC's routine list from y on: (y, text) each, none
    // past the bottom of the virtual screen.
    std::vector<std::pair<int, zSTRING>> RoutineListLines(int y, int lineHeight, oCNpc* npc) const;
    void DrawRoutineList(zCView* view, int x, int y, oCNpc* npc) const;
    zSTRING FormatEntry(const oCRtnEntry* entry) const;

    // ---- inspection ------------------------------------------------------------------
    // The NPC's entries in list order.
    std::vector<oCRtnEntry*> GetEntriesOf(const oCNpc* npc) const;
    int GetNumEntries() const { return static_cast<int>(entries.size()); }
    // The cursor's entry; null: the next step starts at the head.
    oCRtnEntry* GetCursor() const { return cursor == entries.end() ? nullptr : *cursor; }
    int GetNumWayBoxes() const { return static_cast<int>(boxesByX.size()); }
    // Per-frame checks and restarts since the manager was made.
    int GetNumChecks() const { return checks; }
    int GetNumRestarts() const { return restarts; }

    // Whether the command line asks for routine consistency checks.
    static bool IsCheckRoutinesSwitchOn();

private:
    // UpdateAllRoutines for one NPC.
    void RestartRoutineOf(oCNpc* npc);
    void WaitForCutsceneEnd(oCNpc* npc);
    // Restarts the routines of the waiting NPCs whose cutscene has ended.
    void RestartAfterCutscenes();
    void ForgetWaitingNpcs();

    struct CompareEntries {
        bool operator()(const oCRtnEntry* a, const oCRtnEntry* b) const;
    };
    struct CompareBoxX {
        bool operator()(const oTRtnWayBox* a, const oTRtnWayBox* b) const;
    };
    struct CompareBoxY {
        bool operator()(const oTRtnWayBox* a, const oTRtnWayBox* b) const;
    };
    struct CompareBoxZ {
        bool operator()(const oTRtnWayBox* a, const oTRtnWayBox* b) const;
    };
    using EntrySet = std::set<oCRtnEntry*, CompareEntries>;

    void Unlink(oCRtnEntry* entry);
    // Removes the NPC's entries (only overlays when asked), moving the
    // cursor off each.
    void RemoveEntriesOf(oCNpc* npc, bool overlaysOnly);
    void ForgetCurrentEntries(oCRtnEntry* entry);
    bool IsWithinSpan(const oCRtnEntry* entry) const;

    zCWorld* world = nullptr;  // not counted
    std::vector<oCNpc*> waitingForCutscene;  // counted
    EntrySet entries;  // owning
    EntrySet::iterator cursor = entries.end();
    // Each NPC's entries in list order (a lookup per NPC instead of a walk
    // over every entry).
    std::unordered_map<const oCNpc*, EntrySet> entriesByNpc;
    int64_t nextOrder = 1;
    // Sorted arrays (a sweep reads them in order, one pass per axis).
    std::vector<oTRtnWayBox*> boxesByX;  // owning
    std::vector<oTRtnWayBox*> boxesByY;
    std::vector<oTRtnWayBox*> boxesByZ;
    std::unordered_map<const oCNpc*, oTRtnWayBox*> boxByNpc;
    uint32_t collectStamp = 0;
    int checks = 0;
    int restarts = 0;
};
