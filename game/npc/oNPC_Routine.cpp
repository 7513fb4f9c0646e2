// The NPC's side of its daily routine: defining entries from the script,
// temporary overlays, exchanging the routine, switching from one entry to
// the next with a planned route, and the state position of NPCs without a
// routine.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zOption.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"
#include "game/session/oRtnManager.h"
#include "game/session/oWorld.h"

namespace {

// Null when there is no game; callers have to test for it.
oCRtnManager* Manager() { return ogame ? ogame->GetRoutineManager() : nullptr; }

zCWayNet* GameWaynet() {
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    return world ? world->GetWayNet() : nullptr;
}

// The routine cutscene's name: upper case, ".CS" added unless a dot
// follows the first character.
zSTRING RoutineCutsceneName(const zSTRING& name) {
    zSTRING upper = name.Upper();
    // The search starts at the second character, so a leading dot does not count as an extension:
    // "meet" becomes "MEET.CS", "a.b" becomes "A.B" and ".x" becomes ".X.CS".
    const size_t dot = upper.size() > 1 ? upper.find('.', 1) : std::string::npos;
    if (dot == std::string::npos) upper += ".CS";
    return upper;
}

}  // namespace

void oCNpc::InsertRoutine(int hour1, int min1, int hour2, int min2, int stateFunc, const zSTRING& waypoint) {
    hasRoutine = true;
    // While an overlay is being defined, the times are offsets from the current game time, and
    // both count from now. At 10:15 the offsets 0:30 and 2:00 give an entry from 10:45 to 12:15.
    if (rtnOverlay) {
        int h = 0, m = 0;
        if (ogame && ogame->GetGameClock()) ogame->GetGameClock()->GetTime(h, m);
        int startHour = h, startMinute = m, endHour = h, endMinute = m;
        oCGameClock::AddToTime(startHour, startMinute, hour1, min1);
        oCGameClock::AddToTime(endHour, endMinute, hour2, min2);
        hour1 = startHour;
        min1 = startMinute;
        hour2 = endHour;
        min2 = endMinute;
        ++rtnOverlayCount;
    }
    auto* entry = new oCRtnEntry(hour1, min1, hour2, min2, stateFunc, waypoint, -1);
    entry->overlay = rtnOverlay;
    oCRtnManager* manager = Manager();
    // Without a manager nobody takes the entry, so it is deleted here and rtnBefore stays as it
    // was.
    if (!manager) {
        delete entry;
        return;
    }
    manager->InsertEntry(this, entry);
    // During definition rtnBefore means the entry inserted last: InsertRoutineCutscene attaches to
    // it and EndOverlay closes after it. Once the routine runs, ChangeRoutineEntry uses the same
    // field for the previous entry.
    rtnBefore = entry;
    if (oCRtnManager::IsCheckRoutinesSwitchOn()) manager->CheckConsistency(this);
}

void oCNpc::InsertRoutineCutscene(const zSTRING& csName, const zSTRING& roleName) {
    if (!rtnBefore) return;
    auto* cutscene = new oCRtnCutscene();
    cutscene->csName = RoutineCutsceneName(csName);
    cutscene->roleName = roleName.Upper();
    cutscene->npc = this;
    // An entry owns a single cutscene, so a second call replaces the first one. Without a
    // preceding entry the call does nothing.
    delete rtnBefore->cutscene;
    rtnBefore->cutscene = cutscene;
}

// Rebuilds the entries by running the NPC's routine function in the script, with SELF bound to
// this NPC. It does not remove existing entries; callers do that beforehand.
void oCNpc::InitRoutine() {
    rtnBefore = nullptr;
    rtnNow = nullptr;
    const int routine = QueryRoutineFunc();
    zCScriptParser* parser = ogame ? &ogame->GetGameParser() : nullptr;
    if (routine > 0 && parser && parser->GetSymbolByIndex(routine)) {
        parser->BindInstance("SELF", &scriptBlock);
        parser->CallScriptFunction(routine);
    }
    if (oCRtnManager* manager = Manager(); manager && GameWaynet()) manager->CreateWayBoxes(this);
}

void oCNpc::SetRoutine(int routineFunc) {
    if (routineFunc < 1) return;
    oCRtnManager* manager = Manager();
    if (!manager) return;
    // The old entries have to go before InitRoutine runs, or old and new ones would stand side by
    // side. The manager is asked to update only when the new entries exist.
    manager->RemoveRoutine(this);
    scriptBlock.SetInt(OFS_ROUTINE, routineFunc);
    InitRoutine();
    manager->UpdateSingleRoutine(this);
}

void oCNpc::ChangeRoutine(const zSTRING& name) {
    if (!ogame) return;
    // Name "START" and script id 12 give "RTN_START_12". SetRoutine ignores an index below 1,
    // leaving the present routine in place.
    const zSTRING function = "RTN_" + name + "_" + zSTRING(QueryScriptId());
    SetRoutine(ogame->GetGameParser().FindSymbolIndex(function));
}

zSTRING oCNpc::GetRoutineName() const {
    const int routine = QueryRoutineFunc();
    if (routine <= 0 || !ogame) return zSTRING();
    zCScriptSymbol* symbol = ogame->GetGameParser().GetSymbolByIndex(routine);
    return symbol ? symbol->name : zSTRING();
}

