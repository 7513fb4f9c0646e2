// The movement messages that change how an NPC stands or moves on the
// spot: turning, whirling round, jumping, walk modes, standing up,
// strafing and dodging, and the sight-triggered state start. Each handler
// answers finished (nonzero) or still running.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/mesh/zModelProto.h"
#include "engine/world/zVob.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using Move = oCMsgMovement;
// Only the turn towards a vob accepts this body state besides BS_STAND; turning away insists on
// standing.
constexpr int kBodyStateRun = 3;
constexpr int kTrueGuildWithoutStand = 33;
constexpr int kAniTypeCombined = 5;

zCModel* ModelOf(oCNpc& npc) { return npc.FetchModel(); }

// Whether the animation of the id runs, looked up in the newest prototype
// that has it.
bool IsAniActive(oCNpc& npc, int id) {
    // Negative ids are refused before the lookup, so a failed FirstProtoAni result (-1) can be
    // passed straight in and simply counts as not running.
    zCModel* model = ModelOf(npc);
    return model && id >= 0 && model->IsAniPlaying(model->LookupAni(id));
}

// Searches only the prototype that GetModelProto returns. Gives -1 when the model, the prototype
// or the animation is absent, and callers have to treat that as having no such animation.
int FirstProtoAni(oCNpc& npc, const char* name) {
    zCModel* model = ModelOf(npc);
    zCModelPrototype* proto = model ? model->GetModelProto() : nullptr;
    const zCModelAni* ani = proto ? proto->FindAni(name) : nullptr;
    return ani ? ani->aniId : -1;
}

// Blend coordinates are set only on animations of the combined type. Other types and missing
// animations are passed over, so EV_WhirlAround can call this without knowing what kind it
// started.
void SetBlendIfCombined(oCNpc& npc, int id, float x, float y) {
    zCModel* model = ModelOf(npc);
    const zCModelAni* ani = model && id >= 0 ? model->LookupAni(id) : nullptr;
    if (ani && ani->GetAniType() == kAniTypeCombined) model->SetAniBlendCoords(id, x, y);
}

// Turns a member handler into the plain function that the handler table hands out. The handler is
// a template argument, so each one gets its own function and no state has to be carried. A message
// of another class is answered as finished.
template <int (oCNpc::*Handler)(oCMsgMovement&)>
int Run(oCNpc& npc, zCEventMessage& message) {
    auto* move = zDYNAMIC_CAST<oCMsgMovement>(&message);
    return move ? (npc.*Handler)(*move) : 1;
}

int BeamTo(oCNpc& npc, zCEventMessage& message) {
    if (auto* move = zDYNAMIC_CAST<oCMsgMovement>(&message)) npc.BeamToNamedPlace(move->targetName);
    return 1;
}

}  // namespace

// Subtypes without a handler here give null, so the caller has to test the result before calling
// it.
oTNpcMsgHandler oNpcInternal::MovementHandlerFor(int subType) {
    switch (subType) {
    case Move::EV_TURN: return &Run<&oCNpc::EV_Turn>;
    case Move::EV_TURNTOPOS: return &Run<&oCNpc::EV_TurnToPos>;
    case Move::EV_TURNTOVOB: return &Run<&oCNpc::EV_TurnToVob>;
    case Move::EV_TURNAWAY: return &Run<&oCNpc::EV_TurnAway>;
    case Move::EV_JUMP: return &Run<&oCNpc::EV_Jump>;
    case Move::EV_SETWALKMODE: return &Run<&oCNpc::EV_SetWalkMode>;
    case Move::EV_WHIRLAROUND: return &Run<&oCNpc::EV_WhirlAround>;
    case Move::EV_STANDUP: return &Run<&oCNpc::EV_StandUp>;
    case Move::EV_CANSEENPC: return &Run<&oCNpc::EV_CanSeeNpc>;
    case Move::EV_STRAFE: return &Run<&oCNpc::EV_Strafe>;
    case Move::EV_DODGE: return &Run<&oCNpc::EV_Dodge>;
    case Move::EV_BEAMTO: return &BeamTo;
    default: return nullptr;
    }
}

// ---- turning -------------------------------------------------------------------------------------

int oCNpc::TurnStep(oCMsgMovement& msg) {
    // The largest turn for this frame is rate times frame time. With a rate of 0.1 per millisecond
    // and 20 ms frames the step is 2, so an angle of 5 is worked off as 2, 2 and 1.
    const float step = QueryTurnRate() * static_cast<float>(ztimer.frameMillisInt);
    const float turn = std::clamp(msg.angle, -step, step);
    msg.angle -= turn;
    if (anictrl) anictrl->TurnWithAni(turn, true);
    else TurnAroundWorldAxis(zVECTOR3(0, 1, 0), turn);
    // The exact comparison with zero holds because on the last frame the clamp returns msg.angle
    // itself, and subtracting it from itself leaves exactly 0.
    if (msg.angle != 0.0f) return 0;
    if (anictrl) anictrl->EndTurning();
    return 1;
}

