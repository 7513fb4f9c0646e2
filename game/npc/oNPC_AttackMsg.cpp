// The attack messages of an NPC: the melee hits with their combos (for the
// player under both control schemes, [GAME] useTarvos1Controls), the parade,
// the finishing blow on an unconscious victim, and aiming and shooting with
// a ranged weapon.
#include "engine/foundation/zRand.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <cmath>

namespace {

// Logical keys the hit rules read.
enum : int {
    kKeyLeft = 1,
    kKeyRight = 2,
    kKeyUp = 3,
    kKeyDown = 4,
    kKeyAction = 5,
    kKeySMove = 11,
    kKeyStrafeLeft = 18,
    kKeyStrafeRight = 19,
    kKeyParade = 25,
    kKeyActionLeft = 26,
    kKeyActionRight = 27,
};
enum HitKind {
    HIT_FORWARD,
    HIT_LEFT,
    HIT_RIGHT,
    HIT_RUN
};
constexpr int kPercAssessDamage = 8;
constexpr int kPercAssessOthersDamage = 9;

// Without an input object both key tests answer false, so the player's rules then run as if no key
// were touched.
bool Held(int key) { return zinput && zinput->GetLogicalKeyState(key) != 0.0f; }
bool Pressed(int key) { return zinput && zinput->IsLogicalKeyPressed(key) != 0; }

// Starts from the fallback and lets the symbol overwrite it, so a missing game or a missing symbol
// gives the caller's default, such as 180 for the finish distance.
int ScriptConstant(const char* name, int fallback) {
    zCScriptSymbol* symbol = ogame ? ogame->GetGameParser().FindSymbol(name) : nullptr;
    if (!symbol) return fallback;
    int value = fallback;
    symbol->GetIntValue(value);
    return value;
}

// Takes over the message: it either goes to the event manager or is released here, so a caller
// must not touch the pointer after this call.
void Queue(oCNpc& npc, zCEventMessage* message) {
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(message, &npc);
    else message->Release();
}

void QueueAttack(oCNpc& npc, oCMsgAttack::TAttackSubType type, int ani, int combo) {
    Queue(npc, new oCMsgAttack(type, ani, combo));
}

void QueueParade(oCNpc& npc) { Queue(npc, new oCMsgAttack(oCMsgAttack::EV_PARADE, npc.QueryFocusNpc(), 0.0f)); }

void QueueStrafe(oCNpc& npc, int ani) {
    auto* strafe = new oCMsgMovement(oCMsgMovement::EV_STRAFE, npc.QueryFocusNpc());
    strafe->aniId = ani;
    Queue(npc, strafe);
}

// Whether the message at the head of the NPC's queue is an attack of the
// subtype.
bool HeadIsAttack(oCNpc& npc, int subType) {
    // An empty queue, a head of another message class or a missing event manager all give false
    // here.
    zCEventManager* events = npc.GetEventManager(1);
    auto* head = events ? zDYNAMIC_CAST<oCMsgAttack>(events->CurrentMessage()) : nullptr;
    return head && head->GetSubType() == subType;
}

// The player's rules for a hit; 1 when a rule finished the message.
int ClassicForward(oCNpc& npc, oCAIHuman& ctrl) {
    // Side hits need the open window itself, while strafes, the parade and breaking off are also
    // accepted once the window is over. That is why both flags are kept.
    const bool window = ctrl.IsInComboWindow();
    const bool windowOrOver = window || ctrl.IsComboWindowOver();
    const bool right = Pressed(kKeyRight) || Pressed(kKeyStrafeRight);
    const bool left = Pressed(kKeyLeft) || Pressed(kKeyStrafeLeft);
    // Forward held with the action key let go and no side key pressed means the player walks out
    // of the combo. The whole block of combo rules below is then skipped, so no further hit can be
    // requested in this step.
    const bool breakOff = Held(kKeyUp) && !Held(kKeyAction) && !right && !left;
    if (!breakOff) {
        ctrl.ApplyMouseTurn(false);
        if (Pressed(kKeyUp)) ctrl.HitStep(true);
        // Tested before the side hits because the strafe keys also count in right and left: in the
        // window a held strafe key must give a strafe, not a side attack. With both strafe keys
        // held, right wins.
        if (windowOrOver && (Held(kKeyStrafeRight) || Held(kKeyStrafeLeft))) {
            ctrl.StartStandAni();
            QueueStrafe(npc, ctrl.QueryHitAni(Held(kKeyStrafeRight) ? oCAniCtrl_Human::STRAFE_RIGHT
                                                                    : oCAniCtrl_Human::STRAFE_LEFT));
            return 1;
        }
        // A right hit can only follow the first hit, at combo step 0, and a left hit only step 1
        // or 2. The step is read after HitStep(true) above, so it is the value which that call
        // left behind.
        if (right && ctrl.GetComboStep() == 0 && window) {
            QueueAttack(npc, oCMsgAttack::EV_ATTACKRIGHT, ctrl.QueryHitAni(oCAniCtrl_Human::HIT_RIGHT), 1);
            return 1;
        }
        const int step = ctrl.GetComboStep();
        if (left && (step == 1 || step == 2) && window) {
            QueueAttack(npc, oCMsgAttack::EV_ATTACKLEFT, ctrl.QueryHitAni(oCAniCtrl_Human::HIT_LEFT), 1);
            return 1;
        }
    }
    // The back key outranks breaking off: with it held, the end of the combo becomes a parade even
    // if breakOff is set. Before the window opens neither happens and the hit goes on.
    if (!Held(kKeyDown)) {
        if (breakOff && windowOrOver) {
            ctrl.StartStandAni();
            return 1;
        }
    } else if (windowOrOver) {
        QueueParade(npc);
        return 1;
    }
    return 0;
}

// The second control scheme: the action key asks for the next hit, and up or down breaks off. Side
// hits and the parade have keys of their own, so no combination with the action key is needed. As
// in the classic rules, 1 ends the message and 0 lets Hit finish its step.
int AlternativeForward(oCNpc& npc, oCAIHuman& ctrl) {
    const bool window = ctrl.IsInComboWindow();
    const bool windowOrOver = window || ctrl.IsComboWindowOver();
    ctrl.ApplyMouseTurn(false);
    // Both key tests must agree and the window must be open or over. This runs before the action
    // key is looked at, so breaking off wins over asking for another hit in the same step.
    for (int key : {kKeyUp, kKeyDown})
        if (Held(key) && Pressed(key) && windowOrOver) {
            ctrl.StartStandAni();
            return 1;
        }
    if (Pressed(kKeyAction)) ctrl.HitStep(true);
    for (int key : {kKeyStrafeRight, kKeyStrafeLeft})
        if (Held(key) && Pressed(key) && windowOrOver) {
            QueueStrafe(npc, ctrl.QueryHitAni(key == kKeyStrafeRight ? oCAniCtrl_Human::STRAFE_RIGHT
                                                                     : oCAniCtrl_Human::STRAFE_LEFT));
            return 1;
        }
    if (Pressed(kKeyActionRight) && ctrl.GetComboStep() == 0 && window) {
        QueueAttack(npc, oCMsgAttack::EV_ATTACKRIGHT, ctrl.QueryHitAni(oCAniCtrl_Human::HIT_RIGHT), 1);
        return 1;
    }
    // Wider than the classic rule: steps 0, 1 and 2 all pass, so a left hit may also follow the
    // very first hit. Step 3 does not.
    if (Pressed(kKeyActionLeft) && ctrl.GetComboStep() <= 2 && window) {
        QueueAttack(npc, oCMsgAttack::EV_ATTACKLEFT, ctrl.QueryHitAni(oCAniCtrl_Human::HIT_LEFT), 1);
        return 1;
    }
    if (Held(kKeyParade) && windowOrOver) {
        QueueParade(npc);
        return 1;
    }
    return 0;
}

// The strafes of a side hit while "keySMove" is held.
int SideStrafe(oCNpc& npc, oCAIHuman& ctrl, bool windowOrOver) {
    const bool right = Pressed(kKeyRight) || Pressed(kKeyStrafeRight);
    const bool left = Pressed(kKeyLeft) || Pressed(kKeyStrafeLeft);
    // Left is tested first, so with both sides pressed the NPC strafes left, the reverse of the
    // forward rules. Before the window opens nothing is queued and 0 is returned.
    if (left && windowOrOver) {
        QueueStrafe(npc, ctrl.QueryHitAni(oCAniCtrl_Human::STRAFE_LEFT));
        return 1;
    }
    if (right && windowOrOver) {
        QueueStrafe(npc, ctrl.QueryHitAni(oCAniCtrl_Human::STRAFE_RIGHT));
        return 1;
    }
    return 0;
}

// A left or right hit of the player: X is its own side, Y the other.
int PlayerSide(oCNpc& npc, oCAIHuman& ctrl, bool leftHit) {
    // One body serves both sides, with the own and other keys, types and animations swapped by
    // leftHit. The window and next-hit flags are read once here, so a ClearNextHit or HitStep
    // further down does not change the decisions of the same step.
    const bool window = ctrl.IsInComboWindow();
    const bool windowOrOver = window || ctrl.IsComboWindowOver();
    const bool next = ctrl.HasNextHit();
    const int ownType = leftHit ? oCMsgAttack::EV_ATTACKLEFT : oCMsgAttack::EV_ATTACKRIGHT;
    const auto otherType = leftHit ? oCMsgAttack::EV_ATTACKRIGHT : oCMsgAttack::EV_ATTACKLEFT;
    const int otherAni = ctrl.QueryHitAni(leftHit ? oCAniCtrl_Human::HIT_RIGHT : oCAniCtrl_Human::HIT_LEFT);
    const int forwardAni = ctrl.QueryHitAni(oCAniCtrl_Human::HIT_FORWARD);
    if (useTarvos1Controls) {
        const bool ownSide =
            leftHit ? Pressed(kKeyLeft) || Pressed(kKeyStrafeLeft) : Pressed(kKeyRight) || Pressed(kKeyStrafeRight);
        const bool otherSide =
            leftHit ? Pressed(kKeyRight) || Pressed(kKeyStrafeRight) : Pressed(kKeyLeft) || Pressed(kKeyStrafeLeft);
        // Letting go of the action key ends the side hit in a stand once the window is open or
        // over. With kKeySMove held, only the strafes are considered and the stand is not started,
        // even if no strafe key is pressed.
        if (!Held(kKeyAction)) {
            if (Held(kKeySMove)) return SideStrafe(npc, ctrl, windowOrOver);
            if (windowOrOver) {
                ctrl.StartStandAni();
                return 1;
            }
        } else if (Held(kKeyUp)) {
            // A follow-up needs both the open window and a next hit. If either is missing, the
            // next-hit mark is cleared and the current hit plays on, without a HitStep in this
            // pass.
            if (window && next) {
                QueueAttack(npc, oCMsgAttack::EV_ATTACKFORWARD, forwardAni, 1);
                return 1;
            }
            ctrl.ClearNextHit();
        } else if (otherSide) {
            if (window && next) {
                QueueAttack(npc, otherType, otherAni, 1);
                return 1;
            }
            ctrl.ClearNextHit();
        } else if (!Held(kKeyDown)) {
            // Own side pressed asks for the next hit only if the head of the queue is not already
            // an attack of this side. If it is, HitStep is not called at all in this pass, while
            // without the own key the combo just steps on.
            if (ownSide && !HeadIsAttack(npc, ownType)) ctrl.HitStep(true);
            else if (!ownSide) ctrl.HitStep(false);
        } else {
            if (windowOrOver) {
                QueueParade(npc);
                return 1;
            }
            ctrl.ClearNextHit();
        }
        return 0;
    }
    const int ownKey = leftHit ? kKeyActionLeft : kKeyActionRight;
    const int otherKey = leftHit ? kKeyActionRight : kKeyActionLeft;
    // The keys are ranked: action for a forward hit, then the other side, the own side and the
    // parade. Only when none of them applies does the hit take its plain step with HitStep(false).
    if (Held(kKeyAction)) {
        if (window && next) {
            QueueAttack(npc, oCMsgAttack::EV_ATTACKFORWARD, forwardAni, 1);
            return 1;
        }
        ctrl.ClearNextHit();
    } else if (Pressed(otherKey)) {
        if (window && next) {
            QueueAttack(npc, otherType, otherAni, 1);
            return 1;
        }
        ctrl.ClearNextHit();
    } else if (Pressed(ownKey)) {
        if (!HeadIsAttack(npc, ownType)) ctrl.HitStep(true);
    } else if (Held(kKeyParade)) {
        if (windowOrOver) {
            QueueParade(npc);
            return 1;
        }
        ctrl.ClearNextHit();
    } else {
        ctrl.HitStep(false);
    }
    // Reached only when no rule above has queued a follow-up, so a strafe cannot be queued on top
    // of an attack or a parade from the same step.
    return Held(kKeySMove) ? SideStrafe(npc, ctrl, windowOrOver) : 0;
}

// Runs once per pass of a hit message. The first pass starts the animation, and later passes apply
// the player's or the NPC's combo rules. It returns 1 when the message is done and 0 to be called
// again.
int Hit(oCNpc& npc, oCMsgAttack& msg, HitKind kind) {
    npc.FetchModel();
    oCAIHuman* ctrl = npc.QueryAniCtrl();
    if (!ctrl) return 1;
    // The mark for "no animation" differs by kind: -1 for a forward hit, 0 for the others. A left
    // hit with id 0 therefore starts nothing and goes straight to the combo rules, while a forward
    // hit with id 0 is started.
    const bool given = kind == HIT_FORWARD ? msg.aniId != -1 : msg.aniId != 0;
    if (!msg.IsInUse() && given) {
        // Marks the start as done. Without it the next pass would start the same animation again
        // and the combo rules below would not be reached.
        msg.SetInUse(1);
        ctrl->EndTurnAnis();
        oCNpc* enemy = npc.QueryEnemy();
        ctrl->StartHit(msg.aniId, npc.IsAnyPlayer() ? npc.QueryFocusVob() : enemy);
        // An enemy that has asked to defend gets its parade in the same pass as the blow starts.
        // The animation id sent along does not matter, as EV_Parade chooses its own and overwrites
        // it. defendDone is set even when the enemy has no event manager.
        if (enemy && enemy->defendRequest) {
            if (zCEventManager* events = enemy->GetEventManager(0))
                events->ReceiveMessage(
                    new oCMsgAttack(oCMsgAttack::EV_PARADE, ctrl->QueryHitAni(oCAniCtrl_Human::HIT_RIGHT), 1), &npc);
            enemy->defendDone = true;
        }
    } else if (kind == HIT_RUN) {
        // Only the player's hand is on the mouse.
        if (npc.IsAnyPlayer()) ctrl->ApplyMouseTurn(false);
        ctrl->HitStep(false);
        // Letting go of forward starts the stand but does not return. The message ends through the
        // test at the bottom, once the run attack's animation is no longer active.
        if (npc.IsAnyPlayer() && !Held(kKeyUp)) ctrl->StartStandAni();
    } else if (npc.IsAnyPlayer()) {
        int done = 0;
        if (kind == HIT_FORWARD)
            done = useTarvos1Controls ? ClassicForward(npc, *ctrl) : AlternativeForward(npc, *ctrl);
        else done = PlayerSide(npc, *ctrl, kind == HIT_LEFT);
        // A rule that queued a follow-up or started a stand ends the message here, so the weapon,
        // the level strike and the body state are not set again for a hit that is over.
        if (done) return 1;
    } else if (kind == HIT_FORWARD) {
        // A combo of -1 asks for a single hit: as soon as the window opens, the NPC goes to its
        // stand and the message ends.
        if (msg.combo == -1) {
            if (ctrl->IsInComboWindow()) {
                ctrl->StartStandAni();
                return 1;
            }
            ctrl->HitStep(false);
        } else {
            ctrl->HitStep(msg.combo - 1 < ctrl->GetComboStep());
        }
        // Turns on every pass after the start, so a forward hit keeps following an enemy that
        // moves. Side hits and the run attack do not turn this way.
        if (oCNpc* enemy = npc.QueryEnemy()) npc.TurnToPos(enemy->GetWorldPos());
    } else {
        // A single side hit ends at the window like a forward one, but no stand is started here.
        if (msg.combo == -1 && ctrl->IsInComboWindow()) return 1;
        ctrl->HitStep(false);
    }
    // Only the modes up to NPC_WEAPON_2HS strike with the item in the right hand. Higher modes
    // pass null, so an item left from an earlier hit does not stay set.
    ctrl->SetHitWeapon(npc.QueryFightMode() <= oCNpc::NPC_WEAPON_2HS ? npc.QuerySlotItem("ZS_RIGHTHAND") : nullptr);
    if (kind == HIT_FORWARD) ctrl->HitStep(false);
    // A limb that meets the level before the combo window strikes sparks.
    ctrl->CheckLevelStrike();
    npc.EnterBodyState(oCNpc::kBodyStateHit);
    // The message lives as long as its animation is active. An id of -1 has nothing to wait for
    // and ends in its first pass.
    return msg.aniId == -1 || !ctrl->IsAniIdActive(msg.aniId) ? 1 : 0;
}

// ---- the rows of the executor -----------------------------------------------------------------------

template <int (oCNpc::*Handler)(oCMsgAttack&)>
int AttackRow(oCNpc& npc, zCEventMessage& message) {
    // The cast is unchecked, so a row may only be called with an oCMsgAttack. The template gives
    // each member handler a plain function of the common row type, so that one pointer type fits
    // them all.
    return (npc.*Handler)(static_cast<oCMsgAttack&>(message));
}

int StopAimRow(oCNpc& npc, zCEventMessage&) { return npc.StopAiming(false, true); }

}  // namespace

