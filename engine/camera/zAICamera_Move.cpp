// Camera movement: the tracker moves the camera vob by a move request, places
// it after a teleport and closes the frame.
#include "engine/camera/zAICamera.h"
#include "engine/camera/zAICamera_Core.h"
#include "engine/render/zCamera.h"
#include "engine/ui/zInput.h"
#include "engine/world/zVob.h"

#include <algorithm>
#include <cmath>

namespace {

zQUATERNION QuaternionOf(const zMATRIX4& m) {
    zQUATERNION q;
    q.FromMatrix(m);
    q.Normalize();
    return q;
}

zMATRIX4 AxisRotation(const zVECTOR3& axis, float degrees) {
    zMATRIX4 m = zMATRIX4::Identity;
    m.SetToAxisRotation(axis, degrees);
    return m;
}

// The ratio a / b limited to |limit| with the limit's sign kept.
float ScaledOffset(float a, float b, float offset) {
    // With b = 20 and offset = 8, a = 10 gives 4, a = -10 gives -4, and a = 40 gives 16, which is
    // cut to 8. b must not be 0; both callers check that first.
    float x = a / b * offset;
    const float limit = std::fabs(offset);
    return std::clamp(x, -limit, limit);
}

bool IsFinite(const zMATRIX4& m) {
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace

// Works in stages: correct the destination, derive a speed, place the camera, then turn it. The
// destination and the kind are local copies, so corrections made here do not alter the request.
void zCCamTracker::MoveCamera(zTCamMoveRequest& request) {
    const float t = frameTime;
    const zVECTOR3 from = request.fromPosition;
    zVECTOR3 to = request.toPosition;
    int kind = request.kind;
    const zVECTOR3 head = headPoint;
    const zVECTOR3 t0 = targetPosition;
    // Only look-at moves are rerouted. If the straight path is blocked, the camera heads for a
    // point that has a free line to both ends, trying the head, the target position and the last
    // valid position in turn; if none fits, it jumps. If the path is free but the target is hidden
    // from the destination, the last valid position is tried first and a jump to the head is the
    // last resort.
    if (kind == zCAM_MOVE_LOOK_AT && from != to && search) {
        const zVECTOR3 last = GetLastValidPosition(0);
        if (!search->IsLineFree(from, to)) {
            if (search->IsLineFree(head, from) && search->IsLineFree(head, to)) to = head;
            else if (search->IsLineFree(t0, from) && search->IsLineFree(t0, to)) to = t0;
            else if (search->IsLineFree(last, from) && search->IsLineFree(last, to)) to = last;
            else kind = zCAM_MOVE_JUMP;
        } else if (!search->IsLineFree(t0, to)) {
            if (search->IsLineFree(from, last) && search->IsLineFree(last, to)) to = last;
            else if (search->IsLineFree(from, t0) && search->IsLineFree(t0, to)) to = t0;
            else {
                to = head;
                kind = zCAM_MOVE_JUMP;
            }
        }
    }
    const bool jump = kind == zCAM_MOVE_JUMP || kind == zCAM_MOVE_JUMP_ROTATION;
    if (!jump && mouseLook && (to - from).Length() > 250.0f) to = from + (to - from).NormalizeGuarded() * 250.0f;
    const bool visible = !search || search->IsLineFree(from, t0);
    // The distance becomes a factor p from 0 to 1, full at 500 units. At 250 units d is 2.5, p is
    // 0.5 and the mouse factor e is 0.65.
    const float d = std::clamp((from - to).Length() * 0.01f, 0.0f, 5.0f);
    const float p = d * 0.2f;
    const float e = 0.3f + 0.7f * p;
    const float s = request.moveSpeed;
    const bool firstPerson = cameraAI && cameraAI->InMode(zCAMMODE_FIRSTPERSON);
    float speed;
    if (!mouseLook && !firstPerson) {
        // A hidden target gets the larger multiplier. With s = 5 and p = 0.5 a visible target
        // gives (5 + 0.5 * 5) * 2 = 15, in melee or magic mode (5 + 0.5 * 20) * 2 = 30, and a
        // hidden one (5 + 0.5 * 5) * 3 = 22.5.
        if (visible) {
            const bool fast = cameraAI && (cameraAI->InMode(zCAMMODE_MELEE) || cameraAI->InMode(zCAMMODE_MAGIC));
            const float dd = fast ? std::max(s + 20.0f, 10.0f) : std::max(s, 10.0f);
            speed = (s + p * (dd - s)) * 2.0f;
        } else {
            const float dd = std::min(s + 10.0f, 30.0f);
            speed = (s + p * (dd - s)) * 3.0f;
        }
    } else {
        float sx = 0, sy = 0;
        // Without an input object the scale stays 0, so the speed is 0 and the camera holds its
        // position.
        if (zinput) zinput->GetMouseScale(sx, sy);
        speed = s * sx * e;
    }
    // The limit of 1 keeps a long frame from carrying the camera past its destination.
    const float f = jump ? 1.0f : std::clamp(speed * t, 0.0f, 1.0f);
    zVECTOR3 n;
    if (jump) {
        n = to;
    } else if (mouseLook || firstPerson) {
        n = from + (to - from) * f;
    } else {
        const zVECTOR3 pos = from + (to - from) * f;
        zVECTOR3 sm = smoothedCameraPosition;
        const float q = (pos - sm).LengthSquared() * 0.00001f;
        // The second factor grows from 1 towards 4 with the squared gap, so a camera that lags far
        // behind catches up faster. At a gap of about 316 units q is 1 and the factor is 2.5.
        const float k = (t / (static_cast<float>(cameraInertia) * 0.025f)) * ((4.0f * q + 1.0f) / (q + 1.0f));
        // A weighted mean of the old smoothed position and the new one, so it cannot overshoot: k
        // = 1 lands halfway.
        sm = (sm + pos * k) / (k + 1.0f);
        cameraPosition = pos;
        n = sm;
        // Smoothing can leave the camera in or too near a wall that pos itself clears, so the
        // smoothed point is pulled back towards pos.
        if (search) search->PullInFrontOfWall(n, pos, 20.0f);
    }
    // Both members take the final point, so the next smoothing step starts from where the camera
    // really is.
    cameraPosition = smoothedCameraPosition = n;
    if (motionState & zCAM_TARGET_TELEPORTED) ResetValidPositions(n, 1);
    if (!cameraVob) return;
    if (search) search->AdjustNearClip(n);
    const float r = jump ? 1.0f : std::clamp(request.turnSpeed * t, 0.0f, 1.0f);
    const zMATRIX4 current = cameraVob->GetEffectiveMatrix();
    zMATRIX4 m;
    // The rotation kinds turn towards the pose in the request; the other kinds ignore it and turn
    // towards the target.
    if (kind == zCAM_MOVE_ROTATION || kind == zCAM_MOVE_JUMP_ROTATION) {
        zQUATERNION q;
        q.InterpolateSpherical(r, QuaternionOf(current), request.toRotation);
        smootherB.AddRotation(q);
        m = smootherB.GetSmoothedPose();
    } else {
        zMATRIX4 a;
        // Rebuilds the previous view relative to the target from the lookOffset that FinishFrame
        // stored, then blends towards the desired rotation. Where camera and target coincide there
        // is no direction to look along, so the target's pose stands in.
        if (cameraPosition == targetPosition) a = targetPose;
        else a = LookAlongMatrix(cameraPosition, (targetPosition - cameraPosition).NormalizeGuarded()) * lookOffset;
        const zMATRIX4 b = CalcDesiredRotation();
        zQUATERNION q;
        q.InterpolateSpherical(r, QuaternionOf(a), QuaternionOf(b));
        q.Normalize();
        smootherB.AddRotation(q);
        m = smootherB.GetSmoothedPose();
        if (firstPerson && target) m = target->trafoOSToWS;
    }
    m.SetPosition(n);
    // Levels the horizon: the right axis is flattened, and up is recomputed from it and turned
    // over if it points down.
    zVECTOR3 right = m.GetAxisX();
    right.y = 0;
    right.NormalizeGuarded();
    m.SetAxisX(right);
    zVECTOR3 up = CrossProduct(m.GetAxisZ(), right);
    if (up.y < 0) up = -up;
    m.SetAxisY(up);
    m.RebuildOrthonormal();
    cameraVob->SetLocalMatrix(m);
    // Comes after the levelling and the matrix assignment, so the pitch is added to the finished
    // pose.
    if (firstPerson && cameraAI) cameraVob->TurnLocalX(cameraAI->mode.pitchOffset);
}

// Looks from the camera at the target and adds the mode's offsets. On a teleport the camera keeps
// its present orientation.
zMATRIX4 zCCamTracker::CalcDesiredRotation() {
    if (motionState & zCAM_TARGET_TELEPORTED) return cameraVob ? cameraVob->GetEffectiveMatrix() : zMATRIX4::Identity;
    if (cameraPosition == targetPosition) return targetPose;
    zMATRIX4 r = LookAlongMatrix(cameraPosition, (targetPosition - cameraPosition).NormalizeGuarded());
    if (!cameraAI) return r;
    const zTCamMode& mode = cameraAI->mode;
    float x = mode.pitchOffset;
    // In normal and run mode the pitch offset fades with the actual elevation: ideal 20, offset 8
    // and a camera at 10 give 4.
    if (!mouseLook && mode.idealElevation != 0 && (cameraAI->InMode(zCAMMODE_NORMAL) || cameraAI->InMode(zCAMMODE_RUN)))
        x = ScaledOffset(GetCameraElevation(), mode.idealElevation, mode.pitchOffset);
    const float y =
        mode.idealAzimuth == 0 ? mode.yawOffset : ScaledOffset(GetCameraAzimuth(), mode.idealAzimuth, mode.yawOffset);
    r = r * AxisRotation(zVECTOR3(1, 0, 0), -x);
    // Yaw is multiplied from the left and so turns about the world's vertical axis, while pitch
    // and roll turn about the view's own axes.
    r = AxisRotation(zVECTOR3(0, 1, 0), -y) * r;
    r = r * AxisRotation(zVECTOR3(0, 0, 1), -mode.rollOffset);
    return r;
}

// The target points, poses and velocities must be refreshed before the ideal position is computed,
// or it would be derived from the place the target has left. If the target is visible from the
// ideal position the camera jumps there; otherwise a search picks the place.
void zCCamTracker::HandleTeleport() {
    if (!cameraVob || cameraVob->GetSleeping() || zCAICamera::keyframedCameraPlaying) return;
    if (!zCViewCamera::activeCam || !zCViewCamera::activeCam->GetCameraVob()) return;
    if (!(motionState & zCAM_TARGET_TELEPORTED) || !target || !cameraAI) return;
    const zVECTOR3 p = target->GetWorldPos();
    inertiaTarget = targetPosition = rawTargetPoint = p;
    ResetValidPositions(p, 0);
    CalcPlayerPose();
    CalcVelocities();
    cameraAI->CalcIdealPosition();
    zTCamMoveRequest& req = *zTCamMoveRequest::Instance();
    const zVECTOR3 ideal = cameraAI->GetIdealPosition();
    if (!search || search->CheckPosition(ideal, 4)) {
        req.fromPosition = cameraVob->GetEffectiveMatrix().GetPosition();
        req.toPosition = ideal;
        req.kind = zCAM_MOVE_JUMP;
        req.moveSpeed = cameraAI->mode.moveSpeed;
        req.turnSpeed = cameraAI->mode.turnSpeed;
        req.fromRotation = QuaternionOf(cameraVob->GetEffectiveMatrix());
        req.toRotation = req.fromRotation;
        MoveCamera(req);
    } else {
        zTSearchParams params;
        params.testFlags = 0x16;
        params.kind = 0x40000;
        params.minVisibility = 16;
        params.minScore = 1.0f;
        if (search->FindEvasion(params)) {
            // FindEvasion has filled the shared request. Its kind is turned into a jump, so the
            // camera does not glide across the distance of the teleport.
            req.kind = req.kind == zCAM_MOVE_ROTATION ? zCAM_MOVE_JUMP_ROTATION : zCAM_MOVE_JUMP;
            MoveCamera(req);
        }
    }
    cameraAI->camUnderwater = 0;
    cameraAI->UpdateUnderwaterState();
}

// Must come last in the frame: it saves the current values as the previous ones and clears the
// motion flags that the other methods read.
void zCCamTracker::FinishFrame() {
    lastSmoothedTargetPoint = smoothedTargetPoint;
    lastTargetPosition = targetPosition;
    lastRawTargetPoint = rawTargetPoint;
    lastInverseTargetPose = inverseTargetPose;
    lastCameraDistance = (cameraPosition - targetPosition).Length();
    if (cameraVob) {
        const zMATRIX4 m = cameraVob->GetEffectiveMatrix();
        cameraPosition = m.GetPosition();
        const bool firstPerson = cameraAI && cameraAI->InMode(zCAMMODE_FIRSTPERSON);
        // Stores the rotation that leads from the plain look-at matrix to the real camera pose, so
        // that look * lookOffset gives the pose back in MoveCamera.
        if (cameraPosition != targetPosition && !firstPerson && !(motionState & zCAM_TARGET_TELEPORTED))
            lookOffset =
                LookAlongMatrix(cameraPosition, (targetPosition - cameraPosition).NormalizeGuarded()).InverseGeneral() *
                m;
        else lookOffset = zMATRIX4::Identity;
        lookOffset.SetPosition(zVECTOR3(0, 0, 0));
        lastInverseCameraMatrix = m.InverseGeneral();
        // A single NaN or infinity would spread through each later blend, so the last finite
        // matrix is restored. It is written directly to the world matrix if setting the local one
        // does not reproduce it.
        if (!IsFinite(m)) {
            cameraVob->SetLocalMatrix(lastGoodCameraMatrix);
            if (cameraVob->GetEffectiveMatrix() != lastGoodCameraMatrix) cameraVob->trafoOSToWS = lastGoodCameraMatrix;
        } else {
            lastGoodCameraMatrix = m;
        }
    }
    motionState = zCAM_TARGET_STAND | zCAM_TARGET_ROT_NONE;
}
