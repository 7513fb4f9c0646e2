// Walk modes, the stand pose, walk-mode changes, turning and leaning, the
// pose tests, and starting and stopping a movement.
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "engine/world/zVob.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/npc/oNPC.h"

#include <algorithm>
#include <cmath>

namespace {
// Body states the walk code enters.
enum : int {
    BS_STAND = 0,
    BS_WALK = 1,
    BS_SNEAK = 2,
    BS_RUN = 3,
    BS_SWIM = 5,
    BS_DIVE = 7
};
constexpr int kSneakTalent = 8;
}  // namespace

// ---- ids on the model ------------------------------------------------------------------------

bool oCAniCtrl_Human::IsActive(int id) const {
    zCModel* model = Model();
    // Ids of animations the model lacks are negative and count as not playing, so callers may pass
    // them unchecked.
    if (!model || id < 0) return false;
    return model->IsAniPlaying(model->LookupAni(id)) != 0;
}

bool oCAniCtrl_Human::IsActiveByName(const zSTRING& name) const { return IsActive(ResolveAni(name)); }

bool oCAniCtrl_Human::IsRunningOnLayer(int id) const {
    zCModel* model = Model();
    return model && id >= 0 && model->IsAniRunningOnLayer(model->LookupAni(id)) != 0;
}

void oCAniCtrl_Human::PlayAni(int id) const {
    // A negative id is skipped silently and leaves the current animation running.
    if (zCModel* model = Model(); model && id >= 0) model->PlayAniById(id);
}

void oCAniCtrl_Human::PlayStandAni() { PlayAni(cur[kStand]); }

bool oCAniCtrl_Human::PlayIfActive(int active, int next) {
    // The result tells only that the first animation was active. It is true even if the second is
    // missing and nothing was played.
    if (!IsActive(active)) return false;
    PlayAni(next);
    return true;
}

void oCAniCtrl_Human::EnterWaterMoveState(bool diving) {
    SetNextMoveState(diving ? zMOVE_DIVE : zMOVE_SWIM);
    if (npc) npc->EnterBodyState(diving ? BS_DIVE : BS_SWIM);
}

void oCAniCtrl_Human::EnterWalkBodyState() {
    if (!npc) return;
    // The water, swim and dive modes change nothing here.
    if (walkMode == ANI_WALKMODE_RUN) npc->EnterBodyState(BS_RUN);
    else if (walkMode == ANI_WALKMODE_WALK) npc->EnterBodyState(BS_WALK);
    else if (walkMode == ANI_WALKMODE_SNEAK) npc->EnterBodyState(BS_SNEAK);
}

bool oCAniCtrl_Human::HasUsableStand(int id) const {
    // Despite its name this takes the id of whatever animation is asked about. It is usable if the
    // model has it and it is not disabled, which other code relies on for jumps and transitions.
    zCModel* model = Model();
    const zCModelAni* ani = model && id >= 0 ? model->LookupAni(id) : nullptr;
    return ani && ani->GetAniType() != zMDL_ANI_TYPE_DISABLED;
}

// ---- walk modes ---------------------------------------------------------------------------

void oCAniCtrl_Human::SetCurrentFromTable(const std::array<int, kNumWalkSlots>& table) { cur = table; }

