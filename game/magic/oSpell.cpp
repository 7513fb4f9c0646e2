/*
 * Carries one spell from readying through investing to the cast. Creation fills a settings block
 * with defaults, lays the script's instance over it and builds a visual effect from the result.
 * Setup then chooses the targets, Invest lets time pass and asks a script function what the next
 * step means, and Cast or Stop ends the run. The steps meet in spellStatus, manaInvested and the
 * effect: Setup and the script answers write the status, Invest goes on just while it is
 * STATUS_INVEST, and Setup and Invest do nothing once the effect is released.
 */
#include "game/magic/oSpell.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zTimer.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/world/zWorld.h"
#include "game/items/oItem.h"
#include "game/magic/oVisFX_MultiTarget.h"
#include "game/magic/oVisualFX.h"
#include "game/npc/oNPC.h"
#include "game/session/oGame.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

zCLASS_DEFINITION(oCSpell, zCObject, 0, 0)

namespace {

// Null while there is no game, so callers test the result before looking up symbols.
zCScriptParser* Parser() { return ogame ? &ogame->GetGameParser() : nullptr; }

// An element of a string array of the game script; `found` tells whether
// the symbol exists.
zSTRING ScriptArrayText(const char* name, int element, bool& found) {
    zCScriptParser* parser = Parser();
    const int index = parser ? parser->FindSymbolIndex(name) : -1;
    found = index >= 0;
    // An element outside an existing array gives an empty text with `found` still true; the
    // "default" name in GetSpellInstanceName stands in for a missing array, not for a bad number.
    if (!found || element < 0) return zSTRING();
    zCScriptSymbol* symbol = parser->GetSymbolByIndex(index);
    if (!symbol || symbol->GetType() != zPAR_TYPE_STRING || element >= symbol->GetElementCount()) return zSTRING();
    return parser->GetStringElement(index, element);
}

// A null npc is bound as null, so that a script called next does not see the NPC of an earlier
// call. A symbol the script lacks is passed over.
void BindInstance(zCScriptParser* parser, const char* name, oCNpc* npc) {
    const int index = parser->FindSymbolIndex(name);
    if (index >= 0) parser->BindInstanceAt(index, npc ? npc->GetScriptBlock() : nullptr);
}

// The guild is asked last, so `accepts` is called just for an NPC that is not lifeless.
bool IsLivingNpcOfGuild(zCVob* vob, bool (*accepts)(int)) {
    oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
    return npc && !npc->IsLifeless() && accepts(npc->QueryTrueGuild());
}

}  // namespace

// ---- creation ------------------------------------------------------------------------------

oCSpell::oCSpell(int number) { InitValues(number); }

// Disposes of the effect before dropping the spell's reference, unlike Cast, which drops the
// reference without disposing so that the launched effect can run on.
oCSpell::~oCSpell() {
    if (effect) {
        effect->Dispose();
        ReleaseEffect();
    }
    if (formerNpc) formerNpc->Release();
    formerNpc = nullptr;
}

// Written before BindSettings, so a spell without a usable script instance still has complete
// settings: a target of kind 4 (an NPC that is not lifeless) that may also be absent (algorithm
// 4).
void oCSpell::SetDefaults() {
    settings.SetFloat(OFS_INVEST_STEP_TIME, 2000.0f);
    settings.SetInt(OFS_DAMAGE, 0);
    settings.SetInt(OFS_DAMAGE_TYPE, 4);
    settings.SetInt(OFS_CATEGORY, 0);
    settings.SetInt(OFS_TURN_TO_ENEMY, 1);
    settings.SetInt(OFS_RETARGET, 1);
    settings.SetInt(OFS_MULTI_TARGET, 0);
    settings.SetInt(OFS_TARGET_ALGORITHM, 4);
    settings.SetInt(OFS_TARGET_KINDS, 4);
    settings.SetInt(OFS_TARGET_RANGE, 10000);
    settings.SetInt(OFS_TARGET_AZIMUTH, 180);
    settings.SetInt(OFS_TARGET_ELEVATION, 90);
}

zSTRING oCSpell::GetSpellInstanceName(int number) {
    bool found = false;
    zSTRING name = ScriptArrayText("spellFXInstanceNames", number, found);
    return found ? name : zSTRING("default");
}

