// The controller's weapon changes: drawing from the stand, switching between
// drawn modes and the two phases of sheathing. Each runs once a frame from the
// NPC's weapon messages until it reports that its phase is done; the names
// come from the fight-mode tags. Entering or leaving the magic mode opens or
// closes the spell book through a magic message to the NPC itself.
#include "engine/mesh/zModel.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAniCtrl_Human.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

namespace {

// The spell book's open or close message for the mode, to the NPC itself.
void SendSpellBookMessage(oCNpc* npc, oCMsgMagic::TMagicSubType type, int mode, int removeSymbol) {
    if (!npc) return;
    auto* message = new oCMsgMagic(type, mode, removeSymbol);
    if (zCEventManager* events = npc->GetEventManager(0)) events->ReceiveMessage(message, npc);
    else message->Release();
}

zSTRING WalkModeStandName(int walkMode) {
    static const char* const names[] = {"S_RUN", "S_WALK", "S_SNEAK"};
    return walkMode >= 0 && walkMode < 3 ? zSTRING(names[walkMode]) : zSTRING();
}

}  // namespace

bool oCAniCtrl_Human::DrawWeaponFromStand(int previous, int hint, int parameter) {
    if (IsAniIdActive(GetStandAni())) {
        const int mode = npc ? npc->NextFightMode(previous <= 0 ? 0 : previous - 1, 1, hint) : previous;
        const int ani = FindAniByName("T_RUN_2_" + GetWeaponAniTag(mode));
        if (npc && npc->QueryFightMode() == 0 && mode > 6) {
            auto* open = new oCMsgMagic(oCMsgMagic::EV_OPEN, mode, parameter);
            if (zCEventManager* events = npc->GetEventManager(0)) events->ReceiveMessage(open, npc);
            else open->Release();
        }
        if (ani < 0) {
            // Without the animation the weapon comes out at once.
            if (npc && npc->QueryFightMode() == 0) npc->SwitchFightMode(mode);
            return true;
        }
        // The transition ends in the mode's weapon stand.
        PlayTransitionAni(ani, FightModeStandAni(mode));
        AssignActionModeValue(ANI_ACTION_CHOOSEWEAPON);
        weaponMode = 2;
        wmodeLast = 0;
        wmodeSelect = mode;
        changeWeapon = true;
    }
    const int stand = FightModeStandAni(wmodeSelect);
    const bool done = stand >= 0 && IsAniIdActive(stand);
    // The weapon's own draw frame puts it into the hand; a model whose
    // animation carries no such tag gets it when the stand is reached.
    if (done && npc && npc->QueryFightMode() == 0 && wmodeSelect > 0) npc->SwitchFightMode(wmodeSelect);
    return done;
}

bool oCAniCtrl_Human::SwitchWeapon(int direction) {
    const int stand = FightModeStandAni(wmodeSelect);
    if (stand < 0 || !IsAniIdActive(stand)) return false;
    const int old = wmodeSelect;
    const int next = npc ? npc->NextFightMode(old, direction, 0) : old;
    const int ani = FindAniByName("T_" + GetWeaponAniTag(old) + "_2_" + GetWeaponAniTag(next));
    if (ani >= 0) {
        PlayTransitionAni(ani, FightModeStandAni(next));
        changeWeapon = true;
        weaponMode = 2;
        wmodeLast = old;
        wmodeSelect = next;
        if (next > 6) SendSpellBookMessage(npc, oCMsgMagic::EV_OPEN, next, 1);
        if (old > 6) SendSpellBookMessage(npc, oCMsgMagic::EV_CLOSE, old, 1);
    }
    return true;
}

bool oCAniCtrl_Human::BeginRemoveWeapon() {
    if (IsAniIdActive(GetStandAni())) {
        const int mode = npc ? npc->QueryFightMode() : 0;
        const zSTRING tag = GetWeaponAniTag(mode);
        const int ani = FindAniByName("T_" + tag + "RUN_2_" + tag);
        if (ani < 0) return true;
        if (ani != 0) {
            PlayTransitionAni(ani, FightModeStandAni(mode));
            changeWeapon = false;
            weaponMode = 2;
            AssignActionModeValue(ANI_ACTION_CHOOSEWEAPON);
            wmodeLast = mode;
        }
    }
    const int stand = FightModeStandAni(wmodeLast);
    return stand >= 0 && IsAniIdActive(stand);
}

