// Fog, far-plane and reverb zones: each blends one global setting from the
// zones around the camera towards the value of the world's default zone.
#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zMathTable.h"
#include "engine/sky/zSky.h"
#include "engine/world/zWorld.h"
#include "engine/world/zZone.h"

#include <algorithm>

zCLASS_DEFINITION(zCZoneZFog, zCZone, 0, 2)
zCLASS_DEFINITION(zCZoneZFogDefault, zCZoneZFog, 0, 0)
zCLASS_DEFINITION(zCZoneVobFarPlane, zCZone, 0, 0)
zCLASS_DEFINITION(zCZoneVobFarPlaneDefault, zCZoneVobFarPlane, 0, 0)
zCLASS_DEFINITION(zCZoneReverb, zCZone, 0, 0)
zCLASS_DEFINITION(zCZoneReverbDefault, zCZoneReverb, 0, 0)

namespace {

// Upper limit for vobFarPlaneZ, applied when a far-plane zone is read.
constexpr float kMaxVobFarPlaneZ = 20000.0f;

// EffectiveWeight expects a range from 0 to 1. An inner range of -1 would give 0.5 even at the box
// centre, and one above 1 would keep a zone from fading at all.
float ClampInnerRange(float value) { return std::clamp(value, 0.0f, 1.0f); }

// An S-shaped curve from S(0) = 0 to S(1) = 1.
float SCurve(float x) { return (zTableSin(x * 3.1415927f - 1.5707964f) + 1.0f) * 0.5f; }

}  // namespace

// ---- fog ------------------------------------------------------------------------------------

void zCZoneZFog::WriteToArchive(zCArchiver& arc) {
    // The base part goes first, as in ReadFromArchive, which looks the fields up by the same
    // names; change both together.
    zCZone::WriteToArchive(arc);
    arc.WriteGroupBegin("ZoneZFog");
    arc.WriteFloat("fogRangeCenter", fogRangeCenter);
    arc.WriteFloat("innerRangePerc", innerRangePerc);
    arc.WriteColor("fogColor", fogColor);
    arc.WriteBool("fadeOutSky", fadeOutSky);
    arc.WriteBool("overrideColor", overrideColor);
    arc.WriteGroupEnd("ZoneZFog");
}

void zCZoneZFog::ReadFromArchive(zCArchiver& arc) {
    zCZone::ReadFromArchive(arc);
    arc.ReadFloat("fogRangeCenter", fogRangeCenter);
    arc.ReadFloat("innerRangePerc", innerRangePerc);
    innerRangePerc = ClampInnerRange(innerRangePerc);
    arc.ReadColor("fogColor", fogColor);
    // The flag passes through a local that starts with the current value. The field changes only
    // if the entry was read, and then holds exactly 0 or 1.
    int value = fadeOutSky;
    if (arc.ReadBool("fadeOutSky", value)) fadeOutSky = value ? 1 : 0;
    value = overrideColor;
    if (arc.ReadBool("overrideColor", value)) overrideColor = value ? 1 : 0;
}

// IsDefaultZone compares this with the object's own class, so it is false for a plain fog zone.
const zCClassDef* zCZoneZFog::DefaultZoneKind() const { return zCZoneZFogDefault::GetStaticClassDef(); }