void oCSpell::BindSettings() {
    zCScriptParser* parser = Parser();
    if (!parser) return;
    const zSTRING name = "SPELL_" + GetSpellInstanceName(spellID);
    const int index = parser->FindSymbolIndex(name);
    if (index < 0) return;
    zCScriptSymbol* symbol = parser->GetSymbolByIndex(index);
    if (!symbol || symbol->GetType() != zPAR_TYPE_INSTANCE) return;
    // The settings are bound by layout: an instance of a class of another
    // size would write past them, so it is refused and the defaults stand.
    zCScriptSymbol* cls = parser->GetSymbolByIndex(parser->GetClassIndex(index));
    if (!cls || cls->GetAddressWord() != static_cast<int>(kSettingsSize)) {
        zERR_FAULT("C: oCSpell: settings instance " + name + " is of a class of the wrong size");
        return;
    }
    parser->InitInstanceObjectAt(index, &settings);
}

void oCSpell::InitValues(int number) {
    keyNo = kNoKey;
    spellStatus = STATUS_INVEST;
    spellID = number;
    investTimer = 0.0f;
    manaInvested = 0;
    spellLevel = 0;
    // Below zero means no transformation is chosen; CastSpecificSpell transforms from index 0 up.
    transformInstance = -1;
    targetsCollected = 0;
    spellEnded = 0;
    // These pointers hold no references, so clearing them releases nothing here or in
    // ReleaseTargets.
    casterVob = targetVob = nullptr;
    casterNpc = targetNpc = nullptr;
    // The order matters: the binding overwrites defaults, and CreateEffect reads the finished
    // settings to choose the effect's class, damage and target kinds.
    SetDefaults();
    BindSettings();
    if (CreateEffect()) effect->SetShowVisual(true);
    AssignName(GetSpellInstanceName(number));
}

// Replaces any effect the spell still holds. The spell keeps the reference, so the caller must not
// release the returned pointer. Which class is made here decides later, by dynamic cast, whether
// targets are handed over as a list or singly.
oCVisualFX* oCSpell::CreateEffect() {
    ReleaseEffect();
    if (settings.GetInt(OFS_MULTI_TARGET)) effect = new oCVisFX_MultiTarget();
    else effect = oCVisualFX::CreateNew();
    if (!effect) return nullptr;
    effect->SetSpellTargetTypes(settings.GetInt(OFS_TARGET_KINDS));
    effect->SetDamage(static_cast<float>(settings.GetInt(OFS_DAMAGE)));
    effect->SetDamageType(settings.GetInt(OFS_DAMAGE_TYPE));
    effect->SetSpellID(spellID);
    effect->SetByScript("SPELLFX_" + GetSpellInstanceName(spellID));
    return effect;
}

void oCSpell::ReleaseEffect() {
    if (effect) effect->Release();
    effect = nullptr;
}

zSTRING oCSpell::GetName() const {
    bool found = false;
    return ScriptArrayText("TXT_SPELLS", spellID, found);
}

// Unhooks the effect as well as the spell, so neither goes on pointing at the old vobs. Clearing
// targetsCollected lets the next Setup accept the same target again instead of returning early.
void oCSpell::ReleaseTargets() {
    if (effect) {
        effect->SetOrigin(nullptr);
        effect->SetTarget(nullptr);
        effect->SetInflictor(nullptr);
        effect->SetTargetList({});
    }
    casterVob = targetVob = nullptr;
    casterNpc = targetNpc = nullptr;
    collected.clear();
    targetsCollected = 0;
}

// Zero restarts the investment: with no mana invested, the next Invest takes a full step at once.
void oCSpell::SetInvestedMana(int n) {
    manaInvested = n;
    if (n == 0) investTimer = 0.0f;
}

// ---- targets -------------------------------------------------------------------------------

void oCSpell::InitEffect(zCVob* origin, zCVob* target) {
    if (effect) effect->Init(origin, target, nullptr);
}

// Leaves the spell in STATUS_NO_TARGET, in which Invest asks no script and takes no mana. The
// effect is set back to no target only if no earlier Setup had succeeded; otherwise it stays as it
// is.
void oCSpell::FailSetup(bool collectedBefore) {
    spellStatus = STATUS_NO_TARGET;
    targetVob = nullptr;
    targetNpc = nullptr;
    if (!collectedBefore && effect) {
        if (zDYNAMIC_CAST<oCVisFX_MultiTarget>(effect)) effect->SetTargetList({});
        else effect->Init(casterNpc, nullptr, nullptr);
    }
    targetsCollected = 0;
}

