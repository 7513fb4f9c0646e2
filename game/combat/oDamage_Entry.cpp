// The damage entry of an NPC: the engine's generic damage call, the two
// damage message handlers with the tick timing of damage over time, and the
// fixed order in which the damage stages run on one descriptor.
#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/world/zEventManager.h"
#include "game/ai/oAIHuman.h"
#include "game/combat/oDamage_internal.h"
#include "game/items/oItem.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/npc/oNpcMessages.h"
#include "game/session/oGame.h"
#include "game/session/oWorld.h"

#include <cstdio>

namespace {

// One switch for the traces of all NPCs, set by SetDamageDebug and read by Trace.
int g_damageDebug = 0;

// Pads on the right and does not cut: "Blood" with width 30 gets 25 spaces, and a longer text
// stays whole and shifts its column.
zSTRING Padded(const char* text, size_t width) {
    zSTRING s(text);
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// A conversation message that makes the player take part in a dialogue.
bool HasDialogueQueued(oCNpc& npc) {
    zCEventManager* manager = npc.GetEventManager(1);
    // No event manager means no queued messages and so no dialogue.
    if (!manager) return false;
    for (int i = manager->CountMessages() - 1; i >= 0; --i) {
        auto* talk = zDYNAMIC_CAST<oCMsgConversation>(manager->MessageAt(i));
        if (talk && (talk->GetSubType() == oCMsgConversation::EV_PROCESSINFOS ||
                     talk->GetSubType() == oCMsgConversation::EV_STOPPROCESSINFOS))
            return true;
    }
    return false;
}

// Whether the game world still lists the NPC; the pointer is only compared,
// never followed, since it may name an NPC that is gone.
bool IsListedNpc(const oCNpc* npc) {
    // Without a game or a world no NPC counts as listed, and EV_DamagePerFrame then drops the
    // attacker.
    oCWorld* world = ogame ? ogame->AsGameWorld() : nullptr;
    if (!world) return false;
    for (const oCNpc* listed : world->GetNpcList())
        if (listed == npc) return true;
    return false;
}

}  // namespace

namespace oDamageStage {

// Switched off, it returns before the line is padded and logged, though the callers have built
// their value strings by then.
void Trace(const char* stage, const char* step, const char* label, const zSTRING& value) {
    if (!g_damageDebug) return;
    const zSTRING line =
        Padded(stage, 30) + " -> " + Padded(step, 30) + " -> " + Padded(label, 40) + ": " + Padded(value.c_str(), 40);
    zERR_MESSAGE(1, 0, zSTRING("D: DAM: ") + line);
}

// %g keeps six significant digits, so 1234567 appears as 1.23457e+06; the buffer holds any result
// of that format.
zSTRING Num(float value) {
    char text[48];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

zSTRING Num(int value) { return zSTRING(std::to_string(value).c_str()); }

zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// Falls back when there is no game, when the symbol is missing and when it is not an int, so the
// damage stages keep working with scripts that lack a constant.
int ReadIntConstant(const char* name, int fallback) {
    zCScriptParser* parser = GameParser();
    zCScriptSymbol* symbol = parser ? parser->FindSymbol(name) : nullptr;
    if (!symbol || symbol->GetType() != zPAR_TYPE_INT) return fallback;
    int value = fallback;
    symbol->GetIntValue(value);
    return value;
}

}  // namespace oDamageStage

using oDamageStage::Num;
using oDamageStage::Trace;

void oCNpc::SetDamageDebug(int on) { g_damageDebug = on ? 1 : 0; }

// Builds a descriptor from the plain arguments and passes it to the descriptor version, which does
// the actual work. The descriptor lives on the stack and releases its references on return, so
// whatever outlasts the call needs its own copy.
void oCNpc::OnDamage(zCVob* other, zCVob* inflictor, float damageValue, int damageTypeArg,
                     const zVECTOR3& hitLocation) {
    oTDamageDescriptor desc;
    desc.damageTotal = damageValue;
    desc.locationHit = hitLocation;
    // OnDamage_Anim takes directionFly as it stands for a barrier hit, so there the caller's
    // hitLocation serves as the fly direction.
    desc.directionFly = hitLocation;
    desc.vobAttacker = inflictor;
    desc.vobHit = other;
    oCNpc* attacker = zDYNAMIC_CAST<oCNpc>(inflictor);
    desc.npcAttacker = attacker;
    oCItem* weapon = zDYNAMIC_CAST<oCItem>(other);
    if (auto* effect = zDYNAMIC_CAST<oCVisualFX>(other)) {
        desc.AssignSourceVob(effect);
        desc.spellId = effect->GetSpellID();
        desc.spellLevel = effect->GetLevel();
    } else {
        // -1 marks a hit without a spell, as 0 is the default of a fresh descriptor.
        desc.spellId = -1;
        desc.spellLevel = -1;
    }
    uint32_t mode = static_cast<uint32_t>(damageTypeArg);
    uint32_t kind = 0;
    if (attacker) {
        switch (attacker->QueryFightMode()) {
        case NPC_WEAPON_FIST:
            kind = oTDamageDescriptor::WEAPON_FISTS;
            // With fists there is no weapon to name the damage types, so the attacker's own are
            // added to those of the caller.
            mode |= attacker->damageType;
            break;
        case NPC_WEAPON_DAG:
        case NPC_WEAPON_1HS:
        case NPC_WEAPON_2HS: kind |= oTDamageDescriptor::WEAPON_MELEE; break;
        case NPC_WEAPON_BOW:
        case NPC_WEAPON_CBOW: kind |= oTDamageDescriptor::WEAPON_RANGED; break;
        case NPC_WEAPON_MAG: kind |= oTDamageDescriptor::WEAPON_MAGIC; break;
        default: break;
        }
        // The striking object wins if it is an item; only otherwise is the weapon in the
        // attacker's hand used.
        if (!weapon) weapon = attacker->QueryHandWeapon();
    }
    if (weapon) {
        // The item adds its kinds to the one from the fight mode, so several bits can be set
        // together.
        if (weapon->TestFlags(0x2)) kind |= oTDamageDescriptor::WEAPON_MELEE;
        if (weapon->TestFlags(0x4) || weapon->TestFlags(0x8)) kind |= oTDamageDescriptor::WEAPON_RANGED;
        if (weapon->TestFlags(0x200)) kind |= oTDamageDescriptor::WEAPON_MAGIC;
    }
    desc.itemWeapon = weapon;
    desc.weaponKind = kind;
    // Derives types only if neither the caller nor the fist case gave one. A ranged hit becomes
    // Point, a magic hit Magic, and a hit with both kinds gets both bits.
    if (mode == 0 && (weapon || attacker)) {
        if (kind & oTDamageDescriptor::WEAPON_RANGED) mode = oEDamageType_Point;
        if (kind & oTDamageDescriptor::WEAPON_MAGIC) mode |= oEDamageType_Magic;
    }
    desc.damageMode = mode;
    Trace("OnDamage()", "Engine Version", "Damage Mode", Num(static_cast<int>(mode)));
    OnDamage(desc);
}

// Serves single hits and the ticks of damage over time, told apart by VALID_DAMAGE_OVER_TIME in
// validFields. A single hit runs all stages but the end stage; a tick runs only hit, condition and
// events, and the end stage when it is finished. Otherwise each tick would play a new reaction and
// start a new overlay.
void oCNpc::OnDamage(oTDamageDescriptor& desc) {
    const bool once = (desc.validFields & oTDamageDescriptor::VALID_DAMAGE_OVER_TIME) == 0;
    auto* effect = zDYNAMIC_CAST<oCVisualFX>(desc.visualFx);
    // A running damage over time also ends when another producer marked it
    // finished.
    const bool endedElsewhere = (desc.flags & oTDamageDescriptor::FLAG_DAMAGE_FINISHED) != 0;
    // Decided before the stages run, so the last tick still deals its damage and the effect ends
    // afterwards. A single hit does not count as finished, because the end stage would stop the
    // effect that its start stage has just created.
    const bool finished = !once && (endedElsewhere || desc.timeDuration <= 0.0f || (effect && effect->IsFinished()));
    desc.flags &= ~(oTDamageDescriptor::FLAG_DAMAGE_ONCE | oTDamageDescriptor::FLAG_DAMAGE_FINISHED);
    if (once) desc.flags |= oTDamageDescriptor::FLAG_DAMAGE_ONCE;
    if (finished) desc.flags |= oTDamageDescriptor::FLAG_DAMAGE_FINISHED;
    Trace("OnDamage()", "Descriptor Version", "Flags", Num(static_cast<int>(desc.flags)));
    Trace("OnDamage()", "Descriptor Version", "Valid Fields", Num(static_cast<int>(desc.validFields)));

    if (IsFitForAction()) {
        if (IsAnyPlayer() || (desc.npcAttacker && desc.npcAttacker->IsAnyPlayer())) {
            if (HasDialogueQueued(*this)) {
                // Nobody fights while the player is in a dialogue.
                desc.flags |= oTDamageDescriptor::FLAG_DAMAGE_FINISHED;
                Trace("OnDamage()", "Descriptor Version", "Dropped", "dialogue");
                return;
            }
        }
        // The order matters: the hit stage lowers the hitpoints, the condition stage turns them
        // into the dies and unconscious flags, and the stages after that read the flags.
        OnDamage_Hit(desc);
        OnDamage_Condition(desc);
        if (once) {
            OnDamage_Anim(desc);
            OnDamage_Effects_Start(desc);
            OnDamage_Script(desc);
            oCAIHuman* ai = QueryAniCtrl();
            const bool inWater = ai && ai->GetWaterState() != 0;
            // Comes after OnDamage_Effects_Start, which starts the burning only while this bit is
            // clear. More than 1 is the same limit as the 2 tested there.
            if ((desc.damageMode & oEDamageType_Fire) && desc.damageEffectivePerType[oEDamageIndex_Fire] > 1 &&
                !TestBodyStateBits(BS_MOD_BURNING) && !inWater) {
                AlterBodyStateBits(BS_MOD_BURNING, 0);
                Trace("OnDamage()", "Descriptor Version", "Burning", "started");
            }
        }
        OnDamage_Events(desc);
        if (once) OnDamage_Sound(desc);
    }
    // Stands outside the fitness test, so the effect of a running damage also ends on a victim
    // that can no longer act.
    if (desc.flags & oTDamageDescriptor::FLAG_DAMAGE_FINISHED) OnDamage_Effects_End(desc);
}

// Works on the message's own descriptor and is done after one call, hence the fixed 1.
int oCNpc::EV_DamageOnce(oCMsgDamage& message) {
    Trace("EV_DamageOnce()", "Single Run", "Total Damage", Num(message.descriptor.damageTotal));
    OnDamage(message.descriptor);
    return 1;
}

// Counts the frame time down and calls OnDamage once an interval has passed. It returns 1 only
// when that call leaves the finished flag set; in all other frames it returns 0.
int oCNpc::EV_DamagePerFrame(oCMsgDamage& message) {
    oTDamageDescriptor& desc = message.descriptor;
    if (!message.IsInUse()) {
        desc.damageTotal = desc.damagePerInterval;
        // Starting with a full interval puts the first tick one interval after the start: at 1000
        // ms and frames of 40 ms it falls in frame 25.
        desc.timeCurrent = desc.timeInterval;
        desc.validFields |= oTDamageDescriptor::VALID_DAMAGE_OVER_TIME;
        message.SetInUse(1);
        Trace("EV_DamagePerFrame()", "First Run", "Interval", Num(desc.timeInterval));
    } else {
        Trace("EV_DamagePerFrame()", "Subsequent Run", "Current Time", Num(desc.timeCurrent));
    }
    const float frame = ztimer.frameMillis;
    desc.timeCurrent -= frame;
    desc.timeDuration -= frame;
    if (desc.timeCurrent > 0.0f) return 0;
    // The attacker may have left the game while the damage ran on: a link
    // the game world no longer lists is dropped.
    if (desc.npcAttacker && !IsListedNpc(desc.npcAttacker)) {
        if (desc.vobAttacker == desc.npcAttacker) desc.vobAttacker = nullptr;
        desc.npcAttacker = nullptr;
    }
    // Every tick deals the damage of one interval afresh: what the hit
    // evaluation of the previous tick scaled and added stays out of it.
    for (uint32_t& entry : desc.damage) entry = 0;
    desc.damageTotal = desc.damagePerInterval;
    OnDamage(desc);
    desc.timeCurrent = desc.timeInterval;
    return (desc.flags & oTDamageDescriptor::FLAG_DAMAGE_FINISHED) ? 1 : 0;
}
