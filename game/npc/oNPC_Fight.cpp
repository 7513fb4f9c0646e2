// oCNpc: fight modes and weapons. The mode decides where a weapon is carried
// (its sheath slot) and held (its hand slot), which weapon counts as in
// hand, the fighting animations and, for the player, the focus mode.
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zMorphMesh.h"
#include "engine/ui/zInput.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oFocus.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Moves an NPC between its fight modes and keeps weapon, animations and focus in step.
// SwitchFightMode does the full change, swapping the sheath and hand slots or informing the spell
// book, and then calls AssignFightMode, which only records the mode and selects what depends on
// it. NextFightMode finds the next mode that the carried weapons, ammunition and spells allow. The
// stored mode also tells the other queries which hand to look into, so mode and slots have to
// change together.
bool oCNpc::s_targetLock = false;

namespace {

// The sheath and hand slots of a weapon mode (empty for the others).
const char* SheathSlot(int mode) {
    // The dagger and one-handed modes share one sheath. No weapon, fists and magic have none, and
    // SwitchFightMode then skips the swap.
    switch (mode) {
    case oCNpc::NPC_WEAPON_DAG:
    case oCNpc::NPC_WEAPON_1HS: return "ZS_SWORD";
    case oCNpc::NPC_WEAPON_2HS: return "ZS_LONGSWORD";
    case oCNpc::NPC_WEAPON_BOW: return "ZS_BOW";
    case oCNpc::NPC_WEAPON_CBOW: return "ZS_CROSSBOW";
    default: return "";
    }
}

// The bow is held in the left hand, the crossbow in the right.
const char* HandSlot(int mode) {
    switch (mode) {
    case oCNpc::NPC_WEAPON_DAG:
    case oCNpc::NPC_WEAPON_1HS:
    case oCNpc::NPC_WEAPON_2HS:
    case oCNpc::NPC_WEAPON_CBOW: return "ZS_RIGHTHAND";
    case oCNpc::NPC_WEAPON_BOW: return "ZS_LEFTHAND";
    default: return "";
    }
}

// The hand that holds what the mode has drawn, the spell book's included.
const char* DrawnHand(int mode) {
    // Unlike HandSlot this gives a hand for every mode, the right one even for fists or no weapon,
    // so callers first test that the mode is above the fist.
    return mode == oCNpc::NPC_WEAPON_BOW || mode == oCNpc::NPC_WEAPON_MAG ? "ZS_LEFTHAND" : "ZS_RIGHTHAND";
}

// Gives null for an empty slot and also for a slot holding something that is not an item.
oCItem* ItemIn(const oCNpc& npc, const char* slot) { return zDYNAMIC_CAST<oCItem>(npc.QueryInSlot(slot)); }

// A spell-book message for magic to the NPC itself.
void SendSpellBookMessage(oCNpc& npc, oCMsgMagic::TMagicSubType type, int removeSymbol) {
    auto* message = new oCMsgMagic(type, oCNpc::NPC_WEAPON_MAG, removeSymbol);
    // Without an event manager nobody takes the message over, so it is released here.
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(message, &npc);
    else message->Release();
}

}  // namespace

// Records the mode without moving any weapon; SwitchFightMode does that before calling it. A mode
// out of range becomes 0.
void oCNpc::AssignFightMode(int mode) {
    if (mode < 0 || mode >= NPC_WEAPON_MAX) mode = 0;
    scriptBlock.SetInt(OFS_FIGHTMODE, mode);
    if (anictrl) anictrl->SelectWeaponAnis(mode);
    // The focus mode belongs to the player alone; other characters must not change it.
    if (!IsAnyPlayer()) return;
    if (mode == NPC_WEAPON_MAG) oCFocusMode::Activate(5);
    else if (mode == NPC_WEAPON_BOW || mode == NPC_WEAPON_CBOW) oCFocusMode::Activate(2);
    else oCFocusMode::Activate(1);
}