void oCAniCtrl_Human::SelectWalkMode(int mode) {
    // A fight mode outside the tables falls back to the set of mode 0.
    const int m = Valid(FightMode()) ? FightMode() : 0;
    switch (mode) {
    case ANI_WALKMODE_RUN:
        SetCurrentFromTable(runAnis[m]);
        // The backward jump and the two running take-offs come from the weapon mode's own table,
        // as the walk slots do not hold them. The walk and sneak modes reset only the backward
        // jump.
        curJumpB = modeAnis[m][kJumpB];
        curRunLToJump = modeAnis[m][kRunLToJump];
        curRunRToJump = modeAnis[m][kRunRToJump];
        curJumpToRunL = modeAnis[m][kJumpToRunL];
        RedirectTransitionsToStand(cur[kStand]);
        // landWalkMode remembers the last of run, walk and sneak. The three water modes leave it
        // alone, so it still names the mode used before entering the water.
        walkMode = landWalkMode = ANI_WALKMODE_RUN;
        if (npc) {
            npc->EnterBodyState(BS_RUN);
            if (npc->IsAnyPlayer()) npc->AssignChasmCheck(false);
        }
        break;
    case ANI_WALKMODE_WALK:
    case ANI_WALKMODE_SNEAK:
        SetCurrentFromTable(mode == ANI_WALKMODE_WALK ? walkAnis[m] : sneakAnis[m]);
        // With -1 here, the fallback of MoveBackward finds no backward jump and plays nothing.
        curJumpB = -1;
        RedirectTransitionsToStand(cur[kStand]);
        walkMode = landWalkMode = mode;
        if (npc) {
            npc->EnterBodyState(mode == ANI_WALKMODE_WALK ? BS_WALK : BS_SNEAK);
            if (npc->IsAnyPlayer()) npc->AssignChasmCheck(true);
        }
        break;
    case ANI_WALKMODE_WATER: {
        // Wading has no stand of its own and uses the one for walking.
        cur[kStand] = walkAnis[m][kStand];
        const FixedAni forward[7] = {T_WALK_2_WALKWL,   T_WALKWL_2_WALK, S_WALKWL,       T_WALKWL_2_WALKWR,
                                     T_WALKWR_2_WALKWL, S_WALKWR,        T_WALKWR_2_WALK};
        const FixedAni back[7] = {T_WALK_2_WALKWBL,    T_WALKWBL_2_WALK, S_WALKWBL,       T_WALKWBL_2_WALKWBR,
                                  T_WALKWBR_2_WALKWBL, S_WALKWBR,        T_WALKWBR_2_WALK};
        // Both arrays are copied by position, so their entries must keep the order of the slots
        // that follow kStandToLoopL and kStandToBackL.
        for (int i = 0; i < 7; ++i) {
            cur[static_cast<size_t>(kStandToLoopL + i)] = fixedIds[forward[i]];
            cur[static_cast<size_t>(kStandToBackL + i)] = fixedIds[back[i]];
        }
        curJumpB = -1;
        cur[kTurnL] = ResolveAni("T_WALKWTURNL");
        cur[kTurnR] = ResolveAni("T_WALKWTURNR");
        cur[kStrafeL] = ResolveAni("T_WALKWSTRAFEL");
        cur[kStrafeR] = ResolveAni("T_WALKWSTRAFER");
        RedirectTransitionsToStand(cur[kStand]);
        walkMode = ANI_WALKMODE_WATER;
        break;
    }
    case ANI_WALKMODE_SWIM:
    case ANI_WALKMODE_DIVE:
        // The slots in cur are left as they are; the swimming and diving animations are addressed
        // through fixedIds instead.
        walkMode = mode;
        // No item can be aimed in water until the ids are read again.
        fixedIds[T_STAND_2_IAIM] = -1;
        if (npc) npc->EnterBodyState(mode == ANI_WALKMODE_SWIM ? BS_SWIM : BS_DIVE);
        break;
    default: break;
    }
}

void oCAniCtrl_Human::PlaceInStandAni(bool force) {
    zCModel* model = Model();
    if (!model) return;
    CheckWaterLevel();
    // In water a running animation is left alone unless the caller forces the pose.
    if (model->GetNumActiveAnis() == 0 || force) {
        if (actionMode == ANI_ACTION_SWIM) PlayAni(fixedIds[S_SWIM]);
        if (actionMode == ANI_ACTION_DIVE) {
            PlayAni(fixedIds[S_DIVE]);
            if (zCVob* host = GetVob()) host->EnablePhysics(false);
        }
    }
    // What follows is for land only; in the water the walk mode must not be replaced by run, walk
    // or sneak.
    if (actionMode == ANI_ACTION_SWIM || actionMode == ANI_ACTION_DIVE) return;
    const int m = Valid(FightMode()) ? FightMode() : 0;
    // The first mode with a usable stand wins, in the order run, walk, sneak. If none has one, the
    // walk mode stays as it was.
    if (HasUsableStand(runAnis[m][kStand])) SelectWalkMode(ANI_WALKMODE_RUN);
    else if (HasUsableStand(walkAnis[m][kStand])) SelectWalkMode(ANI_WALKMODE_WALK);
    else if (HasUsableStand(sneakAnis[m][kStand])) SelectWalkMode(ANI_WALKMODE_SNEAK);
    const zCCollObjectCharacter* coll = GetCharColl();
    if (GetWaterLevel() == zWATER_WADE && coll && coll->spatialState.waterY > GetFeetY()) {
        SelectWalkMode(ANI_WALKMODE_SWIM);
        PlayAni(cur[kStand]);
        return;
    }
    PlayAni(cur[kStand]);
    RedirectTransitionsToStand(cur[kStand]);
}

