// The frame step of the character movement base: measuring, the collision
// object's settings, falls and landing, slides, the lean and the ground
// alignment.
#include "engine/foundation/zRand.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMaterial.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zAIPlayer.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Carries a character through one frame, with PrepareFrame as the driver. UpdateSurroundings turns
// the requested movement state into the current one, derives heights and water level from the
// model and the collision object, and then runs the settings, contact, fall and slide steps in
// that order, since later ones read what earlier ones set. Lean, water current and ground
// alignment follow. Whether the rigid body is enabled and in slide mode is the state these steps
// share: it tells walking, falling and sliding apart.
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kRadToDeg = 180.0f / kPi;
// Objects with dynamic collision only, nearest hit, normals, no characters.
constexpr int kAlignRayFlags = 0x08A1;

// Angle in radians between the normal and the up axis.
float SlopeOfNormal(const zVECTOR3& normal) { return std::acos(std::clamp(normal.y, -1.0f, 1.0f)); }

// Contact bits of the collision object: wall probes (first byte) and the
// level test (second byte).
constexpr uint8_t kSoftAnyWall = 0x0F;
// Contact takes bits 0 to 4 and blocking bits 0 and 5. Only bit 0 is in both, so a frame can have
// one without the other.
constexpr uint8_t kHardContact = 0x1F;
constexpr uint8_t kHardBlocking = 0x21;

}  // namespace

void zCAIPlayer::PrepareFrame(zCVob* host) {
    // Compares the class descriptor itself, so a visual of a class derived from the model is
    // refused too.
    if (!host || !host->GetVisual() || host->GetVisual()->GetClassDescriptor() != zCModel::GetStaticClassDef()) return;
    if (host != vob) BindVob(host);
    zCModel* m = GetModel();
    if (!m) return;
    // Has to come before the rest: the lean, the current and the alignment below use the states
    // and heights it sets.
    UpdateSurroundings();
    UpdateTilt();

    // The current of the water carries a swimming character.
    zCCollObjectCharacter* coll = GetCharColl();
    if (waterLevel == zWATER_SWIM && (moveState == zMOVE_SWIM || moveState == zMOVE_DIVE) && coll &&
        coll->spatialState.waterPoly) {
        zCPolygon* water = coll->spatialState.waterPoly;
        if (const zCMaterial* material = water->GetMaterial()) {
            const zVECTOR3 flow = material->GetTexAniVelocity(*water);
            // The flow is a speed per millisecond, so the shift grows with the frame time.
            if (flow.LengthSquared() > 0.0f) vob->ShiftWorldPos(flow * ztimer.frameMillis);
        }
        anisWithoutRootMotion = false;
    }

    AlignToGround();

    // Only a request: moveState turns to air when UpdateSurroundings runs in the next frame.
    if (vob->GetPhysicsEnabled() || m->IsFlying()) nextMoveState = zMOVE_AIR;
    if (moveState != zMOVE_AIR) {
        // Outside the air state the start height keeps following the character, so a fall is
        // measured from the last height before it. Starting at 500 and now at 200 gives a distance
        // of 300; a slide does not add to it.
        fallStartY = position.y;
        fallDistY = 0.0f;
    }
    if (vob->GetPhysicsEnabled() && !vob->GetPhysicsBody()->IsSliding()) fallDistY = fallStartY - position.y;
    if (coll) {
        // ConfigureCollObject has already set this bit in this frame, but the water current above
        // may have changed the flag since, so the bit is written again.
        if (anisWithoutRootMotion) coll->config &= static_cast<uint8_t>(~zAIPLAYER_OPT_ROOT_MOTION);
        else coll->config |= zAIPLAYER_OPT_ROOT_MOTION;
    }
}

