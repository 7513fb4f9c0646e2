// Effect movement: the trajectory built from origin and target, and the
// per-frame step along it (by speed, eased, or homing as a missile).
#include "engine/foundation/zRand.h"
#include "engine/render/zCamera.h"
#include "engine/render/zDecal.h"
#include "engine/sky/zParticle.h"
#include "engine/sky/zPolyStrip.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zWorld.h"
#include "game/magic/oVisualFX.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegToRad = kPi / 180.0f;

float Random01() { return static_cast<float>(zRand()) / static_cast<float>(zRAND_MAX); }

// A zero vector comes back as zero instead of causing a division by zero, so callers that need a
// real direction test the length first.
zVECTOR3 Unit(const zVECTOR3& v) {
    const float length = v.Length();
    return length > 0.0f ? v * (1.0f / length) : zVECTOR3(0, 0, 0);
}

// The point at distance d from o: azimuth a and elevation e (radians)
// turned from the horizontal forward f and right r.
zVECTOR3 PointByAngles(const zVECTOR3& o, const zVECTOR3& f, const zVECTOR3& r, float a, float e, float d) {
    // An angle of 0 points against f, so callers either pass 180 degrees for straight ahead or
    // hand in a negated forward vector.
    zVECTOR3 p = o - f * (std::cos(a) * d) + r * (std::sin(a) * d);
    p.y = o.y;
    const zVECTOR3 h = Unit(p - o);
    zVECTOR3 u = zVECTOR3(0, 1, 0) - h * h.y;
    u = Unit(u);
    // With d = 100 and e = 30 degrees, the point lies about 86.6 out along the ground and 50 up.
    return o + h * (std::cos(e) * d) + u * (std::sin(e) * d);
}

}  // namespace

zVECTOR3 oCVisualFX::InventTargetPoint(const zMATRIX4& originPose) const {
    using L = oTVisualFXLayout;
    const zVECTOR3 o = originPose.GetPosition();
    zVECTOR3 f = originPose.GetAxisZ();
    // The forward axis is flattened unless it points straight up or down, where flattening would
    // leave nothing.
    if (!(f.x == 0.0f && f.z == 0.0f)) f.y = 0.0f;
    f = Unit(f);
    zVECTOR3 r = originPose.GetAxisX();
    r.y = 0.0f;
    r = Unit(r);
    // The script's range is scaled by 100: a value of 20 puts the point 2000 world units away.
    const float d = block.GetFloat(L::EMTRJTARGETRANGE) * 100.0f;
    // Azimuth 0 becomes 180 degrees, which PointByAngles turns into straight ahead; azimuth 90
    // stays 90 and lies on the side of the right axis.
    const float a = (180.0f - block.GetFloat(L::EMTRJTARGETAZIMUTH)) * kDegToRad;
    // The added full turn does not change the sine or cosine.
    const float e = (block.GetFloat(L::EMTRJTARGETELEVATION) + 360.0f) * kDegToRad;
    return PointByAngles(o, f, r, a, e, d);
}

