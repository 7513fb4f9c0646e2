// The camera movement tracker: what the camera knows of its target and of
// itself each frame.
#include "engine/camera/zAICamera_Core.h"
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/render/zCamera.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>

namespace {

// The one tracker of the program, made by the first Instance call and deleted by ReleaseInstance.
// A pointer kept from Instance is dead after that release, while a later Instance call makes a
// fresh tracker. The move request below lives by the same rule.
zCCamTracker* s_tracker = nullptr;
zTCamMoveRequest* s_request = nullptr;

zVECTOR3 Guarded(zVECTOR3 v) { return v.NormalizeGuarded(); }

// Takes a copy, drops its height and normalises the rest, so a pitched axis still yields a level
// heading. A vertical axis leaves nothing to normalise and so depends on the guard.
zVECTOR3 Horizontal(zVECTOR3 v) {
    v.y = 0;
    return v.NormalizeGuarded();
}

float Sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }

zCModel* ModelOf(zCVob* vob) { return vob ? zDYNAMIC_CAST<zCModel>(vob->GetVisual()) : nullptr; }

// The position at azimuth, elevation and range about c, with the pose's
// horizontal forward and right axes.
zVECTOR3 PositionAbout(float azimuth, float elevation, float range, const zVECTOR3& c, const zVECTOR3& forward,
                       const zVECTOR3& right) {
    // Azimuth 0 is behind the target and 90 is to its right: 0 gives theta 180, so sine 0 and
    // cosine -1, which is backward; 90 gives theta 90, which is the right axis. GetAzimuth
    // measures by the same convention.
    const float theta = (180.0f - azimuth) * 3.14159265f / 180.0f;
    zVECTOR3 d = right * (range * std::sin(theta)) + forward * (range * std::cos(theta));
    d.y = 0;
    float length = std::sqrt(d.x * d.x + d.z * d.z);
    // A range of 0 would divide by zero below; with the tiny length the direction stays zero and
    // the result is c itself.
    if (length == 0.0f) length = 0.000001f;
    const zVECTOR3 u = d * (1.0f / length);
    const float e = elevation * 3.14159265f / 180.0f;
    // Range is the straight distance, split between level and height: range 200 at elevation 30
    // goes about 173 out and 100 up.
    return c + u * (range * std::cos(e)) + zVECTOR3(0, 1, 0) * (range * std::sin(e));
}

// The frame's real time in seconds; 0 for a paused frame and for one whose
// time factor leaves the real time unknown.
float RealFrameTime() {
    // Written as a negated comparison so that a NaN factor also counts as paused.
    if (!(ztimer.motionFactor > 0.0f)) return 0.0f;
    const float t = ztimer.frameSeconds / ztimer.motionFactor;
    return std::isfinite(t) ? t : 0.0f;
}

// Moves `s` towards `p` with an inertia of `samples` frames of 25 ms:
// large gaps are closed up to four times faster.
void Ease(zVECTOR3& s, const zVECTOR3& p, float frameTime, int samples) {
    // The gap sets the speed-up: 100 units give q = 0.1 and a factor of 1.4 / 1.1, about 1.3; 1000
    // units give q = 10 and 41 / 11, about 3.7. The factor stays below 4. `samples` must not be 0,
    // as it divides.
    const float q = (p - s).LengthSquared() * 0.00001f;
    const float k = (frameTime / (static_cast<float>(samples) * 0.025f)) * ((4.0f * q + 1.0f) / (q + 1.0f));
    // A weighted mean of s and p, so a long frame brings s close to p but cannot carry it past.
    // With k = 0.1 one call closes 1/11 of the gap.
    s = (s + p * k) / (k + 1.0f);
}

}  // namespace

zTCamMoveRequest* zTCamMoveRequest::Instance() {
    if (!s_request) s_request = new zTCamMoveRequest();
    return s_request;
}

void zTCamMoveRequest::ReleaseInstance() {
    delete s_request;
    s_request = nullptr;
}

