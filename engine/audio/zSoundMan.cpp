/*
 * Turns contacts, weapon strikes and destructions into a sound and, except for strikes, a particle
 * effect where the script names one. The constructor scans the sound script's symbols into sorted
 * tables, whose size and order then stay fixed. A start call builds a name from material letters
 * and sub-codes, looks up an entry, has Resolve create its effect and emitter at first use, and
 * plays it on the vob. The sound system and its script parser must exist before the manager is
 * constructed; otherwise the tables stay empty and nothing is played.
 */
#include "engine/audio/zSoundMan.h"

#include "engine/audio/zSndMSS.h"
#include "engine/audio/zSound.h"
#include "engine/script/zParser.h"
#include "engine/script/zParser_Symbol.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zCollisionDetector.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <algorithm>
#include <cstring>

zCSoundManager* zsndMan = nullptr;

namespace {

constexpr int kHitSlot = 8;
constexpr int kDestroySlot = 6;
constexpr float kSoundRadius = 2500.0f;
constexpr float kMinSpeedSquared = 80.0f * 80.0f;

zTSound3DState OneShot(float volume) {
    zTSound3DState state;
    state.obstruction = 0.0f;
    state.volume = volume;
    state.radius = kSoundRadius;
    state.loopMode = 0;
    state.coneAngle = 0.0f;
    state.reverbLevel = 1.0f;
    state.isAmbient3D = 0;
    state.pitchOffset = zTSound3DState::kNoPitchOffset;
    return state;
}

float BoxVolume(const zTAlignedBox3D& box) {
    const zVECTOR3 size = box.maxs - box.mins;
    return size.x * size.y * size.z;
}

// The sorts and the binary search in FindEntry must share this byte-wise order, or entries would
// be missed.
bool NameLess(const zCSoundManager::zTSoundEntry& a, const zCSoundManager::zTSoundEntry& b) {
    return std::strcmp(a.name.c_str(), b.name.c_str()) < 0;
}

}  // namespace

int zCSoundManager::MaterialIndex(char letter) {
    const char* at = std::strchr(kMaterialLetters, letter);
    // Letters outside MIOL count as M. The test for a zero letter is needed because strchr also
    // finds the terminator, which would give index 4.
    return (letter && at) ? static_cast<int>(at - kMaterialLetters) : 0;
}

// Numbers the pairs without gaps: hits of M take 0 to 3, of I 4 to 6, of O 7 and 8, attacks by M 9
// to 12 and by I 13 to 16. For example I, H, O gives 2 + 3 = 5. The offsets 3 and 5 rely on the
// smaller material being in x.
int zCSoundManager::PairIndex(char x, char y, char z) {
    const int i = MaterialIndex(x), j = MaterialIndex(z);
    if (y == 'H') {
        if (i == 0) return j;
        if (i == 1) return j + 3;
        if (i == 2) return j + 5;
        return -1;  // L with anything: not registered
    }
    return i == 0 ? j + 9 : j + 13;
}

// Packs the first letter into the low byte, so HO becomes 0x4F48. The casts keep a negative char
// from spreading its sign into the upper bits.
uint32_t zCSoundManager::KeyOf(const char key[2]) {
    return static_cast<uint8_t>(key[0]) | (static_cast<uint32_t>(static_cast<uint8_t>(key[1])) << 8);
}