void zCAIPlayer::UpdateSurroundings() {
    if (!vob) return;
    // The host may have changed worlds since it was bound.
    world = vob->GetHomeWorld();
    zCCollObjectCharacter* coll = GetCharColl();
    // The floor and water heights are read from this state below, so a stale one is brought up to
    // date first.
    if (coll && coll->spatialState.IsDirty()) coll->InvalidateSpatialState(true);

    velocity = vob->GetMotionVelocity();
    speedSquared = velocity.LengthSquared();
    position = vob->GetEffectiveMatrix().GetPosition();
    moveState = nextMoveState;
    // A request lasts one frame. Swimming, diving or air has to be asked for again each frame, or
    // the character falls back to ground movement.
    nextMoveState = zMOVE_GROUND;
    previousCollMode = collMode;

    zCModel* m = GetModel();
    const zTAlignedBox3D& box = vob->GetBBox3DWorld();
    // In a dive the top of the box need not be the head, so the height comes from the head node.
    if (moveState == zMOVE_DIVE && headNode && m)
        headY = (vob->trafoOSToWS * m->ComputeNodeToModelMatrix(headNode).GetPosition()).y;
    else headY = box.maxs.y;
    // The water level here is still that of the previous frame. On foot the feet lie the model's
    // root height below the position, so 100 with a root height of 90 gives 10; in flight or
    // swimming the bottom of the box is used.
    if ((m && m->IsFlying()) || waterLevel == zWATER_SWIM || !m) feetY = box.mins.y;
    else feetY = position.y - m->GetRootPosition().y;

    // Without a collision object the floor is taken to be at the feet, which gives a height of 0
    // above it and dry ground.
    const float floorY = coll ? coll->spatialState.floorY : feetY;
    const float waterY = coll ? coll->spatialState.waterY : floorY;
    aboveFloor = feetY - floorY;
    previousWaterLevel = static_cast<uint8_t>(waterLevel & 3);
    // The depth runs from the floor to the surface, not from the feet, so a character high above
    // deep water also gets the swimming level. WaterBelowFeet makes up for this.
    waterLevel = WaterLevelForDepth(waterY - floorY);

    if (vob->GetPhysicsEnabled()) {
        anisWithoutRootMotion = false;
    } else {
        // Animations without the move flag leave the root where it is.
        anisWithoutRootMotion = true;
        if (m) {
            for (int i = 0; i < m->GetNumActiveAnis(); ++i) {
                const zCModelAniInst* inst = m->GetActiveAni(i);
                // One active animation with the move flag is enough to clear this; with no
                // animation running it stays true.
                if (inst && inst->ani && (inst->ani->aniFlags & zMDL_ANIFLAG_MOVE)) anisWithoutRootMotion = false;
            }
        }
    }

    // The contact flag depends on the collision mode set here. As falls and slides are checked
    // afterwards, a slide that starts in this frame shows in that mode only in the next one.
    ConfigureCollObject(moveState);
    UpdateContactFlag();
    CheckFallAndLanding();
    CheckSlide();
}

void zCAIPlayer::ConfigureCollObject(int state) {
    zCCollObjectCharacter* coll = GetCharColl();
    if (!coll) return;
    zCModel* m = GetModel();
    coll->maxSlopeAngle = maxWalkSlope;
    coll->stepHeight = maxStepHeight;
    // Built from zero each time, so a bit set elsewhere on the collision object does not survive
    // this call.
    uint8_t config = 0;
    if (wadeDepth >= NO_WATER_DEPTH) config |= zAIPLAYER_OPT_NO_WATER;
    if (collOptionB) config |= zAIPLAYER_OPT_B;
    if (collOptionC && !(m && m->IsFlying())) config |= zAIPLAYER_OPT_C;
    if (vob->CharacterKind() == 1) config |= zAIPLAYER_OPT_KIND_1;
    if (!anisWithoutRootMotion) config |= zAIPLAYER_OPT_ROOT_MOTION;
    if (alignMode == zALIGN_GROUND_RAISED) config |= zAIPLAYER_OPT_RAISED_CENTRE;
    if (chasmCheck && state == zMOVE_GROUND && waterLevel == zWATER_DRY) config |= zAIPLAYER_OPT_DRY_GROUND;
    coll->config = config;

    if (IsSliding()) collMode = zCOLL_SLIDE;
    else if (state == zMOVE_AIR) collMode = zCOLL_AIR;
    else if (state == zMOVE_SWIM) collMode = zCOLL_SWIM;
    else if (state == zMOVE_DIVE) collMode = zCOLL_DIVE;
    else collMode = zCOLL_GROUND;
    coll->movementMode = collMode;
}

