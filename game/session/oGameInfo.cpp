/*
 * Keeps the player's class as an index into a fixed table, sends it along with the engine's player
 * record, and turns measurements of the machine into option settings. For the settings,
 * AnalyseSystem measures, ScoreSystem turns the measurements into three scores, and
 * ApplyQualityPreset writes a preset into the options. The scores matter only for a negative
 * preset value; before ScoreSystem has run, that case works with their initial values.
 */
#include "game/session/oGameInfo.h"

#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zOption.h"
#include "engine/render/zRenderer.h"

#include <algorithm>

// The position is the class number that Pack writes, so reordering entries changes the meaning of
// packed records. Entry 0 stands for no known class.
const oCPlayerInfo::ClassEntry oCPlayerInfo::kPlayerClasses[kNumPlayerClasses] = {
    {"-", "-"},          {"PC_HERO", "Hero"},       {"PC_FIGHTER", "Fighter"}, {"PC_THIEF", "Thief"},
    {"PC_MAGE", "Mage"}, {"PC_PSIONIC", "Psionic"},
};

void oCGameInfo::Init() {
    zCGameInfo::Init();
    SetName("");
}

void oCPlayerInfo::Pack(zCBuffer& buffer) {
    zCPlayerInfo::Pack(buffer);
    buffer.WriteBytes(&playerClass, 4);
}

int oCPlayerInfo::Unpack(zCBuffer& buffer) {
    const int shared = zCPlayerInfo::Unpack(buffer);
    // Starts as the current class, so a buffer that ends early leaves the class unchanged. The
    // result returned is the engine part's alone.
    int32_t value = playerClass;
    if (buffer.ReadBytes(&value, 4) == 4) playerClass = value;
    return shared;
}

void oCPlayerInfo::SetPlayerClassByName(const zSTRING& instanceName) {
    for (int i = 0; i < kNumPlayerClasses; ++i) {
        if (instanceName == kPlayerClasses[i].instanceName) {
            SetPlayerClass(i);
            return;
        }
    }
    SetPlayerClass(0);
}

void oCSystemInfo::AnalyseSystem() {
    zCSystemInfo::AnalyseSystem();
    if (zrenderer) {
        const uint32_t texMem = zrenderer->GetTextureMemoryTotal();
        // A renderer that reports 0 leaves the measured value from the base class in place.
        if (texMem > 0) texMemoryBytes = texMem;
    }
}

void oCSystemInfo::ScoreSystem() {
    // Linear between the reference values: 950 MHz gives (950 - 700) / 500 = 0.5. The shifts below
    // turn bytes into megabytes first.
    cpuScore = (static_cast<float>(cpuMHz) - cpuLow) / (cpuHigh - cpuLow);
    memScore = (static_cast<float>(memTotalBytes >> 20) - memLow) / (memHigh - memLow);
    texScore = (static_cast<float>(texMemoryBytes >> 20) - texLow) / (texHigh - texLow);
    if (zrenderer && !zrenderer->QueryCapability(zRND_CAP_HARDWARE_TNL)) {
        if (zoptions) zoptions->SetInt("RENDERER_D3D", "zFogRadial", 0);
        zrenderer->EnableRadialFog(0);
    }
}

oCSystemInfo::Preset oCSystemInfo::ComputeQualityPreset(float value) const {
    if (value >= 0.66f) return {4, 1.0f, 0.8f, true};
    if (value >= 0.33f) return {3, 0.7f, 0.5f, true};
    if (value >= 0.0f) return {2, 0.4f, 0.2f, false};
    // With all three scores at 0.5, the processor gives sight 4, memory sets texture detail to
    // 0.8, and texture memory takes off 1 and 0.2: sight 3, texture detail 0.6.
    Preset p{0, 1.0f, 0.5f, true};
    if (cpuScore > 0.8f) {
        p.sightValue = 5;
    } else if (cpuScore > 0.4f) {
        p.sightValue = 4;
    } else if (cpuScore > 0.2f) {
        p.sightValue = 3;
        p.modelDetail = 0.4f;
    } else {
        p.sightValue = 2;
        p.modelDetail = 0.3f;
    }
    if (memScore > 0.8f) {
        p.sightValue += 1;
    } else if (memScore > 0.4f) {
        p.texDetail = 0.8f;
    } else if (memScore > 0.2f) {
        p.sightValue -= 1;
        p.texDetail = 0.6f;
    } else {
        p.sightValue -= 2;
        p.texDetail = 0.39999998f;
        p.music = false;
    }
    if (texScore <= 0.6f) {
        if (texScore > 0.35f) {
            p.texDetail -= 0.2f;
            p.sightValue -= 1;
        } else {
            p.texDetail -= 0.4f;
            p.sightValue -= 2;
        }
    }
    // The lowest memory and texture steps together end just below zero, which this lifts to 0.
    p.texDetail = std::clamp(p.texDetail, 0.0f, 1.0f);
    p.modelDetail = std::clamp(p.modelDetail, 0.0f, 1.0f);
    return p;
}

void oCSystemInfo::ApplyQualityPreset(float value) {
    const Preset p = ComputeQualityPreset(value);
    if (!zoptions) return;
    zoptions->SetInt("PERFORMANCE", "sightValue", p.sightValue);
    zoptions->SetFloat("INTERNAL", "texDetailIndex", p.texDetail);
    zoptions->SetFloat("PERFORMANCE", "modelDetail", p.modelDetail);
    zoptions->SetBool("SOUND", "musicEnabled", p.music);
}
