// The Kochanek-Bartels spline: segments from timed keys, arc lengths by a
// five-point Gauss-Legendre rule, pose evaluation and debug drawing.
#include "engine/camera/zKBSplines.h"
#include "engine/foundation/zAssert.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDebugLines.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

namespace {

// The nodes are given for the unit interval and lie evenly about 0.5. The weights add up to 1, so
// a constant speed integrates to itself.
constexpr float kNodes[5] = {0.046910077f, 0.23076534f, 0.5f, 0.76923466f, 0.9530899f};
constexpr float kWeights[5] = {0.11846344f, 0.23931433f, 0.28444445f, 0.23931433f, 0.11846344f};

float Clamp01(float u) { return std::clamp(u, 0.0f, 1.0f); }

// 2 (t1 - t0) / span, 0 for an empty span (coincident key times).
float TimeFactor(float segmentTime, float span) {
    // The negated test also sends a span that is not a number to 0, and the tangent then vanishes
    // instead of spreading it. Evenly spaced keys give 1: a segment of 10 in a span of 20.
    if (!(span > 0.0f)) return 0.0f;
    return 2.0f * segmentTime / span;
}

}  // namespace

zVECTOR3 zTKBSplineSegment::Position(float u) const {
    u = Clamp01(u);
    return c0 + u * (c1 + u * (c2 + u * c3));
}

// This is the derivative by u, not by time. SegmentLength integrates over u and relies on that; a
// speed per time unit would need a division by the duration.
zVECTOR3 zTKBSplineSegment::Velocity(float u) const {
    u = Clamp01(u);
    return c1 + u * (2.0f * c2 + (3.0f * u) * c3);
}

zCKBSpline::~zCKBSpline() {
    // Clear has to run while the list still holds the pointers, since it deletes the owned keys
    // through them.
    Clear();
    keys.ReleaseStorage();
}

void zCKBSpline::Clear() {
    segments.clear();
    arcTable.clear();
    segmentCount = 0;
    totalLength = 0;
    if (ownsKeys) {
        // The padded end keys appear twice in the list.
        std::vector<zTKBSplineKey*> unique(keys.begin(), keys.end());
        // std::unique drops neighbouring equals only, so the pointers are sorted first. Without
        // this step a padded end key would be deleted twice.
        std::sort(unique.begin(), unique.end());
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        for (zTKBSplineKey* key : unique) delete key;
    }
    keys.EmptyList();
}

void zCKBSpline::Initialize(zCArray<zTKBSplineKey*>& keyList, bool owns) {
    // Clear comes before ownsKeys changes: the old keys are deleted or left according to the flag
    // they were given with.
    Clear();
    ownsKeys = owns;
    for (zTKBSplineKey* key : keyList) keys.Append(key);
    keyList.ReleaseStorage();
    const int n = keys.GetNum();
    if (n == 2) {
        // Keys A, B become A, A, B after the insertion, so B is now at index 2, and appending it
        // gives A, A, B, B: one segment from A to B.
        keys.InsertFront(keys[0]);
        keys.Append(keys[2]);
    } else if (n == 3) {
        keys.Append(keys[2]);
    }
    // Two given keys make the four the curve needs; fewer are a caller's
    // fault.
    const int numKeys = keys.GetNum();
    // After this return the list still holds the keys, and a later Clear deals with them. The
    // segments stay empty, which makes IsBuilt false and the evaluating methods return early.
    if (numKeys < 4) {
        if (IsDebuggerAttached()) BreakIntoDebugger();
        ReportAssertion("numKeys>=4", __FILE__, static_cast<unsigned>(__LINE__),
                        "C: zKBSpline(zCKBSpline::Initialize): Kochanek Bartels Splines must have 4 keys minimum");
        return;
    }
    Build();
}

// Segments hold values computed from the keys, so an edited position, tension or time reaches the
// curve only through this call. Rotations are read from the keys at evaluation and need no
// rebuild.
void zCKBSpline::Rebuild() {
    segments.clear();
    arcTable.clear();
    segmentCount = 0;
    totalLength = 0;
    if (keys.GetNum() >= 4) Build();
}

