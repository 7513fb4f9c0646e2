// The first two damage stages: the hit evaluation turns a descriptor into
// hitpoints lost (hit roll, scaling, typed damage, bonuses, protection,
// barrier, minimal damage), the condition stage decides knock-out or death.
#include "engine/foundation/zRand.h"
#include "engine/script/zParser.h"
#include "game/ai/oAIHuman.h"
#include "game/combat/oDamage_internal.h"
#include "game/npc/oNPC.h"

#include <algorithm>
#include <cstdint>

using oDamageStage::Num;
using oDamageStage::Trace;

namespace {

enum : int {
    ATR_STRENGTH = 4,
    ATR_DEXTERITY = 5
};

// Guilds that fight like humans: their weapons carry the wielder's damage
// values and attribute bonus.
bool IsSemiHuman(const oCNpc& npc) {
    // OnDamage_Hit asks this in three places: such attackers get no strength as substitute damage,
    // but add their own damage values and their attribute bonus.
    return npc.IsHumanGuild() || npc.IsOrcGuild() || npc.IsGuild19To21() || npc.IsGuild31Or32();
}

int ClampToInt(float value) {
    // Written as a negation so that NaN, which fails every comparison, lands here and becomes 0.
    // The limits are the largest float steps inside the int range, since casting a float beyond
    // that range is undefined.
    if (!(value > -2147483520.0f)) return value != value ? 0 : INT32_MIN;
    if (value >= 2147483520.0f) return INT32_MAX;
    return static_cast<int>(value);
}

// Negative results become 0 instead of wrapping to huge unsigned values, and the upper limit keeps
// entries convertible to int.
uint32_t ClampToEntry(int64_t value) { return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, INT32_MAX)); }

}  // namespace

oDamageStage::MinimalDamage& oDamageStage::MinimalDamageConstants() {
    // Kept between hits, so the script is asked only while the read mark is unset.
    static MinimalDamage constants;
    return constants;
}

