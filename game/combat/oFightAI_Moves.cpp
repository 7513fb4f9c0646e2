// The fight AI's moves: one step chooses a move and carries it out through
// the animation controller (stand, step back, strafe, parade jump), by
// closing in on the enemy, or by attack, parade, turn and magic messages
// queued to the NPC itself.
#include "engine/foundation/zRand.h"
#include "engine/mesh/zModel.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/combat/oFightAI.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

#include <cmath>
#include <cstdlib>

namespace {

using Ctrl = oCAniCtrl_Human;

// Carries out one step of an NPC's fight. RunFightAIStep counts down the pause, watches a running
// strafe or parade jump, lets ChooseFightMove pick and hands the move to a helper. The helpers
// either drive the animation controller directly or queue messages to the NPC through this
// function, which releases a message that no event manager can take. What lasts between steps is
// the pause in fightAIWaitTime, the animation in fightAIPendingAni with its progress, and the
// chase in rbt. While an animation is pending, the chosen move is recorded but not carried out.
void QueueToSelf(oCNpc& npc, zCEventMessage* message) {
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(message, &npc);
    else message->Release();
}

void QueueAttack(oCNpc& npc, oCMsgAttack::TAttackSubType type, int ani, int combo) {
    auto* msg = new oCMsgAttack(type, ani, 1);
    msg->combo = combo;
    QueueToSelf(npc, msg);
}

// Steps back unless the ground behind drops away (or is too steep); true
// when the backward walk started.
bool StepBack(oCNpc& npc, oCAIHuman& ctrl) {
    // The probe reaches 100 units backwards, and its depth is the safe drop height plus 100: a
    // safe height of 300 gives 400.
    float depth = npc.QuerySafeDropHeight() + 100.0f;
    zVECTOR3 normal;
    if (ctrl.DetectDropAhead(npc.GetWorldPos(), npc.GetForwardDir() * -100.0f, depth, normal)) return false;
    ctrl.MoveBackward();
    return true;
}

int Reach(oCNpc& npc) { return static_cast<int>(npc.QueryAttackReach()); }

// Backs off when the enemy stands closer than a quarter of the reach, else
// stands; then holds the fight AI for the pause.
void Wait(oCNpc& npc, oCAIHuman& ctrl, float pause) {
    float d = 0.0f;
    // Reach is a whole number, so the quarter is rounded down: a reach of 250 gives 62, and the
    // NPC backs off at 61.9 but not at 62.
    if (npc.IsInAttackReach(npc.QueryEnemy(), d) && static_cast<float>(Reach(npc) / 4) > d) StepBack(npc, ctrl);
    else ctrl.ReturnToStand();
    ctrl.EndTurning();
    // A pause already running is not extended: with 120 left, a new wait of 200 changes nothing.
    if (npc.fightAIWaitTime <= 0.0f) npc.fightAIWaitTime = pause;
}

void TurnToEnemy(oCNpc& npc, oCAIHuman& ctrl) {
    // Noted before anything below can stop the run. It is cleared once the NPC steps back or
    // stands, and if it is still set at the end the chase goes on.
    bool walking = ctrl.IsActive(ctrl.Cur(Ctrl::kLoopL));
    oCNpc* foe = npc.QueryEnemy();
    if (!foe) {
        ctrl.ReturnToStand();
        return;
    }
    float d = 0.0f;
    // Distance is corrected only in modes below the bow; with bow, crossbow or magic the NPC just
    // turns.
    if (npc.QueryFightMode() < oCNpc::NPC_WEAPON_BOW && npc.IsInAttackReach(foe, d)) {
        if (static_cast<float>(Reach(npc) / 4) > d) {
            if (StepBack(npc, ctrl)) walking = false;
        } else {
            ctrl.ReturnToStand();
            walking = false;
        }
    }
    float azimuth = 0.0f, elevation = 0.0f;
    npc.MeasureAnglesToVob(foe, azimuth, elevation);
    // The cast drops the fraction, so an enemy 3.9 degrees off still counts as faced and 4 degrees
    // starts a turn.
    if (std::abs(static_cast<int>(azimuth)) > 3) {
        npc.EnterBodyState(oCNpc::BS_STAND);
        QueueToSelf(npc, new oCMsgMovement(oCMsgMovement::EV_TURNTOVOB, foe));
    }
    if (walking) npc.RunToEnemy();
}

void Strafe(oCNpc& npc, oCAIHuman& ctrl) {
    const int left = ctrl.Cur(Ctrl::kStrafeL), right = ctrl.Cur(Ctrl::kStrafeR);
    const bool leftFree = npc.CanStrafeSafely(true, left);
    const bool rightFree = npc.CanStrafeSafely(false, right);
    int ani = -1;
    if (leftFree && rightFree) ani = (zRand() & 1) ? left : right;
    else if (leftFree) ani = left;
    else if (rightFree) ani = right;
    // With neither side free nothing is marked as pending, so the next step can carry out another
    // move at once.
    if (ani < 0) return;
    npc.fightAIPendingAni = ani;
    // WatchPendingFightAni takes falling progress for the end of the strafe, so a value left from
    // an earlier strafe would end this one too soon.
    npc.fightAIAniProgress = 0.0f;
    ctrl.PlayAni(ani);
}

void ParadeJump(oCNpc& npc, oCAIHuman& ctrl) {
    const int ani = ctrl.FindAniByName("T_" + Ctrl::GetWeaponAniTag(npc.QueryFightMode()) + "PARADEJUMPB");
    if (ani < 0 || !npc.CanJumpBackSafely(ani)) return;
    // The progress is left alone here because it is compared only for strafes; a jump simply runs
    // until it is no longer active.
    npc.fightAIPendingAni = ani;
    ctrl.PlayAni(ani);
}

}  // namespace

