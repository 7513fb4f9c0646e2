/*
 * Light settings live in zCVobLightData, which limits ranges, converts animation keys to and from
 * text and archives itself; the light object keeps its bounding box in step with the range and
 * animates range and colour. There are two ranges: the backup is the configured one that gets
 * saved, while triggers and animation move only the current one. SumLightColor adds up what
 * reaches a point from the current ranges and colours. Presets sit in one file-wide list, which
 * has to be loaded before SetByPreset can find a name.
 */
#include "engine/world/zVobLight.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/spatial/zBBox3D.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

zCLASS_DEFINITION(zCVobLight, zCVob, 0, 5)
zCLASS_DEFINITION(zCVobLightPreset, zCObject, 0, 0)

namespace {

// Shared by all lights; each entry holds one reference, which ReleaseLightPresets gives back.
std::vector<zCVobLightPreset*> lightPresetList;

// Splits at blanks; runs of blanks give no empty words.
std::vector<std::string> Words(const zSTRING& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// The leading integer of a word (0 when there is none), as a colour byte.
uint8_t ColorByte(const std::string& word) {
    // strtol stops at the first character that is no digit, so the "0)" closing a colour triple
    // reads as 0 without stripping the parenthesis; "300" is limited to 255.
    const long value = std::strtol(word.c_str(), nullptr, 10);
    return static_cast<uint8_t>(std::clamp<long>(value, 0, 255));
}

// The four choices here and the three qualities below match the limits 0 to 3 and 0 to 2 in
// ReadFromArchive, which turns other values into 0; change them together.
constexpr const char* kLightTypes = "POINT;SPOT;_RES_;_RES_";
constexpr const char* kLightQualities = "HIGH;MEDIUM;LOW_FASTEST";

}  // namespace

// ---- zCVobLightData -----------------------------------------------------------------

void zCVobLightData::SetRange(float newRange, bool setBackup) {
    // The comparison is false for NaN, so NaN and negative input both end as 0.
    range = newRange > 0.0f ? newRange : 0.0f;  // also for NaN
    rangeInv = range > 0.0f ? 1.0f / range : FLT_MAX;
    // Triggers and animation pass false here, so the configured range survives for switching on
    // again, for scaling and for saving.
    if (setBackup) rangeBackup = range;
}

zSTRING zCVobLightData::RangeAniScaleToText(const std::vector<float>& keys) {
    zSTRING text;
    for (float key : keys) {
        char word[32];
        // Two significant digits are kept, so a key of 0.333 is saved as 0.33 and reads back as
        // that.
        std::snprintf(word, sizeof word, "%.2g ", static_cast<double>(key));
        text += word;
    }
    return text;
}

std::vector<float> zCVobLightData::RangeAniScaleFromText(const zSTRING& text) {
    std::vector<float> keys;
    for (const std::string& word : Words(text)) {
        const float value = std::strtof(word.c_str(), nullptr);
        // A word that is no number still gives a key of 0, so the number of keys and their timing
        // stay as written.
        keys.push_back(std::isfinite(value) ? value : 0.0f);
    }
    return keys;
}

zSTRING zCVobLightData::ColorAniListToText(const std::vector<zRGBA>& keys) {
    zSTRING text;
    for (const zRGBA& c : keys) {
        // Grey keys shrink to a single number and other colours go in parentheses;
        // ColorAniListFromText tells the two apart by the opening parenthesis.
        if (c.r == c.g && c.g == c.b) {
            text += std::to_string(c.r) + " ";
        } else {
            text += "(" + c.ToTextRGB() + ") ";
        }
    }
    return text;
}

// Splitting at blanks cuts a colour into three words, so "(255 128 0) 64" arrives as "(255",
// "128", "0)" and "64" and yields the keys 255,128,0 and 64,64,64. Alpha is set to 255 throughout.
std::vector<zRGBA> zCVobLightData::ColorAniListFromText(const zSTRING& text) {
    std::vector<zRGBA> keys;
    const std::vector<std::string> words = Words(text);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        const size_t paren = word.find('(');
        if (paren != std::string::npos) {
            std::string red = word;
            red.erase(paren, 1);
            // A triple cut short at the end of the text gets 0 for the missing green or blue
            // instead of reading past the words.
            const uint8_t g = i + 1 < words.size() ? ColorByte(words[i + 1]) : 0;
            const uint8_t b = i + 2 < words.size() ? ColorByte(words[i + 2]) : 0;
            keys.emplace_back(ColorByte(red), g, b, 255);
            // Skips the green and blue words; the loop's own step then moves on to the next key.
            i += 2;
        } else if ((word[0] >= '0' && word[0] <= '9') || word[0] == '.') {
            const uint8_t v = ColorByte(word);
            keys.emplace_back(v, v, v, 255);
        }
    }
    return keys;
}