// One routine draws and puts away: a mode other than 0 draws, 0 puts away what the current mode
// holds. Asking for the current mode, or for a second weapon while one is drawn, does nothing.
void oCNpc::SwitchFightMode(int mode) {
    EnsureModel();
    if (mode < 0 || mode >= NPC_WEAPON_MAX) mode = 0;
    const int current = QueryFightMode();
    // Only between no weapon and a weapon mode: two weapon modes pass through 0.
    if (mode == current || (mode != 0 && current != 0)) return;
    const int weaponMode = mode != 0 ? mode : current;

    // Drawing a weapon ends a sprint.
    if (mode != 0)
        if (oCAIHuman* human = GetAI() ? zDYNAMIC_CAST<oCAIHuman>(GetAI()) : nullptr) human->ToggleSprintOverlay(false);

    // Read before anything changes, because the end of the method has to know how the NPC stood or
    // walked under the old mode.
    bool moving = false, standing = false;
    if (anictrl) {
        moving = anictrl->IsInWalkLoop();
        standing = anictrl->IsActive(anictrl->GetStandAni());
    }

    const zSTRING sheath = SheathSlot(weaponMode);
    const zSTRING hand = HandSlot(weaponMode);
    // A bow put away relaxes its string.
    if (mode == 0 && weaponMode == NPC_WEAPON_BOW) RelaxBowString();
    // Magic moves no slots: the spell book takes the selected spell into the
    // hand or puts it away. A spell circle still out (a change of weapons
    // shows it) is closed onto the hand when magic comes.
    if (weaponMode == NPC_WEAPON_MAG && spellBook) {
        // While walking the book is opened directly. At rest only a circle still shown needs a
        // message.
        if (mode != 0) {
            if (moving) {
                spellBook->Open(0);
                spellBook->SetOpen(1);
            } else if (spellBook->IsCircleShown()) {
                SendSpellBookMessage(*this, oCMsgMagic::EV_CLOSE, 0);
            }
        } else if (!moving && spellBook->IsCircleShown()) {
            SendSpellBookMessage(*this, oCMsgMagic::EV_OPEN, 1);
        } else {
            spellBook->StartClose(1);
        }
    }
    // The swap works the same in both directions: drawing brings the weapon from sheath to hand,
    // putting away brings it back. Modes without these slots pass over it.
    if (!sheath.empty() && !hand.empty()) {
        oCNpcSlot* from = QuerySlot(sheath);
        oCNpcSlot* to = QuerySlot(hand);
        if (from && to) {
            // Swap the two contents, each keeping its in-inventory mark.
            zCVob* a = from->vob;
            // Often one of the two is null, as when drawing with an empty hand, and then only the
            // other is moved.
            zCVob* b = to->vob;
            const int aInv = from->inInventory, bInv = to->inInventory;
            // The references keep both objects alive while they are in neither slot. Both slots
            // are emptied before either is filled again.
            if (a) a->AddReference();
            if (b) b->AddReference();
            if (a) RemoveFromSlot(from, 0);
            if (b) RemoveFromSlot(to, 0);
            if (a) PutInSlot(to, a, aInv != 0);
            if (b) PutInSlot(from, b, bInv != 0);
            if (a) a->Release();
            if (b) b->Release();
        }
    }
    // Set only after the swap, when the weapon already lies where the new mode expects it.
    AssignFightMode(mode);
    if (!anictrl) return;
    anictrl->SelectWeaponAnis(mode);
    anictrl->SelectWalkMode(anictrl->GetWalkMode());
    // A running transition goes on into the new stand animation; without
    // one it is left alone.
    const int stand = anictrl->GetStandAni();
    if (stand >= 0) anictrl->RedirectTransitionsToStand(stand);
    // Starts the walk loop again with the new animations, so that changing weapons does not stop
    // the NPC.
    if (moving) anictrl->PlayAni(anictrl->Cur(oCAniCtrl_Human::kLoopL));
    else if (mode != 0 ? standing : anictrl->IsInStandPose()) anictrl->PlayStandAni();
}

void oCNpc::RelaxBowString() {
    // Looks in the hand first and then in the sheath, and ends at the first bow with a morph mesh.
    // SwitchFightMode calls this before its swap, while the bow is still in the hand.
    for (const char* slot : {HandSlot(NPC_WEAPON_BOW), SheathSlot(NPC_WEAPON_BOW)}) {
        zCVob* bow = QueryInSlot(slot);
        zCVisual* visual = bow ? bow->GetVisual() : nullptr;
        if (auto* morph = visual ? zDYNAMIC_CAST<zCMorphMesh>(visual) : nullptr) {
            morph->PlayAniByName("S_RELAX", 1.0f, -2.0f);
            return;
        }
    }
}