void zCZoneZFog::ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left,
                                zCWorld* inWorld) {
    // With zones only in left the function goes on, because that pass takes the zones' influence
    // back: base range, no colour override, sky fade 1.
    if (active.empty() && left.empty()) return;
    zCSkyControler* sky = zCSkyControler::GetActiveSkyControler();
    if (!sky) return;

    const zRGBA skyColor = sky->GetDefaultBackgroundColor();
    // The three factors add up to 1/255, so a grey sky reaches full brightness at 85 (85 / 255 * 3
    // = 1). A black sky still leaves 0.1, so zone colours do not vanish completely.
    const float brightness = std::clamp(
        (skyColor.r * 0.0011725490f + skyColor.g * 0.0023019607f + skyColor.b * 0.00044705882f) * 3.0f, 0.1f, 1.0f);

    const zCZone* defaultZone = inWorld ? inWorld->FindDefaultZone(zCZoneZFogDefault::GetStaticClassDef()) : nullptr;
    const float base = defaultZone ? static_cast<const zCZoneZFog*>(defaultZone)->fogRangeCenter : sky->GetFarPlane();

    float rangeSum = 0.0f, fadeSum = 0.0f, weightSum = 0.0f;
    float colorSum[3] = {0.0f, 0.0f, 0.0f};
    int fadeCount = 0, colorCount = 0;
    for (zCZone* zone : active) {
        // The cast is unchecked: the caller must pass zones of the fog family only.
        const auto* fog = static_cast<const zCZoneZFog*>(zone);
        const float e = EffectiveWeight(fog->GetCameraWeight(), fog->innerRangePerc);
        rangeSum += fog->fogRangeCenter + e * (base - fog->fogRangeCenter);
        // Sky fade and colour have their own counts, so zones without the flag do not thin out the
        // averages.
        if (fog->fadeOutSky) {
            fadeSum += e;
            ++fadeCount;
        }
        if (fog->overrideColor) {
            const float v = 1.0f - e;
            colorSum[0] += v * fog->fogColor.r;
            colorSum[1] += v * fog->fogColor.g;
            colorSum[2] += v * fog->fogColor.b;
            weightSum += v;
            ++colorCount;
        }
    }
    sky->SetFarPlane(active.empty() ? base : rangeSum / static_cast<float>(active.size()));

    if (colorCount > 0) {
        const float n = static_cast<float>(colorCount);
        const float h = SCurve(weightSum / n);
        const float skyChannels[3] = {static_cast<float>(skyColor.r), static_cast<float>(skyColor.g),
                                      static_cast<float>(skyColor.b)};
        float out[3];
        for (int i = 0; i < 3; ++i) {
            // The colour sum already carries each zone's influence, and h then blends from the sky
            // colour. One zone at e 0.5 with channel 200, brightness 1 and sky channel 60 gives
            // 100 here, h is 0.5, and the result is 80. At e 1 the sky colour remains unchanged.
            const float zoneChannel = colorSum[i] * brightness / n;
            out[i] = skyChannels[i] + h * (zoneChannel - skyChannels[i]);
        }
        sky->SetOverrideFogColor(zVECTOR3(out[0], out[1], out[2]));
        sky->EnableOverrideFogColor(1);
    } else {
        // Switched off explicitly, or the override of an earlier frame would stay on.
        sky->EnableOverrideFogColor(0);
    }
    // Uses e itself, not 1 - e: deep inside fading zones the factor is 0, and it rises to 1 as
    // their influence ends.
    sky->SetSkyFadeFactor(fadeCount > 0 ? SCurve(fadeSum / static_cast<float>(fadeCount)) : 1.0f);
}

void zCZoneZFogDefault::ApplyDefault() {
    if (zCSkyControler* sky = zCSkyControler::GetActiveSkyControler()) sky->SetFarPlane(fogRangeCenter);
}

void zCZoneZFogDefault::ReadFromArchive(zCArchiver& arc) {
    zCZoneZFog::ReadFromArchive(arc);
    // A zone read before it enters a world waits for OnEnterWorld to apply its range.
    if (world) ApplyDefault();
}

void zCZoneZFogDefault::OnEnterWorld(zCWorld* newWorld) {
    zCZoneZFog::OnEnterWorld(newWorld);
    ApplyDefault();
}

// ---- far plane ------------------------------------------------------------------------------

void zCZoneVobFarPlane::WriteToArchive(zCArchiver& arc) {
    zCZone::WriteToArchive(arc);
    arc.WriteGroupBegin("ZoneVobFarPlane");
    arc.WriteFloat("vobFarPlaneZ", vobFarPlaneZ);
    arc.WriteFloat("innerRangePerc", innerRangePerc);
    arc.WriteGroupEnd("ZoneVobFarPlane");
}

void zCZoneVobFarPlane::ReadFromArchive(zCArchiver& arc) {
    zCZone::ReadFromArchive(arc);
    arc.ReadFloat("vobFarPlaneZ", vobFarPlaneZ);
    // Negative values pass here; they are cut to 0 when the distance is handed to the world.
    if (!(vobFarPlaneZ < kMaxVobFarPlaneZ)) vobFarPlaneZ = kMaxVobFarPlaneZ;  // NaN too
    arc.ReadFloat("innerRangePerc", innerRangePerc);
    innerRangePerc = ClampInnerRange(innerRangePerc);
}

const zCClassDef* zCZoneVobFarPlane::DefaultZoneKind() const { return zCZoneVobFarPlaneDefault::GetStaticClassDef(); }

void zCZoneVobFarPlane::ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left,
                                       zCWorld* inWorld) {
    // The result is stored in the world, so there is nothing to do without one.
    if ((active.empty() && left.empty()) || !inWorld) return;
    const zCZone* defaultZone = inWorld->FindDefaultZone(zCZoneVobFarPlaneDefault::GetStaticClassDef());
    // Without a default zone the base is the value of the zone this is called on, so here, unlike
    // in the fog blend, the choice of object matters.
    const float base = defaultZone ? static_cast<const zCZoneVobFarPlane*>(defaultZone)->vobFarPlaneZ : vobFarPlaneZ;
    float result = base;
    if (!active.empty()) {
        float sum = 0.0f;
        for (zCZone* zone : active) {
            const auto* plane = static_cast<const zCZoneVobFarPlane*>(zone);
            const float e = EffectiveWeight(plane->GetCameraWeight(), plane->innerRangePerc);
            // At e 0 the zone's own distance counts, at e 1 the base: 5000 with a base of 20000
            // and e 0.5 gives 12500.
            sum += plane->vobFarPlaneZ + e * (base - plane->vobFarPlaneZ);
        }
        result = sum / static_cast<float>(active.size());
    }
    inWorld->SetVobFarClipZ(result < 0.0f ? 0.0f : result);
}

