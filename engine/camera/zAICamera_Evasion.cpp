// The evasion cases: the list of entries a camera position search tries, in
// the order of preference, composed from the target's motion.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zAICamera_Core.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>

namespace {

// Starting values for building search rows. Angles are in degrees, and both ranges are scaled by
// 100 so they compare directly with world distances.
struct Best {
    float a, e, r, minR, camA, camE;
};

// Without a camera AI the ideal angles and both ranges stay 0, while the current camera angles
// still come from the tracker, which must not be null.
Best BestValues(zCAICamera* ai, zCCamTracker* tracker) {
    Best b{};
    if (ai) {
        b.a = ai->mode.idealAzimuth;
        b.e = ai->mode.idealElevation;
        b.r = ai->GetClampedRange() * 100.0f;
        b.minR = ai->GetMinRange() * 100.0f;
    }
    b.camA = tracker->GetCameraAzimuth();
    b.camE = tracker->GetCameraElevation();
    return b;
}

// A row runs each coordinate from its start to its end. SearchSphere takes the size of a step from
// |end - start| and its sign from the direction argument, so that sign has to agree with where the
// end lies. Direction 0 pins the coordinate to its start, whatever end is given. The letters in
// order name the loops from innermost to outermost.
zTSphereRange Range(float da, float de, float dr, float densA, float densE, float densR, float sa, float se, float sr,
                    float ea, float ee, float er, const char* order) {
    zTSphereRange r;
    r.dirAzimuth = da;
    r.dirElevation = de;
    r.dirRange = dr;
    r.densityAzimuth = densA;
    r.densityElevation = densE;
    r.densityRange = densR;
    r.startAzimuth = sa;
    r.startElevation = se;
    r.startRange = sr;
    r.endAzimuth = ea;
    r.endElevation = ee;
    r.endRange = er;
    r.loopOrder = order;
    return r;
}

zTEvasionEntry SphereEntry(const char* name) {
    zTEvasionEntry entry;
    entry.strategy = &zCPathSearch::SearchSphere;
    entry.name = name;
    return entry;
}

float Clamp(float x, float lo, float hi) { return std::clamp(x, lo, hi); }

}  // namespace

// FindEvasion runs the entries in list order and stops at the first that succeeds, so the position
// in the list is the preference. Each list ends in SearchPanic, which returns true on both of its
// paths, so a search cannot run out of entries.
bool zCPathSearch::BuildEvasionList(std::vector<zTEvasionEntry>& list) {
    if (params.kind == 0x200) {
        zTEvasionEntry fp;
        // The name matters here: SearchPanic compares it and then skips its attempt to stay at the
        // current camera position, going straight to the first person pose.
        fp.strategy = &zCPathSearch::SearchPanic;
        fp.name = "__FP__";
        list.push_back(fp);
        return true;
    }
    const int motion = tracker->motionState;
    const bool backward = (motion & zCAM_TARGET_MOVED_BACKWARD) != 0;
    // The ideal cone leads unless the target moved backward; then the motion entries come first
    // and the cone follows them.
    if (!backward) AddIdealCone(list);
    if (motion & zCAM_TARGET_MOVED) {
        AddMovedEvasion(list);
    } else if (motion & zCAM_TARGET_ROTATED) {
        AddRotatedEvasion(list);
    } else {
        // The flags are changed on the member params, and the strategies run only after the list
        // is complete, so the ideal cone added above is tested with them too. Flag 8 demands that
        // the look-at point is on screen. Flag 0x400 is masked out by EvaluateCandidate and
        // SearchShoulder and takes effect in KeepPreviousResult.
        params.testFlags |= 0x400 | 8;
        AddRotatedEvasion(list);
    }
    if (backward) AddIdealCone(list);
    zTEvasionEntry shoulder;
    shoulder.strategy = &zCPathSearch::SearchShoulder;
    shoulder.name = "Shoulder Cam";
    list.push_back(shoulder);
    zTEvasionEntry panic;
    panic.strategy = &zCPathSearch::SearchPanic;
    panic.name = "Panic Cam";
    list.push_back(panic);
    return !list.empty();
}

