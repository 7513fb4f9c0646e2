/*
 * Smooths a stream of poses by keeping recent rotations and positions in two separate rings and
 * blending each ring into one result. Set the smoothing factors first, since they size the rings,
 * then seed them with SetPose, then feed AddPose; the getters only turn the last stored results
 * into matrices. LookAlongMatrix stands apart and builds a pose from a position and a view
 * direction.
 */
#include "engine/camera/zKBSplines.h"

#include <algorithm>
#include <cmath>

namespace {

zQUATERNION RotationOf(const zMATRIX4& pose) {
    zQUATERNION q;
    q.FromMatrix(pose);
    return q;
}

int SampleCount(float factor, int span) {
    factor = std::clamp(factor, 0.0f, 1.0f);
    // The added 1 keeps at least one sample, so the rings are never empty. With span 99, a factor
    // of 0.16 gives 16.84, cut to 16.
    return static_cast<int>(factor * static_cast<float>(span) + 1.0f);
}

}  // namespace

void zCPoseSmoother::Reset() {
    rotationCount = positionCount = 1;
    rotationIndex = positionIndex = 0;
    averagedPosition = zVECTOR3(0, 0, 0);
    smoothedRotation = zQUATERNION(0, 0, 0, 1);
    ringFull = 0;
}

void zCPoseSmoother::SetRotationSmoothing(float factor) {
    rotationCount = std::min(SampleCount(factor, 99), kMaxRotations);
    // Filling the resized ring with the current result lets the smoothing go on from there instead
    // of blending in stale slots.
    for (int i = 0; i < rotationCount; ++i) rotations[i] = smoothedRotation;
    rotationIndex = 0;
}

void zCPoseSmoother::SetPositionSmoothing(float factor) {
    positionCount = std::min(SampleCount(factor, 49), kMaxPositions);
    for (int i = 0; i < positionCount; ++i) positions[i] = averagedPosition;
    positionIndex = 0;
}

void zCPoseSmoother::PushRotation(const zQUATERNION& q) {
    rotations[rotationIndex] = q;
    if (++rotationIndex >= rotationCount) {
        rotationIndex = 0;
        ringFull = 1;
    }
}

void zCPoseSmoother::PushPosition(const zVECTOR3& p) {
    positions[positionIndex] = p;
    if (++positionIndex >= positionCount) positionIndex = 0;
}

void zCPoseSmoother::AddPose(const zMATRIX4& pose) {
    PushRotation(RotationOf(pose));
    PushPosition(pose.GetPosition());
    SmoothRotation();
    AveragePosition();
}

void zCPoseSmoother::AddRotation(const zMATRIX4& pose) { AddRotation(RotationOf(pose)); }

void zCPoseSmoother::AddRotation(const zQUATERNION& rotation) {
    PushRotation(rotation);
    SmoothRotation();
}

void zCPoseSmoother::SetRotation(const zMATRIX4& pose) {
    const zQUATERNION q = RotationOf(pose);
    // Every slot gets the same rotation, so the write index can stay where it is and no earlier
    // rotation leaks into the next blend.
    for (int i = 0; i < rotationCount; ++i) rotations[i] = q;
    smoothedRotation = q;
}

void zCPoseSmoother::SetPosition(const zVECTOR3& position) {
    for (int i = 0; i < positionCount; ++i) positions[i] = position;
    averagedPosition = position;
}

void zCPoseSmoother::SetPose(const zMATRIX4& pose) {
    SetRotation(pose);
    SetPosition(pose.GetPosition());
}

void zCPoseSmoother::AveragePosition() {
    zVECTOR3 sum(0, 0, 0);
    for (int i = 0; i < positionCount; ++i) sum += positions[i];
    // The count is at least 1, so the division holds. Four slots with x at 0, 0, 0 and 8 average
    // to 2.
    averagedPosition = sum / static_cast<float>(positionCount);
}

void zCPoseSmoother::SmoothRotation() {
    const int n = rotationCount;
    // Ring order: the slot after the newest first, the newest last.
    zQUATERNION ordered[kMaxRotations];
    for (int k = 0; k < n; ++k) ordered[k] = rotations[(rotationIndex + 1 + k) % n];
    zQUATERNION result;
    // Only powers of four shrink evenly to one value: 16 become 4, then 1. Other counts, and a
    // ring that has not wrapped yet, take the chained blend below.
    if (ringFull && (n == 4 || n == 16 || n == 64)) {
        // Reduce by fours until one is left.
        for (int count = n; count > 1; count /= 4)
            for (int j = 0; j < count / 4; ++j) {
                zQUATERNION q;
                q.Squad(0.5f, ordered[4 * j], ordered[4 * j + 1], ordered[4 * j + 2], ordered[4 * j + 3]);
                // Reducing in place works because group j reads from slot 4 * j on, so slot j has
                // already been used.
                ordered[j] = q;
            }
        result = ordered[0];
    } else {
        result = ordered[0];
        for (int k = 1; k < n; ++k) {
            zQUATERNION q;
            // Each halfway step halves the weight of what came before: with three entries the
            // shares are about 1/4, 1/4 and 1/2.
            q.InterpolateSpherical(0.5f, result, ordered[k]);
            result = q;
        }
    }
    result.Normalize();
    smoothedRotation = result;
}

zMATRIX4 zCPoseSmoother::GetSmoothedPose() const {
    zMATRIX4 m = GetSmoothedRotation();
    m.SetPosition(averagedPosition);
    return m;
}

zMATRIX4 zCPoseSmoother::GetSmoothedRotation() const {
    zMATRIX4 m = zMATRIX4::Identity;
    smoothedRotation.ToMatrix(m);
    m.SetPosition(zVECTOR3(0, 0, 0));
    return m;
}

zMATRIX4 LookAlongMatrix(const zVECTOR3& position, const zVECTOR3& direction) {
    const zVECTOR3 axes[3] = {zVECTOR3(0, 1, 0), zVECTOR3(1, 0, 0), zVECTOR3(0, 0, 1)};
    zVECTOR3 up(0, 0, 0);
    for (const zVECTOR3& axis : axes) {
        // Removes the part of the axis that lies along direction, which must have unit length for
        // this to work. Looking straight up, (0, 1, 0) leaves nothing, so the next axis gives up =
        // (1, 0, 0).
        up = axis - direction * (direction * axis);
        if (up.Length() >= 0.000001f) break;
    }
    zMATRIX4 m = zMATRIX4::Identity;
    if (up.Length() < 0.000001f) return m;
    up.Normalize();
    zVECTOR3 right = CrossProduct(up, direction);
    right.Normalize();
    m.SetAxisX(right);
    m.SetAxisY(up);
    m.SetAxisZ(direction);
    m.SetPosition(position);
    return m;
}