bool oCAniCtrl_Human::SheatheWeapon() {
    const int weaponStandId = FightModeStandAni(wmodeLast);
    if (weaponStandId >= 0 && IsOnlyBaseAni(weaponStandId)) {
        const int ani = FindAniByName("T_" + GetWeaponAniTag(wmodeLast) + "_2_RUN");
        const zSTRING standName = WalkModeStandName(walkMode);
        const int stand = standName.empty() ? -1 : FindAniByName(standName);
        if (ani >= 0) PlayTransitionAni(ani, stand);
        else if (stand >= 0) StartAniId(stand);
        weaponMode = 1;
        AssignActionModeValue(ANI_ACTION_STAND);
        wmodeSelect = 0;
        changeWeapon = false;
        // The weapon's own sheathe frame puts it away; without such a tag it
        // goes when the second phase starts.
        if (npc && npc->QueryFightMode() != 0) npc->SwitchFightMode(0);
    }
    return IsOnlyBaseAni(GetStandAni());
}

// no caller here: the weapon change asks for the stand of one fight mode; kept for tools and tests
bool oCAniCtrl_Human::IsInWeaponStand() const {
    for (int mode = 0; mode < kNumWeaponModes; ++mode) {
        const int stand = FightModeStandAni(mode);
        if (stand >= 0 && IsAniIdActive(stand)) return true;
    }
    return false;
}

void oCAniCtrl_Human::StartStandAni() { PlayAni(GetStandAni()); }

void oCAniCtrl_Human::StopTurnLayer() {
    if (zCModel* model = Model()) model->StopAnisInLayers(kTurnLayer, kTurnLayer);
}

bool oCAniCtrl_Human::IsDrawAniActive() const {
    for (int mode = 1; mode < kNumWeaponModes; ++mode) {
        const zSTRING tag = GetWeaponAniTag(mode);
        for (const zSTRING& name : {"T_RUN_2_" + tag, "T_MOVE_2_" + tag + "MOVE", "T_" + tag + "_2_" + tag + "RUN"})
            if (IsActiveByName(name)) return true;
    }
    return false;
}

bool oCAniCtrl_Human::IsWeaponlessDrawAniActive() const {
    // The weapon-less entries of the drawing groups: drawing fists from the
    // run ("T_RUN_2_FIST") stands for them.
    return IsActiveByName("T_RUN_2_FIST");
}

bool oCAniCtrl_Human::IsMoveAniActive(int fightMode) const {
    return IsActive(RunAni(fightMode, kLoopL)) || IsActive(RunAni(fightMode, kLoopR)) ||
           IsActive(WalkAni(fightMode, kLoopL)) || IsActive(WalkAni(fightMode, kLoopR));
}

float oCAniCtrl_Human::AniProgress(int id) const {
    zCModel* model = Model();
    const zCModelAniInst* inst = model && id >= 0 ? model->FindActiveAniInst(id) : nullptr;
    const int frames = inst ? inst->GetNumFrames() : 0;
    return frames > 0 ? inst->actFrame / static_cast<float>(frames) : 0.0f;
}

int oCAniCtrl_Human::QueryRangedAni(RangedAniKind kind) const {
    const zSTRING tag = GetWeaponAniTag(weaponMode);
    switch (kind) {
    case RANGED_WALKSTAND: return WeaponStand(weaponMode);
    case RANGED_AIMSTAND: return ResolveAni("S_" + tag + "AIM");
    case RANGED_AIMING: return ResolveAni("S_" + tag + "SHOOT");
    case RANGED_STAND_2_AIM: return ResolveAni("T_" + tag + "RUN_2_" + tag + "AIM");
    case RANGED_AIM_2_AIMING: return ResolveAni("T_" + tag + "AIM_2_" + tag + "SHOOT");
    case RANGED_AIMING_2_AIM: return ResolveAni("T_" + tag + "SHOOT_2_" + tag + "AIM");
    }
    return -1;
}

int oCAniCtrl_Human::QueryHitAni(HitAniKind kind) const {
    switch (kind) {
    case HIT_LEFT: return CurFight(kAttackL);
    case HIT_RIGHT: return CurFight(kAttackR);
    case HIT_FORWARD: return CurFight(kAttack);
    case STRAFE_LEFT: return Cur(kStrafeL);
    case STRAFE_RIGHT: return Cur(kStrafeR);
    }
    return -1;
}