// The sender's angle is used as a budget: TurnStep leaves the remainder in the message for the
// next call, and nothing measures it again.
int oCNpc::EV_Turn(oCMsgMovement& msg) { return TurnStep(msg); }

int oCNpc::EV_TurnToPos(oCMsgMovement& msg) {
    float elevation = 0.0f;
    // The angle is measured anew on each call and replaces the remainder TurnStep left, so the
    // turn corrects itself when the NPC or the target position moves. The elevation is not needed
    // for turning.
    MeasureAnglesToPos(msg.targetPos, msg.angle, elevation);
    return TurnStep(msg);
}

int oCNpc::EV_TurnToVob(oCMsgMovement& msg) {
    zCVob* vob = msg.targetVob.Get();
    const int state = QueryBodyState();
    // Checked on each call, so the turn also ends midway when the vob is gone or the NPC leaves
    // standing or running.
    if (!vob || (state != BS_STAND && state != kBodyStateRun)) return 1;
    if (anictrl && !anictrl->IsInStandPose()) StandUp(false, true);
    // Copied on each call, so a moving vob is followed.
    msg.targetPos = vob->GetWorldPos();
    return EV_TurnToPos(msg);
}

int oCNpc::EV_TurnAway(oCMsgMovement& msg) {
    zCVob* vob = msg.targetVob.Get();
    if (!vob || QueryBodyState() != BS_STAND) return 1;
    if (anictrl && !anictrl->IsInStandPose()) StandUp(false, true);
    // The vob's position mirrored through the NPC's own: with the NPC at x = 100 and the vob at x
    // = 300 the point is x = -100, and turning to it means facing away.
    msg.targetPos = GetWorldPos() * 2.0f - vob->GetWorldPos();
    return EV_TurnToPos(msg);
}

int oCNpc::EV_WhirlAround(oCMsgMovement& msg) {
    if (!IsBodyStateBreakable() || !anictrl) return 1;
    if (zCVob* vob = msg.targetVob.Get()) msg.targetPos = vob->GetWorldPos();
    float a = 0.0f, e = 0.0f;
    MeasureAnglesToPos(msg.targetPos, a, e);
    zCModel* model = ModelOf(*this);
    // The first call picks and starts the animation. Later calls only update the blend and wait
    // for the end.
    if (!msg.IsInUse()) {
        StandUp(false, true);
        anictrl->EndTurning();
        msg.angle = a;
        // The cast drops the fraction before the comparison: 90.7 becomes 90 and keeps S_SURPRISE,
        // 91 picks the clockwise turn and -91 the counter-clockwise one.
        const char* name =
            std::abs(static_cast<int>(a)) > 90 ? (a < -90.0f ? "T_SURPRISE_CCW" : "T_SURPRISE_CW") : "S_SURPRISE";
        msg.aniId = FirstProtoAni(*this, name);
        if (msg.aniId < 0 || !model) return 1;
        model->PlayAniById(msg.aniId);
        // Milliseconds to hold S_SURPRISE. They run down only while that animation is active, so
        // time spent in a turning animation does not count.
        msg.timer = 500.0f;
        msg.SetInUse(1);
    }
    // Maps -45 to 45 degrees onto 0 to 1: straight ahead gives 0.5, and 45 degrees or more gives
    // 1. The vertical value is passed on inverted, so an elevation of 45 becomes 0.
    const float x = std::clamp((a + 45.0f) / 90.0f, 0.0f, 1.0f);
    const float y = std::clamp((e + 45.0f) / 90.0f, 0.0f, 1.0f);
    msg.angle = TurnToPos(msg.targetPos);
    SetBlendIfCombined(*this, msg.aniId, x, 1.0f - y);
    const int surprise = FirstProtoAni(*this, "S_SURPRISE");
    if (IsAniActive(*this, surprise)) {
        SetBlendIfCombined(*this, surprise, x, 1.0f - y);
        msg.timer -= ztimer.frameMillis;
        if (msg.timer > 0.0f) return 0;
        anictrl->EndTurning();
        anictrl->PlayAni(anictrl->GetStandAni());
        return 1;
    }
    // With S_SURPRISE not running, the message waits for either turning animation. Once none of
    // the three is active it is finished.
    return IsAniActive(*this, FirstProtoAni(*this, "T_SURPRISE_CCW")) ||
                   IsAniActive(*this, FirstProtoAni(*this, "T_SURPRISE_CW"))
               ? 0
               : 1;
}

