// oCNpc: the character class shared by the player and every NPC.
//
// An NPC is a game object whose first part is a block of script data (660
// bytes) that the game script addresses through the script class "C_NPC";
// the script's instance code fills it when the NPC is bound to an instance.
// The block is a zCScriptBlock of its own: engine code reads and writes its
// members through the named offsets and typed accessors below, never through
// raw bytes. After it come the engine's own members: talents, body state,
// attitudes, perception list, the model description (model script, body and
// head mesh, overlays, scale and fatness), body slots, the inventory, the
// human AI and references to enemy, focus and perceived objects.
//
// oCNpcTalent is one talent record; oCNpcSlot one body slot.
#pragma once

#include "engine/script/zScriptBlock.h"
#include "engine/world/zVobHandle.h"
#include "game/ai/oNews.h"
#include "game/ai/oNpc_States.h"
#include "game/combat/oDamage.h"
#include "game/items/oItemContainer.h"
#include "game/npc/oRobustTrace.h"
#include "game/session/oBorderWarning.h"
#include "game/session/oVob.h"

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class oCAIHuman;
class oCMsgDamage;
class oCItem;
class oCMobInter;
class oCRtnEntry;
class zCRoute;
class zCWaypoint;
class oCSpellBook;
class oCSpell;
class oCMsgWeapon;
class oCMsgAttack;
class oCMsgConversation;
class oCVisualFX;
class oCMsgUseItem;
class oCMsgManipulate;
class oCMsgMovement;
class zCScriptSymbol;
class zCModel;
class zCModelPrototype;

// One learnable ability of an NPC: its number (its index in the NPC's list),
// the learned level (0: not learned) and a free value for the scripts.
class oCNpcTalent : public zCObject {
    zCLASS_DECLARATION(oCNpcTalent)
public:
    // Talent numbers the engine gives a meaning.
    enum : int {
        NPC_TAL_1H = 1,
        NPC_TAL_2H = 2,
        NPC_TAL_BOW = 3,
        NPC_TAL_CROSSBOW = 4,
        NPC_TAL_MAGE = 7,
        NPC_TAL_ACROBAT = 11,
        NPC_TAL_MAX = 22
    };
    oCNpcTalent() = default;
    oCNpcTalent(int number, int skillLevel, int freeValue) : talent(number), skill(skillLevel), value(freeValue) {}

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    int32_t talent = 0;
    int32_t skill = 0;
    int32_t value = -1;
};

// A named attachment point of an NPC's body (a model node of that name):
// it holds one vob with one reference, and whether the vob is an inventory
// item shown on the node.
struct oCNpcSlot {
    explicit oCNpcSlot(const zSTRING& slotName) : name(slotName) {}
    ~oCNpcSlot() { SetVob(nullptr); }
    oCNpcSlot(const oCNpcSlot&) = delete;
    oCNpcSlot& operator=(const oCNpcSlot&) = delete;
    // Holds the vob with one reference on it alone (null empties the slot).
    void SetVob(zCVob* newVob);
    // Holds the vob with one reference on every vob of its world subtree;
    // exactly those vobs are released again when the slot lets it go.
    void SetVobWithSubtree(zCVob* newVob);
    bool HasSubtreeReference() const { return !subtreeRefs.empty(); }

    zSTRING name;
    zCVob* vob = nullptr;  // one reference (or one on each vob of subtreeRefs)
    int inInventory = 0;
    // 0 normal; 1 an interaction item put into an existing slot; 2 the slot
    // was made for an interaction item and goes with it.
    int keep = 0;

private:
    void ReleaseHeld();
    std::vector<zCVob*> subtreeRefs;
};

class oCNpc : public oCVob {
    zCLASS_DECLARATION(oCNpc)
public:
    // ---- the script block ------------------------------------------------------------
    // Byte offsets of the members inside the 660-byte block of "C_NPC".
    // Strings are 20-byte slots. (The class offset the script compiler uses
    // for "C_NPC" is a property of the compiled script, not of this block.)
    static constexpr uint32_t kScriptBlockSize = 660;
    static constexpr uint32_t OFS_INSTANCE = 0;
    static constexpr uint32_t OFS_NAME = 4;  // 5 strings
    static constexpr uint32_t OFS_SLOT = 104;
    static constexpr uint32_t OFS_NPCTYPE = 124;
    static constexpr uint32_t OFS_FLAGS = 128;
    static constexpr uint32_t OFS_ATTRIBUTE = 132;  // 8 ints
    static constexpr uint32_t OFS_HITCHANCE = 164;  // 5 ints
    static constexpr uint32_t OFS_PROTECTION = 184;  // 8 ints
    static constexpr uint32_t OFS_DAMAGE = 216;  // 8 ints
    static constexpr uint32_t OFS_DAMAGETYPE = 248;
    static constexpr uint32_t OFS_GUILD = 252;
    static constexpr uint32_t OFS_LEVEL = 256;
    static constexpr uint32_t OFS_MISSION = 260;  // 5 ints
    static constexpr uint32_t OFS_FIGHTTACTIC = 280;
    static constexpr uint32_t OFS_FIGHTMODE = 284;
    static constexpr uint32_t OFS_VOICE = 288;
    static constexpr uint32_t OFS_VOICEPITCH = 292;
    static constexpr uint32_t OFS_BODYMASS = 296;
    static constexpr uint32_t OFS_ROUTINE = 300;
    static constexpr uint32_t OFS_STARTAISTATE = 304;
    static constexpr uint32_t OFS_SPAWNPOINT = 308;
    static constexpr uint32_t OFS_RESPAWNTIME = 328;
    static constexpr uint32_t OFS_SENSES = 332;
    static constexpr uint32_t OFS_SENSESRANGE = 336;
    static constexpr uint32_t OFS_AIVARS = 340;  // 70 ints
    static constexpr uint32_t OFS_SCRIPTWP = 620;
    static constexpr uint32_t OFS_XP = 640;
    static constexpr uint32_t OFS_XPNEXT = 644;
    static constexpr uint32_t OFS_LP = 648;
    static constexpr uint32_t OFS_BSINTERRUPTOVERRIDE = 652;
    static constexpr uint32_t OFS_NOFOCUS = 656;
    static constexpr int kNumNames = 5;
    static constexpr int kNumAttributes = 8;
    static constexpr int kNumHitChances = 5;
    static constexpr int kNumMissions = 5;
    static constexpr int kNumAIVars = 70;

    // Attribute indices.
    enum : int {
        ATR_HITPOINTS = 0,
        ATR_HITPOINTS_MAX = 1,
        ATR_MANA = 2,
        ATR_MANA_MAX = 3,
        ATR_REGENERATEHP = 6,
        ATR_REGENERATEMANA = 7
    };
    // The flag value that keeps hitpoints from changing (only -999 passes).
    static constexpr int NPC_FLAG_IMMORTAL = 2;
    // Fight modes.
    enum : int {
        NPC_WEAPON_NONE = 0,
        NPC_WEAPON_FIST = 1,
        NPC_WEAPON_DAG = 2,
        NPC_WEAPON_1HS = 3,
        NPC_WEAPON_2HS = 4,
        NPC_WEAPON_BOW = 5,
        NPC_WEAPON_CBOW = 6,
        NPC_WEAPON_MAG = 7,
        NPC_WEAPON_MAX = 8
    };

    // ---- state flags -----------------------------------------------------------------
    // The news memory writes its lines on the screen every frame.
    static constexpr uint32_t STATE_SHOW_NEWS = 1u << 1;
    static constexpr uint32_t STATE_ATTITUDE_SET = 1u << 2;
    static constexpr uint32_t STATE_RESPAWN = 1u << 4;
    static constexpr uint32_t STATE_MOVE_LOCK = 1u << 5;
    static constexpr uint32_t STATE_MAD = 1u << 7;
    static constexpr uint32_t STATE_WOUNDED = 1u << 8;
    static constexpr uint32_t STATE_CONSTRUCTED = 1u << 13;
    static constexpr int STATE_BODYTEX_SHIFT = 14;
    static constexpr uint32_t STATE_BODYTEX_MASK = 0xFFFFu << STATE_BODYTEX_SHIFT;

    // ---- body state ------------------------------------------------------------------
    static constexpr int kNumBodyStates = 31;
    static constexpr uint32_t BS_INDEX_MASK = 0x7F;
    static constexpr uint32_t BS_MOD_MASK = 0x3F80;  // bits 7..13
    static constexpr uint32_t BS_MOD_HIDDEN = 128;
    static constexpr uint32_t BS_MOD_DRUNK = 256;
    static constexpr uint32_t BS_MOD_NUTS = 512;
    static constexpr uint32_t BS_MOD_BURNING = 1024;
    static constexpr uint32_t BS_MOD_CONTROLLED = 2048;
    static constexpr uint32_t BS_MOD_TRANSFORMED = 4096;
    static constexpr uint32_t BS_FLAG_INTERRUPTABLE = 1u << 15;
    static constexpr uint32_t BS_FLAG_FREEHANDS = 1u << 16;
    static constexpr uint32_t BS_FLAG_19 = 1u << 19;
    enum : int {
        BS_STAND = 0,
        BS_SWIM = 5,
        BS_DIVE = 7,
        BS_LIE = 12,
        BS_STUMBLE = 21,
        BS_UNCONSCIOUS = 22,
        BS_DEAD = 23
    };

    // ---- name tables -----------------------------------------------------------------
    static const char* const kBodyStateNames[kNumBodyStates];
    static constexpr int kNumSlotNames = 10;
    static const char* const kSlotNames[kNumSlotNames];
    static constexpr int kNumBuiltinStates = 7;
    static const char* const kBuiltinStateNames[kNumBuiltinStates];
    static constexpr int kNumPerceptions = 33;
    static const char* const kPerceptionNames[kNumPerceptions];
    static const char* const kVisemeAni;  // "VISEME"
    static const char* const kBurningTorch;  // "ITLSTORCHBURNING"
    static const char* const kDefaultVisual;  // "Meatbug.mds"
    static constexpr float kDefaultModelHeight = 150.0f;

