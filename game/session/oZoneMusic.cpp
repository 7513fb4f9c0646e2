/*
 * Chooses the music from the zones around the camera. A zone pass enters at ApplyZoneBlend and
 * runs in ProcessZoneList, which records day and danger, switches the twins, ranks the zones, then
 * builds a theme name and hands it to one of two change handlers. Both handlers play through
 * PlayThemeVariation, and each has its own way of falling back to another name. All zones share
 * g_state, and a pass asks for a theme only when the zone, the day or the danger differs from what
 * is recorded there.
 */
#include "game/session/oZoneMusic.h"

#include "engine/audio/zMusic.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zRand.h"
#include "engine/sky/zSky.h"
#include "engine/world/zWorld.h"
#include "game/session/oGame.h"
#include "game/session/oGameClock.h"

#include <algorithm>
#include <cmath>

// The descriptor names the zone class as base, not the engine's music zone
// it derives from. Both classes are of version 0, so the version checksum
// of the class line is the one archives wrote while it named the music zone.
zCLASS_DEFINITION(oCZoneMusic, zCZone, 0, 0)
zCLASS_DEFINITION(oCZoneMusicDefault, oCZoneMusic, 0, 0)

namespace {

// The process-wide state of the music selection.
struct SelectionState {
    // Starts as day, so a first pass at night counts as a day/night change and is handled as one,
    // even though the zone is new too.
    int lastIsDay = 1;
    int lastHeroStatus = oHERO_STATUS_STD;
    // Plain pointers that own nothing; the destructor of a zone clears them, so neither outlives
    // its zone.
    oCZoneMusic* currentZone = nullptr;
    oCZoneMusic* previousZone = nullptr;
    int zonePresent = 0;
};
SelectionState g_state;

bool GameIsDay() {
    // The game clock tells; without a running game, the active sky's time.
    if (const oCGameClock* clock = ogame ? ogame->GetGameClock() : nullptr) return clock->IsDay();
    const zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    // With neither a clock nor a sky it counts as day.
    if (!sky) return true;
    // The sky's time 0 is noon.
    float hour = sky->GetTimeOfDay() * 24.0f + 12.0f;
    hour = std::fmod(hour, 24.0f);
    // fmod keeps the sign of its first argument, so a negative hour has to be moved up into the 0
    // to 24 range.
    if (hour < 0.0f) hour += 24.0f;
    // Cutting down to whole minutes keeps all of 18:29 in the day. A sky time of 0.25 gives hour
    // 18, minute 1080, which is within 390 to 1109: day. A sky time of 0.75 gives 30, wrapped to
    // hour 6, minute 360: still night.
    const int minute = static_cast<int>(hour * 60.0f);
    return minute >= 6 * 60 + 30 && minute <= 18 * 60 + 29;
}
int NoDanger() { return oHERO_STATUS_STD; }

// Neither pointer becomes null, because SetGameQueries puts the default back for a null argument;
// the callers rely on that and call without a check.
oCZoneMusic::DayQuery g_isDay = &GameIsDay;
oCZoneMusic::HeroStatusQuery g_heroStatus = &NoDanger;

// Drops everything up to and including the first "_" (nothing without one).
zSTRING DropFirstPart(const zSTRING& name) {
    const size_t pos = name.find('_');
    return pos == zSTRING::npos ? name : zSTRING(name.substr(pos + 1));
}

// Overwrites the last occurrence of `from` with `to` (same length); false
// when there is none.
bool ReplaceLast(zSTRING& name, const char* from, const char* to) {
    const size_t pos = name.rfind(from);
    if (pos == zSTRING::npos) return false;
    // Removes as many characters as `to` has, which is why both texts must be equally long:
    // "X_NGT_STD" becomes "X_DAY_STD".
    name.replace(pos, std::char_traits<char>::length(to), to);
    return true;
}

// Without a music system no theme counts as defined, so the callers run through their fallbacks
// and play nothing.
bool ThemeDefined(const zSTRING& name) { return zmusic && zmusic->IsThemeDefined(name); }

}  // namespace