// ---- jumping, walk modes, standing up --------------------------------------------------------------

int oCNpc::EV_Jump(oCMsgMovement& msg) {
    if (!anictrl) return 1;
    // The stand pose is tested only from the second call on, so the call that starts the jump
    // never takes the pose it began in for the landing.
    if (!msg.IsInUse()) {
        anictrl->JumpFromStand();
        msg.SetInUse(1);
        return 0;
    }
    if (!anictrl->IsInStandPose()) return 0;
    // Collision detection is switched on once the stand pose is reached again, whatever it was
    // before.
    SetCollDet(true);
    return 1;
}

int oCNpc::EV_SetWalkMode(oCMsgMovement& msg) {
    if (!anictrl || anictrl->GetWaterState() > 0) return 1;
    const int m = QueryFightMode();
    const int target = msg.targetMode;
    if (!msg.IsInUse()) {
        // An NPC already in the wanted mode finishes before StandUp can disturb what it is doing.
        // Later calls skip this test, because by then the mode may have been selected by this
        // message itself.
        if (anictrl->GetWalkMode() == target) return 1;
        StandUp(false, true);
        msg.SetInUse(1);
    }
    // The message keeps the stand animation it is heading for in aniId. Once that one runs, the
    // change is complete.
    if (msg.aniId != -1 && IsAniActive(*this, msg.aniId)) return 1;
    using A = oCAniCtrl_Human;
    const zSTRING tag = A::GetWeaponAniTag(m);
    const int walkStand = anictrl->WalkAni(m, A::kStand), runStand = anictrl->RunAni(m, A::kStand),
              sneakStand = anictrl->SneakAni(m, A::kStand);
    struct Change {
        const char* transition;  // null: none
        int fallback;
    };
    // Modes are 0 run, 1 walk and 2 sneak. Each pair gives the transition's name, if there is one,
    // and the mode to fall back to when neither a transition nor a stand animation is found.
    auto change = [&](int from, int to) -> Change {
        if (from == 1 && to == 0) return {"WALK_2_RUN", 0};
        if (from == 1 && to == 2) return {nullptr, 2};
        if (from == 0 && to == 1) return {"RUN_2_WALK", 1};
        if (from == 0 && to == 2) return {"RUN_2_SNEAK", 1};
        if (from == 2 && to == 1) return {nullptr, 2};
        if (from == 2 && to == 0) return {"SNEAK_2_RUN", 2};
        return {nullptr, -1};
    };
    // The starting mode is read from the stand animation that is running, not from the stored walk
    // mode. If none runs, from stays -1, the NPC is sent back to its stand and a later call tries
    // again.
    int from = -1;
    if (IsAniActive(*this, walkStand)) from = A::ANI_WALKMODE_WALK;
    else if (IsAniActive(*this, runStand)) from = A::ANI_WALKMODE_RUN;
    else if (IsAniActive(*this, sneakStand)) from = A::ANI_WALKMODE_SNEAK;
    if (from >= 0 && target >= 0 && target <= 2) {
        if (from == target) return 1;
        const Change c = change(from, target);
        int transition = -1;
        if (c.transition) {
            // Splits the name at "_2_" to put the weapon tag before both halves: with a tag TAG,
            // "WALK_2_RUN" becomes "T_TAGWALK_2_TAGRUN".
            const zSTRING name(c.transition);
            const size_t cut = name.find("_2_");
            transition = anictrl->ResolveAni("T_" + tag + zSTRING(name.substr(0, cut)) + "_2_" + tag +
                                             zSTRING(name.substr(cut + 3)));
        }
        // The mode has to be selected before the stand animation is asked for, since the stand
        // belongs to the selected mode.
        anictrl->SelectWalkMode(target);
        const int stand = anictrl->GetStandAni();
        if (transition < 0 && stand < 0) {
            anictrl->SelectWalkMode(c.fallback);
            anictrl->PlayAni(anictrl->GetStandAni());
            return 1;
        }
        if (transition >= 0) anictrl->PlayAniWithFollowUp(transition, stand);
        else anictrl->PlayAni(stand);
        msg.aniId = stand;
    }
    if (interactMob || interactItem) {
        BreakOffActivities(false, false);
        anictrl->PlayAni(anictrl->GetStandAni());
    }
    anictrl->ReturnToStand();
    return 0;
}