void zCZoneVobFarPlaneDefault::ApplyDefault() {
    if (world) world->SetVobFarClipZ(vobFarPlaneZ < 0.0f ? 0.0f : vobFarPlaneZ);
}

void zCZoneVobFarPlaneDefault::ReadFromArchive(zCArchiver& arc) {
    zCZoneVobFarPlane::ReadFromArchive(arc);
    if (world) ApplyDefault();
}

void zCZoneVobFarPlaneDefault::OnEnterWorld(zCWorld* newWorld) {
    // Must come before ApplyDefault, which does nothing while world is null; zCZone::OnEnterWorld
    // sets it.
    zCZoneVobFarPlane::OnEnterWorld(newWorld);
    ApplyDefault();
}

// ---- reverb ----------------------------------------------------------------------------------

void zCZoneReverb::WriteToArchive(zCArchiver& arc) {
    zCZone::WriteToArchive(arc);
    arc.WriteGroupBegin("ZoneReverb");
    zSTRING choices;
    // The list of names is built only for property output with a sound system present; otherwise
    // the choices stay empty.
    if (arc.InProperties() && g_soundSystem) {
        for (int i = 0; i < zCSoundSystem::kNumReverbPresets; ++i) {
            if (const zSTRING* name = g_soundSystem->GetReverbPresetName(i)) choices += *name;
            // Added even for a preset without a name, so the position in the list still equals the
            // preset index.
            choices += ";";
        }
    }
    arc.WriteEnum("reverbPreset", choices.c_str(), reverbPreset);
    arc.WriteFloat("reverbWeight", reverbWeight);
    arc.WriteFloat("innerRangePerc", innerRangePerc);
    arc.WriteGroupEnd("ZoneReverb");
}

void zCZoneReverb::ReadFromArchive(zCArchiver& arc) {
    zCZone::ReadFromArchive(arc);
    // As with the fog flags, the preset is replaced only if the entry was read.
    int preset = reverbPreset;
    if (arc.ReadEnum("reverbPreset", preset)) reverbPreset = preset;
    arc.ReadFloat("reverbWeight", reverbWeight);
    arc.ReadFloat("innerRangePerc", innerRangePerc);
    innerRangePerc = ClampInnerRange(innerRangePerc);
}

const zCClassDef* zCZoneReverb::DefaultZoneKind() const { return zCZoneReverbDefault::GetStaticClassDef(); }

zSTRING zCZoneReverb::DebugInfo() const {
    zSTRING text = zCZone::DebugInfo() + ", prs: ";
    // A missing sound system and a preset without a name both show as a question mark.
    const zSTRING* name = g_soundSystem ? g_soundSystem->GetReverbPresetName(reverbPreset) : nullptr;
    text += name ? *name : zSTRING("?");
    return text;
}

void zCZoneReverb::ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left,
                                  zCWorld* inWorld) {
    if (active.empty() && left.empty()) return;
    // Used when neither an active zone nor a default zone supplies values.
    int preset = 0;
    float weight = 1.0f;
    if (const zCZone* defaultZone =
            inWorld ? inWorld->FindDefaultZone(zCZoneReverbDefault::GetStaticClassDef()) : nullptr) {
        preset = static_cast<const zCZoneReverb*>(defaultZone)->reverbPreset;
        weight = static_cast<const zCZoneReverb*>(defaultZone)->reverbWeight;
    }
    if (!active.empty()) {
        // Presets are indices and cannot be averaged, so one active zone supplies the preset
        // whole. The default zone's values are dropped as soon as a zone is active.
        preset = 0;
        float best = 9999.0f;
        for (zCZone* zone : active) {
            const auto* reverb = static_cast<const zCZoneReverb*>(zone);
            const float e = EffectiveWeight(reverb->GetCameraWeight(), reverb->innerRangePerc);
            const float g = reverb->reverbWeight;
            const float v = g * (1.0f - e * g);
            if (v < best) {
                best = v;
                preset = reverb->reverbPreset;
            }
        }
        // reverbWeight is not limited when read, so the value can exceed 1: a weight of 1.5 at e 0
        // stays 1.5 until it is capped here.
        weight = std::min(best, 1.0f);
    }
    if (g_soundSystem) g_soundSystem->SelectRoomType(preset, weight);
}

void zCZoneReverbDefault::ApplyDefault() {
    if (g_soundSystem) g_soundSystem->SelectRoomType(reverbPreset, reverbWeight);
}

void zCZoneReverbDefault::ReadFromArchive(zCArchiver& arc) {
    zCZoneReverb::ReadFromArchive(arc);
    // No world is needed, because the values go to the global sound system; without one,
    // ApplyDefault does nothing.
    ApplyDefault();
}

void zCZoneReverbDefault::OnEnterWorld(zCWorld* newWorld) {
    zCZoneReverb::OnEnterWorld(newWorld);
    ApplyDefault();
}
