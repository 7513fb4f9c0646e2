// oCTrajectory: the path of a moving effect, a list of poses (keys) built
// from the effect's origin and target, measured as straight segments or
// turned into a Kochanek-Bartels spline, and sampled by distance.
//
// The trajectory owns its key records; a built spline reads the same
// records and is rebuilt whenever they change.
#pragma once

#include "engine/camera/zKBSplines.h"
#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zContainer.h"

#include <cstdint>

// One key of a trajectory; the spline's key record (time, position,
// rotation and three shape parameters, always 0 here).
using oTTrajectoryKey = zTKBSplineKey;

class oCTrajectory {
public:
    oCTrajectory() : currentPose(zMATRIX4::Identity) {}
    ~oCTrajectory() { Clear(); }
    oCTrajectory(const oCTrajectory&) = delete;
    oCTrajectory& operator=(const oCTrajectory&) = delete;

    // Appends a key with the pose's rotation and position, time 0.
    void AddKey(const zMATRIX4& pose);
    // Deletes the spline and the keys.
    void Clear();
    // Copies the trajectory flags, then builds the spline ("SPLINE", with the
    // end keys doubled) or measures the length ("LINE": all segments,
    // "TARGET": the first segment only). Fewer than two keys: nothing.
    void Calc(uint32_t trajectoryFlags);
    // The pose at a distance along the path (also stored as current pose).
    zMATRIX4 Interpolate(float distance);
    // The spline's pose at t in 0..1 of its time range.
    zMATRIX4 EvaluateSpline(float t);
    zMATRIX4 GetKeyPose(int index) const;
    void SetKeyPose(int index, const zMATRIX4& pose);
    // Moves every key by an offset (the drift of a flying effect).
    void ShiftKeys(const zVECTOR3& offset);
    // Bends the path at p after a bounce (see the effect's Bounce); the
    // result is the new flying direction.
    zVECTOR3 InsertBounceKey(const zVECTOR3& position, const zVECTOR3& direction, const zVECTOR3& normal, int align);
    // Rebuilds the spline from the keys after they changed.
    void RecalcSpline();
    // Debug lines through the active camera.
    void Draw();

    int GetNumKeys() const { return keys.GetNum(); }
    const oTTrajectoryKey& GetKey(int index) const { return *keys[index]; }
    float GetLength() const { return length; }
    void SetLength(float value) { length = value; }
    uint32_t GetMode() const { return mode; }
    int GetCurrentKey() const { return currentKey; }
    const zMATRIX4& GetCurrentPose() const { return currentPose; }
    bool HasSpline() const { return spline != nullptr; }

private:
    zCArray<oTTrajectoryKey*> keys;
    zCKBSpline* spline = nullptr;
    uint32_t mode = 0;
    float length = 0.0f;
    zMATRIX4 currentPose;
    int currentKey = 0;
};

// A pose at `position` looking along `direction`, up from the world's up
// axis (the X, then the Z axis for a vertical direction); a zero direction
// keeps the identity rotation.
zMATRIX4 oPoseFromPositionAndDirection(const zVECTOR3& position, const zVECTOR3& direction);
