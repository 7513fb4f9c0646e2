// The vertical half of the human controller: standing and running jumps,
// the low, middle and high climbs, hanging at a ledge and pulling up,
// falling, landing and plunging into water.
#include "engine/foundation/zError.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/spatial/zCollObjectCharacter.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/npc/oNPC.h"

#include <algorithm>
#include <cmath>

namespace {

// Body state numbers handed to the NPC. The two interaction values also serve as the ends of a
// range test in UpdateJumpAndClimb, so their numeric order matters.
enum : int {
    BS_SWIM = 5,
    BS_DIVE = 7,
    BS_JUMP = 8,
    BS_FALL = 10,
    BS_LIE = 12,
    BS_ITEMINTERACT = 14,
    BS_MOBINTERACT_INTERRUPT = 16,
};

constexpr float kPi = 3.14159265f;
// Twice the 981 of gravity used in SteerToLedge. It goes into v = sqrt(2gh), the speed needed to
// rise by h.
constexpr float kTwoG = 1962.0f;
// Level polygons only, first hit: the free-way probes of the jumps.
constexpr int kRayLevelAny = 2;

// The probes rise by this share of their forward length, so that ground sloping gently upward does
// not count as an obstacle. With a limit of 30 degrees, 150 units forward rise by 75.
float SinSlopeLimit(const oCAniCtrl_Human& ai) { return std::sin(ai.GetMaxWalkSlope()); }

}  // namespace

// ---- the ledge -------------------------------------------------------------------------------------

bool oCAniCtrl_Human::GetLedge(zVECTOR3& position, zVECTOR3& normal, zVECTOR3& climbOffset) const {
    // On false the three outputs keep their old values, so callers must test the result before
    // they read them.
    const zTLedgeInfo* info = GetLedgeInfo();
    if (!info) return false;
    position = info->point;
    normal = info->intoWall;
    // The feet end a short step onto the top, never beyond its free room.
    climbOffset = info->acrossTop * std::clamp(info->freeDepth, 0.0f, 50.0f);
    return true;
}

// ---- the climb decision ------------------------------------------------------------------------------

int oCAniCtrl_Human::ClimbCheck() {
    zCModel* model = Model();
    // A character in the air or already climbing is not offered a new climb, so the ledge search
    // below does not run in the middle of one.
    if (!model || model->IsFlying()) return 0;
    if (IsRunningOnLayer(fixedIds[S_JUMPUP])) return 0;
    if (IsActive(fixedIds[T_STAND_2_JUMPUP]) || IsActive(fixedIds[S_JUMPUPMID]) || IsActive(fixedIds[S_JUMPUPLOW]))
        return 0;
    zVECTOR3 point;
    if (!DetectLedge(point, true)) return 0;
    const float d = point.y - GetFeetY();
    // Tested from the highest threshold down, since a high ledge passes the lower tests too. With
    // thresholds of, say, 200, 100 and 50, a ledge 120 above the feet gives 2. A ledge within step
    // height gives 0, as it can simply be walked onto.
    if (d > GetAuxHeight(4)) return 3;
    if (d > GetAuxHeight(3)) return 2;
    if (d > GetMaxStepHeight()) return 1;
    return 0;
}

// Kinds 1 to 3 are the results of ClimbCheck and 0 is the level jump. JumpFromStand reports the
// level jump as 4 instead, which this switch answers with false.
bool oCAniCtrl_Human::HasJumpAni(int kind) const {
    FixedAni which;
    switch (kind) {
    case 0: which = T_STAND_2_JUMP; break;
    case 1: which = T_STAND_2_JUMPUPLOW; break;
    case 2: which = T_STAND_2_JUMPUPMID; break;
    case 3: which = T_STAND_2_JUMPUP; break;
    default: return false;
    }
    return HasUsableStand(fixedIds[which]);
}