// Maps an attack subtype to its row. An unlisted subtype gives null, which the caller has to test
// before calling.
oTNpcMsgHandler oNpcInternal::AttackHandlerFor(int subType) {
    switch (subType) {
    case oCMsgAttack::EV_ATTACKFORWARD: return &AttackRow<&oCNpc::EV_AttackForward>;
    case oCMsgAttack::EV_ATTACKLEFT: return &AttackRow<&oCNpc::EV_AttackLeft>;
    case oCMsgAttack::EV_ATTACKRIGHT: return &AttackRow<&oCNpc::EV_AttackRight>;
    case oCMsgAttack::EV_ATTACKRUN: return &AttackRow<&oCNpc::EV_AttackRun>;
    case oCMsgAttack::EV_ATTACKFINISH: return &AttackRow<&oCNpc::EV_AttackFinish>;
    case oCMsgAttack::EV_PARADE: return &AttackRow<&oCNpc::EV_Parade>;
    case oCMsgAttack::EV_AIMAT: return &AttackRow<&oCNpc::EV_AimAt>;
    case oCMsgAttack::EV_SHOOTAT: return &AttackRow<&oCNpc::EV_ShootAt>;
    case oCMsgAttack::EV_STOPAIM: return &StopAimRow;
    default: return nullptr;
    }
}

