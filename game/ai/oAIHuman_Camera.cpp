// The player's camera modes: the mode table of the player's situation, the
// look-around states of keyLook, and first person (keyLookFP), which the
// camera leaves when the situation forbids it and re-enters when it allows
// it again, also after a dialogue.
#include "engine/camera/zAICamera.h"
#include "engine/foundation/zOption.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/sky/zSkyOutdoor.h"
#include "engine/ui/zInput.h"
#include "game/ai/oAIHuman.h"
#include "game/ai/oAIHuman_Keys.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"
#include "game/session/oRoom.h"

using namespace humankeys;

namespace {

// UpdateCameraMode does the work here: it reads the name of the camera's current mode, settles
// first person, then the look-around, and otherwise falls back to the mode that ChooseCameraMode
// picks. FLAG_FIRST_PERSON remembers a first person that was interrupted, FLAG_LOOK_AROUND a
// look-around that still has to be ended. The helpers all reach the camera through its active
// instance and do nothing, or answer empty or false, when there is none. The engine option is
// cached in file statics until ResetCameraSettings drops it.
constexpr int kBodyStateUnconscious = 22;

// The cached option below counts only while this is true; clearing it makes the next query read
// the option again.
bool s_dontSwitchRead = false;
bool s_dontSwitchToThirdPerson = false;

bool DontSwitchToThirdPerson() {
    if (!s_dontSwitchRead) {
        s_dontSwitchToThirdPerson = zoptions && zoptions->GetBool("ENGINE", "zDontSwitchToThirdPerson", false);
        s_dontSwitchRead = true;
    }
    return s_dontSwitchToThirdPerson;
}

}  // namespace

void oCAIHuman::ResetCameraSettings() {
    s_dontSwitchRead = false;
    s_dontSwitchToThirdPerson = false;
}

// ---- the camera AI -----------------------------------------------------------------------------

// Only the camera that follows this character takes its modes.
bool oCAIHuman::HasCamera() {
    zCAICamera* camera = zCAICamera::ActiveInstance();
    return camera && npc && camera->GetTarget() == npc;
}

zSTRING oCAIHuman::CurrentCameraMode() {
    zCAICamera* camera = zCAICamera::ActiveInstance();
    return camera ? camera->GetCurrentModeName() : zSTRING();
}

zSTRING oCAIHuman::PreviousCameraMode() {
    zCAICamera* camera = zCAICamera::ActiveInstance();
    return camera ? camera->previousModeName : zSTRING();
}

void oCAIHuman::SwitchCameraMode(const zSTRING& mode) {
    zCAICamera* camera = zCAICamera::ActiveInstance();
    // The name check keeps repeated requests for the same mode from starting the switch again.
    if (camera && camera->GetCurrentModeName() != mode) camera->SwitchMode(mode);
}

void oCAIHuman::TellCameraIndoor(bool indoor) {
    if (zCAICamera* camera = zCAICamera::ActiveInstance()) camera->SetZoomLimited(indoor);
}

bool oCAIHuman::HasCameraMode(const zSTRING& mode) {
    zCAICamera* camera = zCAICamera::ActiveInstance();
    return camera && camera->IsModeAvailable(mode);
}

// ---- the modes -------------------------------------------------------------------------------------

// Indoors: in a portal room of the session, or where the last drawing of an
// outdoor world found the camera inside an indoor sector.
bool oCAIHuman::IsPlayerIndoors() {
    if (ogame)
        if (const oCRoomList* rooms = ogame->GetRoomOwnership(); rooms && rooms->GetCurrentPlayerPortal()) return true;
    // Under another kind of sky controller the cast gives null, so only a portal room can then
    // count as indoors.
    auto* outdoor = zDYNAMIC_CAST<zCSkyControler_Outdoor>(zCSkyControler::GetActiveSkyControler());
    return outdoor && outdoor->GetCameraLocation() != 0;
}

bool oCAIHuman::IsFirstPersonAllowed() {
    // The option overrides every check below, even death and swimming.
    if (DontSwitchToThirdPerson()) return true;
    if (!npc) return false;
    if (npc->QueryFightMode() != 0 && !npc->IsCreatureGuild()) return false;
    if (npc->QueryInteractMob() || npc->HasTorchInHand()) return false;
    if (UpdateDeadState() || npc->QueryBodyState() == kBodyStateUnconscious) return false;
    if (Held(kKeyLook) && Held(kKeyUp)) return false;
    const int state = npc->QueryBodyState();
    return state != oCNpc::BS_SWIM && state != oCNpc::BS_DIVE;
}

