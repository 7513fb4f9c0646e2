// Pose smoothing and the pose from a position and a viewing direction,
// shared by the camera tracker, the keyframed cameras and the effects.
//
// zCPoseSmoother keeps the latest rotations (up to 100) and positions (up to
// 50) of something that moves and hands out a smoothed rotation and the mean
// position. It is a plain value embedded in its owner; call Reset before use.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zColor.h"
#include "engine/foundation/zContainer.h"

#include <cstdint>
#include <vector>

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

// ---- Kochanek-Bartels spline ------------------------------------------------------------

// One timed key of a spline: keys are given in non-decreasing time order.
struct zTKBSplineKey {
    float time = 0;
    zVECTOR3 position{0, 0, 0};
    zQUATERNION rotation{0, 0, 0, 1};  // read only by the rotation-sample mode
    float tension = 0;
    float continuity = 0;
    float bias = 0;
};

// One cubic piece from key j to key j + 1: c0 + u (c1 + u (c2 + u c3)).
struct zTKBSplineSegment {
    zVECTOR3 c0, c1, c2, c3;
    float startTime = 0;
    float endTime = 0;
    float duration = 0;

    // Position and derivative at u, clamped to [0, 1].
    zVECTOR3 Position(float u) const;
    zVECTOR3 Velocity(float u) const;
};

// The lerp modes of EvaluatePose.
enum zTSplLerpMode {
    zSPL_LERP_UNDEF = 0,
    zSPL_LERP_PATH = 1,
    zSPL_LERP_PATH_IGNOREROLL = 2,
    zSPL_LERP_PATH_ROT_SAMPLES = 3
};

// A cubic Kochanek-Bartels spline through timed keys with their own tension,
// continuity and bias. The curve runs from key 1 to key N - 2 (the first and
// the last key only shape tangents); two or three keys are padded by
// repeating the end keys. Segments keep their coefficients, so evaluation is
// a segment search and a Horner step.
class zCKBSpline {
public:
    zCKBSpline() = default;
    ~zCKBSpline();
    zCKBSpline(const zCKBSpline&) = delete;
    zCKBSpline& operator=(const zCKBSpline&) = delete;

    // Takes the key pointers over (the caller's list is left empty) and
    // builds the segments and arc lengths. Fewer than two keys is a
    // programming error (an assertion); nothing is built then.
    void Initialize(zCArray<zTKBSplineKey*>& keyList, bool ownsKeys);
    // Empty again; the key records are deleted when the spline owns them.
    void Clear();
    // Segments, arc table and total length again from the keys in place.
    void Rebuild();

    // Segment index and local parameter u for a time.
    void FindSegment(float time, int& segment, float& u) const;
    // The pose at a time in a lerp mode (zTSplLerpMode). A direction that
    // cannot be told (a zero derivative, or a vertical one ignoring the
    // roll) keeps the rotation already in `pose`; so do rotation samples
    // asked for before the first key.
    void EvaluatePose(float time, zMATRIX4& pose, int lerpMode);
    float ArcLengthAtTime(float time) const;
    // The curve as screen lines through the active camera (density 0 is the
    // coarsest).
    void Draw(const zRGBA& color, float density);

    bool IsBuilt() const { return !segments.empty(); }
    int GetNumSegments() const { return segmentCount; }
    const zTKBSplineSegment& GetSegment(int i) const { return segments[i]; }
    int GetNumKeys() const { return keys.GetNum(); }
    const zTKBSplineKey* GetKey(int i) const { return keys[i]; }
    float GetTotalLength() const { return totalLength; }
    float GetArcTableEntry(int i) const { return arcTable[i]; }
    float GetStartTime() const { return segments.empty() ? 0.0f : segments.front().startTime; }
    float GetEndTime() const { return segments.empty() ? 0.0f : segments.back().endTime; }

    // trunc(segment + 3 u) of the last evaluation or drawing (effects read it).
    int32_t currentKeyNumber = 0;

private:
    void Build();
    static float SegmentLength(const zTKBSplineSegment& segment, float upTo);

    std::vector<zTKBSplineSegment> segments;
    int32_t segmentCount = 0;
    std::vector<float> arcTable;
    float totalLength = 0;
    zCArray<zTKBSplineKey*> keys;
    bool ownsKeys = true;
};