int oCNpc::EV_AttackForward(oCMsgAttack& msg) { return Hit(*this, msg, HIT_FORWARD); }
int oCNpc::EV_AttackLeft(oCMsgAttack& msg) { return Hit(*this, msg, HIT_LEFT); }
int oCNpc::EV_AttackRight(oCMsgAttack& msg) { return Hit(*this, msg, HIT_RIGHT); }
int oCNpc::EV_AttackRun(oCMsgAttack& msg) { return Hit(*this, msg, HIT_RUN); }

// ---- parade ---------------------------------------------------------------------------------------------

int oCNpc::EV_Parade(oCMsgAttack& msg) {
    // The first pass picks and starts the parade, and later passes only let the player turn. The
    // side stays "0" unless the enemy can reach this NPC, has it in its aim cone and names a hit
    // side.
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 1;
    if (!msg.IsInUse()) {
        zSTRING side = "0";
        float distance = 0.0f;
        // Parried from the side the enemy's blow comes from, when it can reach.
        if (enemy && enemy->IsInAttackReach(this, distance) && enemy->IsTargetInAimCone(this))
            if (oCAIHuman* enemyCtrl = enemy->QueryAniCtrl(); enemyCtrl && !enemyCtrl->GetHitSideName().empty())
                side = enemyCtrl->GetHitSideName();
        const zSTRING tag = oCAniCtrl_Human::GetWeaponAniTag(QueryFightMode());
        const zSTRING base = "T_" + tag + "PARADE_" + side;
        int ani = -1;
        // A jump back has one animation and no variants. If the model lacks it, the id stays -1
        // and the parade ends below.
        if (msg.jumpBack) {
            ani = ctrl->FindAniByName("T_" + tag + "PARADEJUMPB");
        } else {
            // Of the three equal draws, 0 takes the base name, 1 adds "_A2" and 2 adds "_A3". A
            // variant the model does not have falls back to the base name, so models with a single
            // parade work too.
            const int r = zRand() % 3;
            if (r != 0) ani = ctrl->FindAniByName(base + "_A" + zSTRING(std::to_string(r + 1)));
            if (ani < 0) ani = ctrl->FindAniByName(base);
        }
        // Leaves before the message is marked and before any perception is sent, so an NPC without
        // a fitting animation does not react as if it had parried.
        if (ani < 0) return 1;
        msg.SetInUse(1);
        // Replaces whatever id the sender gave, because the test at the end must watch the
        // animation that was really started.
        msg.aniId = ani;
        ctrl->StartHit(ani, nullptr);
        ctrl->EndTurnAnis();
        // The parade reaction: the NPC takes the blow, the others see it.
        StartReaction(kPercAssessDamage, enemy, nullptr, nullptr, false);
        BroadcastPerception(kPercAssessOthersDamage, enemy, this);
    } else if (IsAnyPlayer()) {
        ctrl->ApplyMouseTurn(false);
        if (useTarvos1Controls && Held(kKeyAction)) SwivelToEnemy();
    }
    EnterBodyState(kBodyStateParade);
    // The parade holds only while its animation runs and its window is open. As soon as either
    // ends, the message is done and the next one can follow.
    return ctrl->IsAniIdActive(msg.aniId) && ctrl->IsInComboWindow() ? 0 : 1;
}

