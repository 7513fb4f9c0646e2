// The robust trace: an NPC steers toward its target every frame, tests the
// way ahead with rays and its collision state, turns away from walls and
// back into the directions it gave up once they are free, refuses drops
// deeper than it may fall, climbs ledges, jumps gaps, asks NPCs and doors
// in the way to move, follows the trail of a vob it lost sight of, and
// gives up after a time that grows with the distance.
#include "game/npc/oRobustTrace.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zPolygon.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVobEffect.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oMob.h"
#include "game/items/oMobContainer.h"
#include "game/items/oMobInter.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kRadToDeg = 57.295776f;

float FrameMillis() { return static_cast<float>(ztimer.frameMillisInt); }

// Null when the NPC has no collision object or one of another class, so test the result before
// reading hard bits or contacts.
zCCollObjectCharacter* CharColl(oCNpc& npc) { return dynamic_cast<zCCollObjectCharacter*>(npc.GetCollObject()); }

zVECTOR3 Unit(zVECTOR3 v) {
    v.NormalizeGuarded();
    return v;
}

}  // namespace

// Estimates the horizontal length without a square root, as 15/16 of the longer side plus 3/8 of
// the shorter. For 300 and 400 it gives 400 - 25 + 75 + 37.5 = 487.5, where the true length is
// 500. Fit for rough limits only; the arrival test in RbtUpdate uses exact squared lengths.
float RbtOctagonalDistance(float dx, float dz) {
    const float a = std::fabs(dx), b = std::fabs(dz);
    const float big = std::max(a, b), small = std::min(a, b);
    return big - big / 16.0f + small / 4.0f + small / 8.0f;
}

// ---- distances ------------------------------------------------------------------------------------

zVECTOR3 oCNpc::RbtFlattenedTarget(const zVECTOR3& target) const {
    // A target whose height lies within the NPC's bounding box is given the NPC's own height, so
    // only ground distance counts. A target above or below the box keeps its height and stays out
    // of reach even when the NPC stands right beneath it.
    const zTAlignedBox3D& box = GetBBox3DWorld();
    zVECTOR3 t = target;
    if (t.y >= box.mins.y && t.y <= box.maxs.y) t.y = GetWorldPos().y;
    return t;
}

// False only when the target is within horizontal reach but above or below the bounding box.
// RbtUpdate ignores the result; what counts is the timer that grows in that case.
bool oCNpc::RbtCheckHeightMismatch(const zVECTOR3& position, const zVECTOR3& target) {
    const float d = RbtOctagonalDistance(target.x - position.x, target.z - position.z);
    if (d * d > rbt.reach2) return true;
    const zTAlignedBox3D& box = GetBBox3DWorld();
    if (target.y >= box.mins.y && target.y <= box.maxs.y) return true;
    // The factor is 1/30, so the timer gains 100 in 3000 milliseconds, and at 100
    // RbtGotoFollowPosition stops steering directly. Walking out of reach does not wind it back;
    // RbtReset and RbtEndTrace do.
    rbt.heightMismatchTime += FrameMillis() * 0.033333335f;
    return false;
}

// ---- life of a trace ---------------------------------------------------------------------------------

void oCNpc::RbtReset() {
    rbt.targetPos = zVECTOR3(0, 0, 0);
    rbt.targetVob = rbt.obstacleVob = nullptr;
    rbt.curDist2 = rbt.startDist2 = oTRobustTrace::kFar;
    // A squared distance: 150 * 150. RbtGotoFollowPosition narrows it to 80 * 80 along a trail,
    // and this line widens it again.
    rbt.reach2 = 22500.0f;
    rbt.evadeSign = 0.0f;
    rbt.timeLeft = 0.0f;
    // Stopping at the end is the default after a reset. MOB_AHEAD is carried over and the other
    // flags are dropped.
    rbt.flags = static_cast<uint8_t>(oTRobustTrace::STAND_AT_END | (rbt.flags & oTRobustTrace::MOB_AHEAD));
    rbt.options |= oTRobustTrace::OPT_CHECK_CHASMS;
    rbt.stepCount = 0;
    rbt.avoidDirs.clear();
    rbt.trailLast = 0;
    // With -1 no trail is followed and RbtGotoFollowPosition heads for the vob itself. The first
    // free sight line sets it to 0.
    rbt.trailIndex = -1;
    rbt.sightTimer = rbt.trailTimer = rbt.heightMismatchTime = 0.0f;
}