// Queues the blows of one attack move in the order they are listed. Returns 1 when something was
// queued, and 0 without a controller or for a move that is no attack.
int oCNpc::ExecuteMeleeMove(int move) {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 0;
    using A = oCMsgAttack;
    const int fwd = ctrl->QueryHitAni(Ctrl::HIT_FORWARD);
    const int left = ctrl->QueryHitAni(Ctrl::HIT_LEFT);
    const int right = ctrl->QueryHitAni(Ctrl::HIT_RIGHT);
    switch (move) {
    case FMOVE_ATTACK:
        // A running NPC attacks out of the run; a standing one strikes left or forward with even
        // odds.
        if (ctrl->IsActive(ctrl->Cur(Ctrl::kLoopL)))
            QueueAttack(*this, A::EV_ATTACKRUN, ctrl->CurFight(Ctrl::kAttackMove), 1);
        else if (zRand() & 1) QueueAttack(*this, A::EV_ATTACKLEFT, left, 1);
        else QueueAttack(*this, A::EV_ATTACKFORWARD, fwd, 1);
        return 1;
    case FMOVE_SIDEATTACK:
        QueueAttack(*this, A::EV_ATTACKLEFT, left, 1);
        QueueAttack(*this, A::EV_ATTACKRIGHT, right, 1);
        return 1;
    case FMOVE_FRONTATTACK:
        if (zRand() & 1) {
            // In this series and the two after it, each blow but the last carries -1, and a
            // positive value closes the series. The side attack above differs, with 1 on both
            // blows.
            QueueAttack(*this, A::EV_ATTACKFORWARD, fwd, -1);
            QueueAttack(*this, A::EV_ATTACKRIGHT, right, 1);
        } else {
            QueueAttack(*this, A::EV_ATTACKLEFT, left, -1);
            QueueAttack(*this, A::EV_ATTACKFORWARD, fwd, 1);
        }
        return 1;
    case FMOVE_TRIPLEATTACK:
        if (zRand() & 1) {
            QueueAttack(*this, A::EV_ATTACKLEFT, left, -1);
            QueueAttack(*this, A::EV_ATTACKRIGHT, right, -1);
            QueueAttack(*this, A::EV_ATTACKFORWARD, fwd, 1);
        } else {
            QueueAttack(*this, A::EV_ATTACKFORWARD, fwd, -1);
            QueueAttack(*this, A::EV_ATTACKRIGHT, right, -1);
            QueueAttack(*this, A::EV_ATTACKLEFT, left, 1);
        }
        return 1;
    case FMOVE_WHIRLATTACK:
        QueueAttack(*this, A::EV_ATTACKLEFT, left, -1);
        QueueAttack(*this, A::EV_ATTACKRIGHT, right, -1);
        QueueAttack(*this, A::EV_ATTACKLEFT, left, -1);
        QueueAttack(*this, A::EV_ATTACKRIGHT, right, 1);
        return 1;
    case FMOVE_MASTERATTACK:
        QueueAttack(*this, A::EV_ATTACKLEFT, left, -1);
        QueueAttack(*this, A::EV_ATTACKRIGHT, right, -1);
        // The closing blow carries 4 here, where the other series end with 1.
        QueueAttack(*this, A::EV_ATTACKFORWARD, fwd, 4);
        return 1;
    default: return 0;
    }
}

void oCNpc::RunToEnemy() {
    if (!anictrl) return;
    // Half a second of the trace per step: the next step aims anew.
    rbt.timeLeft = 500.0f;
    rbt.targetVob = enemy;
    if (enemy) rbt.targetPos = enemy->GetWorldPos();
    if (QueryFightMode() >= NPC_WEAPON_BOW) {
        rbt.Set(oTRobustTrace::PLACE_NEAR_TARGET, false);
        rbt.Set(oTRobustTrace::STAND_AT_END, true);
        // The reach is held squared, so this stands for 1000 units. The melee branch below does
        // the same: a reach of 200 gives 40000.
        rbt.reach2 = 1000000.0f;
        RbtUpdate();
        return;
    }
    const float reach = QueryAttackReach();
    rbt.reach2 = reach * reach;
    RbtGotoFollowPosition();
}

