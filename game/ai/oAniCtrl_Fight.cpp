// The controller's weapon phases and hits in their plain form: each phase
// plays its transition animation and is done once the animation has run (at
// once when the model lacks it); the drawn mode becomes the NPC's fight mode
// when drawing is done and 0 when the first removal phase is done. A hit
// plays its animation; its combo window is the second half of the animation.
#include "engine/mesh/zModel.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/npc/oNPC.h"

namespace {

// The phase runs its animation to the end: 1 once it no longer runs.
int RunPhase(oCAniCtrl_Human& ctrl, bool& running, int& ani, const zSTRING& name) {
    if (!running) {
        ani = ctrl.FindAniByName(name);
        if (ani < 0) return 1;
        ctrl.StartAniId(ani);
        running = true;
    }
    if (ctrl.IsAniIdActive(ani)) return 0;
    running = false;
    ani = -1;
    return 1;
}

}  // namespace

void oCAniCtrl_Human::StartStandAni() { PlayAni(GetStandAni()); }

void oCAniCtrl_Human::StopTurnLayer() {
    if (zCModel* model = Model()) model->StopAnisInLayers(kTurnLayer, kTurnLayer);
}

bool oCAniCtrl_Human::IsDrawAniActive() const {
    for (int mode = 1; mode < kNumWeaponModes; ++mode) {
        const zSTRING tag = GetWeaponAniTag(mode);
        for (const zSTRING& name : {"T_RUN_2_" + tag, "T_MOVE_2_" + tag + "MOVE", "T_" + tag + "_2_" + tag + "RUN"})
            if (IsActiveByName(name)) return true;
    }
    return false;
}

bool oCAniCtrl_Human::IsWeaponlessDrawAniActive() const {
    // The weapon-less entries of the drawing groups: drawing fists from the
    // run ("T_RUN_2_FIST") stands for them.
    return IsActiveByName("T_RUN_2_FIST");
}

bool oCAniCtrl_Human::IsMoveAniActive(int fightMode) const {
    return IsActive(RunAni(fightMode, kLoopL)) || IsActive(RunAni(fightMode, kLoopR)) ||
           IsActive(WalkAni(fightMode, kLoopL)) || IsActive(WalkAni(fightMode, kLoopR));
}

int oCAniCtrl_Human::DrawWeaponFromStand(int targetMode, bool useFist, bool showCircle) {
    (void)useFist;
    (void)showCircle;
    if (!phaseRunning) weaponMode = targetMode;
    if (!RunPhase(*this, phaseRunning, phaseAni, "T_RUN_2_" + GetWeaponAniTag(targetMode))) return 0;
    if (npc) npc->AssignFightMode(targetMode);
    return 1;
}

int oCAniCtrl_Human::SheatheWeapon() {
    const zSTRING tag = GetWeaponAniTag(weaponMode);
    if (!RunPhase(*this, phaseRunning, phaseAni, "T_" + tag + "RUN_2_" + tag)) return 0;
    if (npc) npc->AssignFightMode(oCNpc::NPC_WEAPON_NONE);
    return 1;
}

int oCAniCtrl_Human::SheatheWeaponToRun() {
    return RunPhase(*this, phaseRunning, phaseAni, "T_" + GetWeaponAniTag(weaponMode) + "_2_RUN");
}

void oCAniCtrl_Human::ChooseWeapon(int mode) {
    const int id = FindAniByName("T_" + GetWeaponAniTag(weaponMode) + "_2_" + GetWeaponAniTag(mode));
    if (id >= 0) StartAniId(id);
    weaponMode = mode;
    if (npc) npc->AssignFightMode(mode);
}

void oCAniCtrl_Human::StartHit(int aniId, zCVob* target) {
    (void)target;
    hitAni = aniId;
    comboIndex = 0;
    nextHitAllowed = true;
    nextHitRequested = false;
    if (aniId >= 0) StartAniId(aniId);
}

void oCAniCtrl_Human::HitStep(bool requested) {
    if (requested && nextHitAllowed) nextHitRequested = true;
    if (nextHitRequested && IsInComboWindow()) {
        nextHitRequested = false;
        ++comboIndex;
        StartAniId(hitAni);
    }
}

bool oCAniCtrl_Human::IsInComboWindow() const {
    zCModel* model = Model();
    if (!model || hitAni < 0 || !IsActive(hitAni)) return false;
    const zCModelAniInst* inst = model->FindActiveAniInst(hitAni);
    const int frames = inst ? inst->GetNumFrames() : 0;
    return frames > 0 && inst->actFrame * 2.0f >= static_cast<float>(frames);
}

float oCAniCtrl_Human::AniProgress(int id) const {
    zCModel* model = Model();
    const zCModelAniInst* inst = model && id >= 0 ? model->FindActiveAniInst(id) : nullptr;
    const int frames = inst ? inst->GetNumFrames() : 0;
    return frames > 0 ? inst->actFrame / static_cast<float>(frames) : 0.0f;
}

int oCAniCtrl_Human::QueryRangedAni(RangedAniKind kind) const {
    const zSTRING tag = GetWeaponAniTag(weaponMode);
    switch (kind) {
    case RANGED_WALKSTAND: return WeaponStand(weaponMode);
    case RANGED_AIMSTAND: return ResolveAni("S_" + tag + "AIM");
    case RANGED_AIMING: return ResolveAni("S_" + tag + "SHOOT");
    case RANGED_STAND_2_AIM: return ResolveAni("T_" + tag + "RUN_2_" + tag + "AIM");
    case RANGED_AIM_2_AIMING: return ResolveAni("T_" + tag + "AIM_2_" + tag + "SHOOT");
    case RANGED_AIMING_2_AIM: return ResolveAni("T_" + tag + "SHOOT_2_" + tag + "AIM");
    }
    return -1;
}

bool oCAniCtrl_Human::IsComboWindowOver() const { return hitAni >= 0 && !IsActive(hitAni); }

int oCAniCtrl_Human::QueryHitAni(HitAniKind kind) const {
    switch (kind) {
    case HIT_LEFT: return CurFight(kAttackL);
    case HIT_RIGHT: return CurFight(kAttackR);
    case HIT_FORWARD: return CurFight(kAttack);
    case STRAFE_LEFT: return Cur(kStrafeL);
    case STRAFE_RIGHT: return Cur(kStrafeR);
    }
    return -1;
}