int oCNpc::EV_StandUp(oCMsgMovement& msg) {
    if (!anictrl) return 1;
    if (!msg.IsInUse()) {
        StandUp(false, msg.targetMode != 0);
        msg.SetInUse(1);
    }
    // Swimming, diving and the one true guild are finished here, because waiting for a stand
    // animation could go on without end.
    const int action = anictrl->GetActionMode();
    if (action == oCAniCtrl_Human::ANI_ACTION_SWIM || action == oCAniCtrl_Human::ANI_ACTION_DIVE ||
        QueryTrueGuild() == kTrueGuildWithoutStand)
        return 1;
    // A walk mode without a stand animation has nothing to wait for.
    const int stand = anictrl->GetStandAni();
    if (stand < 0) return 1;
    return IsAniActive(*this, stand) ? 1 : 0;
}

// ---- strafing and dodging ---------------------------------------------------------------------------

int oCNpc::EV_Strafe(oCMsgMovement& msg) {
    using namespace humankeys;
    zCModel* model = ModelOf(*this);
    if (!anictrl || !model) return 1;
    if (StrafeEndsInFightAction(msg)) return 1;
    const bool player = IsAnyPlayer();
    auto stop = [&] {
        if (IsAniActive(*this, msg.aniId)) model->BlendOutAniById(msg.aniId);
        anictrl->PlayAni(anictrl->GetStandAni());
    };
    if (!msg.IsInUse()) {
        // The sender chooses the strafe animation; without one there is nothing to do.
        if (msg.aniId == -1) return 1;
        anictrl->EndTurning();
        model->PlayAniById(msg.aniId);
        msg.SetInUse(1);
        // The timer holds the last seen play fraction here, not a time.
        msg.timer = model->GetAniPlayFraction(msg.aniId);
    }
    // Facing the target; without one the player turns with the mouse.
    if (zCVob* vob = msg.targetVob.Get()) TurnToPos(vob->GetWorldPos());
    else if (player && !Held(GAME_SMOVE)) anictrl->ApplyMouseTurn(true);
    const zCModelAni* ani = model->LookupAni(msg.aniId);
    // The side is read from the animation's name; anything without "STRAFEL" counts as right.
    const bool leftSide = ani && ani->GetAniName().find("STRAFEL") != std::string::npos;
    const bool leftHeld = Held(GAME_STRAFELEFT) || (Held(GAME_SMOVE) && Held(GAME_LEFT));
    const bool rightHeld = Held(GAME_STRAFERIGHT) || (Held(GAME_SMOVE) && Held(GAME_RIGHT));
    const bool ownSideOnly = leftSide ? (leftHeld && !rightHeld) : (rightHeld && !leftHeld);
    if (IsAniActive(*this, msg.aniId)) {
        // A fraction below the remembered one means that the animation started over, for example
        // 0.9 followed by 0.1. A player still holding the key gets the mark reset and goes on;
        // anyone else returns to the stand after one pass.
        const float f = model->GetAniPlayFraction(msg.aniId);
        if (f >= msg.timer) {
            msg.timer = f;
        } else if (player && (leftSide ? leftHeld : rightHeld)) {
            msg.timer = 0.0f;
        } else {
            anictrl->PlayAni(anictrl->GetStandAni());
        }
    }
    // Releasing the key, or holding both sides at once, stops a player. The result is asked for
    // afterwards, so the message can finish in this same call.
    if (player && !ownSideOnly) stop();
    return IsAniActive(*this, msg.aniId) ? 0 : 1;
}

int oCNpc::EV_Dodge(oCMsgMovement& msg) {
    if (!anictrl) return 1;
    if (msg.IsInUse()) {
        if (msg.aniId == -1) return 1;
        return IsAniActive(*this, msg.aniId) ? 0 : 1;
    }
    StandUp(true, true);
    msg.SetInUse(1);
    using A = oCAniCtrl_Human;
    // Jumping back is preferred, then left, then right. With no room anywhere the message
    // finishes, though StandUp has already been applied.
    if (anictrl->HasRoomBehind(false)) {
        msg.aniId = FirstProtoAni(*this, "T_JUMPB");
        // If the model lacks the jump, aniId stays negative and the next call ends the message.
        if (msg.aniId >= 0) anictrl->PlayAniWithFollowUp(msg.aniId, anictrl->GetStandAni());
        return 0;
    }
    if (anictrl->HasRoomLeft(false)) msg.aniId = anictrl->Cur(A::kStrafeL);
    else if (anictrl->HasRoomRight(false)) msg.aniId = anictrl->Cur(A::kStrafeR);
    else return 1;
    anictrl->PlayAni(msg.aniId);
    return 0;
}

// ---- sight ---------------------------------------------------------------------------------------------

int oCNpc::EV_CanSeeNpc(oCMsgMovement& msg) {
    // One look decides: an unseen target finishes the message without starting anything.
    // targetMode carries the function of the state to begin.
    if (msg.targetMode < 0 || !CanSee(msg.targetVob.Get(), false)) return 1;
    AbortActions();
    state.BeginState(msg.targetMode, false, false);
    return 0;
}
