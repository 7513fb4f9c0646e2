// A fire place: lit (state 1) it carries a burning vob tree, imported from
// the world directory, at the model node `fireSlot`. Triggers, fire damage
// and its users light it; untriggers put it out. The tree is never
// archived: the game session removes it around a save (DeleteEffects) and
// puts it back afterwards (PlaceEffects). A savegame keeps whether the fire
// burns; the session lights a burning fire again once its world is loaded.
#pragma once

#include "game/items/oMobInter.h"

class oCMobFire : public oCMobInter {
    zCLASS_DECLARATION(oCMobFire)
public:
    oCMobFire() = default;
    ~oCMobFire() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* other, zCVob* instigator) override;
    void OnUntrigger(zCVob* other, zCVob* instigator) override;
    void OnDamage(zCVob* other, zCVob* inflictor, float damage, int damageType, const zVECTOR3& hit) override;
    void OnEndStateChange(oCNpc* npc, int from, int to) override;
    virtual void DeleteEffects();
    virtual void PlaceEffects();

    const zSTRING& GetFireSlot() const { return fireSlot; }
    const zSTRING& GetFireVobtreeName() const { return fireVobtreeName; }
    void SetFireVobtreeName(const zSTRING& name) { fireVobtreeName = name; }
    zCVob* GetFireVobtree() const { return fireVobtree; }

    static constexpr int kFireDamageBit = 8;

private:
    void RemoveTree();
    zMATRIX4 SlotMatrix();

    zSTRING fireSlot = "BIP01 FIRE";
    zSTRING fireVobtreeName = "FIRETREE_LARGE.VLK";
    zCVob* fireVobtree = nullptr;  // one reference
};
