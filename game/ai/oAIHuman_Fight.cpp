// The player's action key and fight keys, and the fight follow-up while an
// attack message runs. With a melee weapon or fists the keys become attack,
// parade, strafe and finishing-move messages to the player himself; with a
// bow or crossbow they aim, shoot and reload through the controller. Two
// control schemes exist ([GAME] useTarvos1Controls): the classic one combines
// keyAction with the direction keys, the other adds keyActionLeft and
// keyActionRight and lets keyAction alone attack.
#include "engine/mesh/zModel.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/items/oItem.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oWorld.h"

#include <algorithm>

using namespace humankeys;

namespace {

// ActionKeys sends the frame's keys to the handler of the current fight mode, and its result tells
// MovementKeys whether they were used up; true skips jumping, the weapon key and walking for that
// call. The melee handler posts messages to the NPC's own event manager, while the ranged one has
// no state variable and reads its stage from the active animation: aim, shoot or reload.
// FightFollowUp keeps the enemy and the hit target current around the combo window, using a timer
// that watches both turn keys.
enum : int {
    kKeyEnd = 15,
    kKeyParade = 25,
    kKeyActionLeft = 26,
    kKeyActionRight = 27,
};

bool Classic() { return useTarvos1Controls != 0; }

// Held and newly pressed in this frame.
bool HeldAndPressed(int key) { return Held(key) && Pressed(key); }

// Takes over the message: the event manager receives it, or it is released here when there is
// none. Callers must fill in every field before this and not touch the message afterwards.
void Post(oCNpc& npc, zCEventMessage* message) {
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(message, &npc);
    else message->Release();
}

void PostAttack(oCNpc& npc, oCMsgAttack::TAttackSubType type, int ani) { Post(npc, new oCMsgAttack(type, ani, 1)); }

// withoutAction is true when the back key alone asks for the parade, and false for the parade key
// or keyAction with back.
void PostParade(oCNpc& npc, bool withoutAction) {
    auto* parade = new oCMsgAttack(oCMsgAttack::EV_PARADE, npc.QueryFocusNpc(), 0.0f);
    parade->jumpBack = withoutAction;
    Post(npc, parade);
}

void PostStrafe(oCNpc& npc, int ani) {
    auto* strafe = new oCMsgMovement(oCMsgMovement::EV_STRAFE, npc.QueryFocusNpc());
    strafe->aniId = ani;
    Post(npc, strafe);
}

// Turns only to a focus within extended reach; otherwise the attack goes where the character
// already faces. The measured distance is not used.
void FaceWithinExtendedReach(oCNpc& npc) {
    oCNpc* focus = npc.QueryFocusNpc();
    float distance = 0.0f;
    if (focus && npc.IsInExtendedReach(focus, distance)) npc.FaceVob(focus);
}

// The wounded pose a finishing move needs on the focus.
bool ShowsWounded(oCNpc* npc) {
    zCModel* model = npc ? npc->FetchModel() : nullptr;
    return model && (model->IsAnimationRunning("S_WOUNDED") || model->IsAnimationRunning("S_WOUNDEDB"));
}

}  // namespace

bool oCAIHuman::IsFlyAniRunning() const {
    const zCModel* model = Model();
    return model && model->IsFlying();
}

bool oCAIHuman::ActionKeys(bool actionHeld) {
    if (IsFlyAniRunning() || !npc) return false;
    const int mode = npc->QueryFightMode();
    if (mode >= 1 && mode <= 4) return MeleeFightKeys();
    // Only this handler takes the key state as a parameter; the melee one reads the keys itself.
    if (mode == 5 || mode == 6) return RangedFightKeys(actionHeld);
    // Unarmed: the action key acts on the focus (talk, plunder, use, take).
    if (mode == 0) return FocusActionKey();
    if (mode >= 7) return MagicMode() != 0;
    return false;
}

void oCAIHuman::ForwardAttack() {
    oCNpc* focus = npc->QueryFocusNpc();
    // The finishing move needs an unconscious focus still in its wounded pose and a fight mode
    // other than 1. Any other case becomes a normal forward attack.
    if (focus && npc->QueryFightMode() != 1 && focus->IsUnconscious() && ShowsWounded(focus)) {
        const int finish = FindAniByName("T_" + GetWeaponModeName(npc->QueryFightMode()) + "FINISH");
        auto* message = new oCMsgAttack(oCMsgAttack::EV_ATTACKFINISH, finish, 1);
        message->targetVob.Set(focus);
        Post(*npc, message);
        return;
    }
    FaceWithinExtendedReach(*npc);
    int ani = CurFight(kAttack);
    // keySMove swaps in the special attack, but only if the model has that animation; a negative
    // id keeps the normal one.
    if (Held(kKeySMove) && !IsFlyAniRunning()) {
        const int special = FindAniByName("T_" + GetWeaponAniTag(npc->QueryFightMode()) + "SPECIALATTACK");
        if (special >= 0) ani = special;
    }
    PostAttack(*npc, oCMsgAttack::EV_ATTACKFORWARD, ani);
}