// Takes reach2, the trail indices and the given-up directions as they stand, so a trace that
// follows another needs RbtReset first.
void oCNpc::RbtInit(const zVECTOR3& position, zCVob* vob) {
    rbt.targetPos = position;
    rbt.targetVob = vob;
    rbt.trail[0] = position;
    const zVECTOR3 p = GetWorldPos();
    const bool running = anictrl && anictrl->GetWalkMode() == oCAniCtrl_Human::ANI_WALKMODE_RUN;
    // Allows 10 milliseconds per unit when running and 20 otherwise: an estimated 1000 units give
    // 10 or 20 seconds.
    rbt.timeLeft = RbtOctagonalDistance(position.x - p.x, position.z - p.z) * (running ? 10.0f : 20.0f);
    rbt.startDist2 = (RbtFlattenedTarget(position) - p).LengthSquared();
    rbt.Set(oTRobustTrace::REACHED, rbt.startDist2 < rbt.reach2);
    // RbtUpdate never re-tests IN_RANGE once it is set, so a mark left by an earlier target would
    // end the new trace at once.
    if (!rbt.Has(oTRobustTrace::REACHED) && rbt.Has(oTRobustTrace::STAND_AT_END))
        rbt.Set(oTRobustTrace::IN_RANGE, false);
}

void oCNpc::RbtEndTrace(bool reached) {
    rbt.Set(oTRobustTrace::IN_RANGE, false);
    rbt.Set(oTRobustTrace::EVADING, false);
    rbt.Set(oTRobustTrace::REACHED, reached);
    rbt.heightMismatchTime = 0.0f;
    rbt.avoidDirs.clear();
}

// Runs one frame and returns 1 when the trace has ended, 0 while it goes on. It refreshes the
// distance, finishes if in range, charges the frame to timeLeft, then checks the sight line and
// moves. Arrival and running out of time both return 1; REACHED tells them apart. Call it once per
// frame, since each call charges one frame's milliseconds.
int oCNpc::RbtUpdate() {
    if (!anictrl) return 1;
    anictrl->SetFlagBit3(false);
    // Set anew every frame, because the shallow-drop case in RbtMoveToTarget switches the check
    // off so that the NPC can step down.
    AssignChasmCheck((rbt.options & oTRobustTrace::OPT_CHECK_CHASMS) != 0);
    const zVECTOR3 p = GetWorldPos();
    rbt.curDist2 = (RbtFlattenedTarget(rbt.targetPos) - p).LengthSquared();
    RbtCheckHeightMismatch(p, rbt.targetPos);
    // The mark holds once set. Coming to a stand can take several frames, and a small drift out of
    // reach must not start the walk again.
    if (!rbt.Has(oTRobustTrace::IN_RANGE)) rbt.Set(oTRobustTrace::IN_RANGE, rbt.curDist2 <= rbt.reach2);
    if (rbt.Has(oTRobustTrace::IN_RANGE)) {
        // Without a stop at the end the NPC walks on: it stays in range.
        const bool stand = rbt.Has(oTRobustTrace::STAND_AT_END);
        if (stand) {
            anictrl->EndTurning();
            anictrl->ReturnToStand();
            if (!anictrl->IsInStandPose()) return 0;
        }
        RbtEndTrace(true);
        if (!stand) rbt.Set(oTRobustTrace::IN_RANGE, true);
        return 1;
    }
    rbt.timeLeft -= FrameMillis();
    if (rbt.timeLeft > 0.0f) {
        const int action = anictrl->GetActionMode();
        const bool water = action == oCAniCtrl_Human::ANI_ACTION_SWIM || action == oCAniCtrl_Human::ANI_ACTION_DIVE;
        // Steering waits until the NPC walks, stands or is in water. The frame has already been
        // charged to timeLeft, so an NPC that never gets up still runs out of time.
        if (!anictrl->IsInWalkLoop() && !anictrl->IsInStandPose() && !anictrl->IsInWalkBackLoop() && !water) {
            anictrl->GetUpFromFall();
            return 0;
        }
        RbtCheckSightLine();
        RbtMoveToTarget();
        return 0;
    }
    // Running out of time also ends in a stand. While the pose is not reached this returns 0, and
    // since timeLeft only falls, later frames come back here unless the target gets within reach
    // first.
    if (rbt.Has(oTRobustTrace::STAND_AT_END)) {
        anictrl->EndTurning();
        anictrl->ReturnToStand();
        if (!anictrl->IsInStandPose()) return 0;
    }
    RbtEndTrace(false);
    return 1;
}

