#include "game/session/oGameClock.h"

#include "engine/foundation/zTimer.h"
#include "game/session/oGame.h"
#include "game/session/oRtnManager.h"

#include <algorithm>
#include <cstdint>
#include <limits>

void oCGameClock::Advance() { AdvanceBy(static_cast<float>(ztimer.frameMillis)); }

void oCGameClock::AdvanceBy(float frameMillis) {
    timeOfDay += frameMillis;
    if (timeOfDay > kUnitsPerDay) {
        ++day;
        timeOfDay -= kUnitsPerDay;
        if (ogame) ogame->OnNewDay();
    }
    if (ogame) ogame->GetRoutineManager()->CheckRoutines();
}

void oCGameClock::GetTime(int& hour, int& minute) const {
    hour = static_cast<int>(timeOfDay / kUnitsPerHour);
    const int rest = static_cast<int>(timeOfDay - static_cast<float>(hour) * kUnitsPerHour);
    // A minute is a little more than a sixtieth of an hour, so a time set to
    // a full minute lies a fraction of a unit below it: one unit of
    // tolerance reads it back as that minute.
    minute = static_cast<int>(static_cast<float>(rest + 1) / kUnitsPerMinute);
    if (minute > 59) minute = 59;
}

void oCGameClock::SetTime(int hour, int minute) {
    timeOfDay = static_cast<float>(minute % 60) * kUnitsPerMinute + static_cast<float>(hour % 24) * kUnitsPerHour;
}

zSTRING oCGameClock::GetTimeString() const {
    int hour = 0, minute = 0;
    GetTime(hour, minute);
    zSTRING text = zSTRING(hour) + ":";
    if (minute >= 0 && minute < 10) text += "0";
    return text + zSTRING(minute);
}

bool oCGameClock::IsPast(int hour, int minute) const {
    return static_cast<float>(hour) * kUnitsPerHour + static_cast<float>(minute) * kUnitsPerMinute +
               (kUnitsPerMinute - 1.0f) <
           timeOfDay;
}

bool oCGameClock::IsWithinSpan(int hour1, int minute1, int hour2, int minute2) const {
    const float start = static_cast<float>(hour1) * kUnitsPerHour + static_cast<float>(minute1) * kUnitsPerMinute;
    float end = static_cast<float>(hour2) * kUnitsPerHour + static_cast<float>(minute2) * kUnitsPerMinute;
    if (end != start) end -= kUnitsPerMinute;
    if (end >= start) return start <= timeOfDay && timeOfDay <= end;
    return timeOfDay >= start || timeOfDay <= end;
}

float oCGameClock::GetSkyTime() const {
    float t = timeOfDay / kUnitsPerDay + 0.5f;
    while (t > 1.0f) t -= 1.0f;
    return t;
}

void oCGameClock::AddToTime(int& hour, int& minute, int addHours, int addMinutes) {
    // In 64 bits: the offsets come from a script and may be anything an int holds.
    const int64_t minutes = int64_t{minute} + addMinutes;
    int64_t hours = int64_t{hour} + minutes / 60 + addHours;
    minute = static_cast<int>(minutes % 60);
    if (hours > 23) hours %= 24;
    hour = static_cast<int>(std::max<int64_t>(hours, std::numeric_limits<int>::min()));
}