    // A swim or dive time that never runs out.
    static constexpr float kUnlimitedTime = -1000000.0f;

    // The owner kind of NPC script blocks: a block of this kind belongs to an
    // oCNpc (scriptBlock.GetOwnerAs<oCNpc>(&oCNpc::scriptKind)).
    static const char scriptKind;

    oCNpc();
    ~oCNpc() override;

    zCScriptBlock* GetScriptBlock() { return &scriptBlock; }
    const zCScriptBlock* GetScriptBlock() const { return &scriptBlock; }
    // The NPC a script block belongs to; null for null and for blocks of
    // other objects.
    static oCNpc* FromScriptBlock(const zCScriptBlock* block) {
        return block ? block->GetOwnerAs<oCNpc>(&scriptKind) : nullptr;
    }

    // ---- script members (typed access to the block) ------------------------------------
    zSTRING GetName(int i = 0) const { return scriptBlock.GetString(OFS_NAME, static_cast<uint32_t>(i)); }
    void SetName(const zSTRING& text, int i = 0) { scriptBlock.SetString(OFS_NAME, text, static_cast<uint32_t>(i)); }
    int GetNpcType() const { return scriptBlock.GetInt(OFS_NPCTYPE); }
    int GetFlags() const { return scriptBlock.GetInt(OFS_FLAGS); }
    void SetFlags(int value) { scriptBlock.SetInt(OFS_FLAGS, value); }
    bool HasFlag(int bits) const { return (bits & GetFlags()) > 0; }
    int QueryHitChance(int i) const { return scriptBlock.GetInt(OFS_HITCHANCE, static_cast<uint32_t>(i)); }
    int QueryProtection(int i) const { return scriptBlock.GetInt(OFS_PROTECTION, static_cast<uint32_t>(i)); }
    int QueryDamage(int i) const { return scriptBlock.GetInt(OFS_DAMAGE, static_cast<uint32_t>(i)); }
    int QueryTotalDamage() const;
    // The entry of the lowest set bit among bits 0..7; 0 without one.
    int QueryProtectionByDamageBits(int bits) const;
    int QueryDamageByDamageBits(int bits) const;
    int QueryDamageTypeOfBlock() const { return scriptBlock.GetInt(OFS_DAMAGETYPE); }
    int QueryGuild() const { return scriptBlock.GetInt(OFS_GUILD); }
    void AssignGuild(int guild) { scriptBlock.SetInt(OFS_GUILD, guild); }
    int QueryLevel() const { return scriptBlock.GetInt(OFS_LEVEL); }
    void AssignLevel(int level) { scriptBlock.SetInt(OFS_LEVEL, level); }
    // The fight mode; a stored value outside 0..7 reads as 0.
    int QueryFightMode() const;
    int QueryRoutineFunc() const { return scriptBlock.GetInt(OFS_ROUTINE); }
    int QueryStartAIState() const { return scriptBlock.GetInt(OFS_STARTAISTATE); }
    int QueryBodyMass() const { return scriptBlock.GetInt(OFS_BODYMASS); }
    int QueryXP() const { return scriptBlock.GetInt(OFS_XP); }
    int QueryXPNext() const { return scriptBlock.GetInt(OFS_XPNEXT); }
    int QueryLP() const { return scriptBlock.GetInt(OFS_LP); }
    void AssignXP(int v) { scriptBlock.SetInt(OFS_XP, v); }
    void AssignXPNext(int v) { scriptBlock.SetInt(OFS_XPNEXT, v); }
    void AssignLP(int v) { scriptBlock.SetInt(OFS_LP, v); }

    // ---- attributes --------------------------------------------------------------------
    int QueryAttribute(int i) const { return scriptBlock.GetInt(OFS_ATTRIBUTE, static_cast<uint32_t>(i)); }
    // Stores the value, then the wounded check.
    void AssignAttribute(int i, int value);
    // Adds delta (see the rules in the source), clamps and runs the wounded check.
    void AdjustAttribute(int i, int delta);
    int GetHitpoints() const { return QueryAttribute(ATR_HITPOINTS); }
    void SetHitpoints(int value) { AssignAttribute(ATR_HITPOINTS, value); }
    bool IsLifeless() const { return GetHitpoints() < 1; }
    // The game console's god mode: the player takes no damage.
    static void SetGodMode(bool on) { s_godMode = on; }
    static bool IsGodMode() { return s_godMode; }
    float QueryDamageMultiplier() const { return damageMultiplier; }
    void AssignDamageMultiplier(float factor) { damageMultiplier = factor; }

    // ---- guilds ------------------------------------------------------------------------
    int QueryTrueGuild() const { return guildTrue; }
    void AssignTrueGuild(int guild) { guildTrue = static_cast<int8_t>(guild); }
    // Attitude of the true guild towards guild g (the session's guild table).
    int QueryGuildAttitude(int g) const;
    bool IsGuildAttitude3(int g) const { return QueryGuildAttitude(g) == 3; }
    // Entry `guild` of the script array "TXT_GUILDS".
    zSTRING QueryGuildName() const;
    virtual bool IsHumanGuild() const { return guildTrue < 17; }
    virtual bool IsGuild19To21() const { return guildTrue >= 19 && guildTrue <= 21; }
    virtual bool IsGuild31Or32() const { return guildTrue == 31 || guildTrue == 32; }
    virtual bool IsOrcGuild() const { return guildTrue > 53; }
    virtual bool IsCreatureGuild() const {
        return !IsHumanGuild() && !IsOrcGuild() && guildTrue != 40 && guildTrue != 41 && guildTrue != 47;
    }

    // ---- attitudes -----------------------------------------------------------------------
    void AssignAttitude(int a);
    void AssignTempAttitude(int a);
    int QueryAttitude() const { return attitude; }
    int QueryTempAttitude() const { return tmpAttitude; }
    int QueryAttitudeTowards(const oCNpc* other) const;
    int QueryPermAttitudeTowards(const oCNpc* other) const;
    // Once per frame: the temporary attitude falls back to the permanent one
    // when the angry time has run out.
    void UpdateTempAttitude(float frameMillis);
    float QueryAngryTimer() const { return angryTimer; }
    // The angry time in milliseconds (the session reads it from the scripts).
    static void SetAngryTime(float millis) { s_angryTime = millis; }
    static float GetAngryTime() { return s_angryTime; }

    // ---- body state ----------------------------------------------------------------------
    int QueryBodyState() const { return static_cast<int>(bodyState & BS_INDEX_MASK); }
    uint32_t QueryBodyStateWord() const { return bodyState; }
    zSTRING QueryBodyStateName() const;
    static zSTRING BodyStateName(int index);
    int QueryFullBodyState() const;
    // 0 for an index outside 0..30 (nothing changes).
    int EnterBodyState(int index);
    bool TestBodyStateBits(uint32_t bits) const { return (bodyState & bits & 0x7FFFF) != 0; }
    void SetBodyStateBits(uint32_t bits) { bodyState |= bits & 0x7FFFF; }
    int AlterBodyStateBits(uint32_t set, uint32_t clear);
    bool IsBodyStateBreakable() const;
    bool TestBodyStateFlag19() const { return (bodyState & BS_FLAG_19) != 0; }
    // The body-state flag table (bits 15 and 16 of each entry count).
    static void SetBodyStateFlags(int index, uint32_t flags);

    // ---- state flags -----------------------------------------------------------------------
    uint32_t QueryStateFlags() const { return stateFlags; }
    void AssignStateFlags(uint32_t bits, bool on) { stateFlags = on ? (stateFlags | bits) : (stateFlags & ~bits); }
    void AssignMoveLock(bool on);
    bool IsMoveLocked() const { return (stateFlags & STATE_MOVE_LOCK) != 0; }
    bool IsWounded() const { return (stateFlags & STATE_WOUNDED) != 0; }

    // ---- archive -----------------------------------------------------------------------------
    // A world file holds the script instance and the NPC is built from it; a
    // savegame holds its whole state (oNPC_Archive.cpp), and the player is
    // marked so that reading makes it the player again.
    void WriteToArchive(zCArchiver& arc) override;
    // An unknown instance, or one of another class, is a Fault: the NPC stays
    // unbound and reading goes on.
    void ReadFromArchive(zCArchiver& arc) override;
    // Whether a body slot's vob goes into a savegame: a burning torch never,
    // nor the interaction item or an object its use put into a slot (the
    // world write stores those in the inventory for the time of the write).
    bool IsSlotStored(const oCNpcSlot& slot) const;
    // Most overlays and body slots a savegame may list for one NPC.
    static constexpr int kMaxArchivedOverlays = 256;
    static constexpr int kMaxArchivedSlots = 64;

    // ---- script instance -------------------------------------------------------------------
    // Binds the NPC to the game script's instance `index` and runs its code;
    // fromSavegame leaves what the savegame reader sets to it.
    virtual void BindScriptInstance(int index, int fromSavegame = 0);
    int QueryInstanceIndex() override { return instanceIndex; }
    zSTRING QueryInstanceName() override;
    // The symbol of the instance (null when out of range) and its index; 1.
    int QueryScriptInstance(zCScriptSymbol*& symbol, int& index);
    // With a name: the instance of that name; else the index.
    int ApplyScriptInstance(const zSTRING& name, int index);
    // 1 when the NPC cannot take a role in a cutscene (no hitpoints left, or
    // its last assigned attitude was 0), else 0.
    int CutsceneStateFlags() const;
    // The cutscene system asks through the vob.
    int CutsceneStateFlags() override { return static_cast<const oCNpc*>(this)->CutsceneStateFlags(); }
    // Collects every instance of "C_NPC" of the game script (once per run),
    // so that dying NPCs can unbind the instances that still name them.
    static void CollectNpcInstances();
    static const std::vector<int>& GetCollectedInstances() { return s_npcInstances; }
    // Forgets the class check and the collected instances (a new script).
    static void ResetScriptInfo();

    // ---- talents ---------------------------------------------------------------------------
    void AssignTalentSkill(int index, int skill);
    int QueryTalentSkill(int index) const;
    bool HasTalentSkill(int index, int level) const { return QueryTalentSkill(index) >= level; }
    void AssignTalentValue(int index, int value);
    int QueryTalentValue(int index) const;
    oCNpcTalent* QueryTalent(int index) const;
    // The weapon-mode name of a weapon talent ("1HS", "2HS", "BOW", "CBOW").
    static const char* WeaponTalentName(int talent);