void zCAIPlayer::UpdateContactFlag() {
    hasContact = false;
    zCCollObjectCharacter* coll = GetCharColl();
    if (!coll || collMode != zCOLL_GROUND) return;
    // Facing a wall or sliding along one does not count as contact, even when other contact bits
    // are set.
    if ((coll->softBits & zCHAR_SOFT_FACING_WALL) || (coll->hardBits & zCHAR_HARD_SLID_ALONG_WALL)) return;
    hasContact = (coll->softBits & kSoftAnyWall) != 0 || (coll->hardBits & kHardContact) != 0;
}

bool zCAIPlayer::WaterBelowFeet() const {
    zCCollObjectCharacter* coll = GetCharColl();
    return waterLevel < zWATER_SWIM || (coll && coll->spatialState.waterY < feetY);
}

void zCAIPlayer::CheckFallAndLanding() {
    if (!vob) return;
    zCCollObjectCharacter* coll = GetCharColl();
    zCModel* m = GetModel();
    const bool support = coll && (coll->spatialState.flags & zTSpatialState::FLAG_FLOOR_IS_VOB);
    if (!(m && m->IsFlying())) {
        // Anything up to the step height counts as standing, so walking down steps does not start
        // a fall. An object as floor counts as support at whatever height.
        if (aboveFloor <= maxStepHeight || support) {
            // A sliding body is left alone here; CheckSlide decides how a slide ends.
            if (vob->GetPhysicsEnabled() && !vob->GetPhysicsBody()->IsSliding()) vob->EnablePhysics(false);
        } else if (WaterBelowFeet()) {
            // Taken in each frame in which the feet stay this high, not just the first, so
            // PlayFallAni must put up with repeated calls during one fall.
            vob->EnablePhysics(true);
            PlayFallAni();
            zCPhysicsBody* body = vob->GetPhysicsBody();
            body->AssignVelocity(velocity * 0.8f);
            body->SetSlideMode(false);
        }
    }
    if (vob->GetPhysicsEnabled() && moveState == zMOVE_SWIM) vob->EnablePhysics(false);

    // Push-off from a blocking contact while in the air.
    if (coll && ((coll->softBits & kSoftAnyWall) || (coll->hardBits & kHardBlocking)) && vob->GetPhysicsEnabled() &&
        !vob->GetPhysicsBody()->IsSliding()) {
        zCPhysicsBody* body = vob->GetPhysicsBody();
        if (body->GetVelocity().LengthSquared() > 1000000.0f) {
            const auto r = [] { return static_cast<float>(zRand() % 1000 - 500); };
            // Drawn in a separate statement because C++ leaves the order of evaluating arguments
            // open; this way the first draw is x. Each lies between -500 and 499 and replaces a
            // velocity faster than 1000.
            const float x = r(), y = r(), z = r();
            body->AssignVelocity(zVECTOR3(x, y, z));
        }
        // A reference, so the normal is shortened to unit length in the collision object itself.
        zVECTOR3& n = coll->collisionNormal;
        if (n.LengthSquared() > 1.0f) n.Normalize();
        const zVECTOR3 v = body->GetVelocity();
        const float d = v * n;
        // Turns the speed d along the normal into 150 - 0.5 * d, then damps the whole velocity by
        // frame time. Moving in at -200 becomes 250 outwards, and at 20 ms the division by 1.2
        // leaves about 208.
        if (d < 5.0f) body->AssignVelocity((v - n * ((d - 100.0f) * 1.5f)) / (ztimer.frameMillis * 0.01f + 1.0f));
    }

    if (!vob->GetPhysicsEnabled()) return;
    zCPhysicsBody* body = vob->GetPhysicsBody();
    if (waterLevel == zWATER_SWIM && coll && coll->spatialState.waterY > headY) {
        body->SetGravityScale(0.7f);
        // Applied once per frame, so a speed of 100 drops to 80 and then 64. The other branch
        // restores full gravity once the head is above water.
        body->AssignVelocity(body->GetVelocity() * 0.8f);
    } else {
        body->SetGravityScale(1.0f);
    }
}