// Builds the path anew, or with a non-zero argument just moves its last key to the target's
// present place. The target pose comes from the first source available: the target object, a
// stored position, the origin (with an invented point if a range is set), or the effect itself. A
// stored position of (0, 0, 0) counts as none.
void oCVisualFX::CalcTrajectory(const int* moveLastKeyOnly) {
    using L = oTVisualFXLayout;
    // Uses origin without a test, so it may be called only where origin is known to be set.
    auto originPose = [&]() {
        const zSTRING node = block.GetString(L::EMTRJORIGINNODE_S).Upper();
        return node.empty() ? origin->GetEffectiveMatrix() : origin->GetNodeWorldMatrix(node);
    };
    zMATRIX4 t = zMATRIX4::Identity;
    if (target) {
        const zSTRING node = block.GetString(L::EMTRJTARGETNODE_S).Upper();
        t = node.empty() ? target->GetEffectiveMatrix() : target->GetNodeWorldMatrix(node);
    } else if (!(targetPos.x == 0.0f && targetPos.y == 0.0f && targetPos.z == 0.0f)) {
        t.SetPosition(targetPos);
    } else if (origin) {
        t = originPose();
        if (block.GetFloat(L::EMTRJTARGETRANGE) != 0.0f) t.SetPosition(InventTargetPoint(t));
    } else {
        t = GetEffectiveMatrix();
    }
    // With no keys there is no last key to move, so the call falls through to a full build.
    if (moveLastKeyOnly && *moveLastKeyOnly && trajectory.GetNumKeys() > 0) {
        trajectory.SetKeyPose(trajectory.GetNumKeys() - 1, t);
        trajectory.RecalcSpline();
        return;
    }
    trajectory.Clear();
    trajectory.SetLength(0.0f);
    // Without an origin the path stays empty, because the old keys have been cleared by now.
    if (!origin) return;
    const zMATRIX4 o = originPose();
    if ((trajectoryFlags & TRJ_FOLLOW) && followIndex == -1) {
        // All entries start at the origin so that the first averages do not pull the effect
        // towards the world's zero point. An index of -1 marks the ring as unfilled, so this
        // happens once.
        for (zVECTOR3& entry : followRing) entry = o.GetPosition();
        followIndex = 0;
    }
    zVECTOR3 goal = t.GetPosition();
    if (targetList.size() == 1) {
        trajectory.AddKey(targetList[0]->GetEffectiveMatrix());
    } else if (targetList.size() > 1) {
        // Each key but the last faces the next target; the last has no successor and takes its
        // target's own pose.
        for (size_t i = 0; i + 1 < targetList.size(); ++i) {
            const zVECTOR3 from = targetList[i]->GetWorldPos();
            trajectory.AddKey(oPoseFromPositionAndDirection(from, Unit(targetList[i + 1]->GetWorldPos() - from)));
        }
        trajectory.AddKey(targetList.back()->GetEffectiveMatrix());
    } else {
        const bool projectile = IsProjectile() || (GetCollObjectKind() == &zCCollObjectProjectile::kind);
        if (projectile && target && target != origin && target->GetWorldPos() != o.GetPosition()) {
            // The path of a projectile runs 1000 units beyond the target: one that is 500 away
            // gives a goal at 1500, so the flight does not end at the target's own position.
            goal = goal + Unit(goal - o.GetPosition()) * 1000.0f;
            t.SetPosition(goal);
        }
        if ((trajectoryFlags & TRJ_TARGET) && (trajectoryFlags & TRJ_RANDOM)) {
            BuildRandomPath(o.GetPosition(), goal);
        } else if (trajectoryFlags & TRJ_TARGET) {
            trajectory.AddKey(o);
            const zVECTOR3 dir = goal - o.GetPosition();
            // If start and goal coincide there is no direction to face, and the target pose is
            // used as it is.
            trajectory.AddKey(dir.LengthSquared() > 0.0f ? oPoseFromPositionAndDirection(goal, Unit(dir)) : t);
        } else {
            trajectory.AddKey(o);
        }
    }
    trajectory.Calc(trajectoryFlags);
    if ((flags & FX_DRAW_ALONG_TRJ) && zDYNAMIC_CAST<zCPolyStrip>(GetVisual())) RebuildStripAlongTrajectory();
    if (zCParticleFX* pfx = GetParticleVisual()) {
        zTPFXEmitterDef* def = pfx->GetEmitter();
        if (def && def->dirMode == zPFX_DIR_TARGET && def->dirFrame == zPFX_FRAME_WORLD &&
            def->targetInObjectFrame == 0) {
            def->targetPoint = goal;
            // The lifetime is set so that particles at average speed just cover the way: 600 units
            // at a speed of 0.3 give 2000.
            if (def->speedAverage != 0.0f) def->lifeAverage = (goal - o.GetPosition()).Length() / def->speedAverage;
        }
    }
}

