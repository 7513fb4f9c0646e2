/*
 * Plays a 3D sound while the camera is in a zone, with one variant that switches between two
 * sounds by the time of day. ApplyZoneBlend drives it: active zones that are allowed to run are
 * started and updated, the others are stopped. StartSound loads the effect if needed and stores a
 * handle, which UpdateSound then uses to pass on volume, radius and obstruction. The flags
 * allowedToRun, startPending and playing tie triggers, saved games and zone changes together. The
 * daytime variant swaps its two effects in soundFX, so the base class plays whichever is current.
 */
#include "engine/world/zVobSound.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zRand.h"
#include "engine/foundation/zResource.h"
#include "engine/foundation/zTimer.h"
#include "engine/render/zCamera.h"
#include "engine/sky/zSky.h"
#include "engine/world/zTraceRay.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>

zCLASS_DEFINITION(zCVobSound, zCZone, 0, 4)
zCLASS_DEFINITION(zCVobSoundDaytime, zCVobSound, 0, 0)

namespace {

// GetObstruction blends with a factor of 0.001, the inverse of this period, so the two must be
// changed together.
constexpr float kObstructionTestMillis = 1000.0f;

zTAlignedBox3D CubeAround(float radius) {
    zTAlignedBox3D box;
    box.mins = zVECTOR3(-radius, -radius, -radius);
    box.maxs = zVECTOR3(radius, radius, radius);
    return box;
}

void ReleaseEffect(zCSoundFX*& effect) {
    if (effect) effect->Release();
    effect = nullptr;
}

}  // namespace

// ---- zCVobSound -------------------------------------------------------------------------------

zCVobSound::zCVobSound()
    : sndStartOn(1),
      playing(0),
      sndAmbient3D(0),
      sndObstruction(0),
      sndVolType(zSND_VOLTYPE_SPHERE),
      allowedToRun(1),
      startPending(1) {
    vobType = zVOB_TYPE_SOUND;
    SetShowVisual(false);
    AssignLocalBBox(CubeAround(1500.0f));
}

zCVobSound::~zCVobSound() {
    // The voice is halted before the effect it plays is released.
    StopSound();
    ReleaseEffect(soundFX);
}

zCSoundFX* zCVobSound::CreateSoundFX(const zSTRING& name) {
    if (!g_soundSystem || name.IsEmpty()) return nullptr;
    // Names come from level files: they go only through the sound system's
    // own lookup (script instances, or files below its sound folders).
    if (name.find('.') != zSTRING::npos) return g_soundSystem->CreateSoundFromFile(name);
    return g_soundSystem->CreateSoundFromScript(name);
}

void zCVobSound::SetSound(const zSTRING& name) {
    sndName = name;
    // This only clears the flag and halts nothing. A caller whose sound may still be running has
    // to call StopSound first, as ReadFromArchive does.
    playing = 0;
    // The new effect is fetched before the old one is released, so if the lookup returns the same
    // object, its last reference is not dropped in between.
    zCSoundFX* effect = CreateSoundFX(name);
    ReleaseEffect(soundFX);
    soundFX = effect;
}

void zCVobSound::StopSound() {
    if (!playing) return;
    if (g_soundSystem) g_soundSystem->Halt(soundHandle);
    soundHandle = 0;
    playing = 0;
}

void zCVobSound::WriteToArchive(zCArchiver& arc) {
    zCZone::WriteToArchive(arc);
    arc.WriteGroupBegin("Sound");
    arc.WriteFloat("sndVolume", sndVolume);
    // The order of the names must match the values of sndMode, because the index is what
    // ReadFromArchive gets back and clamps to 0..2.
    arc.WriteEnum("sndMode", "LOOPING;ONCE;RANDOM", sndMode);
    arc.WriteFloat("sndRandDelay", sndRandDelay);
    arc.WriteFloat("sndRandDelayVar", sndRandDelayVar);
    arc.WriteBool("sndStartOn", sndStartOn);
    arc.WriteBool("sndAmbient3D", sndAmbient3D);
    arc.WriteBool("sndObstruction", sndObstruction);
    arc.WriteFloat("sndConeAngle", sndConeAngle);
    arc.WriteEnum("sndVolType", "SPHERE;ELLIPSOID", sndVolType);
    arc.WriteFloat("sndRadius", sndRadius);
    arc.WriteString("sndName", sndName);
    arc.WriteGroupEnd("Sound");
    if (arc.InSaveGame()) {
        arc.WriteBool("soundIsRunning", playing);
        arc.WriteBool("soundAllowedToRun", allowedToRun);
    }
}