// Returns what was started: 1 low, 2 middle or 3 high climb, 4 level jump, 0 nothing. The number
// from ClimbCheck is not used here; the ledge is read back through GetLedge and measured again.
int oCAniCtrl_Human::JumpFromStand() {
    SetFlagBit3(false);
    ClimbCheck();
    zCVob* host = GetVob();
    if (npc) npc->SetCollDetStat(true);
    int result = 0;
    zVECTOR3 ledge, normal, offset;
    if (GetLedge(ledge, normal, offset)) {
        const float d = ledge.y - GetFeetY();
        if (d > GetAuxHeight(4)) {
            PlayAni(fixedIds[T_STAND_2_JUMPUP]);
            result = 3;
        } else if (d > GetAuxHeight(3)) {
            PlayAni(fixedIds[T_STAND_2_JUMPUPMID]);
            result = 2;
        } else if (d > GetMaxStepHeight()) {
            PlayAni(fixedIds[T_STAND_2_JUMPUPLOW]);
            result = 1;
        } else {
            // A ledge within step height needs no climb. It is forgotten so that
            // UpdateJumpAndClimb does not go on treating this level jump as one with a ledge to
            // reach.
            PlayAni(fixedIds[T_STAND_2_JUMP]);
            ForgetLedgeInfo();
            result = 4;
        }
    } else if (host) {
        zCWorld* world = GetWorld();
        const zVECTOR3 ray = host->GetForwardDir() * 150.0f + zVECTOR3(0, 150.0f * SinSlopeLimit(*this), 0);
        // Without a world there is nothing to hit, and the way counts as free.
        const bool free = !world || !world->RayCastAnyIgnoring(GetPosition(), ray, host, kRayLevelAny);
        const bool wetFeet = GetWaterLevel() == zWATER_WADE && IsFeetInWater();
        const zCCollObjectCharacter* coll = GetCharColl();
        // Without a collision object the ceiling is put a million units above the head, so the
        // room test below does not refuse the jump.
        const float ceilY = coll ? coll->spatialState.ceilingY : GetHeadY() + 1.0e6f;
        if (free && !wetFeet) {
            PlayAni(fixedIds[T_STAND_2_JUMP]);
            result = 4;
        } else if (ceilY - GetHeadY() >= GetAuxHeight(1)) {
            // With the way ahead blocked or the feet in shallow water the jump goes straight up,
            // provided there is enough room above the head. Otherwise the result stays 0 and no
            // body state is entered.
            PlayAni(fixedIds[T_STAND_2_JUMPUP]);
            result = 3;
        }
    }
    if (result != 0 && npc) npc->EnterBodyState(BS_JUMP);
    return result;
}

void oCAniCtrl_Human::StartJump() {
    zCVob* host = GetVob();
    // Outside the running loop only a standing character jumps. In other poses, such as a
    // transition, the request is left set and nothing is played.
    if (!IsActive(cur[kLoopL]) || walkMode != ANI_WALKMODE_RUN) {
        if (IsActive(cur[kStand])) {
            // A jump that starts enters the jump state; one refused (no
            // room above) leaves the body as it stands.
            JumpFromStand();
            jumpRequest = 0;
        }
        return;
    }
    if (!host) return;
    zCWorld* world = GetWorld();
    const zVECTOR3 ray = host->GetForwardDir() * 400.0f + zVECTOR3(0, 400.0f * SinSlopeLimit(*this), 0);
    if (world && world->RayCastAnyIgnoring(GetPosition(), ray, host, kRayLevelAny)) {
        // A blocked running jump is given up, unlike one that merely waits for the right foot
        // below.
        jumpRequest = 0;
        return;
    }
    // The running jump leaves from a foot: mid-stride it waits.
    const int phase = GetStepPhase();
    const int id = phase == 1 ? curRunLToJump : phase == 2 ? curRunRToJump : -1;
    // Returning here keeps jumpRequest, so a later call can still start the jump. Without a weapon
    // drawn, a run at fraction 0.25 gives phase 0 and waits; at 0.36 the phase is 2 and the jump
    // leaves with curRunRToJump. In the fight modes the running loop has no phase 0, so there is
    // no such wait.
    if (phase == 0 || !HasUsableStand(id)) return;
    PlayAni(id);
    SetFlagBit3(false);
    jumpRequest = 0;
    if (npc) npc->EnterBodyState(BS_JUMP);
}

// ---- the jump in flight ----------------------------------------------------------------------------