void zCVobLightData::WriteToArchive(zCArchiver& arc) const {
    arc.WriteEnumEntry("lightType", kLightTypes, lightType);
    // The backup is written, not the current range, so a light saved while switched off or in
    // mid-animation keeps its configured size.
    arc.WriteFloatEntry("range", rangeBackup);
    arc.WriteColorEntry("color", color);
    arc.WriteFloatEntry("spotConeAngle", spotConeAngle);
    arc.WriteBoolEntry("lightStatic", lightStatic);
    arc.WriteEnumEntry("lightQuality", kLightQualities, lightQuality);
    // When no flare object was resolved, the name as read is written back, so it is not lost on
    // saving.
    arc.WriteStringEntry("lensflareFX", lensFlareFX ? lensFlareFX->GetObjectName() : lensFlareName);
    // Static lights end here except in properties mode. ReadFromArchive leaves at the same point
    // under the same condition, and the two must stay matched.
    if (!arc.InPropertiesMode() && lightStatic) return;
    arc.WriteGroupBegin("Dynamic Light");
    arc.WriteBoolEntry("turnedOn", turnedOn);
    arc.WriteStringEntry("rangeAniScale", RangeAniScaleToText(rangeAniScaleList));
    // Rates are held in keys per millisecond and archived per second: 0.01 in memory is written as
    // 10.
    arc.WriteFloatEntry("rangeAniFPS", rangeAniFPS * 1000.0f);
    arc.WriteBoolEntry("rangeAniSmooth", rangeAniSmooth);
    arc.WriteStringEntry("colorAniList", ColorAniListToText(colorAniList));
    arc.WriteFloatEntry("colorAniFPS", colorAniFPS * 1000.0f);
    arc.WriteBoolEntry("colorAniSmooth", colorAniSmooth);
    arc.WriteBoolEntry("canMove", canMove);
    arc.WriteGroupEnd("Dynamic Light");
}