    // ---- human AI -----------------------------------------------------------------------------
    virtual oCAIHuman* EnsureHumanAI();
    void ReleaseHumanAI();
    oCAIHuman* QueryAniCtrl() const { return anictrl; }

    // ---- fight mode --------------------------------------------------------------------------
    // Stores the fight mode (0..7, others become 0), selects its fighting
    // animations and, for the player, the focus mode of the fight mode.
    virtual void AssignFightMode(int mode);

    // ---- world presence -------------------------------------------------------------------------
    virtual void Activate(const zVECTOR3& position);
    virtual void Deactivate();
    void AbortActions();
    // A walk, swim or dive returns to standing and the turning ends.
    void StopWalkingAndTurning();
    // The script function called on every insertion into the world.
    static const char* const kRefreshAtInsert;  // "B_REFRESHATINSERT"

    // ---- model ------------------------------------------------------------------------------------
    // The model of the NPC; a released model is rebuilt from the description.
    zCModel* FetchModel();
    // Rebuilds a released model (nothing while a rebuild runs or without a
    // model name).
    void EnsureModel();
    void RebuildModel();
    void ShrinkModel();
    int ApplyOverlay(const zSTRING& fileName);
    // The overlay (upper-case name) on the model alone, through the
    // prototype table; 0 when it cannot be loaded or added.
    int AddOverlayToModel(zCModel& model, const zSTRING& name);
    void RemoveOverlay(const zSTRING& fileName);
    const std::vector<zSTRING>& QueryOverlays() const { return overlays; }
    void AssignModelScale(const zVECTOR3& scale);
    void AssignFatness(float fatness);
    const zVECTOR3& QueryModelScale() const { return modelScale; }
    float QueryFatness() const { return modelFatness; }
    // Whether the model base + suffix + ".mds" exists in the animation folder;
    // the name goes to `name`.
    bool HasOverlayFile(const zSTRING& suffix, zSTRING& name) const;
    void UpdateWoundedState();
    void SetVisual(zCVisual* newVisual) override;
    void SetVisual(const zSTRING& visualFileName) override;
    const zSTRING& QueryVisualName() const { return visualName; }
    void AssignVisualName(const zSTRING& name) { visualName = name; }
    void SetVisualBody(const zSTRING& bodyMesh, int bodyTex, int skinColor, const zSTRING& headMesh, int headTex,
                       int teethTex, int armorInstance);
    void UpdateBodyVisual();
    void UpdateHeadVisual();
    zSTRING QueryHeadMeshName() const { return headMeshName; }
    const zSTRING& QueryBodyMeshName() const { return bodyMeshName; }
    int QueryBodyTexVar() const { return static_cast<int>((stateFlags & STATE_BODYTEX_MASK) >> STATE_BODYTEX_SHIFT); }
    int QuerySkinColor() const { return bodySkin; }
    int QueryHeadTexVar() const { return headTexture; }
    int QueryTeethTexVar() const { return teethTexture; }
    float QueryModelHeight() const { return modelHeight; }
    int RunHeadMorph(const zSTRING& name, float intensity, float holdTime);
    int HaltHeadMorph(const zSTRING& name);
    void CopyStateToTransformation(oCNpc* target);
    // The head node's name ("BIP01 HEAD").
    static const zSTRING& HeadNodeName();
    // The loaded overlay prototypes shared by all NPCs (emptied when the last
    // NPC goes).
    static int CountOverlayPrototypes() { return static_cast<int>(s_overlayProtos.size()); }

    // ---- caches (oNPC_Cache.cpp) ----------------------------------------------------------------
    // The torch handling's bits of one NPC; KEEP keeps the record from ageing.
    struct TActiveInfo {
        static constexpr uint32_t KEEP = 1, RELIGHT = 2, PENDING = 4, TORCH = 8;
        uint32_t bits = 0;
    };
    // The NPC's record (made when missing), its age started again.
    TActiveInfo* UseActiveInfo() const;
    // The record or null; its age stays.
    TActiveInfo* FindActiveInfo() const;
    // Marks the NPC's model used now in the shrink cache (a new entry
    // rebuilds a released model).
    void UseShrinkEntry();
    bool HasShrinkEntry() const;

    // ---- body slots and inventory (oNPC_Model.cpp; the other slot operations below) -------------
    oCNpcSlot* QuerySlot(const zSTRING& name) const;
    int QueryNumSlots() const { return static_cast<int>(bodySlots.size()); }
    oCNpcSlot* QuerySlotAt(int i) const { return bodySlots[static_cast<size_t>(i)]; }
    // Puts the vob into the named slot (an item's visual then shows on the
    // node of that name).
    void PutInSlot(const zSTRING& slotName, zCVob* vob, bool inInventory);
    // Empties the slot (see the source for where its vob goes).
    void RemoveFromSlot(const zSTRING& slotName);
    zCVob* QueryInSlot(const zSTRING& slotName) const;
    oCNpcInventory& QueryInventory() { return inventory; }
    void StoreInInventory(oCItem* item);
    // (EquipItem, UnequipItem and ToggleEquipped: the equipment block below.)
    zCVob* QueryCarryVob() const { return carryVob; }
    void AssignCarryVob(zCVob* vob) { carryVob = vob; }

    // ---- spell book -----------------------------------------------------------------------------
    oCSpellBook* QuerySpellBook() const { return spellBook; }
    int QueryLearnedSpells() const { return spells; }
    void DeleteSpellBook();

    // ---- enemy, focus and perception ------------------------------------------------------------
    oCNpc* QueryEnemy() const { return enemy; }
    // Keeps a fit current enemy; otherwise the enemy becomes npc when it is
    // fit for action and not this NPC, else none.
    void AssignEnemy(oCNpc* npc);
    zCVob* QueryFocusVob() const { return focusVob; }
    oCNpc* QueryFocusNpc() const;
    // Takes a reference; null releases the focus.
    void AssignFocusVob(zCVob* vob);
    const std::vector<zCVob*>& QueryVobList() const { return vobList; }
    // Takes a reference.
    void AddToVobList(zCVob* vob);
    void ClearVobList();
    float QueryPercInterval() const { return percInterval; }
    int QueryPercCount() const { return percCount; }

    // ---- player, hero take-over and placement ---------------------------------------------------
    bool IsAnyPlayer() const;
    bool IsLocalPlayer() const { return IsAnyPlayer(); }
    // 1 for the player, 2 for every other NPC.
    int CharacterKind() override { return IsAnyPlayer() ? 1 : 2; }
    virtual void TakeOverAsHero();
    // 1 when placed at a waypoint or object of that name.
    int BeamToNamedPlace(const zSTRING& name);
    // The focus mode TakeOverAsHero chose last (0 normal, 1 melee, 2 ranged).
    static int QueryHeroFocusMode() { return s_heroFocusMode; }
    static const char* const kFocusInstanceNames[6];

    // ---- movement limits -------------------------------------------------------------------------
    void AssignSwimDiveTimes(float swimMillis, float diveMillis) {
        swimTime = swimMillis;
        diveTime = diveMillis;
        diveTimeLeft = diveMillis;
    }
    bool CanSwim() const { return swimTime > 0.0f || swimTime == kUnlimitedTime; }
    bool CanDive() const { return diveTime > 0.0f || diveTime == kUnlimitedTime; }
    float QuerySafeDropHeight() const { return blocking ? 0.0f : safeDropHeight; }
    void AssignSafeDropHeight(float height) { safeDropHeight = height; }
    // While set (the NPC flies back from a hit) every drop is too deep.
    void SetBlocking(bool on) { blocking = on; }
    bool IsKnockedBack() const { return blocking; }