zCSoundManager::zCSoundManager() {
    zCScriptParser* parser = g_soundSystem ? g_soundSystem->GetSfxParser() : nullptr;
    if (!parser) return;
    const zCScriptSymbolTable& table = parser->GetSymbolTable();
    for (int index = 0; index < table.GetCount(); ++index) {
        const zCScriptSymbol* symbol = table.GetSymbol(index);
        if (!symbol) continue;
        const zSTRING& name = symbol->name;
        const size_t underscore = name.find('_');
        const zSTRING rest = underscore == zSTRING::npos ? zSTRING() : zSTRING(name.substr(underscore + 1));
        const bool isConstString = symbol->GetType() == zPAR_TYPE_STRING && (symbol->GetFlags() & zPAR_FLAG_CONST) != 0;
        const bool isInstance = symbol->GetType() == zPAR_TYPE_INSTANCE;
        // A constant such as CS_HO is a sub-code list, keyed by the two letters after the
        // underscore.
        if (name.find("CS_") != zSTRING::npos && isConstString && name.size() == 5) {
            SubCodeList list;
            list.key = KeyOf(rest.c_str());
            symbol->GetStringValue(list.list, 0);
            subCodes.push_back(list);
            continue;
        }
        if (!isInstance) continue;
        if (name.find("CS_") != zSTRING::npos) {
            if (rest.size() < 3) continue;
            const int pair = PairIndex(rest[0], rest[1], rest[2]);
            if (pair < 0 || pair >= kNumPairs) continue;
            // Length tells the two forms apart: CS_MHO is the pair's default, while CS_MHO_WO_ST
            // is stored as WO_ST only, since Choose puts the front part back on.
            if (name.size() == 6) {
                pairs[pair].defaultName = name;
                pairs[pair].defaultEntry.name = name;
                ++registered;
            } else if (name.size() == 12) {
                const size_t second = rest.find('_');
                zTSoundEntry entry;
                entry.name = second == zSTRING::npos ? zSTRING() : zSTRING(rest.substr(second + 1));
                pairs[pair].entries.push_back(entry);
                ++registered;
            }
        } else if (name.find("SS_") != zSTRING::npos) {
            zTSoundEntry entry;
            entry.name = name;
            ssList.push_back(entry);
            ++registered;
        } else if (name.find("DS_") != zSTRING::npos) {
            zTSoundEntry entry;
            entry.name = name;
            dsList.push_back(entry);
            ++registered;
        }
    }
    // Lookups use lower_bound, so the tables must be sorted before the first one. The stable sort
    // keeps script order among equal names, and the first of them is the one found.
    for (zTSoundPairEntry& pair : pairs) std::stable_sort(pair.entries.begin(), pair.entries.end(), NameLess);
    std::stable_sort(ssList.begin(), ssList.end(), NameLess);
    std::stable_sort(dsList.begin(), dsList.end(), NameLess);
    std::stable_sort(subCodes.begin(), subCodes.end(),
                     [](const SubCodeList& a, const SubCodeList& b) { return a.key < b.key; });
}

zCSoundManager::~zCSoundManager() {
    auto release = [](zTSoundEntry& entry) {
        if (entry.effect) entry.effect->Release();
        entry.effect = nullptr;
    };
    for (zTSoundPairEntry& pair : pairs) {
        release(pair.defaultEntry);
        for (zTSoundEntry& entry : pair.entries) release(entry);
    }
    for (zTSoundEntry& entry : ssList) release(entry);
    for (zTSoundEntry& entry : dsList) release(entry);
    if (zsndMan == this) zsndMan = nullptr;
}

zSTRING zCSoundManager::GetSubCode(const char key[2], int group) const {
    const uint32_t k = KeyOf(key);
    auto it = std::lower_bound(subCodes.begin(), subCodes.end(), k,
                               [](const SubCodeList& list, uint32_t value) { return list.key < value; });
    if (it == subCodes.end() || it->key != k || group < 0) return zSTRING();
    // Codes are two characters wide with one separator between them, so group 1 starts at 3 and
    // needs a list of at least 5 characters.
    const size_t at = static_cast<size_t>(group) * 3;
    if (at + 2 > it->list.size()) return zSTRING();
    return zSTRING(it->list.substr(at, 2));
}

void zCSoundManager::Resolve(zTSoundEntry& entry, const zSTRING& instanceName) {
    if (entry.resolved) return;
    // Marked before anything can fail, so a missing instance is tried once and not again at every
    // hit.
    entry.resolved = true;
    if (!g_soundSystem) return;
    entry.effect = g_soundSystem->CreateSoundFromScript(instanceName);
    // An entry without a sound gets no emitter either, so it shows no particles.
    if (!entry.effect) return;
    // The instance's effect name picks the particle effect.
    zCScriptParser* parser = g_soundSystem->GetSfxParser();
    if (!parser) return;
    zTSfxVariant scratch;
    if (!parser->InitInstanceObject(instanceName, &scratch.record)) return;
    const zSTRING effectName = scratch.GetEffectName();
    if (!effectName.IsEmpty()) entry.emitter = zCParticleFX::FindEmitterDef(effectName);
}

