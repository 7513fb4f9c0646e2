// The game's descriptions of a game and of a player, and the measurement of
// the machine that turns into a performance preset.
#pragma once

#include "engine/foundation/zSysInfo.h"
#include "engine/frame/zPlayerInfo.h"

// The game's description of a running game: the engine's, with an empty name.
class oCGameInfo : public zCGameInfo {
public:
    oCGameInfo() = default;
    void Init() override;
};

// The game's player record: the engine's plus the player class.
class oCPlayerInfo : public zCPlayerInfo {
public:
    static constexpr int kNumPlayerClasses = 6;
    struct ClassEntry {
        const char* instanceName;
        const char* displayName;
    };
    static const ClassEntry kPlayerClasses[kNumPlayerClasses];

    oCPlayerInfo() = default;

    void Pack(zCBuffer& buffer) override;
    int Unpack(zCBuffer& buffer) override;

    virtual void SetPlayerClass(int index) { playerClass = index; }
    // Exact, case-sensitive match of the instance names; class 0 otherwise.
    virtual void SetPlayerClassByName(const zSTRING& instanceName);
    int GetPlayerClass() const { return playerClass; }

private:
    int32_t playerClass = 1;
};

// The machine's measurements scored against reference ranges, and the
// quality presets of the options menu.
class oCSystemInfo : public zCSystemInfo {
public:
    struct Preset {
        int sightValue;
        float texDetail;
        float modelDetail;
        bool music;
    };

    oCSystemInfo() = default;

    void AnalyseSystem() override;
    // Scores of the processor, memory and texture memory (not clamped); a
    // renderer without hardware transform and lighting loses radial fog.
    virtual void ScoreSystem();
    // Writes the preset of `value` (0.66 and above high, from 0.33 mid, from 0
    // low, below 0 calculated from the scores) into the options.
    virtual void ApplyQualityPreset(float value);
    // The preset of `value` without writing it.
    Preset ComputeQualityPreset(float value) const;

    float cpuLow = 700.0f, cpuHigh = 1200.0f;
    float memLow = 256.0f, memHigh = 512.0f;
    float texLow = 16.0f, texHigh = 64.0f;
    float cpuScore = 1.0f;
    float memScore = 1.0f;
    float texScore = 0.0f;
};