    // ---- angles, turning, standing up and placement (oNPC_Move.cpp) ----------------------------
    // Degrees per millisecond: 0.1 for the player, else the own turn rate.
    float QueryTurnRate() const;
    // Azimuth (0 ahead, positive to the right) and elevation, degrees in
    // [-180, 180], of a position seen from the NPC's facing.
    void MeasureAnglesToPos(const zVECTOR3& position, float& azimuth, float& elevation);
    void MeasureAnglesToVob(zCVob* vob, float& azimuth, float& elevation);
    // Degrees 0..180 between the facing and the vob on the ground plane; 0 for null.
    float MeasureHorizontalAngleToVob(zCVob* vob) const;
    // One bounded turning step toward the position; the absolute azimuth before it.
    float TurnToPos(const zVECTOR3& position);
    void StandUp(bool walkingAllowed, bool transitionAni);
    void AssignFallDamageFactor(int32_t factor) { fallDamageFactor = factor; }
    int32_t QueryFallDamageFactor() const { return fallDamageFactor; }
    // Posts the fall damage of a fall of the height to the NPC itself.
    void TakeFallDamage(float height);
    static float QueryJumpWayLengthLimit() { return 300.0f; }
    static float QueryJumpWayHeightLimit() { return 500.0f; }
    void AssignChasmCheck(bool on);
    // Revives the NPC where it is put.
    virtual void RestoreAtPosition(const zVECTOR3& position);
    // Moves a living NPC safely (not under an open sky far above the ground).
    virtual void BeamToPosition(const zVECTOR3& position);
    // Room tests of the fight AI for a strafe or a jump back with that animation.
    bool CanStrafeSafely(bool toLeft, int aniId);
    bool CanJumpBackSafely(int aniId);
    // The fight ranges the guild values set.
    int32_t fightRangeBase = 0;
    int32_t fightRangeFist = 0;
    int32_t fightRangeG = 0;
    // ---- attack reach (oAniCtrl_FightReach.cpp) ----
    // Whether the target is within the attack reach: the horizontal distance
    // to its box (written in every case but a null target), the heights
    // overlapping.
    bool IsInAttackReach(zCVob* target, float& distance);
    // The same without the height test, against the base range plus twice
    // the weapon range (the player's fight keys face such a target).
    bool IsInExtendedReach(zCVob* target, float& distance);
    // ---- the fight AI (game/combat/oFightAI_Step.cpp, oFightAI_Moves.cpp) ----
    // One step per "EV_ATTACK" weapon message (and per "AI_Attack"): draws
    // the weapon, swaps a ranged weapon without munition, else runs a step.
    int EV_Attack(oCMsgWeapon& msg);
    // Chooses a move from the fight-AI table and carries it out; 0.
    int RunFightAIStep();
    // The move of this step (the table's vocabulary; 22: none found).
    int ChooseFightMove();
    // What the NPC is doing, as the fight AI classifies it.
    int QueryActionClass();
    // Whether another NPC stands in the straight line to the enemy and
    // touches this one.
    bool IsNpcBlockingLine(oCNpc* target);
    // The melee attack messages of moves 6 to 11; 1 when it queued.
    int ExecuteMeleeMove(int move);
    void RunToEnemy();
    void WatchPendingFightAni();
    // One step of fleeing from the enemy (the step behind "AI_Flee"); runs
    // FleeFromEnemy.
    void RunFleeStep();
    void AssignFightRangeBase(int32_t range) { fightRangeBase = range; }
    void AssignFightRangeFist(int32_t range) { fightRangeFist = range; }
    void AssignFightRangeG(int32_t range) { fightRangeG = range; }
    int QueryFightTactic() const { return scriptBlock.GetInt(OFS_FIGHTTACTIC); }
    // The move of the last step, the pause (ms), the animation a strafe or
    // parade jump started (-1: none) and the highest play fraction seen of
    // a pending strafe.
    int32_t fightAILastMove = 0;
    float fightAIWaitTime = 0.0f;
    int32_t fightAIPendingAni = -1;
    float fightAIAniProgress = 0.0f;
    // Air left while diving, milliseconds.
    float diveTimeLeft = 0.0f;
    // ---- the player's strafe ending in a fight action (oNPC_AttackStrafe.cpp) ----
    // For the player with a drawn weapon: when an attack or parade key asks
    // for it, stops the strafe of `msg`, posts the action and answers true.
    bool StrafeEndsInFightAction(oCMsgMovement& msg);
    // ---- fleeing (oNPC_Flee.cpp) ----
    // One step away from the enemy while it is in sight: a route to the
    // waypoint closest to the point as far behind the NPC as the enemy stands
    // before it, else a direct flight there by the robust trace; 0.
    int FleeFromEnemy();
    // The last offset tried, the direct flight's target, the waypoint fled
    // to (compared only, never followed) and the direct flight's state.
    zVECTOR3 fleeOffset{0, 0, 0};
    zVECTOR3 fleeTarget{0, 0, 0};
    const zCWaypoint* fleeWaypoint = nullptr;
    bool fleeDirect = false;
    bool fleeArrived = false;

    // ---- combat defaults ------------------------------------------------------------------------
    // The damage defaults of a new NPC: blood settings, own damage (none,
    // Blunt) and turn rate.
    void InitDamageMembers();

    // Blood settings (not archived; the guild values overwrite them).
    int32_t bloodEnabled = 0;
    int32_t bloodDistance = 0;
    int32_t bloodAmount = 0;
    int32_t bloodFlow = 0;
    zSTRING bloodEmitter;
    zSTRING bloodTexture;
    // The NPC's own damage per type and damage-type set (its fists).
    uint32_t damage[oEDamageIndex_MAX] = {};
    uint32_t damageType = 0;
    // Degrees per millisecond.
    float turnRate = 0.0f;

    // What the NPC holds that its removal from the game lists gives back.
    void ReleaseHeldObjects();
    // The NPC leaves its world for good: its routine and way box, its news
    // and the script references of its states go.
    void CleanUp();

    // Live NPCs of the program.
    static int CountLiveNpcs() { return s_liveCount; }

    // ==== event-message executor and session hooks (oNpcEventExec.cpp) =========================
    // Runs one NPC event message (its class and subtype pick the handler);
    // a finished message is marked deleted, a running one stays queued.
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    // Message skipping (ms): with an interval above 0 messages are dropped
    // unexecuted until the timer passed it; below 0 every message is dropped.
    static float messageSkipTime;
    static float messageSkipTimer;
    // Once per frame: the skip timer wraps at the interval, then gains the
    // frame time.
    static void AdvanceMessageSkipTimer();
    // (The human AI: EnsureHumanAI above.) Attitude toward the player,
    // permanent and temporary (AssignAttitude and AssignTempAttitude above).
    int GetPermAttitude() const { return attitude; }
    int GetTempAttitude() const { return tmpAttitude; }
    // (RefreshArmorAndMunition: the equipment block below.)
    // The defend request of "EV_DEFEND" and the fight animation's answer.
    bool defendRequest = false;
    bool defendDone = false;

    // ==== end of the executor block =============================================================

    // ==== values the game script reads and sets directly (oNPC_Script.cpp) ======================
    // The knows-player flag.
    bool KnowsPlayer() const { return knowsPlayer > 0; }
    void SetKnowsPlayer() { knowsPlayer = 1; }
    // The refuse-talk timer (milliseconds, counting down); talking is allowed
    // once it ran out.
    void AssignRefuseTalk(float seconds) { refuseTalkTimer = seconds * 1000.0f; }
    bool IsTalkAllowed() const { return refuseTalkTimer <= 0.0f; }
    float QueryRefuseTalkTimer() const { return refuseTalkTimer; }
    // The voice counter: above 0 while the NPC's voice plays.
    void AssignVoiceCounter(int count) { voiceCounter = count; }
    bool HasVoiceRunning() const { return voiceCounter > 0; }

    // The perception table: at most kNumPerceptions (type, function) entries.
    // Enabling a type already there replaces its function; a free entry met
    // first takes it; a full table changes nothing.
    void EnablePerception(int type, int function);
    // Frees every entry of the type; a freed last entry shrinks the table.
    void DisablePerception(int type);
    // The script function of the type; -1 when it is not enabled.
    int QueryPerceptionFunction(int type) const;

    // Applies the overlay at once and keeps it with its time (front first).
    int ApplyTimedOverlay(const zSTRING& fileName, float time);
    const std::vector<std::pair<zSTRING, float>>& QueryTimedOverlays() const { return timedOverlays; }

    // The last sound the NPC perceived: where, and the object that made it
    // (one reference; null for none).
    void AssignLastSound(const zVECTOR3& position, zCVob* source);
    zCVob* GetLastSoundSource() const { return lastSoundSource.vob; }
    const zVECTOR3& GetLastSoundPosition() const { return lastSoundPosition; }
    // An approximate distance to the last sound: 15/16 of the largest axis
    // difference plus 3/8 of the other two.
    int GetDistanceToLastSound() const;

    // 1 when the NPCs around other that other hates and this NPC likes have at
    // least twice the levels of those that this NPC hates and other likes.
    int AreWeStronger(const oCNpc* other) const;

    // ==== damage pipeline (game/combat/oDamage_*.cpp) ====================================    // The engine's generic damage call: builds a descriptor and runs it.
    void OnDamage(zCVob* other, zCVob* source, float damage, int damageType, const zVECTOR3& hitLocation) override;
    // Runs the damage stages on the descriptor, which they change in place.
    virtual void OnDamage(oTDamageDescriptor& desc);
    // Handlers of "EV_DAMAGE_ONCE" and "EV_DAMAGE_PER_FRAME": 1 when done.
    int EV_DamageOnce(oCMsgDamage& message);
    int EV_DamagePerFrame(oCMsgDamage& message);
    // The damage trace switch ("DEBUG DAMAGE"): trace lines go to the log.
    static void SetDamageDebug(int on);
    // The stages, in pipeline order.
    void OnDamage_Hit(oTDamageDescriptor& desc);
    void OnDamage_Condition(oTDamageDescriptor& desc);
    void OnDamage_Anim(oTDamageDescriptor& desc);
    void OnDamage_Effects_Start(oTDamageDescriptor& desc);
    void OnDamage_Script(oTDamageDescriptor& desc);
    void OnDamage_Events(oTDamageDescriptor& desc);
    void OnDamage_Sound(oTDamageDescriptor& desc);
    void OnDamage_Effects_End(oTDamageDescriptor& desc);

    // ==== item screens and exchange (game/npc/oNPC_Exchange.cpp) ================================
    // Closes the own inventory screen and ends a trade or plunder exchange.
    void CloseInventoryScreens();
    // Closes the open container, ends the partner's side, clears the links.
    void EndExchangeSession();
    oCNpc* QueryExchangePartner() const { return exchangePartner; }
    oCItemContainer* QueryExchangeContainer() const { return exchangeContainer; }
    static bool IsExchangeRunning() { return s_exchangeRunning; }