// Case does not matter, but the whole name must match: cbow gives the crossbow, not the bow. An
// unknown name gives no weapon.
int oCNpc::FightModeFromName(const zSTRING& name) {
    zSTRING upper = name;
    upper.MakeUpperCase();
    struct Row {
        const char* name;
        int mode;
    };
    static const Row kRows[] = {{"FIST", NPC_WEAPON_FIST}, {"1H", NPC_WEAPON_1HS},  {"1HS", NPC_WEAPON_1HS},
                                {"2H", NPC_WEAPON_2HS},    {"2HS", NPC_WEAPON_2HS}, {"BOW", NPC_WEAPON_BOW},
                                {"CBOW", NPC_WEAPON_CBOW}, {"MAG", NPC_WEAPON_MAG}};
    for (const Row& row : kRows)
        if (upper == row.name) return row.mode;
    return NPC_WEAPON_NONE;
}

// A name that is not in the table therefore puts away whatever is drawn.
void oCNpc::SwitchFightModeByName(const zSTRING& name) { SwitchFightMode(FightModeFromName(name)); }

// Looks only where weapons are carried, so a drawn weapon is not found here; QueryHandWeapon finds
// that one. With both slots filled, ZS_SWORD wins.
oCItem* oCNpc::QueryMeleeWeapon() const {
    if (oCItem* item = ItemIn(*this, "ZS_SWORD")) return item;
    return ItemIn(*this, "ZS_LONGSWORD");
}

oCItem* oCNpc::QueryRangedWeapon() const {
    if (oCItem* item = ItemIn(*this, "ZS_BOW")) return item;
    return ItemIn(*this, "ZS_CROSSBOW");
}

oCItem* oCNpc::QueryHandWeapon() const {
    const int mode = QueryFightMode();
    // Fists and no weapon have nothing drawn, even if the hand is holding some other item.
    if (mode <= NPC_WEAPON_FIST) return nullptr;
    return ItemIn(*this, DrawnHand(mode));
}

// Walks from the given mode in steps of +1 or -1 to the next one the NPC can use. allowFist
// permits stopping at the fists although a melee weapon is there.
int oCNpc::NextFightMode(int mode, int step, int allowFist) {
    oCItem* melee = QueryMeleeWeapon();
    oCItem* ranged = QueryRangedWeapon();
    // A drawn weapon is in the hand, not where it is carried: it still
    // counts, so that changing away from a drawn sword skips the fists as
    // changing from a sheathed one does.
    const int drawn = QueryFightMode();
    if (!melee && drawn >= NPC_WEAPON_DAG && drawn <= NPC_WEAPON_2HS) melee = QueryHandWeapon();
    if (!ranged && (drawn == NPC_WEAPON_BOW || drawn == NPC_WEAPON_CBOW)) ranged = QueryHandWeapon();
    const auto has = [](oCItem* item, uint32_t bits) { return item && (item->GetFlags() & bits) != 0; };
    // Seven steps visit every mode once; a melee weapon of no known kind
    // without fist, ranged weapon or spell would cycle for ever, so the
    // search ends on the fist.
    for (int tries = 0; tries < 7; ++tries) {
        mode += step;
        // Both ends wrap around without touching the mode for no weapon: magic is followed by the
        // fist, and the fist going backwards by magic.
        if (mode > NPC_WEAPON_MAG) mode = NPC_WEAPON_FIST;
        if (mode < NPC_WEAPON_FIST) mode = NPC_WEAPON_MAG;
        switch (mode) {
        case NPC_WEAPON_FIST:
            if (allowFist || !melee) return mode;
            break;
        case NPC_WEAPON_DAG:
            if (has(melee, oCItem::ITEM_SWD)) return mode;
            break;
        case NPC_WEAPON_1HS:
            // The two-handed sword counts as one-handed here, in line with EquipSlotOf, which puts
            // it into ZS_SWORD.
            if (has(melee, oCItem::ITEM_2HD_SWD | oCItem::ITEM_AXE)) return mode;
            break;
        case NPC_WEAPON_2HS:
            if (has(melee, oCItem::ITEM_2HD_AXE | oCItem::ITEM_2HD_HAMMER)) return mode;
            break;
        case NPC_WEAPON_BOW:
            // The weapon's kind is tested first because HasAmmunitionFor is not a pure question:
            // for the player it queues a script call when nothing is left.
            if (has(ranged, oCItem::ITEM_BOW) && HasAmmunitionFor(ranged)) return mode;
            break;
        case NPC_WEAPON_CBOW:
            if (has(ranged, oCItem::ITEM_CROSSBOW) && HasAmmunitionFor(ranged)) return mode;
            break;
        case NPC_WEAPON_MAG:
            if (spellBook && spellBook->GetNumSpells() > 0) return mode;
            break;
        default: break;
        }
    }
    return NPC_WEAPON_FIST;
}