void zCVobSound::ReadFromArchive(zCArchiver& arc) {
    zCZone::ReadFromArchive(arc);
    // Must come before SetSound below, which clears playing and would leave StopSound nothing to
    // halt.
    StopSound();
    arc.ReadFloat("sndVolume", sndVolume);
    // Preloading value with the current setting keeps that setting when the archive has no such
    // entry; the other flags below follow the same pattern.
    int value = sndMode;
    if (arc.ReadEnum("sndMode", value)) sndMode = std::clamp(value, 0, 2);
    arc.ReadFloat("sndRandDelay", sndRandDelay);
    arc.ReadFloat("sndRandDelayVar", sndRandDelayVar);
    value = sndStartOn;
    if (arc.ReadBool("sndStartOn", value)) sndStartOn = value ? 1 : 0;
    value = sndAmbient3D;
    if (arc.ReadBool("sndAmbient3D", value)) sndAmbient3D = value ? 1 : 0;
    value = sndObstruction;
    if (arc.ReadBool("sndObstruction", value)) sndObstruction = value ? 1 : 0;
    arc.ReadFloat("sndConeAngle", sndConeAngle);
    value = sndVolType;
    if (arc.ReadEnum("sndVolType", value)) sndVolType = value == zSND_VOLTYPE_ELLIPSOID ? 1 : 0;
    arc.ReadFloat("sndRadius", sndRadius);
    // Only a sphere derives its box from the radius. An ellipsoid goes the other way: its radius
    // comes from the box in FinishMovementPhase.
    if (sndVolType == zSND_VOLTYPE_SPHERE && std::isfinite(sndRadius)) AssignLocalBBox(CubeAround(sndRadius));
    zSTRING name = sndName;
    arc.ReadString("sndName", name);
    SetSound(name);
    if (arc.InSaveGame()) {
        value = sndStartOn;
        // A running voice cannot be restored from an archive, so the saved state becomes a pending
        // start, carried out when ApplyZoneBlend next finds the zone active.
        startPending = arc.ReadBool("soundIsRunning", value) ? (value ? 1 : 0) : sndStartOn;
        value = 1;
        allowedToRun = arc.ReadBool("soundAllowedToRun", value) ? (value ? 1 : 0) : 1;
    } else {
        allowedToRun = sndStartOn;
        startPending = sndStartOn;
    }
}

void zCVobSound::OnTrigger(zCVob*, zCVob*) {
    // Without this flag the next ApplyZoneBlend would stop the sound again. OnUntrigger clears it
    // for the same reason, to prevent a restart.
    allowedToRun = 1;
    StartSound(1);
}

void zCVobSound::OnUntrigger(zCVob*, zCVob*) {
    allowedToRun = 0;
    StopSound();
}

void zCVobSound::FinishMovementPhase() {
    zCZone::FinishMovementPhase();
    if (sndVolType == zSND_VOLTYPE_ELLIPSOID) {
        const zTAlignedBox3D box = GetLocalBBox();
        const zVECTOR3 size = box.maxs - box.mins;
        // Half the longest edge: a box of 400 x 200 x 1000 gives 500. GetVolume uses this as its
        // reference length.
        sndRadius = std::max({size.x, size.y, size.z}) * 0.5f;
    }
}

void zCVobSound::OnLeaveWorld(zCWorld* oldWorld) {
    zCZone::OnLeaveWorld(oldWorld);
    // The sound was started with this vob as its source, so it must not outlast the vob's stay in
    // the world.
    StopSound();
}

void zCVobSound::ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left, zCWorld*) {
    for (zCZone* zone : active) {
        auto* sound = static_cast<zCVobSound*>(zone);
        if (sound->allowedToRun) {
            // UpdateSound never starts a sound in ONCE mode, so this single start is what makes it
            // heard. The flag is not set again on leaving, so a ONCE sound stays silent on
            // re-entry until it is triggered.
            if (sound->startPending) {
                sound->startPending = 0;
                sound->StartSound(1);
            }
            sound->UpdateSound(1.0f);
        } else {
            sound->StopSound();
        }
    }
    for (zCZone* zone : left) static_cast<zCVobSound*>(zone)->StopSound();
}

void zCVobSound::StartSound(int immediate) {
    if (playing) {
        // The flag can be out of date because a sound may end by itself, so the sound system is
        // asked. If the voice is still running, no second one is started.
        playing = g_soundSystem && g_soundSystem->IsStillPlaying(soundHandle) ? 1 : 0;
        if (playing) return;
    }
    if (!soundFX || !g_soundSystem) return;
    const bool loaded = soundFX->GetCacheState() == zRES_STATE_IN;
    if (loaded) {
        soundFX->MarkUsed();
    } else {
        soundFX->StampUseTime();
        if (zresMan) zresMan->CacheIn(soundFX, immediate ? -1.0f : 0.5f);
        // A start that is not immediate gives up while the effect is still loading. A looping
        // sound tries again on its next update, because playing is still 0.
        if (!immediate && soundFX->GetCacheState() != zRES_STATE_IN) return;
    }
    zTSound3DState state;
    state.obstruction = GetObstruction();
    state.volume = GetVolume();
    state.radius = sndRadius;
    state.loopMode = sndMode == zSND_MODE_LOOPING ? 1 : 0;
    state.coneAngle = sndConeAngle;
    state.reverbLevel = 1.0f;
    state.isAmbient3D = sndAmbient3D;
    state.pitchOffset = zTSound3DState::kNoPitchOffset;
    soundHandle = g_soundSystem->PlaySound3D(soundFX, this, 0, &state);
    playing = 1;
}

