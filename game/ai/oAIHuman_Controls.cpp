// The player's controls: movement keys, jumping, the weapon key, the walk
// toggle (keySlow and Caps Lock act as one toggle), sneaking, strafing,
// mouse and keyboard turning, the focus, and the noise the player's moving
// makes for the NPCs around.
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelProto.h"
#include "engine/ui/zCapsLock.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/items/oStealContainer.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

#include <algorithm>
#include <cmath>

float oCAIHuman::s_suspicionTimer = 0.0f;
float oCAIHuman::s_stepNoiseTimer = 0.0f;
bool oCAIHuman::s_jumpKeyHeld = false;

using namespace humankeys;

namespace {

// The side keys of the action key ([GAME] useTarvos1Controls off).
enum : int {
    kKeyActionLeft = 26,
    kKeyActionRight = 27,
};

// Perceptions the player's moving raises.
enum : int {
    kObserveIntruder = 12,
    kAssessQuietSound = 14,
    kObserveSuspect = 25
};

float s_mouseRotationScale = 0.0f;
bool s_mouseScaleRead = false;

}  // namespace

void oCAIHuman::ResetSettings() {
    s_mouseScaleRead = false;
    s_mouseRotationScale = 0.0f;
    s_suspicionTimer = s_stepNoiseTimer = 0.0f;
    s_jumpKeyHeld = false;
    ResetCameraSettings();
}

void oCAIHuman::SetCapsLockState(bool on) {
    if (zIsCapsLockOn() != on) zSetCapsLock(on);
}

// The sender's movement phase is paused around each (the NPC's broadcasts
// do that): intruder and suspect go to the NPCs around the player, the
// quiet sound to those around his position.
void oCAIHuman::BroadcastPerception(int kind) {
    if (!npc) return;
    switch (kind) {
    case kObserveIntruder: npc->ObserveIntruder(); break;
    case kObserveSuspect: npc->BroadcastPerception(kind, nullptr, nullptr); break;
    case kAssessQuietSound: npc->AssessQuietSound(npc, npc->GetWorldPos()); break;
    default: break;
    }
}

// ---- the movement keys -------------------------------------------------------------------------

void oCAIHuman::MovementKeys() {
    if (walkMode == ANI_WALKMODE_RUN) npc->AssignChasmCheck(false);
    const bool swimming = actionMode == ANI_ACTION_SWIM;
    const bool acted = ActionKeys(Held(kKeyAction)) || JumpKey(Held(kKeySMove) || (swimming && Held(kKeyAction))) ||
                       WeaponKey(Held(kKeyWeapon)) || WalkModeToggle(Held(kKeySlow)) ||
                       SneakToggle(Pressed(kKeySneak)) || StrafeKeys(Held(kKeyStrafeLeft) || Held(kKeyStrafeRight));
    if (!acted) {
        ApplyMouseTurn(false);
        if (Held(kKeyUp)) {
            flags |= FLAG_MOVING;
            StartMoveForward();
        } else if (Held(kKeyDown)) {
            flags |= FLAG_MOVING;
            StartMoveBackward();
        } else {
            if ((flags & FLAG_MOVING) && IsInStandPose()) {
                flags &= ~FLAG_MOVING;
                if (walkMode != ANI_WALKMODE_SNEAK) BroadcastPerception(kObserveIntruder);
            }
            // Sprinting and fast swimming last only while a key moves him.
            ToggleSwimOverlay(false);
            ToggleSprintOverlay(false);
            ReturnToStand();
            LookAtLedgeAhead();
        }
    }
    // A jump asked for by the key (now or in an earlier frame, waiting for a
    // foot) starts here.
    if (jumpRequest) {
        StartJump();
        flags |= FLAG_MOVING;
    }
    MakeNoise();
}

// Standing with nothing in focus, the player looks up at a ledge ahead he
// could climb.
void oCAIHuman::LookAtLedgeAhead() {
    if (jumpRequest || npc->QueryFocusNpc() || npc->QueryFocusVob() || ClimbCheck() < 3) return;
    zVECTOR3 ledge, normal, climbOffset;
    if (!GetLedge(ledge, normal, climbOffset)) return;
    LookAtPos(ledge);
    UpdateLookAt();
}

