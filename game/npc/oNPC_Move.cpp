// The NPC's small movement operations: measuring where a position lies
// relative to the facing, turning toward it, standing up, fall damage, the
// room tests of the fight AI and the two ways of putting an NPC elsewhere.
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/ui/zInput.h"
#include "engine/ui/zView.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/combat/oDamage.h"
#include "game/items/oItem.h"
#include "game/items/oMobInter.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

#include <cmath>

namespace {

constexpr float kRadToDeg = 57.295776f;
constexpr float kHalfPi = 1.5707964f;
constexpr int kBodyStateSit = 11;
constexpr int kKeyLeftAlt = 56;

// Azimuth and elevation (radians) of a unit direction.
void DirectionToAngles(const zVECTOR3& d, float& azimuth, float& elevation) {
    // Rounding can push a unit vector's y slightly past 1, for which acos has no result, hence the
    // clamp. The angle is measured from straight up.
    const float e = std::acos(std::fmax(-1.0f, std::fmin(1.0f, d.y)));
    float s = std::sin(e);
    // Straight up or down the sine can be 0, and the divisions below need a divisor.
    if (s == 0.0f) s = 0.00001f;
    // Azimuth 0 is +z and grows toward +x: (1, 0, 0) gives a quarter turn and elevation 0. A zero
    // vector gives 0 for both angles.
    azimuth = std::atan2(d.x / s, d.z / s);
    elevation = kHalfPi - e;
}

// One correction is enough for the difference of two azimuths, which stays within 360 either way.
float Wrap180(float degrees) {
    if (degrees > 180.0f) return degrees - 360.0f;
    if (degrees < -180.0f) return degrees + 360.0f;
    return degrees;
}

// A zero vector stays zero, so there is no division by its length.
zVECTOR3 Normalised(const zVECTOR3& v) {
    const float length = v.Length();
    return length > 0.0f ? v * (1.0f / length) : zVECTOR3(0, 0, 0);
}

zCModel* ModelOf(const zCVob* vob) {
    zCVisual* visual = vob->GetVisual();
    // The class must be zCModel itself; an object of a derived class gives null here.
    return visual && visual->GetClassDescriptor() == zCModel::GetStaticClassDef() ? static_cast<zCModel*>(visual)
                                                                                  : nullptr;
}

}  // namespace

// Degrees per millisecond, as TurnToPos multiplies it by the frame time.
float oCNpc::QueryTurnRate() const { return IsAnyPlayer() ? 0.1f : turnRate; }

void oCNpc::MeasureAnglesToPos(const zVECTOR3& position, float& azimuth, float& elevation) {
    zVECTOR3 forward = GetForwardDir();
    if (QueryBodyState() == kBodyStateSit) {
        // Seated on a bench or throne, the NPC faces away from its object.
        if (zCModel* model = ModelOf(this);
            model && (model->IsAnimationRunning("S_BENCH_S1") || model->IsAnimationRunning("S_THRONE_S1")))
            forward = forward * -1.0f;
    }
    float a = 0, e = 0, fa = 0, fe = 0;
    DirectionToAngles(Normalised(position - GetWorldPos()), a, e);
    DirectionToAngles(forward, fa, fe);
    // The sign tells the side. A target at 170 degrees seen from a facing of -170 differs by 340,
    // which wraps to -20: the short way round.
    azimuth = Wrap180((a - fa) * kRadToDeg);
    elevation = Wrap180((e - fe) * kRadToDeg);
}

void oCNpc::MeasureAnglesToVob(zCVob* vob, float& azimuth, float& elevation) {
    azimuth = elevation = 0.0f;
    if (vob) MeasureAnglesToPos(vob->GetWorldPos(), azimuth, elevation);
}