void zCAIPlayer::EndSlide() {
    zCCollObjectCharacter* coll = GetCharColl();
    const bool support = coll && (coll->spatialState.flags & zTSpatialState::FLAG_FLOOR_IS_VOB);
    zCPhysicsBody* body = vob->GetPhysicsBody();
    // The same conditions that start a fall in CheckFallAndLanding, so a slide running over a drop
    // goes on as a fall with 80% of its speed instead of stopping in the air.
    if (aboveFloor > maxStepHeight && !support && WaterBelowFeet()) {
        vob->EnablePhysics(true);
        PlayFallAni();
        body->AssignVelocity(velocity * 0.8f);
        body->SetSlideMode(false);
    } else {
        vob->EnablePhysics(false);
        body->SetSlideMode(false);
        PlayStandAni();
    }
}

// Returns 1 when a slide starts or turns to a new slope, and for a floor too steep to slide on.
// Ending a slide, or carrying on down the same slope, returns 0.
int zCAIPlayer::CheckSlide() {
    if (!vob) return 0;
    if (waterLevel >= zWATER_WADE) {
        if (IsSliding()) {
            vob->EnablePhysics(false);
            vob->GetPhysicsBody()->SetSlideMode(false);
            PlayStandAni();
        }
        return 0;
    }
    zCModel* m = GetModel();
    if (nextMoveState == zMOVE_SWIM || nextMoveState == zMOVE_DIVE || (m && m->IsFlying())) return 0;

    zCCollObjectCharacter* coll = GetCharColl();
    const zCPolygon* floor = coll ? coll->spatialState.floorPoly : nullptr;
    const zVECTOR3 normal = floor ? floor->GetNormal() : zVECTOR3(0, 1, 0);
    // Without a floor polygon the ground counts as level, so no slide starts and a running one is
    // ended below.
    const float slope = floor ? SlopeOfNormal(normal) : 0.0f;
    const bool noSlide = coll && (coll->spatialState.flags & zTSpatialState::FLAG_FLOOR_IS_STAIR);

    const zTSlopeReaction reaction = ClassifySlope(slope);
    if (!noSlide && reaction != zSLOPE_WALK && aboveFloor < maxStepHeight) {
        const bool sliding = IsSliding();
        // Walking up into the slope.
        if (!sliding && normal * velocity < 0.0f) return 0;
        zCPhysicsBody* body = vob->GetPhysicsBody();
        if (reaction == zSLOPE_SLIDE) {
            // The same slope as before keeps the slide going without restarting its animation;
            // only a changed normal sets a new direction.
            if (sliding && normal.IsNearlyEqual(lastSlideNormal)) return 0;
            vob->EnablePhysics(true);
            body->AssignVelocity(velocity);
            body->SetSliding(normal);
            lastSlideNormal = normal;
            if (m) m->PlayAniByName(vob->GetForwardDir() * body->GetSlideDir() > 0.0f ? "S_SLIDE" : "S_SLIDEB");
            return 1;
        }
        // Too steep to slide on: bounce off and fall.
        if (!vob->GetPhysicsEnabled() || sliding) {
            vob->EnablePhysics(true);
            body->AddImpulse(normal * 30000.0f);
            body->SetSlideMode(false);
            PlayFallAni();
        }
        return 1;
    }
    // The previous mode catches a slide whose body stopped sliding since the last frame, so that
    // it still ends in a fall or standing.
    if (!IsSliding() && previousCollMode != zCOLL_SLIDE) return 0;
    EndSlide();
    return 0;
}

void zCAIPlayer::UpdateTilt() {
    if (!vob || !tiltEnabled || vob->GetPhysicsEnabled()) return;
    if (tiltCurrent != tiltTarget) {
        StepTilt(ztimer.frameMillis);
        const float rightY = std::clamp(vob->trafoOSToWS.GetAxisX().y, -1.0f, 1.0f);
        const float roll = 90.0f - std::acos(rightY) * kRadToDeg;
        const float wanted = maxTiltDegrees * tiltCurrent;
        // Turns only by what is missing: with a maximum of 10 degrees, a tilt of 0.5 wants 5, and
        // a roll of 3 leaves 2 to go. A tilt beyond 1 either way is not applied.
        if (std::fabs(wanted) <= maxTiltDegrees) vob->TurnLocalZ(wanted - roll);
    }
    // Removes roll left over once the tilt is back at 0, whatever caused it; a diving character
    // keeps its roll.
    if (tiltCurrent == 0.0f && moveState != zMOVE_DIVE && std::fabs(vob->trafoOSToWS.GetAxisX().y) > 0.0001f)
        vob->ClearTilt();
}