void oCAIHuman::MakeNoise() {
    const float dt = FrameMillis();
    if (walkMode == ANI_WALKMODE_SNEAK && !IsInStandPose()) {
        s_suspicionTimer += dt;
        while (s_suspicionTimer >= 3000.0f) {
            s_suspicionTimer -= 3000.0f;
            BroadcastPerception(kObserveSuspect);
        }
    }
    if (walkMode != ANI_WALKMODE_SNEAK && IsInWalkLoop()) {
        s_stepNoiseTimer += dt;
        while (s_stepNoiseTimer >= 1000.0f) {
            s_stepNoiseTimer -= 1000.0f;
            BroadcastPerception(kAssessQuietSound);
        }
    }
}

bool oCAIHuman::JumpKey(bool pressed) {
    zCModel* model = Model();
    if (model && model->IsFlying()) return false;
    if (!pressed) {
        s_jumpKeyHeld = false;
        return false;
    }
    if (actionMode == ANI_ACTION_SWIM) {
        if (!s_jumpKeyHeld) {
            PlayAni(fixedIds[T_SWIM_2_DIVE]);
            SelectWalkMode(ANI_WALKMODE_DIVE);
            ChangeActionMode(ANI_ACTION_DIVE);
        }
        s_jumpKeyHeld = true;
        return true;
    }
    s_jumpKeyHeld = true;
    jumpRequest = IsActive(cur[kLoopL]) || IsActive(cur[kStand]) ? 1 : 0;
    return jumpRequest != 0;
}

bool oCAIHuman::WeaponKey(bool pressed) {
    zCModel* model = Model();
    if (!pressed || npc->QueryCarryVob() || actionMode == ANI_ACTION_SWIM || actionMode == ANI_ACTION_DIVE ||
        (model && model->IsFlying()))
        return false;
    const bool standing = IsInStandPose();
    if (npc->IsCreatureGuild()) {
        if (!standing) return false;
        PlayAni(fixedIds[T_WARN]);
        return true;
    }
    const int fight = npc->QueryFightMode();
    zCEventManager* events = npc->GetEventManager();
    const auto post = [&](int subType, int mode) {
        if (events)
            events->ReceiveMessage(new oCMsgWeapon(static_cast<oCMsgWeapon::TWeaponSubType>(subType), mode, 0), npc);
        return true;
    };
    if (standing) return post(fight == 0 ? oCMsgWeapon::EV_DRAWWEAPON1 : oCMsgWeapon::EV_REMOVEWEAPON1, wmodeLast);
    if (IsInWalkLoop()) {
        if (fight == 0) {
            const int mode = NextDrawableWeaponMode();
            return mode > 0 ? post(oCMsgWeapon::EV_DRAWWEAPON, mode) : false;
        }
        return post(oCMsgWeapon::EV_REMOVEWEAPON, 0);
    }
    return false;
}

// The weapon mode the NPC can draw after the last one, going up. Until the
// NPC's weapon queries exist: the last drawn mode, else the fists.
int oCAIHuman::NextDrawableWeaponMode() const { return wmodeLast > 0 ? wmodeLast : 1; }

