// Pose smoothing and the pose from a position and a viewing direction,
// shared by the camera tracker, the keyframed cameras and the effects.
//
// zCPoseSmoother keeps the latest rotations (up to 100) and positions (up to
// 50) of something that moves and hands out a smoothed rotation and the mean
// position. It is a plain value embedded in its owner; call Reset before use.
#pragma once

#include "engine/foundation/zAlgebra.h"

#include <cstdint>

class zCPoseSmoother {
public:
    static constexpr int kMaxRotations = 100;
    static constexpr int kMaxPositions = 50;

    zCPoseSmoother() { Reset(); }

    // Counts 1, indices 0, mean (0,0,0), smoothed rotation identity, ring not
    // full; the slots keep their contents.
    void Reset();
    // Sample counts from a factor in 0..1 (outside values are clamped):
    // trunc(factor * 99 + 1) rotations, trunc(factor * 49 + 1) positions. The
    // slots in use take the current result; the index restarts at 0.
    void SetRotationSmoothing(float factor);
    void SetPositionSmoothing(float factor);

    void AddPose(const zMATRIX4& pose);
    void AddRotation(const zMATRIX4& pose);
    void AddRotation(const zQUATERNION& rotation);
    // Fill every slot in use (and the result) with one value; indices stay.
    void SetRotation(const zMATRIX4& pose);
    void SetPosition(const zVECTOR3& position);
    void SetPose(const zMATRIX4& pose);

    zMATRIX4 GetSmoothedPose() const;
    zMATRIX4 GetSmoothedRotation() const;
    const zQUATERNION& GetSmoothedQuaternion() const { return smoothedRotation; }
    const zVECTOR3& GetAveragedPosition() const { return averagedPosition; }
    int GetRotationCount() const { return rotationCount; }
    int GetPositionCount() const { return positionCount; }
    bool IsRingFull() const { return ringFull != 0; }

private:
    void PushRotation(const zQUATERNION& q);
    void PushPosition(const zVECTOR3& p);
    void SmoothRotation();
    void AveragePosition();

    zQUATERNION rotations[kMaxRotations];
    zVECTOR3 positions[kMaxPositions];
    int32_t positionIndex = 0;
    int32_t rotationIndex = 0;
    zQUATERNION smoothedRotation{0, 0, 0, 1};
    zVECTOR3 averagedPosition{0, 0, 0};
    int32_t ringFull = 0;
    int32_t positionCount = 1;
    int32_t rotationCount = 1;
};

// A pose at `position` whose at axis is `direction` (used as given, normally
// of unit length) and whose up axis leans towards the world's up; the
// identity without translation when no up axis can be found.
zMATRIX4 LookAlongMatrix(const zVECTOR3& position, const zVECTOR3& direction);
