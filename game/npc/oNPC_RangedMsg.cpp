// The messages of ranged and magic fighters and the fight queries around
// them: the fight AI's aim-then-shoot, readying and putting away a spell,
// the triggers that queue those messages, and what scripts and the keys ask.
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/items/oItem.h"
#include "game/items/oItemContainer.h"
#include "game/magic/oSpellBook.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNPC_Internal.h"
#include "game/npc/oNpcMessages.h"

#include <cmath>

namespace {

// Queues the message in front (high priority) with that sender.
void QueueUrgent(oCNpc& npc, oCNpcMessage* message, zCVob* sender) {
    message->SetHighPriority(1);
    // Takes over the caller's message: it either goes to the event manager or is released here, so
    // callers must not touch it afterwards. A null sender is replaced by the NPC itself, which
    // TriggerSpellCast relies on when there is no enemy.
    if (zCEventManager* events = npc.GetEventManager(0)) events->ReceiveMessage(message, sender ? sender : &npc);
    else message->Release();
}

void QueueShot(oCNpc& npc, zCVob* target, zCVob* sender) {
    oCMsgAttack* shot = target ? new oCMsgAttack(oCMsgAttack::EV_SHOOTAT, target, 0.0f)
                               : new oCMsgAttack(oCMsgAttack::EV_SHOOTAT, 0, 1);
    QueueUrgent(npc, shot, sender);
}

int AimAndShootRow(oCNpc& npc, zCEventMessage& message) {
    return npc.EV_AimAndShoot(static_cast<oCMsgAttack&>(message));
}

int ReadyRow(oCNpc& npc, zCEventMessage& message) {
    auto& magic = static_cast<oCMsgMagic&>(message);
    return npc.EV_Ready(magic.spellId, magic.manaInvested);
}

int UnreadyRow(oCNpc& npc, zCEventMessage&) { return npc.EV_Unready(); }

}  // namespace

oTNpcMsgHandler oNpcInternal::AimAndShootHandler() { return &AimAndShootRow; }

// Any sub type other than these two gives null, so the result has to be checked before it is
// called.
oTNpcMsgHandler oNpcInternal::ReadyHandlerFor(int subType) {
    switch (subType) {
    case oCMsgMagic::EV_READY: return &ReadyRow;
    case oCMsgMagic::EV_UNREADY: return &UnreadyRow;
    default: return nullptr;
    }
}

// Returns 0 as long as the NPC still has to turn or wait for a free line of sight, and 1 once a
// shot is queued or the enemy is gone.
int oCNpc::EV_AimAndShoot(oCMsgAttack& msg) {
    oCNpc* foe = enemy;
    if (!foe) return 1;
    // One aim at the enemy: an aim at anything else gives way to it.
    bool aiming = false;
    if (zCEventManager* events = GetEventManager(1)) {
        for (int i = 0; i < events->CountMessages(); ++i) {
            auto* aim = zDYNAMIC_CAST<oCMsgAttack>(events->MessageAt(i));
            // Aims already marked as deleted are skipped. The first live one decides: it is kept
            // if it points at the enemy and marked deleted otherwise, and the search stops there.
            if (!aim || aim->GetSubType() != oCMsgAttack::EV_AIMAT || aim->IsMarkedDeleted()) continue;
            if (aim->targetVob.Get() == foe) aiming = true;
            else aim->MarkDeleted();
            break;
        }
    }
    if (!aiming) QueueUrgent(*this, new oCMsgAttack(oCMsgAttack::EV_AIMAT, foe, 0.0f), foe);

    float azimuth = 0.0f, elevation = 0.0f;
    MeasureAnglesToVob(foe, azimuth, elevation);
    // The cast drops the fraction, so an azimuth of 5.9 or -5.9 counts as 5. The elevation is
    // measured but plays no part in the decision.
    if (std::abs(static_cast<int>(azimuth)) < kAimAngle && IsSightLineFree(foe)) {
        if (oCAIHuman* ctrl = anictrl) ctrl->EndTurning();
        QueueShot(*this, foe, foe);
        return 1;
    }
    TurnToPos(foe->GetWorldPos());
    // The remaining time lives in the message, so it carries over from call to call. With 100 left
    // and frames of 40 it goes to 60, 20 and -20, and the third call stops waiting.
    msg.aimTime -= oCAniCtrl_Human::FrameMillis();
    if (msg.aimTime > 0.0f) return 0;
    // Time has run out, so the shot is queued without a target; the enemy is still passed as the
    // sender.
    QueueShot(*this, nullptr, foe);
    return 1;
}