zCCamTracker* zCCamTracker::Instance() {
    if (!s_tracker) s_tracker = new zCCamTracker();
    return s_tracker;
}

void zCCamTracker::ReleaseInstance() {
    delete s_tracker;
    s_tracker = nullptr;
}

zCCamTracker::zCCamTracker() {
    smootherB.Reset();
    smootherC.Reset();
}

zCCamTracker::~zCCamTracker() = default;

// Without a camera vob this is the identity, so callers get the origin as the camera position.
zMATRIX4 zCCamTracker::CameraMatrix() const { return cameraVob ? cameraVob->GetEffectiveMatrix() : zMATRIX4::Identity; }

bool zCCamTracker::InFirstPerson() const { return cameraAI && cameraAI->InMode(zCAMMODE_FIRSTPERSON); }

// Reads the target from the camera AI, so the AI must hold the new vob before this call. The
// velocities are cleared first, even for a null target, so that the old target's movement is not
// carried over. The position history is then filled with the new place, because points near the
// old target would be useless as fallbacks.
void zCCamTracker::TargetChanged() {
    target = cameraAI ? cameraAI->GetTarget() : nullptr;
    smoothedVelocity = lastFrameVelocity = zVECTOR3(0, 0, 0);
    if (!target) return;
    const zVECTOR3 p = target->GetWorldPos();
    rawTargetPoint = inertiaTarget = targetPosition = p;
    ResetValidPositions(p, 0);
    Update();
}

void zCCamTracker::CamVobChanged() {
    cameraVob = cameraAI ? cameraAI->GetCameraVob() : nullptr;
    if (!cameraVob) return;
    cameraPosition = smoothedCameraPosition = CameraMatrix().GetPosition();
    // The camera's own history is replaced only after a teleport; otherwise the earlier valid
    // positions stay usable.
    if (motionState & zCAM_TARGET_TELEPORTED) ResetValidPositions(cameraPosition, 1);
    Update();
}

void zCCamTracker::ApplySmoothing() {
    // Turns a factor from 0 to 1 into 1 to 100 samples, for example 0.5 into 50. The added 1 keeps
    // the divisor in Ease from being 0.
    cameraInertia = static_cast<int32_t>(cameraInertiaFactor * 99.0f + 1.0f);
    // The eased points jump to the current target position, so the new settings start without a
    // gap left to close.
    smoothedTargetPoint = inertiaTarget = targetPosition;
    smootherB.SetRotationSmoothing(smootherBRotationFactor);
    smootherC.SetPositionSmoothing(smootherCPositionFactor);
    smootherC.SetRotationSmoothing(smootherCRotationFactor);
}

void zCCamTracker::ResetTargetPosition(const zVECTOR3& p) {
    inertiaTarget = targetPosition = rawTargetPoint = p;
    ResetValidPositions(p, 0);
}