oCZoneMusic::~oCZoneMusic() {
    // The selection compares and follows these pointers in later passes, so a dying zone must take
    // itself out of both.
    if (g_state.currentZone == this) g_state.currentZone = nullptr;
    if (g_state.previousZone == this) g_state.previousZone = nullptr;
}

void oCZoneMusic::SetGameQueries(DayQuery isDay, HeroStatusQuery heroStatus) {
    g_isDay = isDay ? isDay : &GameIsDay;
    g_heroStatus = heroStatus ? heroStatus : &NoDanger;
}

bool oCZoneMusic::IsDayNow() { return g_isDay(); }

void oCZoneMusic::ResetSelectionState() {
    // The two queries live outside the struct, so a reset keeps the ones the game has installed.
    g_state = SelectionState();
    zCZoneMusic::SetZoneThemeChosen(0);
}

const zCClassDef* oCZoneMusic::DefaultZoneKind() const { return oCZoneMusicDefault::GetStaticClassDef(); }

// ---- archive ------------------------------------------------------------------------------

void oCZoneMusic::WriteToArchive(zCArchiver& arc) {
    zCZoneMusic::WriteToArchive(arc);
    arc.WriteGroupBegin("DynaMusic");
    arc.WriteBool("enabled", enabled);
    arc.WriteInt("priority", priority);
    arc.WriteBool("ellipsoid", ellipsoid);
    arc.WriteFloat("reverbLevel", reverbLevel);
    arc.WriteFloat("volumeLevel", volumeLevel);
    arc.WriteBool("loop", loop);
    arc.WriteGroupEnd("DynaMusic");
    // What changed during play goes into savegames only. The reader asks for these keys under the
    // same condition, so both sides must be changed together.
    if (arc.InSaveGame()) {
        arc.WriteBool("local_enabled", localEnabled);
        arc.WriteBool("dayEntranceDone", dayEntranceDone);
        arc.WriteBool("nightEntranceDone", nightEntranceDone);
    }
}

void oCZoneMusic::ReadFromArchive(zCArchiver& arc) {
    zCZoneMusic::ReadFromArchive(arc);
    // Starts from the field's present value and stores only when the read reports success;
    // otherwise the field keeps what it had. Non-zero values become 1.
    auto readBool = [&arc](const char* key, int32_t& field) {
        int value = field;
        if (arc.ReadBool(key, value)) field = value ? 1 : 0;
    };
    readBool("enabled", enabled);
    int value = priority;
    if (arc.ReadInt("priority", value)) priority = value;
    readBool("ellipsoid", ellipsoid);
    arc.ReadFloat("reverbLevel", reverbLevel);
    arc.ReadFloat("volumeLevel", volumeLevel);
    readBool("loop", loop);
    if (arc.InSaveGame()) {
        readBool("local_enabled", localEnabled);
        readBool("dayEntranceDone", dayEntranceDone);
        readBool("nightEntranceDone", nightEntranceDone);
    } else {
        // Outside a savegame there is no switched state to restore, so the zone starts out as its
        // `enabled` setting says.
        localEnabled = enabled;
    }
}

// ---- selection ----------------------------------------------------------------------------

