// oCItem: every thing that can be picked up, carried, equipped, used, traded
// or thrown. An item is a game object whose game data is a 504-byte script
// block filled by an instance of the script class "C_ITEM"; the block layout
// is a contract with the compiled game script and is read only through the
// block's typed accessors.
//
// An item lives either in the world (in the object tree) or in an item list
// (an inventory or a container), where it is outside the object tree and held
// by the list's reference.
#pragma once

#include "engine/script/zScriptBlock.h"
#include "game/session/oVob.h"

#include <cstdint>
#include <vector>

class zCViewCamera;
class zCViewBase;
class zCWorld;
class zCScriptParser;
class zCScriptSymbol;

class oCItem : public oCVob {
    zCLASS_DECLARATION(oCItem)
public:
    // ---- the script block ---------------------------------------------------------------
    static constexpr uint32_t kScriptBlockSize = 504;
    static constexpr uint32_t OFS_NAME = 4;
    static constexpr uint32_t OFS_CONDITION = 44;
    static constexpr uint32_t OFS_CONDITION_MAX = 48;
    static constexpr uint32_t OFS_MAINFLAG = 52;
    static constexpr uint32_t OFS_FLAGS = 56;
    static constexpr uint32_t OFS_VALUE = 64;
    static constexpr uint32_t OFS_DAMAGETYPE = 68;
    static constexpr uint32_t OFS_DAMAGETOTAL = 72;
    static constexpr uint32_t OFS_DAMAGE = 76;  // 8 ints
    static constexpr uint32_t OFS_WEAR = 108;
    static constexpr uint32_t OFS_PROTECTION = 112;  // 8 ints
    static constexpr uint32_t OFS_FOOD_AMOUNT = 144;
    static constexpr uint32_t OFS_CHANGE_ATR = 172;  // 3 ints
    static constexpr uint32_t OFS_CHANGE_VALUE = 184;  // 3 ints
    static constexpr uint32_t OFS_ON_EQUIP = 200;
    static constexpr uint32_t OFS_ON_UNEQUIP = 204;
    static constexpr uint32_t OFS_ON_STATE = 208;  // 4 functions
    static constexpr uint32_t OFS_OWNER = 224;
    static constexpr uint32_t OFS_OWNER_GUILD = 228;
    static constexpr uint32_t OFS_FAKE_GUILD = 232;
    static constexpr uint32_t OFS_VISUAL = 236;
    static constexpr uint32_t OFS_VISUAL_CHANGE = 256;
    static constexpr uint32_t OFS_TEXTURE_VARIATION = 276;
    static constexpr uint32_t OFS_SCHEME_NAME = 280;
    static constexpr uint32_t OFS_MATERIAL = 300;
    static constexpr uint32_t OFS_MUNITION = 304;
    static constexpr uint32_t OFS_SPELL = 308;
    static constexpr uint32_t OFS_RANGE = 312;
    static constexpr uint32_t OFS_DESCRIPTION = 320;
    static constexpr uint32_t OFS_TEXT = 340;  // 6 strings
    static constexpr uint32_t OFS_COUNT = 460;  // 6 ints
    static constexpr uint32_t OFS_INV_ZOOM = 484;
    static constexpr uint32_t OFS_INV_ROT_X = 488;
    static constexpr uint32_t OFS_INV_ROT_Y = 492;
    static constexpr uint32_t OFS_INV_ROT_Z = 496;
    static constexpr uint32_t OFS_INV_ANIMATE = 500;
    static constexpr int kNumDamageTypes = 8;
    static constexpr int kNumInfoLines = 6;

    // Main flags (the item's kind; binding ORs them into the flag word).
    static constexpr uint32_t ITEM_KAT_NONE = 1;
    static constexpr uint32_t ITEM_KAT_NF = 2;
    static constexpr uint32_t ITEM_KAT_FF = 4;
    static constexpr uint32_t ITEM_KAT_MUN = 8;
    static constexpr uint32_t ITEM_KAT_ARMOR = 16;
    static constexpr uint32_t ITEM_KAT_FOOD = 32;
    static constexpr uint32_t ITEM_KAT_DOCS = 64;
    static constexpr uint32_t ITEM_KAT_POTIONS = 128;
    static constexpr uint32_t ITEM_KAT_RUNE = 512;
    static constexpr uint32_t ITEM_KAT_MAGIC = 0x80000000u;