// Refreshes everything known about camera and target for this frame. The order matters: the camera
// position and its inverse matrix come first because the pose, the side signs and the velocities
// use them, and the motion flags come last because they compare the finished pose and velocity.
void zCCamTracker::Update() {
    if (!cameraVob || !target) return;
    frameTime = RealFrameTime();
    // Several later steps divide by frameTime, so a paused frame leaves the whole state as it was.
    if (frameTime == 0) return;
    const zVECTOR3 c = CameraMatrix().GetPosition();
    Ease(smoothedCameraPosition, c, frameTime, cameraInertia);
    cameraPosition = c;
    RecordValidPositions(1);
    inverseCameraMatrix = CameraMatrix().InverseGeneral();
    CalcPlayerPose();
    CalcVelocities();
    distanceSpeed = std::fabs(cameraDistance - lastCameraDistance) / frameTime * 1000.0f;
    cameraDistance = (cameraPosition - targetPosition).Length();
    if ((target->GetWorldPos() - lastRawTargetPoint).Length() > 5000.0f) motionState |= zCAM_TARGET_TELEPORTED;
    // Where the hero's view meets the world.
    const float length = zCViewCamera::activeCam ? zCViewCamera::activeCam->GetFarClipDistance() : 5000.0f;
    const zVECTOR3 ray = targetPose.GetAxisZ() * length;
    lookAtPoint = headPoint + ray;
    if (zCWorld* world = target->GetHomeWorld()) {
        if (cameraAI) cameraAI->NoteRay(headPoint, ray, true);
        if (world->RayCastNearestIgnoring(headPoint, ray, target, zCAM_TRACE_FLAGS | 0x4)) {
            const zVECTOR3 hit = world->GetTraceRayReport().foundIntersection;
            // Steps back one unit from the hit towards the head, so the point lies in front of the
            // surface and not on it.
            lookAtPoint = hit - Guarded(hit - headPoint);
        }
    }
    AddTrailPoint();
    HandleTeleport();
    ClassifyMotion();
    // Must follow ClassifyMotion, whose direction bits it condenses.
    SummariseMotion();
}

// Derives the target's points and its smoothed pose in two easing stages: SmoothTargetPoint
// follows the vob, then UpdateInertiaTarget follows that point after the mode's shift. Head, hips
// and pose are built on the resulting targetPosition, so they must come after it.
void zCCamTracker::CalcPlayerPose() {
    if (!target) return;
    // The repaired matrix is written back to the target vob itself, not just used here.
    if (!target->trafoOSToWS.IsOrthonormal()) {
        zMATRIX4 m = target->trafoOSToWS;
        m.RebuildOrthonormal();
        target->trafoOSToWS = m;
    }
    // Distance from the centre to each hip point: 15 by default, or 80% of the model box's largest
    // x, so 30 gives 24.
    float w = 15.0f;
    zVECTOR3 lift(0, 0, 0);
    zCModel* model = ModelOf(target);
    if (model) {
        const zTAlignedBox3D box = model->GetBounds();
        // Models less than 40 units high get their follow point raised by 20.
        if (box.maxs.y - box.mins.y < 40.0f) lift = zVECTOR3(0, 20, 0);
        w = 0.8f * box.maxs.x;
    }
    // Level axes keep the mode's shifts and the hip points from tilting when the target leans.
    const zVECTOR3 f = Horizontal(target->trafoOSToWS.GetAxisZ());
    const zVECTOR3 r = Horizontal(target->trafoOSToWS.GetAxisX());
    const zVECTOR3 vobPos = target->GetWorldPos();
    SmoothTargetPoint(vobPos + lift);
    const zTCamMode* mode = cameraAI ? &cameraAI->mode : nullptr;
    zVECTOR3 shifted = smoothedTargetPoint;
    if (mode)
        shifted += r * mode->targetShiftRight + zVECTOR3(0, mode->targetShiftUp, 0) + f * mode->targetShiftForward;
    UpdateInertiaTarget(shifted);
    // Replaces the unsmoothed point that UpdateInertiaTarget left in targetPosition.
    targetPosition = inertiaTarget;
    if (search) search->PullInFrontOfWall(targetPosition, vobPos, 20.0f);
    // The top of the bounding box stands in for the head when the model has no head node.
    float headY = target->GetBBox3DWorld().maxs.y;
    if (model && model->FindNodeByName("BIP01 HEAD"))
        headY = target->GetNodeWorldMatrix(zSTRING("BIP01 HEAD")).GetPosition().y;
    // Only the height comes from the head; x and z follow targetPosition, so a sideways sway of
    // the head does not move the point.
    headPoint = zVECTOR3(targetPosition.x, headY + 10.0f, targetPosition.z);
    leftHipPoint = targetPosition - r * w;
    rightHipPoint = targetPosition + r * w;
    const zMATRIX4 pose = poseFlag ? LookAlongMatrix(targetPosition, f) : fixedPose;
    // After a teleport or during mouse look the rotation is set at once; smoothing would let the
    // view lag behind.
    if ((motionState & zCAM_TARGET_TELEPORTED) || mouseLook) smootherC.SetRotation(pose);
    else smootherC.AddRotation(pose);
    targetPose = smootherC.GetSmoothedRotation();
    targetPose.SetPosition(targetPosition);
    fixedPose.SetPosition(targetPosition);
    inverseTargetPose = targetPose.InverseGeneral();
    if (search) {
        search->PullInFrontOfWall(headPoint, targetPosition, 20.0f);
        search->PullInFrontOfWall(leftHipPoint, targetPosition, 20.0f);
        search->PullInFrontOfWall(rightHipPoint, targetPosition, 20.0f);
    }
    // Runs before Update calls CalcVelocities, so the prediction uses the velocity of the
    // preceding update.
    predictedTargetPoint = PredictTargetPoint(predictionTime);
    RecordValidPositions(0);
    // The target in camera space: the signs tell on which side of the view axis it lies, 0 meaning
    // exactly on it.
    const zVECTOR3 inCamera = inverseCameraMatrix * targetPosition;
    sideSignX = Sign(inCamera.x);
    sideSignY = Sign(inCamera.y);
}

