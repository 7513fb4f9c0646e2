// The sound manager: picks the sound (and for collisions a particle effect)
// when two things touch, when a weapon strikes a material and when an
// interactive object is destroyed. Sounds are chosen by material: the four
// sound materials "MIOL", each with lists of two-letter sub-codes, and sound
// script instances whose names encode the material pair and the sub-codes
// ("CS_MHO" the default of metal hitting stone, "CS_MHO_WO_ST" a variant).
// The tables are built once from the sound script's symbols; effects are
// created on first use and kept.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zString.h"
#include "engine/spatial/zBBox3D.h"

#include <cstdint>
#include <vector>

class zCCollisionReport;
class zCSoundFX;
class zCVob;
struct zTPFXEmitterDef;

class zCSoundManager {
public:
    static constexpr const char* kMaterialLetters = "MIOL";
    static constexpr int kNumPairs = 17;

    struct zTSoundEntry {
        zSTRING name;
        zCSoundFX* effect = nullptr;  // one reference, made on first use
        zTPFXEmitterDef* emitter = nullptr;  // not owned
        bool resolved = false;
    };
    struct zTSoundPairEntry {
        zSTRING defaultName;
        zTSoundEntry defaultEntry;
        std::vector<zTSoundEntry> entries;  // sorted by name
    };

    zCSoundManager();
    ~zCSoundManager();
    zCSoundManager(const zCSoundManager&) = delete;
    zCSoundManager& operator=(const zCSoundManager&) = delete;

    void startHitSound(zCVob* vob, int a, int b, int sa, int sb, const zCCollisionReport* report);
    void startAttackSound(zCVob* vob, int attacker, int attacked, int attackerSub, int attackedSub);
    void startDestroySound(zCVob* vob, int sub);

    // The sub-code of group `group` of the list with the two-letter key;
    // empty when the key is unknown or the group lies beyond the list.
    zSTRING GetSubCode(const char key[2], int group) const;

    // The pair of an instance name's three letters after "CS_" (X, Y, Z):
    // hits (Y "H") with the smaller material first, attacks otherwise; -1
    // for a hit of L with anything (it has no entry of its own).
    static int PairIndex(char x, char y, char z);
    static int MaterialIndex(char letter);

    // A collision effect spreads over the box it came from: shape extents x
    // and z 0.4 of the box's, emission rate by the area, 8 to 64.
    static void FitEmitterToBox(zTPFXEmitterDef& emitter, const zTAlignedBox3D& box);

    int GetNumRegistered() const { return registered; }
    const zTSoundPairEntry& GetPair(int index) const { return pairs[index]; }
    void ToggleDebug() { debug = !debug; }
    bool GetDebug() const { return debug; }

private:
    struct SubCodeList {
        uint32_t key;
        zSTRING list;
    };
    static uint32_t KeyOf(const char key[2]);
    // Effect and emitter of an entry, resolved on first use.
    void Resolve(zTSoundEntry& entry, const zSTRING& instanceName);
    zTSoundEntry* FindEntry(std::vector<zTSoundEntry>& list, const zSTRING& name);
    zTSoundEntry* Choose(int pairIndex, const zSTRING& combination, const zSTRING& subKey);
    static void StartEffectAt(zCVob* vob, zTPFXEmitterDef* emitter, const zVECTOR3& position);

    std::vector<SubCodeList> subCodes;  // sorted by key
    zTSoundPairEntry pairs[kNumPairs];
    std::vector<zTSoundEntry> ssList;
    std::vector<zTSoundEntry> dsList;
    int registered = 0;
    bool debug = false;
};

// The one sound manager (made by the engine start-up after the sound system).
extern zCSoundManager* zsndMan;