// ---- steering ------------------------------------------------------------------------------------------

void oCNpc::RbtTurnAway() {
    // Turns by one frame's share of the turn rate, against the sign of evadeSign: a step of 2
    // becomes -2 for evadeSign 1 and +2 for -1. An open movement phase is closed around the turn
    // and reopened; one that was not open stays closed.
    const float step = QueryTurnRate() * FrameMillis();
    const float angle = rbt.evadeSign >= 0.0f ? -step : step;
    const bool phase = IsInMovementPhase();
    if (phase) FinishMovementPhase();
    anictrl->TurnWithAni(angle, true);
    if (phase) StartMovementPhase();
}

// Turns to the target only when no given-up direction is waiting; otherwise the newest of them is
// tried first. Clearing EVADING lets the next obstacle choose its side afresh.
void oCNpc::RbtSteer(float checkDist) {
    if (rbt.avoidDirs.empty()) {
        rbt.Set(oTRobustTrace::EVADING, false);
        TurnToPos(rbt.targetPos);
    } else {
        RbtFollowAvoidDirection(checkDist);
    }
}

void oCNpc::RbtMoveToTarget() {
    if (!anictrl) return;
    zCModel* model = FetchModel();
    const float depth = model ? model->GetBounds().GetExtent().z : 0.0f;
    // Half the model's depth reaches its front and 100 units lie beyond: a model 80 deep is probed
    // 140 from its position. Without a model the probe is 100.
    const float checkDist = depth * 0.5f + 100.0f;
    // Preset to the reverse of the facing, because some results, such as a ceiling too low, leave
    // dir untouched and rely on this value.
    zVECTOR3 dir = GetForwardDir() * -1.0f;
    const int code = RbtCheckForObstacle(checkDist, dir);
    ++rbt.stepCount;
    const zVECTOR3 toTarget = rbt.targetPos - GetWorldPos();
    auto evade = [&](const zVECTOR3& obstacle) {
        // The side is chosen once per evasion and then kept. Choosing again each frame could flip
        // it as the NPC turns and leave it swaying in front of the wall.
        if (!rbt.Has(oTRobustTrace::EVADING)) {
            rbt.evadeSign = RbtChooseEvadeDirection(obstacle, checkDist);
            rbt.Set(oTRobustTrace::EVADING, true);
        }
        RbtTurnAway();
    };
    switch (code) {
    case RBT_SHALLOW_DROP:
        AssignChasmCheck(false);
        RbtSteer(checkDist);
        break;
    case RBT_EVADE:
        evade(dir);
        // Here dir points away from the obstacle. If it also points toward the target and nothing
        // was given up before, turning away is already the right way and nothing is stored.
        // Otherwise -dir, the way into the obstacle, is kept for a later try. The insert returns
        // null for a near duplicate, so the result must be tested before flagging it.
        if (!(rbt.avoidDirs.empty() && dir * toTarget > 0.0f)) {
            if (oTRbtAvoidDir* e = RbtInsertAvoidDirection(-dir.x, 0.0f, -dir.z))
                if (rbt.Has(oTRobustTrace::MOB_AHEAD)) e->flags |= oTRbtAvoidDir::CHECK_MOB;
        }
        break;
    case RBT_LEDGE:
        // A ledge with the target on this side is turned away from; nothing
        // is given up then (the target lies this way).
        if (rbt.avoidDirs.empty() && dir * toTarget > 0.0f) {
            evade(dir);
        } else {
            anictrl->JumpFromStand();
            RbtSteer(checkDist);
        }
        break;
    case RBT_BACK_OFF: {
        const zVECTOR3 fwd = GetForwardDir();
        evade(fwd * -1.0f);
        // The direction given up is the facing itself. CHECK_DROP makes RbtFollowAvoidDirection
        // measure the drop again before turning back, even if the target is in plain sight.
        if (!(rbt.avoidDirs.empty() && toTarget * (fwd * -1.0f) > 0.0f))
            if (oTRbtAvoidDir* e = RbtInsertAvoidDirection(fwd.x, 0.0f, fwd.z)) e->flags |= oTRbtAvoidDir::CHECK_DROP;
        break;
    }
    case RBT_GAP:
        if (!(rbt.avoidDirs.empty() && toTarget * dir > 0.0f)) anictrl->JumpFromStand();
        break;
    default: RbtSteer(checkDist); break;
    }
    const int action = anictrl->GetActionMode();
    if (action == oCAniCtrl_Human::ANI_ACTION_DIVE) {
        anictrl->ChangePitchClamped(-(QueryTurnRate() * FrameMillis()));
    } else if (action == oCAniCtrl_Human::ANI_ACTION_SWIM && route) {
        // A swimmer on a route goes under only when the current waypoint is under water.
        // Animation, walk mode and action mode change together, so the next frame already finds
        // the NPC diving.
        if (zCWaypoint* wp = route->GetCurrentWaypoint(); wp && wp->IsUnderWater()) {
            anictrl->PlayAni(anictrl->Fixed(oCAniCtrl_Human::T_SWIM_2_DIVE));
            anictrl->SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_DIVE);
            anictrl->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_DIVE);
        }
    }
    // Asked for whatever the code was, also in a frame that turned away.
    anictrl->MoveForward();
    // RbtCheckForObstacle can report the way free and still leave a character here, so this
    // request does not depend on the code. A door is asked only if its scheme name contains DOOR.
    if (oCNpc* other = zDYNAMIC_CAST<oCNpc>(rbt.obstacleVob)) {
        AssessMoveNpc(other);
    } else if (oCMobDoor* door = zDYNAMIC_CAST<oCMobDoor>(rbt.obstacleVob)) {
        if (door->GetSchemeName().find("DOOR") != zSTRING::npos) AssessMoveMob();
    }
}