// Works in numbered steps that build on each other: entries are scaled, filled and raised before
// protection is subtracted, and t then carries the hitpoints to take. OnDamage_Condition depends
// on the hitpoints having been changed here.
void oCNpc::OnDamage_Hit(oTDamageDescriptor& desc) {
    oCNpc* attacker = desc.npcAttacker;

    // 1. Hit roll of a melee blow.
    bool hit = true;
    // A descriptor with visualFx is not rolled, so the ticks of an overlay cannot miss.
    if (attacker && !desc.visualFx && attacker->QueryFightMode() <= NPC_WEAPON_2HS && !attacker->IsCreatureGuild()) {
        const int mode = attacker->QueryFightMode();
        if (mode == NPC_WEAPON_1HS || mode == NPC_WEAPON_2HS) {
            const int chance = attacker->QueryHitChance(mode == NPC_WEAPON_1HS ? 1 : 2);
            // The draw runs from 1 to 100: with a chance of 30, 1 to 30 hit and 31 to 100 miss.
            if (zRand() % 100 + 1 > chance) hit = false;
        } else {
            hit = false;
        }
    }
    Trace("OnDamage_Hit()", "Hit Roll", "Hit", Num(hit ? 1 : 0));

    // 2. Multiplier.
    if (desc.damageMultiplier != 1.0f) {
        // Entries and total are both scaled, because only the next step decides which of them
        // counts. An entry of 15 with multiplier 0.5 becomes 7.
        for (uint32_t& entry : desc.damage)
            entry = ClampToEntry(ClampToInt(static_cast<float>(entry) * desc.damageMultiplier));
        desc.damageTotal *= desc.damageMultiplier;
    }

    // 3./4. Damage of the hit's types; an untyped total is spread over them.
    int64_t typed = 0;
    // Only entries of types in damageMode count. If they add up to more than 0, damageTotal is
    // ignored and later overwritten by the sum after protection.
    for (int i = 0; i < oEDamageIndex_MAX; ++i)
        if (desc.damageMode & (1u << i)) typed += desc.damage[i];
    if (typed == 0) {
        if (attacker && !IsSemiHuman(*attacker) && !desc.sourceVob && desc.damageTotal == 0.0f)
            desc.damageTotal = static_cast<float>(attacker->QueryAttribute(ATR_STRENGTH));
        const int total = ClampToInt(desc.damageTotal);
        // A total of 30 on Blunt and Edge puts 15 into each entry.
        DistributeDamageOverTypes(desc.damageMode, desc.damage, total);
        desc.damageTotal = static_cast<float>(total);
    }

    // 5. The wielder's own damage values.
    if (attacker && IsSemiHuman(*attacker)) {
        // Summed in 64 bits, so two large values cannot overflow before they are clamped.
        for (int i = 0; i < oEDamageIndex_MAX; ++i)
            desc.damage[i] = ClampToEntry(int64_t(desc.damage[i]) + attacker->QueryDamage(i));
    }

    // 6. Attribute bonus split over Blunt, Edge and Point.
    if (attacker && !desc.sourceVob && IsSemiHuman(*attacker)) {
        bool blunt = (desc.damageMode & oEDamageType_Blunt) != 0;
        bool edge = (desc.damageMode & oEDamageType_Edge) != 0;
        const bool point = (desc.damageMode & oEDamageType_Point) != 0;
        if (!blunt && !edge && !point && attacker->IsCreatureGuild()) {
            // The type is added to the descriptor itself, so the protection loop below and
            // OnDamage_Condition see it too.
            desc.damageMode |= oEDamageType_Edge;
            edge = true;
        }
        const int n = int(blunt) + int(edge) + int(point);
        if (n > 0) {
            // With Edge and Point set, strength 50 and dexterity 40, the share is 0.5: Edge gains
            // 25 and Point 20.
            const float share = 1.0f / static_cast<float>(n);
            const int strength = ClampToInt(static_cast<float>(attacker->QueryAttribute(ATR_STRENGTH)) * share);
            const int dexterity = ClampToInt(static_cast<float>(attacker->QueryAttribute(ATR_DEXTERITY)) * share);
            auto add = [&](int index, int bonus) {
                desc.damage[index] = ClampToEntry(int64_t(desc.damage[index]) + bonus);
            };
            if (blunt) add(oEDamageIndex_Blunt, strength);
            if (edge) add(oEDamageIndex_Edge, strength);
            if (point) add(oEDamageIndex_Point, dexterity);
        }
    }

    // 7. Protection per type; a negative protection before any positive one
    // makes immune.
    int64_t sum = 0;
    bool immune = false;
    bool noPositiveYet = true;
    // Only types of the hit are looked at, in index order. Damage 40 against protection 15 leaves
    // 25, and damage 10 leaves 0. If the first nonzero protection is negative, the victim is
    // immune; a negative one after a positive one adds to the damage instead.
    for (int i = 0; i < oEDamageIndex_MAX; ++i) {
        if (!(desc.damageMode & (1u << i))) {
            desc.damageEffectivePerType[i] = 0;
            continue;
        }
        const int p = QueryProtection(i);
        if (p > 0) noPositiveYet = false;
        if (p < 0 && noPositiveYet) immune = true;
        const uint32_t effective = ClampToEntry(int64_t(desc.damage[i]) - p);
        desc.damageEffectivePerType[i] = effective;
        sum += effective;
    }
    desc.damageTotal = static_cast<float>(sum);

    // 8. Immortal and immune victims.
    const bool immortal = HasFlag(NPC_FLAG_IMMORTAL);
    // Only the total goes to 0; the values per type stay as computed.
    if (immortal || immune) desc.damageTotal = 0.0f;

    // 9. Effective and real damage.
    desc.damageEffective = desc.damageTotal;
    int t = ClampToInt(desc.damageEffective);
    if (t < 0) {
        t = 0;
        desc.damageEffective = 0.0f;
    }
    desc.damageReal = desc.damageEffective;

    // 10. A barrier kills whoever swims.
    if ((desc.damageMode & oEDamageType_Barrier) && QueryAniCtrl() && QueryAniCtrl()->GetWaterState() > 1)
        t = GetHitpoints();

    // 11./12. A missed blow is scaled down.
    oDamageStage::MinimalDamage& minimal = oDamageStage::MinimalDamageConstants();
    // Read once and then kept. A first hit before the game parser exists would store the fallbacks
    // of 0.
    if (!minimal.read) {
        minimal.damage = oDamageStage::ReadIntConstant("NPC_MINIMAL_DAMAGE", 0);
        minimal.percent = oDamageStage::ReadIntConstant("NPC_MINIMAL_PERCENT", 0);
        minimal.read = true;
    }
    if (!hit) {
        const float factor = static_cast<float>(minimal.percent) * 0.01f;
        // Only t is scaled, with the fraction cut off: at 50 percent, 41 becomes 20. damageReal
        // keeps its value unless the minimal damage replaces it.
        t = ClampToInt(static_cast<float>(t) * factor);
    }

    // 13. Minimal damage of a plain hit.
    if (!desc.visualFx && !desc.sourceVob && t < minimal.damage) {
        t = minimal.damage;
        desc.damageReal = static_cast<float>(minimal.damage);
    }

    // 14. Hitpoints.
    if (!immortal && !immune) AdjustAttribute(ATR_HITPOINTS, -t);
    Trace("OnDamage_Hit()", "Result", "Hitpoints Lost", Num(t));
    Trace("OnDamage_Hit()", "Result", "Real Damage", Num(desc.damageReal));

    // 15. Regeneration starts over.
    hpRegenTimer = static_cast<float>(QueryAttribute(ATR_REGENERATEHP)) * 1000.0f;
    manaRegenTimer = static_cast<float>(QueryAttribute(ATR_REGENERATEMANA)) * 1000.0f;
}