// Needs at least four keys, which both callers check. Six keys give three segments and four arc
// table entries; entry s is the length up to the start of segment s, and the last one is the
// total.
void zCKBSpline::Build() {
    const int n = keys.GetNum();
    segmentCount = n - 3;
    segments.resize(static_cast<size_t>(segmentCount));
    arcTable.assign(static_cast<size_t>(segmentCount) + 1, 0.0f);
    for (int s = 0; s < segmentCount; ++s) {
        const int j = s + 1;
        const zTKBSplineKey& k0 = *keys[j - 1];
        const zTKBSplineKey& k1 = *keys[j];
        const zTKBSplineKey& k2 = *keys[j + 1];
        const zTKBSplineKey& k3 = *keys[j + 2];
        const float segTime = k2.time - k1.time;
        // The factor evens out unequal key times. With times 0, 1 and 4 the tangent at the middle
        // key is scaled by 0.5 for the segment before it and by 1.5 for the one after; divided by
        // the durations 1 and 3, both give the same speed per time.
        const float f = TimeFactor(segTime, k2.time - k0.time);
        // With tension, bias and continuity 0 and even times this is half the way from k0 to k2.
        // Tension 1 makes the tangent zero.
        const zVECTOR3 t0 = (0.5f * (1.0f - k1.tension) * f) *
                            ((1.0f + k1.bias) * (1.0f + k1.continuity) * (k1.position - k0.position) +
                             (1.0f - k1.bias) * (1.0f - k1.continuity) * (k2.position - k1.position));
        const float sf = TimeFactor(segTime, k3.time - k1.time);
        // The continuity signs are swapped against t0. At 0 both sides of a key share one
        // direction; other values can put a corner there.
        const zVECTOR3 t1 = (0.5f * (1.0f - k2.tension) * sf) *
                            ((1.0f + k2.bias) * (1.0f - k2.continuity) * (k2.position - k1.position) +
                             (1.0f - k2.bias) * (1.0f + k2.continuity) * (k3.position - k2.position));
        const zVECTOR3 d = k2.position - k1.position;
        zTKBSplineSegment& seg = segments[static_cast<size_t>(s)];
        seg.c0 = k1.position;
        seg.c1 = t0;
        // Hermite form turned into powers of u: at u = 1 the four coefficients add up to k2's
        // position and the derivative comes out as t1, so neighbouring segments meet at the key.
        seg.c2 = 3.0f * d - 2.0f * t0 - t1;
        seg.c3 = -2.0f * d + t0 + t1;
        seg.startTime = k1.time;
        seg.endTime = k2.time;
        seg.duration = segTime;
        arcTable[static_cast<size_t>(s) + 1] = arcTable[static_cast<size_t>(s)] + SegmentLength(seg, 1.0f);
    }
    totalLength = arcTable.back();
}

// Scaling nodes and sum by upTo integrates the speed from 0 to upTo. Keep upTo within 0 to 1,
// because Velocity clamps its argument.
float zCKBSpline::SegmentLength(const zTKBSplineSegment& segment, float upTo) {
    float sum = 0;
    for (int i = 0; i < 5; ++i) sum += kWeights[i] * segment.Velocity(upTo * kNodes[i]).Length();
    return upTo * sum;
}

void zCKBSpline::FindSegment(float time, int& segment, float& u) const {
    segment = 0;
    u = 0;
    if (segments.empty()) return;
    // Written as a negation so that a time that is not a number also ends at the start of the
    // curve.
    if (!(time > segments.front().startTime)) return;
    const int last = segmentCount - 1;
    if (!(time < segments.back().endTime)) {
        segment = last;
        u = 1;
        return;
    }
    for (int s = 0; s <= last; ++s) {
        const zTKBSplineSegment& seg = segments[static_cast<size_t>(s)];
        // The strict comparison gives a time exactly on an inner key to the segment that starts
        // there, with u = 0, and passes over segments of zero duration. It relies on keys in time
        // order.
        if (seg.endTime > time) {
            segment = s;
            u = seg.duration > 0.0f ? (time - seg.startTime) / seg.duration : 1.0f;
            return;
        }
    }
    segment = last;
    u = 1;
}