void zCVobSound::UpdateSound(float factor) {
    if (sndMode == zSND_MODE_LOOPING) {
        if (!playing) StartSound(0);
    } else if (sndMode == zSND_MODE_RANDOM) {
        if (ztimer.totalMillis >= nextStartTime) {
            StartSound(1);
            // Maps random values from 0 to 32767 onto about -1..1. With a delay of 10 and a
            // variation of 4, the next start follows 6 to 14 seconds after this one, counted from
            // its start and not from its end.
            const float u = (static_cast<float>(zRand()) - 16383.5f) * 0.00006103702f;
            nextStartTime = ztimer.totalMillis + (sndRandDelay + u * sndRandDelayVar) * 1000.0f;
        }
    }
    if (!playing || !g_soundSystem) return;
    // A spherical sound at full factor without obstruction has no changed values to pass on, so
    // the state is neither read nor written back.
    if (!sndObstruction && sndVolType != zSND_VOLTYPE_ELLIPSOID && factor >= 1.0f) {
        g_soundSystem->Update3D(soundHandle, nullptr);
        return;
    }
    zTSound3DState state;
    if (g_soundSystem->Read3DState(soundHandle, &state)) {
        state.obstruction = GetObstruction();
        state.radius = sndRadius;
        state.volume = factor * GetVolume();
        g_soundSystem->Update3D(soundHandle, &state);
    } else {
        g_soundSystem->Update3D(soundHandle, nullptr);
    }
}

// Casts a ray to the camera once per period and blends from the previous result to the latest one
// in between, so the sound does not jump. Each call advances the timer by one frame's time.
float zCVobSound::GetObstruction() {
    zVECTOR3 camera;
    if (!sndObstruction || !zCZone::GetActiveCameraPosition(camera)) return 0.0f;
    if (timeToNextTest <= 0.0f) {
        timeToNextTest = kObstructionTestMillis;
        const zVECTOR3 start = GetWorldPos();
        bool hit = false;
        if (zCWorld* home = GetHomeWorld())
            hit = home->RayCastNearest(start, camera - start, nullptr, zTRACERAY_VOB_IGNORE) != 0;
        obstructionPrev = obstruction;
        obstruction = hit ? 1.0f : 0.0f;
        // A value of -1 means there was no earlier test, so the first result applies at once
        // without a blend.
        if (obstructionPrev == -1.0f) obstructionPrev = obstruction;
        return obstructionPrev;
    }
    const float t = timeToNextTest;
    timeToNextTest -= ztimer.frameMillis;
    // t runs from 1000 down to 0. With a previous result of 0, a new one of 1 and t = 250, this
    // gives 1 - 0.25 = 0.75.
    return obstruction + t * (obstructionPrev - obstruction) * 0.001f;
}

float zCVobSound::GetVolume() const {
    const float volume = sndVolume * 0.01f;
    zVECTOR3 camera;
    if (sndVolType != zSND_VOLTYPE_ELLIPSOID || !zCZone::GetActiveCameraPosition(camera) || sndRadius <= 0.0f)
        return volume;
    const zTAlignedBox3D box = GetBBox3DWorld();
    const zVECTOR3 centre = (box.mins + box.maxs) * 0.5f;
    const zVECTOR3 half = (box.maxs - box.mins) * 0.5f;
    float n[3], h[3] = {half.x, half.y, half.z};
    const zVECTOR3 offset = camera - centre;
    const float d[3] = {offset.x, offset.y, offset.z};
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i) {
        // A flat box, or the camera at the centre, leaves the direction
        // undefined: the sound's own volume then.
        if (!(h[i] > 0.0f)) return volume;
        n[i] = std::fabs(d[i] / h[i]);
        sum += n[i];
    }
    if (!(sum > 0.0f)) return volume;
    float radius = 0.0f;
    // The half extents are averaged by how far the camera lies along each axis. With half extents
    // (500, 100, 100) and a radius of 500, a camera on the x axis hears the full volume, one on
    // the y axis a fifth, and one with equal shares of x and y gets 300 / 500 = 0.6.
    for (int i = 0; i < 3; ++i) radius += n[i] / sum * h[i];
    return volume * radius / sndRadius;
}

