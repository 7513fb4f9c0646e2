// The visible side of a hit: blood spray and blood decal, the burning that a
// fire hit sets off, the scripted effect attached to the victim for as long
// as its overlay damage message runs, and the end of all that.
#include "engine/foundation/zRand.h"
#include "engine/sky/zParticle.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zWorld.h"
#include "game/ai/oAIHuman.h"
#include "game/combat/oDamage_internal.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGameOptions.h"

#include <cfloat>

using oDamageStage::Num;
using oDamageStage::Trace;

namespace {

// The damage message of a message, when it is one.
oCMsgDamage* AsDamageMessage(zCEventMessage* message) { return zDYNAMIC_CAST<oCMsgDamage>(message); }

// Takes a reference on the particle effect and one on its carrier vob and gives both up at the
// end, so the carrier has to enter the world before that.
void SprayBlood(oCNpc& victim, const zVECTOR3& at) {
    zCVob* carrier = nullptr;
    zCParticleFX* spray = zCParticleFX::NewOnCarrier(at, carrier);
    if (zCWorld* world = victim.GetHomeWorld()) world->InsertVob(carrier);
    spray->AssignEmitterByNameAndStart(victim.bloodEmitter, 0);
    spray->Release();
    carrier->Release();
}

void StampBloodDecal(oCNpc& victim, oCAIHuman& ai, const oTDamageDescriptor& desc) {
    const zVECTOR3 position = victim.GetWorldPos();
    zVECTOR3 direction;
    oCNpc* attacker = desc.npcAttacker;
    // A victim that hurt itself is treated like one without attacker, since the two positions
    // would give no direction.
    if (attacker && attacker != &victim) {
        direction = position - attacker->GetWorldPos();
        const float length = direction.Length();
        direction = length > 0.0f ? direction * (1.0f / length) : victim.GetForwardDir() * -1.0f;
    } else {
        // No attacker to take a direction from: the blood falls behind.
        direction = victim.GetForwardDir() * -1.0f;
    }
    // The direction has length 1 up to here, so this sets the reach of the mark to bloodDistance.
    direction = direction * static_cast<float>(victim.bloodDistance);
    const int damageMax = oDamageStage::ReadIntConstant("BLOOD_DAMAGE_MAX", 0);
    int divisor = oDamageStage::ReadIntConstant("BLOOD_SIZE_DIVISOR", 1);
    // A script value of 0 would otherwise be divided by below.
    if (divisor == 0) divisor = 1;
    int d = static_cast<int>(desc.damageEffective);
    if (d >= damageMax) d = damageMax;
    // The damage counts only up to BLOOD_DAMAGE_MAX. With bloodAmount 1000, 50 effective damage, a
    // maximum of 200 and a divisor of 1000 the size is 50; a tenth of it, 5, then bounds the
    // random growth to 0 to 4.
    float size = static_cast<float>(victim.bloodAmount) * static_cast<float>(d) / static_cast<float>(divisor);
    const int growth = static_cast<int>(size * 0.1f);
    // A size below 10 gives a growth of 0, which must not reach the modulo.
    if (growth > 0) size += static_cast<float>(zRand() % growth);
    Trace("OnDamage_Effects_Start()", "Blood", "Decal Size", Num(size));
    ai.SetBloodTexture(victim.bloodTexture);
    ai.StampQuadMark(position, direction, size, victim.bloodFlow != 0, nullptr);
}

// Ends the victim's running overlay damage: the same effect again stops the
// old one at once, another one lets the old message run out.
void ReplaceOverlay(oCNpc& victim, const zSTRING& effectName) {
    zCEventManager* manager = victim.GetEventManager(1);
    if (!manager) return;
    for (int i = 0; i < manager->CountMessages(); ++i) {
        oCMsgDamage* running = AsDamageMessage(manager->MessageAt(i));
        // Overlays whose duration has already been used up or set to 0 are passed over, so the
        // search goes on to one that is still running.
        if (!running || running->GetSubType() != oCMsgDamage::EV_DAMAGE_PER_FRAME ||
            !(running->descriptor.timeDuration > 0.0f))
            continue;
        auto* effect = zDYNAMIC_CAST<oCVisualFX>(running->descriptor.visualFx);
        if (effect && effect->GetInstanceName() == effectName) {
            effect->SetPlaying(false);
            effect->Stop(true);
            // OnDamage reads this flag at the message's next due tick and then runs
            // OnDamage_Effects_End, so the message itself ends only with that tick.
            running->descriptor.flags |= oTDamageDescriptor::FLAG_DAMAGE_FINISHED;
        } else {
            // The next due tick finds no duration left, still deals its damage to a victim fit for
            // action, and then ends the old effect.
            running->descriptor.timeDuration = 0.0f;
        }
        return;
    }
}

void StartOverlayEffect(oCNpc& victim, oTDamageDescriptor& desc) {
    // Has to come before the new message is queued, or the search could find and end the overlay
    // being started here.
    ReplaceOverlay(victim, desc.visualFxName);
    oCVisualFX* effect = oCVisualFX::CreateNew();
    effect->SetWorldPos(victim.GetWorldPos());
    if (zCWorld* world = victim.GetHomeWorld()) world->InsertVob(effect);
    // Level, damage, type and spell ID are handed over before SetByScript and Init, so both can
    // already use them.
    effect->SetLevel(desc.spellLevel);
    effect->SetDamage(desc.damageTotal);
    effect->SetDamageType(static_cast<int>(desc.damageMode));
    effect->SetSpellID(desc.spellId);
    effect->SetByScript(desc.visualFxName);
    effect->Init(&victim, nullptr, desc.vobAttacker);
    desc.AssignVisualFx(effect);

    oTDamageDescriptor overlay;
    // A duration of 0 means that the effect alone decides when it ends. The fresh descriptor has
    // no types, no damage and no attacker, so its ticks take no hitpoints. FLT_MAX is so large
    // that subtracting frame times leaves it unchanged, and the message runs until OnDamage sees
    // the effect finished.
    if (desc.timeDuration == 0.0f) {
        overlay.damageMultiplier = 0.0f;
        overlay.AssignVisualFx(effect);
        overlay.timeDuration = FLT_MAX;
        overlay.timeInterval = 1000.0f;
    } else {
        overlay = desc;
    }
    auto* message = new oCMsgDamage(oCMsgDamage::EV_DAMAGE_PER_FRAME, overlay);
    message->SetHighPriority(1);
    victim.GetEventManager()->ReceiveMessage(message, &victim);
    effect->Cast(true);
    // Gives up the reference from CreateNew; the descriptors hold their own through
    // AssignVisualFx.
    effect->Release();
}

}  // namespace