int oCNpc::HasAmmunitionFor(oCItem* weapon) {
    if (!weapon) return 0;
    if (weapon->TestFlags(oCItem::ITEM_INFINITE)) return 1;
    const int munition = weapon->GetMunitionInstance();
    // A piece already taken into the hand counts, so the last arrow on the string is still
    // ammunition.
    for (const char* hand : {"ZS_RIGHTHAND", "ZS_LEFTHAND"})
        if (oCItem* held = ItemIn(*this, hand); held && held->GetInstanceIndex() == munition) return 1;
    if (inventory.IsIn(munition, 1)) return 1;
    if (IsAnyPlayer())
        if (zCEventManager* events = GetEventManager()) {
            // Only the player gets this reaction, and it runs through the event manager's messages
            // instead of being called directly.
            auto* message = new oCMsgManipulate(oCMsgManipulate::EV_CALLSCRIPT, "PLAYER_RANGED_NO_AMMO", -1);
            events->ReceiveMessage(message, this);
        }
    return 0;
}

void oCNpc::EquipFightWeapon(oCItem* item, int playStand) {
    // Anything other than a melee weapon of the close combat category is turned down without a
    // sign.
    if (!item || !item->TestFlags(oCItem::ITEM_MELEE) || !(item->GetMainFlag() & oCItem::ITEM_KAT_NF)) return;
    // Takes off the weapon drawn so far. If that is the given item itself, the next step equips it
    // again.
    if (QueryFightMode() > NPC_WEAPON_FIST) ToggleEquipped(ItemIn(*this, DrawnHand(QueryFightMode())));
    if (!item->TestFlags(oCItem::ITEM_ACTIVE)) EquipItem(item);
    item->AddFlags(oCItem::ITEM_ACTIVE);
    AssignFightMode(NPC_WEAPON_FIST);
    // Starting from the fists with the fists not allowed, the search stops at the first mode that
    // fits the new weapon: an axe passes the dagger and ends on 1HS. The mode was set to the fist
    // first so that an earlier drawn weapon plays no part.
    AssignFightMode(NextFightMode(NPC_WEAPON_FIST, +1, 0));
    if (!anictrl) return;
    const int mode = QueryFightMode();
    anictrl->SetCamModeByFightMode(mode);
    anictrl->SelectWeaponAnis(mode);
    anictrl->SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
    if (playStand) anictrl->PlayStandAni();
}

int oCNpc::ArmWithWeapon(oCItem* item) {
    if (!item) return 0;
    EquipFightWeapon(item, 0);
    // Reports 1 for any item, even one that EquipFightWeapon turned down.
    return 1;
}

void oCNpc::EnterFistModeAtBind() {
    AssignFightMode(NPC_WEAPON_FIST);
    // Takes the visual off the hand node of the model only; the slot's content is not touched by
    // this step.
    if (zCModel* model = FetchModel())
        if (zCModelNodeState* node = model->FindNodeByName("ZS_RIGHTHAND")) model->AttachVisualToNode(node, nullptr);
    if (!anictrl) return;
    anictrl->PlayStandAni();
    anictrl->SelectWeaponAnis(QueryFightMode());
    anictrl->SelectWalkMode(oCAniCtrl_Human::ANI_WALKMODE_RUN);
    anictrl->SetCamModeByFightMode(QueryFightMode());
}