// Scatters keys around the straight line from s to g. The centre c advances along that line while
// p is thrown off it by random angles, so the deviations do not add up and the path keeps heading
// for g.
void oCVisualFX::BuildRandomPath(const zVECTOR3& s, const zVECTOR3& g) {
    using L = oTVisualFXLayout;
    // With 3 keys, a variation of 2 and a draw of 0.5, n is 4 + 1 = 5.
    int n = static_cast<int>(Random01() * static_cast<float>(block.GetInt(L::EMTRJNUMKEYSVAR)) +
                             static_cast<float>(block.GetInt(L::EMTRJNUMKEYS))) +
            1;
    const zVECTOR3 span = g - s;
    const float estimate = span.LengthEstimate();
    // Longer paths get more keys: an estimate of 820 multiplies n by 8, so 5 becomes 40. The cap
    // of 4000 limits the factor to 40.
    if (estimate > 100.0f) n *= static_cast<int>(std::lround(std::min(estimate, 4000.0f) * 0.01f));
    // The lower bound protects the division below, the upper one limits the number of keys.
    n = std::clamp(n, 1, 4096);
    const float m = estimate / static_cast<float>(n);
    const float limit = span.LengthSquared();
    zVECTOR3 f = span;
    if (!(f.x == 0.0f && f.z == 0.0f)) f.y = 0.0f;
    f = Unit(f);
    const zVECTOR3 r = Unit(zVECTOR3(f.z, 0.0f, -f.x));
    const zVECTOR3 along = Unit(span);
    zVECTOR3 c = s;
    zVECTOR3 q = s;
    for (int i = 0; i < n; ++i) {
        const float step = Random01() * block.GetFloat(L::EMTRJKEYDISTVAR) + m;
        // The draw is spread evenly to both sides: a variation of 30 and a draw of 0.75 give +15
        // degrees.
        const float de = (Random01() - 0.5f) * 2.0f * block.GetFloat(L::EMTRJELEVATIONVAR);
        const float da = (Random01() - 0.5f) * 2.0f * block.GetFloat(L::EMTRJAZIMUTHVAR);
        // The forward vector is negated because PointByAngles goes against it at angle 0.
        const zVECTOR3 p = PointByAngles(c, -f, r, da * kDegToRad, de * kDegToRad, step);
        c = c + along * step;
        // The random part only lengthens steps when the variation is positive, so the centre can
        // reach the goal before n steps are done; stopping here avoids keys beyond it.
        if ((c - s).LengthSquared() >= limit) break;
        trajectory.AddKey(oPoseFromPositionAndDirection(q, Unit(p - q)));
        q = p;
    }
    const zVECTOR3 last = g - q;
    zMATRIX4 end = zMATRIX4::Identity;
    end.SetPosition(g);
    trajectory.AddKey(last.LengthSquared() > 0.0f ? oPoseFromPositionAndDirection(g, Unit(last)) : end);
}

void oCVisualFX::TurnDecalToCamera() {
    zCViewCamera* cam = zCViewCamera::activeCam;
    zCVob* camVob = cam ? cam->GetCameraVob() : nullptr;
    if (!camVob) return;
    const zVECTOR3 pos =
        GetEffectiveMatrix().GetPosition() + GetEffectiveMatrix().GetAxisZ() * 50.0f + zVECTOR3(0, 10, 0);
    const zVECTOR3 at = Unit(camVob->GetWorldPos() - pos);
    zVECTOR3 right = CrossProduct(at, camVob->GetEffectiveMatrix().GetAxisY());
    right.y = 0.0f;
    // Looking along the camera's up axis leaves no sideways direction, so a tiny vector stands in
    // to keep the axis from being zero.
    right = right.LengthSquared() > 0.0f ? Unit(right) : zVECTOR3(0.000001f, 0, 0);
    zMATRIX4 pose = zMATRIX4::Identity;
    pose.SetAxisZ(at);
    pose.SetAxisX(right);
    pose.SetAxisY(CrossProduct(at, right));
    pose.SetPosition(pos);
    SetWorldMatrix(pose);
}