// Surrounds the ideal position with eight small rows that all start at its centre. With azimuth
// 30, elevation 20 and range 300, the first cone covers azimuth 20 to 40, elevation 0 to 50 and
// range 290 to 310.
bool zCPathSearch::AddIdealCone(std::vector<zTEvasionEntry>& list) {
    const Best b = BestValues(cameraAI, tracker);
    auto cone = [&](float a, float up, float down) {
        zTEvasionEntry entry = SphereEntry("Ideal Cone");
        // Azimuth is cut off at the limits and does not wrap: a = 175 ends at 180, not at -175.
        const float aPlus = std::min(a + 10, 180.0f), aMinus = std::max(a - 10, -180.0f);
        const float eUp = std::min(b.e + up, 89.0f), eDown = std::max(b.e - down, -89.0f);
        const float rIn = std::max(b.r - 10, 0.01f), rOut = b.r + 10;
        const struct {
            float da, de, dr, ea, ee, er;
        } rows[8] = {{+1, +1, -1, aPlus, eUp, rIn},    {+1, -1, -1, aPlus, eDown, rIn},
                     {-1, -1, -1, aMinus, eDown, rIn}, {-1, +1, -1, aMinus, eUp, rIn},
                     {-1, +1, +1, aMinus, eUp, rOut},  {-1, -1, +1, aMinus, eDown, rOut},
                     {+1, -1, +1, aPlus, eDown, rOut}, {+1, +1, +1, aPlus, eUp, rOut}};
        // The first four rows move towards the target and the last four away from it, so closer
        // positions win over farther ones. The order "RAE" varies the range fastest and the
        // elevation slowest.
        for (const auto& row : rows)
            entry.ranges.push_back(
                Range(row.da, row.de, row.dr, 0.3f, 0.3f, 0.3f, a, b.e, b.r, row.ea, row.ee, row.er, "RAE"));
        list.push_back(entry);
    };
    cone(b.a, 30, 20);
    // Tries the same view from the other side of the target. At azimuth 20 the two cones span 10
    // to 30 and -30 to -10; for smaller angles the first one has to do.
    if (std::fabs(b.a) >= 20) cone(-b.a, 20, 20);
    return true;
}

// Looks up to 30 degrees to the side chosen by the rotation, then to the other side. "REA" goes
// through the ranges and elevations before the azimuth takes its next step, so the camera swings
// no farther than it must. A target that did not rotate left, or did not rotate at all, takes the
// negative side first.
bool zCPathSearch::AddRotatedEvasion(std::vector<zTEvasionEntry>& list) {
    const Best b = BestValues(cameraAI, tracker);
    const float s = (tracker->motionState & zCAM_TARGET_ROTATED_LEFT) ? 1.0f : -1.0f;
    zTEvasionEntry entry = SphereEntry("Player invisible, rotated");
    const float aS = Clamp(b.a + 30 * s, -180, 180), aNotS = Clamp(b.a - 30 * s, -180, 180);
    const float eUp = Clamp(b.e + 40, -89.9f, 89.9f), eDown = Clamp(b.e - 30, -89.9f, 89.9f);
    entry.ranges.push_back(Range(s, +1, -1, 0.5f, 0.5f, 0.5f, b.a, b.e, b.r, aS, eUp, b.minR, "REA"));
    entry.ranges.push_back(Range(s, -1, -1, 0.5f, 0.5f, 0.5f, b.a, b.e, b.r, aS, eDown, b.minR, "REA"));
    entry.ranges.push_back(Range(-s, -1, -1, 0.5f, 0.5f, 0.5f, b.a, b.e, b.r, aNotS, eDown, b.minR, "REA"));
    entry.ranges.push_back(Range(-s, +1, -1, 0.5f, 0.5f, 0.5f, b.a, b.e, b.r, aNotS, eUp, b.minR, "REA"));
    list.push_back(entry);
    return true;
}

// +1 when the camera lies on the target's right (0 counts as left).
static float CameraSide(zCCamTracker* tracker) {
    // In the target's own space the sign of x alone tells the side, whatever way the target faces
    // in the world.
    const zVECTOR3 local = tracker->inverseTargetPose * tracker->cameraPosition;
    return local.x > 0 ? 1.0f : -1.0f;
}

// Swings sideways around the target from the ideal position, the camera's present side first.
// "ARE" makes azimuth the fastest loop, so a full swing is tried before the range shrinks. With an
// ideal azimuth of 30 on the positive side, the first rows go from 30 to 100 (130 is cut off) and
// the last two from 30 to -70.
bool zCPathSearch::AddMovedBackwardEvasion(std::vector<zTEvasionEntry>& list) {
    const Best b = BestValues(cameraAI, tracker);
    const float side = CameraSide(tracker);
    zTEvasionEntry entry = SphereEntry("Player moved backward");
    const float aS = Clamp(b.a + 100 * side, -100, 100), aNot = Clamp(b.a - 100 * side, -100, 100);
    entry.ranges.push_back(
        Range(side, +1, -1, 0.5f, 0.2f, 0.5f, b.a, b.e, b.r, aS, Clamp(b.e + 30, -60, 89.9f), b.minR, "ARE"));
    entry.ranges.push_back(
        Range(side, -1, -1, 0.5f, 0.2f, 0.5f, b.a, b.e, b.r, aS, Clamp(b.e - 30, -60, 89.9f), b.minR, "ARE"));
    entry.ranges.push_back(
        Range(-side, +1, -1, 0.5f, 0.2f, 0.5f, b.a, b.e, b.r, aNot, Clamp(b.e + 30, -60, 89.9f), b.minR, "ARE"));
    entry.ranges.push_back(
        Range(-side, -1, -1, 0.5f, 0.2f, 0.5f, b.a, b.e, b.r, aNot, Clamp(b.e - 30, -60, 89.0f), b.minR, "ARE"));
    list.push_back(entry);
    return true;
}