void oCAniCtrl_Human::UpdateJumpAndClimb() {
    zCModel* model = Model();
    zCVob* host = GetVob();
    if (!model || !host) return;
    const zCCollObjectCharacter* coll = GetCharColl();
    // Without a collision object the floor is taken to be at the feet, the ceiling out of reach
    // and the water level with the floor, so none of the three interferes.
    const float floorY = coll ? coll->spatialState.floorY : GetFeetY();
    const float ceilY = coll ? coll->spatialState.ceilingY : GetHeadY() + 1.0e6f;
    const float waterY = coll ? coll->spatialState.waterY : floorY;
    zVECTOR3 ledge, normal, offset;
    bool hasLedge = GetLedge(ledge, normal, offset);

    // 1. The high jump.
    if (IsRunningOnLayer(fixedIds[S_JUMPUP])) {
        zCPhysicsBody* body = host->GetPhysicsBody();
        // The high jump has two stages. On its first frame physics is still off and the branch at
        // the end launches the body; from then on physics is active and this branch watches the
        // flight.
        if (IsPhysicsActive()) {
            const float vy = body->GetVelocity().y;
            if (vy < 0.0f) PlayAni(fixedIds[T_JUMPUP_2_FALLDN]);
            // Touching the floor ends the jump only on the way down, because at take-off the feet
            // are still at floor height. More than 20 units under the floor ends it whatever the
            // direction.
            if ((GetFeetY() <= floorY && vy < 0.0f) || GetFeetY() <= floorY - 20.0f) {
                zERR_MESSAGE(10, 0, "land ");
                model->PlayAniByName("T_JUMPUP_2_FALLDN");
                EnablePhysics(false);
                SetFlagBit3(true);
                SetFeetY(floorY);
                host->ClearTilt();
            } else {
                if (vy > 0.0f && GetHeadY() > ceilY) {
                    zERR_MESSAGE(10, 0, "ceil");
                    // The body is stopped and pushed down until the head is 4 units under the
                    // ceiling. With the head at 203 and the ceiling at 200 it moves down by 7, to
                    // 196.
                    body->StopMotion();
                    host->MoveAlongLocalAxes(zVECTOR3(0, -((GetHeadY() - ceilY) + 4.0f), 0));
                }
                if (hasLedge) {
                    SteerToLedge(ledge, normal, false, 0.5f);
                    // Once the head is above the edge the hang begins. The velocity is cleared so
                    // that the rest of the launch does not carry the body past the ledge.
                    if (GetHeadY() > ledge.y) {
                        zERR_MESSAGE(10, 0, "ledge2");
                        model->PlayAniByName("T_JUMPUP_2_HANG", 2);
                        body->AssignVelocity(zVECTOR3(0, 0, 0));
                    }
                }
            }
        } else {
            zERR_MESSAGE(10, 0, "ph on");
            // Switching physics on also keeps the launch from being repeated, since the next frame
            // takes the other branch.
            EnablePhysics(true);
            SetFlagBit3(false);
            const float maxMomentum = GetVerticalLaunch();
            zVECTOR3 impulse(0, maxMomentum, 0);
            if (hasLedge) {
                const zVECTOR3 at = GetPosition();
                // Just enough momentum to rise to the ledge, capped at the full launch. A ledge
                // 100 units above the position needs sqrt(100 * 1962), about 443 units per second,
                // times the mass.
                const float p = std::min(body->GetMass() * std::sqrt(std::fabs(ledge.y - at.y) * kTwoG), maxMomentum);
                zVECTOR3 dir = ledge - at;
                dir.NormalizeGuarded();
                // Only x and z of this are used. The sideways push is weighted by how steeply the
                // ledge lies above: with a direction of 0.6 across and 0.8 up it is 0.48 of the
                // full momentum. A ledge straight overhead gets no sideways push.
                const zVECTOR3 along = dir * (dir.y * maxMomentum);
                impulse = zVECTOR3(along.x, p, along.z);
                zVECTOR3 face(normal.x, 0, normal.z);
                // A wall direction without a horizontal part gives nothing to face, so the heading
                // is left as it is.
                if (face.LengthSquared() > 0.0f) {
                    face.NormalizeGuarded();
                    host->FaceDirection(face);
                }
            }
            body->AddImpulse(impulse);
        }
    }
    hasLedge = GetLedge(ledge, normal, offset);
    // 2. Hanging.
    if (hasLedge && (IsActive(fixedIds[S_HANG]) || IsActiveByName("T_JUMPUP_2_HANG")))
        SteerToLedge(ledge, normal, true, 4.0f);
    // 3. Pulling up from the hang.
    hasLedge = GetLedge(ledge, normal, offset);
    // Passing the same animation twice marks it as the last one. MoveToLedge then arrives as it
    // ends and forgets the ledge.
    if (hasLedge && IsActive(fixedIds[T_HANG_2_STAND]))
        MoveToLedge(fixedIds[T_HANG_2_STAND], fixedIds[T_HANG_2_STAND], ledge + offset);
    // 4. The standing and running take-offs.
    if (IsActive(fixedIds[T_STAND_2_JUMP]) || IsActive(curRunRToJump) || IsActive(curRunLToJump)) {
        const float lift = GetAboveFloor();
        // A negative height means that the feet are under the floor; at -5 the body is shifted up
        // by 5.
        const bool lifted = lift < 0.0f;
        if (lifted) host->ShiftWorldPos(zVECTOR3(0, -lift, 0));
        if (GetWaterLevel() == zWATER_SWIM && GetFeetY() < waterY) {
            // The speed of the movement is handed to the physics body, so that the plunge goes on
            // with it instead of starting from rest.
            host->GetPhysicsBody()->AssignVelocity(GetVelocity());
            model->PlayAniByName("T_JUMP_2_FALLDN");
        } else if (IsActive(fixedIds[T_STAND_2_JUMP]) && lifted) {
            // The feet are close to the floor at take-off as well. Only a falling body in the last
            // 30 percent of the animation counts as landing.
            if (host->GetPhysicsBody()->GetVelocity().y < 0.0f &&
                model->GetAniPlayFraction(fixedIds[T_STAND_2_JUMP]) > 0.7f)
                Land(fixedIds[T_JUMP_2_STAND]);
            host->SetWorldPos(GetPosition() + zVECTOR3(0, -lift, 0));
        }
    }
    // 5. The middle and the low climb.
    hasLedge = GetLedge(ledge, normal, offset);
    // One climb in three stages: the start animation, the loop that brings the feet to the edge,
    // and the end that carries them onto the top by the offset. Collision with the static world
    // goes off in the start stage even when no ledge is stored, as the ledge test follows it.
    auto climb = [&](FixedAni start, FixedAni loop, FixedAni end) {
        if (IsActive(fixedIds[start])) SetStaticCollision(false);
        if (!hasLedge) return;
        if (IsActive(fixedIds[loop])) {
            MoveToLedge(fixedIds[loop], fixedIds[end], ledge);
        } else if (IsRunningOnLayer(fixedIds[end])) {
            // The follow-up is set anew on each call, so that the climb ends in the stand of the
            // walk mode current at that time.
            ChainAni(fixedIds[end], cur[kStand]);
            MoveToLedge(fixedIds[end], fixedIds[end], ledge + offset);
        }
    };
    const bool midRunning = IsActive(fixedIds[T_STAND_2_JUMPUPMID]) || IsActive(fixedIds[S_JUMPUPMID]) ||
                            IsRunningOnLayer(fixedIds[T_JUMPUPMID_2_STAND]);
    if (midRunning) climb(T_STAND_2_JUMPUPMID, S_JUMPUPMID, T_JUMPUPMID_2_STAND);
    else climb(T_STAND_2_JUMPUPLOW, S_JUMPUPLOW, T_JUMPUPLOW_2_STAND);
    // 6. The air loop of a jump turns into a fall.
    if (IsActive(fixedIds[S_JUMP]) && model->IsFlying()) {
        // A drop of 350 units turns the jump into a fall; below that the loop is kept. If S_JUMP
        // is active but the model is not flying, neither branch runs.
        if (GetFallDistY() >= 350.0f) PlayAni(fixedIds[S_FALLDN]);
        else UpdateFall();
    } else if (!IsActive(fixedIds[S_JUMP])) {
        UpdateFall();
    }
    // 7. Whether the model's root motion moves the NPC.
    if (npc && !npc->TestBodyStateFlag19()) {
        const int state = npc->QueryBodyState();
        // Root motion is off in states 14 to 16 and on in the others. While flag 19 is set, the
        // last choice stands.
        SetModelMoves(!(state >= BS_ITEMINTERACT && state <= BS_MOBINTERACT_INTERRUPT));
    }
}