// Gives the size of the angle, 0 to 180, without the side. Heights are ignored. A vob exactly
// above or below leaves a zero vector and so gives 90.
float oCNpc::MeasureHorizontalAngleToVob(zCVob* vob) const {
    if (!vob) return 0.0f;
    const zVECTOR3 f = GetForwardDir();
    const zVECTOR3 a = Normalised(zVECTOR3(f.x, 0, f.z));
    const zVECTOR3 p = GetWorldPos(), q = vob->GetWorldPos();
    const zVECTOR3 b = Normalised(zVECTOR3(q.x - p.x, 0, q.z - p.z));
    const float dot = a.x * b.x + a.y * b.y + a.z * b.z;
    return std::acos(std::fmax(-1.0f, std::fmin(1.0f, dot))) * kRadToDeg;
}

// Makes one frame's share of the turn and returns the angle that was left before it, so a caller
// can repeat this until the result is small enough.
float oCNpc::TurnToPos(const zVECTOR3& position) {
    float a = 0, e = 0;
    MeasureAnglesToPos(position, a, e);
    // A player at 0.1 degrees per millisecond turns 2 degrees in a frame of 20 ms at time factor
    // 1.
    float step = QueryTurnRate() * (oCAniCtrl_Human::FrameMillis() / oCAniCtrl_Human::TimeFactor());
    // The cast cuts off the fraction, so the doubling starts at 31 degrees. A player with a fight
    // mode set turns at double speed at any angle.
    if (std::abs(static_cast<int>(a)) > 30 || (IsAnyPlayer() && QueryFightMode() != 0)) step *= 2.0f;
    // The step is limited to the remaining angle, so the turn does not overshoot.
    const float turn = std::fmax(-step, std::fmin(step, a));
    if (anictrl) anictrl->TurnWithAni(turn, std::abs(static_cast<int>(turn)) > 5);
    else TurnAroundWorldAxis(zVECTOR3(0, 1, 0), turn);
    return std::abs(a);
}

// Brings the NPC to its stand by the way that fits its present state. An allowed walk, swimming
// and diving return early, so they skip the route reset and the blending out of the upper layers
// at the end.
void oCNpc::StandUp(bool walkingAllowed, bool transitionAni) {
    oCAIHuman* ai = QueryAniCtrl();
    zCModel* model = ModelOf(this);
    if (interactMob || interactItem) {
        // Using an object or an item: everything breaks off, the NPC stands.
        BreakOffActivities(false, false);
        if (ai) ai->PlayAni(ai->GetStandAni());
    } else if (ai && !ai->IsInStandPose()) {
        if (ai->IsInWalkLoop() && walkingAllowed) return;
        if (ai->GetActionMode() == oCAniCtrl_Human::ANI_ACTION_SWIM) {
            EnterBodyState(BS_SWIM);
            if (model) model->PlayAniByName("S_SWIM");
            return;
        }
        if (ai->GetActionMode() == oCAniCtrl_Human::ANI_ACTION_DIVE) {
            EnterBodyState(BS_DIVE);
            if (model) model->PlayAniByName("S_DIVE");
            return;
        }
        EnterBodyState(BS_STAND);
        ai->EndTurning();
        if (transitionAni && model) {
            const zCModelAniInst* running = ai->FindActiveAniOnLayer(oCAniCtrl_Human::kBaseLayer);
            const zCModelAni* layer1 = running ? running->ani : nullptr;
            const zCModelAni* transition = nullptr;
            // The way to the stand is named after the running state: S_SIT leads to T_SIT_2_STAND.
            // If the prototype has no such animation, the stand is played directly.
            if (layer1 && layer1->GetAniName().compare(0, 2, "S_") == 0 && model->GetModelProto())
                transition = model->GetModelProto()->FindAni(zSTRING("T_") + zSTRING(layer1->GetAniName().substr(2)) +
                                                             "_2_STAND");
            if (transition) model->PlayAniById(transition->aniId);
            else ai->PlayAni(ai->GetStandAni());
        } else {
            ai->PlayAniWithFollowUp(ai->GetStandAni(), -1);
        }
    }
    // Standing, the NPC begins its next way afresh.
    RbtReset();
    if (model) model->BlendOutAnisInLayers(2, 8);
}