bool oCAIHuman::MeleeFightKeys() {
    if (!Classic()) {
        npc->SwivelToEnemy();
        bool acted = false;
        bool skipParade = false;
        if (Held(kKeyAction)) {
            // In the walk loop, holding the key is enough for a running attack, while from other
            // poses each forward attack needs a new press. The key counts as used even if there is
            // no running attack animation.
            if (IsWalkLoopPose()) {
                if (CurFight(kAttackMove) >= 0) PostAttack(*npc, oCMsgAttack::EV_ATTACKRUN, CurFight(kAttackMove));
                acted = true;
                skipParade = true;
            } else if (Pressed(kKeyAction)) {
                acted = true;
                skipParade = true;
                ForwardAttack();
            }
        }
        if (!skipParade && HeldAndPressed(kKeyParade)) {
            EndTurning();
            PostParade(*npc, false);
            return true;
        }
        if (Pressed(kKeyActionLeft)) {
            FaceWithinExtendedReach(*npc);
            PostAttack(*npc, oCMsgAttack::EV_ATTACKLEFT, CurFight(kAttackL));
            return true;
        }
        if (Pressed(kKeyActionRight)) {
            FaceWithinExtendedReach(*npc);
            PostAttack(*npc, oCMsgAttack::EV_ATTACKRIGHT, CurFight(kAttackR));
            return true;
        }
        // Without a direction key this returns false, so MovementKeys can still offer the same
        // keySMove to JumpKey.
        if (!acted && Held(kKeySMove) && !IsFlyAniRunning()) {
            if (Held(kKeyLeft)) PostStrafe(*npc, Cur(kStrafeL));
            else if (Held(kKeyRight)) PostStrafe(*npc, Cur(kStrafeR));
            else if (Held(kKeyDown)) PostParade(*npc, true);
            else return false;
            return true;
        }
        if (!acted && Held(kKeyDown)) {
            PostParade(*npc, true);
            return true;
        }
        return acted;
    }

    if (!Held(kKeyAction)) {
        if (Held(kKeySMove) && !IsFlyAniRunning()) {
            if (Held(kKeyLeft)) PostStrafe(*npc, Cur(kStrafeL));
            else if (Held(kKeyRight)) PostStrafe(*npc, Cur(kStrafeR));
            else if (Held(kKeyDown)) PostParade(*npc, true);
            else return false;
            return true;
        }
        // Back must be held alone here. Together with a side key it is left to the movement code.
        if (Held(kKeyDown) && !Held(kKeyLeft) && !Held(kKeyRight) && !Held(kKeyUp)) {
            PostParade(*npc, true);
            return true;
        }
        return false;
    }
    if (!npc->QueryFocusVob()) EndTurning();
    npc->SwivelToEnemy();
    // This stands apart from the chain below, so a forward attack and a newly pressed parade or
    // side attack can be posted in the same call. Within the chain, parade goes before left and
    // left before right.
    if (Held(kKeyUp)) {
        if (IsWalkLoopPose()) {
            if (CurFight(kAttackMove) >= 0) PostAttack(*npc, oCMsgAttack::EV_ATTACKRUN, CurFight(kAttackMove));
        } else if (Pressed(kKeyUp)) {
            ForwardAttack();
        }
    }
    if (HeldAndPressed(kKeyDown)) {
        EndTurning();
        PostParade(*npc, false);
    } else if (Pressed(kKeyLeft) || Pressed(kKeyStrafeLeft)) {
        FaceWithinExtendedReach(*npc);
        PostAttack(*npc, oCMsgAttack::EV_ATTACKLEFT, CurFight(kAttackL));
    } else if (Pressed(kKeyRight) || Pressed(kKeyStrafeRight)) {
        FaceWithinExtendedReach(*npc);
        PostAttack(*npc, oCMsgAttack::EV_ATTACKRIGHT, CurFight(kAttackR));
    }
    // The return of true keeps MovementKeys from reaching its own ReturnToStand, so a player
    // holding only keyAction is brought to a stand here.
    if (!Held(kKeyUp) && !Held(kKeyLeft) && !Held(kKeyRight) && !Held(kKeyDown) && !Held(kKeyStrafeLeft) &&
        !Held(kKeyStrafeRight))
        ReturnToStand();
    return true;
}