void zCCamTracker::SmoothTargetPoint(const zVECTOR3& p) {
    rawTargetPoint = p;
    // In first person any lag would separate the view from the body, so the point is taken over
    // directly, as after a teleport.
    if ((motionState & zCAM_TARGET_TELEPORTED) || InFirstPerson()) smoothedTargetPoint = p;
    else Ease(smoothedTargetPoint, p, frameTime, targetInertia);
}

// Splits both points into a part along the line from the camera to p and a part across it, and
// eases each at its own rate. The along part closes one to three times as fast as h, depending on
// the gap across the view.
void zCCamTracker::UpdateInertiaTarget(const zVECTOR3& p) {
    const zVECTOR3 c = cameraPosition;
    zVECTOR3& g = inertiaTarget;
    const zVECTOR3 v = Guarded(p - c);
    zVECTOR3 pa = v * (v * p), ga = v * (v * g);
    const zVECTOR3 pc = p - pa, gc0 = g - ga;
    const float h = frameTime / (static_cast<float>(inertiaTargetSamples) * 0.025f);
    float k = (p - g).LengthSquared() * 0.0001f;
    const float along = (p - g) * v;
    // A negative value means the target is now nearer to the camera than the eased point; 50 units
    // of that add 5 to k and speed up the sideways catch-up.
    if (along < 0) k -= along * 0.1f;
    const float l = (pc - gc0).LengthSquared() * 0.0001f;
    const float m = h * (3.0f * l + 1.0f) / (l + 1.0f);
    ga = (ga + pa * m) / (m + 1.0f);
    // Small sideways gaps are damped heavily: with k near 0 the rate is a twentieth of h, at a gap
    // of 100 units (k = 1) about 0.37 of h, and for large gaps it nears h.
    const float n = h * (k + 0.1f) / (k + 2.0f);
    const zVECTOR3 gc = (gc0 + pc * n) / (n + 1.0f);
    g = ga + gc;
    targetPosition = p;
}

void zCCamTracker::CalcVelocities() {
    const zVECTOR3 d = (inverseCameraMatrix * targetPosition) - (inverseCameraMatrix * lastTargetPosition);
    const float h = frameTime / 0.25f;
    smoothedVelocity = (smoothedVelocity + d * frameTime * h * frameTime) / (h + 1.0f);
    // Both positions go through the same earlier camera matrix, so the camera's own movement does
    // not count as the target's. The result is the distance per frame, not per second.
    lastFrameVelocity = (lastInverseCameraMatrix * targetPosition) - (lastInverseCameraMatrix * lastTargetPosition);
}

