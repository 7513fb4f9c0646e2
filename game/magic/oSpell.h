// oCSpell: one castable spell of one character. It reads its settings from
// the game script instance "SPELL_" + effect name, owns the visual effect
// that shows it, finds its targets, turns investing time into mana payments
// through "SPELL_PROCESSMANA" and "SPELL_PROCESSMANA_RELEASE", and casts.
// Spells 0 and 18 stay on their caster until their effect ends; spells 47 to
// 58 turn their caster into another character until the player turns back.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zObject.h"
#include "engine/foundation/zString.h"
#include "engine/script/zScriptBlock.h"

#include <vector>

class oCNpc;
class oCVisualFX;
class zCVob;

class oCSpell : public zCObject {
    zCLASS_DECLARATION(oCSpell)
public:
    // The answer for an unassigned key slot.
    static constexpr int kNoKey = 0x7F35;
    // Status values (the answers of the mana scripts are read as these).
    enum : int {
        STATUS_NO_TARGET = 0,
        STATUS_INVEST = 1,
        STATUS_CAST = 2,
        STATUS_STOP = 3,
        STATUS_LEVEL_UP = 4,
        STATUS_INVEST_N = 0x10000
    };
    // Byte offsets of the settings instance's members (twelve 4-byte words).
    enum : uint32_t {
        OFS_INVEST_STEP_TIME = 0,
        OFS_DAMAGE = 4,
        OFS_DAMAGE_TYPE = 8,
        OFS_CATEGORY = 12,
        OFS_TURN_TO_ENEMY = 16,
        OFS_RETARGET = 20,
        OFS_MULTI_TARGET = 24,
        OFS_TARGET_ALGORITHM = 28,
        OFS_TARGET_KINDS = 32,
        OFS_TARGET_RANGE = 36,
        OFS_TARGET_AZIMUTH = 40,
        OFS_TARGET_ELEVATION = 44,
        kSettingsSize = 48
    };

    oCSpell() : oCSpell(0) {}
    explicit oCSpell(int number);
    ~oCSpell() override;
    oCSpell(const oCSpell&) = delete;
    oCSpell& operator=(const oCSpell&) = delete;

    void WriteToArchive(zCArchiver&) override {}
    void ReadFromArchive(zCArchiver&) override {}

    void InitValues(int number);
    static zSTRING GetSpellInstanceName(int number);
    oCVisualFX* CreateEffect();

    void Setup(zCVob* caster, zCVob* target, int force);
    int Invest();
    int Cast();
    int Stop();
    void Open();
    void ResetEffect();
    void ProcessMana();
    void ProcessManaRelease();
    int IsValidTarget(zCVob* vob);
    static int IsTargetKindValid(zCVob* vob, int kinds);
    int CastSpecificSpell();
    void EndTransform();
    void UpdateActiveSpell();

    // ---- queries -------------------------------------------------------------------------
    int GetSpellIndex() const { return spellID; }
    int GetCategory() const { return settings.GetInt(OFS_CATEGORY); }
    int GetSpellStatus() const { return spellStatus; }
    void SetSpellStatus(int status) { spellStatus = status; }
    zSTRING GetName() const;
    int CanBeDeleted() const { return spellEnded; }
    bool IsTransformSpell() const { return spellID >= 47 && spellID <= 58; }
    bool IsScrollConsumedOnInvest() const { return spellID == 29; }
    void SetInvestedMana(int n);
    int GetInvestedMana() const { return manaInvested; }
    int GetLevel() const { return spellLevel; }
    void SetSpellInfo(int n) { transformInstance = n; }
    int GetSpellInfo() const { return transformInstance; }
    int GetKeyNo() const { return keyNo; }
    void SetKeyNo(int key) { keyNo = key; }
    float GetInvestTimer() const { return investTimer; }
    oCVisualFX* GetEffect() const { return effect; }
    zCVob* GetCasterVob() const { return casterVob; }
    oCNpc* GetCasterNpc() const { return casterNpc; }
    zCVob* GetTargetVob() const { return targetVob; }
    oCNpc* GetTargetNpc() const { return targetNpc; }
    oCNpc* GetFormerNpc() const { return formerNpc; }
    int GetTargetsCollected() const { return targetsCollected; }
    // The area list of the last collection (the caster first).
    const std::vector<zCVob*>& GetCollectedTargets() const { return collected; }
    // The script settings.
    float GetInvestStepTime() const { return settings.GetFloat(OFS_INVEST_STEP_TIME); }
    int GetSetting(uint32_t offset) const { return settings.GetInt(offset); }
    void SetSetting(uint32_t offset, int value) { settings.SetInt(offset, value); }
    void SetInvestStepTime(float millis) { settings.SetFloat(OFS_INVEST_STEP_TIME, millis); }
    bool TurnsToEnemy() const { return settings.GetInt(OFS_TURN_TO_ENEMY) != 0; }
    bool RetargetsWhileInvesting() const { return settings.GetInt(OFS_RETARGET) != 0; }
    // Forgets caster and targets, also in the effect, which holds them: a
    // character leaving the world must not be kept alive by its own spells.
    void ReleaseTargets();
    // Marks the spell done (its active-spell owner deletes it).
    void End() { spellEnded = 1; }

private:
    void SetDefaults();
    void BindSettings();
    void CollectAreaTargets(zCVob* target, bool alreadyCollected);
    void FailSetup(bool collectedBefore);
    void InitEffect(zCVob* origin, zCVob* target);
    void CallManaScript(const char* name);
    void ReleaseEffect();
    void Transform();
    static void SpawnNoPlaceEffect(const zVECTOR3& position);

    zCScriptBlock settings{kSettingsSize};
    int keyNo = kNoKey;
    oCVisualFX* effect = nullptr;  // one reference
    zCVob* casterVob = nullptr;
    oCNpc* casterNpc = nullptr;
    zCVob* targetVob = nullptr;
    oCNpc* targetNpc = nullptr;
    oCNpc* formerNpc = nullptr;  // one reference while transformed
    float investTimer = 0.0f;
    int manaInvested = 0;
    int spellLevel = 0;
    int spellStatus = STATUS_INVEST;
    int spellID = 0;
    int transformInstance = -1;
    int targetsCollected = 0;
    int spellEnded = 0;
    std::vector<zCVob*> collected;  // no references
};