bool oCAIHuman::WalkModeToggle(bool slowKey) {
    zCModel* model = Model();
    if (model && model->IsFlying()) return false;
    const bool caps = zIsCapsLockOn();
    const bool slow = slowKey || caps;
    // keySlow while Caps Lock is on switches Caps Lock off: the two act as one toggle.
    if (slowKey && caps) SetCapsLockState(false);
    const bool swimming = actionMode == ANI_ACTION_SWIM;
    const bool swimAni = IsRunning("S_SWIM") || IsRunning("S_SWIMF");
    const bool loop = IsInWalkLoop();
    const auto change = [&](int to) {
        if (PrepareWalkModeChange(to)) StartWalkModeChange(-1);
    };
    if (slow) {
        if (swimming && !(flags & FLAG_FAST_SWIM)) {
            if (swimAni) ToggleSwimOverlay(true);
            return false;
        }
        const bool standing = !loop && IsInStandPose();
        if (loop && walkMode == ANI_WALKMODE_RUN) change(ANI_WALKMODE_WALK);
        else if (loop && walkMode == ANI_WALKMODE_SNEAK) change(ANI_WALKMODE_RUN);
        else if (standing && walkMode == ANI_WALKMODE_SNEAK) change(ANI_WALKMODE_WALK);
        else if (standing && walkMode == ANI_WALKMODE_RUN && !(flags & FLAG_SPRINT)) {
            change(ANI_WALKMODE_WALK);
            return true;
        }
        return false;
    }
    if (swimming && (flags & FLAG_FAST_SWIM)) {
        if (swimAni) ToggleSwimOverlay(false);
        return false;
    }
    if (loop && walkMode == ANI_WALKMODE_WALK) {
        change(ANI_WALKMODE_RUN);
    } else if (!loop && walkMode == ANI_WALKMODE_WALK && IsInStandPose()) {
        change(ANI_WALKMODE_RUN);
        return true;
    }
    return false;
}

bool oCAIHuman::SneakToggle(bool pressed) {
    zCModel* model = Model();
    if ((model && model->IsFlying()) || !pressed) return false;
    SetCapsLockState(false);
    if (!IsInWalkLoop() && !IsInStandPose()) return false;
    if (walkMode == ANI_WALKMODE_SNEAK) {
        if (!PrepareWalkModeChange(ANI_WALKMODE_RUN)) return false;
        StartWalkModeChange(-1);
        return true;
    }
    if (walkMode != ANI_WALKMODE_RUN && walkMode != ANI_WALKMODE_WALK) return false;
    if (!PrepareWalkModeChange(ANI_WALKMODE_SNEAK)) return false;
    StartWalkModeChange(-1);
    s_suspicionTimer = 3000.0f;
    return true;
}

bool oCAIHuman::StrafeKeys(bool pressed) {
    zCModel* model = Model();
    if (!pressed || actionMode == ANI_ACTION_SWIM || (model && model->IsFlying())) return false;
    if (Held(kKeyAction) && npc->QueryFightMode() != 0) return false;
    const int ani = Held(kKeyStrafeLeft) ? cur[kStrafeL] : cur[kStrafeR];
    if (zCEventManager* events = npc->GetEventManager()) {
        auto* message = new oCMsgMovement(oCMsgMovement::EV_STRAFE, static_cast<zCVob*>(npc->QueryFocusNpc()));
        message->aniId = ani;
        events->ReceiveMessage(message, npc);
    }
    return true;
}

// ---- turning -------------------------------------------------------------------------------------

void oCAIHuman::ApplyMouseTurn(bool turnWhileAction) {
    if (ztimer.frameMillis <= 0.0f) return;
    if (!s_mouseScaleRead) {
        s_mouseRotationScale = zoptions ? zoptions->GetFloat("ENGINE", "zMouseRotationScale", 5.0f) : 5.0f;
        s_mouseScaleRead = true;
    }
    npc->EnsureModel();
    if (Held(kKeyAction) && !turnWhileAction) {
        EndTurning();
        return;
    }
    float dx = 0, dy = 0, wheel = 0;
    if (zinput) zinput->GetMouseMove(dx, dy, wheel);
    dx = std::clamp(dx * s_mouseRotationScale, -100.0f, 100.0f);
    const float step = npc->QueryFightMode() != 0 ? 2.0f : 1.0f;
    if (Held(kKeyLeft)) {
        Turn(-step, true);
    } else if (Held(kKeyRight)) {
        Turn(step, true);
    } else if (dx == 0.0f) {
        EndTurning();
    } else {
        Turn(dx * 0.1f, std::fabs(dx) > 10.0f);
    }
}

// ---- focus ---------------------------------------------------------------------------------------