// Moves the effect by one frame. Poses are requested between StartMovementPhase and
// FinishMovementPhase; one movement branch is chosen from the flags, then following, self rotation
// and camera facing adjust its result. Ending the effect is merely noted on the way and carried
// out after the phase is finished.
void oCVisualFX::DoMovements() {
    using L = oTVisualFXLayout;
    const float dt = frameTime;
    const zVECTOR3 lastPos = GetWorldPos();
    StartMovementPhase();
    // Inside the phase the pose asked for so far.
    auto current = [this] { return GetEffectiveMatrix().GetPosition(); };
    // In these cases the path must not set the orientation: it would overwrite the self rotation,
    // the decal's turn to the camera or the frame in which the emitter aims.
    bool positionOnly =
        !(selfRotation.x == 0.0f && selfRotation.y == 0.0f && selfRotation.z == 0.0f) || IsDecalVisual();
    if (zCParticleFX* pfx = GetParticleVisual())
        if (zTPFXEmitterDef* def = pfx->GetEmitter())
            if (def->dirMode == zPFX_DIR_TARGET && def->dirFrame == zPFX_FRAME_OBJECT) positionOnly = true;
    auto place = [&](const zMATRIX4& pose) {
        if (positionOnly) SetWorldPos(pose.GetPosition());
        else SetWorldMatrix(pose);
    };
    const float drift = block.GetFloat(L::EMFLYDRIFT);
    const float speed = block.GetFloat(L::EMTRJSPEED);
    bool endRequested = false;
    // The end of the path: true when the effect is to end.
    auto atEnd = [&](float& value, float high) {
        // On a path of 1000, a value of 1010 is cut to 1000. Then mode 1 goes back to 0, mode 2
        // turns round, mode 3 stays there and any other mode ends the effect. Running below 0 is
        // handled the same way.
        if (value >= 0.0f && value <= high) return false;
        value = std::clamp(value, 0.0f, high);
        switch (loopMode) {
        case 1: value = 0.0f; return false;
        case 2: directionSign = -directionSign; return false;
        case 3: return false;
        default: return true;
        }
    };
    if (flags & FX_SUBEFFECT) {
        // A sub-effect takes its parent's pose; one that is its own parent has nothing to follow
        // and can only drift.
        if (parent != this) place(parent->GetEffectiveMatrix());
        else if (trajectoryFlags == 0) SetWorldPos(current() + zVECTOR3(0, drift * dt, 0));
    } else if (trajectoryFlags & TRJ_FIXED) {
        if (origin) {
            const zSTRING node = block.GetString(L::EMTRJORIGINNODE_S).Upper();
            place(node.empty() ? origin->GetEffectiveMatrix() : origin->GetNodeWorldMatrix(node));
        }
    } else if (trajectoryFlags == 0) {
        SetWorldPos(current() + zVECTOR3(0, drift * dt, 0));
    } else if (trajectoryFlags & TRJ_MISSILE) {
        // The keys drift too, since the first one serves as the restart point and, without an
        // origin, as the start for the arrival test.
        if (drift != 0.0f) trajectory.ShiftKeys(zVECTOR3(0, drift * dt, 0));
        zVECTOR3 aim = targetPos;
        if (target) {
            aim = target->GetWorldPos();
        } else if ((targetPos.x == 0.0f && targetPos.y == 0.0f && targetPos.z == 0.0f) ||
                   (trajectoryFlags & TRJ_FOLLOW)) {
            if (origin) aim = InventTargetPoint(origin->GetEffectiveMatrix());
            // The invented point is stored, so a non-zero one is kept on later frames; with
            // TRJ_FOLLOW it is invented again each frame.
            targetPos = aim;
        }
        const zVECTOR3 pos = current();
        SetWorldPos(pos + Unit(aim - pos) * (speed * dt * directionSign));
        const zVECTOR3 from = origin ? origin->GetWorldPos() : trajectory.GetKeyPose(0).GetPosition();
        // The aim counts as reached once the effect is at least as far from the start as the aim
        // is. A step rarely lands exactly on the aim, so equality would not do.
        if ((aim - from).LengthSquared() <= (current() - from).LengthSquared()) {
            switch (loopMode) {
            case 1:
                if (trajectory.GetNumKeys() > 0) SetWorldPos(trajectory.GetKeyPose(0).GetPosition());
                break;
            case 2: directionSign = -directionSign; break;
            case 3: break;
            default: endRequested = true;
            }
        }
    } else {
        if (drift != 0.0f) trajectory.ShiftKeys(zVECTOR3(0, drift * dt, 0));
        if (ease == 1) {
            // Here the speed value is the duration of the whole path: with dt 20 and a value of
            // 1000, progress grows by 0.02 and takes 50 frames. A value of 0 leaves progress where
            // it is.
            if (speed > 0.0f) easeProgress += dt / speed * directionSign;
            endRequested = atEnd(easeProgress, 1.0f);
            // The sine starts and ends slowly: progress 0.25 gives about 0.15, 0.5 gives 0.5 and 1
            // gives 1.
            const float q = (std::sin(easeProgress * kPi - kPi / 2.0f) + 1.0f) / 2.0f;
            place(trajectory.HasSpline() ? trajectory.EvaluateSpline(q)
                                         : trajectory.Interpolate(trajectory.GetLength() * q));
        } else {
            // "LINEAR", and "EXP", which has no curve of its own, move by speed.
            distance += speed * dt * directionSign;
            // The distance has to be clamped or wrapped before the pose is read from it.
            endRequested = atEnd(distance, trajectory.GetLength());
            place(trajectory.Interpolate(distance));
        }
    }
    if ((trajectoryFlags & TRJ_FOLLOW) && followIndex >= 0) {
        // After a blocked frame the sample continues from the ring's entry and not from the
        // effect's own position.
        zVECTOR3 sample = followPulledBack ? followRing[followIndex] : current();
        zCWorld* world = GetHomeWorld();
        // The ray is cast on two frames out of three; on the third the sample is taken without a
        // test.
        if (world && world->GetFrameCounter() % 3 != 0) {
            const zVECTOR3 start = trajectory.GetNumKeys() > 0 ? trajectory.GetKeyPose(0).GetPosition() : sample;
            if (world->RayCastNearestIgnoring(start, sample - start, origin, 0x901)) {
                // A blocked sample is pulled back to 60 percent of the way: a hit 100 units from
                // the start gives 60.
                sample = start + (world->GetTraceRayReport().foundIntersection - start) * 0.6f;
                followPulledBack = true;
            } else {
                followPulledBack = false;
            }
        }
        followRing[followIndex] = sample;
        followIndex = (followIndex + 1) % 10;
        zVECTOR3 mean(0, 0, 0);
        for (const zVECTOR3& entry : followRing) mean += entry;
        // The effect is placed at the mean of the last ten samples, which smooths its motion and
        // makes it lag behind.
        SetWorldPos(mean * 0.1f);
    }
    retargetTimer += dt;
    if ((flags & FX_DRAW_ALONG_TRJ) && !zDYNAMIC_CAST<zCPolyStrip>(GetVisual())) trajectory.Draw();
    SetDrawBBox3D(showBBoxes);
    // Rotation comes after placing, which in this case has set just the position, so the turns
    // build up from frame to frame.
    if (positionOnly) {
        TurnLocalX(selfRotation.x * dt);
        TurnLocalY(selfRotation.y * dt);
        TurnLocalZ(selfRotation.z * dt);
    }
    if (IsDecalVisual()) TurnDecalToCamera();
    zCWorld* before = GetHomeWorld();
    // The extra reference keeps this object alive if finishing the movement drops another one; the
    // members below are still needed, so Release comes last.
    AddReference();
    FinishMovementPhase();
    // If the effect has left or changed its world during the movement, the rest of the update is
    // skipped.
    if (GetHomeWorld() == before && before) {
        if (earthquake) earthquake->SetWorldPos(GetWorldPos());
        if (screenFX) screenFX->SetWorldPos(GetWorldPos());
        // After a collision the direction stays as it was on the last frame before the flag was
        // set.
        if (!(flags & FX_COLLIDED)) {
            const zVECTOR3 moved = GetWorldPos() - lastPos;
            moveDirection = moved.LengthSquared() > 0.0f ? Unit(moved) : zVECTOR3(0.000001f, 0, 0);
        }
        if (endRequested) Stop(1);
    }
    Release();
}