    // Flag bits.
    static constexpr uint32_t ITEM_MELEE = 2;
    static constexpr uint32_t ITEM_RANGED = 4;
    static constexpr uint32_t ITEM_MUNITION = 8;
    static constexpr uint32_t ITEM_ARMOR = 16;
    static constexpr uint32_t ITEM_FOOD = 32;
    static constexpr uint32_t ITEM_DROPPED = 0x800;
    static constexpr uint32_t ITEM_MISSION = 0x1000;
    static constexpr uint32_t ITEM_SWD = 0x2000;
    static constexpr uint32_t ITEM_AXE = 0x4000;
    static constexpr uint32_t ITEM_2HD_SWD = 0x8000;
    static constexpr uint32_t ITEM_2HD_AXE = 0x10000;
    static constexpr uint32_t ITEM_2HD_HAMMER = 0x20000;
    static constexpr uint32_t ITEM_SHIELD = 0x40000;
    static constexpr uint32_t ITEM_BOW = 0x80000;
    static constexpr uint32_t ITEM_CROSSBOW = 0x100000;
    static constexpr uint32_t ITEM_MULTI = 0x200000;  // stackable
    static constexpr uint32_t ITEM_AMULET = 0x400000;
    static constexpr uint32_t ITEM_INSLOT = 0x800000;
    static constexpr uint32_t ITEM_INFINITE = 0x2000000;
    static constexpr uint32_t ITEM_STAYS = 0x8000000;
    static constexpr uint32_t ITEM_TORCH = 0x10000000;
    static constexpr uint32_t ITEM_THROW = 0x20000000;
    static constexpr uint32_t ITEM_ACTIVE = 0x40000000;  // equipped
    // Wear places.
    static constexpr int WEAR_TORSO = 1;
    static constexpr int WEAR_HEAD = 2;

    oCItem();
    // An item of the named instance (unknown names leave it unbound).
    oCItem(const zSTRING& instanceName, int amount);
    ~oCItem() override;

    // ---- script instance ----------------------------------------------------------------
    // Runs the game script's instance `index` on the block (the block is not
    // cleared first), merges the main flag into the flag word, spreads the
    // total damage and stores the amount. An index that is not an instance of
    // "C_ITEM" binds nothing and leaves the item unbound.
    virtual void BindScriptInstance(int index, int amount);
    // With a name: the instance of that name; else the index. Amount 1; 1.
    int ApplyScriptInstance(const zSTRING& name, int index);
    int QueryScriptInstance(zCScriptSymbol*& symbol, int& index);
    int QueryInstanceIndex() override { return instanceIndex; }
    zSTRING QueryInstanceName() override;
    int GetInstanceIndex() const { return instanceIndex; }
    zSTRING GetInstanceName() const;
    // The defaults of a new item (block zeroed, main flag -1, amount 1).
    void ResetToDefaults();
    // Forgets the class check and the collected instances (a new script).
    static void ResetScriptInfo();

    zCScriptBlock* GetScriptBlock() { return &scriptBlock; }
    const zCScriptBlock* GetScriptBlock() const { return &scriptBlock; }
    static oCItem* FromScriptBlock(const zCScriptBlock* block) {
        return block ? block->GetOwnerAs<oCItem>(&scriptKind) : nullptr;
    }

    int GetAmount() const { return amount; }
    void SetAmount(int newAmount) { amount = newAmount; }

