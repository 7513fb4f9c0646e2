// oCGameClock: the game world's clock, a day counter and a time of day in
// clock units. One unit passes per real millisecond of frame time, so a game
// hour (250000 units) lasts 250 seconds and a game day 100 minutes of play.
// The session advances it once per frame, stores it in savegames as day,
// hour and minute, and hands its time to the sky, the routines and the
// scripts.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

class oCGameClock {
public:
    static constexpr float kUnitsPerHour = 250000.0f;
    static constexpr float kUnitsPerMinute = 4166.667f;
    static constexpr float kUnitsPerSecond = kUnitsPerMinute * 0.016666668f;
    static constexpr float kUnitsPerDay = 6000000.0f;

    oCGameClock() = default;

    // One frame: the frame time (ms) is added; past a full day the day
    // counter rises and the session hears of the new day; then the routine
    // manager checks the routines that are due.
    void Advance();
    // The same with an explicit frame time, for callers that hold one.
    void AdvanceBy(float frameMillis);

    int DayNumber() const { return day; }
    void SetDay(int newDay) { day = newDay; }
    void GetTime(int& hour, int& minute) const;
    // Hours and minutes wrap (25:70 is 1:10); the day stays.
    void SetTime(int hour, int minute);
    float GetTimeOfDay() const { return timeOfDay; }
    float GetFullTime() const { return static_cast<float>(day) * kUnitsPerDay + timeOfDay; }
    // "7:05", "23:40": the hour unpadded, the minute with two digits.
    zSTRING GetTimeString() const;
    // Whether the end of that minute lies before the time of day.
    bool IsPast(int hour, int minute) const;
    // Whether the time lies in the span from the first time up to one minute
    // before the second; a span may pass midnight; equal ends give one instant.
    bool IsWithinSpan(int hour1, int minute1, int hour2, int minute2) const;
    bool IsDay() const { return IsWithinSpan(6, 30, 18, 30); }
    // The sky's day fraction: 0.5 at midnight, 1 at noon, just above 0 after it.
    float GetSkyTime() const;

    // Adds hours and minutes to a time of day given as a pair of integers;
    // the hour wraps past 23.
    static void AddToTime(int& hour, int& minute, int addHours, int addMinutes);

private:
    float timeOfDay = 0.0f;
    int32_t day = 0;
};