void oCSpell::Setup(zCVob* caster, zCVob* target, int force) {
    // A cast spell keeps its targets unless the caller forces a new choice.
    if (!effect || (spellStatus == STATUS_CAST && !force)) return;
    // Something that is neither an NPC nor dynamically colliding counts as no target, which some
    // algorithms below accept.
    if (target && !zDYNAMIC_CAST<oCNpc>(target) && !target->GetCollDetDyn()) target = nullptr;
    if (targetsCollected && target && target == targetVob) return;
    // Once investment time has built up, a spell that may not retarget stays with the target it
    // has.
    if (targetVob && !RetargetsWhileInvesting() && investTimer > 0.0f) return;

    const bool collectedBefore = targetsCollected != 0;
    targetVob = target;
    targetNpc = zDYNAMIC_CAST<oCNpc>(target);
    casterVob = caster;
    casterNpc = zDYNAMIC_CAST<oCNpc>(caster);

    // Spells 0 and 18 stay registered with the caster after the cast, so while either is active a
    // further one is refused as if it had no target.
    if ((spellID == 0 || spellID == 18) && casterNpc &&
        (casterNpc->FindActiveSpell(0) || casterNpc->FindActiveSpell(18))) {
        FailSetup(collectedBefore);
        return;
    }
    bool ok = true;
    // Of the single-target choices, 2 alone fails without a valid target: 4 goes on with none, 5
    // falls back to the caster, 0 and 1 ignore the one offered.
    switch (settings.GetInt(OFS_TARGET_ALGORITHM)) {
    case 0: InitEffect(caster, nullptr); break;
    case 1: InitEffect(caster, caster); break;
    case 2:
        ok = IsValidTarget(target) != 0;
        if (ok) InitEffect(caster, target);
        break;
    case 4: InitEffect(caster, IsValidTarget(target) ? target : nullptr); break;
    case 5: InitEffect(caster, IsValidTarget(target) ? target : caster); break;
    case 3:
    case 6:
    case 7: {
        const int algorithm = settings.GetInt(OFS_TARGET_ALGORITHM);
        zCWorld* world = caster ? caster->GetHomeWorld() : nullptr;
        // Between full collections (every fourth world frame) the collected
        // targets and the status stand.
        if (collectedBefore && world && world->GetFrameCounter() % 4 == 0) return;
        CollectAreaTargets(target, collectedBefore);
        // The caster is the first entry, so a size of 2 means at least one real target. With
        // nobody else near, algorithm 3 fails, 6 goes on with the caster alone, and 7 enters the
        // caster a second time.
        if (algorithm == 7 && collected.size() < 2) collected.push_back(casterVob);
        ok = algorithm != 3 || collected.size() >= 2;
        if (ok) {
            if (zDYNAMIC_CAST<oCVisFX_MultiTarget>(effect)) {
                effect->SetTargetList(collected);
            } else {
                // A plain effect may collide with the collected targets only.
                InitEffect(caster, nullptr);
                effect->SetCollidedVobs(collected);
            }
        }
        break;
    }
    default: return;
    }
    if (!ok) {
        FailSetup(collectedBefore);
        return;
    }
    // Success also lifts an earlier STATUS_NO_TARGET, so investing can go on.
    spellStatus = STATUS_INVEST;
    targetsCollected = 1;
}

void oCSpell::CollectAreaTargets(zCVob* target, bool) {
    collected.clear();
    collected.push_back(casterVob);
    if (IsValidTarget(target)) collected.push_back(target);
    zCWorld* world = casterVob ? casterVob->GetHomeWorld() : nullptr;
    if (!world) return;
    const float range = static_cast<float>(settings.GetInt(OFS_TARGET_RANGE));
    const zVECTOR3 at = casterVob->GetWorldPos();
    const zVECTOR3 reach(range, range, range);
    std::vector<zCVob*> found;
    // The box is a coarse choice that IsValidTarget narrows to a sphere: with range 1000, an NPC
    // at offset (900, 900, 0) lies in the box, but 1620000 is not below 1000000.
    world->GetBspTree()->GatherVobsInBox(zTAlignedBox3D(at - reach, at + reach), found);
    for (zCVob* vob : found) {
        // The caster and the offered target were dealt with above and would otherwise be entered
        // twice.
        if (vob == target || vob == casterVob || !zDYNAMIC_CAST<oCNpc>(vob)) continue;
        if (IsValidTarget(vob)) collected.push_back(vob);
    }
}