    // ---- flags ------------------------------------------------------------------
    // True when every bit of the mask is set.
    bool TestFlags(uint32_t mask) const { return (GetFlags() & mask) == mask; }
    void AddFlags(uint32_t mask) { SetFlagWord(GetFlags() | mask); }
    void RemoveFlags(uint32_t mask) { SetFlagWord(GetFlags() & ~mask); }
    uint32_t GetFlags() const { return static_cast<uint32_t>(scriptBlock.GetInt(OFS_FLAGS)); }
    uint32_t GetMainFlag() const { return static_cast<uint32_t>(scriptBlock.GetInt(OFS_MAINFLAG)); }
    // Munition, food or anything flagged stackable.
    bool IsStackable() const { return (GetFlags() & (ITEM_MUNITION | ITEM_FOOD | ITEM_MULTI)) != 0; }

    // ---- queries ----------------------------------------------------------------
    zSTRING GetDisplayName() const { return scriptBlock.GetString(OFS_NAME); }
    zSTRING GetDescription() const { return scriptBlock.GetString(OFS_DESCRIPTION); }
    zSTRING GetInfoText(int i) const;
    int GetInfoCount(int i) const;
    // The base value scaled by the whole-number quotient condition/maximum.
    int GetValue() const;
    int GetDamageTypeMask() const { return scriptBlock.GetInt(OFS_DAMAGETYPE); }
    int GetDamageTotal() const { return scriptBlock.GetInt(OFS_DAMAGETOTAL); }
    int GetDamage(int i) const { return InRange(i, kNumDamageTypes) ? scriptBlock.GetInt(OFS_DAMAGE, U(i)) : 0; }
    int SumDamage() const;
    void CopyDamageTo(oCItem* other) const;
    // The eight damage values into out (null: nothing).
    void CopyDamageArray(int* out) const;
    int GetProtection(int i) const {
        return InRange(i, kNumDamageTypes) ? scriptBlock.GetInt(OFS_PROTECTION, U(i)) : 0;
    }
    int GetProtectionTotal() const;
    // The food sort group (0, 2, 4, or 10 for none) and its amount.
    int GetFoodEffect(int& outAmount) const;
    int GetStateFunction(int state) const;
    int GetFakeGuild() const { return scriptBlock.GetInt(OFS_FAKE_GUILD); }
    zSTRING GetUseScheme() const { return scriptBlock.GetString(OFS_SCHEME_NAME); }
    zSTRING GetVisualName() const { return scriptBlock.GetString(OFS_VISUAL); }
    // VISUAL_CHANGE upper-cased without its first ".ASC".
    zSTRING GetVisualChangeName() const;
    bool IsOwnedByNpc(int instance) override { return instance > 0 && instance == scriptBlock.GetInt(OFS_OWNER); }
    bool IsOwnedByGuild(int guild) override { return guild > 0 && guild == scriptBlock.GetInt(OFS_OWNER_GUILD); }
    int GetSoundMaterial() override { return scriptBlock.GetInt(OFS_MATERIAL); }
    void QueryHitMaterial(int& kind, int& material) override {
        kind = 1;
        material = GetSoundMaterial();
    }
    int GetSpell() const { return scriptBlock.GetInt(OFS_SPELL); }
    int GetInvZoom() const { return scriptBlock.GetInt(OFS_INV_ZOOM); }

    // ---- equipment ----------------------------------------------------------------
    int GetWear() const { return scriptBlock.GetInt(OFS_WEAR); }
    void SetWear(int place) { scriptBlock.SetInt(OFS_WEAR, place); }
    // The instance of the munition a ranged weapon shoots.
    int GetMunitionInstance() const { return scriptBlock.GetInt(OFS_MUNITION); }
    void SetMunitionInstance(int index) { scriptBlock.SetInt(OFS_MUNITION, index); }
    // Armour: the body mesh worn instead of the NPC's own and its texture.
    zSTRING GetVisualChange() const { return scriptBlock.GetString(OFS_VISUAL_CHANGE); }
    void SetVisualChange(const zSTRING& name) { scriptBlock.SetString(OFS_VISUAL_CHANGE, name); }
    int GetVisualSkin() const { return scriptBlock.GetInt(OFS_TEXTURE_VARIATION); }
    void SetVisualSkin(int skin) { scriptBlock.SetInt(OFS_TEXTURE_VARIATION, skin); }