// Starts from the camera's current angles, not the ideal ones, so the first samples change only
// the distance, to the ideal range. The rows then open 20 degrees in azimuth and 40 in elevation.
bool zCPathSearch::AddMovedForwardEvasion(std::vector<zTEvasionEntry>& list) {
    const Best b = BestValues(cameraAI, tracker);
    const float side = CameraSide(tracker);
    zTEvasionEntry entry = SphereEntry("Player moved forward");
    const float aS = Clamp(b.camA + 20 * side, -100, 100), aNot = Clamp(b.camA - 20 * side, -100, 100);
    const float eUp = Clamp(b.camE + 40, -89.9f, 89.9f), eDown = Clamp(b.camE - 40, -89.9f, 89.9f);
    entry.ranges.push_back(Range(side, +1, -1, 0.5f, 0.5f, 0.5f, b.camA, b.camE, b.r, aS, eUp, b.minR, "REA"));
    entry.ranges.push_back(Range(side, -1, -1, 0.5f, 0.5f, 0.5f, b.camA, b.camE, b.r, aS, eDown, b.minR, "REA"));
    entry.ranges.push_back(Range(-side, +1, -1, 0.5f, 0.5f, 0.5f, b.camA, b.camE, b.r, aNot, eUp, b.minR, "REA"));
    entry.ranges.push_back(Range(-side, -1, -1, 0.5f, 0.5f, 0.5f, b.camA, b.camE, b.r, aNot, eDown, b.minR, "REA"));
    list.push_back(entry);
    return true;
}