void oCAniCtrl_Human::SetModelMoves(bool on) { modelMoves = on; }

void oCAniCtrl_Human::CheckJumpLanding() {
    zCModel* model = Model();
    zCVob* host = GetVob();
    if (!model || !host) return;
    const zCCollObjectCharacter* coll = GetCharColl();
    const float waterY = coll ? coll->spatialState.waterY : GetFeetY();
    // Deep water is tested first, so that the distance to the bottom does not turn a plunge into a
    // fall or a landing.
    if (GetWaterLevel() == zWATER_SWIM && GetFeetY() < waterY) {
        host->GetPhysicsBody()->AssignVelocity(GetVelocity());
        model->PlayAniByName("T_JUMP_2_FALLDN");
    } else if (GetAboveFloor() > 0.0f) {
        StartFalling();
    } else if (Land(fixedIds[T_JUMP_2_STAND])) {
        ChainAni(fixedIds[T_JUMP_2_STAND], cur[kStand]);
    }
}

// ---- falling -----------------------------------------------------------------------------------------

void oCAniCtrl_Human::PlayFallAni() {
    zCModel* model = Model();
    if (!model) return;
    // In shallow water with wet feet the water modes do not fall, so a small drop of the bottom
    // does not interrupt wading.
    if ((actionMode == ANI_ACTION_WATERWALK || actionMode == ANI_ACTION_SWIM) && GetWaterLevel() == zWATER_WADE &&
        IsFeetInWater())
        return;
    if (npc && npc->IsUnconscious()) return;
    // A landing or a death pose already playing must not be replaced by the fall.
    for (const char* name : {"T_FALLDN_2_STAND", "T_DEAD", "T_DEADB", "S_DEAD", "S_DEADB"})
        if (IsActiveByName(name)) return;
    model->PlayAniByName("S_FALLDN");
}

