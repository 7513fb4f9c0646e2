// The hit reaction: from where the hit came, a stumble or a short flinch, a
// fly-back, the pained face, and the death animation of a killing hit.
#include "engine/audio/zSound.h"
#include "engine/mesh/zModel.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/combat/oDamage_internal.h"
#include "game/magic/oSpellBook.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"

#include <cmath>

using oDamageStage::Num;
using oDamageStage::Trace;

namespace {

// Weapon handling or a finishing blow under way keeps the victim on its feet.
bool AllowsStumble(oCNpc& victim) {
    zCEventManager* manager = victim.GetEventManager(1);
    // Without an event manager there is no queued message that could forbid the stumble.
    if (!manager) return true;
    for (int i = 0; i < manager->CountMessages(); ++i) {
        zCEventMessage* message = manager->MessageAt(i);
        if (auto* weapon = zDYNAMIC_CAST<oCMsgWeapon>(message)) {
            // The comparison relies on the enum order: each subtype up to EV_FORCEREMOVEWEAPON
            // counts as weapon handling, so a subtype inserted before it would suppress the
            // stumble too.
            if (weapon->GetSubType() <= oCMsgWeapon::EV_FORCEREMOVEWEAPON) return false;
        } else if (auto* attack = zDYNAMIC_CAST<oCMsgAttack>(message)) {
            if (attack->GetSubType() == oCMsgAttack::EV_ATTACKFINISH) return false;
        }
    }
    return true;
}

// Hands the animation to the victim's event manager instead of playing it here; the priority is
// set first so that ReceiveMessage already sees it.
void QueueAni(oCNpc& victim, oCMsgConversation::TConversationSubType type, const zSTRING& ani) {
    auto* message = new oCMsgConversation(type, ani);
    message->SetHighPriority(1);
    victim.GetEventManager()->ReceiveMessage(message, &victim);
}

// The infix of the stumble animation: the scheme of the interactive object
// the victim uses, or the spell effect's letters when the model has that
// stumble.
zSTRING StumblePrefix(oCNpc& victim, zCModel& model, const oTDamageDescriptor& desc) {
    // The mob scheme name is the fallback. The spell ID of the delivering effect picks the letters
    // from spellFXAniLetters, and they win only if the model resolves the resulting name: letters
    // "ABC" need an animation T_ABCSTUMBLE.
    zSTRING prefix = victim.QueryInteractMobSchemeName();
    auto* effect = zDYNAMIC_CAST<oCVisualFX>(desc.sourceVob);
    zCScriptParser* parser = oDamageStage::GameParser();
    if (effect && parser) {
        const int index = parser->FindSymbolIndex("spellFXAniLetters");
        if (index >= 0) {
            const zSTRING letters = parser->GetStringElement(index, effect->GetSpellID());
            if (!letters.empty() && model.ResolveAniName(zSTRING("T_") + letters + "STUMBLE") >= 0) prefix = letters;
        }
    }
    return prefix;
}

}  // namespace