void oCNpc::TakeFallDamage(float height) {
    oTDamageDescriptor desc;
    desc.validFields = 0x280;
    desc.damageMode = 0x80;
    desc.damageMultiplier = 1.0f;
    // With a safe height of 500 and a factor of 10, a fall of 1000 gives (1000 + 50 - 500) * 0.01
    // * 10 = 55.
    desc.damageTotal = (height + 50.0f - QuerySafeDropHeight()) * 0.01f * static_cast<float>(fallDamageFactor);
    // A landing below the safe height less 50 (a fly-back landing) is no fall.
    if (desc.damageTotal < 0.0f) return;
    if (zCEventManager* events = GetEventManager()) {
        // No hitpoints are taken here; the damage goes to the NPC's own event manager as a message
        // and is dealt with there.
        auto* message = new oCMsgDamage(oCMsgDamage::EV_DAMAGE_ONCE, desc);
        events->ReceiveMessage(message, this);
    }
    zCView::WriteToMessageView("< Dist:" + zSTRING(static_cast<int>(height)) +
                               "/ Dam:" + zSTRING(static_cast<int>(desc.damageTotal)) + ">\n");
}

void oCNpc::AssignChasmCheck(bool on) {
    if (anictrl) anictrl->SetChasmCheck(on);
}

namespace {

// The length of the animation's root motion plus 20, from the newest
// prototype that has it; 150 without.
float RoomNeeded(zCModel* model, int aniId) {
    if (!model || aniId < 0) return 150.0f;
    for (size_t i = model->prototypes.size(); i-- > 0;)
        if (const zCModelAni* ani = model->prototypes[i]->GetAni(aniId))
            return ani->GetAniTranslation().Length() + 20.0f;
    return 150.0f;
}

}  // namespace

// True when there is room behind and no drop is found over the length of the jump. Without a
// controller nothing can be measured, so the answer is no.
bool oCNpc::CanJumpBackSafely(int aniId) {
    if (!anictrl) return false;
    const float dist = RoomNeeded(ModelOf(this), aniId);
    const bool chasm = anictrl->GetChasmCheck();
    // The tests need the chasm check on, even for an NPC that has it off; its own setting is put
    // back before returning.
    anictrl->SetChasmCheck(true);
    bool safe = false;
    if (anictrl->HasRoomBehind(false)) {
        // The limit lies 100 above the safe drop height, so small steps down do not rule out the
        // jump.
        float depth = QuerySafeDropHeight() + 100.0f;
        zVECTOR3 normal;
        safe = !anictrl->DetectDropAhead(GetWorldPos(), GetForwardDir() * -dist, depth, normal);
    }
    anictrl->SetChasmCheck(chasm);
    return safe;
}

// Works as CanJumpBackSafely does, but to the side.
bool oCNpc::CanStrafeSafely(bool toLeft, int aniId) {
    if (!anictrl) return false;
    const float dist = RoomNeeded(ModelOf(this), aniId);
    const bool chasm = anictrl->GetChasmCheck();
    anictrl->SetChasmCheck(true);
    bool safe = false;
    if (toLeft ? anictrl->HasRoomLeft(false) : anictrl->HasRoomRight(false)) {
        float depth = QuerySafeDropHeight() + 100.0f;
        zVECTOR3 normal;
        const zVECTOR3 right = trafoOSToWS.GetAxisX();
        // The x axis points to the right, so a negative distance tests the left.
        safe = !anictrl->DetectDropAhead(GetWorldPos(), right * (toLeft ? -dist : dist), depth, normal);
    }
    anictrl->SetChasmCheck(chasm);
    return safe;
}