float oCZoneMusic::EllipsoidDistance() const {
    zVECTOR3 camera;
    // Without a camera the distance is 0, as if the camera stood in the centre: the zone is not
    // left out and wins ties of priority against farther ones.
    if (!GetActiveCameraPosition(camera)) return 0.0f;
    const zTAlignedBox3D box = GetBBox3DWorld();
    const zVECTOR3 centre = (box.mins + box.maxs) * 0.5f;
    const zVECTOR3 half = (box.maxs - box.mins) * 0.5f;
    // A box that is flat or inverted on an axis would divide by zero or by a negative extent
    // below. The negated tests also catch NaN.
    if (!(half.x > 0.0f) || !(half.y > 0.0f) || !(half.z > 0.0f)) return 0.0f;
    float n[3] = {std::fabs((camera.x - centre.x) / half.x), std::fabs((camera.y - centre.y) / half.y),
                  std::fabs((camera.z - centre.z) / half.z)};
    std::sort(n, n + 3);
    const float largest = n[2], others = n[0] + n[1];
    // This is 15/16 of the largest offset plus 3/8 of the sum of the other two, which spares a
    // square root. In the middle of a face (1, 0, 0) it gives 0.9375, still inside; at a corner
    // (1, 1, 1) it gives 1.6875, where the true length is about 1.732.
    return largest - largest / 16.0f + others / 4.0f + others / 8.0f;
}

void oCZoneMusic::SwitchTwin(oCZoneMusic* zone, const char* from, const char* to) {
    zSTRING name = zone->GetObjectName();
    const size_t pos = name.rfind(from);
    // The marker needs at least one character before it, and a zone that is already off switches
    // nothing, so a pair is not switched back and forth in each pass.
    if (pos == zSTRING::npos || pos < 1 || !zone->localEnabled) return;
    zone->localEnabled = 0;
    // Both markers are three characters long: "A_O_B" becomes "A_I_B", the name under which the
    // twin is looked up in the zone's own world.
    name.replace(pos, 3, to);
    zCWorld* world = zone->GetHomeWorld();
    if (!world) return;
    if (auto* twin = zDYNAMIC_CAST<oCZoneMusic>(world->LookupVobByName(name))) twin->localEnabled = 1;
}

void oCZoneMusic::SwitchZoneTwins(const std::vector<zCZone*>& zones, const std::vector<zCZone*>& zonesLeft) {
    for (zCZone* entry : zones) {
        auto* zone = zDYNAMIC_CAST<oCZoneMusic>(entry);
        if (!zone) continue;
        // Outside the ellipsoid an "_O_" zone hands over to its "_I_" twin, inside it an "_I_"
        // zone hands over to "_O_". A zone without the ellipsoid flag counts as inside. Names
        // without the marker are left alone.
        if (zone->IsOutsideEllipsoid()) SwitchTwin(zone, "_O_", "_I_");
        else SwitchTwin(zone, "_I_", "_O_");
    }
    for (zCZone* entry : zonesLeft)
        if (auto* zone = zDYNAMIC_CAST<oCZoneMusic>(entry)) SwitchTwin(zone, "_O_", "_I_");
}

std::vector<oCZoneMusic*> oCZoneMusic::SortActiveZones(oCZoneMusic* defaultZone, const std::vector<zCZone*>& zones) {
    struct Entry {
        oCZoneMusic* zone;
        float distance;
    };
    std::vector<Entry> sorted;
    for (zCZone* entry : zones) {
        auto* zone = zDYNAMIC_CAST<oCZoneMusic>(entry);
        if (!zone || !zone->localEnabled) continue;
        const float distance = zone->EllipsoidDistance();
        // The zone list goes by what surrounds the camera, but an ellipsoid zone counts only
        // within its ellipsoid, so the corners of its box drop out here.
        if (zone->ellipsoid && distance > 1.0f) continue;
        auto at = sorted.begin();
        // Insertion sort: steps past entries of higher priority, or of equal priority and smaller
        // distance. With priorities 2 and 1 the zone of priority 2 leads even if it is farther
        // away. On a full tie the later zone goes in front.
        while (at != sorted.end() && (at->zone->priority > zone->priority ||
                                      (at->zone->priority == zone->priority && at->distance < distance)))
            ++at;
        sorted.insert(at, Entry{zone, distance});
    }
    std::vector<oCZoneMusic*> list;
    for (const Entry& e : sorted) list.push_back(e.zone);
    if (defaultZone) list.push_back(defaultZone);
    return list;
}