// ---- finishing blow -------------------------------------------------------------------------------------

int oCNpc::EV_AttackFinish(oCMsgAttack& msg) {
    // Works in three stages over several passes: queue the approach, strike from the right spot,
    // then kill halfway through the animation. IsInUse and jumpBack of the message record which
    // stage has been reached.
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 1;
    const float distance = static_cast<float>(ScriptConstant("NPC_ATTACK_FINISH_DISTANCE", 180));
    oCNpc* victim = zDYNAMIC_CAST<oCNpc>(msg.targetVob.Get());
    if (!victim) return 1;
    zVECTOR3 toAttacker = GetWorldPos() - victim->GetWorldPos();
    const float length = toAttacker.Length();
    // Skipping the division at zero length avoids dividing by zero when both stand on the same
    // point; the place is then the victim's own position. Otherwise it lies on the line to the
    // attacker: from 300 units away, with the default 180, it is 180 units from the victim.
    if (length > 0.0f) toAttacker = toAttacker * (1.0f / length);
    const zVECTOR3 place = victim->GetWorldPos() + toAttacker * distance;
    if (!msg.IsInUse()) {
        const float limit = static_cast<float>(ScriptConstant("HAI_TIME_UNCONSCIOUS", 20));
        // Whole seconds count: with the default limit of 20, a time of 19.9 floors to 19 and the
        // blow goes ahead, while 20.0 refuses it. Resetting the time next gives the victim's count
        // a fresh start while the attacker walks up.
        if (std::floor(victim->timeInState) >= limit) return 1;
        victim->timeInState = 0.0f;
        if (IsAnyPlayer()) AssignFocusVob(victim);
        auto* approach = new oCMsgMovement(oCMsgMovement::EV_GOTOPOS, place);
        approach->SetHighPriority(1);
        Queue(*this, approach);
        msg.SetInUse(1);
        // Here jumpBack does not mean a jump: false says the blow has not started, and the strike
        // stage sets it to true so that it runs once.
        msg.jumpBack = false;
        return 0;
    }
    if (!msg.jumpBack) {
        // Puts the attacker exactly on the computed place, whatever small distance the approach
        // left, so that the blow meets the body.
        SetWorldPos(place);
        if (msg.aniId != 0) {
            ctrl->EndTurnAnis();
            ctrl->StartAniId(msg.aniId);
        }
        if (victim->IsInUnconsciousState())
            if (oCAIHuman* victimCtrl = victim->QueryAniCtrl()) {
                // The dying animation must match how the victim lies, S_WOUNDED or S_WOUNDEDB. If
                // neither is active, its animation is left alone.
                if (victimCtrl->IsAniIdActive(victimCtrl->FindAniByName("S_WOUNDED")))
                    victimCtrl->StartAniId(victimCtrl->FindAniByName("T_WOUNDED_2_DEAD"));
                else if (victimCtrl->IsAniIdActive(victimCtrl->FindAniByName("S_WOUNDEDB")))
                    victimCtrl->StartAniId(victimCtrl->FindAniByName("T_WOUNDEDB_2_DEADB"));
            }
        if (IsAnyPlayer()) AssignFocusVob(victim);
        msg.jumpBack = true;
        EnterBodyState(kBodyStateHit);
    }
    if (!ctrl->IsAniIdActive(msg.aniId)) return 1;
    TurnToPos(victim->GetWorldPos());
    if (IsAnyPlayer()) AssignFocusVob(victim);
    // The kill waits for the middle of the blow. Setting the hitpoints to 0 makes this test fail
    // on later passes, so the death, the blood and the cry happen once. A victim that has come
    // round by then is spared.
    if (ctrl->AniProgress(msg.aniId) >= 0.5f && victim->IsInUnconsciousState() && victim->GetHitpoints() > 0) {
        // The victim dies by this attacker: blood below it and its death cry.
        victim->SetHitpoints(0);
        victim->EnterDeath(this);
        ctrl->SetBloodTexture(bloodTexture);
        ctrl->StampQuadMark(victim->GetWorldPos(), zVECTOR3(0.0f, -1000.0f, 0.0f), 100.0f, false, nullptr);
        // This descriptor carries only the flag for a dying victim and is used for the sound
        // alone; the death itself was dealt with above.
        oTDamageDescriptor cry;
        cry.flags = oTDamageDescriptor::FLAG_VICTIM_DIES;
        victim->OnDamage_Sound(cry);
    }
    return 0;
}