namespace {

// The shared part of restoring and beaming: the NPC put at the position,
// alive in its stand, woken with an impulse along its old facing.
void PlaceNpc(oCNpc* npc, const zVECTOR3& position, bool resetRotation, bool heal, float impulse) {
    oCAIHuman* ai = npc->QueryAniCtrl();
    // This must come before the healing below, after which the NPC would no longer count as
    // lifeless.
    if (npc->IsLifeless() && !npc->IsCreatureGuild() && ai) ai->SetAlignMode(0);
    npc->BreakOffActivities(false, false);
    // The facing is read before the rotation may be cleared, as the impulse at the end needs the
    // old one.
    const zVECTOR3 forward = npc->GetForwardDir();
    // Collision is off during the move so that nothing on the way or at the target stops it, and
    // comes back on before the NPC is woken.
    npc->SetCollDet(false);
    npc->SetWorldPos(position);
    if (resetRotation) npc->ClearWorldRotation();
    if (heal) npc->SetHitpoints(npc->QueryAttribute(oCNpc::ATR_HITPOINTS_MAX));
    if (zCModel* model = ModelOf(npc)) {
        model->StopAnisInLayers(1, 1000);
        if (ai) {
            ai->ResetAnis();
            ai->PlayStandAni();
            ai->ChangeActionMode(oCAniCtrl_Human::ANI_ACTION_PLACED);
        }
        model->speedFactor = 1.0f;
    }
    npc->AbortActions();
    npc->EnterBodyState(oCNpc::BS_STAND);
    npc->SetCollDet(true);
    npc->PutToSleep(false);
    // The impulse follows the waking, so the physics body is awake to take it.
    npc->GetPhysicsBody()->AddImpulse(forward * impulse);
    npc->AssignMoveLock(false);
    if (npc->IsAnyPlayer()) oCFocusMode::Activate(0);
    // This comes after the healing, so a restored player also loses the wounded overlay.
    npc->UpdateWoundedState();
}

}  // namespace

// Heals the NPC and refills its dive time as well as moving it. Its rotation is reset just when
// left Alt is held.
void oCNpc::RestoreAtPosition(const zVECTOR3& position) {
    const bool altHeld = zinput && zinput->IsKeyDown(kKeyLeftAlt);
    PlaceNpc(this, position, altHeld, true, 30000.0f);
    state.ClearCurrentState();
    diveTimeLeft = diveTime;
}

// Looks for the floor and the ceiling at the target before moving the NPC there. It does nothing
// without a home world; hitpoints are left alone and the rotation is reset.
void oCNpc::BeamToPosition(const zVECTOR3& position) {
    zCWorld* world = GetHomeWorld();
    if (!world) return;
    zVECTOR3 target = position;
    float offset = 150.0f;
    bool far = false;
    if (world->RayCastNearestIgnoring(position, zVECTOR3(0, -1000000.0f, 0), this, 0x901)) {
        // A floor more than 200 below the position counts as far, and the NPC then stays where it
        // is unless the ceiling is low.
        far = (world->GetTraceRayReport().foundIntersection - position).Length() > 200.0f;
    } else if (ogame) {
        // No floor was hit at all, so the game's saved position takes the place of the target.
        ogame->GetSavedPosition(target.x, target.y, target.z);
    }
    bool low = false;
    if (world->RayCastNearestIgnoring(target, zVECTOR3(0, 10000.0f, 0), this, 0x901)) {
        const float ceiling = world->GetTraceRayReport().foundIntersection.y;
        const float top = GetBBox3DWorld().maxs.y;
        // Under a ceiling that leaves 150 or less above the NPC's top, the usual lift of 150 is
        // dropped so that it is not put into the ceiling.
        if (top >= ceiling || ceiling - top <= 150.0f) {
            low = true;
            offset = 0.0f;
        }
    }
    if (far && !low) return;
    PlaceNpc(this, target + zVECTOR3(0, offset, 0), true, false, 3000.0f);
}