int oCNpc::IsInFightModeKind(int kind) const {
    // A stored mode outside the eight reads as none.
    int mode = QueryFightMode();
    if (mode < NPC_WEAPON_NONE || mode > NPC_WEAPON_MAG) mode = NPC_WEAPON_NONE;
    // The kinds are not mode numbers: 2 covers the three melee modes and 5 covers both bow and
    // crossbow. Kinds not listed give 0.
    switch (kind) {
    case 0: return mode == NPC_WEAPON_NONE;
    case 1: return mode == NPC_WEAPON_FIST;
    case 2: return mode >= NPC_WEAPON_DAG && mode <= NPC_WEAPON_2HS;
    case 5: return mode == NPC_WEAPON_BOW || mode == NPC_WEAPON_CBOW;
    case 7: return mode == NPC_WEAPON_MAG;
    default: return 0;
    }
}

int oCNpc::IsAimingAt(zCVob* target) {
    // Only the NPC in focus can be aimed at, so any other object gives 0 even while the weapon is
    // raised.
    if (!target || target != QueryFocusNpc()) return 0;
    if (!anictrl) return 0;
    return anictrl->IsAiming() ? 1 : 0;
}

void oCNpc::QueryStrikeMaterial(int& isWeapon, int& material, const zSTRING& nodeName) {
    const int mode = QueryFightMode();
    // A drawn mode alone is not enough: if the hand holds no item, the strike is treated like one
    // with the bare body.
    if (mode > NPC_WEAPON_FIST)
        if (oCItem* item = ItemIn(*this, DrawnHand(mode))) {
            isWeapon = 1;
            material = item->GetSoundMaterial();
            return;
        }
    isWeapon = 0;
    // Creatures get one fixed material, whichever part of the body strikes.
    if (IsCreatureGuild()) {
        material = 1;
        return;
    }
    zSTRING node = nodeName;
    node.MakeUpperCase();
    // For the others the node's name decides, searched in this order and without regard to case. A
    // name with none of the three words gives the same material as the fist.
    if (node.find("FIST") != zSTRING::npos) material = 0;
    else if (node.find("JAW") != zSTRING::npos) material = 1;
    else if (node.find("TAIL") != zSTRING::npos) material = 2;
    else material = 0;
}

void oCNpc::QueryArmorMaterial(int& isWeapon, int& material) {
    isWeapon = 0;
    oCItem* armour = ItemIn(*this, "ZS_TORSO");
    // Without torso armour the result is 3, and isWeapon is 0 in either case.
    material = armour ? armour->GetSoundMaterial() : 3;
}

void oCNpc::SwivelToEnemy() {
    if (!enemy) return;
    if (IsAnyPlayer()) {
        if (anictrl && anictrl->GetWantedCamMode() == "CAMMODFIRSTPERSON") return;
        const bool turnIdle = zinput && zinput->IsTurnIdle();
        // The player is turned only if at least one of the three holds: the alternative controls,
        // no turning input, or the target lock. Otherwise the turn would work against the player's
        // own steering.
        if (!useTarvos1Controls && !turnIdle && !s_targetLock) return;
    }
    float azimuth = 0.0f, elevation = 0.0f;
    MeasureAnglesToVob(enemy, azimuth, elevation);
    // Small deviations are left alone, so the NPC does not tremble around the exact direction.
    if (std::fabs(azimuth) <= 1.0f) return;
    // The limit grows with the frame time, which keeps the speed even at different frame rates. A
    // turn rate of 0.1 and a frame of 20 milliseconds allow 8: with the enemy at 30 the NPC turns
    // by 8, with the enemy at -5 by the full -5.
    const float limit = QueryTurnRate() * ztimer.frameMillis * 4.0f;
    TurnLocalY(std::clamp(azimuth, -limit, limit));
}

int oCNpc::IsTargetInAimCone(zCVob* vob) {
    if (!vob) return 0;
    float azimuth = 0.0f, elevation = 0.0f;
    MeasureAnglesToVob(vob, azimuth, elevation);
    const int a = static_cast<int>(azimuth), e = static_cast<int>(elevation);
    // The angles have lost their fraction, so 29.9 to the side still passes and 30 does not. The
    // squared distance limit is 3000 times 3000 units. Walls are not considered here.
    return std::abs(a) < 30 && std::abs(e) < 50 && SquaredDistanceTo(vob) < 9000000.0f ? 1 : 0;
}