// Measures from casterNpc, so Setup must have stored the caster first. Angles, distance, line of
// sight and kind must all pass; algorithm 1 skips them and accepts the caster alone.
int oCSpell::IsValidTarget(zCVob* vob) {
    if (settings.GetInt(OFS_TARGET_ALGORITHM) == 1) return vob && vob == casterNpc;
    if (!vob || !casterNpc) return 0;
    float azimuth = 0.0f, elevation = 0.0f;
    casterNpc->MeasureAnglesToVob(vob, azimuth, elevation);
    if (std::fabs(azimuth) > static_cast<float>(settings.GetInt(OFS_TARGET_AZIMUTH)) ||
        std::fabs(elevation) > static_cast<float>(settings.GetInt(OFS_TARGET_ELEVATION)))
        return 0;
    // Squared in 64 bits: a far target must not wrap around into range.
    const zVECTOR3 d = vob->GetWorldPos() - casterNpc->GetWorldPos();
    // An offset of 50000 squares to 2500000000, more than 32 bits with a sign can hold. Fractions
    // are cut off before squaring.
    const auto sq = [](float v) {
        const auto i = static_cast<int64_t>(v);
        return i * i;
    };
    const int64_t range = settings.GetInt(OFS_TARGET_RANGE);
    // The limit itself is out of range: with 10000, an offset of (6000, 8000, 0) gives exactly
    // 100000000 and is refused.
    if (!(sq(d.x) + sq(d.y) + sq(d.z) < range * range)) return 0;
    if (!casterNpc->IsSightLineFree(vob)) return 0;
    return IsTargetKindValid(vob, settings.GetInt(OFS_TARGET_KINDS));
}

// The bits are alternatives: 6 accepts an item or an NPC that is not lifeless. The value 1 accepts
// any vob only when it stands alone; in 5 that bit adds nothing and the result is that of 4. Zero
// accepts nothing.
int oCSpell::IsTargetKindValid(zCVob* vob, int kinds) {
    if (!vob) return 0;
    if (kinds == 1) return 1;
    for (int bit = 1; bit <= 32; bit <<= 1) {
        if (!(kinds & bit)) continue;
        bool accepts = false;
        switch (bit) {
        case 2: accepts = zDYNAMIC_CAST<oCItem>(vob) != nullptr; break;
        case 4: {
            oCNpc* npc = zDYNAMIC_CAST<oCNpc>(vob);
            accepts = npc && !npc->IsLifeless();
            break;
        }
        case 8: accepts = IsLivingNpcOfGuild(vob, [](int g) { return g > 54; }); break;
        case 16: accepts = IsLivingNpcOfGuild(vob, [](int g) { return g < 16; }); break;
        case 32:
            accepts = IsLivingNpcOfGuild(
                vob, [](int g) { return g == 20 || g == 21 || g == 31 || g == 32 || g == 34 || g == 37; });
            break;
        default: break;
        }
        if (accepts) return 1;
    }
    return 0;
}

// ---- investing -----------------------------------------------------------------------------

void oCSpell::CallManaScript(const char* name) {
    zCScriptParser* parser = Parser();
    const int index = parser ? parser->FindSymbolIndex(name) : -1;
    if (index <= 0) {
        zERR_FAULT(zSTRING("C: Skript Func ") + name + " unknown!");
        return;
    }
    // Both instances must be bound before the call, as the script reads them as globals. OTHER is
    // null when the target is no NPC.
    BindInstance(parser, "SELF", casterNpc);
    BindInstance(parser, "OTHER", targetNpc);
    // The script receives the mana invested so far and its answer becomes the status; if the call
    // fails, the former status stands.
    if (parser->CallScriptFunction(index, manaInvested)) spellStatus = zCScriptParser::GetCallResult();
}

void oCSpell::ProcessMana() { CallManaScript("SPELL_PROCESSMANA"); }

// Ends the investment whatever the script says: an answer other than cast or stop, or a missing
// function, becomes STATUS_STOP.
void oCSpell::ProcessManaRelease() {
    CallManaScript("SPELL_PROCESSMANA_RELEASE");
    if (spellStatus != STATUS_CAST && spellStatus != STATUS_STOP) spellStatus = STATUS_STOP;
}