void oCAniCtrl_Human::UpdateFall() {
    zCModel* model = Model();
    zCVob* host = GetVob();
    if (!model || !host) return;
    const zCCollObjectCharacter* coll = GetCharColl();
    const float waterY = coll ? coll->spatialState.waterY : GetFeetY();
    const bool deep = GetWaterLevel() == zWATER_SWIM;
    if (!model->IsFlying()) {
        // Not flying, the one thing left to begin is sinking into deep water. Physics and gravity
        // are switched on for it, unless the character already swims or dives.
        if (deep && waterY > GetFeetY() && actionMode != ANI_ACTION_SWIM && actionMode != ANI_ACTION_DIVE) {
            EnablePhysics(true);
            host->GetPhysicsBody()->SetGravityEnabled(true);
            PlayFallAni();
        }
        return;
    }
    auto dive = [&](const char* ani) {
        EnablePhysics(false);
        model->PlayAniByName(ani);
        SelectWalkMode(ANI_WALKMODE_DIVE);
        ChangeActionMode(ANI_ACTION_DIVE);
    };
    if (IsActive(fixedIds[S_FALLDN])) {
        if (npc) npc->EnterBodyState(BS_FALL);
        if (deep && GetFeetY() < waterY) {
            // Feet first into deep water: it dives once the head is under.
            if (GetHeadY() < waterY) dive("T_FALLDN_2_DIVE");
        } else if (GetAboveFloor() < 10.0f) {
            if (GetWaterLevel() == zWATER_WADE && GetFeetY() < waterY) {
                // The water set is chosen before the landing, so that the landing below is chained
                // to the stand which that set puts into cur.
                SelectWalkMode(ANI_WALKMODE_WATER);
                ChangeActionMode(ANI_ACTION_WATERWALK);
            }
            const int land = ResolveAni("T_FALLDN_2_STAND");
            if (Land(land)) ChainAni(land, cur[kStand]);
        } else if (GetFallDistY() >= 200.0f) {
            // The ray covers the part of the safe drop still left after 200 units. With a safe
            // height of 500 it reaches 300 down from the feet. Finding ground keeps the upright
            // fall; finding none turns it into a tumble.
            const float safe = npc ? npc->QuerySafeDropHeight() : 0.0f;
            zCWorld* world = GetWorld();
            const zVECTOR3 at = host->GetWorldPos();
            const bool ground = world && world->RayCastAnyIgnoring(zVECTOR3(at.x, GetFeetY(), at.z),
                                                                   zVECTOR3(0, 200.0f - safe, 0), host, kRayLevelAny);
            if (!ground) {
                // The product is a dot product. Its sign tells whether the body moves the way it
                // faces, and no movement counts as forward.
                const bool forward = GetVelocity() * host->GetForwardDir() >= 0.0f;
                const int id = ResolveAni(forward ? "T_FALLDN_2_FALL" : "T_FALLDN_2_FALLB");
                if (zCModelAni* ani = id >= 0 ? model->LookupAni(id) : nullptr) {
                    ani->SetFlagsFromString("MF");
                    model->PlayAni(ani);
                }
            }
        }
        return;
    }
    const bool forward = IsActive(fixedIds[S_FALL]);
    if (!forward && !IsActive(fixedIds[S_FALLB])) return;
    // A tumbling body dives once feet and head are both under water. Until then the floor test
    // below still applies, so in water too low to cover the head it ends lying on the bottom.
    if (deep && GetFeetY() < waterY && GetHeadY() < waterY) {
        dive(forward ? "T_FALL_2_DIVE" : "T_FALLB_2_DIVE");
    } else if (GetAboveFloor() < 10.0f) {
        model->PlayAniByName(forward ? "T_FALL_2_FALLEN" : "T_FALLB_2_FALLENB");
        if (npc) {
            npc->EnterBodyState(BS_LIE);
            npc->TakeFallDamage(GetFallDistY());
            npc->SetCollDet(true);
        }
    }
}