// ---- aiming and shooting -----------------------------------------------------------------------------------

void oCNpc::ResolveAimTarget(oCMsgAttack& msg, oCNpc*& target, bool& ranged, bool& munition, bool clearOthers) {
    // The message's own target comes before the current enemy. A target without hitpoints becomes
    // null, and there is no second fallback: a dead message target does not lead to the living
    // enemy.
    target = zDYNAMIC_CAST<oCNpc>(msg.targetVob.Get());
    if (!target) target = enemy;
    if (target && target->GetHitpoints() < 1) target = nullptr;
    const int mode = QueryFightMode();
    ranged = mode == NPC_WEAPON_BOW || mode == NPC_WEAPON_CBOW;
    // Names the slot that holds the weapon: none for fists and below, the right hand for the melee
    // modes and the crossbow, the left hand for the other modes above NPC_WEAPON_2HS, such as the
    // bow. No slot means no munition.
    const char* hand = mode <= NPC_WEAPON_FIST                            ? nullptr
                       : mode > NPC_WEAPON_2HS && mode != NPC_WEAPON_CBOW ? "ZS_LEFTHAND"
                                                                          : "ZS_RIGHTHAND";
    munition = hand && HasAmmunitionFor(QuerySlotItem(hand));
    // With clearOthers, other queued attacks of the same subtype are dropped so that one message
    // drives the aim. The running message is spared by the pointer test.
    if (!clearOthers) return;
    if (zCEventManager* events = GetEventManager(1))
        for (int i = 0; i < events->CountMessages(); ++i)
            if (auto* other = zDYNAMIC_CAST<oCMsgAttack>(events->MessageAt(i));
                other && other != &msg && other->GetSubType() == msg.GetSubType())
                other->MarkDeleted();
}