void oCAniCtrl_Human::RedirectTransitionsToStand(int standId) {
    zCModel* model = Model();
    if (!model) return;
    // A stand that cannot be found gives null, and the transitions then have no follow-up.
    zCModelAni* stand = standId >= 0 ? model->LookupAni(standId) : nullptr;
    static const FixedAni kTransitions[] = {T_JUMPSTAND_2_STAND, T_JUMP_2_STAND, T_HANG_2_STAND, T_JUMPUPMID_2_STAND,
                                            T_JUMPUPLOW_2_STAND, T_STUMBLE,      T_STUMBLEB,     T_FALLEN_2_STAND,
                                            T_FALLENB_2_STAND,   T_TORCH_2_STAND};
    auto redirect = [&](int id) {
        if (id < 0) return;
        // Only instances in play are changed, not the animations themselves. A transition begun
        // under the old walk mode thus ends in the new stand, while later plays start with their
        // own successor.
        if (zCModelAniInst* inst = model->FindAniInst(model->LookupAni(id))) inst->nextAni = stand;
    };
    // Called on every walk-mode choice: the ids read with the model's base
    // spare a name lookup each (the names only when the base has changed).
    const bool idsRead = !model->prototypes.empty() && model->prototypes[0] == fixedIdsBase;
    for (const FixedAni which : kTransitions) redirect(idsRead ? fixedIds[which] : ResolveAni(kFixedAniNames[which]));
    redirect(cur[kBackRToStand]);
    redirect(cur[kBackLToStand]);
}

zSTRING oCAniCtrl_Human::GetWalkModeString() const {
    switch (walkMode) {
    case ANI_WALKMODE_RUN: return "RUN";
    case ANI_WALKMODE_WALK: return "WALK";
    case ANI_WALKMODE_SNEAK: return "SNEAK";
    default: return zSTRING();
    }
}

void oCAniCtrl_Human::StopOtherModeStands() {
    zCModel* model = Model();
    if (!model) return;
    const int own = FightMode();
    // Modes 2 and 3 share the one-handed stands: either keeps both.
    const bool oneHanded = own == 2 || own == 3;
    for (int i = 0; i < kNumWeaponModes; ++i) {
        if (i == own || i == 2 || (oneHanded && i == 3)) continue;
        for (int id : {walkAnis[i][kStand], runAnis[i][kStand], sneakAnis[i][kStand]})
            if (id >= 0 && model->IsAniPlaying(model->LookupAni(id))) model->BlendOutAniById(id);
    }
    // If the fades left something on the base layer, it stays in charge. Otherwise the model would
    // be without a pose and is placed in its stand.
    if (FindActiveAniOnLayer(kBaseLayer)) return;
    PlaceInStandAni(false);
}

bool oCAniCtrl_Human::PrepareWalkModeChange(int target) {
    // Cleared first, so that a change refused below does not leave the transition of an earlier
    // request behind.
    walkTransitionAni = -1;
    const zSTRING t = GetWeaponAniTag(FightMode());
    const bool standing = IsSoleBaseAni(cur[kStand]);
    const bool walking = IsSoleBaseAni(cur[kLoopL]);
    // Builds the name of the transition from the pose. With an empty tag, run to walk is
    // T_RUN_2_WALK from the stand and T_RUNL_2_WALKL from the loop. In between, or while another
    // animation shares the base layer, the name is empty and the change is refused.
    auto pick = [&](const char* from, const char* to) -> zSTRING {
        if (standing) return "T_" + t + from + "_2_" + t + to;
        if (walking) return "T_" + t + from + "L_2_" + t + to + "L";
        return zSTRING();
    };
    zSTRING name;
    switch (target) {
    case ANI_WALKMODE_RUN:
        if (walkMode == ANI_WALKMODE_WALK) name = pick("WALK", "RUN");
        else if (walkMode == ANI_WALKMODE_SNEAK) name = pick("SNEAK", "RUN");
        // Set even if no transition is found below. StartWalkModeChange should therefore follow
        // only a true result.
        nextWalkMode = ANI_WALKMODE_RUN;
        break;
    case ANI_WALKMODE_WALK:
        if (walkMode == ANI_WALKMODE_RUN) name = pick("RUN", "WALK");
        else if (walkMode == ANI_WALKMODE_SNEAK) name = pick("SNEAK", "WALK");
        nextWalkMode = ANI_WALKMODE_WALK;
        break;
    case ANI_WALKMODE_SNEAK:
        // Without the sneaking skill the request ends here, before nextWalkMode is touched.
        if (!npc || !npc->HasTalentSkill(kSneakTalent, 1)) return false;
        if (walkMode == ANI_WALKMODE_RUN) name = pick("RUN", "SNEAK");
        else if (walkMode == ANI_WALKMODE_WALK) name = pick("WALK", "SNEAK");
        nextWalkMode = ANI_WALKMODE_SNEAK;
        break;
    default: return false;
    }
    if (!name.empty()) walkTransitionAni = ResolveAni(name);
    // Asking for the mode already in use leaves the name empty and the id at -1, so it ends in
    // false as well.
    return HasUsableStand(walkTransitionAni);
}