// Closes an open movement phase before positions are read and vobs are inserted, and reopens it at
// the end. A return added in between would leave the phase closed.
void oCNpc::OnDamage_Effects_Start(oTDamageDescriptor& desc) {
    const bool inMovement = IsInMovementPhase();
    if (inMovement) FinishMovementPhase();
    oCAIHuman* ai = QueryAniCtrl();
    if (ai) {
        const bool fists = (desc.weaponKind & oTDamageDescriptor::WEAPON_FISTS) != 0;
        const bool creature = desc.npcAttacker && desc.npcAttacker->IsCreatureGuild();
        const bool bleeds = desc.damageEffective > 0.0f && !HasFlag(NPC_FLAG_IMMORTAL) &&
                            !(desc.damageMode & oEDamageType_Fire) && !fists && !creature && bloodEnabled != 0;
        const int detail = GameSettings().bloodDetail;
        Trace("OnDamage_Effects_Start()", "Blood", "Detail", Num(bleeds ? detail : 0));
        // Detail 1 gives the spray alone, 2 or more adds the decal, and 0 shows no blood.
        if (bleeds && detail >= 1) SprayBlood(*this, desc.locationHit);
        if (bleeds && detail >= 2) StampBloodDecal(*this, *ai, desc);

        // The burning bit must still be clear here; OnDamage sets it only after this stage.
        // Setting it earlier would keep the overlay from starting.
        if (desc.damageEffectivePerType[oEDamageIndex_Fire] >= 2 && (desc.damageMode & oEDamageType_Fire) &&
            !TestBodyStateBits(BS_MOD_BURNING) && ai->GetWaterState() == 0) {
            const int ticks = oDamageStage::ReadIntConstant("NPC_BURN_TICKS_PER_DAMAGE_POINT", 1000);
            const int points = oDamageStage::ReadIntConstant("NPC_BURN_DAMAGE_POINTS_PER_INTERVALL", 10);
            desc.visualFxName = "VOB_BURN";
            desc.damageMode = oEDamageType_Fire;
            // With the fallback constants, 20 points of effective fire damage burn for 20000 ms,
            // with a tick every 1000 ms that deals 10 points before protection.
            desc.timeDuration =
                static_cast<float>(desc.damageEffectivePerType[oEDamageIndex_Fire]) * static_cast<float>(ticks);
            desc.timeInterval = static_cast<float>(ticks);
            desc.damagePerInterval = static_cast<float>(points);
            // OnDamage_Hit spreads damageTotal only if the entries of the hit's types add up to 0,
            // so leftovers would replace the damage per interval.
            for (uint32_t& entry : desc.damage) entry = 0;
            Trace("OnDamage_Effects_Start()", "Burning", "Duration", Num(desc.timeDuration));
            StartOverlayEffect(*this, desc);
        } else if (!desc.visualFxName.empty()) {
            StartOverlayEffect(*this, desc);
        }
    }
    if (inMovement) StartMovementPhase();
}

// Undoes what the start stage and the descriptor hold. The pointers are cleared after their
// release, so a second call passes over them.
void oCNpc::OnDamage_Effects_End(oTDamageDescriptor& desc) {
    Trace("OnDamage_Effects_End()", "End", "Damage Mode", Num(static_cast<int>(desc.damageMode)));
    if (!FetchModel()) return;
    if (desc.particleEmitter) {
        desc.particleEmitter->StopEmitting();
        desc.particleEmitter->Release();
        desc.particleEmitter = nullptr;
    }
    if (desc.visualObject) {
        desc.visualObject->Release();
        desc.visualObject = nullptr;
    }
    if (auto* effect = zDYNAMIC_CAST<oCVisualFX>(desc.visualFx)) effect->Stop(true);
    desc.AssignVisualFx(nullptr);
    // The second argument names the bits to clear. Once it is gone, a later fire hit can set the
    // victim alight again.
    if (desc.damageMode & oEDamageType_Fire) AlterBodyStateBits(0, BS_MOD_BURNING);
}