void zCVobLightData::ReadFromArchive(zCArchiver& arc) {
    // The temporary starts from the present setting, so a read that leaves it untouched changes
    // nothing; the other enum and bool entries follow the same pattern.
    int value = lightType;
    arc.ReadEnum("lightType", value);
    lightType = static_cast<uint8_t>(value >= 0 && value <= 3 ? value : 0);
    float newRange = rangeBackup;
    arc.ReadFloat("range", newRange);
    SetRange(newRange, true);
    arc.ReadColor("color", color);
    arc.ReadFloat("spotConeAngle", spotConeAngle);
    value = lightStatic;
    arc.ReadBool("lightStatic", value);
    lightStatic = value != 0;
    value = lightQuality;
    arc.ReadEnum("lightQuality", value);
    lightQuality = static_cast<uint8_t>(value >= 0 && value <= 2 ? value : 0);
    zSTRING flare;
    arc.ReadString("lensflareFX", flare);
    // The old flare is dropped before the lookup, so a name that is not found leaves null and -1
    // instead of the previous set.
    lensFlareFX = nullptr;
    lensFlareIndex = -1;
    lensFlareName = flare.Upper();
    if (!lensFlareName.empty()) {
        // Lens flares are found among the living objects of their class.
        if (zCClassDef* flareClass = zCClassDef::FindClass("zCLensFlareFX")) {
            lensFlareFX = flareClass->FindNamedObject(lensFlareName);
            const std::vector<zCObject*>& sets = flareClass->GetObjectList();
            const auto at = std::find(sets.begin(), sets.end(), lensFlareFX);
            if (lensFlareFX && at != sets.end()) lensFlareIndex = static_cast<int32_t>(at - sets.begin());
        }
    }
    if (!arc.InPropertiesMode() && lightStatic) return;
    value = turnedOn;
    arc.ReadBool("turnedOn", value);
    turnedOn = value != 0;
    zSTRING text;
    // The key list is replaced only when the entry was read; otherwise the present keys stay.
    if (arc.ReadString("rangeAniScale", text)) rangeAniScaleList = RangeAniScaleFromText(text);
    float fps = 0.0f;
    if (arc.ReadFloat("rangeAniFPS", fps)) {
        rangeAniFPS = std::isfinite(fps) ? fps * 0.001f : 0.0f;
        // A new rate restarts the animation at its first key.
        rangeAniActFrame = 0.0f;
    }
    value = rangeAniSmooth;
    arc.ReadBool("rangeAniSmooth", value);
    rangeAniSmooth = value != 0;
    text.clear();
    if (arc.ReadString("colorAniList", text)) colorAniList = ColorAniListFromText(text);
    fps = 0.0f;
    if (arc.ReadFloat("colorAniFPS", fps)) {
        colorAniFPS = std::isfinite(fps) ? fps * 0.001f : 0.0f;
        colorAniActFrame = 0.0f;
    }
    value = colorAniSmooth;
    arc.ReadBool("colorAniSmooth", value);
    colorAniSmooth = value != 0;
    value = canMove;
    arc.ReadBool("canMove", value);
    canMove = value != 0;
}

// ---- zCVobLight ---------------------------------------------------------------------

zCVobLight::zCVobLight() {
    vobType = zVOB_TYPE_LIGHT;
    SetCollDetStat(false);
    SetCollDetDyn(false);
    SetShowVisual(true);
}

// Has to follow each change of the current range, because SetRange does not touch the box. A range
// of 500 gives a cube with edges of 1000, and a range of 0 shrinks it to a point.
void zCVobLight::SetRangeBox() {
    const float r = lightData.range;
    AssignLocalBBox(zTAlignedBox3D(zVECTOR3(-r, -r, -r), zVECTOR3(r, r, r)));
}

void zCVobLight::ChangeRange(float newRange, bool setBackup) {
    lightData.SetRange(newRange, setBackup);
    SetRangeBox();
    // Only a lasting change places the light in the BSP tree anew, and only when it is in a world;
    // temporary changes just adjust the box.
    if (setBackup && GetHomeWorld()) GetHomeWorld()->GetBspTree()->PlaceVob(this);
}

void zCVobLight::OnTrigger(zCVob*, zCVob*) {
    if (lightData.lightStatic || lightData.turnedOn) return;
    // Switching on restores the range that OnUntrigger set to 0. Static lights and lights already
    // on are left alone.
    lightData.SetRange(lightData.rangeBackup, false);
    SetRangeBox();
    lightData.turnedOn = true;
}

void zCVobLight::OnUntrigger(zCVob*, zCVob*) {
    if (lightData.lightStatic || !lightData.turnedOn) return;
    lightData.SetRange(0.0f, false);
    SetRangeBox();
    lightData.turnedOn = false;
}

