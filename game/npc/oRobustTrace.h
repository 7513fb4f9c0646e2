// The state of an NPC's robust trace: steering toward a target every frame,
// the directions given up while evading, the trail of a followed vob.
#pragma once

#include "engine/foundation/zAlgebra.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class zCVob;

// One direction given up while evading (y always 0).
struct oTRbtAvoidDir {
    enum : uint8_t {
        CHECK_DROP = 0x01,  // given up because of a drop
        CHECK_MOB = 0x02,  // an interactive object stood there
    };
    float x = 0, y = 0, z = 0;
    uint8_t flags = 0;
};

struct oTRobustTrace {
    enum : uint8_t {
        IN_RANGE = 0x01,
        EVADING = 0x02,
        PLACE_NEAR_TARGET = 0x04,  // cleared by the fight AI, read nowhere
        REACHED = 0x08,
        STAND_AT_END = 0x10,
        WAIT_FOR_LADDER = 0x20,
        MOB_AHEAD = 0x40,
        SIGHT_LINE_FREE = 0x80,
    };
    enum : uint8_t {
        OPT_CHECK_CHASMS = 0x01,
    };
    static constexpr float kFar = 3.402823e38f;
    static constexpr int kTrailSize = 5;

    bool Has(uint8_t bit) const { return (flags & bit) != 0; }
    void Set(uint8_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

    uint8_t flags = STAND_AT_END;
    uint8_t options = OPT_CHECK_CHASMS;
    zVECTOR3 targetPos{0, 0, 0};
    zCVob* targetVob = nullptr;  // not owned
    zCVob* obstacleVob = nullptr;  // not owned
    float curDist2 = kFar;
    float startDist2 = kFar;
    float reach2 = 22500.0f;
    float evadeSign = 0.0f;
    float timeLeft = 0.0f;
    std::vector<std::unique_ptr<oTRbtAvoidDir>> avoidDirs;
    int32_t stepCount = 0;
    std::array<zVECTOR3, kTrailSize> trail{};
    int32_t trailLast = 0;
    int32_t trailIndex = -1;
    float sightTimer = 0.0f;
    float trailTimer = 0.0f;
    float heightMismatchTime = 0.0f;
};

// Obstacle codes of the way ahead.
enum oTRbtCode : int {
    RBT_FREE = 0,
    RBT_SHALLOW_DROP = 1,
    RBT_EVADE = 2,
    RBT_LEDGE = 3,
    RBT_BACK_OFF = 4,
    RBT_GAP = 9,
};

// The cheap horizontal distance of the trace: with M the larger and m the
// smaller of the absolute differences, M - M/16 + m/4 + m/8.
float RbtOctagonalDistance(float dx, float dz);