// ---- the way ahead -------------------------------------------------------------------------------------

int oCNpc::RbtCheckForObstacle(float checkDist, zVECTOR3& dir) {
    // Judges the way in stages: the collision state first, then a low ray for mobs, then rays for
    // other obstacles, and last the edge. Both results are cleared up front so that an early
    // return leaves nothing from the frame before.
    rbt.obstacleVob = nullptr;
    rbt.Set(oTRobustTrace::MOB_AHEAD, false);
    zCCollObjectCharacter* coll = CharColl(*this);
    if (!anictrl || !coll) return RBT_FREE;
    zCVob* touched = coll->contactVobs[0];
    // Touched stairs count as free before any hard bit is read; otherwise their steps could pass
    // for a step too high.
    if (zDYNAMIC_CAST<zCVobStair>(touched)) return RBT_FREE;
    const zVECTOR3 fwd = GetForwardDir();
    auto ledgeCode = [&]() {
        const int ledge = anictrl->ClimbCheck();
        if (ledge == 1 || ledge == 2) return true;
        // Result 3 is a ledge only for a player or for an NPC with no active routine, whereas 1
        // and 2 count for everyone.
        return ledge == 3 && (!IsRoutineActive() || IsAnyPlayer());
    };
    const uint8_t hard = coll->hardBits;
    const bool steepUp = (hard & zCHAR_HARD_SLOPE_TOO_STEEP_UP) != 0;
    const bool steepDown = (hard & zCHAR_HARD_SLOPE_TOO_STEEP_DOWN) != 0;
    const bool stepTooHigh = (hard & zCHAR_HARD_STEP_TOO_HIGH) != 0;
    // The collision stopped the NPC before a drop deeper than a step.
    const bool stoppedAtEdge = (hard & zCHAR_HARD_DROP_TOO_DEEP) != 0;
    zCPolygon* wall = coll->contactPolys[0];
    if (steepUp || steepDown || stepTooHigh) {
        // The ledge case sets no direction of its own: the reversed forward axis.
        if (ledgeCode()) {
            dir = fwd * -1.0f;
            return RBT_LEDGE;
        }
        if (steepDown)
            if (const int r = RbtCheckDropAhead(GetWorldPos(), fwd * checkDist)) return r;
        // Prefers the normal of the wall touched, then that of the floor, and falls back to the
        // facing when the collision names neither.
        if (wall) dir = wall->GetNormal();
        else if (coll->spatialState.floorPoly) dir = coll->spatialState.floorPoly->GetNormal();
        else dir = fwd;
        return RBT_EVADE;
    }
    if (hard & zCHAR_HARD_CEILING_TOO_LOW) return RBT_EVADE;
    if (wall) {
        dir = wall->GetNormal();
        // Contact with a surface flat enough to walk on is ground and not a wall.
        return anictrl->IsWalkableSlope(dir) ? RBT_FREE : RBT_EVADE;
    }
    if (anictrl->GetActionMode() == oCAniCtrl_Human::ANI_ACTION_SWIM) checkDist *= 0.5f;
    zCVob* obstacle = nullptr;
    const bool hit = RbtCheckMobAhead(fwd * checkDist, obstacle, dir);
    rbt.Set(oTRobustTrace::MOB_AHEAD, hit);
    rbt.obstacleVob = obstacle;
    if (zDYNAMIC_CAST<zCVobStair>(obstacle)) return RBT_FREE;
    bool found = hit;
    if (!hit) {
        // Replaces what the low ray found, so an object that is no mob has to prove itself an
        // obstacle here. When a character is met the result is false but obstacle names it.
        found = RbtGetObstacle(GetWorldPos(), fwd * checkDist, obstacle, dir);
        rbt.obstacleVob = obstacle;
        if (!found) {
            // A character the ray met is no obstacle to evade, but it is
            // asked to make way.
            if (touched && !zDYNAMIC_CAST<oCNpc>(touched)) {
                dir = fwd * -1.0f;
                rbt.obstacleVob = touched;
                return RBT_EVADE;
            }
            // Stopped at an edge?
            // Not while in water or in a fly animation (a jump or a fall).
            const zCModel* model = FetchModel();
            // An edge matters only if the collision stopped the NPC there, out of water, not
            // flying, and with a jump animation at hand. In any other case the way counts as free.
            if (!stoppedAtEdge || anictrl->GetWaterState() != 0 || (model && model->IsFlying()) ||
                !anictrl->HasJumpAni(0))
                return RBT_FREE;
            dir = fwd * -1.0f;
            // With the target behind and nothing given up, the NPC turns round without measuring
            // the drop.
            if (rbt.avoidDirs.empty() && (rbt.targetPos - GetWorldPos()) * dir > 0.0f) return RBT_BACK_OFF;
            const int r = RbtCheckDropAhead(GetWorldPos(), fwd * checkDist);
            // The collision has already refused this edge, so a probe that finds nothing becomes a
            // retreat and not a free way.
            return r != 0 ? r : RBT_BACK_OFF;
        }
    }
    if (rbt.obstacleVob) return RBT_EVADE;
    // The ledge is tried on odd step counts, every second frame. In between, the surface is judged
    // by its slope alone.
    if ((rbt.stepCount & 1) && anictrl->HasJumpAni(0) && ledgeCode()) return RBT_LEDGE;
    return anictrl->IsWalkableSlope(dir) ? RBT_FREE : RBT_EVADE;
}