void zCKBSpline::EvaluatePose(float time, zMATRIX4& pose, int lerpMode) {
    if (segments.empty()) return;
    time = std::clamp(time, 0.0f, segments.back().endTime);
    int s = 0;
    float u = 0;
    FindSegment(time, s, u);
    // Segment 2 at u = 0.5 gives 2 + 1.5, stored as 3, so this is not the segment index.
    currentKeyNumber = static_cast<int32_t>(static_cast<float>(s) + 3.0f * u);
    u = Clamp01(u);
    const zTKBSplineSegment& seg = segments[static_cast<size_t>(s)];
    const zVECTOR3 position = seg.Position(u);
    if (lerpMode == zSPL_LERP_PATH_ROT_SAMPLES) {
        const int n = keys.GetNum();
        for (int k = 0; k < n; ++k) {
            // An exact hit is taken before any blending, so among keys of equal time the first one
            // wins. For ordered keys the fraction computed below then lies strictly between 0 and
            // 1.
            if (keys[k]->time == time) {
                keys[k]->rotation.ToMatrix(pose);
                pose.SetPosition(position);
                return;
            }
            if (keys[k]->time > time) {
                if (k > 0) {
                    const zTKBSplineKey& a = *keys[k - 1];
                    const zTKBSplineKey& b = *keys[k];
                    const float span = b.time - a.time;
                    zQUATERNION q;
                    q.InterpolateSpherical(span > 0.0f ? (time - a.time) / span : 0.0f, a.rotation, b.rotation);
                    q.ToMatrix(pose);
                } else {
                    // Before the first key: its rotation.
                    keys[0]->rotation.ToMatrix(pose);
                }
                pose.SetPosition(position);
                return;
            }
        }
        if (n > 0) keys[n - 1]->rotation.ToMatrix(pose);
        pose.SetPosition(position);
        return;
    }
    zVECTOR3 direction = seg.Velocity(u);
    // What this mode drops is the height part of the direction: the pose looks horizontally along
    // the path. It must happen before the length is taken, so that a vertical tangent counts as no
    // direction.
    if (lerpMode == zSPL_LERP_PATH_IGNOREROLL) direction.y = 0;
    const float length = direction.Length();
    if (!(length > 0.0f) || !std::isfinite(length)) {
        // No direction to look along: the rotation stays.
        pose.SetPosition(position);
        return;
    }
    // LookAlongMatrix uses the direction as given, so it is brought to unit length here.
    direction = direction / length;
    pose = LookAlongMatrix(position, direction);
}

// Whole segments come from the table and only the last, partial one is integrated. Times before
// the curve give 0, times past its end the total length.
float zCKBSpline::ArcLengthAtTime(float time) const {
    if (segments.empty()) return 0.0f;
    int s = 0;
    float u = 0;
    FindSegment(time, s, u);
    return arcTable[static_cast<size_t>(s)] + SegmentLength(segments[static_cast<size_t>(s)], Clamp01(u));
}

void zCKBSpline::Draw(const zRGBA& color, float density) {
    if (segments.empty() || keys.GetNum() <= 3) return;
    zCViewCamera* cam = zCViewCamera::activeCam;
    if (!cam) return;
    const float first = segments.front().startTime;
    const float last = segments.back().endTime;
    // A length of 1000 gives 51 steps at density 0 and 401 at density 1. The added 1 keeps the
    // divisor above zero for a curve without length.
    const float divisor = (density * 0.35f + 0.05f) * totalLength + 1.0f;
    const float step = (last - first) / divisor;
    // A step of zero, as when start and end time coincide, would keep the loop below from
    // advancing.
    if (!(step > 0.0f) || !std::isfinite(step)) return;
    // At most a few thousand points whatever the length says.
    const float minStep = (last - first) / 4096.0f;
    const float timeStep = std::max(step, minStep);
    const zMATRIX4& toCamera = cam->worldToCamera;
    // Each sample overwrites currentKeyNumber, so after drawing three segments it is 2 + 3 = 5,
    // whatever was evaluated before.
    auto pointAt = [&](float t) {
        int s = 0;
        float u = 0;
        FindSegment(t, s, u);
        currentKeyNumber = static_cast<int32_t>(static_cast<float>(s) + 3.0f * u);
        return toCamera * segments[static_cast<size_t>(s)].Position(u);
    };
    zVECTOR3 previous = pointAt(first);
    for (float t = first; t < last;) {
        // The cut to the end time puts the final point exactly on the curve's end and ends the
        // loop.
        t = std::min(t + timeStep, last);
        const zVECTOR3 next = pointAt(t);
        // A piece needs both ends at depth 1 or more. One that crosses this depth is left out
        // whole, not clipped.
        if (previous.z >= 1.0f && next.z >= 1.0f) DrawCameraSpaceLine(previous, next, color);
        previous = next;
    }
}