// Moves one link along the chain walk stand, aim stand, aiming, or back from aiming to aim stand.
// It returns 1 only once the wanted stance is active, so callers repeat it on each pass until
// then. Any other pair starts nothing and keeps returning 0.
int oCNpc::StepRangedStance(int from, int to) {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 0;
    if (ctrl->IsAniIdActive(to)) return 1;
    const int walkStand = ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_WALKSTAND);
    const int aimStand = ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_AIMSTAND);
    const int aiming = ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_AIMING);
    int transition = -1;
    if (from == walkStand && to == aimStand) transition = ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_STAND_2_AIM);
    else if (from == aimStand && to == aiming) transition = ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_AIM_2_AIMING);
    else if (from == aiming && to == aimStand) transition = ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_AIMING_2_AIM);
    // The test for a running transition keeps repeated calls from starting it over on each pass,
    // which would stop it from ever reaching the stance.
    if (transition >= 0 && !ctrl->IsAniIdActive(transition)) ctrl->PlayTransitionAni(transition, to);
    return 0;
}

int oCNpc::AimAtTarget(oCNpc* target) {
    if (!target || !anictrl) return 0;
    // The target learns that it is aimed at.
    target->AssessThreat(this);
    float azimuth = 0.0f, elevation = 0.0f;
    MeasureAnglesToVob(target, azimuth, elevation);
    // Maps the angles to the 0 to 1 range of the aim blend. Straight ahead gives 0.5 and 0.5, an
    // azimuth of 45 gives x = 1 and -45 gives x = 0. The y axis is flipped, so an elevation of 45
    // gives y = 0.
    const float x = azimuth / 90.0f + 0.5f;
    const float y = 1.0f - (elevation / 90.0f + 0.5f);
    // More than 45 degrees off on either axis cannot be blended, so the NPC turns instead and
    // tries again on a later pass. Written as a negated test, it also sends an angle that is not a
    // number this way.
    if (!(x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f)) {
        aimOnTarget = 0;
        TurnToPos(target->GetWorldPos());
        return 0;
    }
    // EV_ShootAt reads this flag and holds the shot back until it is set.
    aimOnTarget = 1;
    anictrl->BlendAim(x, y);
    return 1;
}