// Applies the value at the current position first and advances afterwards, so the first key is
// shown before time moves on. A negative or non-finite frame time counts as 0.
void zCVobLight::DoAnimation(float frameMillis) {
    zCVobLightData& d = lightData;
    const float t = std::isfinite(frameMillis) && frameMillis > 0.0f ? frameMillis : 0.0f;
    // A position outside the key list (after a list change) starts over.
    auto keyIndex = [](float& frame, size_t n) {
        if (!(frame >= 0.0f) || !(frame < static_cast<float>(n))) frame = 0.0f;
        // Needs n of at least 1, since n - 1 would wrap for an empty list; both callers check for
        // that first.
        return std::min(static_cast<size_t>(std::floor(frame)), n - 1);
    };
    auto advance = [](float& frame, float step, size_t n) {
        frame += step;
        // The remainder is carried over, so the loop keeps its pace: with 3 keys, position 2.5
        // plus a step of 1 becomes 0.5.
        if (frame >= static_cast<float>(n)) frame = std::fmod(frame, static_cast<float>(n));
        if (!(frame >= 0.0f)) frame = 0.0f;
    };
    if (d.rangeAniFPS > 0.0f && !d.rangeAniScaleList.empty()) {
        const size_t n = d.rangeAniScaleList.size();
        const size_t i = keyIndex(d.rangeAniActFrame, n);
        float s = d.rangeAniScaleList[i];
        if (d.rangeAniSmooth) {
            // The last key blends towards the first, which closes the loop without a jump.
            const size_t j = i + 1 == n ? 0 : i + 1;
            s += (d.rangeAniActFrame - static_cast<float>(i)) * (d.rangeAniScaleList[j] - s);
        }
        // Scales the backup, not the current range, or the factors would pile up from frame to
        // frame. With a backup of 1000, keys 1 and 0.5 and position 0.25, the scale is 0.875 and
        // the range 875.
        d.SetRange(s * d.rangeBackup, false);
        SetRangeBox();
        advance(d.rangeAniActFrame, t * d.rangeAniFPS, n);
    }
    if (d.colorAniFPS > 0.0f && !d.colorAniList.empty()) {
        const size_t n = d.colorAniList.size();
        const size_t i = keyIndex(d.colorAniActFrame, n);
        zRGBA c = d.colorAniList[i];
        if (d.colorAniSmooth) {
            // The fraction between two keys becomes a weight from 0 to 255, so the blend can run
            // in integers.
            const int w = static_cast<int>(std::lround((d.colorAniActFrame - static_cast<float>(i)) * 255.0f));
            const zRGBA& next = d.colorAniList[i + 1 == n ? 0 : i + 1];
            auto mix = [w](uint8_t from, uint8_t to) {
                // The difference is signed, so fading down works too: from 0 to 255 at weight 128
                // gives 127, and from 255 to 0 also gives 127.
                return static_cast<uint8_t>(from + (((to - from) * w) >> 8));
            };
            c.r = mix(c.r, next.r);
            c.g = mix(c.g, next.g);
            c.b = mix(c.b, next.b);
        }
        d.color = c;
        advance(d.colorAniActFrame, t * d.colorAniFPS, n);
    }
}

zRGBA zCVobLight::SumLightColor(const std::vector<zCVobLight*>& lights, const zVECTOR3& point, bool occlusion) {
    if (lights.empty()) return zRGBA(0, 0, 0, 255);
    // The world of the first light serves the occlusion test for all of them; without one, no rays
    // are cast.
    zCWorld* testWorld = occlusion && lights.front() ? lights.front()->GetHomeWorld() : nullptr;
    int sumR = 0, sumG = 0, sumB = 0;
    for (zCVobLight* light : lights) {
        if (!light) continue;
        const zVECTOR3 pos = light->GetWorldPos();
        const zVECTOR3 d = point - pos;
        const float len = d.LengthEstimate();
        const zCVobLightData& data = light->lightData;
        if (data.range < len) continue;
        // The ray covers only 85 percent of the way, so a surface right at the point does not
        // shadow it.
        if (testWorld && testWorld->RayCastNearestIgnoring(pos, d * 0.85f, nullptr, zTRACERAY_VOB_IGNORE)) continue;
        // A point from a script may be no place: its strength is no number.
        const float strength = 1.0f - data.rangeInv * len;
        if (!std::isfinite(strength)) continue;
        // Light falls off linearly with distance. At 250 from a light of range 1000 the strength
        // is 0.75 and v is 191; a red of 200 then adds 191 * 200 >> 8 = 149.
        const long v = std::lround(std::clamp(strength, 0.0f, 1.0f) * 255.0f);
        sumR += static_cast<int>((v * data.color.r) >> 8);
        sumG += static_cast<int>((v * data.color.g) >> 8);
        sumB += static_cast<int>((v * data.color.b) >> 8);
    }
    // Sums are limited only after all lights are added, so several bright ones saturate at 255
    // instead of wrapping round.
    auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    return zRGBA(clamp(sumR), clamp(sumG), clamp(sumB), 255);
}