// Turns the hitpoints left by OnDamage_Hit into at most one of the two outcome flags.
void oCNpc::OnDamage_Condition(oTDamageDescriptor& desc) {
    oCAIHuman* ai = QueryAniCtrl();
    if (!ai) return;
    oCNpc* attacker = desc.npcAttacker;
    const bool blunt = (desc.damageMode & oEDamageType_Blunt) != 0;
    const bool edge = (desc.damageMode & oEDamageType_Edge) && !(attacker && attacker->IsCreatureGuild());
    // Knock-out is possible for blunt damage, for an edged blow by a human and for descriptors
    // that demand it; other hits that take the last hitpoint kill.
    const bool knockOut = blunt || (attacker && attacker->IsHumanGuild() && edge) || desc.knockOutOnly != 0;
    // Ticks reuse their descriptor, so the outcome of the previous run has to go first.
    desc.flags &= ~(oTDamageDescriptor::FLAG_VICTIM_DIES | oTDamageDescriptor::FLAG_VICTIM_UNCONSCIOUS);

    const int hitpoints = GetHitpoints();
    const bool lifeless = IsLifeless();
    const bool downed = lifeless && (!attacker || knockOut);

    // The victim's guild decides only if there is no attacker or no C_DropUnconscious in the
    // script; otherwise the script's answer replaces it.
    bool mayDrop = IsHumanGuild();
    if (attacker) {
        zCScriptParser* parser = oDamageStage::GameParser();
        if (parser) {
            // SELF is the victim and OTHER the attacker; both must be bound before the script
            // function is called.
            parser->BindInstance("SELF", GetScriptBlock());
            parser->BindInstance("OTHER", attacker->GetScriptBlock());
        }
        const int function = parser ? parser->FindSymbolIndex("C_DropUnconscious") : -1;
        if (function > 0) {
            parser->CallScriptFunction(function);
            mayDrop = zCScriptParser::GetCallResult() != 0;
        }
    }

    // Needs an attacker and a victim out of the water. A human's edged blow that takes the last
    // hitpoint downs the victim on land if the drop is allowed, but kills it in water. A victim
    // left with exactly 1 hitpoint can drop as well, and gets neither flag if the conditions fail.
    if ((downed || hitpoints == 1) && attacker && ai->GetWaterState() == 0 && mayDrop) {
        desc.flags |= oTDamageDescriptor::FLAG_VICTIM_UNCONSCIOUS;
        if (IsAnyPlayer()) CloseInventoryScreens();
    } else if (lifeless) {
        desc.flags |= oTDamageDescriptor::FLAG_VICTIM_DIES;
    }
    Trace("OnDamage_Condition()", "Result", "Flags", Num(static_cast<int>(desc.flags)));
}