void oCAniCtrl_Human::StartWalkModeChange(int followUp) {
    // Needs the transition and the mode left by PrepareWalkModeChange. SelectWalkMode comes last
    // because it replaces the slots in cur.
    EndTurning();
    PlayAniWithFollowUp(walkTransitionAni, followUp);
    SelectWalkMode(nextWalkMode);
}

bool oCAniCtrl_Human::PlayAniWithFollowUp(int id, int next) {
    zCModel* model = Model();
    zCModelAni* ani = model && id >= 0 ? model->LookupAni(id) : nullptr;
    // False means that nothing was played, which lets callers choose a substitute, as MoveBackward
    // does.
    if (!ani || ani->GetAniType() == zMDL_ANI_TYPE_DISABLED) return false;
    // Without a follow-up the animation keeps the successor it was defined with.
    if (next < 0) {
        model->PlayAni(ani, 0);
        return true;
    }
    zCModelAni* follow = model->LookupAni(next);
    if (ani->GetAniType() == zMDL_ANI_TYPE_BLEND) {
        // For a blend the follow-up is lent to the animation itself while PlayAni runs and then
        // put back, so that later plays find its own successor again.
        zCModelAni* own = ani->nextAni;
        ani->nextAni = follow;
        model->PlayAni(ani, 0);
        ani->nextAni = own;
        return true;
    }
    model->PlayAni(ani, 0);
    zCModelAniInst* inst = model->FindAniInst(ani);
    // Here the follow-up belongs to this one playing instance. If no instance exists after the
    // call, there is nothing to attach it to and the result is false.
    if (!inst) return false;
    inst->nextAni = follow;
    return true;
}

zCModelAniInst* oCAniCtrl_Human::ChainAni(int id, int next) {
    zCModel* model = Model();
    if (!model || id < 0) return nullptr;
    // Nothing is started here: only an animation already playing gets a new successor, and null
    // tells the caller that it was not. A negative next removes the successor.
    zCModelAniInst* inst = model->FindActiveAniInst(id);
    if (!inst) return nullptr;
    inst->nextAni = next >= 0 ? model->LookupAni(next) : nullptr;
    return inst;
}

// ---- turning -----------------------------------------------------------------------------------

void oCAniCtrl_Human::EndTurning() {
    if (zCModel* model = Model()) model->BlendOutAnisInLayers(kTurnLayer, kTurnLayer);
}

float oCAniCtrl_Human::Turn(float amount, bool withAni) {
    // Stored before the tests below, so UpdateLean sees the wish to turn even when the turn itself
    // is refused.
    turnLean = std::clamp(-amount, -1.0f, 1.0f);
    // Someone lying, wounded or dead does not turn.
    if (IsActive(fixedIds[S_FALLEN]) || IsActive(fixedIds[S_FALLENB]) || IsActiveByName("S_WOUNDED") ||
        IsActiveByName("S_WOUNDEDB") || UpdateDeadState())
        return 0.0f;
    if (withAni) {
        int id = -1;
        // Negative amounts turn left. In poses other than the stand, swimming and diving, the turn
        // animation is faded out and only the rotation at the end remains.
        if (IsActive(cur[kStand])) id = amount < 0 ? cur[kTurnL] : cur[kTurnR];
        else if (IsActive(fixedIds[S_DIVE])) id = fixedIds[amount < 0 ? T_DIVETURNL : T_DIVETURNR];
        else if (IsActive(fixedIds[S_SWIM])) id = fixedIds[amount < 0 ? T_SWIMTURNL : T_SWIMTURNR];
        else EndTurning();
        if (id >= 0) {
            PlayAni(id);
            const zCModelAni* ani = Model() ? Model()->LookupAni(id) : nullptr;
            // The animation turns the model itself.
            if (ani && (ani->aniFlags & zMDL_ANIFLAG_ROTATE)) return 0.0f;
        }
    }
    if (!turnsEnabled || !npc) return 0.0f;
    // Amount times rate times milliseconds: 0.5 at a rate of 0.2 over 20 ms is 2, with a time
    // factor of 1. A factor of 0.5 doubles it.
    float angle = amount * npc->QueryTurnRate() * FrameMillis() / TimeFactor();
    // Turning is limited to a third during a take-off and to half during a side attack.
    if (IsActive(curRunLToJump) || IsActive(curRunRToJump) || IsActive(fixedIds[T_STAND_2_JUMP])) angle *= 1.0f / 3.0f;
    if (IsActive(curFight[kAttackL]) || IsActive(curFight[kAttackR])) angle *= 0.5f;
    npc->TurnAroundWorldAxis(zVECTOR3(0, 1, 0), angle);
    return angle;
}