// Opens the definition of an overlay: the InsertRoutine calls that follow belong to it until
// EndOverlay. The daily entries are removed meanwhile and come back through InitRoutine when the
// overlay ends.
void oCNpc::BeginOverlay() {
    oCRtnManager* manager = Manager();
    if (!manager) return;
    if (rtnOverlayCount > 0) {
        // The overlay in force ends first: the daily routine comes back.
        rtnOverlayCount = 0;
        manager->RemoveOverlays(this);
        InitRoutine();
        rtnNow = nullptr;
        manager->UpdateSingleRoutine(this);
    }
    manager->RemoveRoutine(this);
    rtnOverlayCount = 0;
    rtnNow = nullptr;
    rtnBefore = nullptr;
    // Set last, because the InitRoutine call above defines daily entries, whose times must not be
    // taken as offsets.
    rtnOverlay = true;
}

void oCNpc::EndOverlay() {
    oCRtnManager* manager = Manager();
    if (!manager) return;
    if (rtnBefore) {
        // The closing entry has no length and the state function -1: after a last entry from 10:45
        // to 12:15 it runs from 12:15 to 12:15 at the same waypoint.
        auto* closing = new oCRtnEntry(rtnBefore->hour2, rtnBefore->min2, rtnBefore->hour2, rtnBefore->min2, -1,
                                       rtnBefore->wpName, -1);
        closing->overlay = rtnOverlay;
        manager->InsertEntry(this, closing);
    }
    manager->CreateWayBoxes(this);
    manager->UpdateSingleRoutine(this);
    // Cleared only after the closing entry has copied it. From here on InsertRoutine takes its
    // times as clock times again.
    rtnOverlay = false;
}

void oCNpc::RemoveOverlayEntry(oCRtnEntry* entry) {
    if (!entry || !entry->overlay) return;
    oCRtnManager* manager = Manager();
    if (!manager) return;
    const bool wasNow = entry == rtnNow;
    // Both pointers are cleared before the manager removes the entry, so neither is left pointing
    // to it.
    if (entry == rtnBefore) rtnBefore = nullptr;
    if (wasNow) rtnNow = nullptr;
    manager->RemoveEntry(entry);
    --rtnOverlayCount;
    // When the count is used up, the daily routine is defined anew and the manager updates it with
    // no current entry set.
    if (rtnOverlayCount <= 0) {
        InitRoutine();
        rtnNow = nullptr;
        manager->UpdateSingleRoutine(this);
    }
}

void oCNpc::RemoveAllOverlays() {
    oCRtnManager* manager = Manager();
    if (!manager) return;
    rtnOverlayCount = 0;
    manager->RemoveOverlays(this);
    InitRoutine();
    rtnNow = nullptr;
    manager->UpdateSingleRoutine(this);
}

void oCNpc::ChangeRoutineEntry(oCRtnEntry* now, oCRtnEntry* before) {
    // Nothing happens only if both entries are unchanged. A null before stands for the entry
    // current until now: with A current, a call with B and null makes A the previous and B the
    // current entry.
    if (now == rtnNow && before && before == rtnBefore) return;
    oCRtnEntry* oldNow = rtnNow;
    rtnBefore = before ? before : oldNow;
    if (oldNow && oldNow->cutscene) oldNow->cutscene->EndEntry();
    rtnNow = now;
    // The old route is freed and nulled first, since no new one is searched if an entry or the
    // waynet is missing.
    delete rtnRoute;
    rtnRoute = nullptr;
    if (rtnBefore && rtnNow)
        if (zCWayNet* waynet = GameWaynet()) rtnRoute = waynet->FindRoute(rtnBefore->wpName, rtnNow->wpName, this);
    rtnStartAttempts = 0;
    if (rtnNow) wpName = rtnNow->wpName;
}

int oCNpc::GetRoutineStateFunc() const { return rtnNow ? rtnNow->stateFunc : 0; }

void oCNpc::SetAIStatePos(const zVECTOR3& position) {
    aiStatePos = position;
    // The closest waypoint also becomes wpName; without a waynet or waypoint the old name stays.
    if (zCWayNet* waynet = GameWaynet())
        if (zCWaypoint* waypoint = waynet->ClosestWaypoint(position)) wpName = waypoint->FetchName();
}

void oCNpc::ReleaseRoutine() {
    if (oCRtnManager* manager = Manager()) {
        manager->RemoveWayBox(this);
        manager->RemoveRoutine(this);
    }
    // These entries were just taken out of the manager, so the pointers must not outlive them. The
    // route belongs to the NPC and is deleted here.
    rtnNow = nullptr;
    rtnBefore = nullptr;
    delete rtnRoute;
    rtnRoute = nullptr;
}

void oCNpc::WriteRoutineOverlays(zCArchiver& arc) {
    // Without a manager a count of zero is still written, so that a reader finds the value it
    // expects.
    if (oCRtnManager* manager = Manager()) manager->WriteOverlays(arc, this, true);
    else arc.WriteInt("rtnCount", 0);
}

void oCNpc::ReadRoutineOverlays(zCArchiver& arc) {
    if (oCRtnManager* manager = Manager()) {
        manager->ReadOverlays(arc, this);
    } else {
        // The count is read and dropped, which moves the archive past it.
        int count = 0;
        arc.ReadInt("rtnCount", count);
    }
}
