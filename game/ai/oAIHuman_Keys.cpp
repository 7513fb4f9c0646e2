// The player's keys outside the ordinary movement: getting up after a fall
// or a wound, hanging on a ledge, landing a jump, diving, and choosing a
// weapon while the weapon key is held.
#include "game/ai/oAIHuman_Keys.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

#include <algorithm>

using namespace humankeys;

// True means the pose has used up the frame and PlayerStep reads no further keys. The jump and the
// wounded poses return false, so the dive, weapon or movement keys still get their turn.
bool oCAIHuman::RecoveryKeys() {
    zCModel* model = Model();
    if (!model) return false;
    if (IsActive(fixedIds[S_JUMP])) {
        // In the air the body goes on with the jump's velocity.
        if (GetWaterState() == 2) {
            StartFalling();
            model->PlayAniByName("T_JUMP_2_FALLDN");
        } else if (GetAboveFloor() > GetMaxStepHeight()) {
            // Higher than one step above the floor the jump turns into a fall, unless physics
            // already moves the body.
            if (!npc->GetPhysicsEnabled()) StartFalling();
        } else {
            const bool runLanding = Held(kKeyUp) && !Held(kKeySMove) && walkMode == ANI_WALKMODE_RUN;
            Land(runLanding ? curJumpToRunL : fixedIds[T_JUMP_2_STAND]);
        }
        return false;
    }
    if (IsActive(fixedIds[S_HANG])) {
        // Three cases: without the down key the body climbs up, down together with kKeySMove keeps
        // it hanging, and down alone lets go.
        if (!Held(kKeyDown)) {
            PlayAniWithFollowUp(fixedIds[T_HANG_2_STAND], GetStandAni());
        } else if (!Held(kKeySMove)) {
            // Let go: a step back, then down.
            npc->EnablePhysics(true);
            npc->SetWorldPos(npc->GetWorldPos() - npc->GetForwardDir() * 10.0f);
            model->PlayAniByName("T_HANG_2_FALLDN");
            ForgetLedgeInfo();
            npc->ClearTilt();
        }
        return true;
    }
    // Rows with a name are matched by the running animation, the others by id, so the -1 never
    // reaches IsActive. `acted` is what the method returns for that pose.
    const struct {
        int lying;
        const char* lyingName;
        const char* getUp;
        bool acted;
    } poses[] = {{fixedIds[S_FALLEN], nullptr, "T_FALLEN_2_STAND", true},
                 {fixedIds[S_FALLENB], nullptr, "T_FALLENB_2_STAND", true},
                 {-1, "S_WOUNDEDB", "T_WOUNDEDB_2_STAND", false},
                 {-1, "S_WOUNDED", "T_WOUNDED_2_STAND", false}};
    for (const auto& pose : poses) {
        if (pose.lyingName ? !IsRunning(pose.lyingName) : !IsActive(pose.lying)) continue;
        // Nobody lies on the ground holding a torch up.
        if (pose.acted) npc->ApplyTorchOverlay(false, true);
        // Without the action key a fallen player stays down, and the true returned below still
        // holds back his other keys.
        if (Held(kKeyAction)) model->PlayAniByName(pose.getUp);
        return pose.acted;
    }
    UpdateJumpAndClimb();
    return false;
}

void oCAIHuman::DiveKeys() {
    if (Held(kKeySMove) || Held(kKeyAction)) MoveForward();
    else ReturnToStand();
    // The pitch grows with realMillis, not with the frame count: at 20 ms a held key gives 2.0,
    // and the mouse at its limit of 10 gives 10 * 0.1 * 0.15 * 20 = 3.0.
    const float realMillis = FrameMillis() / TimeFactor();
    float pitch = 0.0f;
    if (Held(kKeyUp)) {
        pitch = 0.1f * realMillis;
    } else if (Held(kKeyDown)) {
        pitch = -0.1f * realMillis;
    } else {
        float dx = 0, dy = 0, wheel = 0;
        if (zinput) zinput->GetMouseMove(dx, dy, wheel);
        if (dy != 0.0f) pitch = -std::clamp(dy, -10.0f, 10.0f) * 0.1f * 0.15f * realMillis;
    }
    if (pitch != 0.0f) ChangePitchClamped(pitch);
    ApplyMouseTurn(true);
}

void oCAIHuman::WeaponChangeKeys() {
    zCEventManager* events = npc->GetEventManager();
    const int guild = npc->QueryTrueGuild();
    const auto post = [&](int subType, int mode) {
        // The message is created only when there is a manager to take it, so nothing has to be
        // released here, unlike the magic message below.
        if (events)
            events->ReceiveMessage(new oCMsgWeapon(static_cast<oCMsgWeapon::TWeaponSubType>(subType), mode, 0), npc);
    };
    if (!Held(kKeyWeapon)) {
        // Letting go of the weapon key ends the choice: changeWeapon decides between drawing the
        // chosen weapon and going back to the stand.
        if (changeWeapon) {
            if (guild < 63) post(oCMsgWeapon::EV_DRAWWEAPON2, 0);
            oCFocusMode::Activate(wmodeSelect < 5 ? 1 : 2);
        } else {
            if (guild >= 63 || IsInStandPose()) ChangeActionMode(ANI_ACTION_STAND);
            else post(oCMsgWeapon::EV_REMOVEWEAPON2, 0);
            oCFocusMode::Activate(0);
        }
        return;
    }
    if (guild < 63) {
        // Pressed consumes the press, so a key kept down moves the choice by one step only.
        if (Pressed(kKeyUp)) post(oCMsgWeapon::EV_CHOOSEWEAPON, 1);
        else if (Pressed(kKeyDown)) post(oCMsgWeapon::EV_CHOOSEWEAPON, -1);
    }
    // With magic chosen, the side keys turn the spell book's circle.
    oCSpellBook* book = npc->QuerySpellBook();
    // The side keys are read with Held, so a key kept down turns the circle again as soon as the
    // book is no longer busy.
    if (wmodeSelect != oCNpc::NPC_WEAPON_MAG || !book || book->IsBusy()) return;
    const bool left = Held(kKeyLeft) || Held(kKeyStrafeLeft);
    if (!left && !Held(kKeyRight) && !Held(kKeyStrafeRight)) return;
    // Turning the circle counts as a choice: letting go of the weapon key now takes the draw
    // branch above.
    changeWeapon = true;
    auto* move = new oCMsgMagic(oCMsgMagic::EV_MOVE, wmodeSelect, 1);
    // Left wins when both sides are held.
    move->level = left ? -1 : 1;
    move->spellId = book->GetSelectedIndex();
    if (events) events->ReceiveMessage(move, npc);
    else move->Release();
}