// Finds out which part of the target's motion hid it from the camera and sweeps the camera against
// that part. The first hidden body point is compared with its last valid position, and the shift
// is split into a sideways, a vertical and a combined move.
bool zCPathSearch::AddMovedEvasion(std::vector<zTEvasionEntry>& list) {
    const int motion = tracker->motionState;
    auto fallback = [&]() {
        if (motion & zCAM_TARGET_MOVED_FORWARD) return AddMovedForwardEvasion(list);
        if (motion & zCAM_TARGET_MOVED_BACKWARD) return AddMovedBackwardEvasion(list);
        if (motion & zCAM_TARGET_ROTATED) return AddRotatedEvasion(list);
        return AddMovedForwardEvasion(list);
    };
    const zVECTOR3 cam = tracker->cameraPosition;
    const zVECTOR3 points[3] = {tracker->leftHipPoint, tracker->rightHipPoint, tracker->headPoint};
    const int lastValid[3] = {3, 4, 2};
    int failed = -1;
    // Stops at the first hidden point. Without a world nothing counts as hidden and the fallback
    // is taken, so the code below may use world without testing it again.
    for (int i = 0; i < 3 && failed < 0; ++i)
        if (world && RayHits(points[i], cam, ignoreVob, false, nullptr)) failed = i;
    if (failed < 0) return fallback();
    const zMATRIX4& toCamera = tracker->inverseCameraMatrix;
    const zVECTOR3 r = toCamera * tracker->GetLastValidPosition(lastValid[failed]);
    // In camera space d.x is the sideways shift and d.y the vertical one as seen on screen. The
    // depth part is left out of the three test points.
    const zVECTOR3 d = toCamera * points[failed] - r;
    const zMATRIX4 toWorld = tracker->cameraVob ? tracker->cameraVob->GetEffectiveMatrix() : toCamera.InverseGeneral();
    const zVECTOR3 tests[3] = {toWorld * (r + zVECTOR3(d.x, 0, 0)), toWorld * (r + zVECTOR3(0, d.y, 0)),
                               toWorld * (r + zVECTOR3(d.x, d.y, 0))};
    int blocked = -1;
    for (int i = 0; i < 3 && blocked < 0; ++i) {
        if (!collisionOn) break;
        // The report belongs to the ray just cast, so it has to be read before another ray
        // replaces it.
        if (RayHits(cam, tests[i], ignoreVob, false, nullptr) && !IsIgnorableVob(world->GetTraceRayReport().foundVob))
            blocked = i;
    }
    if (blocked < 0) {
        if (motion & zCAM_TARGET_ROTATED) return AddRotatedEvasion(list);
        return AddMovedForwardEvasion(list);
    }
    const Best b = BestValues(cameraAI, tracker);
    if (blocked == 0) {
        // The camera goes opposite to the sideways shift: a point that moved towards positive x
        // gives a negative azimuth direction.
        const float l = d.x >= 0 ? -1.0f : 1.0f;
        const float e = b.e > 0 ? 1.0f : -1.0f;
        const bool turned = (motion & zCAM_TARGET_ROTATED) != 0;
        zTEvasionEntry entry = SphereEntry("Player Invisible, moved left/right");
        entry.ranges.push_back(Range(l, 0, -1, 0.5f, 0.5f, 0.5f, b.a, b.e, b.r, Clamp(b.a + 100 * l, -100, 100), b.e,
                                     b.minR, turned ? "RAE" : "AER"));
        // With range direction 0 only the elevation moves here, although an end range is given.
        // From an ideal elevation of 20 this row climbs to 80 and the next one descends to -40.
        entry.ranges.push_back(Range(0, e, 0, 0.2f, 0.2f, 0.2f, b.a, b.e, b.r, b.a, Clamp(b.e + 60 * e, -89, 89),
                                     b.minR, turned ? "REA" : "EAR"));
        entry.ranges.push_back(Range(0, -e, 0, 0.2f, 0.2f, 0.2f, b.a, b.e, b.r, b.a, Clamp(b.e - 60 * e, -89, 89),
                                     b.minR, turned ? "REA" : "ERA"));
        list.push_back(entry);
    } else if (blocked == 1) {
        const float u = d.y < 0 ? 1.0f : -1.0f;
        const float h = d.x < 0 ? 1.0f : -1.0f;
        zTEvasionEntry entry = SphereEntry("Player Invisible, moved up/down");
        // Azimuth density 0 still yields two steps in SampleCount, all at the same azimuth; the
        // repeated samples are answered from the candidate cache.
        entry.ranges.push_back(
            Range(0, u, -1, 0, 0.3f, 0.2f, b.a, b.e, b.r, b.a, Clamp(b.e + 89.9f * u, -89.9f, 89.9f), b.minR, "ERA"));
        entry.ranges.push_back(
            Range(0, -u, -1, 0, 0.3f, 0.2f, b.a, b.e, b.r, b.a, Clamp(b.e - 89.9f * u, -89.9f, 89.9f), b.minR, "ERA"));
        entry.ranges.push_back(
            Range(h, 0, -1, 0.5f, 0, 0.5f, b.a, b.e, b.r, Clamp(b.a + 100 * h, -180, 180), b.e, b.minR, "ARE"));
        list.push_back(entry);
    } else {
        const float a = d.x < 0 ? 1.0f : -1.0f;
        const float bb = d.y < 0 ? 1.0f : -1.0f;
        // The axis with the larger shift becomes the innermost loop and is therefore explored
        // first.
        const char* order = std::fabs(d.x) > std::fabs(d.y) ? "AER" : "EAR";
        zTEvasionEntry entry = SphereEntry("Player Invisible, moved diagonally");
        // The four rows go through the quadrants by preference: both axes against the shift, then
        // azimuth reversed, then elevation reversed, then both reversed.
        entry.ranges.push_back(Range(a, bb, -1, 0.5f, 0.2f, 0.2f, b.a, b.e, b.r, Clamp(b.a + 100 * a, -100, 100),
                                     Clamp(b.e + 89.9f * bb, -89.9f, 89.9f), b.minR, order));
        entry.ranges.push_back(Range(-a, bb, -1, 0.5f, 0.2f, 0.2f, b.a, b.e, b.r, Clamp(b.a - 100 * a, -100, 100),
                                     Clamp(b.e + 89.9f * bb, -89.9f, 89.9f), b.minR, order));
        entry.ranges.push_back(Range(a, -bb, -1, 0.5f, 0.2f, 0.2f, b.a, b.e, b.r, Clamp(b.a + 100 * a, -100, 100),
                                     Clamp(b.e - 89.9f * bb, -89.9f, 89.9f), b.minR, order));
        entry.ranges.push_back(Range(-a, -bb, -1, 0.5f, 0.2f, 0.2f, b.a, b.e, b.r, Clamp(b.a - 100 * a, -100, 100),
                                     Clamp(b.e - 80 * bb, -89.9f, 89.9f), b.minR, order));
        list.push_back(entry);
    }
    return true;
}
