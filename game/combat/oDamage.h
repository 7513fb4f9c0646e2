// The damage descriptor: one hit, or one stream of damage over time, against
// an NPC (who caused it, through which object, how much of which damage
// type, where it struck and, once the damage stages have run, what it did),
// and the eight damage types.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"

#include <cstdint>

class zCObject;
class zCVob;
class zCVisual;
class zCParticleFX;
class oCNpc;

// Damage types: index i stands for bit i of a damage-type set.
enum oEDamageIndex : int {
    oEDamageIndex_Barrier = 0,
    oEDamageIndex_Blunt = 1,
    oEDamageIndex_Edge = 2,
    oEDamageIndex_Fire = 3,
    oEDamageIndex_Fly = 4,
    oEDamageIndex_Magic = 5,
    oEDamageIndex_Point = 6,
    oEDamageIndex_Fall = 7,
    oEDamageIndex_MAX = 8,
};

enum oEDamageType : uint32_t {
    oEDamageType_Barrier = 0x01,
    oEDamageType_Blunt = 0x02,
    oEDamageType_Edge = 0x04,
    oEDamageType_Fire = 0x08,
    oEDamageType_Fly = 0x10,
    oEDamageType_Magic = 0x20,
    oEDamageType_Point = 0x40,
    oEDamageType_Fall = 0x80,
};

// The name the game shows for a damage type index; empty outside 0..7.
const char* GetDamageTypeName(int index);

// Splits `total` evenly over the types of `mask` whose entry in `damage` is
// still 0 (share = total / number of types + 0.5, truncated). Mask 0 does
// nothing; a mask without any of the eight type bits logs a Fault; a total
// below 0 distributes nothing.
void DistributeDamageOverTypes(uint32_t mask, uint32_t damage[oEDamageIndex_MAX], int total);

struct oTDamageDescriptor {
    // Size of the image written into archives.
    static constexpr int IMAGE_SIZE = 208;

    enum : uint32_t {
        FLAG_DAMAGE_ONCE = 0x1,
        FLAG_DAMAGE_FINISHED = 0x2,
        FLAG_VICTIM_DIES = 0x4,
        FLAG_VICTIM_UNCONSCIOUS = 0x8,
    };
    // Mark of validFields: the descriptor is a running damage over time.
    static constexpr uint32_t VALID_DAMAGE_OVER_TIME = 0x1000;

    enum : uint32_t {
        WEAPON_FISTS = 1,
        WEAPON_MELEE = 2,
        WEAPON_RANGED = 4,
        WEAPON_MAGIC = 8
    };

    // All zero, empty name, multiplier 1.
    oTDamageDescriptor() = default;
    // Copies every field and the name; takes its own references on
    // sourceVob and visualFx (visualObject and particleEmitter are copied as
    // plain values).
    oTDamageDescriptor(const oTDamageDescriptor& other);
    // Releases the own sourceVob and visualFx first, then copies as above.
    oTDamageDescriptor& operator=(const oTDamageDescriptor& other);
    ~oTDamageDescriptor();

    // Releases visualFx, then sourceVob, and clears both.
    void ReleaseReferences();
    void AssignSourceVob(zCVob* vob);
    void AssignVisualFx(zCVob* effect);

    // The fixed 208-byte image: numbers little-endian field by field, zeros
    // in the link, reference and name slots.
    void WriteImage(uint8_t image[IMAGE_SIZE]) const;
    // Takes the numbers of an image; links, references and the name become
    // empty (the own references are released first).
    void ReadImage(const uint8_t image[IMAGE_SIZE]);

    uint32_t validFields = 0;
    zCVob* vobAttacker = nullptr;  // not counted
    oCNpc* npcAttacker = nullptr;  // not counted
    zCVob* vobHit = nullptr;  // not counted
    zCVob* sourceVob = nullptr;  // the delivering spell effect; one reference
    zCVob* itemWeapon = nullptr;  // not counted
    int32_t spellId = 0;
    int32_t spellLevel = 0;
    uint32_t damageMode = 0;
    uint32_t weaponKind = 0;
    uint32_t damage[oEDamageIndex_MAX] = {};
    float damageTotal = 0.0f;
    float damageMultiplier = 1.0f;
    zVECTOR3 locationHit{0, 0, 0};
    zVECTOR3 directionFly{0, 0, 0};
    zSTRING visualFxName;
    float timeDuration = 0.0f;
    float timeInterval = 0.0f;
    float damagePerInterval = 0.0f;
    int32_t knockOutOnly = 0;
    uint32_t flags = 0;
    float azimuth = 0.0f;
    float elevation = 0.0f;
    float timeCurrent = 0.0f;
    float damageReal = 0.0f;
    float damageEffective = 0.0f;
    uint32_t damageEffectivePerType[oEDamageIndex_MAX] = {};
    zCVisual* visualObject = nullptr;  // released by the effect-end stage
    zCParticleFX* particleEmitter = nullptr;  // released by the effect-end stage
    zCVob* visualFx = nullptr;  // the effect on the victim; one reference

private:
    void CopyFrom(const oTDamageDescriptor& other);
};