// Sets direction bits from the distance moved in one frame, with a wider dead zone in depth than
// sideways or in height. It only adds bits; those already in motionState stay.
void zCCamTracker::ClassifyMotion() {
    const zVECTOR3& v = lastFrameVelocity;
    if (v.x > 1.5f) motionState |= zCAM_TARGET_MOVED_RIGHT;
    if (v.x < -1.5f) motionState |= zCAM_TARGET_MOVED_LEFT;
    if (v.y > 0.5f) motionState |= zCAM_TARGET_MOVED_UP;
    if (v.y < -0.5f) motionState |= zCAM_TARGET_MOVED_DOWN;
    if (v.z > 3.5f) motionState |= zCAM_TARGET_MOVED_FORWARD;
    if (v.z < -3.5f) motionState |= zCAM_TARGET_MOVED_BACKWARD;
    const zVECTOR3 l = lastInverseTargetPose.InverseRigid().GetAxisZ();
    const zVECTOR3 c = targetPose.GetAxisZ();
    // For level unit headings this is the sine of the turn since the last pose, positive to the
    // right; the limit of 0.02 is about 1.1 degrees.
    const float yaw = c.x * l.z - c.z * l.x;
    if (yaw > 0.02f) motionState |= zCAM_TARGET_ROTATED_RIGHT;
    if (yaw < -0.02f) motionState |= zCAM_TARGET_ROTATED_LEFT;
}

void zCCamTracker::SummariseMotion() {
    // Any movement bit cancels the standing bit, and any turn bit cancels the no-rotation bit, so
    // the state never claims both after this call.
    if (motionState & 0x7E) {
        motionState &= ~zCAM_TARGET_STAND;
        motionState |= zCAM_TARGET_MOVED;
    }
    if (motionState & (zCAM_TARGET_ROTATED_LEFT | zCAM_TARGET_ROTATED_RIGHT)) {
        motionState &= ~zCAM_TARGET_ROT_NONE;
        motionState |= zCAM_TARGET_ROTATED;
    }
}

// Keeps three recent good positions per ring. The timer grows only in frames where the position
// passes its check, so a slot is written after more than 0.3 seconds of valid time, not of elapsed
// time.
void zCCamTracker::RecordValidPositions(int kind) {
    auto store = [this](Ring& ring, const zVECTOR3& p) {
        ring.timer += frameTime;
        if (ring.timer > 0.3f) {
            ring.timer = 0;
            ring.points[ring.writeIndex] = p;
            ring.writeIndex = (ring.writeIndex + 1) % 3;
        }
    };
    if (kind == 1) {
        if (search && search->CheckPosition(cameraPosition, 0x14)) store(rings[RING_CAMERA], cameraPosition);
        return;
    }
    zCWorld* world = target ? target->GetHomeWorld() : nullptr;
    // The order must match the ring numbers, since point i goes to ring i.
    const zVECTOR3 points[3] = {headPoint, leftHipPoint, rightHipPoint};
    for (int i = 0; i < 3; ++i) {
        // Without a world there is nothing to block the view, so the point counts as visible.
        bool free = true;
        if (world) {
            if (cameraAI) cameraAI->NoteRay(cameraPosition, points[i] - cameraPosition);
            free = !world->RayCastAnyIgnoring(cameraPosition, points[i] - cameraPosition, target, zCAM_TRACE_FLAGS);
        }
        if (free) store(rings[i], points[i]);
    }
}

void zCCamTracker::AddTrailPoint() {
    // Records on every second call only.
    if (++trailCalls % 2) return;
    // The oldest record goes before a new one is added, so the trail holds at most 51. The rest
    // are renumbered to keep each index equal to its place.
    if (trail.size() > 50) {
        trail.erase(trail.begin());
        for (size_t i = 0; i < trail.size(); ++i) trail[i]->index = static_cast<float>(i);
    }
    auto record = std::make_unique<TrailRecord>();
    record->position = GetShoulderPose().GetPosition();
    record->index = static_cast<float>(trail.size());
    trail.push_back(std::move(record));
}

