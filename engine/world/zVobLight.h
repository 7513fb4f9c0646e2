// Light objects and light presets. A light (zCVobLight) is a point or spot
// light with a range and a colour, static (baked into the level lighting) or
// dynamic, optionally with a range and a colour animation. Presets
// (zCVobLightPreset) are named sets of the same settings, read at start-up
// from the presets file "lightPresets.vlk"; lights copy them by name.
#pragma once

#include "engine/foundation/zColor.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zString.h"
#include "engine/world/zVob.h"

#include <cfloat>
#include <cstdint>
#include <vector>

class zCArchiver;
class zCObject;

// The settings shared by lights and presets.
struct zCVobLightData {
    std::vector<float> rangeAniScaleList;  // factors on the backup range
    std::vector<zRGBA> colorAniList;
    int32_t lensFlareIndex = -1;
    zCObject* lensFlareFX = nullptr;  // not owned
    zSTRING lensFlareName;            // the lens flare's name as archived
    zRGBA color{255, 255, 255, 255};
    float range = 0.0f;
    float rangeInv = FLT_MAX;
    float rangeBackup = 0.0f;
    float rangeAniActFrame = 0.0f;
    float rangeAniFPS = 0.0f;  // keys per millisecond
    float colorAniActFrame = 0.0f;
    float colorAniFPS = 0.0f;  // keys per millisecond
    float spotConeAngle = 0.0f;
    bool lightStatic = true;
    bool rangeAniSmooth = true;
    bool colorAniSmooth = true;
    bool turnedOn = true;
    uint8_t lightQuality = 0;  // 0 HIGH, 1 MEDIUM, 2 LOW_FASTEST
    uint8_t lightType = 0;     // 0 POINT, 1 SPOT
    bool canMove = false;

    // Negative ranges count as 0; the inverse of 0 is the largest float.
    void SetRange(float newRange, bool setBackup);

    void WriteToArchive(zCArchiver& arc) const;
    void ReadFromArchive(zCArchiver& arc);

    // The text forms of the animation keys: "1 0.5 " (two significant
    // digits, each followed by a blank) and "(255 0 0) 128 ".
    static zSTRING RangeAniScaleToText(const std::vector<float>& keys);
    static std::vector<float> RangeAniScaleFromText(const zSTRING& text);
    static zSTRING ColorAniListToText(const std::vector<zRGBA>& keys);
    static std::vector<zRGBA> ColorAniListFromText(const zSTRING& text);
};

class zCVobLight : public zCVob {
    zCLASS_DECLARATION(zCVobLight)
public:
    zCVobLight();

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // Switch a dynamic light on and off; static lights ignore both.
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;

    // Sets the range and a box of that half size around the light.
    void ChangeRange(float newRange, bool setBackup);
    // Advances the range and colour animation by the frame time (ms).
    void DoAnimation(float frameMillis);
    // Copies the preset of that name (exact, case-sensitive); 1 when found.
    int SetByPreset(const zSTRING& name);
    // The summed light colour at the point; with `occlusion` lights whose
    // ray to the point hits the level are left out.
    static zRGBA SumLightColor(const std::vector<zCVobLight*>& lights, const zVECTOR3& point, bool occlusion);

    zCVobLightData& GetLightData() { return lightData; }
    const zCVobLightData& GetLightData() const { return lightData; }
    float GetRange() const { return lightData.range; }
    zRGBA GetColor() const { return lightData.color; }
    bool IsStatic() const { return lightData.lightStatic; }
    void SetIsStatic(bool on) { lightData.lightStatic = on; }
    const zSTRING& GetLightPresetInUse() const { return lightPresetInUse; }

    // Reads the presets file from the presets folder (a missing file leaves
    // the list as it is); a damaged file is refused with a Fault and leaves
    // the list empty.
    static void LoadLightPresets();
    // Reads the presets from an open archive; false (a Fault logged, list
    // empty) when the archive is damaged.
    static bool ReadLightPresets(zCArchiver& arc);
    static void ReleaseLightPresets();
    static int GetNumLightPresets();

private:
    void SetRangeBox();

    zCVobLightData lightData;
    zSTRING lightPresetInUse;
};

class zCVobLightPreset : public zCObject {
    zCLASS_DECLARATION(zCVobLightPreset)
public:
    zCVobLightPreset() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    zCVobLightData lightData;
    zSTRING presetName;
};
