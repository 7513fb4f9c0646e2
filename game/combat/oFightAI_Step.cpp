// The fight AI's choice: what the NPC and its enemy are doing, which fight
// situation holds, and the move picked from that situation's list.
#include "engine/foundation/zRand.h"
#include "engine/world/zTraceRay.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/combat/oFightAI.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

#include <cmath>
#include <vector>

namespace {

using Ctrl = oCAniCtrl_Human;

constexpr float kNearRange = 3000.0f;

// The move of a situation's list at random; 0 for an empty list, and 0
// (return to the stand) for a tactic outside the loaded sets.
int PickFrom(const oCNpc& npc, int situation) {
    if (!ogame) return FMOVE_NONE;
    const oSFightSituation* record = ogame->GetFightAI().ForTactic(npc.QueryFightTactic(), situation);
    if (!record) return FMOVE_NONE;
    if (record->count < 1) return record->move[0];
    return record->move[static_cast<size_t>(zRand() % record->count)];
}

int WeaponRange(const oCNpc& npc) {
    // The reach without the base range: the held weapon's range or the fist's.
    return static_cast<int>(npc.QueryAttackReach()) - npc.fightRangeBase;
}

// The sphere inscribed in an object's box.
void InscribedSphere(const zCVob& vob, zVECTOR3& centre, float& radius) {
    const zTAlignedBox3D& box = vob.GetBBox3DWorld();
    centre = (box.mins + box.maxs) * 0.5f;
    const zVECTOR3 size = box.maxs - box.mins;
    radius = std::fmin(size.x, std::fmin(size.y, size.z)) * 0.5f;
}

}  // namespace

int oCNpc::QueryActionClass() {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl || !FetchModel()) return 19;
    if (ctrl->IsActive(ctrl->Cur(Ctrl::kTurnL)) || ctrl->IsActive(ctrl->Cur(Ctrl::kTurnR))) return 4;
    if (ctrl->IsInWalkLoop()) return ctrl->IsActive(ctrl->CurFight(Ctrl::kAttackMove)) ? 16 : 1;
    if (ctrl->IsInStandPose()) return 19;
    for (Ctrl::WalkSlot slot : {Ctrl::kBackL, Ctrl::kBackLToStand, Ctrl::kBackRToStand})
        if (ctrl->IsActive(ctrl->Cur(slot))) return 2;
    if (ctrl->IsActive(ctrl->Cur(Ctrl::kStrafeL)) || ctrl->IsActive(ctrl->Cur(Ctrl::kStrafeR))) return 5;
    if (ctrl->IsActive(ctrl->GetCurJumpB())) return 3;
    if (QueryBodyState() == BS_STUMBLE) return 21;
    if (QueryBodyState() == BS_LIE) return 20;
    if (ctrl->FindParadeAni()) return 17;
    if (ctrl->IsActive(ctrl->CurFight(Ctrl::kAttackL)) || ctrl->IsActive(ctrl->CurFight(Ctrl::kAttackR)))
        return ctrl->IsBeforeComboWindow() ? 12 : 14;
    // Only while a hit runs: without one the window counts as over.
    if (!ctrl->IsActive(ctrl->GetHitAniId())) return 19;
    if (ctrl->IsBeforeComboWindow()) return 12;
    if (ctrl->IsComboWindowOver()) return 14;
    if (ctrl->IsInComboWindow()) return 13;
    return 19;
}

bool oCNpc::IsNpcBlockingLine(oCNpc* target) {
    zCWorld* world = GetHomeWorld();
    if (!world || !target) return false;
    const std::vector<zCVob*> ignore = {this, target};
    const zVECTOR3 from = GetWorldPos();
    if (!world->RayCastNearest(from, target->GetWorldPos() - from, &ignore, 5)) return false;
    oCNpc* other = zDYNAMIC_CAST<oCNpc>(world->GetTraceRayReport().foundVob);
    if (!other || other == this || other == target) return false;
    zVECTOR3 a, b;
    float ra = 0.0f, rb = 0.0f;
    InscribedSphere(*this, a, ra);
    InscribedSphere(*other, b, rb);
    return (a - b).Length() <= ra + rb;
}

int oCNpc::ChooseFightMove() {
    oCNpc* foe = enemy;
    if (!foe) return FMOVE_WAIT;
    const int tactic = QueryFightTactic();
    const int chase = tactic == 1 ? FMOVE_TURN : FMOVE_RUN;
    if (!IsSightLineFree(foe)) return chase;

    const int mode = QueryFightMode();
    if (mode >= NPC_WEAPON_BOW) {
        if (fightAILastMove == FMOVE_WAIT_EXT && fightAIWaitTime > 0.0f) return FMOVE_WAIT_EXT;
        const bool focus = IsTargetInAimCone(foe) != 0;
        if (mode == NPC_WEAPON_MAG) return PickFrom(*this, focus ? FA_MY_FK_FOCUS_MAG : FA_MY_FK_NOFOCUS_MAG);
        return PickFrom(*this, focus ? FA_MY_FK_FOCUS_FAR : FA_MY_FK_NOFOCUS_FAR);
    }

    // Melee: the enemy's side first, then this NPC's.
    float enemyDistance = 0.0f;
    const bool enemyReaches = foe->IsInAttackReach(this, enemyDistance);
    const bool enemyFaces = foe->IsTargetInAimCone(this) != 0;
    const int enemyClass = foe->QueryActionClass();
    float d = 0.0f;
    const bool inReach = IsInAttackReach(foe, d);
    const bool inG = d < static_cast<float>(fightRangeBase + WeaponRange(*this) + fightRangeG);
    const bool near = d < kNearRange;
    const bool focus = IsTargetInAimCone(foe) != 0;
    float azimuth = 0.0f, elevation = 0.0f;
    MeasureAnglesToVob(foe, azimuth, elevation);
    const bool front = std::fabs(azimuth) < 90.0f && std::fabs(elevation) < 50.0f;
    const int myClass = QueryActionClass();
    if (inG && !inReach && IsNpcBlockingLine(foe)) return FMOVE_STRAFE;

    const bool enemyThreat = enemyReaches && enemyFaces && front;
    const bool holds[FA_MY_G_FK_NOFOCUS_2 + 1] = {
        enemyThreat && enemyClass == 12,
        enemyThreat && enemyClass == 16,
        false,
        inReach && focus && myClass == 13,
        inReach && focus && myClass == 1,
        inReach && focus && myClass == 5,
        inReach && focus,
        inReach,
        inG && focus && myClass == 13,
        inG && focus && myClass == 1,
        inG && focus && myClass == 5,
        inG && focus,
        inG,
        near && focus,
        near,
    };
    // A pending strafe or parade jump, or a pause, lets only the enemy's
    // situations answer.
    const bool held = fightAIPendingAni != -1 || fightAIWaitTime > 0.0f;
    const int tries = held ? FA_MY_W_COMBO : FA_MY_G_FK_NOFOCUS_2 + 1;
    for (int s = 0; s < tries; ++s) {
        if (!holds[s]) continue;
        // The last try decides nothing: whatever it holds, the NPC closes in.
        if (s == FA_MY_G_FK_NOFOCUS_2) break;
        const int move = PickFrom(*this, s);
        if (move != FMOVE_NOTFOUND) return move;
    }
    if (fightAIPendingAni != -1) return FMOVE_NOTFOUND;
    if (fightAIWaitTime > 0.0f) return FMOVE_WAIT;
    return chase;
}