zCSoundManager::zTSoundEntry* zCSoundManager::FindEntry(std::vector<zTSoundEntry>& list, const zSTRING& name) {
    zTSoundEntry probe;
    probe.name = name;
    auto it = std::lower_bound(list.begin(), list.end(), probe, NameLess);
    // lower_bound may give a different name or the end, hence the check. The pointer stays good
    // because the lists do not grow after construction.
    return (it != list.end() && it->name == name) ? &*it : nullptr;
}

// Prefers the variant for the exact sub-codes, then the pair's default, and returns null when
// there is neither. With combination CS_MHO_ and subKey WO_ST the instance created is
// CS_MHO_WO_ST. A variant that yields no effect is still returned; the default does not step in
// for it.
zCSoundManager::zTSoundEntry* zCSoundManager::Choose(int pairIndex, const zSTRING& combination, const zSTRING& subKey) {
    zTSoundPairEntry& pair = pairs[pairIndex];
    if (zTSoundEntry* entry = FindEntry(pair.entries, subKey)) {
        Resolve(*entry, combination + entry->name);
        return entry;
    }
    if (pair.defaultName.IsEmpty()) return nullptr;
    Resolve(pair.defaultEntry, pair.defaultName);
    return &pair.defaultEntry;
}

void zCSoundManager::FitEmitterToBox(zTPFXEmitterDef& emitter, const zTAlignedBox3D& box) {
    const zVECTOR3 size = box.maxs - box.mins;
    emitter.shapeExtents.x = 0.4f * size.x;
    emitter.shapeExtents.z = 0.4f * size.z;
    // A 50 by 50 box gives extents of 20 by 20 and a rate of 0.04 * 400 = 16; a 100 by 100 box
    // reaches 64.
    emitter.rateValue = std::clamp(0.04f * emitter.shapeExtents.x * emitter.shapeExtents.z, 8.0f, 64.0f);
}

// The vob only supplies the world and must not be null; outside a world nothing happens. The two
// local references are released last, after the carrier has been put into the world.
void zCSoundManager::StartEffectAt(zCVob* vob, zTPFXEmitterDef* emitter, const zVECTOR3& position) {
    zCWorld* world = vob->GetHomeWorld();
    if (!world) return;
    zCVob* carrier = nullptr;
    zCParticleFX* effect = zCParticleFX::NewOnCarrier(position, carrier);
    effect->AssignEmitter(emitter, 0);
    effect->EmitParticles();
    world->InsertVob(carrier);
    effect->Release();
    carrier->Release();
}