void oCAniCtrl_Human::TurnWithAni(float angle, bool withAni) {
    if (withAni) {
        // The angle is applied as given, without the rate, the frame time or the refusals that
        // Turn has.
        if (IsActive(cur[kStand])) PlayAni(angle < 0 ? cur[kTurnL] : cur[kTurnR]);
    } else {
        EndTurning();
    }
    if (zCVob* host = GetVob()) host->TurnAroundWorldAxis(zVECTOR3(0, 1, 0), angle);
}

void oCAniCtrl_Human::UpdateLean() {
    if (actionMode == ANI_ACTION_SWIM) {
        // A swimmer lies level, so a tilt left over from running or diving is taken back once.
        if (GetTiltTarget() != 0.0f) ResetTilt();
        return;
    }
    if (actionMode == ANI_ACTION_DIVE) {
        SetTiltTarget(turnLean);
        return;
    }
    // On land only the running loop leans into the turn. In other poses the target is 0 and the
    // body straightens up.
    SetTiltTarget(walkMode == ANI_WALKMODE_RUN && IsActive(cur[kLoopL]) ? turnLean : 0.0f);
}

// ---- pose tests --------------------------------------------------------------------------------

bool oCAniCtrl_Human::IsSoleBaseAniObject(const zCModelAni* ani) const {
    zCModel* model = Model();
    if (!model || !ani || !model->FindAniInst(ani)) return false;
    // As long as a second animation is active on the base layer, for instance a transition,
    // neither of them is the sole one. Animations on other layers, such as turning, do not matter.
    for (int i = 0; i < model->GetNumActiveAnis(); ++i) {
        const zCModelAni* other = model->GetActiveAni(i)->ani;
        if (other != ani && other->GetLayer() == kBaseLayer) return false;
    }
    // An animation playing on another layer does not count as a base pose, even if nothing else is
    // there.
    return ani->GetLayer() == kBaseLayer;
}

bool oCAniCtrl_Human::IsSoleBaseAni(int id) const {
    zCModel* model = Model();
    return model && id >= 0 && IsSoleBaseAniObject(model->LookupAni(id));
}

bool oCAniCtrl_Human::IsInStandPose() {
    if (!Model()) return true;
    if (walkMode == ANI_WALKMODE_RUN) {
        const int walkStand = walkAnis[Valid(FightMode()) ? FightMode() : 0][kStand];
        // More than a test: in run mode a walking stand still in play is replaced by the stand of
        // the current set. The result below may therefore stay false until that one is gone.
        if (IsRunningOnLayer(walkStand)) PlayAni(cur[kStand]);
    }
    return IsSoleBaseAni(cur[kStand]) || IsActive(fixedIds[S_SWIM]) || IsActive(fixedIds[S_DIVE]);
}

bool oCAniCtrl_Human::IsInWalkLoop() const {
    // Without a model this test is true, whereas the one for the backward loop is false.
    if (!Model()) return true;
    return IsActive(cur[kLoopL]) || IsActive(cur[kLoopR]) || IsActive(cur[kStandToLoopL]);
}

bool oCAniCtrl_Human::IsInWalkBackLoop() const {
    if (!Model()) return false;
    return IsActive(cur[kBackL]) || IsActive(cur[kBackR]) || IsActive(cur[kStandToBackL]);
}

