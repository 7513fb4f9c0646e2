#include "game/ai/oAIHuman.h"

#include "engine/mesh/zModel.h"
#include "game/npc/oNPC.h"

zCLASS_DEFINITION(oCAniCtrl_Human, zCAIPlayer, 0, 0)
zCLASS_DEFINITION(oCAIHuman, oCAniCtrl_Human, 0, 0)

const char* const oCAniCtrl_Human::kWalkModeNames[kNumWalkModes] = {"RUN", "WALK", "SNEAK", "WATER", "SWIM", "DIVE"};
const char* const oCAniCtrl_Human::kWeaponModeTags[kNumWeaponModes] = {"",   "FIST", "1H",   "1H",
                                                                       "2H", "BOW",  "CBOW", "MAG"};

zSTRING oCAniCtrl_Human::LoopAniName(int mode, int walk, bool walkLoop) {
    if (mode < 0 || mode >= kNumWeaponModes) mode = 0;
    if (walk < 0 || walk >= kNumWalkModes) walk = 0;
    zSTRING name = zSTRING("S_") + kWeaponModeTags[mode] + kWalkModeNames[walk];
    if (walkLoop) name += "L";
    return name;
}

void oCAniCtrl_Human::AttachNpc(oCNpc* host) {
    npc = host;
    BindVob(host);
    ReadAniIDs();
}

void oCAniCtrl_Human::ReadWeaponAniIDs(int mode) {
    if (mode < 0 || mode >= kNumWeaponModes) return;
    zCModel* model = GetModel();
    for (int walk = 0; walk < kNumWalkModes; ++walk) {
        standAni[mode][walk] = model ? model->ResolveAniName(LoopAniName(mode, walk, false)) : -1;
        walkLoopAni[mode][walk] = model ? model->ResolveAniName(LoopAniName(mode, walk, true)) : -1;
    }
    if (mode == weaponMode) UpdateCurrentAnis();
}

void oCAniCtrl_Human::ReadAniIDs() {
    // The vob's visual may have changed since the movement base was bound.
    if (zCVob* host = GetVob()) BindVob(host);
    for (int mode = 0; mode < kNumWeaponModes; ++mode) ReadWeaponAniIDs(mode);
    UpdateCurrentAnis();
}

void oCAniCtrl_Human::SelectWeaponAnis(int mode) {
    weaponMode = mode >= 0 && mode < kNumWeaponModes ? mode : 0;
    UpdateCurrentAnis();
}

void oCAniCtrl_Human::SelectWalkMode(int mode) {
    walkMode = mode >= 0 && mode < kNumWalkModes ? mode : ANI_WALKMODE_RUN;
    UpdateCurrentAnis();
}

void oCAniCtrl_Human::UpdateCurrentAnis() {
    curStand = standAni[weaponMode][walkMode];
    curWalkLoop = walkLoopAni[weaponMode][walkMode];
    // A weapon mode without its own loops stands like the bare-handed one.
    if (curStand < 0) curStand = standAni[0][walkMode];
    if (curWalkLoop < 0) curWalkLoop = walkLoopAni[0][walkMode];
}

void oCAniCtrl_Human::PlayStandAni() {
    if (zCModel* m = GetModel(); m && curStand >= 0) m->PlayAniById(curStand);
}

void oCAniCtrl_Human::PlaceInStandAni() {
    zCModel* m = GetModel();
    if (!m) return;
    if (curWalkLoop >= 0) m->HaltAniById(curWalkLoop);
    if (curStand >= 0 && !m->FindActiveAniInst(curStand)) m->PlayAniById(curStand);
}

void oCAniCtrl_Human::ReturnToStand() {
    EndTurning();
    PlaceInStandAni();
}

bool oCAniCtrl_Human::IsInWalkLoop() const {
    zCModel* m = GetModel();
    return m && curWalkLoop >= 0 && m->FindActiveAniInst(curWalkLoop) != nullptr;
}

bool oCAniCtrl_Human::IsInStandPose() const {
    zCModel* m = GetModel();
    return m && curStand >= 0 && m->FindActiveAniInst(curStand) != nullptr;
}

// ---- the human AI ----------------------------------------------------------------------

zSTRING oCAIHuman::CamModeForFightMode(int fightMode) {
    if (fightMode == 7) return "CAMMODMAGIC";
    if (fightMode == 5 || fightMode == 6) return "CAMMODRANGED";
    if (fightMode >= 1 && fightMode <= 4) return "CAMMODMELEE";
    return "CAMMODNORMAL";
}

void oCAIHuman::SetCamModeByFightMode(int fightMode) {
    if (fightMode == -1 && npc) fightMode = npc->QueryFightMode();
    wantedCamMode = CamModeForFightMode(fightMode);
}