void oCAIHuman::UpdateFocus(bool withEnemySearch) {
    // The plunder and steal screens hold the focus (only the player opens them).
    if (oCStealContainer::Session().mode != oTPlunderSession::MODE_NONE) return;
    if (!Held(kKeyLook)) EndLookAt();
    if (Held(kKeyAction)) {
        // keyAction with a direction moves the focus to the next candidate on
        // that side (not with a melee weapon); otherwise the focus stays on
        // what it holds, unless that is a character out of the fight.
        const bool classic = useTarvos1Controls != 0;
        const bool left = Held(kKeyLeft) || Held(kKeyStrafeLeft) || (!classic && Held(kKeyActionLeft));
        const bool right = Held(kKeyRight) || Held(kKeyStrafeRight) || (!classic && Held(kKeyActionRight));
        const int fight = npc->QueryFightMode();
        const bool cycles = fight == 0 || fight == 5 || fight == 6 || fight == 7;
        zCVob* before = npc->QueryFocusVob();
        if (cycles && (left || right)) {
            npc->SwitchFocus(left);
            if (npc->QueryFocusVob() != before) {
                if (oCNpc* focusNpc = npc->QueryFocusNpc()) LookAtVob(focusNpc);
                return;
            }
        }
        const oCNpc* other = zDYNAMIC_CAST<oCNpc>(before);
        if (before && (!other || (other->GetHitpoints() > 0 && !other->IsUnconscious()))) return;
    }
    // The enemy search collects at once; otherwise on the collection's timer.
    npc->CollectFocusVob(withEnemySearch);
    if (oCNpc* enemy = npc->QueryEnemy())
        if (enemy->IsLifeless()) npc->AssignEnemy(nullptr);
}

// ---- overlays ------------------------------------------------------------------------------------

namespace {

// The shared prototype of an overlay, loaded on first use; null when it
// cannot be loaded (the next call tries again).
zCModelPrototype* SharedOverlay(zCModelPrototype*& slot, const char* name, zCModel* model) {
    if (!slot && model) slot = zCModelPrototype::LoadByName(name, model->GetModelProto());
    return slot;
}

}  // namespace

bool oCAIHuman::ToggleSwimOverlay(bool on) {
    zCModel* model = Model();
    if (!npc || !model || npc->QueryTrueGuild() > 16 || on == ((flags & FLAG_FAST_SWIM) != 0)) return false;
    zCModelPrototype* proto = SharedOverlay(s_swimProto, "HUMANS_SWIM.MDS", model);
    if (!proto) return false;
    const bool fast = IsRunning("S_SWIMF");
    if (on) {
        model->AddOverlay(proto);
        flags |= FLAG_FAST_SWIM;
        ReadAniIDs();
        PlayAni(fixedIds[fast ? S_SWIMF : S_SWIM]);
        SelectWalkMode(ANI_WALKMODE_SWIM);
        ChangeActionMode(ANI_ACTION_SWIM);
    } else {
        model->RemoveOverlay(proto);
        flags &= ~FLAG_FAST_SWIM;
        ReadAniIDs();
        if (actionMode == ANI_ACTION_SWIM) {
            SelectWalkMode(ANI_WALKMODE_SWIM);
            ChangeActionMode(ANI_ACTION_SWIM);
            PlayAni(fixedIds[fast ? S_SWIMF : S_SWIM]);
        }
    }
    return true;
}

bool oCAIHuman::ToggleSprintOverlay(bool on) {
    zCModel* model = Model();
    if (!npc || !model || npc->QueryTrueGuild() > 16 || on == ((flags & FLAG_SPRINT) != 0)) return false;
    zCModelPrototype* proto = SharedOverlay(s_sprintProto, "HUMANS_SPRINT.MDS", model);
    if (!proto) return false;
    const bool looping = IsInWalkLoop();
    if (on) {
        model->AddOverlay(proto);
        flags |= FLAG_SPRINT;
        ReadAniIDs();
        if (looping) PlayAni(cur[kLoopL]);
        ChainAni(cur[kStandToLoopL], cur[kLoopL]);
    } else {
        model->RemoveOverlay(proto);
        flags &= ~FLAG_SPRINT;
        ReadAniIDs();
        if (GetWaterState() == 2) {
            PlayAni(fixedIds[S_SWIM]);
            return true;
        }
        PlayAni(looping ? cur[kLoopL] : cur[kStand]);
        ChainAni(cur[kLoopLToStand], cur[kStand]);
    }
    return true;
}
