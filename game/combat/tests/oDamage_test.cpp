/*
 * Checks the damage descriptor's byte image, its reference counting, the split of a damage total
 * over damage types, and the damage defaults of a new NPC. The image test builds the expected
 * bytes by hand with little-endian helpers, compares them with what WriteImage produces, then
 * reads them into a second filled descriptor and writes again. Reference tests rely on a new vob
 * starting with one count, owned by the test, so a count above 1 means that descriptors still hold
 * it.
 */
#include "game/combat/oDamage.h"

#include "engine/world/zVob.h"
#include "game/npc/oNPC.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Stores the low byte first, whatever the host's byte order: 0x38F becomes 8F 03 00 00. The offset
// is not checked, so offset + 4 must stay within the image.
void PutU32(std::vector<uint8_t>& image, int offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(v >> (8 * i));
}
// Copies the bit pattern instead of converting the value, so 2.0f is stored as 0x40000000 and not
// as the integer 2.
void PutF32(std::vector<uint8_t>& image, int offset, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(image, offset, v);
}

// A descriptor with every field set, links and references included.
struct FilledDescriptor {
    FilledDescriptor() {
        d.validFields = 0x38F;
        // These links are plain pointer assignments, while source and effect go through Assign
        // calls that take a reference. That is why only those two have their counts checked after
        // ReadImage.
        d.vobAttacker = attacker;
        d.vobHit = attacker;
        d.itemWeapon = attacker;
        d.AssignSourceVob(source);
        d.AssignVisualFx(effect);
        d.spellId = -1;
        d.spellLevel = 3;
        d.damageMode = oEDamageType_Blunt | oEDamageType_Fire;
        d.weaponKind = oTDamageDescriptor::WEAPON_MELEE;
        // Each slot gets a different value, 10 to 17 here and 100 to 107 below, so swapped or
        // shifted entries show up in the byte comparison.
        for (int i = 0; i < oEDamageIndex_MAX; ++i) d.damage[i] = 10u + static_cast<uint32_t>(i);
        d.damageTotal = 42.5f;
        d.damageMultiplier = 2.0f;
        d.locationHit = zVECTOR3(1, 2, 3);
        d.directionFly = zVECTOR3(4, 5, 6);
        d.visualFxName = "VOB_BURN";
        d.timeDuration = 1000.0f;
        d.timeInterval = 250.0f;
        d.damagePerInterval = 7.0f;
        d.knockOutOnly = 1;
        d.flags = oTDamageDescriptor::FLAG_DAMAGE_ONCE | oTDamageDescriptor::FLAG_VICTIM_DIES;
        d.azimuth = -45.0f;
        d.elevation = 12.0f;
        d.timeCurrent = 125.0f;
        d.damageReal = 9.0f;
        d.damageEffective = 11.0f;
        for (int i = 0; i < oEDamageIndex_MAX; ++i) d.damageEffectivePerType[i] = 100u + static_cast<uint32_t>(i);
        // The vob only supplies a non-null address that ReadImage must clear. It is not a visual
        // or an emitter, so nothing may be called through these two pointers.
        d.visualObject = reinterpret_cast<zCVisual*>(attacker);
        d.particleEmitter = reinterpret_cast<zCParticleFX*>(attacker);
    }
    ~FilledDescriptor() {
        // The descriptor gives up its references first, while the vobs are certainly alive; the
        // fixture's own references go after that. The member d is destroyed only once this body
        // has finished.
        d.ReleaseReferences();
        attacker->Release();
        source->Release();
        effect->Release();
    }
    zCVob* attacker = new zCVob();
    zCVob* source = new zCVob();
    zCVob* effect = new zCVob();
    oTDamageDescriptor d;
};