zSTRING oCZoneMusic::BuildThemeName() {
    oCZoneMusic* zone = g_state.currentZone;
    if (!zone) return "NO_MUSIC_ZONE_ACTIVE";
    zSTRING name = DropFirstPart(DropFirstPart(zone->GetObjectName()));
    name += g_state.lastIsDay ? "_DAY" : "_NGT";
    switch (g_state.lastHeroStatus) {
    case oHERO_STATUS_THR: name += "_THR"; break;
    case oHERO_STATUS_FGT: name += "_FGT"; break;
    default: {
        // Day and night keep separate flags, and a reference is taken so that the mark lands in
        // the zone itself. Under threat or in a fight this branch is not reached, so the entrance
        // theme stays available for a calmer moment.
        int32_t& entranceDone = g_state.lastIsDay ? zone->dayEntranceDone : zone->nightEntranceDone;
        if (!entranceDone) {
            // Marked before the lookup, so a zone without an entrance theme is asked only once per
            // time of day.
            entranceDone = 1;
            if (ThemeDefined(name + "_ENT")) {
                name += "_ENT";
                break;
            }
        }
        name += "_STD";
        break;
    }
    }
    return name;
}

bool oCZoneMusic::PlayThemeVariation(const zSTRING& name, int manner) {
    if (!zmusic) return false;
    int done = 1;
    // A theme with the exact name wins over its numbered variations.
    if (ThemeDefined(name)) {
        zmusic->StartTheme(name, manner, &done);
        if (!done) g_state.currentZone = g_state.previousZone;
        return true;
    }
    // This check also makes sure that the count below reaches at least 1, so the remainder is not
    // taken by zero.
    if (!ThemeDefined(name + "_A0")) return false;
    int count = 0;
    while (ThemeDefined(name + "_A" + zSTRING(count))) ++count;
    // Counting stops at the first gap: with _A0, _A1 and _A3 defined the count is 2 and only _A0
    // or _A1 can be picked.
    const int pick = zRand() % count;
    zmusic->StartTheme(name + "_A" + zSTRING(pick), manner, &done);
    if (!done) g_state.currentZone = nullptr;
    return true;
}

void oCZoneMusic::ApplyWeather(const zSTRING& name) {
    zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    if (!sky) return;
    const bool snow = name.find("NCI_") != zSTRING::npos || name.find("NCO_") != zSTRING::npos;
    sky->SetWeatherType(snow ? 0 : 1);
}

void oCZoneMusic::OnZoneChange(zSTRING name) {
    // Comes before the theme lookup, so the weather follows the zone even when no theme is found.
    ApplyWeather(name);
    if (PlayThemeVariation(name, 1)) return;
    if (!g_state.lastIsDay) {
        zSTRING dayName = name;
        if (ReplaceLast(dayName, "_NGT", "_DAY") && PlayThemeVariation(dayName, 1)) return;
        // The later fallbacks go on from the day name. A fight at night thus tries X_NGT_FGT,
        // X_DAY_FGT, X_DAY_THR and at last X_DAY_STD.
        name = dayName;
    }
    if (g_state.lastHeroStatus == oHERO_STATUS_FGT) {
        // The fight music goes on while the running theme is a fight theme.
        const zCMusicTheme* active = zmusic ? zmusic->CurrentTheme() : nullptr;
        if (active) {
            const size_t pos = active->name.find("_FGT");
            if (pos != zSTRING::npos && pos >= 1) return;
        }
        ReplaceLast(name, "_FGT", "_THR");
        if (PlayThemeVariation(name, 1)) return;
    }
    const size_t pos = name.rfind('_');
    // Cuts the last part, whatever it is, and asks for the calm theme; if that is missing too, the
    // running music is left as it is.
    if (pos != zSTRING::npos) name = zSTRING(name.substr(0, pos)) + "_STD";
    PlayThemeVariation(name, 1);
}