    // ==== inventory screen, plunder and steal (game/npc/oNPC_Screens.cpp) ======================
    // Opens the own inventory screen (x 4096 for the player, else 0).
    void OpenInventory(int mode);
    // The player plunders his focus NPC when it is dead or unconscious.
    void StartPlunder();
    // Every frame on the player: ends the session when the focus turns away
    // or the victim notices; else counts down to the next theft notice.
    void CheckPlunderSession();
    // On the victim (or an NPC that dies or breaks off): ends the session.
    void EndPlunderSession(oCNpc* thief, bool caught);
    void ClosePlunderContainer();
    void CloseStealContainer();
    // The CATCHTHIEF reaction with the thief as OTHER (when perceived).
    void StartCatchThief(oCNpc* thief);
    oCNpc* exchangePartner = nullptr;  // no reference; cleared by both sides
    oCItemContainer* exchangeContainer = nullptr;  // not owned
    static bool s_exchangeRunning;
    // ==== AI state machine, news memory and the AI gate (game/ai/oNpc_States.cpp) ==============
    // The NPC's script-driven states and the news it remembers.
    oCNpc_States state;
    oCNewsMemory& GetNewsMemory() { return knowledge; }
    // The global AI gate: AI runs every frame for interval 0, never below 0,
    // else once the accumulated frame time passed the interval.
    static bool IsAIEnabled();
    static void AdvanceAIGate(float frameMillis);
    static void SetAIInterval(float millis);
    static float GetAIInterval() { return s_aiInterval; }
    // ==== end of the AI state block =============================================================
    // ==== developer tools (oNPC_DebugText.cpp, game/session/oBorderWarning.cpp) ==================
    // The debug lines about the NPC: seven lines from (x, y) in the screen
    // view's virtual units (the third to seventh at x 5800).
    void DrawDebugText(int x, int y);
    struct oTDebugTextLine {
        int x = 0, y = 0;
        zSTRING text;
    };
    // The same lines with their positions for a line height.
    std::vector<oTDebugTextLine> DebugTextLines(int x, int y, int lineHeight);
    // The world-border check of the player (made with the NPC).
    oCBorderWarning borderWarning{this};
    // ==== end of the developer tools block ====================================================
    // ==== senses, fight modes, slots and per-frame work =========================================
    // ---- per frame and world presence (oNPC_Frame.cpp) ----
    void OnEnterWorld(zCWorld* world) override;
    void OnLeaveWorld(zCWorld* world) override;
    // Voices, regeneration and burning, talk timer, room entry, air,
    // world border, torch overlay and timed overlays, in this order.
    virtual void ProcessPerFrame();
    void ProcessRegenerationAndBurning();
    void ExtinguishBurning();
    // Burn ticks (2000 ms each) with the fire effect shown meanwhile.
    void StartBurning(int ticks, zCVob* effect);
    int QueryBurnCounter() const { return burnCounter; }
    zCVob* QueryBurnEffect() const { return burnEffect; }
    bool IsVoiceActive() const { return !voiceHandles.empty(); }
    void AddVoice(int handle) { voiceHandles.push_back(handle); }
    const std::vector<int>& QueryVoices() const { return voiceHandles; }
    void StopAllVoices();
    // True when the cursor wrapped to the start.
    bool UpdateVoices();
    void QuerySwimDiveTimes(float& swim, float& dive, float& counter) const;
    void RefillHitpointsAndMana();
    int QueryStateTimeSeconds() const;
    // ---- body slots (oNPC_Slots.cpp) ----
    // Slot record flag: the reference on the vob covers its whole subtree.
    void CreateInvSlot(const zSTRING& name);
    oCNpcSlot* GetInvSlot(const zSTRING& name) const { return QuerySlot(name); }
    oCNpcSlot* GetInvSlot(const zCVob* vob) const;
    void PutInSlot(oCNpcSlot* slot, zCVob* vob, bool inInventory);
    zCVob* RemoveFromSlot(const zSTRING& slotName, int drop);
    zCVob* RemoveFromSlot(oCNpcSlot* slot, int drop);
    void RemoveAllFromSlots(int drop);
    zCVob* DropFromSlot(oCNpcSlot* slot);
    void UpdateSlotVobs();
    oCItem* WithdrawFromInventory(oCItem* item, int amount);
    oCItem* WithdrawFromInventoryByInstance(int instance, int amount);
    oCItem* WithdrawFromInventoryByName(const zSTRING& name, int amount);
    oCItem* FindInventoryItem(int instance, int amount) { return inventory.IsIn(instance, amount); }
    oCItem* FindInventoryItemByName(const zSTRING& name, int amount) { return inventory.IsInByName(name, amount); }
    int AcceptsItem(oCItem* item);
    // 1 when an inventory item carries item flag 4096 (a mission item); the
    // spawn list keeps the corpse of such a carrier.
    int HasItemWithFlag4096();
    bool CarriesFlaggedItem() { return HasItemWithFlag4096() != 0; }
    void AssignInteractItem(oCItem* item);
    oCItem* QueryInteractItem() const { return interactItem; }
    void AssignInteractMob(oCMobInter* mob) { interactMob = mob; }
    // The use state of the interaction item (-1: none in use); the item
    // handlers' current state.
    int QueryInteractItemState() const { return interactItemCurrentState; }
    void AssignInteractItemState(int itemState) { interactItemCurrentState = itemState; }
    oCMobInter* QueryInteractMob() const { return interactMob; }
    // The object the player last told the NPCs around about with ASSESSUSEMOB
    // (null when none was announced or it has gone).
    zCVob* QueryAnnouncedMob() const { return announcedMob.Get(); }
    void StoreSlotsForSave();
    void RestoreSlotsAfterSave();
    void OnTouch(zCVob* toucher) override;
    // The damage a thrown object did to this NPC last (0 for none).
    int QueryLastTouchDamage() const { return lastTouchDamage; }
    // Set while a slot's old vob is removed to make room for a new one.
    static bool IsSlotExchangeRunning() { return s_slotExchange; }
    // ---- fight modes and weapons (oNPC_Fight.cpp) ----
    virtual void SwitchFightMode(int mode);
    void SwitchFightModeByName(const zSTRING& name);
    static int FightModeFromName(const zSTRING& name);
    int NextFightMode(int mode, int step, int allowFist);
    virtual int ArmWithWeapon(oCItem* item);
    void EquipFightWeapon(oCItem* item, int playStand);
    void EnterFistModeAtBind();
    oCItem* QueryHandWeapon() const;
    oCItem* QueryMeleeWeapon() const;
    oCItem* QueryRangedWeapon() const;
    int HasAmmunitionFor(oCItem* weapon);
    int IsInFightModeKind(int kind) const;
    int IsAimingAt(zCVob* target);
    virtual void QueryStrikeMaterial(int& isWeapon, int& material, const zSTRING& nodeName);
    virtual void QueryArmorMaterial(int& isWeapon, int& material);
    void QueryHitMaterial(int& isWeapon, int& material) override { QueryArmorMaterial(isWeapon, material); }
    void SwivelToEnemy();
    int IsTargetInAimCone(zCVob* vob);
    // The target lock of the player's focus (the lock key flips it).
    static bool IsTargetLockOn() { return s_targetLock; }
    static void SetTargetLock(bool on) { s_targetLock = on; }
    // ---- perceptions (oNPC_Perception.cpp) ----
    void ClearPerceptions();
    bool HasPerception(int kind) const { return QueryPerceptionFunction(kind) >= 0 || FindPerception(kind) >= 0; }
    void AssignPerceptionInterval(float millis);
    float QueryPercTimer() const { return percTimer; }
    void AssignPercTimer(float millis) { percTimer = millis; }
    static void AssignPerceptionRange(int kind, float range);
    static float QueryPerceptionRange(int kind);
    static bool IsInPerceptionRange(int kind, zCVob* npc, zCVob* vob);
    void CreateVobList(float range);
    void GatherVobsAround(std::vector<zCVob*>& found, float range) const;
    void InsertInVobList(zCVob* vob) { AddToVobList(vob); }
    void ReleasePerceivedObjects();
    void PerceiveAll();
    void PerceiveActive();
    virtual bool IsCloserThan(zCVob* a, zCVob* b) const;
    zCVob* QuerySoundVob() const { return GetLastSoundSource(); }
    int QuerySoundDistance() const { return GetDistanceToLastSound(); }
    int AssessPlayer(oCNpc* npc);
    int AssessEnemy(oCNpc* npc);
    int AssessFighter(oCNpc* npc);
    int AssessBody(oCNpc* npc);
    int AssessItem(oCItem* item);
    int AssessDamage(oCNpc* attacker);
    int AssessThreat(zCVob* vob);
    int ObserveIntruder();
    int AssessFightSound(zCVob* source, const zVECTOR3& position, zCVob* victim);
    int AssessQuietSound(zCVob* source, const zVECTOR3& position);
    int CatchThief(oCNpc* thief);
    int AssessTheft(oCNpc* thief);
    int AssessCall(oCNpc* caller);
    int AssessTalk(oCNpc* speaker);
    int AssessFakeGuild();
    int AssessMoveMob();
    int AssessMoveNpc(oCNpc* npc);
    int AssessMagic(oCNpc* caster);
    int AssessStopMagic(oCNpc* caster);
    int AssessCaster();
    int AssessUseMob(zCVob* mob);
    void BroadcastPerception(int kind, zCVob* other, zCVob* victim);
    void SendPositionPerception(int kind, zCVob* source, const zVECTOR3& position, zCVob* victim, bool bindVictim);
    static void InitPerceptions();
    static bool IsQuietSoundRunning() { return s_quietSound; }
    static void ResetThreatThrottle();
    // The AI state the reactions start: the script function of the running
    // state (0 none) and its index (-4 unconscious, -5 fading away). These
    // stand in until the NPC's AI state machine takes them over.
    void BeginReactionState(int function);
    int QueryAIStateIndex() const { return aiStateIndex; }
    void AssignAIStateIndex(int index) { aiStateIndex = index; }
    int QueryReactionFunction() const { return reactionFunction; }
    // ---- detection and targets (oNPC_Detect.cpp) ----
    bool IsFitForAction() const;
    bool IsUnconscious() const {
        return aiStateIndex == -4 || state.IsRunningState(oCNpc_States::NPC_AISTATE_UNCONSCIOUS);
    }
    bool CanSense(zCVob* vob);
    bool CanSee(zCVob* vob, bool withoutAngle);
    bool IsLineOfSightFree(const zVECTOR3& position, zCVob* ignored);
    bool IsRaisedLineFree(const zVECTOR3& position, zCVob* ignored);
    bool IsSightLineFree(zCVob* vob);
    bool OverlapsInHeight(const zCVob* other) const;
    bool IsNearTo(const zCVob* vob) const;
    bool HasNearbyVob(zCVob* vob) const;
    oCItem* DetectItem(uint32_t flags);
    oCNpc* DetectPlayer();
    oCNpc* DetectNpc(int instance, int guild, int state, bool nearest);
    oCNpc* DetectNpcEx(int instance, int guild, int state, bool nearest, bool skipPlayer, bool onlyFit);
    oCNpc* DetectNpcExAtt(int instance, int guild, int state, bool nearest, bool skipPlayer, bool onlyFit,
                          int attitude);
    oCMobInter* FindMob(const zSTRING& scheme);
    zCVob* FindFreePoint(const zSTRING& name, bool nearest, float range);
    int CountComrades();
    oCNpc* FindNextTarget();
    // ---- focus (oFocus.cpp) ----
    void CollectFocusVob(bool force);
    void SwitchFocus(bool towardsSmallerAzimuths);
    bool TestFocusCandidate(zCVob* vob, int kind, int bestKind, float bestAzimuth, float& azimuth);
    bool TestFocusCandidateByPoints(zCVob* vob, int kind, int bestKind, float bestAzimuth, float& azimuth);
    void CollectNearestFocus(float range);
    float QueryFocusTimer() const { return focusTimer; }
    // Reach of the NPC's attacks without a weapon.
    float QueryAttackReach() const;
    // ==== end of the senses block ===============================================================
    // ==== requirements and equipment (oNPC_Equip.cpp) ==============================================
    // 1 when the NPC meets the item's circle and attribute requirements;
    // otherwise the script's "G_CANNOTCAST" or "G_CANNOTUSE" reaction runs
    // and the answer is 0 (also 0 for no item).
    int CanUseItem(oCItem* item);
    // The NPC speaks its can't-use line ("$SC_CANTUSEITEM"); answers whether
    // it is the player.
    int OutputCannotUseItem();
    // Takes off every equipped item the NPC can no longer use (passes until
    // one changes nothing; a running check is not entered again).
    void CheckEquippedItems();
    void ApplyEquipEffects(oCItem* item);
    void RemoveEquipEffects(oCItem* item);
    // The effects, the equipped flag and the body slot of the item's kind.
    // An item the NPC does not carry yet is stored in its inventory first.
    void EquipItem(oCItem* item);
    // Only for an equipped item: effects off, flag cleared, out of its slot.
    void UnequipItem(oCItem* item);
    // The body slot an equipped item goes to ("ZS_SWORD", "ZS_HELMET", ...),
    // empty when it has none.
    static zSTRING EquipSlotOf(const oCItem* item);
    // Creates items of the instance into the inventory (a stack, or count
    // single items); at least one.
    void CreateInvItems(int instanceIndex, int count);
    // The game object (item) in the first slot of that name, else null.
    oCVob* QuerySlotVob(const zSTRING& slotName) const;
    oCItem* QuerySlotItem(const zSTRING& slotName) const;
    oCItem* QueryInventoryItem(int index) { return inventory.GetEntry(index); }
    // The toggle of the inventory screen and the scripts, by item category.
    int ToggleEquipped(oCItem* item);
    void EquipMeleeWeapon(oCItem* item);
    void EquipRangedWeapon(oCItem* item);
    int WearItem(oCItem* item);
    // 1 when handled, 0 when the player was refused.
    int UseItem(oCItem* item);
    // A new day or a new world: armour and munition as the script wants them.
    void RefreshArmorAndMunition();
    oCItem* QueryArmor() const { return QuerySlotItem("ZS_TORSO"); }
    zCVob* QueryRightHandVob() const;
    zCVob* QueryLeftHandVob() const;
    void PutInRightHand(zCVob* vob);
    bool HoldsItemOfInstance(int instanceIndex) const;
    // The first usable weapon of the kind (2 melee, 4 ranged with munition)
    // and the first usable armour, each equipped unless it is.
    void EquipBestWeapon(int kind);
    void EquipBestArmor();
    // ==== end of the equipment block =================================================================

