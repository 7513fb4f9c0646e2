// oCAniCtrl_Human and oCAIHuman: the animation controller of a human
// character and the AI object built on it. The controller sits between an
// NPC and its skeletal model: bound to an NPC it resolves the animations it
// needs into ids (the stand and walk loops of the walk modes, per weapon
// mode), keeps the action and walk modes and places the model in its stand
// pose. The human AI adds what the NPC core asks of it: the camera mode that
// fits a fight mode.
//
// So far the controller knows the stand and run loops of each walk mode and
// weapon mode; the movement, fight and item animations come with the
// per-frame step.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/world/zAIPlayer.h"

#include <array>

class oCNpc;
class zCModel;

class oCAniCtrl_Human : public zCAIPlayer {
    zCLASS_DECLARATION(oCAniCtrl_Human)
public:
    // Walk modes.
    enum : int {
        ANI_WALKMODE_RUN = 0,
        ANI_WALKMODE_WALK = 1,
        ANI_WALKMODE_SNEAK = 2,
        ANI_WALKMODE_WATER = 3,
        ANI_WALKMODE_SWIM = 4,
        ANI_WALKMODE_DIVE = 5,
        kNumWalkModes = 6
    };
    // Action modes of the ones the NPC core reads.
    enum : int {
        ANI_ACTION_STAND = 0,
        ANI_ACTION_SWIM = 5,
        ANI_ACTION_DIVE = 6
    };
    static constexpr int kNumWeaponModes = 8;
    // The walk-mode names ("RUN", "WALK", "SNEAK", "WATER", "SWIM", "DIVE")
    // and the weapon-mode tags ("", "FIST", "1H", "1H", "2H", "BOW", "CBOW",
    // "MAG"; the dagger mode uses the one-handed animations).
    static const char* const kWalkModeNames[kNumWalkModes];
    static const char* const kWeaponModeTags[kNumWeaponModes];

    oCAniCtrl_Human() = default;
    ~oCAniCtrl_Human() override = default;

    // Binds the controller to an NPC (and the movement base to its vob) and
    // reads the animation ids of its model.
    virtual void AttachNpc(oCNpc* npc);
    oCNpc* GetNpc() const { return npc; }
    // The model of the bound vob, or null.
    zCModel* GetModelOfNpc() const { return GetModel(); }

    // Resolves every animation id of the current model (-1 for those it lacks).
    void ReadAniIDs();
    // The ids of one weapon mode again (after an overlay of that mode changed).
    void ReadWeaponAniIDs(int weaponMode);
    // Makes the weapon mode's animations the current ones.
    void SelectWeaponAnis(int weaponMode);
    void SelectWalkMode(int mode);
    void ChangeActionMode(int mode) { actionMode = mode; }
    int GetActionMode() const { return actionMode; }
    int GetWalkMode() const { return walkMode; }
    int GetWeaponMode() const { return weaponMode; }
    // 0 dry, 1 wading, 2 swimming.
    int GetWaterState() const { return GetWaterLevel(); }

    // The stand animation of the current walk and weapon mode.
    int GetStandAni() const { return curStand; }
    int GetWalkLoopAni() const { return curWalkLoop; }
    void PlayStandAni() override;
    // Puts the model into the stand pose at once.
    void PlaceInStandAni();
    // Back to standing from whatever the model plays in the walk layer.
    void ReturnToStand();
    bool IsInWalkLoop() const;
    bool IsInStandPose() const;
    void EndTurning() { turning = false; }
    bool IsTurning() const { return turning; }

    // The name of a loop animation: "S_" + weapon tag + walk-mode name (+ "L"
    // for the walk loop), e.g. "S_1HRUNL".
    static zSTRING LoopAniName(int weaponMode, int walkMode, bool walkLoop);

protected:
    oCNpc* npc = nullptr;
    int actionMode = ANI_ACTION_STAND;
    int weaponMode = 0;
    int walkMode = ANI_WALKMODE_RUN;
    bool turning = false;
    // [weapon mode][walk mode]
    std::array<std::array<int, kNumWalkModes>, kNumWeaponModes> standAni{};
    std::array<std::array<int, kNumWalkModes>, kNumWeaponModes> walkLoopAni{};
    int curStand = -1;
    int curWalkLoop = -1;

private:
    void UpdateCurrentAnis();
};

class oCAIHuman : public oCAniCtrl_Human {
    zCLASS_DECLARATION(oCAIHuman)
public:
    oCAIHuman() = default;
    ~oCAIHuman() override = default;

    // The camera mode for a fight mode (-1: the NPC's current one):
    // "CAMMODMAGIC" for 7, "CAMMODRANGED" for 5 and 6, "CAMMODMELEE" for 1
    // to 4, else "CAMMODNORMAL". It becomes the wanted camera mode.
    void SetCamModeByFightMode(int fightMode);
    const zSTRING& GetWantedCamMode() const { return wantedCamMode; }
    static zSTRING CamModeForFightMode(int fightMode);

private:
    zSTRING wantedCamMode = "CAMMODNORMAL";
};