TEST(DamageDescriptor, ImageMatchesTheFixedLayoutFieldByField) {
    FilledDescriptor filled;
    // Starting from zero makes the unwritten ranges part of the check: bytes 4 to 23, 104 to 123
    // and anything from 196 on must be zero, even though the fixture sets links and an effect
    // name.
    std::vector<uint8_t> expected(oTDamageDescriptor::IMAGE_SIZE, 0);
    PutU32(expected, 0, 0x38F);
    PutU32(expected, 24, 0xFFFFFFFFu);
    PutU32(expected, 28, 3);
    // Blunt is 2 and Fire is 8, which gives 0x0A.
    PutU32(expected, 32, 0x0A);
    PutU32(expected, 36, 2);
    for (int i = 0; i < 8; ++i) PutU32(expected, 40 + 4 * i, 10u + static_cast<uint32_t>(i));
    PutF32(expected, 72, 42.5f);
    PutF32(expected, 76, 2.0f);
    const float vectors[6] = {1, 2, 3, 4, 5, 6};
    for (int i = 0; i < 6; ++i) PutF32(expected, 80 + 4 * i, vectors[i]);
    PutF32(expected, 124, 1000.0f);
    PutF32(expected, 128, 250.0f);
    PutF32(expected, 132, 7.0f);
    PutU32(expected, 136, 1);
    PutU32(expected, 140, 0x5);
    PutF32(expected, 144, -45.0f);
    PutF32(expected, 148, 12.0f);
    PutF32(expected, 152, 125.0f);
    PutF32(expected, 156, 9.0f);
    PutF32(expected, 160, 11.0f);
    for (int i = 0; i < 8; ++i) PutU32(expected, 164 + 4 * i, 100u + static_cast<uint32_t>(i));

    // The 0xCD fill exposes any byte that WriteImage leaves untouched, gaps included.
    std::vector<uint8_t> image(oTDamageDescriptor::IMAGE_SIZE, 0xCD);
    filled.d.WriteImage(image.data());
    for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(image[i], expected[i]) << "byte " << i;

    // Read back: links, references and name empty, the numbers kept; the
    // references the target held are given back.
    FilledDescriptor target;
    target.d.ReadImage(image.data());
    EXPECT_EQ(target.source->GetRefCtr(), 1);
    EXPECT_EQ(target.effect->GetRefCtr(), 1);
    const oTDamageDescriptor& r = target.d;
    EXPECT_EQ(r.vobAttacker, nullptr);
    EXPECT_EQ(r.npcAttacker, nullptr);
    EXPECT_EQ(r.vobHit, nullptr);
    EXPECT_EQ(r.itemWeapon, nullptr);
    EXPECT_EQ(r.sourceVob, nullptr);
    EXPECT_EQ(r.visualFx, nullptr);
    EXPECT_EQ(r.visualObject, nullptr);
    EXPECT_EQ(r.particleEmitter, nullptr);
    EXPECT_TRUE(r.visualFxName.empty());
    std::vector<uint8_t> again(oTDamageDescriptor::IMAGE_SIZE);
    r.WriteImage(again.data());
    EXPECT_EQ(again, expected);
}

TEST(DamageDescriptor, CopiesHoldTheirOwnReferences) {
    zCVob* source = new zCVob();
    zCVob* effect = new zCVob();
    auto* original = new oTDamageDescriptor();
    original->AssignSourceVob(source);
    original->AssignVisualFx(effect);
    original->AssignSourceVob(source);  // the same source again takes nothing more
    original->visualFxName = "SPELLFX";
    // One count belongs to the test and one to the descriptor, despite the two assignments.
    EXPECT_EQ(source->GetRefCtr(), 2);

    oTDamageDescriptor copy(*original);
    oTDamageDescriptor assigned;
    zCVob* other = new zCVob();
    assigned.AssignSourceVob(other);
    assigned = *original;
    EXPECT_EQ(other->GetRefCtr(), 1);  // the target's own source was released
    // The test, original, copy and assigned hold one each; deleting original then brings the count
    // down to 3.
    EXPECT_EQ(source->GetRefCtr(), 4);
    EXPECT_EQ(effect->GetRefCtr(), 4);

    delete original;
    EXPECT_EQ(source->GetRefCtr(), 3);
    EXPECT_EQ(copy.sourceVob, source);
    EXPECT_EQ(copy.visualFx, effect);
    EXPECT_EQ(copy.visualFxName, "SPELLFX");
    // Both descriptors live until the end of the test, so they must let go here for the counts to
    // fall to 1 and before the vobs are released below.
    copy.ReleaseReferences();
    copy.ReleaseReferences();  // nothing left to release
    assigned.ReleaseReferences();
    EXPECT_EQ(source->GetRefCtr(), 1);
    EXPECT_EQ(effect->GetRefCtr(), 1);
    source->Release();
    effect->Release();
    other->Release();
}

