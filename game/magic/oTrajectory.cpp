/*
 * Turns a list of poses into a path and a travelled distance into a pose on that path. Keys go in
 * first, then Calc chooses how the path is measured and sets the length that Interpolate depends
 * on. A spline works on the same key records, so ShiftKeys and InsertBounceKey rebuild it after
 * moving them, while SetKeyPose leaves RecalcSpline to its caller. Sampling also remembers the key
 * behind the current place, and InsertBounceKey bends the path right after that key.
 */
#include "game/magic/oTrajectory.h"

#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "game/magic/oVisualFX.h"

#include <algorithm>
#include <cmath>

zMATRIX4 oPoseFromPositionAndDirection(const zVECTOR3& position, const zVECTOR3& direction) {
    zMATRIX4 pose = LookAlongMatrix(position, direction);
    pose.SetPosition(position);
    return pose;
}

namespace {

// A zero vector stays zero instead of being divided by its length, so two keys at the same place
// give no invalid direction.
zVECTOR3 Unit(const zVECTOR3& v) {
    const float length = v.Length();
    return length > 0.0f ? v * (1.0f / length) : zVECTOR3(0, 0, 0);
}

void KeyToPose(const oTTrajectoryKey& key, zMATRIX4& pose) {
    key.rotation.ToMatrix(pose);
    pose.SetPosition(key.position);
}

void PoseToKey(const zMATRIX4& pose, oTTrajectoryKey& key) {
    key.rotation.FromMatrix(pose);
    key.position = pose.GetPosition();
}

}  // namespace

void oCTrajectory::AddKey(const zMATRIX4& pose) {
    auto* key = new oTTrajectoryKey();
    PoseToKey(pose, *key);
    keys.Append(key);
}

void oCTrajectory::Clear() {
    // The spline refers to the key records, so it goes first and does not outlive them.
    delete spline;
    spline = nullptr;
    for (oTTrajectoryKey* key : keys) delete key;
    keys.EmptyList();
}

void oCTrajectory::RecalcSpline() {
    if (!spline) return;
    spline->Clear();
    if (keys.GetNum() < 2) return;
    // Times are the key indices 0, 1, 2 and so on, so a segment spans one unit of time whatever
    // its length.
    for (int i = 0; i < keys.GetNum(); ++i) keys[i]->time = static_cast<float>(i);
    zCArray<zTKBSplineKey*> shared = keys;
    spline->Initialize(shared, false);
    length = spline->GetTotalLength();
}

void oCTrajectory::Calc(uint32_t trajectoryFlags) {
    mode = trajectoryFlags;
    if (keys.GetNum() < 2) return;
    if (mode & oCVisualFX::TRJ_SPLINE) {
        // Keys A, B, C become A, A, B, C, C, which gives the real end points a neighbour on both
        // sides for their tangents. Another call in this mode doubles the ends once more.
        auto* first = new oTTrajectoryKey(*keys[0]);
        auto* last = new oTTrajectoryKey(*keys[keys.GetNum() - 1]);
        keys.InsertFront(first);
        keys.Append(last);
        delete spline;
        spline = new zCKBSpline();
        RecalcSpline();
    } else if (mode & oCVisualFX::TRJ_LINE) {
        length = 0.0f;
        for (int i = 1; i < keys.GetNum(); ++i) length += (keys[i]->position - keys[i - 1]->position).Length();
    } else if (mode & oCVisualFX::TRJ_TARGET) {
        length = (keys[1]->position - keys[0]->position).Length();
    }
}

zMATRIX4 oCTrajectory::Interpolate(float distance) {
    if (keys.GetNum() == 0) return currentPose;
    if (spline && spline->IsBuilt()) {
        const float t0 = spline->GetStartTime();
        const float tN = spline->GetEndTime();
        // Distance maps linearly to time: with a time range of 0 to 4 and a length of 200,
        // distance 50 gives t = 1. A path of length 0 stays at its start time.
        const float t = length > 0.0f ? t0 + distance * (tN - t0) / length : t0;
        spline->EvaluatePose(t, currentPose, zSPL_LERP_PATH);
        currentKey = spline->currentKeyNumber;
        return currentPose;
    }
    if (distance < length) {
        float before = 0.0f;
        for (int i = 1; i < keys.GetNum(); ++i) {
            const zVECTOR3 segment = keys[i]->position - keys[i - 1]->position;
            const float segmentLength = segment.Length();
            // With segments of 100 and 50, distance 120 passes the first one and lands 20 into the
            // second, so the current key becomes 1. The last segment takes whatever is left, since
            // SetLength can make the path longer than its segments.
            if (before + segmentLength >= distance || i == keys.GetNum() - 1) {
                const zVECTOR3 dir = Unit(segment);
                currentPose = oPoseFromPositionAndDirection(keys[i - 1]->position + dir * (distance - before), dir);
                currentKey = i - 1;
                return currentPose;
            }
            before += segmentLength;
        }
    }
    // At or past the end the position stops at the last key, while the rotation of the previous
    // sample and the current key stay as they were.
    currentPose.SetPosition(keys[keys.GetNum() - 1]->position);
    return currentPose;
}