// Casts again and again, adding each object that does not block to the ignore list, so something
// solid behind a harmless object is still found. It ends at empty space, world geometry, a
// character or a blocking object. True with a null vob means geometry.
bool oCNpc::RbtGetObstacle(const zVECTOR3& start, const zVECTOR3& ray, zCVob*& vob, zVECTOR3& normal) {
    zCWorld* world = GetHomeWorld();
    if (!world) return false;
    std::vector<zCVob*> ignore{this};
    for (;;) {
        vob = nullptr;
        if (!world->RayCastNearest(start, ray, &ignore, 0xA5)) return false;
        const zTTraceRayReport& report = world->GetTraceRayReport();
        zCVob* hit = report.foundVob;
        if (!hit) {
            normal = report.foundPoly ? report.foundPoly->GetNormal() : report.foundPolyNormal;
            return true;
        }
        // A character blocks nothing here; the caller learns who stands there.
        if (zDYNAMIC_CAST<oCNpc>(hit)) {
            vob = hit;
            return false;
        }
        if (!zDYNAMIC_CAST<zCVobStair>(hit) && RbtIsObjectObstacle(hit, start, ray, normal)) {
            vob = hit;
            return true;
        }
        ignore.push_back(hit);
    }
}

bool oCNpc::RbtIsObjectObstacle(zCVob* vob, const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& normal) {
    if (!vob) {
        zERR_FAULT("U:RBT: oCNpc::RbtIsObjectObstacle() - Obstacle is INVALID !!!");
        return false;
    }
    if (!vob->GetCollDetDyn() || zDYNAMIC_CAST<oCNpc>(vob)) return false;
    // Lifted for this one test and put back before the result is looked at, so both ways out leave
    // the object as it was.
    const bool hidden = vob->GetIgnoredByTraceRay();
    vob->SetIgnoredByTraceRay(false);
    zTTraceRayReport report;
    const bool hit = vob->IntersectRay(start, ray, 0x80, report);
    vob->SetIgnoredByTraceRay(hidden);
    if (!hit) return false;
    normal = report.foundPolyNormal;
    // Heights are replaced by 1, so the normal's own tilt hardly counts. For a ray of (140, 0) a
    // normal of (1, 0) gives 44 degrees and is flipped to face the NPC, while (-1, 0) gives 134
    // and is kept.
    const zVECTOR3 a = Unit(zVECTOR3(ray.x, 1.0f, ray.z)), b = Unit(zVECTOR3(normal.x, 1.0f, normal.z));
    const int angle = static_cast<int>(std::acos(std::clamp(a * b, -1.0f, 1.0f)) * kRadToDeg);
    if (angle < 90) normal = normal * -1.0f;
    return true;
}