zSTRING zCVobSound::DebugInfo() const {
    zSTRING text = zCZone::DebugInfo() + ", ";
    if (sndObstruction) text += "obs: " + zZoneNumberText(obstruction);
    if (sndVolType == zSND_VOLTYPE_ELLIPSOID) text += ", ellRad: " + zZoneNumberText(GetVolume());
    return text;
}

// ---- zCVobSoundDaytime ------------------------------------------------------------------------

zCVobSoundDaytime::~zCVobSoundDaytime() { ReleaseEffect(soundFX2); }

// Puts daytime sounds into one family with plain ones.
const zCClassDef* zCVobSoundDaytime::ZoneFamilyClass() const { return zCVobSound::GetStaticClassDef(); }

void zCVobSoundDaytime::WriteToArchive(zCArchiver& arc) {
    zCVobSound::WriteToArchive(arc);
    arc.WriteGroupBegin("SoundDaytime");
    arc.WriteFloat("sndStartTime", sndStartTime);
    arc.WriteFloat("sndEndTime", sndEndTime);
    arc.WriteString("sndName2", sndName2);
    arc.WriteGroupEnd("SoundDaytime");
}

void zCVobSoundDaytime::ReadFromArchive(zCArchiver& arc) {
    zCVobSound::ReadFromArchive(arc);
    // After a swap soundFX2 may hold the first sound. The base class has just loaded sndName into
    // soundFX, so the second effect and the segment are reset to match.
    ReleaseEffect(soundFX2);
    segment = 0;
    arc.ReadFloat("sndStartTime", sndStartTime);
    arc.ReadFloat("sndEndTime", sndEndTime);
    // std::clamp lets NaN through, so it is replaced first.
    sndStartTime = std::isnan(sndStartTime) ? 0.0f : std::clamp(sndStartTime, 0.0f, 24.0f);
    sndEndTime = std::isnan(sndEndTime) ? 0.0f : std::clamp(sndEndTime, 0.0f, 24.0f);
    arc.ReadString("sndName2", sndName2);
}

zSTRING zCVobSoundDaytime::DebugInfo() const { return zCVobSound::DebugInfo() + ", seg: " + zSTRING(segment); }

// Segment 0 runs from start to end, segment 1 from end back to start, and t is the position within
// it from 0 to 1. Windows may pass midnight: for 22 to 6, hour 2 counts as 26 and t = (26 - 22) /
// 8 = 0.5. A window of length zero never matches.
bool zCVobSoundDaytime::ComputeWindow(float hour, int& outSegment, float& t) const {
    const float s = sndStartTime, e = sndEndTime;
    const float length1 = (s > e ? e + 24.0f : e) - s;
    const float hour1 = (s > e && hour < s) ? hour + 24.0f : hour;
    t = length1 != 0.0f ? (hour1 - s) / length1 : -1.0f;
    if (length1 != 0.0f && t >= 0.0f && t <= 1.0f) {
        outSegment = 0;
        return true;
    }
    if (sndName2.IsEmpty()) {
        outSegment = 0;
        return false;
    }
    outSegment = 1;
    const float length2 = (s < e ? s + 24.0f : s) - e;
    const float hour2 = (e > s && hour < e) ? hour + 24.0f : hour;
    t = length2 != 0.0f ? (hour2 - e) / length2 : -1.0f;
    return length2 != 0.0f && t >= 0.0f && t <= 1.0f;
}

void zCVobSoundDaytime::UpdateSound(float) {
    const zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    if (!sky || !GetHomeWorld()) return;
    // Time of day 0 is noon: 0 gives 12, and 0.75 gives 30, which wraps to 6.
    float hour = sky->GetTimeOfDay() * 24.0f + 12.0f;
    if (hour > 24.0f) hour -= 24.0f;

    int newSegment = 0;
    float t = 0.0f;
    const bool play = ComputeWindow(hour, newSegment, t);
    if (newSegment != segment && !sndName2.IsEmpty()) {
        // The old voice must end before the swap, since playing and soundHandle refer to one voice
        // only. The second effect is created at the first change and afterwards only trades
        // places.
        StopSound();
        segment = newSegment;
        if (!soundFX2) soundFX2 = CreateSoundFX(sndName2);
        std::swap(soundFX, soundFX2);
    }
    if (play) {
        // The sound fades in over the first tenth of the window and out over the last: t = 0.05
        // and t = 0.95 both give 0.5.
        const float factor = t < 0.1f ? t * 10.0f : t > 0.9f ? 1.0f - (t - 0.9f) * 10.0f : 1.0f;
        // Starting here also covers ONCE mode, which the base update does not start by itself.
        if (!playing) StartSound(0);
        zCVobSound::UpdateSound(factor);
    } else {
        StopSound();
    }
}