TEST(DamageDescriptor, DistributeDamageOverTypes) {
    struct Case {
        uint32_t mask;
        int total;
        uint32_t preset[8];
        uint32_t expected[8];
        int faults;
    };
    // The total is divided by the number of types in the mask and the remainder is dropped: 10
    // over three types gives 3 each. Only empty slots are filled, yet occupied ones still count in
    // the division, so with Blunt already at 7, Edge gets 10 / 2 = 5. A zero mask changes nothing
    // silently, 0x100 lies outside the eight types and logs a fault, and a negative total leaves
    // zero.
    const Case cases[] = {
        {oEDamageType_Blunt | oEDamageType_Edge, 10, {}, {0, 5, 5, 0, 0, 0, 0, 0}, 0},
        {oEDamageType_Blunt | oEDamageType_Edge | oEDamageType_Point, 10, {}, {0, 3, 3, 0, 0, 0, 3, 0}, 0},
        {oEDamageType_Blunt | oEDamageType_Edge, 10, {9, 7, 0, 1}, {9, 7, 5, 1, 0, 0, 0, 0}, 0},
        {0, 10, {0, 2}, {0, 2}, 0},
        {0x100, 10, {0, 2}, {0, 2}, 1},
        {oEDamageType_Blunt, -10, {}, {}, 0},
        {0xFF, 8, {}, {1, 1, 1, 1, 1, 1, 1, 1}, 0},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps the fault logged for 0x100 out of the counts of later
        // rows.
        testsupport::LogCapture log;
        uint32_t damage[8];
        std::memcpy(damage, c.preset, sizeof(damage));
        DistributeDamageOverTypes(c.mask, damage, c.total);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(damage[i], c.expected[i]) << "mask " << c.mask << " type " << i;
        EXPECT_EQ(log.Count("U: Dam: Invalid damage-type."), c.faults) << "mask " << c.mask;
        // Matching the count of all faults as well shows that no other fault message was logged.
        EXPECT_EQ(log.CountType(zERR_TYPE_FAULT), c.faults);
    }
    EXPECT_STREQ(GetDamageTypeName(oEDamageIndex_Barrier), "Barrier");
    EXPECT_STREQ(GetDamageTypeName(oEDamageIndex_Fall), "Fall");
    // Index 8 is one past the last type and must yield an empty string, not a null pointer, which
    // EXPECT_STREQ would tell apart.
    EXPECT_STREQ(GetDamageTypeName(8), "");
}

TEST(DamageDescriptor, NewNpcsCarryTheDamageDefaults) {
    oCNpc* npc = new oCNpc();
    EXPECT_EQ(npc->bloodEnabled, 0);
    EXPECT_EQ(npc->bloodDistance, 1000);
    EXPECT_EQ(npc->bloodAmount, 500);
    EXPECT_EQ(npc->bloodFlow, 0);
    EXPECT_EQ(npc->bloodEmitter, "PFX_BLOOD");
    EXPECT_EQ(npc->bloodTexture, "ZBLOODSPLAT2.TGA");
    // A new NPC has a damage type, Blunt, but no amount in any slot.
    for (uint32_t v : npc->damage) EXPECT_EQ(v, 0u);
    EXPECT_EQ(npc->damageType, uint32_t(oEDamageType_Blunt));
    EXPECT_FLOAT_EQ(npc->turnRate, 0.15f);
    npc->Release();
}

}  // namespace