// True only for a mob, though vob and normal are also filled for other objects. Characters, stairs
// and the trace's own target are passed over, so an NPC can walk up to the mob it is heading for.
bool oCNpc::RbtCheckMobAhead(const zVECTOR3& ray, zCVob*& vob, zVECTOR3& normal) {
    zCWorld* world = GetHomeWorld();
    if (!world || !anictrl) return false;
    zVECTOR3 start = GetWorldPos();
    // The ray runs 10 units above the feet to meet low objects that one from the NPC's centre
    // would pass over.
    start.y = anictrl->GetFeetY() + 10.0f;
    if (!world->RayCastNearestIgnoring(start, ray, this, 0x8A1)) return false;
    const zTTraceRayReport& report = world->GetTraceRayReport();
    zCVob* hit = report.foundVob;
    if (!hit || zDYNAMIC_CAST<oCNpc>(hit) || zDYNAMIC_CAST<zCVobStair>(hit) || hit == rbt.targetVob) return false;
    vob = hit;
    normal = report.foundPoly ? report.foundPolyNormal : GetForwardDir() * -1.0f;
    return zDYNAMIC_CAST<oCMOB>(hit) != nullptr;
}

int oCNpc::RbtCheckDropAhead(const zVECTOR3& start, const zVECTOR3& ray) {
    if (!anictrl) return 0;
    const float safe = QuerySafeDropHeight();
    float depth = safe + 100.0f;
    zVECTOR3 normal;
    if (!anictrl->DetectDropAhead(start, ray, depth, normal)) return RBT_FREE;
    // With a safe height of 500, a depth of 200 is shallow at once. From 250 on a jump is
    // considered first; failing that, 400 is still walked down and 550 is refused.
    if (depth < safe * 0.5f) return RBT_SHALLOW_DROP;
    // A gap: the way across is free and ground lies beyond it, at most half
    // the safe height below the feet. The far side is looked for one probe
    // length beyond the edge probe (where the drop was measured no ground
    // can lie that high).
    zCWorld* world = GetHomeWorld();
    const zVECTOR3 across(ray.x * 2.0f, 0.0f, ray.z * 2.0f);
    // Measured from the start point, so its height above the feet is added: with 90 above the feet
    // and a safe height of 500 the ray runs 340 down and ends 250 below them.
    const float down = std::max(start.y - anictrl->GetFeetY(), 0.0f) + safe * 0.5f;
    if (world && anictrl->HasJumpAni(0) && !world->RayCastAnyIgnoring(start, across, this, 0x901) &&
        world->RayCastAnyIgnoring(start + across, zVECTOR3(0, -down, 0), this, 0x901))
        return RBT_GAP;
    return depth > safe ? RBT_BACK_OFF : RBT_SHALLOW_DROP;
}

// ---- evading -------------------------------------------------------------------------------------------