    // ==== spell hooks (oNPC_Spell.cpp) ===============================================================
    oCSpellBook* EnsureSpellBook();
    void LearnSpell(int number);
    // The selected spell's queries (fight mode 7 only; -1 otherwise).
    void SetActiveSpellInfo(int value);
    int QueryActiveSpellIndex() const;
    int QueryActiveSpellCategory() const;
    int QueryActiveSpellLevel() const;
    bool HasAnySpell() const;
    // Spells acting on the NPC, newest first (one reference each).
    void AddActiveSpell(oCSpell* spell);
    oCSpell* FindActiveSpell(int number) const;
    // Takes the spell out of the active spells (its reference goes).
    void RemoveActiveSpell(oCSpell* spell);
    // The spells of the book and the active ones forget their targets.
    void ReleaseSpellTargets();
    // The invest steps the NPC plans for its next cast ("spellMana").
    int QueryPlannedSpellMana() const { return spellMana; }
    void AssignPlannedSpellMana(int steps) { spellMana = steps; }
    // One timer step of every active spell; ended spells go. True when a
    // spell numbered 47..58 ended (the walk stops there).
    bool ProcessActiveSpells();
    void RemoveAllActiveSpells();
    int CountActiveSpells() const { return static_cast<int>(activeSpells.list.size()); }
    void ProcessSpellBook();
    void CloseSpellBook(bool atOnce);
    // ==== end of the spell block =====================================================================

    // ==== the player's screens and interaction, as the session keys use them ==========================
    // Which screen the NPC has opened last (its screens show it).
    enum : int {
        SCREEN_NONE,
        SCREEN_STATUS,
        SCREEN_LOG,
        SCREEN_MAP
    };
    // Each builds its screen, runs it to its end and deletes it (oNPC_Screens.cpp).
    virtual void OpenStatusScreen();
    virtual void OpenLogScreen();
    virtual void OpenMapScreen();
    // Element i of "TXT_TALENTS", "TXT_TALENTS_DESC" and "TXT_TALENTS_SKILLS"
    // (empty where an array is missing).
    static void QueryTalentTexts(int index, zSTRING& name, zSTRING& description, zSTRING& skills);
    int QueryOpenScreen() const { return openScreen; }
    bool IsInUnconsciousState() const { return QueryBodyState() == kBodyStateUnconscious; }
    static constexpr int kBodyStateUnconscious = 22;
    static constexpr int kBodyStateHit = 26;
    static constexpr int kBodyStateParade = 27;
    // ==== end of the screens block =====================================================================

    // ==== spoken lines, looking, talk and trade (oNPC_Output.cpp, oNPC_Look.cpp, oNPC_Talk.cpp) =====
    int EV_PlayAni(oCMsgConversation& msg);
    int EV_PlaySound(oCMsgConversation& msg);
    int EV_Output(oCMsgConversation& msg);
    int EV_OutputSVM(oCMsgConversation& msg);
    int EV_OutputSVM_Overlay(oCMsgConversation& msg);
    int EV_SndPlay(oCMsgConversation& msg);
    // A random dialogue gesture "T_DIALOGGESTURE_01".."20"; its id or -1.
    int StartDialogGesture();
    // The dialogue camera on the NPC and its partner; 1 when it was set.
    int StartTalkCamera(float durationMillis);
    int EV_LookAt(oCMsgConversation& msg);
    int EV_StopLookAt(oCMsgConversation& msg);
    int EV_PointAt(oCMsgConversation& msg);
    int EV_StopPointAt(oCMsgConversation& msg);
    int EV_QuickLook(oCMsgConversation& msg);
    int EV_PrintScreen(oCMsgConversation& msg);
    int EV_StartEffect(oCMsgConversation& msg);
    int EV_StopEffect(oCMsgConversation& msg);
    // Forgets the running look-at and pointing messages (a new state starts).
    void ForgetLookAndPoint();
    oCMsgConversation* QueryLookAtMessage() const { return lookAtMessage; }
    oCMsgConversation* QueryPointAtMessage() const { return pointAtMessage; }
    const std::vector<oCVisualFX*>& QueryEffects() const { return effects; }
    void ReleaseEffects();
    // Talking: the refuse-talk timer in seconds, the partner link (null
    // changes nothing), clearing both sides of the link.
    void SetRefuseTalk(float seconds) { AssignRefuseTalk(seconds); }
    oCNpc* GetTalkPartner() const { return talkPartner; }
    void SetTalkPartner(oCNpc* other);
    void ClearTalkPartner();
    // Every link to this NPC as a talk partner goes (it is destroyed).
    void ReleaseTalkLinks();
    bool IsWaitingForAnswer();
    int AskStep(oCMsgConversation& msg);
    int WaitForQuestionStep(oCMsgConversation& msg);
    // The player's answer (1 yes, -1 no, 0 none yet) with the action key.
    int AnswerQuestion(int answer, bool keyHeld, zCVob* other);
    zCEventMessage* FindOutputToWaitFor(oCNpc* addressed);
    bool CanEndDialogueOutput();
    void StopDialogueOutput();
    oCNpc* GetExchangePartner() const { return exchangePartner; }
    void SetExchangePartner(oCNpc* partner) { exchangePartner = partner; }
    oCItem* GetOfferedItem();
    // Called on the giving side (the player when one of the two is): the
    // other NPC's item-react module for the item decides; when it takes the
    // item the two offers change hands. Both exchanges end either way. True
    // when a module was found.
    bool StartItemReactModules(oCNpc* other, oCItem* item);
    oCNpc* talkPartner = nullptr;  // no reference; cleared by both sides
    oCMsgConversation* lookAtMessage = nullptr;  // not counted
    oCMsgConversation* pointAtMessage = nullptr;  // not counted
    std::vector<oCVisualFX*> effects;  // one reference each
    // The question display shared by every asking NPC.
    static int s_shownAnswer;
    static bool s_answerKeyLatch;
    // Set around a broadcast of the "talked to" perception: dialogue output
    // is not stopped then.
    static bool s_talkBroadcastRunning;
    // ==== end of the spoken lines block =================================================================