// Returns whether an aim message was found, which EV_ShootAt uses to know if aiming should resume.
// Other attack messages in the queue stay untouched.
int oCNpc::StopAiming(bool removeWeapon, bool standUp) {
    int found = 0;
    if (zCEventManager* events = GetEventManager(1))
        for (int i = 0; i < events->CountMessages(); ++i)
            if (auto* aim = zDYNAMIC_CAST<oCMsgAttack>(events->MessageAt(i));
                aim && aim->GetSubType() == oCMsgAttack::EV_AIMAT) {
                aim->MarkDeleted();
                found = 1;
            }
    if (removeWeapon) {
        auto* remove = new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON, NPC_WEAPON_NONE, 0);
        remove->SetHighPriority(1);
        Queue(*this, remove);
    }
    if (standUp) StandUp(false, true);
    return found;
}

namespace {

// The aim step of "EV_AIMAT" for a message: 1 when the message is done.
int AimStep(oCNpc& npc, oCMsgAttack& msg) {
    oCNpc* target = nullptr;
    bool ranged = false, munition = false;
    npc.ResolveAimTarget(msg, target, ranged, munition, true);
    if (!target) {
        npc.StopAiming(false, true);
        return 1;
    }
    // Without a ranged weapon in hand the message is kept and does nothing in this pass, so aiming
    // can begin once the fight mode has changed.
    if (!ranged) return 0;
    if (!munition) {
        npc.StopAiming(true, true);
        return 1;
    }
    oCAIHuman* ctrl = npc.QueryAniCtrl();
    // The blend toward the target starts only when the aim stance is active. Until then each pass
    // just moves the stance on.
    if (ctrl && npc.StepRangedStance(ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_WALKSTAND),
                                     ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_AIMSTAND))) {
        ctrl->EndTurnAnis();
        npc.AimAtTarget(target);
    }
    return 0;
}


}  // namespace

