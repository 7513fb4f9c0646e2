/*
 * Carries the description of one blow: it names the damage types, spreads a total over them, and
 * copies a descriptor or turns it into a fixed byte image and back. The descriptor counts
 * references for sourceVob and visualFx and merely points to its other objects, so copying,
 * assigning and destroying all go through CopyFrom and ReleaseReferences. WriteImage and ReadImage
 * must walk the fields in the same order and widths. The starting damage values of an NPC are set
 * here too.
 */
#include "game/combat/oDamage.h"

#include "engine/foundation/zError.h"
#include "engine/world/zVob.h"
#include "game/npc/oNPC.h"

#include <cstring>

namespace {

const char* const kDamageTypeNames[oEDamageIndex_MAX] = {"Barrier", "Blunt", "Edge",  "Fire",
                                                         "Fly",     "Magic", "Point", "Fall"};

// Offsets of the image.
constexpr int OFS_LINKS = 4;  // vobAttacker .. itemWeapon, 5 slots of 4 bytes
// The 4 bytes of validFields and five links of 4 bytes come before it: 4 + 20 = 24.
constexpr int OFS_SPELL_ID = 24;
// Bytes reserved for visualFxName, written as zeros and skipped on reading.
constexpr int NAME_SLOT = 20;
// Equals the sum of the fields before it: 24, plus 16 for spell, mode and weapon, 32 for damage, 8
// for total and multiplier, 24 for two vectors, 20 for the name, 40 for ten numbers and 32 for the
// effective damage. A changed field has to change this offset too.
constexpr int OFS_REFERENCES = 196;  // visualObject, particleEmitter, visualFx

class ImageWriter {
public:
    explicit ImageWriter(uint8_t* image) : out(image) {}
    void U32(uint32_t v) {
        // Lowest byte first, whatever the machine's own order: 0x11223344 is stored as 44 33 22
        // 11.
        for (int i = 0; i < 4; ++i) out[at++] = static_cast<uint8_t>(v >> (8 * i));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void F32(float v) {
        uint32_t bits;
        // Copies the bits of the float; a cast would convert the value instead.
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    void Vec(const zVECTOR3& v) {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Zeros(int n) {
        std::memset(out + at, 0, static_cast<size_t>(n));
        at += n;
    }
    // The write position. Nothing checks it against the end, so the caller's buffer must hold the
    // whole image.
    int at = 0;

private:
    uint8_t* out;
};

class ImageReader {
public:
    explicit ImageReader(const uint8_t* image) : in(image) {}
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(in[at++]) << (8 * i);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32() {
        const uint32_t bits = U32();
        float v;
        std::memcpy(&v, &bits, 4);
        return v;
    }
    zVECTOR3 Vec() {
        // x and y are read in a declaration of their own because C++ does not fix the order in
        // which constructor arguments are evaluated; three reads inside the call could swap the
        // components.
        const float x = F32(), y = F32();
        return zVECTOR3(x, y, F32());
    }
    void Skip(int n) { at += n; }
    int at = 0;

private:
    const uint8_t* in;
};

}  // namespace

const char* GetDamageTypeName(int index) {
    // An index outside the table gives an empty text, not null.
    return index >= 0 && index < oEDamageIndex_MAX ? kDamageTypeNames[index] : "";
}

void DistributeDamageOverTypes(uint32_t mask, uint32_t damage[oEDamageIndex_MAX], int total) {
    if (mask == 0) return;
    int count = 0;
    for (int i = 0; i < oEDamageIndex_MAX; ++i)
        if (mask & (1u << i)) ++count;
    // The mask has bits set, but none that belongs to a damage type. Returning here also avoids a
    // division by zero.
    if (count == 0) {
        zERR_FAULT("U: Dam: Invalid damage-type.");
        return;
    }
    // A negative share would wrap around in the unsigned entries.
    if (total < 0) return;
    // Rounded to the nearest whole number, so the shares need not add up to the total: 100 over
    // three types gives 33 each, 50 over four gives 13 each.
    const auto share = static_cast<uint32_t>(static_cast<float>(total) / static_cast<float>(count) + 0.5f);
    // Entries that already hold a value are kept, although their types were counted for the share.
    for (int i = 0; i < oEDamageIndex_MAX; ++i)
        if ((mask & (1u << i)) && damage[i] == 0) damage[i] = share;
}

// ---- descriptor ---------------------------------------------------------------------

oTDamageDescriptor::oTDamageDescriptor(const oTDamageDescriptor& other) { CopyFrom(other); }

oTDamageDescriptor& oTDamageDescriptor::operator=(const oTDamageDescriptor& other) {
    // Without this test an assignment to itself would release the references and then copy the
    // emptied pointers.
    if (this == &other) return *this;
    ReleaseReferences();
    CopyFrom(other);
    return *this;
}

oTDamageDescriptor::~oTDamageDescriptor() { ReleaseReferences(); }

void oTDamageDescriptor::CopyFrom(const oTDamageDescriptor& other) {
    // Expects sourceVob and visualFx to hold nothing.
    validFields = other.validFields;
    // The attackers, the hit vob and the weapon are copied as plain pointers without a reference,
    // so the descriptor does not keep them alive.
    vobAttacker = other.vobAttacker;
    npcAttacker = other.npcAttacker;
    vobHit = other.vobHit;
    sourceVob = other.sourceVob;
    if (sourceVob) sourceVob->AddReference();
    itemWeapon = other.itemWeapon;
    spellId = other.spellId;
    spellLevel = other.spellLevel;
    damageMode = other.damageMode;
    weaponKind = other.weaponKind;
    std::memcpy(damage, other.damage, sizeof(damage));
    damageTotal = other.damageTotal;
    damageMultiplier = other.damageMultiplier;
    locationHit = other.locationHit;
    directionFly = other.directionFly;
    visualFxName = other.visualFxName;
    timeDuration = other.timeDuration;
    timeInterval = other.timeInterval;
    damagePerInterval = other.damagePerInterval;
    knockOutOnly = other.knockOutOnly;
    flags = other.flags;
    azimuth = other.azimuth;
    elevation = other.elevation;
    timeCurrent = other.timeCurrent;
    damageReal = other.damageReal;
    damageEffective = other.damageEffective;
    std::memcpy(damageEffectivePerType, other.damageEffectivePerType, sizeof(damageEffectivePerType));
    visualObject = other.visualObject;
    particleEmitter = other.particleEmitter;
    visualFx = other.visualFx;
    // Both descriptors now hold a reference of their own, and each gives its own back.
    if (visualFx) visualFx->AddReference();
}

void oTDamageDescriptor::ReleaseReferences() {
    if (visualFx) visualFx->Release();
    // Nulled after the release, so a second call, or the destructor after ReadImage, releases
    // nothing twice.
    visualFx = nullptr;
    if (sourceVob) sourceVob->Release();
    sourceVob = nullptr;
}

void oTDamageDescriptor::AssignSourceVob(zCVob* vob) {
    // Assigning the same vob again must not release it first, since that could be its last
    // reference.
    if (vob == sourceVob) return;
    if (sourceVob) sourceVob->Release();
    sourceVob = vob;
    if (sourceVob) sourceVob->AddReference();
}

void oTDamageDescriptor::AssignVisualFx(zCVob* effect) {
    if (effect == visualFx) return;
    if (visualFx) visualFx->Release();
    visualFx = effect;
    if (visualFx) visualFx->AddReference();
}

void oTDamageDescriptor::WriteImage(uint8_t image[IMAGE_SIZE]) const {
    ImageWriter w(image);
    w.U32(validFields);
    // Pointers mean nothing outside the running program, so their 20 bytes are zero.
    w.Zeros(OFS_SPELL_ID - OFS_LINKS);  // vobAttacker, npcAttacker, vobHit, sourceVob, itemWeapon
    w.I32(spellId);
    w.I32(spellLevel);
    w.U32(damageMode);
    w.U32(weaponKind);
    for (uint32_t v : damage) w.U32(v);
    w.F32(damageTotal);
    w.F32(damageMultiplier);
    w.Vec(locationHit);
    w.Vec(directionFly);
    w.Zeros(NAME_SLOT);  // visualFxName
    w.F32(timeDuration);
    w.F32(timeInterval);
    w.F32(damagePerInterval);
    w.I32(knockOutOnly);
    w.U32(flags);
    w.F32(azimuth);
    w.F32(elevation);
    w.F32(timeCurrent);
    w.F32(damageReal);
    w.F32(damageEffective);
    for (uint32_t v : damageEffectivePerType) w.U32(v);
    // Fills the image to its end, so no byte of the caller's buffer is left undefined.
    w.Zeros(IMAGE_SIZE - OFS_REFERENCES);  // visualObject, particleEmitter, visualFx
}

void oTDamageDescriptor::ReadImage(const uint8_t image[IMAGE_SIZE]) {
    // Gives up the old sourceVob and visualFx and nulls them, which is why they are missing from
    // the resets below.
    ReleaseReferences();
    ImageReader r(image);
    validFields = r.U32();
    // The stored links are passed over, not read; after loading, the caller has to supply the vobs
    // again.
    r.Skip(OFS_SPELL_ID - OFS_LINKS);
    vobAttacker = nullptr;
    npcAttacker = nullptr;
    vobHit = nullptr;
    itemWeapon = nullptr;
    spellId = r.I32();
    spellLevel = r.I32();
    damageMode = r.U32();
    weaponKind = r.U32();
    for (uint32_t& v : damage) v = r.U32();
    damageTotal = r.F32();
    damageMultiplier = r.F32();
    locationHit = r.Vec();
    directionFly = r.Vec();
    r.Skip(NAME_SLOT);
    // The image holds no name, and an old one must not survive next to the newly read values.
    visualFxName.clear();
    timeDuration = r.F32();
    timeInterval = r.F32();
    damagePerInterval = r.F32();
    knockOutOnly = r.I32();
    flags = r.U32();
    azimuth = r.F32();
    elevation = r.F32();
    timeCurrent = r.F32();
    damageReal = r.F32();
    damageEffective = r.F32();
    for (uint32_t& v : damageEffectivePerType) v = r.U32();
    visualObject = nullptr;
    particleEmitter = nullptr;
}

// ---- NPC defaults ---------------------------------------------------------------------

void oCNpc::InitDamageMembers() {
    bloodEnabled = 0;
    bloodDistance = 1000;
    bloodAmount = 500;
    bloodFlow = 0;
    bloodEmitter = "PFX_BLOOD";
    bloodTexture = "ZBLOODSPLAT2.TGA";
    // Zero is also what DistributeDamageOverTypes regards as an entry free to fill.
    for (uint32_t& v : damage) v = 0;
    damageType = oEDamageType_Blunt;
    turnRate = 150.0f * 0.001f;
}