// Kinds 0 and 2 both read the head ring here, whereas kind 0 in ResetValidPositions covers head
// and hips together.
zVECTOR3 zCCamTracker::GetLastValidPosition(int kind) const {
    int ring;
    switch (kind) {
    case 0:
    case 2: ring = RING_HEAD; break;
    case 1: ring = RING_CAMERA; break;
    case 3: ring = RING_LEFT_HIP; break;
    case 4: ring = RING_RIGHT_HIP; break;
    default: return zVECTOR3(0, 0, 0);
    }
    const Ring& r = rings[ring];
    // writeIndex is the next slot to fill, so the newest entry is the one before it: writeIndex 0
    // gives slot 2, and the entry before that is slot 1.
    const int newest = (r.writeIndex + 2) % 3;
    // An entry stored a moment ago may already be close to the spot that went bad, so the one
    // before it is used until 0.15 seconds of valid time have passed.
    return r.timer > 0.15f ? r.points[newest] : r.points[(newest + 2) % 3];
}

void zCCamTracker::ResetValidPositions(const zVECTOR3& p, int kind) {
    const int first = kind == 0 ? RING_HEAD : RING_CAMERA;
    const int last = kind == 0 ? RING_RIGHT_HIP : RING_CAMERA;
    for (int i = first; i <= last; ++i) {
        // All three slots get p, so GetLastValidPosition returns it whichever slot it picks.
        for (zVECTOR3& point : rings[i].points) point = p;
        rings[i].timer = 0;
        rings[i].writeIndex = 0;
    }
}

zVECTOR3 zCCamTracker::PredictTargetPoint(float seconds) {
    if (frameTime == 0) return rawTargetPoint;
    const zVECTOR3 p = rawTargetPoint + smoothedVelocity / frameTime * seconds;
    if (!search || search->IsLineFree(p, targetPosition)) return p;
    zCWorld* world = target ? target->GetHomeWorld() : nullptr;
    // The hit point is read from the world's last trace report, so no other ray may be cast
    // between the line check and this read.
    return world ? world->GetTraceRayReport().foundIntersection : p;
}

// ---- geometry ---------------------------------------------------------------------------------

zVECTOR3 zCCamTracker::PlaceAtRange(const zVECTOR3& p, float range) const {
    return targetPosition + Guarded(p - targetPosition) * range;
}

// Swings p around the target at unchanged height and level distance, so its elevation and range
// stay the same as well.
zVECTOR3 zCCamTracker::PlaceAtAzimuth(const zVECTOR3& p, float azimuth) const {
    zVECTOR3 d = p - targetPosition;
    const float height = p.y;
    d.y = 0;
    const float h = d.Length();
    const zVECTOR3 forward = Horizontal(targetPose.GetAxisZ());
    const zVECTOR3 right = Horizontal(targetPose.GetAxisX());
    const float theta = (180.0f - azimuth) * 3.14159265f / 180.0f;
    zVECTOR3 result = targetPosition + (right * std::sin(theta) + forward * std::cos(theta)) * h;
    result.y = height;
    return result;
}

// Keeps the distance and the side of p and changes only its angle above the level.
zVECTOR3 zCCamTracker::PlaceAtElevation(const zVECTOR3& p, float elevation) const {
    const float d = (p - targetPosition).Length();
    zVECTOR3 dir = Guarded(p - targetPosition);
    zVECTOR3 source = p;
    // A point straight above or below the target has no side of its own; the camera's azimuth
    // supplies one.
    if (std::fabs(dir.x) < 0.001f && std::fabs(dir.z) < 0.001f && std::fabs(std::fabs(dir.y) - 1.0f) < 0.001f)
        source = PlaceAtAzimuth(targetPosition + Horizontal(cameraPosition - targetPosition) * d, GetCameraAzimuth());
    const zVECTOR3 u = Horizontal(source - targetPosition);
    const float e = elevation * 3.14159265f / 180.0f;
    return targetPosition + (u * std::cos(e) + zVECTOR3(0, 1, 0) * std::sin(e)) * d;
}