float oCNpc::RbtChooseEvadeDirection(const zVECTOR3& n, float checkDist) {
    zCWorld* world = GetHomeWorld();
    zCWayNet* net = world ? world->GetWayNet() : nullptr;
    const zVECTOR3 p = GetWorldPos();
    auto hint = [&](zCWaypoint* wp, const zVECTOR3& from, float range2) -> zCWaypoint* {
        // A waypoint serves as a hint only if it is near enough, in free sight and no more than 90
        // degrees off the facing.
        if (!wp || (wp->GetPositionWorld() - from).LengthSquared() > range2) return nullptr;
        if (!IsLineOfSightFree(wp->GetPositionWorld(), nullptr)) return nullptr;
        float a = 0, e = 0;
        MeasureAnglesToPos(wp->GetPositionWorld(), a, e);
        return std::abs(static_cast<int>(a)) <= 90 ? wp : nullptr;
    };
    if (net) {
        // A waypoint within 600 units of the target is preferred, then one within 400 of the NPC;
        // the limits are squared.
        zCWaypoint* wp = hint(net->ClosestWaypoint(rbt.targetPos), rbt.targetPos, 360000.0f);
        if (!wp) wp = hint(net->ClosestWaypoint(p), p, 160000.0f);
        if (wp) {
            float a = 0, e = 0;
            MeasureAnglesToPos(wp->GetPositionWorld(), a, e);
            // A waypoint at +30 degrees gives -1, which RbtTurnAway turns into a positive step;
            // one at -30 gives 1 and a negative step.
            return static_cast<int>(a) >= 0 ? -1.0f : 1.0f;
        }
    }
    // Without a waypoint the side follows from the target's position along the obstacle. Callers
    // use only the sign of the result, never its size.
    const float d = zVECTOR3(n.z, 0, -n.x) * (rbt.targetPos - p);
    const zVECTOR3 right = trafoOSToWS.GetAxisX();
    const zVECTOR3 side = d > 0.0f ? right * -1.0f : right;
    const float safe = QuerySafeDropHeight();
    float depth = safe + 100.0f;
    zVECTOR3 normal;
    // The side the target favours is kept unless a drop is found there; then the opposite sign is
    // returned.
    if (!anictrl || !anictrl->DetectDropAhead(p, side * checkDist, depth, normal)) return d;
    depth = safe + 100.0f;
    anictrl->DetectDropAhead(p, side * -checkDist, depth, normal);
    return -d;
}

// Returns null when nothing is added: for a zero direction, or one within 0.052 radians (3
// degrees) of the newest entry. Older entries are not compared. The pointer stays valid while its
// entry is stored, because growing the list moves the owning pointers and not the entries.
oTRbtAvoidDir* oCNpc::RbtInsertAvoidDirection(float x, float y, float z) {
    (void)y;
    if (x == 0.0f && z == 0.0f) return nullptr;
    if (!rbt.avoidDirs.empty()) {
        const oTRbtAvoidDir& last = *rbt.avoidDirs.back();
        const zVECTOR3 a = Unit(zVECTOR3(last.x, 0, last.z)), b = Unit(zVECTOR3(x, 0, z));
        if (std::acos(std::clamp(a * b, -1.0f, 1.0f)) <= 0.05235988f) return nullptr;
    }
    auto entry = std::make_unique<oTRbtAvoidDir>();
    entry->x = x;
    entry->z = z;
    rbt.avoidDirs.push_back(std::move(entry));
    return rbt.avoidDirs.back().get();
}

// Tries the newest given-up direction and returns true only in the frame that completes the turn
// and removes it. On false the entry stays, and a later frame tries again.
bool oCNpc::RbtFollowAvoidDirection(float checkDist) {
    if (rbt.avoidDirs.empty()) return false;
    oTRbtAvoidDir& e = *rbt.avoidDirs.back();
    const bool checkDrop = (e.flags & oTRbtAvoidDir::CHECK_DROP) != 0;
    // Once the target is in sight the stored detours are pointless and are dropped together. A
    // newest entry marked for a drop is the exception, as free sight across a chasm does not make
    // it passable.
    if (rbt.Has(oTRobustTrace::SIGHT_LINE_FREE) && !checkDrop) {
        rbt.Set(oTRobustTrace::EVADING, false);
        rbt.avoidDirs.clear();
        return false;
    }
    const zVECTOR3 dir(e.x, 0, e.z);
    bool free = true;
    zCVob* vob = nullptr;
    zVECTOR3 normal;
    if (e.flags & oTRbtAvoidDir::CHECK_MOB) free = !RbtCheckMobAhead(dir * checkDist, vob, normal);
    if (checkDrop) {
        if (!free) return false;
        const int r = RbtCheckDropAhead(GetWorldPos(), dir * checkDist);
        if (r != RBT_FREE && r != RBT_SHALLOW_DROP && r != RBT_GAP) return false;
    } else if (!free) {
        return false;
    }
    // A character in the way does not count as blocked here, since RbtGetObstacle returns false
    // for one.
    if (RbtGetObstacle(GetWorldPos(), dir * checkDist, vob, normal)) return false;
    const bool phase = IsInMovementPhase();
    if (phase) FinishMovementPhase();
    const float azimuth = TurnToPos(GetWorldPos() + dir);
    if (phase) StartMovementPhase();
    // The entry goes only when less than one whole degree is left to turn; until then each frame
    // turns a little further.
    if (static_cast<int>(azimuth) != 0) return false;
    rbt.avoidDirs.pop_back();
    return true;
}

