// The session's object routines: a list sorted by time of day, run once per
// game day as the clock passes each entry, and caught up over a span of the
// day when the game time jumps.
#include "engine/foundation/zError.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/items/oMobInter.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"

namespace {

constexpr int kMinutesPerDay = 24 * 60;

int MinuteOfDay(const oCGame::oTObjectRoutine& entry) { return entry.hour * 60 + entry.minute; }

// Any hour and minute (a script passes what it likes) as the minute of the day.
int MinuteInDay(int hour, int minute) {
    const long long total = static_cast<long long>(hour) * 60 + minute;
    return static_cast<int>((total % kMinutesPerDay + kMinutesPerDay) % kMinutesPerDay);
}

}  // namespace

void oCGame::InsertObjectRoutine(int kind, const zSTRING& objectName, int hour, int minute, int state) {
    // A time outside the day would never come round.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59) {
        zERR_WARNING("U: GAME: the routine of " + objectName + " at " + zSTRING(hour) + ":" + zSTRING(minute) +
                     " is no time of day; it is not set");
        return;
    }
    oTObjectRoutine entry;
    entry.objectName = objectName;
    entry.state = state;
    entry.hour = hour;
    entry.minute = minute;
    entry.kind = kind;
    auto it = objectRoutines.begin();
    while (it != objectRoutines.end() && MinuteOfDay(*it) <= MinuteOfDay(entry)) ++it;
    objectRoutines.insert(it, entry);
}

void oCGame::ClearObjectRoutines() {
    objectRoutines.clear();
    objectRoutineCursor = objectRoutines.end();
}

void oCGame::RunObjectRoutine(const oTObjectRoutine& entry, bool catchingUp) {
    if (!world || (entry.state != 0 && entry.state != 1)) return;
    if (entry.kind == 0) {
        // Every interactive object of the scheme.
        oCMobInter::ApplyMobRoutine(world, entry.objectName, entry.state);
        return;
    }
    zCVob* vob = world->LookupVobByName(entry.objectName);
    if (!vob) return;
    if (catchingUp) {
        if (auto* mob = zDYNAMIC_CAST<oCMobInter>(vob)) {
            mob->SetRoutineState(entry.state, true);
            return;
        }
    }
    zCEventManager* manager = vob->GetEventManager();
    if (!manager) return;
    if (entry.state == 1) manager->OnTrigger(vob, vob);
    else manager->OnUntrigger(vob, vob);
}

void oCGame::RunObjectRoutines() {
    if (!gameClock) return;
    if (objectRoutineCursor == objectRoutines.end()) {
        if (gameClock->DayNumber() == objectRoutineDay) return;
        objectRoutineCursor = objectRoutines.begin();
        objectRoutineDay = gameClock->DayNumber();
    }
    while (objectRoutineCursor != objectRoutines.end() &&
           gameClock->IsPast(objectRoutineCursor->hour, objectRoutineCursor->minute)) {
        // The entry may trigger script code that inserts entries; the list
        // keeps the cursor valid.
        const oTObjectRoutine entry = *objectRoutineCursor;
        ++objectRoutineCursor;
        RunObjectRoutine(entry, false);
    }
}

void oCGame::RunObjectRoutinesBetween(int hour1, int minute1, int hour2, int minute2) {
    const int from = MinuteInDay(hour1, minute1);
    int to = MinuteInDay(hour2, minute2);
    if (to < from) to += kMinutesPerDay;
    if (!objectRoutines.empty()) {
        auto it = objectRoutineCursor != objectRoutines.end() ? objectRoutineCursor : objectRoutines.begin();
        const auto start = it;
        int dayOffset = 0;
        bool stopped = false;
        do {
            const int time = dayOffset * 60 + MinuteOfDay(*it);
            if (time < from || time > to) {
                stopped = true;
                break;
            }
            const oTObjectRoutine entry = *it;
            RunObjectRoutine(entry, true);
            if (++it == objectRoutines.end()) {
                it = objectRoutines.begin();
                dayOffset += 24;
            }
        } while (it != start);
        // The entry where the walk stopped is the next one of the clock's day
        // when it lies on that day; one met only after the walk wrapped into
        // the next day (while the span ended on the first) runs tomorrow.
        const bool toNextDay = to >= kMinutesPerDay;
        objectRoutineCursor = stopped && ((dayOffset != 0) == toNextDay) ? it : objectRoutines.end();
    }
    if (gameClock) objectRoutineDay = gameClock->DayNumber();
    if (world) oCMobInter::ApplyPendingMobRoutines(world);
}