// ---- at the ledge --------------------------------------------------------------------------------------

void oCAniCtrl_Human::MoveToLedge(int ani, int next, const zVECTOR3& target) {
    zCModel* model = Model();
    zCVob* host = GetVob();
    if (!model || !host) return;
    // Physics is switched off because this method places the body itself, frame by frame.
    if (IsPhysicsActive()) EnablePhysics(false);
    const zCModelAni* a = ani >= 0 ? model->LookupAni(ani) : nullptr;
    if (!a) return;
    // A missing follow-up is replaced by the animation itself, which makes it the final stage.
    if (next < 0 || !model->LookupAni(next)) next = ani;
    const zCModelAni* n = model->LookupAni(next);
    const float fraction = std::clamp(model->GetAniPlayFraction(ani), 0.0f, 1.0f);
    // The root motion the animations still add, in world space.
    auto scaled = [&](zVECTOR3 v) {
        return zVECTOR3(v.x * model->scale.x, v.y * model->scale.y, v.z * model->scale.z);
    };
    // What the root node still has to travel: its place at the end of the last animation minus its
    // place now. It is subtracted from the distance below, so that the animation and the shifts
    // together end on the target.
    const zVECTOR3 rootLeft =
        scaled(model->GetAniNodePosition(n, 1.0f, 0)) - scaled(model->GetAniNodePosition(a, fraction, 0));
    const zMATRIX4& m = host->trafoOSToWS;
    const zVECTOR3 r = m.GetAxisX() * rootLeft.x + m.GetAxisY() * rootLeft.y + m.GetAxisZ() * rootLeft.z;
    zVECTOR3 f = GetPosition();
    f.y += model->GetBounds().mins.y - 20.0f;
    const zVECTOR3 d = target - f;
    auto duration = [](const zCModelAni* x) {
        // Milliseconds: 25 frames at 25 per second last 1000. An animation without a frame rate
        // counts as 0, and with no time left the move is made at once.
        return x->fps > 0.0f ? static_cast<float>(x->numFrames) / x->fps * 1000.0f : 0.0f;
    };
    float remaining = duration(a) * (1.0f - fraction);
    if (n != a) remaining += duration(n);
    const float frame = FrameMillis();
    if (remaining > frame) {
        // The rest is spread evenly over the time left. With 200 ms to go, a 20 ms frame covers a
        // tenth of it. Distance and time are measured anew on each call, so errors do not add up.
        host->ShiftWorldPos((d - r) * (frame / remaining));
    } else {
        host->ShiftWorldPos(d - r);
        // Only the final stage drops the ledge. At the end of a loop stage the end animation still
        // needs it.
        if (n == a) {
            SetFlagBit3(true);
            ForgetLedgeInfo();
        }
    }
    zVECTOR3 ledge, normal, offset;
    if (GetLedge(ledge, normal, offset)) {
        zVECTOR3 face(normal.x, 0, normal.z);
        if (face.LengthSquared() > 0.0f) {
            face.NormalizeGuarded();
            host->FaceDirection(face);
        }
    }
    host->ClearTilt();
}