zMATRIX4 oCTrajectory::EvaluateSpline(float t) {
    // Without a built spline, t counts as a fraction of the length, so 0.5 is half way.
    if (!spline || !spline->IsBuilt()) return Interpolate(t * length);
    const float t0 = spline->GetStartTime();
    const float tN = spline->GetEndTime();
    spline->EvaluatePose(t0 + (tN - t0) * t, currentPose, zSPL_LERP_PATH);
    currentKey = spline->currentKeyNumber;
    return currentPose;
}

zMATRIX4 oCTrajectory::GetKeyPose(int index) const {
    zMATRIX4 pose = zMATRIX4::Identity;
    if (index >= 0 && index < keys.GetNum()) KeyToPose(*keys[index], pose);
    return pose;
}

void oCTrajectory::SetKeyPose(int index, const zMATRIX4& pose) {
    if (index < 0 || index >= keys.GetNum()) return;
    PoseToKey(pose, *keys[index]);
}

void oCTrajectory::ShiftKeys(const zVECTOR3& offset) {
    for (oTTrajectoryKey* key : keys) key->position += offset;
    RecalcSpline();
}

zVECTOR3 oCTrajectory::InsertBounceKey(const zVECTOR3& position, const zVECTOR3& direction, const zVECTOR3& normal,
                                       int align) {
    if (keys.GetNum() < 2) return -direction;
    // Mirrors the direction at a surface with a unit normal: (1, -1, 0) on (0, 1, 0) has the dot
    // product -1 and becomes (1, 1, 0). With align set the path leaves along the normal instead.
    const zVECTOR3 v = align ? normal : direction - normal * (2.0f * (normal * direction));
    // Without a usable direction the result is straight up and no key is inserted.
    if (v.LengthSquared() == 0.0f) return zVECTOR3(0, 1, 0);
    const zVECTOR3 dir = Unit(v);
    const int at = std::clamp(currentKey, 0, keys.GetNum() - 1) + 1;
    auto* key = new oTTrajectoryKey();
    PoseToKey(oPoseFromPositionAndDirection(position, dir), *key);
    key->time = static_cast<float>(at);
    keys.InsertAt(key, at);
    // Later keys move up by one so that times still match indices.
    for (int i = at + 1; i < keys.GetNum(); ++i) keys[i]->time += 1.0f;
    if (at + 1 < keys.GetNum()) {
        oTTrajectoryKey& next = *keys[at + 1];
        // The following key swings onto the new direction but keeps its distance from the bounce:
        // if it was 300 away, it is again 300 away.
        const float keep = (next.position - position).Length();
        PoseToKey(oPoseFromPositionAndDirection(position + dir * keep, dir), next);
    }
    // Calc would double the end keys again, so an existing spline is just rebuilt.
    if (spline) {
        RecalcSpline();
    } else if (mode & oCVisualFX::TRJ_LINE) {
        Calc(mode);
    }
    return v;
}

void oCTrajectory::Draw() {
    const zRGBA color(255, 255, 0, 255);
    if (spline) {
        spline->Draw(color, 0.0f);
        return;
    }
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam) return;
    for (int i = 1; i < keys.GetNum(); ++i) {
        zVECTOR3 a = cam->worldToCamera * keys[i - 1]->position;
        zVECTOR3 b = cam->worldToCamera * keys[i]->position;
        if (a.z < 1.0f && b.z < 1.0f) continue;
        // Clip at the near plane.
        if (a.z < 1.0f || b.z < 1.0f) {
            // One end lies behind the plane z = 1 and the other does not, so the divisor is never
            // 0. From z = 0 to z = 2 the cut is at t = 0.5.
            const float t = (1.0f - a.z) / (b.z - a.z);
            const zVECTOR3 cut = a + (b - a) * t;
            (a.z < 1.0f ? a : b) = cut;
        }
        DrawCameraSpaceLine(a, b, color);
    }
}