void zCSoundManager::startHitSound(zCVob* vob, int a, int b, int sa, int sb, const zCCollisionReport* report) {
    if (!vob || !vob->GetHomeWorld()) return;
    a = std::clamp(a, 0, 3);
    b = std::clamp(b, 0, 3);
    // Hit pairs are stored with the smaller material first, so O against M is looked up as MHO.
    // The sub-codes must change places too, or each would be read from the other material's list.
    if (b < a) {
        std::swap(a, b);
        std::swap(sa, sb);
    }
    const char keyA[2] = {'H', kMaterialLetters[a]};
    const char keyB[2] = {'H', kMaterialLetters[b]};
    const zSTRING subKey = GetSubCode(keyA, sa) + "_" + GetSubCode(keyB, sb);
    zSTRING combination = "CS_XXX_";
    combination[3] = kMaterialLetters[a];
    combination[4] = 'H';
    combination[5] = kMaterialLetters[b];
    const int pairIndex = b + (a == 1 ? 3 : a == 2 ? 5 : 0);
    zTSoundEntry* entry = Choose(pairIndex, combination, subKey);

    zTAlignedBox3D box = vob->GetBBox3DWorld();
    zVECTOR3 position = vob->GetWorldPos();
    const float speedSquared = vob->GetMotionVelocity().LengthSquared();
    // With a report, slow contacts are dropped; without one the sound plays at any speed and the
    // particles start at the vob's position.
    if (report) {
        const zCCollisionObject* partner = report->collObject1;
        if (partner && partner->Kind() == &zCCollObjectLevelPolys::kind) {
            if (speedSquared < kMinSpeedSquared) return;
            position = zVECTOR3((box.mins.x + box.maxs.x) * 0.5f, box.mins.y, (box.mins.z + box.maxs.z) * 0.5f);
        } else {
            zCVob* other = partner ? partner->GetParent() : nullptr;
            const float otherSpeed = other ? other->GetMotionVelocity().LengthSquared() : 0.0f;
            // One fast partner is enough: a resting vob struck by a moving one still sounds. A
            // partner without a vob counts as standing still.
            if (speedSquared < kMinSpeedSquared && otherSpeed < kMinSpeedSquared) return;
            position = report->contactPoint;
            if (other) {
                const zTAlignedBox3D otherBox = other->GetBBox3DWorld();
                // The particles are fitted to the smaller of the two boxes, so a small thing
                // hitting a large one does not cover the large one.
                if (BoxVolume(otherBox) < BoxVolume(box)) box = otherBox;
            }
        }
    }
    if (!entry) return;
    if (entry->effect && g_soundSystem) {
        entry->effect->SetCanAgeOut(0);
        const float speed = zSoundApproxDistance(vob->GetMotionVelocity(), zVECTOR3(0, 0, 0));
        // Volume follows speed within limits: 150 gives 0.75, anything up to 120 gives 0.6, and
        // from 200 on it is 1.
        zTSound3DState state = OneShot(std::clamp(speed * 0.005f, 0.6f, 1.0f));
        g_soundSystem->PlaySound3D(entry->effect, vob, kHitSlot, &state);
    }
    if (entry->emitter) {
        FitEmitterToBox(*entry->emitter, box);
        StartEffectAt(vob, entry->emitter, position);
    }
}

void zCSoundManager::startAttackSound(zCVob* vob, int attacker, int attacked, int attackerSub, int attackedSub) {
    if (!vob || (attacker != 0 && attacker != 1)) return;
    attacked = std::clamp(attacked, 0, 3);
    const char keyAttacker[2] = {kMaterialLetters[attacker], 'A'};
    const char keyAttacked[2] = {'A', kMaterialLetters[attacked]};
    const zSTRING subKey = GetSubCode(keyAttacker, attackerSub) + "_" + GetSubCode(keyAttacked, attackedSub);
    zSTRING combination = "CS_XXX_";
    combination[3] = kMaterialLetters[attacker];
    combination[4] = 'A';
    combination[5] = kMaterialLetters[attacked];
    zTSoundEntry* entry = Choose((attacker == 1 ? 13 : 9) + attacked, combination, subKey);
    if (!entry || !entry->effect || !g_soundSystem) return;
    entry->effect->SetCanAgeOut(0);
    zTSound3DState state = OneShot(1.0f);
    g_soundSystem->PlaySound3D(entry->effect, vob, kHitSlot, &state);
}

// Takes its code from the list HO that hits on O also use, so code WO looks for DS_WO. There is no
// default to fall back on: an unknown name stays silent.
void zCSoundManager::startDestroySound(zCVob* vob, int sub) {
    if (!vob) return;
    const char key[2] = {'H', 'O'};
    const zSTRING name = "DS_" + GetSubCode(key, sub);
    zTSoundEntry* entry = FindEntry(dsList, name);
    if (!entry) return;
    Resolve(*entry, entry->name);
    if (entry->effect && g_soundSystem) {
        zTSound3DState state = OneShot(1.0f);
        g_soundSystem->PlaySound3D(entry->effect, vob, kDestroySlot, &state);
    }
    if (entry->emitter) StartEffectAt(vob, entry->emitter, vob->GetWorldPos());
}