bool oCAIHuman::RangedFightKeys(bool actionHeld) {
    oCItem* weapon = npc->QueryHandWeapon();
    const bool munition = weapon && npc->HasAmmunitionFor(weapon);
    // Without ammunition the weapon is put away. In the other scheme keyWeapon is handled here
    // too, because the aiming stage returns true and MovementKeys then never gets to WeaponKey.
    if (!munition || (!Classic() && Held(kKeyWeapon))) Post(*npc, new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON, 0, 0));
    const int aimStand = CurFight(kAim);
    const int stand = GetStandAni();
    if (aimStand >= 0 && IsActive(aimStand)) {
        if (!munition) {
            PlayAniWithFollowUp(CurFight(kAimToWalk), stand);
            return false;
        }
        if (zCVob* focus = npc->QueryFocusVob()) {
            if (oCNpc* enemy = npc->QueryEnemy()) enemy->AssessThreat(npc);
            float azimuth = 0.0f, elevation = 0.0f;
            npc->MeasureAnglesToVob(focus, azimuth, elevation);
            if (Classic()) {
                const oCFocusMode* focusMode = oCFocusMode::GetCurrent();
                const int kind = zDYNAMIC_CAST<oCNpc>(focus)    ? oCFocusMode::kKindNpc
                                 : zDYNAMIC_CAST<oCItem>(focus) ? oCFocusMode::kKindItem
                                                                : oCFocusMode::kKindMob;
                // A target outside the focus mode's range for its kind is not followed: zero
                // angles aim straight ahead.
                if (focusMode && !focusMode->IsTargetInRange(kind, azimuth, elevation)) azimuth = elevation = 0.0f;
            }
            // Maps -45 to 45 degrees onto 0 to 1 and clamps the rest, with y flipped. An azimuth
            // of 22.5 gives x = 0.75, an elevation of 22.5 gives y = 0.25.
            const float x = std::clamp(azimuth / 90.0f + 0.5f, 0.0f, 1.0f);
            const float y = std::clamp(1.0f - (elevation / 90.0f + 0.5f), 0.0f, 1.0f);
            ApproachLookAt(x, y, aimStand);
        }
        const int aimToShoot = CurFight(kAttack);
        if (Classic()) {
            // Letting go of keyAction lowers the weapon only once the aim pose is the sole base
            // animation.
            if (!actionHeld && IsSoleBaseAni(aimStand)) {
                PlayAniWithFollowUp(CurFight(kAimToWalk), stand);
                ApplyMouseTurn(false);
                return true;
            }
            if (actionHeld && Held(kKeyUp)) {
                oNpcInternal::ShootProjectile(*npc);
                PlayAni(aimToShoot);
            }
            ApplyMouseTurn(false);
            return true;
        }
        // A focus keeps the weapon raised without keyAction as long as neither up nor down is
        // held. With a focus and no key he just aims, keyAction shoots, and up alone lowers the
        // weapon.
        const bool armed = actionHeld || (npc->QueryFocusVob() && !Held(kKeyUp) && !Held(kKeyDown));
        if (armed && actionHeld) {
            oNpcInternal::ShootProjectile(*npc);
            PlayAni(aimToShoot);
        } else if (!armed) {
            if (IsSoleBaseAni(aimStand)) PlayAniWithFollowUp(CurFight(kAimToWalk), stand);
            ApplyMouseTurn(false);
        }
        ApplyMouseTurn(false);
        // StrafeKeys refuses while keyAction is held in a fight mode, so he can strafe while
        // aiming but not while the shoot key is down.
        StrafeKeys(Held(kKeyStrafeLeft) || Held(kKeyStrafeRight));
        return true;
    }
    // The shoot pose leads straight into reloading, with no key needed; until the reload animation
    // ends, the player can only turn.
    if (CurFight(kShoot) >= 0 && IsActive(CurFight(kShoot))) {
        PlayAni(CurFight(kReload));
        ApplyMouseTurn(false);
        return true;
    }
    if (CurFight(kReload) >= 0 && IsActive(CurFight(kReload))) {
        ApplyMouseTurn(false);
        return true;
    }
    // In the classic scheme only keyAction raises the weapon; in the other a focus is enough.
    // Outside the stand pose this returns false and the movement keys take over.
    const bool start = Classic() ? actionHeld : npc->QueryFocusVob() != nullptr || actionHeld;
    if (start && IsInStandPose()) {
        if (!Classic()) ApplyMouseTurn(false);
        PlayAni(CurFight(kAimFromWalk));
        return true;
    }
    return false;
}

// ---- the fight follow-up ------------------------------------------------------------------------------

bool oCAIHuman::AreTurnKeysHeldTogether() {
    if (Held(kKeyLeft) && Held(kKeyRight)) {
        turnKeysTogetherMillis += FrameMillis() / TimeFactor();
    } else {
        turnKeysTogetherMillis = 0.0f;
    }
    return turnKeysTogetherMillis > 500.0f;
}

void oCAIHuman::FightFollowUp() {
    oCNpc* enemy = npc->QueryEnemy();
    // An enemy who is missing or down is replaced at once, since UpdateFocus(true) does not wait
    // for the collection timer. The hit target follows even if no new enemy is found.
    if (!enemy || enemy->IsUnconscious() || enemy->IsLifeless()) {
        UpdateFocus(true);
        SetHitTarget(npc->QueryEnemy());
    }
    // Must run on every call, or the timer misses frames. Holding both turn keys for over half a
    // second suspends the free turning below.
    const bool together = AreTurnKeysHeldTogether();
    const bool freeTurning = !Classic() && !together;
    if (freeTurning && (IsInComboWindow() || IsComboWindowOver() || IsBeforeComboWindow())) {
        UpdateFocus(false);
        npc->SwivelToEnemy();
    }
    // Inside the combo window both schemes turn towards the enemy, but only free turning also
    // moves the hit target to the current enemy.
    if (IsInComboWindow()) {
        if (freeTurning) {
            UpdateFocus(false);
            SetHitTarget(npc->QueryEnemy());
        }
        npc->SwivelToEnemy();
    }
}