int oCNpc::TriggerRangedAttack() {
    if (!enemy || !HasAmmunitionFor(QueryHandWeapon())) return 0;
    QueueUrgent(*this, new oCMsgAttack(oCMsgAttack::EV_ATTACK_RANGED, enemy, kAimTimeOut), enemy);
    return 1;
}

int oCNpc::TriggerSpellCast() {
    // Mana must be above zero, but the cost of the chosen spell is not compared here. The enemy
    // may be null.
    if (HasAnySpell() && QueryAttribute(ATR_MANA) > 0)
        QueueUrgent(*this, new oCMsgMagic(oCMsgMagic::EV_CASTSPELL), enemy);
    return 0;
}

int oCNpc::EV_Ready(int spellNr, int mana) {
    oCSpellBook* book = spellBook;
    if (!book) {
        spellMana = 0;
        return 0;
    }
    for (int i = 0; i < inventory.GetEntryCount(); ++i) {
        oCItem* rune = inventory.GetEntry(i);
        // The first rune with this spell settles the outcome: if the book has no position for it,
        // the method returns 0 without looking at later runes.
        if (!rune || oCItemContainer::CategoryOfItem(rune) != oCItemContainer::INV_RUNE || rune->GetSpell() != spellNr)
            continue;
        // An inactive rune is equipped and put into the book first, because the key looked up next
        // comes from the book.
        if (!rune->TestFlags(oCItem::ITEM_ACTIVE)) {
            EquipItem(rune);
            book->InsertSpellItem(rune);
        }
        const int key = book->GetKeyByItem(rune);
        // Positions count from 1 and the selection from 0, so position 3 becomes selection 2. A
        // missing key is mapped to 0 and so fails the same check as an invalid position.
        const int position = key == oCSpellBook::kNoKey ? 0 : book->GetPositionOfKey(key);
        if (position <= 0) return 0;
        // A running movement phase is closed before the selection changes and opened again
        // afterwards; if none was running, none is started.
        const bool moving = IsInMovementPhase();
        if (moving) FinishMovementPhase();
        book->SetSelection(position - 1);
        if (moving) StartMovementPhase();
        spellMana = mana;
        QueueUrgent(*this, new oCMsgWeapon(oCMsgWeapon::EV_DRAWWEAPON, NPC_WEAPON_MAG, 0), this);
        return 1;
    }
    return 0;
}

int oCNpc::EV_Unready() {
    StandUp(false, true);
    QueueUrgent(*this, new oCMsgWeapon(oCMsgWeapon::EV_REMOVEWEAPON, NPC_WEAPON_NONE, 0), this);
    return 1;
}

oCItem* oCNpc::FindSpellItem(int spellNr) {
    for (int i = 0; i < inventory.GetEntryCount(); ++i) {
        oCItem* item = inventory.GetEntry(i);
        if (item && oCItemContainer::CategoryOfItem(item) == oCItemContainer::INV_RUNE && item->GetSpell() == spellNr) {
            // The caller receives a reference of its own and has to release it. Null means that no
            // rune carries the spell.
            item->AddReference();
            return item;
        }
    }
    return nullptr;
}

bool oCNpc::HasRangedWeaponWithAmmo() {
    inventory.UnpackAll();
    auto usable = [this](oCItem* item) {
        return item && CanUseItem(item) && (item->GetMainFlag() & oCItem::ITEM_RANGED) != 0 && HasAmmunitionFor(item);
    };
    for (int i = 0; i < inventory.GetEntryCount(); ++i)
        if (usable(inventory.GetEntry(i))) return true;
    // The weapon in hand has to pass the same test as the inventory items; the lambda accepts
    // null, so empty hands simply give false.
    return usable(QueryHandWeapon());
}

bool oCNpc::MayUseWeaponKeys() {
    oCAIHuman* ctrl = anictrl;
    if (!ctrl) return false;
    const int mode = QueryFightMode();
    // One of these conditions is enough. With a bow or crossbow drawn the keys therefore work even
    // when the NPC neither stands nor walks.
    return ctrl->IsInStandPose() || ctrl->IsInWalkLoop() || QueryInteractMob() != nullptr || mode == NPC_WEAPON_BOW ||
           mode == NPC_WEAPON_CBOW;
}