    // ==== weapon and attack messages (oNPC_WeaponMsg.cpp, oNPC_AttackMsg.cpp) =======================
    int EV_DrawWeapon(oCMsgWeapon& msg);
    int EV_DrawWeapon1(oCMsgWeapon& msg);
    int EV_DrawWeapon2(oCMsgWeapon& msg);
    int EV_RemoveWeapon(oCMsgWeapon& msg);
    int EV_RemoveWeapon1(oCMsgWeapon& msg);
    int EV_RemoveWeapon2(oCMsgWeapon& msg);
    int EV_ChooseWeapon(oCMsgWeapon& msg);
    int EV_ForceRemoveWeapon(oCMsgWeapon& msg);
    int EV_AttackForward(oCMsgAttack& msg);
    int EV_AttackLeft(oCMsgAttack& msg);
    int EV_AttackRight(oCMsgAttack& msg);
    int EV_AttackRun(oCMsgAttack& msg);
    int EV_AttackFinish(oCMsgAttack& msg);
    int EV_Parade(oCMsgAttack& msg);
    int EV_AimAt(oCMsgAttack& msg);
    int EV_ShootAt(oCMsgAttack& msg);
    // Ends aiming: every "EV_AIMAT" queued is marked deleted (true when there
    // was one); then the weapon is put away and the NPC stands up, as asked.
    int StopAiming(bool removeWeapon, bool standUp);
    void ResolveAimTarget(oCMsgAttack& msg, oCNpc*& target, bool& ranged, bool& munition, bool clearOthers);
    int StepRangedStance(int from, int to);
    int AimAtTarget(oCNpc* target);
    // Seconds the NPC has spent in its current AI state (the state machine
    // counts them).
    float timeInState = 0.0f;
    // The shot progress flags of the ranged handlers.
    int32_t aimOnTarget = 0;
    int32_t shotStarted = 0;
    int32_t aimTransitionDone = 0;
    int32_t aimWasRunning = 0;
    // ==== end of the weapon block ====================================================================
    // ==== ranged and magic fight messages, fight queries (oNPC_RangedMsg.cpp) =======================
    // The fight AI's aim-then-shoot ("EV_ATTACK_RANGED"): aims at the enemy and shoots once it is in
    // line, or without target when the aim time runs out.
    int EV_AimAndShoot(oCMsgAttack& msg);
    // Readies the spell of that number from its rune (the book selects it, the magic mode is drawn).
    int EV_Ready(int spellNr, int mana);
    // Stands up and sheathes.
    int EV_Unready();
    // Queue an aim-then-shoot at the enemy (1 when queued) or a spell cast (always 0).
    int TriggerRangedAttack();
    int TriggerSpellCast();
    // The rune of that spell in the inventory with one reference, or null.
    oCItem* FindSpellItem(int spellNr);
    bool HasRangedWeaponWithAmmo();
    // Whether the weapon hot keys may act now.
    bool MayUseWeaponKeys();
    // The mana value the last readied spell was given.
    int QuerySpellMana() const { return spellMana; }
    // Horizontal angle (degrees, integer part) below which an enemy in sight is shot at once.
    static constexpr int kAimAngle = 5;
    static constexpr float kAimTimeOut = 3000.0f;
    // ==== end of the ranged block ====================================================================
    // ==== daily routine link (oNPC_Routine.cpp) ================================================
    // The script's routine function inserts the entries ("TA", "TA_Min");
    // times are relative to now while an overlay is being defined.
    void InsertRoutine(int hour1, int min1, int hour2, int min2, int stateFunc, const zSTRING& waypoint);
    // Attaches a routine cutscene to the entry inserted last ("TA_CS").
    void InsertRoutineCutscene(const zSTRING& csName, const zSTRING& roleName);
    void BeginOverlay();
    void EndOverlay();
    void RemoveAllOverlays();
    // An overlay entry ran out; the last one restores the daily routine.
    void RemoveOverlayEntry(oCRtnEntry* entry);
    // Runs the routine function again (it re-inserts the entries).
    void InitRoutine();
    // "RTN_" + name + "_" + the script id; unknown names change nothing.
    void ChangeRoutine(const zSTRING& name);
    void SetRoutine(int routineFunc);
    zSTRING GetRoutineName() const;
    // Makes the entry current (previous: the given one, else the old
    // current) and plans the route between their waypoints.
    void ChangeRoutineEntry(oCRtnEntry* now, oCRtnEntry* before);
    // The state function of the current entry; 0 without one.
    int GetRoutineStateFunc() const;
    // No routine, but a start state.
    bool IsAIStateDriven() const { return !hasRoutine && QueryStartAIState() > 0; }
    // The state position and, through the nearest waypoint, the waypoint name.
    void SetAIStatePos(const zVECTOR3& position);
    // The state position alone (a savegame brings it back).
    void RestoreAIStatePos(const zVECTOR3& position) { aiStatePos = position; }
    const zVECTOR3& GetAIStatePos() const { return aiStatePos; }
    // The waypoint the NPC stands at or walks to.
    const zSTRING& GetWaypointName() const { return wpName; }
    void SetWaypointName(const zSTRING& name) { wpName = name; }
    // The spawn point the script inserted the NPC at.
    zSTRING GetSpawnPointName() const { return scriptBlock.GetString(OFS_SPAWNPOINT); }
    void SetSpawnPointName(const zSTRING& name) { scriptBlock.SetString(OFS_SPAWNPOINT, name); }
    // The "id" of the script instance.
    int QueryScriptId() const { return scriptBlock.GetInt(OFS_INSTANCE); }
    // The routine state starts through the state machine (the current
    // entry's state, or the start state without a routine); 1 when it did.
    int EnterRoutineState(bool force) { return state.EnterRoutineState(force); }
    // Whether the running state is the routine's (or none runs or waits).
    bool IsRoutineActive() const { return state.IsRoutineActive(); }
    // The state function the NPC runs or is about to run; 0 without one.
    int GetRunningStateFunc() const { return state.GetRunningStateFunc(); }
    // Drops the routine: the manager's entries and box, the route.
    void ReleaseRoutine();
    // The overlay entries in a savegame ("rtnCount" and the entries).
    void WriteRoutineOverlays(zCArchiver& arc);
    void ReadRoutineOverlays(zCArchiver& arc);
    bool hasRoutine = false;
    bool rtnChanged = false;
    oCRtnEntry* rtnBefore = nullptr;  // not owned
    oCRtnEntry* rtnNow = nullptr;  // not owned
    zCRoute* rtnRoute = nullptr;  // owned
    bool rtnOverlay = false;
    int32_t rtnOverlayCount = 0;
    zVECTOR3 aiStatePos{0, 0, 0};
    int32_t rtnStartAttempts = 0;
    // ==== end of the routine link block ===========================================================
    // ==== item handling, carrying, animation tags, torches, death ===============================
    // ---- death and knock-out (oNPC_Death.cpp) ----
    // Stops what the NPC does, drops its hand items, the dead body state and
    // AI state, the murder perception and, when it asks for one, a respawn.
    virtual void EnterDeath(oCNpc* killer);
    // Knocked out by a hit from the azimuth (degrees): hand items dropped,
    // one hitpoint, the unconscious body and AI state, the fall animation by
    // azimuth, the defeat perception. Nothing when already unconscious.
    void DropUnconscious(float azimuth, oCNpc* attacker);
    // The unconscious state's step: a wounded animation keeps playing.
    void EnsureWoundedAni();
    // Ends actions, the spell, the mob or interaction item in use, the upper
    // layers' animations, the face, the voices and the exchange.
    void BreakOffActivities(bool onlyInterruptable, bool closeSpellBook);
    // Both hands' objects fall; a living NPC settles into its stand.
    void DropHandItemsAndSettle();
    // The scheme name of the interactive object in use, else empty.
    zSTRING QueryInteractMobSchemeName() const;
    // The game-clock units of one game hour of a respawn delay.
    static constexpr float kRespawnClockPerHour = 250000.0f;
    // ---- torches (oNPC_Torch.cpp) ----
    bool HasTorchInHand() const;
    void ApplyTorchOverlay(bool on, bool atOnce);
    // A deferred overlay change is made once the NPC stands.
    void ProcessPendingTorchOverlay();
    // Lights a torch put away for an animation again.
    void RestoreTorch();
    // The torch branch of UseItem: lights the torch, or puts a burning one away.
    int UseTorch(oCItem* item);
    static const char* const kUnlitTorch;  // "ITLSTORCH"
    // ---- carrying, throwing and projectiles (oNPC_Carry.cpp) ----
    virtual int PickUpVob(zCVob* vob);
    virtual int PutDownVob(zCVob* vob);
    virtual int HurlVob(zCVob* vob, float throwValue);
    virtual int DepositInInventory(zCVob* vob);
    virtual int ExtractFromInventory(oCItem* item);
    virtual int ExchangeHandItems();
    virtual oCItem* PutMunitionInHand(const zSTRING& slotName);
    virtual void ReturnMunition();
    virtual int LaunchProjectile(bool aimAtEnemy);
    void SetCarryVob(zCVob* vob);
    static const char* const kArrowNamePrefix;  // "Pfeil von NSC"
    // ---- animation event tags (oNPC_AniEvents.cpp) ----
    // Runs every tag event the model fired this frame; 1.
    virtual int ProcessAniEventTags();
    // One tag with its two arguments.
    void ProcessAniEventTag(const zSTRING& tag, const zSTRING& arg1, const zSTRING& arg2);
    virtual int SwapMeshBetweenSlots(const zSTRING& slotA, const zSTRING& slotB);
    // ---- item use and manipulation handlers (oNPC_Use*.cpp) ----
    int EV_UseItemDrink(oCMsgUseItem& msg);
    int EV_TakeVob(oCMsgManipulate& msg);
    int EV_DropVob(oCMsgManipulate& msg);
    // ---- carried interactive objects (oNPC_Carry.cpp) ----
    // Sends an urgent EV_TAKEVOB for the nearest usable object of the scheme.
    int EV_TakeMob(oCMsgManipulate& msg);
    // Sends an urgent EV_DROPVOB for the carried interactive object.
    int EV_DropMob(oCMsgManipulate& msg);
    int EV_ThrowVob(oCMsgManipulate& msg);
    int EV_Exchange(oCMsgManipulate& msg);
    int EV_UseMob(oCMsgManipulate& msg);
    int EV_UseItem(oCMsgManipulate& msg);
    int EV_UseItemToState(oCMsgManipulate& msg);
    int EV_CreateInteractItem(oCMsgManipulate& msg);
    int EV_DestroyInteractItem(oCMsgManipulate& msg);
    int EV_PlaceInteractItem(oCMsgManipulate& msg);
    int EV_ExchangeInteractItem(oCMsgManipulate& msg);
    // "T_" + scheme + "_" + FROM + "_2_" + TO (STAND for -1, S<n> otherwise); -1 when missing.
    int FindItemStateAni(const zSTRING& scheme, int from, int to);
    // "S_" + scheme + "_S" + state; -1 when missing.
    int FindItemStateStand(const zSTRING& scheme, int state);
    // The item state running and the one wanted (-1: none).
    int32_t interactItemCurrentState = -1;
    int32_t interactItemTargetState = -1;
    // ==== end of the item handling block ======================================================
    // ==== movement messages on the spot (oNPC_MoveMsg.cpp) ======================================
    // Turning, whirling round, jumping, walk modes, standing up, strafing,
    // dodging and the sight-triggered state: nonzero when finished.
    int EV_Turn(oCMsgMovement& msg);
    int EV_TurnToPos(oCMsgMovement& msg);
    int EV_TurnToVob(oCMsgMovement& msg);
    int EV_TurnAway(oCMsgMovement& msg);
    int EV_WhirlAround(oCMsgMovement& msg);
    int EV_Jump(oCMsgMovement& msg);
    int EV_SetWalkMode(oCMsgMovement& msg);
    int EV_StandUp(oCMsgMovement& msg);
    int EV_Strafe(oCMsgMovement& msg);
    int EV_Dodge(oCMsgMovement& msg);
    int EV_CanSeeNpc(oCMsgMovement& msg);
    // One step of the message's remaining angle at the turn rate.
    int TurnStep(oCMsgMovement& msg);
    // ==== end of the movement messages block ====================================================
    // ==== robust trace and routes (oRobustTrace.cpp, oNPC_Route.cpp) ===========================
    int EV_RobustTrace(oCMsgMovement& msg);
    int EV_GotoPos(oCMsgMovement& msg);
    int EV_GotoVob(oCMsgMovement& msg);
    int EV_GoRoute(oCMsgMovement& msg);
    int EV_GotoFP(oCMsgMovement& msg);
    int EV_AlignToFP(oCMsgMovement& msg);
    // The route EV_GOROUTE follows: deletes the one held before (null allowed).
    void AssignRoute(zCRoute* newRoute);
    zCRoute* GetRoute() const { return route; }
    void RbtReset();
    void RbtInit(const zVECTOR3& position, zCVob* vob);
    // One frame of the trace: nonzero when it ended (reached or gave up).
    int RbtUpdate();
    void RbtMoveToTarget();
    // The way ahead as an obstacle code (oTRbtCode); `dir` the obstacle's
    // direction toward the NPC.
    int RbtCheckForObstacle(float checkDist, zVECTOR3& dir);
    bool RbtGetObstacle(const zVECTOR3& start, const zVECTOR3& ray, zCVob*& vob, zVECTOR3& normal);
    bool RbtIsObjectObstacle(zCVob* vob, const zVECTOR3& start, const zVECTOR3& ray, zVECTOR3& normal);
    bool RbtCheckMobAhead(const zVECTOR3& ray, zCVob*& vob, zVECTOR3& normal);
    // 0 no drop, 1 a drop to walk down, 4 too deep, 9 a gap to jump.
    int RbtCheckDropAhead(const zVECTOR3& start, const zVECTOR3& ray);
    float RbtChooseEvadeDirection(const zVECTOR3& obstacleDir, float checkDist);
    oTRbtAvoidDir* RbtInsertAvoidDirection(float x, float y, float z);
    bool RbtFollowAvoidDirection(float checkDist);
    bool RbtCheckSightLine();
    int RbtGotoFollowPosition();
    bool RbtCheckHeightMismatch(const zVECTOR3& position, const zVECTOR3& target);
    // The target with its height replaced by the NPC's when it lies within
    // the NPC's box vertically.
    zVECTOR3 RbtFlattenedTarget(const zVECTOR3& target) const;
    oTRobustTrace rbt;

private:
    void RbtEndTrace(bool reached);
    void RbtTurnAway();
    void RbtSteer(float checkDist);
    zCRoute* route = nullptr;  // owned

public:
    // ==== end of the robust trace block =========================================================
    // ==== weapon relax and perception debug block (oNPC_Fight.cpp, oNPC_Perception.cpp) ==========
    // A bow whose visual is a morph mesh plays "S_RELAX" (held) when put away.
    void RelaxBowString();
    // The perception lines of the debug display: "Perc: " + the instance
    // name, then the names of the listed kinds in kind order, three a row.
    std::vector<std::vector<zSTRING>> GetPerceptionDebugRows();
    // The object's debug text, then for an NPC with a human AI its
    // perceptions on the screen view.
    void GetDebugText(zCViewCamera* camera) override;
    // ==== end of the weapon relax and perception debug block =========================================

protected:
    void WriteBaseEntries(zCArchiver& arc);
    void WriteSavegameEntries(zCArchiver& arc);
    void ReadSavegameEntries(zCArchiver& arc);
    void ReadBodySlots(zCArchiver& arc);
    void CreateBodySlots();
    bool CheckTalentIndex(int index) const;
    void ApplyWeaponTalentOverlays(int talent, int oldSkill, int newSkill);
    void AttachSlotVisuals(zCModel* model);
    void DoRebuildModel();
    // Takes the NPC out of both caches (its destruction).
    void ForgetCacheEntries();