// ---- sight and trail -------------------------------------------------------------------------------------

bool oCNpc::RbtCheckSightLine() {
    // Sight is tested every 500 milliseconds and the last answer serves in between. Subtracting
    // 500 keeps the remainder, so the rhythm does not slip with the frame length.
    rbt.sightTimer += FrameMillis();
    if (zCVob* vob = rbt.targetVob) {
        if (rbt.sightTimer >= 500.0f) {
            rbt.sightTimer -= 500.0f;
            rbt.Set(oTRobustTrace::SIGHT_LINE_FREE, IsSightLineFree(vob));
            if (rbt.Has(oTRobustTrace::SIGHT_LINE_FREE)) {
                rbt.trail[0] = rbt.targetPos = vob->GetWorldPos();
                rbt.trailLast = rbt.trailIndex = 0;
                // Preloaded so that the first frame without sight samples the vob's position at
                // once.
                rbt.trailTimer = 500.0f;
            }
        }
        if (!rbt.Has(oTRobustTrace::SIGHT_LINE_FREE)) {
            rbt.trailTimer += FrameMillis();
            if (rbt.trailTimer >= 500.0f) {
                rbt.trailTimer -= 500.0f;
                const zVECTOR3 at = vob->GetWorldPos();
                // A new point is added only when the vob is more than 150 units from the last one,
                // so a standing target does not fill the trail.
                if ((at - rbt.trail[static_cast<size_t>(rbt.trailLast)]).LengthSquared() > 22500.0f) {
                    // When the trail is full the last slot is overwritten: the early points
                    // survive and the end still follows the vob.
                    if (rbt.trailLast < oTRobustTrace::kTrailSize - 1) ++rbt.trailLast;
                    rbt.trail[static_cast<size_t>(rbt.trailLast)] = at;
                }
            }
        }
    } else if (rbt.sightTimer >= 500.0f) {
        rbt.sightTimer -= 500.0f;
        // Seen from the eyes: a low obstacle hides no place behind it.
        rbt.Set(oTRobustTrace::SIGHT_LINE_FREE, IsRaisedLineFree(rbt.targetPos, nullptr));
    }
    return rbt.Has(oTRobustTrace::SIGHT_LINE_FREE);
}

// Walks the recorded trail point by point, or straight to the vob when there is none, and returns
// what RbtUpdate returned. A result of 1 can mean that just one point was finished, so keep
// calling it to go on following.
int oCNpc::RbtGotoFollowPosition() {
    zCVob* vob = rbt.targetVob;
    if (!vob) return 1;
    rbt.targetPos = rbt.trailIndex >= 0 && rbt.trailIndex < oTRobustTrace::kTrailSize
                        ? rbt.trail[static_cast<size_t>(rbt.trailIndex)]
                        : vob->GetWorldPos();
    rbt.Set(oTRobustTrace::REACHED, false);
    // The NPC stops only at the last point or at the vob itself; at points in between it walks
    // through.
    rbt.Set(oTRobustTrace::STAND_AT_END, rbt.trailIndex < 0 || rbt.trailIndex == rbt.trailLast);
    if (rbt.trailIndex > 0) rbt.reach2 = 6400.0f;
    const int ended = RbtUpdate();
    if (ended && rbt.trailIndex >= 0) {
        // The next trail point is a new target: the one just reached says
        // nothing about it.
        ++rbt.trailIndex;
        rbt.Set(oTRobustTrace::IN_RANGE, false);
        rbt.Set(oTRobustTrace::EVADING, false);
        rbt.avoidDirs.clear();
        // Past the last point the trail starts over with the vob's present position as its only
        // entry.
        if (rbt.trailIndex > rbt.trailLast) {
            rbt.trailIndex = rbt.trailLast = 0;
            rbt.trail[0] = vob->GetWorldPos();
        }
    }
    // About three seconds below or above the target mean that direct steering will not get there,
    // so the NPC posts itself a route message to the same position.
    if (!ended && rbt.heightMismatchTime >= 100.0f) {
        if (zCEventManager* events = GetEventManager()) {
            auto* go = new oCMsgMovement(oCMsgMovement::EV_GOROUTE, rbt.targetPos);
            go->SetHighPriority(1);
            events->ReceiveMessage(go, this);
        }
        // Also clears targetVob, so further calls return 1 at once until a new trace is set up.
        RbtReset();
    }
    return ended;
}