// Follows the animation a strafe or parade jump left pending and frees the fight AI when it ends.
// During a strafe the NPC also keeps turning to its enemy.
void oCNpc::WatchPendingFightAni() {
    oCAIHuman* ctrl = anictrl;
    if (fightAIPendingAni == -1 || !ctrl) return;
    if (fightAIPendingAni == ctrl->Cur(Ctrl::kStrafeL) || fightAIPendingAni == ctrl->Cur(Ctrl::kStrafeR)) {
        if (enemy) TurnToPos(enemy->GetWorldPos());
        if (ctrl->IsActive(fightAIPendingAni)) {
            const float fraction = ctrl->AniProgress(fightAIPendingAni);
            // A new cycle has begun: the strafe is over.
            if (fraction < fightAIAniProgress) ctrl->PlayAni(ctrl->Cur(Ctrl::kStand));
            else fightAIAniProgress = fraction;
        }
    }
    // Also covers an animation that never started or was replaced by another, which would
    // otherwise hold back all further moves.
    if (!ctrl->IsActive(fightAIPendingAni)) fightAIPendingAni = -1;
}

// The result is 0 on each path, so it tells the caller nothing about the move.
int oCNpc::RunFightAIStep() {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 0;
    // This branch returns before the pause and the pending animation are looked at, so both stay
    // as they are while the NPC swims.
    if (ctrl->GetWaterState() >= 2) {
        // Swimming: only the chase, up to 200 units.
        if (enemy) {
            rbt.Set(oTRobustTrace::IN_RANGE, false);
            rbt.Set(oTRobustTrace::REACHED, false);
            rbt.Set(oTRobustTrace::STAND_AT_END, true);
            rbt.reach2 = 40000.0f;
            RbtInit(enemy->GetWorldPos(), enemy);
            RbtUpdate();
        } else {
            ctrl->ReturnToStand();
        }
        return 0;
    }
    // Kept from going below 0: with 10 left and a frame of 25 milliseconds the pause is simply
    // over.
    if (fightAIWaitTime > 0.0f) fightAIWaitTime = std::fmax(0.0f, fightAIWaitTime - Ctrl::FrameMillis());
    // Runs before the check of fightAIPendingAni below, so an animation that has just ended no
    // longer blocks this step's move.
    WatchPendingFightAni();
    const int move = ChooseFightMove();
    fightAILastMove = move;
    if (fightAIPendingAni != -1) return 0;
    const int mode = QueryFightMode();
    switch (move) {
    case FMOVE_RUN: RunToEnemy(); break;
    case FMOVE_RUNBACK: StepBack(*this, *ctrl); break;
    case FMOVE_JUMPBACK: ParadeJump(*this, *ctrl); break;
    case FMOVE_TURN: TurnToEnemy(*this, *ctrl); break;
    case FMOVE_STRAFE: Strafe(*this, *ctrl); break;
    case FMOVE_ATTACK:
    case FMOVE_SIDEATTACK:
    case FMOVE_FRONTATTACK:
    case FMOVE_TRIPLEATTACK:
    case FMOVE_WHIRLATTACK:
    case FMOVE_MASTERATTACK:
        // The weapon mode decides how an attack move is carried out: the melee series are used
        // from fist to two-handed weapons, while bow, crossbow and magic each answer any attack
        // move with a shot or a spell. In other modes nothing happens.
        if (mode >= NPC_WEAPON_FIST && mode <= NPC_WEAPON_2HS) ExecuteMeleeMove(move);
        else if (mode == NPC_WEAPON_BOW || mode == NPC_WEAPON_CBOW) TriggerRangedAttack();
        else if (mode == NPC_WEAPON_MAG) TriggerSpellCast();
        break;
    case FMOVE_PARADE: {
        auto* msg = new oCMsgAttack(oCMsgAttack::EV_PARADE, enemy, 0.0f);
        QueueToSelf(*this, msg);
        break;
    }
    // Pauses are in milliseconds, as the countdown above subtracts the frame time; the two longer
    // waits hold twice as long.
    case FMOVE_WAIT: Wait(*this, *ctrl, 200.0f); break;
    case FMOVE_WAIT_LONGER:
    case FMOVE_WAIT_EXT: Wait(*this, *ctrl, 400.0f); break;
    // Takes FMOVE_NONE, FMOVE_NOTFOUND and any number the script made up, so an unknown move ends
    // in standing.
    default: ctrl->ReturnToStand(); break;
    }
    return 0;
}