// The shot leaves: the projectile the aiming animation put into the hand;
// a model without that tag has the munition put into the hand here.
void oNpcInternal::ShootProjectile(oCNpc& npc) {
    if (npc.LaunchProjectile(true)) return;
    // The munition goes into the hand opposite the weapon: left for the crossbow, right otherwise.
    // The second launch is the last try, and its result is not looked at.
    npc.PutMunitionInHand(npc.QueryFightMode() == oCNpc::NPC_WEAPON_CBOW ? "ZS_LEFTHAND" : "ZS_RIGHTHAND");
    npc.LaunchProjectile(true);
}

int oCNpc::EV_AimAt(oCMsgAttack& msg) { return AimStep(*this, msg); }

// The progress of a shot is kept in members of the NPC, not in the message: shotStarted,
// aimTransitionDone and aimWasRunning. They must all be back at 0 when the message ends, or the
// next shot would start in the middle.
int oCNpc::EV_ShootAt(oCMsgAttack& msg) {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return 1;
    if (!shotStarted) {
        // Kept over the frames it takes to get on target: the aim that ran
        // before the shot is resumed after it.
        aimWasRunning |= StopAiming(false, false);
        if (!aimOnTarget) {
            AimStep(*this, msg);
            return 0;
        }
        oNpcInternal::ShootProjectile(*this);
        // Set right after the launch so that the passes that play out the recoil of the stance do
        // not fire again.
        shotStarted = 1;
    }
    const int aimStand = ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_AIMSTAND);
    const int aiming = ctrl->QueryRangedAni(oCAniCtrl_Human::RANGED_AIMING);
    // Remembered because the stance leaves aiming again right below. Without the flag, the next
    // pass would ask for aiming once more while the NPC is already on its way back to the aim
    // stand.
    if (!aimTransitionDone) {
        aimTransitionDone = StepRangedStance(aimStand, aiming);
        if (!aimTransitionDone) return 0;
    }
    ProcessAniEventTags();
    if (!StepRangedStance(aiming, aimStand)) return 0;
    shotStarted = 0;
    aimTransitionDone = 0;
    if (aimWasRunning) {
        zCVob* target = msg.targetVob.Get();
        auto* aim = new oCMsgAttack(oCMsgAttack::EV_AIMAT, target, 0.0f);
        // With no target the NPC itself is passed as the sender, so that this argument is not
        // null. If there is no event manager the new message is released here.
        if (zCEventManager* events = GetEventManager(0)) events->ReceiveMessage(aim, target ? target : this);
        else aim->Release();
        aimWasRunning = 0;
    } else {
        StandUp(false, true);
    }
    return 1;
}