// The order is the priority, the first match wins: a player hanging from a ledge in fight mode 3
// gets CAMMODCLIMB, not CAMMODMELEE. The NPC must exist; UpdateCameraMode has checked that.
zSTRING oCAIHuman::ChooseCameraMode() {
    const int fight = npc->QueryFightMode();
    if (UpdateDeadState() || npc->QueryBodyState() == kBodyStateUnconscious) return "CAMMODDEATH";
    if (const zSTRING mob = MobCameraMode(); !mob.IsEmpty()) return mob;
    if (npc->QueryBodyState() == oCNpc::BS_DIVE) return "CAMMODDIVE";
    if (GetWaterState() == 2) return "CAMMODSWIM";
    if (IsRunning("S_HANG")) return "CAMMODCLIMB";
    if (IsRunning("S_FALL") || IsRunning("S_FALLB")) return "CAMMODFALL";
    if (npc->QueryInventory().IsOpen()) return "CAMMODINVENTORY";
    if (fight == 7) return "CAMMODMAGIC";
    if (fight == 5 || fight == 6) return "CAMMODRANGED";
    if (fight >= 1 && fight <= 4) return "CAMMODMELEE";
    return "CAMMODNORMAL";
}

void oCAIHuman::UpdateCameraMode() {
    if (!npc || !HasCamera() || ztimer.frameMillis <= 0.0f) return;
    const zSTRING current = CurrentCameraMode();
    // A dialogue keeps its mode. If it replaced first person, the flag brings first person back
    // once the dialogue mode is gone and the situation allows it.
    if (current == "CAMMODDIALOG") {
        if (PreviousCameraMode() == "CAMMODFIRSTPERSON") flags |= FLAG_FIRST_PERSON;
        return;
    }
    TellCameraIndoor(IsPlayerIndoors());
    const bool allowed = IsFirstPersonAllowed();
    bool leaveFirstPerson = false;
    if (current == "CAMMODFIRSTPERSON") {
        // Leaving by key keeps the flag clear, so first person stays off. Being forced out sets it
        // again, and the code falls through to a third-person mode.
        flags &= ~FLAG_FIRST_PERSON;
        if (Held(kKeyLookFP) && Pressed(kKeyLookFP)) {
            leaveFirstPerson = true;
        } else {
            if (!allowed) flags |= FLAG_FIRST_PERSON;
            if (allowed) return;
        }
    } else if ((flags & FLAG_FIRST_PERSON) && allowed) {
        flags &= ~(FLAG_FIRST_PERSON | FLAG_LOOK_AROUND);
        SwitchCameraMode("CAMMODFIRSTPERSON");
        return;
    }
    if (Held(kKeyLook)) {
        if (IsInStandPose()) {
            EndTurning();
            SwitchCameraMode("CAMMODLOOK");
            if (zCModel* model = Model()) model->SetRandomAnisEnabled(false);
            // 0.5 is the middle on both axes. Left and up together give (0, 0); with opposite keys
            // held, right and up win because they are tested last.
            float x = 0.5f, y = 0.5f;
            if (Held(kKeyLeft)) x = 0.0f;
            if (Held(kKeyRight)) x = 1.0f;
            if (Held(kKeyDown)) y = 1.0f;
            if (Held(kKeyUp)) y = 0.0f;
            SetLookAtCoords(x, y);
            flags |= FLAG_LOOK_AROUND;
        } else if (!(flags & FLAG_LOOK_AROUND)) {
            SwitchCameraMode("CAMMODLOOKBACK");
            flags |= FLAG_LOOK_AROUND;
        }
        return;
    }
    if (flags & FLAG_LOOK_AROUND) {
        EndLookAt();
        flags &= ~FLAG_LOOK_AROUND;
    }
    // The name read at the top still says first person after leaving it, so the same key press
    // cannot enter it again here.
    if (!leaveFirstPerson && current != "CAMMODFIRSTPERSON" && allowed && Held(kKeyLookFP) && Pressed(kKeyLookFP)) {
        SwitchCameraMode("CAMMODFIRSTPERSON");
        return;
    }
    SwitchCameraMode(ChooseCameraMode());
}