zVECTOR3 zCAIPlayer::GetCenterPoint() {
    zCModel* m = GetModel();
    if (alignMode != zALIGN_GROUND_RAISED || !m || !world || !vob) return position;
    const zTAlignedBox3D box = m->GetBounds();
    const float h = 0.65f * (box.maxs.y - box.mins.y);
    if (h == 0.0f) return position;
    zCCollObjectCharacter* coll = GetCharColl();
    zCRayCache* cache = coll ? coll->GetRayCache(zCCollObjectCharacter::PROBE_UP) : nullptr;
    const zVECTOR3 up(0, h, 0);
    const int hit = cache ? world->RayCastNearestCached(position, up, vob, kAlignRayFlags, cache)
                          : world->RayCastNearestIgnoring(position, up, vob, kAlignRayFlags);
    // Stops at 80% of the way to an obstacle so that the centre stays below it. A model 180 high
    // aims for 117 above the position, but a ceiling 100 above puts the centre at 80.
    if (hit) return position + (world->GetTraceRayReport().foundIntersection - position) * 0.8f;
    return position + up;
}

void zCAIPlayer::AlignToGround() {
    if (alignMode == zALIGN_NONE || nextMoveState != zMOVE_GROUND || !vob || !world) return;
    zCModel* m = GetModel();
    if (!m) return;
    const zVECTOR3 c = GetCenterPoint();
    zVECTOR3 f = vob->GetForwardDir();
    f.y = 0.0f;
    f.NormalizeGuarded();
    const zVECTOR3 down(0, -(c.y - feetY + maxStepHeight), 0);
    const zTAlignedBox3D bounds = m->GetBounds();
    const zVECTOR3 offsets[2] = {f * (0.6f * bounds.mins.z), f * (0.6f * bounds.maxs.z)};  // back, front
    const int cacheIndex[2] = {zCCollObjectCharacter::PROBE_BACK, zCCollObjectCharacter::PROBE_FRONT};
    zCCollObjectCharacter* coll = GetCharColl();
    bool found[2] = {false, false};
    zVECTOR3 ground[2];
    for (int i = 0; i < 2; ++i) {
        zCRayCache* cache = coll ? coll->GetRayCache(cacheIndex[i]) : nullptr;
        const int hit = cache ? world->RayCastNearestCached(c, offsets[i], vob, kAlignRayFlags, cache)
                              : world->RayCastNearestIgnoring(c, offsets[i], vob, kAlignRayFlags);
        // After a hit the probe backs off by 1% of the offset, so that the ray down starts on the
        // near side of the wall.
        const zVECTOR3 probe = hit ? world->GetTraceRayReport().foundIntersection - offsets[i] * 0.01f : c + offsets[i];
        if (!world->RayCastNearestIgnoring(probe, down, vob, kAlignRayFlags)) continue;
        const zTTraceRayReport& report = world->GetTraceRayReport();
        // An object underfoot counts as level whatever its surface. Level ground at or above the
        // slidable slope is ignored, so the body does not line up with a wall.
        const float slope = report.foundVob ? 0.0f : SlopeOfNormal(report.foundPolyNormal);
        if (slope < maxSlideSlope) {
            found[i] = true;
            ground[i] = report.foundIntersection;
        }
    }
    const zVECTOR3 here(vob->GetWorldPos().x, feetY, vob->GetWorldPos().z);
    zVECTOR3 dir;
    // With ground at only one end, the point under the character at feet height stands in for the
    // other. With none, the level heading brings the body back upright.
    if (found[0] && found[1]) dir = ground[1] - ground[0];
    else if (found[1]) dir = ground[1] - here;
    else if (found[0]) dir = here - ground[0];
    else dir = f;
    dir.NormalizeGuarded();
    const float w = ztimer.frameMillis * 0.02f;
    // A weighted mean that eases the body round instead of snapping it. At 20 ms w is 0.4, so the
    // slope direction counts for 0.4 / 1.4, about 29%, and longer frames turn it further.
    zVECTOR3 forward = (dir * w + vob->GetForwardDir()) / (1.0f + w);
    forward.NormalizeGuarded();
    // Two opposite directions can cancel out to zero, which gives no heading to face.
    if (forward.LengthSquared() > 0.0f) vob->FaceDirection(forward);
}
