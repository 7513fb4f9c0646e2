// oCItem: a game object that can be picked up, carried and used. Here so far:
// its script instance, its amount, its flag word and what the NPC's
// equipment code reads of it (wear place, munition, armour body mesh).
#pragma once

#include "game/session/oVob.h"

#include <cstdint>

class oCItem : public oCVob {
    zCLASS_DECLARATION(oCItem)
public:
    // Flag bits.
    static constexpr uint32_t ITEM_MELEE = 2;
    static constexpr uint32_t ITEM_RANGED = 4;
    static constexpr uint32_t ITEM_ARMOR = 16;
    static constexpr uint32_t ITEM_MULTI = 0x200000;  // stackable
    static constexpr uint32_t ITEM_INSLOT = 0x800000;
    static constexpr uint32_t ITEM_TORCH = 0x10000000;
    static constexpr uint32_t ITEM_ACTIVE = 0x40000000;  // equipped
    // Wear places.
    static constexpr int WEAR_TORSO = 1;
    static constexpr int WEAR_HEAD = 2;

    oCItem() { vobType = zVOB_TYPE_ITEM; }

    // Binds the item to the game script's instance `index` with an amount:
    // the item takes the instance's name as its object name.
    virtual void BindScriptInstance(int index, int amount);
    int QueryInstanceIndex() override { return instanceIndex; }
    zSTRING QueryInstanceName() override;
    int GetAmount() const { return amount; }

    // ---- flags ------------------------------------------------------------------
    // True when every bit of the mask is set.
    bool TestFlags(uint32_t mask) const { return (flags & mask) == mask; }
    void AddFlags(uint32_t mask) { flags |= mask; }
    void RemoveFlags(uint32_t mask) { flags &= ~mask; }
    uint32_t GetFlags() const { return flags; }
    bool IsStackable() const { return TestFlags(ITEM_MULTI); }

    // ---- equipment ----------------------------------------------------------------
    int GetWear() const { return wear; }
    void SetWear(int place) { wear = place; }
    // The instance of the munition a ranged weapon shoots (-1: none).
    int GetMunitionInstance() const { return munition; }
    void SetMunitionInstance(int index) { munition = index; }
    // Armour: the body mesh worn instead of the NPC's own and its texture.
    const zSTRING& GetVisualChange() const { return visualChange; }
    void SetVisualChange(const zSTRING& name) { visualChange = name; }
    int GetVisualSkin() const { return visualSkin; }
    void SetVisualSkin(int skin) { visualSkin = skin; }

protected:
    int32_t instanceIndex = -1;
    int32_t amount = 1;
    uint32_t flags = 0;
    int32_t wear = 0;
    int32_t munition = -1;
    zSTRING visualChange;
    int32_t visualSkin = 0;
};
