// The casting animations of the magic fight: into the casting loop, from
// casting to shooting, and back to the stand. Their names come from the
// spell's animation tag and the magic fight tag "MAG".
#include "engine/mesh/zModel.h"
#include "game/ai/oAniCtrl_Human.h"

namespace {

const zSTRING kMagicTag = "MAG";

}  // namespace

void oCAniCtrl_Human::SetupSpellAnis(int fightMode, const zSTRING& spellTag) {
    (void)fightMode;
    castStart = ResolveAni("T_" + kMagicTag + "RUN_2_" + spellTag + "CAST");
    if (castStart < 0) castStart = ResolveAni("T_" + kMagicTag + "RUN_2_" + spellTag + "SHOOT");
    castLoop = ResolveAni("S_" + spellTag + "CAST");
    castToShoot = ResolveAni("T_" + spellTag + "CAST_2_" + spellTag + "SHOOT");
    castToStand = ResolveAni("T_" + spellTag + "CAST_2_STAND");
    shootLoop = ResolveAni("S_" + spellTag + "SHOOT");
    shootToStand = ResolveAni("T_" + spellTag + "SHOOT_2_STAND");
}

bool oCAniCtrl_Human::StartCast() {
    if (IsActive(cur[kStand]) && castStart >= 0) {
        // The start leads into the casting loop; a start in its shoot form
        // leads straight into the shot.
        PlayAniWithFollowUp(castStart, castLoop >= 0 ? castLoop : shootLoop);
    } else if (IsActive(cur[kStand]) && castLoop >= 0) {
        PlayAni(castLoop);  // no way in: straight into the loop
    } else if (IsActive(shootToStand)) {
        if (zCModel* model = Model()) model->BlendOutAniById(shootToStand);
    }
    return IsActive(castLoop);
}

bool oCAniCtrl_Human::CastToShoot() {
    if (shootLoop < 0 && (IsActive(castLoop) || IsActive(castStart))) {
        // Without a shoot loop the spell has left at once: the cast ends
        // in the stand instead of looping on.
        EndCast();
        return false;
    }
    if (IsActive(castLoop) && castToShoot >= 0) {
        PlayAniWithFollowUp(castToShoot, shootLoop);
    } else if (IsActive(castLoop) && shootLoop >= 0) {
        PlayAni(shootLoop);  // no transition: straight into the shot
    } else if (IsActive(shootLoop) && shootToStand >= 0) {
        ChainAni(shootLoop, shootToStand);
        return true;
    } else if (IsActive(shootToStand)) {
        ChainAni(shootToStand, cur[kStand]);
    }
    return IsActive(shootLoop);
}

bool oCAniCtrl_Human::EndCast() {
    if (IsActive(shootLoop)) {
        if (shootToStand >= 0) PlayAniWithFollowUp(shootToStand, cur[kStand]);
        else PlayAni(cur[kStand]);
    } else if (IsActive(castLoop)) {
        if (castToStand >= 0) PlayAniWithFollowUp(castToStand, cur[kStand]);
        else PlayAni(cur[kStand]);
    } else if (IsActive(castStart)) {
        PlayAni(cur[kStand]);
    }
    return IsActive(cur[kStand]);
}