void oCZoneMusic::OnTimeOrStatusChange(zSTRING name, const std::vector<oCZoneMusic*>& list, bool dayNightChanged,
                                       bool statusChanged) {
    ApplyWeather(name);
    // The name passed in belongs to list[0], so the first round tries the zone that counts and
    // later rounds go down the ranking, ending with the default zone if there is one.
    for (size_t index = 0; index < list.size();) {
        if (dayNightChanged && PlayThemeVariation(name, 2)) return;
        if (statusChanged && PlayThemeVariation(name, 0)) return;
        // A mere day/night change does not look to other zones: without a theme for the new time
        // the running one goes on. Only a change of danger walks down the list.
        if (dayNightChanged && !statusChanged) return;
        if (++index >= list.size()) return;
        // Keep the situation suffix, take the next zone's name without its
        // first part.
        const size_t pos = name.find('_');
        const zSTRING suffix = pos == zSTRING::npos ? zSTRING() : zSTRING(name.substr(pos));
        name = DropFirstPart(list[index]->GetObjectName()) + suffix;
    }
}

void oCZoneMusic::ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left, zCWorld* world) {
    ProcessZoneList(active, left, world);
}

void oCZoneMusic::ProcessZoneList(const std::vector<zCZone*>& zones, const std::vector<zCZone*>& zonesLeft,
                                  zCWorld* world) {
    bool dayNightChanged = false, statusChanged = false, zoneChanged = false;
    const int isDay = IsDayNow() ? 1 : 0;
    if (isDay != g_state.lastIsDay) {
        g_state.lastIsDay = isDay;
        dayNightChanged = true;
    }
    const int status = g_heroStatus();
    if (status != g_state.lastHeroStatus) {
        g_state.lastHeroStatus = status;
        statusChanged = true;
    }
    // Must come before the sorting, which leaves out zones by the localEnabled flags that this
    // call switches.
    SwitchZoneTwins(zones, zonesLeft);
    auto* defaultZone =
        world ? zDYNAMIC_CAST<oCZoneMusic>(world->FindDefaultZone(oCZoneMusicDefault::GetStaticClassDef())) : nullptr;
    const std::vector<oCZoneMusic*> list = SortActiveZones(defaultZone, zones);
    const bool zonesActive = zCZoneMusic::GetZonesActive() != 0;

    if (list.empty() || !list.front()) {
        g_state.zonePresent = 0;
        zCZoneMusic::SetZoneThemeChosen(0);
        if (zonesActive) {
            // The music stops; the zone is forgotten, so entering it again
            // starts its theme again (keeping it would leave the music off).
            if (zmusic) zmusic->Silence();
            if (g_state.currentZone) g_state.previousZone = g_state.currentZone;
            g_state.currentZone = nullptr;
        } else {
            // With the zones inactive both pointers are forgotten, so the first pass after they
            // become active again sees a new zone and starts its theme.
            g_state.currentZone = g_state.previousZone = nullptr;
        }
        return;
    }
    if (list.front() != g_state.currentZone) {
        g_state.previousZone = g_state.currentZone;
        g_state.currentZone = list.front();
        zoneChanged = true;
    }
    g_state.zonePresent = 1;
    zCZoneMusic::SetZoneThemeChosen(1);
    if (!zonesActive) {
        g_state.currentZone = g_state.previousZone = nullptr;
        return;
    }
    // Reads the zone, day and danger from g_state, so all three must be up to date by now. It may
    // also use up the zone's entrance mark, so call it only when a pass gets this far.
    const zSTRING name = BuildThemeName();
    // A change of time or danger goes first even if the zone changed in the same pass; the name
    // already belongs to the new zone.
    if (dayNightChanged || statusChanged) OnTimeOrStatusChange(name, list, dayNightChanged, statusChanged);
    else if (zoneChanged) OnZoneChange(name);
}
