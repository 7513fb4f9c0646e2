// The game's music zones. While the camera is inside a music zone, the zone
// that counts (highest priority, then nearest centre) selects the music: its
// name, the time of day and the hero's situation make the theme name
// ("AB_ZONE_HARBOUR" by day in no danger: "ZONE_HARBOUR_DAY_STD", and once per
// zone and time of day the entrance theme "..._ENT"). The world's default
// music zone applies where no other does. A zone can have an inside and an
// outside twin ("_I_" / "_O_") that replace each other as the camera crosses
// the zone's ellipsoid; the zone name also picks rain or snow.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/world/zZone.h"

#include <cstdint>
#include <vector>

enum oTHeroStatus : int32_t {
    oHERO_STATUS_STD = 0,  // no danger
    oHERO_STATUS_THR = 1,  // threatened
    oHERO_STATUS_FGT = 2,  // fighting
};

class oCZoneMusic : public zCZoneMusic {
    zCLASS_DECLARATION(oCZoneMusic)
public:
    oCZoneMusic() = default;
    ~oCZoneMusic() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // The world's zone pass: the music zones around the camera and those it
    // left since the last frame.
    void ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left, zCWorld* world) override;
    void ProcessZoneList(const std::vector<zCZone*>& zones, const std::vector<zCZone*>& zonesLeft, zCWorld* world);
    const zCClassDef* DefaultZoneKind() const override;
    virtual void EnableZone(zCVob*) { localEnabled = 1; }
    virtual void DisableZone(zCVob*) { localEnabled = 0; }

    // The camera's offset from the box centre in half extents, as the fast
    // length estimate: above 1 outside the inscribed ellipsoid.
    float EllipsoidDistance() const;
    bool IsOutsideEllipsoid() const { return ellipsoid && EllipsoidDistance() > 1.0f; }

    static zSTRING BuildThemeName();
    // Plays the theme, or one of its variations "_A0", "_A1", ... at random;
    // false when neither exists.
    static bool PlayThemeVariation(const zSTRING& name, int manner);
    static void SwitchZoneTwins(const std::vector<zCZone*>& zones, const std::vector<zCZone*>& zonesLeft);
    // The enabled zones that count, by priority (highest first), then by
    // ellipsoid distance (nearest first); the default zone last.
    static std::vector<oCZoneMusic*> SortActiveZones(oCZoneMusic* defaultZone, const std::vector<zCZone*>& zones);

    // What the game tells the music: is it day (06:30 up to 18:29) and the
    // hero's situation. By default the day is the game clock's (without a
    // game, the active sky's time) and the hero is in no danger.
    using DayQuery = bool (*)();
    using HeroStatusQuery = int (*)();
    static void SetGameQueries(DayQuery isDay, HeroStatusQuery heroStatus);
    static bool IsDayNow();
    // The process-wide selection state back to its start.
    static void ResetSelectionState();

    int32_t enabled = 1;
    int32_t localEnabled = 1;
    int32_t priority = 1;
    int32_t ellipsoid = 0;
    float reverbLevel = -3.219f;
    float volumeLevel = 1.0f;
    int32_t loop = 1;
    int32_t dayEntranceDone = 0;
    int32_t nightEntranceDone = 0;

private:
    static void SwitchTwin(oCZoneMusic* zone, const char* from, const char* to);
    static void ApplyWeather(const zSTRING& name);
    void OnZoneChange(zSTRING name);
    void OnTimeOrStatusChange(zSTRING name, const std::vector<oCZoneMusic*>& list, bool dayNightChanged,
                              bool statusChanged);
};

class oCZoneMusicDefault : public oCZoneMusic {
    zCLASS_DECLARATION(oCZoneMusicDefault)
public:
    oCZoneMusicDefault() { priority = 0; }
};