bool oCAniCtrl_Human::IsInRunCycle() const {
    if (!Model()) return true;
    // Reads the run table and not cur, so the answer concerns running even if another walk mode is
    // selected.
    const auto& run = runAnis[Valid(FightMode()) ? FightMode() : 0];
    for (WalkSlot s : {kLoopL, kLoopR, kStandToLoopL, kLoopLToStand, kLoopLToLoopR, kLoopRToLoopL, kLoopRToStand})
        if (IsActive(run[s])) return true;
    return false;
}

bool oCAniCtrl_Human::IsAiming() const {
    return Model() && (IsActive(curFight[kAim]) || IsActive(curFight[kAimFromWalk]));
}

// ---- starting and stopping ---------------------------------------------------------------------

int oCAniCtrl_Human::GetStepPhase() const {
    // Phases 1 and 2 stand for the two feet, 0 for the stretch between steps in which no step
    // transition fits. Only the left loops are measured; in other animations the phase is 0.
    zCModel* model = Model();
    if (!model) return 0;
    if (IsActive(cur[kLoopL])) {
        const float f = model->GetAniPlayFraction(cur[kLoopL]);
        // With a weapon drawn the loop is split into two halves without a gap, so jumps start at
        // once. At fraction 0.3 this gives 2, while the unarmed run gives 0.
        if (FightMode() != 0) return (f > 0.75f || f < 0.25f) ? 1 : 2;
        if (f > 0.85f || f < 0.15f) return 1;
        if (f > 0.35f && f < 0.65f) return 2;
        return 0;
    }
    if (IsActive(cur[kBackL])) {
        const float f = model->GetAniPlayFraction(cur[kBackL]);
        // The windows for walking backward are narrower: 0.12 counts as phase 1 when running
        // unarmed, but as 0 here.
        if (f > 0.9f || f < 0.1f) return 1;
        if (f > 0.4f && f < 0.6f) return 2;
    }
    return 0;
}

// A character that the collision stopped this frame (a corner, a step too
// high, a ledge too deep) does not run on the spot: the movement base starts
// his stop from the run, and the walk returns to stand.
void oCAniCtrl_Human::StartMoveForward() {
    // The room ahead is checked only from the stand. Once moving, the contact test decides whether
    // something has stopped the character.
    if ((IsInStandPose() && !HasRoomAhead(false)) || PlayContactAni(cur[kLoopLToStand])) {
        ReturnToStand();
        return;
    }
    SetFlagBit3(true);
    MoveForward();
}

void oCAniCtrl_Human::StartMoveBackward() {
    // Unlike forward movement, the room behind is checked on every call, also in the middle of the
    // backward loop.
    if (!HasRoomBehind(false) || PlayContactAni(cur[kBackLToStand])) {
        ReturnToStand();
        return;
    }
    SetFlagBit3(true);
    MoveBackward();
}

void oCAniCtrl_Human::MoveForward() {
    zCModel* model = Model();
    if (!model) return;
    zCVob* host = GetVob();
    const zCCollObjectCharacter* coll = GetCharColl();
    if (actionMode == ANI_ACTION_DIVE) {
        EnterWaterMoveState(true);
        // With the head above the surface the diver becomes a swimmer. The transition from
        // swimming to diving is exempt, because it begins with the head still out of the water and
        // would be cancelled at once.
        if (!IsActive(fixedIds[T_SWIM_2_DIVE]) && coll && coll->spatialState.waterY < GetHeadY()) {
            PlayAni(fixedIds[S_SWIM]);
            if (host) host->ClearTilt();
            SelectWalkMode(ANI_WALKMODE_SWIM);
            ChangeActionMode(ANI_ACTION_SWIM);
            return;
        }
        PlayIfActive(fixedIds[S_DIVE], fixedIds[T_DIVE_2_DIVEF]);
    } else if (actionMode == ANI_ACTION_SWIM) {
        EnterWaterMoveState(false);
        // From swimming backward the first step is only back to S_SWIM. A later call, finding that
        // active, starts the forward stroke.
        if (!PlayIfActive(fixedIds[S_SWIM], fixedIds[T_SWIM_2_SWIMF]))
            PlayIfActive(fixedIds[S_SWIMB], fixedIds[T_SWIMB_2_SWIM]);
    } else {
        if (IsActive(cur[kStand])) {
            PlayAni(cur[kStandToLoopL]);
            if (host) host->SetCollDet(true);
        } else if (IsActive(cur[kBackL])) {
            PlayAni(cur[kBackLToStand]);
        }
        // In the air the body state belongs to the jump or the fall and must not be overwritten by
        // a walking one.
        if (!model->IsFlying()) EnterWalkBodyState();
    }
    model->BlendOutAnisInLayers(kTurnLayer, kTurnLayer);
}