zVECTOR3 zCCamTracker::PositionByAngles(float azimuth, float elevation, float range) const {
    // The search asks for hundreds of positions about one pose: its
    // horizontal axes are taken once per pose.
    if (!(axesPose == targetPose)) {
        // The whole matrix is compared, so a mere change of position refreshes the axes too.
        axesPose = targetPose;
        axesForward = Horizontal(targetPose.GetAxisZ());
        axesRight = Horizontal(targetPose.GetAxisX());
    }
    return PositionAbout(azimuth, elevation, range, targetPose.GetPosition(), axesForward, axesRight);
}

float zCCamTracker::GetAzimuth(const zVECTOR3& p) const {
    const zVECTOR3 d = Horizontal(p - targetPosition);
    const zVECTOR3 back = -Horizontal(targetPose.GetAxisZ());
    const zVECTOR3 right = Horizontal(targetPose.GetAxisX());
    const float angle = std::atan2(d * right, d * back) * 180.0f / 3.14159265f;
    // Rounding in the conversion to degrees could step just past 180; the clamp keeps the range.
    return std::clamp(angle, -180.0f, 180.0f);
}

float zCCamTracker::GetElevation(const zVECTOR3& p) const {
    const zVECTOR3 d = p - targetPosition;
    const float h = std::sqrt(d.x * d.x + d.z * d.z);
    // The level distance is never negative, so the result lies between -90 and 90; a point on the
    // target itself gives 0.
    return std::atan2(d.y, h) * 180.0f / 3.14159265f;
}

// ---- poses ---------------------------------------------------------------------------------

zMATRIX4 zCCamTracker::GetShoulderPose() {
    const float sc = cameraAI ? cameraAI->sizeCorrection : 0.0f;
    // Almost overhead: at range 150 the point is about 149 up and 13 behind the target. The size
    // correction lengthens the range.
    const zVECTOR3 p = CalcPositionByAngles(0, 85, 150.0f + sc, targetPose);
    const zVECTOR3 lookAt = targetPosition + targetPose.GetAxisZ() * 200.0f + zVECTOR3(0, 10, 0);
    return LookAlongMatrix(p, Guarded(lookAt - p));
}

zMATRIX4 zCCamTracker::GetFirstPersonPose() {
    zCModel* model = ModelOf(target);
    if (model && model->FindNodeByName("ZS_FPCAM")) {
        zMATRIX4 m = target->GetNodeWorldMatrix(zSTRING("ZS_FPCAM"));
        m.TurnAboutZ(-90.0f);
        // The node gives the rotation and the height, while x and z come from the steadier
        // headPoint.
        zVECTOR3 p(headPoint.x, m.GetPosition().y, headPoint.z);
        if (search) search->PullInFrontOfWall(p, targetPosition, 20.0f);
        m.SetPosition(p);
        return m;
    }
    return LookAlongMatrix(headPoint, targetPose.GetAxisZ());
}

zMATRIX4 zCCamTracker::GetPanicPose() {
    zVECTOR3 d = targetPose.GetAxisZ();
    // Adds the pitch of the desired rotation to the target's heading, seen from the eased camera
    // position.
    d.y += CalcDesiredRotation().GetAxisZ().y;
    return LookAlongMatrix(smoothedCameraPosition, Guarded(d));
}

// The same placement as PositionByAngles, but about any pose, with the axes worked out on each
// call.
zVECTOR3 CalcPositionByAngles(float azimuth, float elevation, float range, const zMATRIX4& pose) {
    return PositionAbout(azimuth, elevation, range, pose.GetPosition(), Horizontal(pose.GetAxisZ()),
                         Horizontal(pose.GetAxisX()));
}