// Returns 1 when a mana script was asked in this call, so the caller knows to look at the status,
// and 0 when nothing happened.
int oCSpell::Invest() {
    if (!effect) return 0;
    // Running out of mana counts as letting go of the spell, provided something was invested; the
    // release script then decides between cast and stop.
    if (!casterNpc || casterNpc->QueryAttribute(oCNpc::ATR_MANA) < 1) {
        if (manaInvested > 0) {
            ProcessManaRelease();
            return 1;
        }
        return 0;
    }
    const float stepTime = GetInvestStepTime();
    float step = ztimer.frameMillis;
    // The first step does not wait. With a step time of 2000 and frames of 20, the first call asks
    // the script at once, and the next step comes 100 calls later.
    if (manaInvested == 0) {
        casterNpc->AssessCaster();
        step = stepTime;
    }
    investTimer += step;
    if (investTimer < stepTime) return 0;
    // The surplus carries over, so uneven frames do not stretch the steps. The time is used up
    // even if the status then forbids the step.
    investTimer -= stepTime;
    if (spellStatus != STATUS_INVEST) return 0;

    ProcessMana();
    // Kept apart because spellStatus is rewritten below while the tests still need the script's
    // answer.
    const int answer = spellStatus;
    if (answer == STATUS_INVEST || answer == STATUS_CAST || answer == STATUS_LEVEL_UP) {
        // The step from zero is free: five STATUS_INVEST answers in a row bring the count to 5 but
        // take 4 mana. Cast and level-up answers raise the count without taking any here.
        if (answer == STATUS_INVEST && manaInvested != 0) casterNpc->AdjustAttribute(oCNpc::ATR_MANA, -1);
        ++manaInvested;
    }
    // Only a positive answer carries a step count: a negative one would pay
    // mana back.
    if (answer > 0 && (answer & STATUS_INVEST_N)) {
        // The rest of the answer replaces the count and is paid in one go: STATUS_INVEST_N + 5
        // sets the count to 5 and takes 5 mana. The status returns to STATUS_INVEST, or the next
        // call would stop at the test above.
        manaInvested = answer - STATUS_INVEST_N;
        casterNpc->AdjustAttribute(oCNpc::ATR_MANA, -manaInvested);
        spellStatus = STATUS_INVEST;
    }
    if (answer == STATUS_LEVEL_UP) {
        ++spellLevel;
        spellStatus = STATUS_INVEST;
        if (effect) effect->InvestNext();
    }
    return 1;
}

// ---- casting and stopping ------------------------------------------------------------------

int oCSpell::Cast() {
    // Also refuses after Stop, which leaves the count at -1. The spell is made ready to invest
    // again.
    if (manaInvested <= 0) {
        spellStatus = STATUS_INVEST;
        investTimer = 0.0f;
        return 0;
    }
    if (effect) {
        effect->Cast(1);
        // The launched effect no longer needs the spell. Spells 0 and 18 keep theirs, because
        // UpdateActiveSpell watches it to learn when the spell is over.
        if (spellID != 0 && spellID != 18) ReleaseEffect();
    }
    if (spellStatus == STATUS_CAST) CastSpecificSpell();
    return 1;
}

int oCSpell::Stop() {
    investTimer = 0.0f;
    // Not zero, so Invest does not treat the next call as a free first step; SetInvestedMana(0)
    // opens a new investment.
    manaInvested = -1;
    spellLevel = 0;
    spellStatus = STATUS_INVEST;
    if (effect) {
        effect->Stop(1);
        ReleaseEffect();
    }
    return keyNo;
}

void oCSpell::Open() {
    if (effect) effect->OpenFX();
}

// Resets an effect that has not gone beyond its opening phase; one in a later phase is left
// running.
void oCSpell::ResetEffect() {
    if (effect && (effect->GetPhase() == oCVisualFX::PHASE_NONE || effect->GetPhase() == oCVisualFX::PHASE_OPEN))
        effect->ResetFX();
}

// Returns 0 when the spell was handled here, by registering it as active or transforming the
// caster, and 1 when there was nothing special to do.
int oCSpell::CastSpecificSpell() {
    if (!casterNpc) return 1;
    if (spellID == 0 || spellID == 18) {
        casterNpc->AddActiveSpell(this);
        spellEnded = 0;
        return 0;
    }
    if (IsTransformSpell() && transformInstance >= 0) {
        Transform();
        return 0;
    }
    return 1;
}

// Has to be called repeatedly, since it finds the end by polling: once the kept effect is disposed
// of, the reference goes and spellEnded is set.
void oCSpell::UpdateActiveSpell() {
    if ((spellID == 0 || spellID == 18) && effect && effect->IsDisposed()) {
        ReleaseEffect();
        spellEnded = 1;
    }
}