    zCScriptBlock scriptBlock;
    oCNpc* enemy = nullptr;  // one reference
    std::array<oCNpcTalent*, oCNpcTalent::NPC_TAL_MAX> talents{};  // one reference each
    int32_t spellMana = 0;
    oCNpcInventory inventory;
    uint32_t stateFlags = 0;
    int16_t bodySkin = 0;
    int16_t headTexture = 0;
    int16_t teethTexture = 0;
    int8_t guildTrue = 0;
    int8_t madTime = 0;
    uint8_t spells = 0;
    uint32_t bodyState = 0;
    int32_t instanceIndex = -1;
    // The model description.
    zSTRING visualName;
    zSTRING bodyMeshName;
    zSTRING headMeshName;
    zVECTOR3 modelScale{1, 1, 1};
    float modelFatness = 0.0f;
    float modelHeight = kDefaultModelHeight;
    int32_t nameNr = 0;
    int32_t attitude = 2;
    int32_t tmpAttitude = 2;
    float angryTimer = 0.0f;
    // The perception list: (kind, script function) pairs; kind 0 is free.
    std::array<std::pair<int, int>, kNumPerceptions> perceptions{};
    int percCount = 0;
    float percTimer = 0.0f;
    float percInterval = 5000.0f;
    oCSpellBook* spellBook = nullptr;  // owned
    std::vector<zSTRING> overlays;
    zCVob* carryVob = nullptr;  // no reference
    oCAIHuman* anictrl = nullptr;  // one reference
    float damageMultiplier = 1.0f;
    std::vector<zCVob*> vobList;  // one reference each
    zCVob* focusVob = nullptr;  // one reference
    std::vector<oCNpcSlot*> bodySlots;  // owned
    float swimTime = 0.0f;
    float diveTime = 0.0f;
    float safeDropHeight = 500.0f;
    bool blocking = false;
    int32_t fallDamageFactor = 0;
    // Values the game script reads and sets directly (oNPC_Script.cpp).
    struct HeldVob {
        HeldVob() = default;
        HeldVob(const HeldVob&) = delete;
        HeldVob& operator=(const HeldVob&) = delete;
        ~HeldVob() { Set(nullptr); }
        void Set(zCVob* newVob);
        zCVob* vob = nullptr;  // one reference
    };
    int32_t knowsPlayer = 0;
    float refuseTalkTimer = 0.0f;
    int32_t voiceCounter = 0;
    std::vector<std::pair<zSTRING, float>> timedOverlays;
    zVECTOR3 lastSoundPosition{0, 0, 0};
    HeldVob lastSoundSource;
    // Routine link (oNPC_Routine.cpp).
    zSTRING wpName;

    // ---- senses, fight modes, slots and per-frame work (see the block above) ----
    int FindPerception(int kind) const;
    int StartReaction(int kind, zCVob* other, zCVob* victim, zCVob* item, bool bindSelf);
    void ApplyFocusEnemyRule(zCVob* candidate);
    void TakeSlotVob(oCNpcSlot* slot, zCVob* vob);
    void ReleaseSlotVob(oCNpcSlot* slot);
    struct SavedSlot {
        zSTRING name;
        int inInventory = 0;
        int keep = 0;
        zCVob* vob = nullptr;  // one reference
    };
    std::vector<SavedSlot> savedSlots;
    oCItem* interactItem = nullptr;  // one reference
    oCMobInter* interactMob = nullptr;
    zCVobHandle announcedMob;
    int32_t lastTouchDamage = 0;
    std::vector<int> voiceHandles;
    int voiceCursor = 0;
    float hpRegenTimer = 0.0f;
    float manaRegenTimer = 0.0f;
    int32_t burnCounter = 0;
    float burnTimer = 0.0f;
    zCVob* burnEffect = nullptr;  // one reference
    float focusTimer = 0.0f;
    int32_t aiStateIndex = 0;
    int32_t reactionFunction = 0;
    float stateTime = 0.0f;
    static bool s_slotExchange;
    static bool s_targetLock;
    static bool s_quietSound;
    // The active spells (released with the NPC).
    struct ActiveSpellList {
        ActiveSpellList() = default;
        ActiveSpellList(const ActiveSpellList&) = delete;
        ActiveSpellList& operator=(const ActiveSpellList&) = delete;
        ~ActiveSpellList();
        std::vector<oCSpell*> list;  // one reference each, newest first
    };
    ActiveSpellList activeSpells;
    int openScreen = SCREEN_NONE;

    static bool s_godMode;
    static float s_angryTime;
    static std::array<uint32_t, kNumBodyStates> s_bodyStateFlags;
    static std::vector<int> s_npcInstances;
    static int s_npcClassIndex;  // -1 until the first binding looked it up
    static int s_liveCount;
    static bool s_rebuildingModel;
    static bool s_inShrinkOperation;
    static std::map<zSTRING, zCModelPrototype*> s_overlayProtos;  // one reference each
    static int s_heroFocusMode;
    // AI state block.
    oCNewsMemory knowledge;
    static float s_aiInterval;
    static float s_aiTimer;
    friend class oCNpc_States;
    friend struct oCNpcTestAccess;
};