// Reads damageReal and damageEffectivePerType from OnDamage_Hit and the dies and unconscious flags
// from OnDamage_Condition, so it must run after both. A victim without a human AI or a model shows
// no reaction.
void oCNpc::OnDamage_Anim(oTDamageDescriptor& desc) {
    oCAIHuman* ai = zDYNAMIC_CAST<oCAIHuman>(GetAI());
    zCModel* model = FetchModel();
    if (!ai || !QueryAniCtrl() || !model) return;

    const bool barrier = (desc.damageMode & oEDamageType_Barrier) != 0;
    const bool fall = (desc.damageMode & oEDamageType_Fall) != 0;
    const uint32_t flyDamage =
        desc.damageEffectivePerType[oEDamageIndex_Barrier] + desc.damageEffectivePerType[oEDamageIndex_Fly];
    // A fly or barrier hit throws the victim only if protection left some of that damage: 30
    // barrier and 10 fly points give a fly damage of 40, while a fly hit reduced to 0 goes through
    // the stumble test instead.
    const bool fly = ((desc.damageMode & oEDamageType_Fly) || barrier) && flyDamage > 0;
    if (fall) return;

    // Measured for a downed victim too, because OnDamage_Events passes the azimuth on to
    // DropUnconscious. Without an attacker the angles stay as they came in.
    if (desc.npcAttacker) {
        zCVob* from = desc.vobAttacker ? desc.vobAttacker : desc.npcAttacker;
        MeasureAnglesToVob(from, desc.azimuth, desc.elevation);
    }
    const bool dies = (desc.flags & oTDamageDescriptor::FLAG_VICTIM_DIES) != 0;
    const bool downed = (desc.flags & oTDamageDescriptor::FLAG_VICTIM_UNCONSCIOUS) != 0;

    // Truncated, so a real damage of 1.9 counts as 1 and stays below the stumble limit of 2.
    const int d = static_cast<int>(desc.damageReal);
    bool allow = AllowsStumble(*this);
    if (ai->GetWeaponMode() == NPC_WEAPON_FIST) allow = true;
    oCSpellBook* book = QuerySpellBook();
    const bool casting =
        QueryFightMode() == NPC_WEAPON_MAG && book && book->HasSelectedSpell() && book->GetSelectedSpellState() == 2;
    // Killed, downed and flying victims are excluded because they get their own motion. A player
    // inside or before a combo window is excluded as well, so a hit does not break the combo.
    const bool stumbles =
        d >= 2 && allow && !casting && !QueryInventory().IsOpen() && !fly && !dies && !downed &&
        !(IsAnyPlayer() && (QueryAniCtrl()->IsBeforeComboWindow() || QueryAniCtrl()->IsInComboWindow()));
    Trace("OnDamage_Anim()", "Reaction", "Azimuth", Num(desc.azimuth));

    if (stumbles) {
        const int fightMode = QueryFightMode();
        const bool playerArmed = IsAnyPlayer() && fightMode >= NPC_WEAPON_FIST && fightMode <= NPC_WEAPON_MAG;
        const bool overridden = !IsAnyPlayer() && GetScriptBlock()->GetInt(OFS_BSINTERRUPTOVERRIDE) != 0;
        // The light flinch leaves the current actions and the body state alone; only the full
        // stumble in the other branch breaks them off.
        if (playerArmed || overridden || !IsBodyStateBreakable()) {
            QueueAni(*this, oCMsgConversation::EV_PLAYANI, "T_GOTHIT");
            Trace("OnDamage_Anim()", "Reaction", "Animation", "T_GOTHIT");
        } else {
            // The old actions are broken off before the stumble is queued, so that the break-off
            // cannot reach the new message.
            AbortActions();
            BreakOffActivities(false, false);
            EnterBodyState(BS_STUMBLE);
            zSTRING ani = zSTRING("T_") + StumblePrefix(*this, *model, desc) + "STUMBLE";
            // The sign of the azimuth does not matter here: with an empty prefix, -60 gives
            // T_STUMBLEB and 120 gives T_STUMBLE.
            if (std::fabs(desc.azimuth) <= 90.0f) ani += "B";
            QueueAni(*this, oCMsgConversation::EV_PLAYANI_NOOVERLAY, ani);
            Trace("OnDamage_Anim()", "Reaction", "Animation", ani);
        }
    } else if (fly && ai->GetWaterState() == 0 && QueryBodyState() != BS_LIE) {
        // A barrier hit keeps the direction the descriptor brought along; other hits get one
        // computed below, pointing from the origin of the blow to the victim.
        zVECTOR3 direction = desc.directionFly;
        if (!barrier) {
            zVECTOR3 origin;
            if (desc.vobAttacker) origin = desc.vobAttacker->GetWorldPos();
            else if (desc.vobHit) origin = desc.vobHit->GetWorldPos();
            else origin = GetWorldPos() + GetForwardDir() * 100.0f;
            direction = GetWorldPos() - origin;
            const float length = direction.Length();
            // Victim and origin at the same spot give length 0, which must not be divided by.
            // Otherwise an offset of (300, 0, 400) has length 500 and becomes (0.6, 0, 0.8).
            if (length > 0.0f) direction = direction * (1.0f / length);
        }
        SetBlocking(true);
        ai->StartFlyDamage(static_cast<float>(flyDamage), direction);
        Trace("OnDamage_Anim()", "Reaction", "Fly Damage", Num(static_cast<int>(flyDamage)));
    }

    if (g_soundSystem && !dies && !downed) RunHeadMorph(kVisemeAni, 1.0f, -2.0f);

    if (dies) {
        const int action = ai->GetActionMode();
        zSTRING ani;
        if (action == oCAniCtrl_Human::ANI_ACTION_SWIM || action == oCAniCtrl_Human::ANI_ACTION_DIVE)
            ani = "T_DIVE_2_DROWNED";
        else ani = desc.azimuth <= 90.0f ? "T_DEADB" : "T_DEAD";
        // Started on the model directly, not queued as a message like the hit reactions.
        model->PlayAniByName(ani, 0);
        Trace("OnDamage_Anim()", "Death", "Animation", ani);
    }
}