void oCAniCtrl_Human::SteerToLedge(const zVECTOR3& ledge, const zVECTOR3& normal, bool snap, float strength) {
    zCModel* model = Model();
    zCVob* host = GetVob();
    if (!model || !host) return;
    SetFlagBit3(false);
    const zVECTOR3 at = host->GetForwardDir();
    zVECTOR3 p = host->GetWorldPos();
    // The aim is 5 units in front of the edge, on the character's side.
    const zVECTOR3 aim = ledge - at * 5.0f;
    zVECTOR3 hands = GetHandsPosition();
    auto unit = [](zVECTOR3 v) {
        v.NormalizeGuarded();
        return v;
    };
    const zVECTOR3 u = unit(hands - p);
    const zVECTOR3 b = unit(aim - p);
    const float dist = (aim - p).Length();
    strength = std::min(strength, 10.0f);
    // The share of the correction for this frame, capped at 0.2 so that a long frame does not
    // overshoot. Strength 4 and 25 ms give 0.1; strength 0.5 gives 0.0125.
    const float k = std::min(FrameMillis() * strength * 0.001f, 0.2f);
    zVECTOR3 n = normal;
    if (n.y > 0.0f) n.y = 0.0f;
    // A ledge further away than one and a half jump heights is out of reach and the fall begins.
    // The rest of the call still runs.
    if (1.5f * GetJumpHeight() < dist) PlayAni(fixedIds[T_JUMPUP_2_FALLDN]);
    // The first cross product turns the hands toward the aim, the second adds a smaller turn about
    // the vertical to face the wall. The sum's direction is the axis and its length sets the
    // amount.
    const zVECTOR3 j = CrossProduct(u, b) + zVECTOR3(0, 0.3f * CrossProduct(at, n).y, 0);
    const float jl = j.Length();
    if (jl > 0.0f) {
        // An eased turn. With k at 0.1 the first factor is 1/3, and a length of 0.3 gives about
        // 2.9 degrees.
        const float degrees = (1.0f - 1.0f / (5.0f * k + 1.0f)) * jl * (180.0f / kPi) * 0.5f;
        host->TurnAroundWorldAxis(j * (1.0f / jl), degrees);
    }
    // In flight only the turn is wanted. From here on the hands are pulled to the aim, which is
    // for hanging.
    if (!snap) return;
    if (host->IsInMovementPhase()) host->FinishMovementPhase();
    host->StartMovementPhase();
    // The turn above has moved the hands, so the first reading no longer holds.
    hands = GetHandsPosition();
    if (!IsPhysicsActive()) EnablePhysics(true);
    zCPhysicsBody* body = host->GetPhysicsBody();
    const zVECTOR3 v = host->GetMotionVelocity();
    // Speed along the line to the aim is removed, since the shift below covers that distance. The
    // rest loses about 9 percent at k = 0.1.
    const zVECTOR3 damped = (v - b * (v * b)) * (1.0f / (k + 1.0f));
    body->AssignVelocity(damped);
    const zVECTOR3 e = aim - hands;
    const zVECTOR3 eb = b * (e * b);
    const zVECTOR3 q = e - eb;
    // The part along the line is closed at once, the part across it gradually. At k = 0.1 an
    // offset of 10 units is halved, while a larger one is closed by a greater share and a small
    // one hardly moves.
    const zVECTOR3 shift = eb + q * (1.0f - 1.0f / (q.LengthSquared() * k * 0.1f + 1.0f));
    host->ShiftWorldPos(shift);
    p = p + shift;
    zVECTOR3 force(0, 0, 0);
    if (body->GetGravityEnabled()) {
        const zVECTOR3 g(0, 981.0f, 0);
        // With the aim straight above, this gives 981 upward and balances gravity. The further the
        // body swings to the side, the less of that lift remains, and level with the aim it points
        // down.
        force = b * (2.0f * (b * g)) - g;
    }
    if (zCWorld* world = GetWorld(); world && world->RayCastNearestIgnoring(p, at * 40.0f, host, 0)) {
        const float h = (world->GetTraceRayReport().foundIntersection - p).Length();
        // The ray is 40 units long, so a hit gives a negative h - 45 and pushes the body back from
        // the wall: at 30 units the value is -15. The second term damps movement along the facing
        // direction.
        zVECTOR3 w = at * (h - 45.0f) - at * (0.2f * (damped * at));
        w = w - b * (w * b);
        force = force + w * (strength * 10.0f);
    }
    // The terms summed above are accelerations, hence the factor of the mass.
    body->AddForce(force * body->GetMass());
}