// The first preset with exactly this name wins and its data replaces all of the light's settings.
// Returns 0 and changes nothing for an empty or unknown name.
int zCVobLight::SetByPreset(const zSTRING& name) {
    if (name.empty()) return 0;
    for (zCVobLightPreset* preset : lightPresetList) {
        if (preset->presetName != name) continue;
        lightData = preset->lightData;
        lightPresetInUse = preset->presetName;
        return 1;
    }
    return 0;
}

void zCVobLight::WriteToArchive(zCArchiver& arc) {
    zCVob::WriteToArchive(arc);
    arc.WriteGroupBegin("VobLight");
    arc.WriteStringEntry("lightPresetInUse", lightPresetInUse);
    lightData.WriteToArchive(arc);
    arc.WriteGroupEnd("VobLight");
}

void zCVobLight::ReadFromArchive(zCArchiver& arc) {
    zCVob::ReadFromArchive(arc);
    arc.ReadString("lightPresetInUse", lightPresetInUse);
    // The light's own archived data follows the preset name, and the preset is not applied again
    // here, so later edits to a preset do not reach saved lights through this call.
    lightData.ReadFromArchive(arc);
}

// ---- presets ------------------------------------------------------------------------

void zCVobLightPreset::WriteToArchive(zCArchiver& arc) {
    arc.WriteStringEntry("presetName", presetName);
    lightData.WriteToArchive(arc);
}

void zCVobLightPreset::ReadFromArchive(zCArchiver& arc) {
    arc.ReadString("presetName", presetName);
    lightData.ReadFromArchive(arc);
}

void zCVobLight::ReleaseLightPresets() {
    for (zCVobLightPreset* preset : lightPresetList) preset->Release();
    lightPresetList.clear();
}

int zCVobLight::GetNumLightPresets() { return static_cast<int>(lightPresetList.size()); }

bool zCVobLight::ReadLightPresets(zCArchiver& arc) {
    // The text archivers find no entry outside a chunk: without the count
    // the presets are read until the archive ends.
    uint16_t count = 0;
    const bool counted = arc.ReadWord("numVobLightPresets", count);
    // Without a count the loop is still bounded, at 65535 presets.
    const int wanted = counted ? count : 0xFFFF;
    // The list is replaced: presets read before are given back.
    ReleaseLightPresets();
    if (counted) lightPresetList.reserve(count);
    bool refused = false;
    for (int i = 0; i < wanted && !arc.IsDamaged() && !arc.EndOfArchive(); ++i) {
        const int before = arc.GetReadPosition();
        auto* preset = arc.ReadObjectAs<zCVobLightPreset>("");
        if (!preset) {
            // A failed read that moved the position met some other content and counts as damage;
            // one that did not move just ends the list.
            refused = arc.GetReadPosition() != before;  // something else than a preset
            break;
        }
        lightPresetList.push_back(preset);
    }
    const int read = static_cast<int>(lightPresetList.size());
    // It is all or nothing: with a count of 12 and only 11 read, those 11 are released as well and
    // the result is false.
    if (refused || arc.IsDamaged() || (counted && read != count)) {
        zERR_FAULT("D: zCVobLight: light presets damaged, none loaded (" + std::to_string(read) + " of " +
                   (counted ? std::to_string(count) : std::string("?")) + " read)");
        ReleaseLightPresets();
        return false;
    }
    return true;
}

void zCVobLight::LoadLightPresets() {
    if (zoptions) zoptions->ChangeDir(DIR_PRESETS);
    zCArchiver* arc = zarcFactory.OpenReadFile("lightPresets.vlk");
    // When the file cannot be opened, the presets loaded earlier stay in place, since only
    // ReadLightPresets clears the list.
    if (!arc) return;
    ReadLightPresets(*arc);
    arc->Close();
    arc->Release();
}