void oCAniCtrl_Human::MoveBackward() {
    zCModel* model = Model();
    if (!model) return;
    if (actionMode == ANI_ACTION_DIVE) {
        EnterWaterMoveState(true);
        // There is no backward dive; the key only ends the forward one.
        PlayIfActive(fixedIds[S_DIVEF], fixedIds[T_DIVEF_2_DIVE]);
    } else if (actionMode == ANI_ACTION_SWIM) {
        EnterWaterMoveState(false);
        if (!PlayIfActive(fixedIds[S_SWIM], fixedIds[T_SWIM_2_SWIMB]))
            PlayIfActive(fixedIds[S_SWIMF], fixedIds[T_SWIMF_2_SWIM]);
    } else if (IsActive(cur[kStand])) {
        if (zCVob* host = GetVob()) host->SetCollDet(true);
        // Without a backward step the character jumps back.
        if (!PlayAniWithFollowUp(cur[kStandToBackL], -1)) PlayAni(curJumpB);
        EnterWalkBodyState();
    } else if (IsActive(cur[kLoopL])) {
        // A forward run is stopped first. Going backward begins with a later call, once the stand
        // is reached.
        ReturnToStand();
    }
    model->BlendOutAnisInLayers(kTurnLayer, kTurnLayer);
}

int oCAniCtrl_Human::ReturnToStand() {
    zCModel* model = Model();
    if (!model) return 0;
    auto enterStand = [this] {
        if (npc) npc->EnterBodyState(BS_STAND);
    };
    if (actionMode == ANI_ACTION_DIVE) {
        EnterWaterMoveState(true);
        PlayIfActive(fixedIds[S_DIVEF], fixedIds[T_DIVEF_2_DIVE]);
    } else if (actionMode == ANI_ACTION_SWIM) {
        EnterWaterMoveState(false);
        if (!PlayIfActive(fixedIds[S_SWIMF], fixedIds[T_SWIMF_2_SWIM]))
            PlayIfActive(fixedIds[S_SWIMB], fixedIds[T_SWIMB_2_SWIM]);
    } else if (IsActive(cur[kLoopL])) {
        // With a weapon drawn the run is cut to the stand at once, without a step transition.
        if (FightMode() != 0) {
            PlayAni(cur[kStand]);
        } else {
            // In phase 0 nothing is played and the loop runs on until a later call finds a foot in
            // place. The stand body state is entered below in either case.
            const int phase = GetStepPhase();
            if (phase == 1) PlayAniWithFollowUp(cur[kLoopLToStand], cur[kStand]);
            else if (phase == 2) PlayAniWithFollowUp(cur[kLoopRToStand], cur[kStand]);
        }
        enterStand();
    } else if (IsActive(cur[kStandToLoopL])) {
        // Unarmed, the start of a run is allowed to play out, and the stop takes effect once the
        // loop has begun.
        if (FightMode() != 0) {
            PlayAni(cur[kStand]);
            enterStand();
        }
    } else if (IsActive(cur[kBackL])) {
        const int phase = GetStepPhase();
        if (phase == 1) PlayAniWithFollowUp(cur[kBackLToStand], cur[kStand]);
        else if (phase == 2) PlayAniWithFollowUp(cur[kBackRToStand], cur[kStand]);
        enterStand();
    } else if (IsActive(curFight[kAim])) {
        PlayAniWithFollowUp(curFight[kAimToWalk], cur[kStand]);
        enterStand();
    } else if (IsSoleBaseAni(cur[kStand])) {
        // Already standing: calling this again plays nothing, but restores collision detection and
        // ends blocking.
        if (zCVob* host = GetVob()) host->SetCollDet(true);
        enterStand();
        if (npc) npc->SetBlocking(false);
    }
    // The only way to a result of 1 is the high jump and the hang running together, as the one
    // passes into the other. The flag is then left alone.
    if (IsRunningOnLayer(fixedIds[S_JUMPUP]) && IsRunningOnLayer(fixedIds[S_HANG])) return 1;
    SetFlagBit3(false);
    return 0;
}