    // ---- requirements and equip effects ----------------------------------------------
    // Three requirement pairs (attribute index, minimum value; index 0: no
    // requirement) and the magic circle needed.
    static constexpr uint32_t OFS_COND_ATR = 148;  // 3 ints
    static constexpr uint32_t OFS_COND_VALUE = 160;  // 3 ints
    static constexpr uint32_t OFS_MAG_CIRCLE = 196;
    static constexpr int kNumConditions = 3;
    int GetCondAttribute(int i) const {
        return InRange(i, kNumConditions) ? scriptBlock.GetInt(OFS_COND_ATR, U(i)) : 0;
    }
    int GetCondValue(int i) const { return InRange(i, kNumConditions) ? scriptBlock.GetInt(OFS_COND_VALUE, U(i)) : 0; }
    int GetMagCircle() const { return scriptBlock.GetInt(OFS_MAG_CIRCLE); }
    int GetChangeAttribute(int i) const {
        return InRange(i, kNumConditions) ? scriptBlock.GetInt(OFS_CHANGE_ATR, U(i)) : 0;
    }
    int GetChangeValue(int i) const {
        return InRange(i, kNumConditions) ? scriptBlock.GetInt(OFS_CHANGE_VALUE, U(i)) : 0;
    }
    int GetOnEquipFunction() const { return scriptBlock.GetInt(OFS_ON_EQUIP); }
    int GetOnUnequipFunction() const { return scriptBlock.GetInt(OFS_ON_UNEQUIP); }
    // The hitpoints food gives.
    int GetFoodAmount() const { return scriptBlock.GetInt(OFS_FOOD_AMOUNT); }

    // ---- world ----------------------------------------------------------------------
    // Sets the visual named by VISUAL unless the item has one or it names a
    // world file.
    void EnsureVisual();
    void SetVisual(zCVisual* newVisual) override;
    using zCVob::SetVisual;
    void OnEnterWorld(zCWorld* world) override;
    void OnLeaveWorld(zCWorld* world) override;
    int Render(zTRenderContext& renderContext) override;
    // A torch moves with the torch mover (which puts it out under water),
    // any other item with the plain one.
    oCAIVobMove* GetMoveAI() override;

    // ---- inventory drawing ------------------------------------------------------------
    // The inventory pose (factor 1 in every use).
    void RotateForInventory(float factor = 1.0f);
    // Turns the selected item by 0.02 degrees per millisecond of frameMillis
    // about its visual's main axis (the first axis of its oriented box), or
    // without one about its box's longest axis.
    void SpinInInventory(float frameMillis);
    // Frames the item with the camera; the camera's position and field of
    // view are set, the camera looks along +Z.
    void PlaceInventoryCamera(zCViewCamera* camera, bool spinning);
    // Draws the item into the view through the (otherwise empty) render
    // world; the world is empty again afterwards.
    void RenderToView(zCWorld* renderWorld, zCViewBase* view, bool spinning);
    // Set by the inventory screens around each drawn item.
    static void SetInventoryRenderFlag(bool on) { s_inventoryRender = on; }

    // ---- archive --------------------------------------------------------------------
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // The owner kind of item script blocks.
    static const char scriptKind;

private:
    static bool InRange(int i, int n) { return i >= 0 && i < n; }
    static uint32_t U(int i) { return static_cast<uint32_t>(i); }
    void SetFlagWord(uint32_t value) { scriptBlock.SetInt(OFS_FLAGS, static_cast<int32_t>(value)); }
    // Merges a world file visual below the item (see BindScriptInstance).
    void ImportWorldVisual(const zSTRING& fileName);
    static zCScriptParser* Parser();

    zCScriptBlock scriptBlock{kScriptBlockSize, this, &scriptKind};
    int32_t instanceIndex = -1;
    int32_t amount = 1;

    static bool s_inventoryRender;
    static bool s_readingArchive;
};
