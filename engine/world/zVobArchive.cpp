// The archive form of a vob: the packed form (one 83-byte "dataRaw" block and
// the entries its flag byte B announces) for savegames and binary archives,
// the verbose form (one entry per property) for text archives, and the
// savegame tail. Subclasses write and read this part first.
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/foundation/zTimer.h"
#include "engine/mesh/zMesh.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zPhysicsBody.h"
#include "engine/world/zAIBase.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVisual.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <cmath>
#include <cstring>

namespace {

// Level meshes are neither read from nor written to the compiled-mesh files:
// the switch is off for the guard's lifetime and restored after.
class zCNoCompiledMeshes {
public:
    // The member initializer saves the switch before the body clears it, so the old value
    // survives. Guards may nest: the inner one saves and restores false, the outer one brings back
    // the first value. With active false the switch is left as it was.
    explicit zCNoCompiledMeshes(bool active = true) : kept(zCMesh::s_autoConvertMeshes) {
        if (active) zCMesh::s_autoConvertMeshes = false;
    }
    ~zCNoCompiledMeshes() { zCMesh::s_autoConvertMeshes = kept; }
    // A copy would restore the switch a second time from its own destructor, possibly after
    // another guard had changed it.
    zCNoCompiledMeshes(const zCNoCompiledMeshes&) = delete;
    zCNoCompiledMeshes& operator=(const zCNoCompiledMeshes&) = delete;

private:
    bool kept;
};

// Stores the float's bit pattern lowest byte first, whatever the byte order of the machine, so
// 1.0f (0x3F800000) becomes 00 00 80 3F. Writing single bytes also allows unaligned targets, which
// the packed record needs at offsets 75 and 79.
void PutFloat(uint8_t* out, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    out[0] = static_cast<uint8_t>(bits);
    out[1] = static_cast<uint8_t>(bits >> 8);
    out[2] = static_cast<uint8_t>(bits >> 16);
    out[3] = static_cast<uint8_t>(bits >> 24);
}

// Values from a file that are not finite would poison boxes and matrices
// (placement, culling): they read as 0.
float GetFloat(const uint8_t* in) {
    // Each byte is widened to unsigned before the shift; a plain int would overflow when the top
    // byte is 0x80 or more, as in all negative floats.
    const uint32_t bits = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    float value;
    std::memcpy(&value, &bits, 4);
    return std::isfinite(value) ? value : 0.0f;
}

// The same rule as in GetFloat, for values the verbose form gets from the archiver as floats
// rather than bytes.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

// Looks the class up by its registered name and accepts subclasses too. IsSubclassOf takes the
// base class first and the class under test second. No visual, or no class registered under that
// name, gives false.
bool IsParticleEffect(const zCVisual* visual) {
    if (!visual) return false;
    const zCClassDef* pfx = zCClassDef::FindClass("zCParticleFX");
    return pfx && zCClassDef::IsSubclassOf(pfx, visual->GetClassDescriptor());
}

// The choice lists go to WriteEnumEntry along with the number; the reading side passes no list.
// None has more than three names, so their values fit the two bits they get in the packed record.
const char* const kCamAlignChoices = "NONE;YAW;FULL";
const char* const kAniModeChoices = "NONE;WIND;WIND2";
const char* const kDynShadowChoices = "DS_NONE;DS_BLOB";

}  // namespace

// Fills the fixed layout that ReadFromArchive takes apart by the same offsets: box at 0, position
// at 24, rotation rows at 36, three bit-packed bytes at 72 to 74, then floats at 75 and 79, ending
// at byte 83. A change to any offset or bit must be made in both places, and archives already
// written will then read wrongly.
void zCVob::GetPackedRecord(uint8_t (&record)[zVOB_PACKED_SIZE]) const {
    std::memset(record, 0, sizeof(record));
    const float box[6] = {bbox3DWS.mins.x, bbox3DWS.mins.y, bbox3DWS.mins.z,
                          bbox3DWS.maxs.x, bbox3DWS.maxs.y, bbox3DWS.maxs.z};
    for (int i = 0; i < 6; ++i) PutFloat(record + 4 * i, box[i]);
    // The translation is the fourth column of the matrix; the 3x3 part follows separately, row by
    // row. The bottom row is not stored, and ApplyReadTransform rebuilds it.
    for (int i = 0; i < 3; ++i) PutFloat(record + 24 + 4 * i, trafoOSToWS.m[i][3]);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) PutFloat(record + 36 + 4 * (row * 3 + col), trafoOSToWS.m[row][col]);
    // Bit 0 is showVisual, bits 1-2 visualCamAlign, bit 3 cdStatic, bit 4 cdDyn, bit 5 staticVob,
    // bits 6-7 dynShadow. A shown, static vob with camera alignment 2, cdStatic on, cdDyn off and
    // shadow 1 gives 1 + 4 + 8 + 32 + 64 = 109.
    record[72] = static_cast<uint8_t>((flags1.showVisual ? 1 : 0) | (flags5.visualCamAlign & 3) << 1 |
                                      (flags1.cdStatic ? 1 : 0) << 3 | (flags1.cdDyn ? 1 : 0) << 4 |
                                      (flags1.staticVob ? 1 : 0) << 5 | (flags2.dynShadow & 3) << 6);
    // Bits 1 to 32 say which entries follow the record, in the order they are written; 64 carries
    // the physics state instead. A visual has two bits, since one with an empty name still has an
    // object to store.
    uint8_t b = 0;
    if (presetName && presetName->Length() > 0) b |= 1;
    if (GetObjectName().Length() > 0) b |= 2;
    if (visual && visual->GetVisualName().Length() > 0) b |= 4;
    if (visual) b |= 8;
    if (ai) b |= 16;
    if (eventManager) b |= 32;
    if (flags1.physicsEnabled) b |= 64;
    record[73] = b;
    // Bits 0-1 hold the animation mode, bits 2-6 zbias, bit 7 the ambient flag. Mode 1, zbias 5
    // and ambient give 1 + 20 + 128 = 149; a zbias above 31 would lose its upper bits here.
    record[74] = static_cast<uint8_t>((visualAniMode & 3) | (zbias & 31) << 2 | (flags6.isAmbient ? 1 : 0) << 7);
    PutFloat(record + 75, visualAniModeStrength);
    PutFloat(record + 79, vobFarClipZScale);
}

void zCVob::WriteToArchive(zCArchiver& arc) {
    const bool savegame = arc.InSavegame();
    if (savegame || arc.InBinaryMode()) {
        uint8_t record[zVOB_PACKED_SIZE];
        GetPackedRecord(record);
        // The entries below are chosen from the byte that was just stored, not from the members
        // again, so what follows the record agrees with what it announces.
        const uint8_t b = record[73];
        arc.WriteIntEntry("pack", 1);
        arc.WriteRawEntry("dataRaw", record, zVOB_PACKED_SIZE);
        if (b & 1) arc.WriteStringEntry("presetName", *presetName);
        if (b & 2) arc.WriteStringEntry("vobName", GetObjectName());
        if (b & 4) arc.WriteStringEntry("visual", visual->GetVisualName());
        if (b & 8) arc.WriteObject("visual", visual);
        if (b & 16) arc.WriteObject("ai", ai);
        // The bit can be set in a binary archive that is no savegame, where no event manager is
        // written. The reader therefore tests for a savegame as well as for the bit.
        if ((b & 32) && savegame) arc.WriteObject(eventManager);
    } else {
        arc.WriteGroupBegin("Internals");
        arc.WriteIntEntry("pack", 0);
        arc.WriteStringEntry("presetName", presetName ? *presetName : zSTRING());
        const float box[6] = {bbox3DWS.mins.x, bbox3DWS.mins.y, bbox3DWS.mins.z,
                              bbox3DWS.maxs.x, bbox3DWS.maxs.y, bbox3DWS.maxs.z};
        arc.WriteRawFloatEntry("bbox3DWS", box, sizeof(box));
        // Same byte layout as the rotation part of the packed record, nine floats in row order.
        uint8_t rot[36];
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) PutFloat(rot + 4 * (row * 3 + col), trafoOSToWS.m[row][col]);
        arc.WriteRawEntry("trafoOSToWSRot", rot, sizeof(rot));
        arc.WriteVec3Entry("trafoOSToWSPos", trafoOSToWS.GetPosition());
        arc.WriteGroupEnd("Internals");
        arc.WriteGroupBegin("Vob");
        arc.WriteStringEntry("vobName", GetObjectName());
        arc.WriteStringEntry("visual", visual ? visual->GetVisualName() : zSTRING());
        arc.WriteBoolEntry("showVisual", flags1.showVisual);
        arc.WriteEnumEntry("visualCamAlign", kCamAlignChoices, flags5.visualCamAlign);
        arc.WriteEnumEntry("visualAniMode", kAniModeChoices, visualAniMode);
        arc.WriteFloatEntry("visualAniModeStrength", visualAniModeStrength);
        arc.WriteFloatEntry("vobFarClipZScale", vobFarClipZScale);
        arc.WriteBoolEntry("cdStatic", flags1.cdStatic);
        arc.WriteBoolEntry("cdDyn", flags1.cdDyn);
        arc.WriteBoolEntry("staticVob", flags1.staticVob);
        arc.WriteEnumEntry("dynShadow", kDynShadowChoices, flags2.dynShadow);
        arc.WriteIntEntry("zbias", zbias);
        arc.WriteBoolEntry("isAmbient", flags6.isAmbient);
        arc.WriteGroupEnd("Vob");
        // Both objects are written even when null, because this form has no flag byte and the
        // reader asks for both without a condition.
        arc.WriteObject("visual", visual);
        arc.WriteObject("ai", ai);
    }
    // Savegames take the packed branch above, so this tail follows a packed record. The reader
    // must consume it in the same order.
    if (savegame) {
        arc.WriteByteEntry("sleepMode", static_cast<uint8_t>(flags4.sleepMode));
        // The time left is stored, not the absolute time, because the clock may stand elsewhere on
        // loading. A timer due at 5000 with the clock at 4200 is written as 800; loaded at clock
        // 100 it is due at 900. An idle timer stays zVOB_NO_TIME.
        const float left = nextOnTimer < zVOB_NO_TIME ? nextOnTimer - ztimer.totalMillis : zVOB_NO_TIME;
        arc.WriteFloatEntry("nextOnTimer", left);
        if (flags1.physicsEnabled) GetPhysicsBody()->WriteToArchive(arc);
    }
}

// Call this after the rotation and position are set. It completes the matrix with the bottom row 0
// 0 0 1 and, for a vob outside a world that has a parent-relative matrix, copies the result there
// so that the two agree.
void zCVob::ApplyReadTransform() {
    trafoOSToWS.m[3][0] = trafoOSToWS.m[3][1] = trafoOSToWS.m[3][2] = 0.0f;
    trafoOSToWS.m[3][3] = 1.0f;
    if (!homeWorld && parentRelativeTrafo) *parentRelativeTrafo = trafoOSToWS;
}

// The position must already be read, since a particle effect's box is placed there. An empty name
// leaves the present visual alone.
void zCVob::ApplyReadVisualName(const zSTRING& name) {
    if (name.Length() == 0) return;
    {
        const zCNoCompiledMeshes noCompiled(vobType == zVOB_TYPE_LEVEL_COMPONENT);
        SetVisual(name);
    }
    if (IsParticleEffect(visual)) {
        const zVECTOR3 p = trafoOSToWS.GetPosition();
        // The box of a particle effect shrinks to a single point at the vob's position, replacing
        // the bounds from the archive.
        bbox3DWS = zTAlignedBox3D(p, p);
    }
}

// Takes over objects the reader created. With hadVisual or hadAI set, the existing object was the
// target of the read and stays in place. A new object of the wrong class is reported and released,
// and the vob goes on without it.
void zCVob::ApplyReadObjects(zCObject* readVisual, bool hadVisual, zCObject* readAI, bool hadAI) {
    if (!hadVisual && readVisual) {
        zCClassDef* visualClass = zCVisual::GetStaticClassDef();
        if (zCClassDef::IsSubclassOf(visualClass, readVisual->GetClassDescriptor()))
            SetVisual(static_cast<zCVisual*>(readVisual));
        else zERR_FAULT(zSTRING("D: VOB: the visual entry of '") + GetObjectName() + "' holds no visual");
        // Runs for both outcomes, giving back the reader's reference after SetVisual has had the
        // object or the class test has refused it.
        readVisual->Release();
    }
    if (!hadAI && readAI) {
        zCClassDef* aiClass = zCAIBase::GetStaticClassDef();
        if (zCClassDef::IsSubclassOf(aiClass, readAI->GetClassDescriptor())) {
            if (ai) ai->Release();
            ai = static_cast<zCAIBase*>(readAI);  // keeps the reader's reference
        } else {
            zERR_FAULT(zSTRING("D: VOB: the ai entry of '") + GetObjectName() + "' holds no AI");
            readAI->Release();
        }
    }
}

// Reads either form, chosen by the "pack" entry rather than by the archive's mode. Entries are
// consumed in the order WriteToArchive puts them out.
void zCVob::ReadFromArchive(zCArchiver& arc) {
    // No timer is pending unless the savegame tail brings a finite one.
    nextOnTimer = zVOB_NO_TIME;
    const bool savegame = arc.InSavegame();
    int pack = 0;
    arc.ReadIntEntry("pack", pack);
    if (pack) {
        uint8_t record[zVOB_PACKED_SIZE] = {};
        arc.ReadRawEntry("dataRaw", record, zVOB_PACKED_SIZE);
        bbox3DWS.mins = zVECTOR3(GetFloat(record), GetFloat(record + 4), GetFloat(record + 8));
        bbox3DWS.maxs = zVECTOR3(GetFloat(record + 12), GetFloat(record + 16), GetFloat(record + 20));
        for (int i = 0; i < 3; ++i) trafoOSToWS.m[i][3] = GetFloat(record + 24 + 4 * i);
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) trafoOSToWS.m[row][col] = GetFloat(record + 36 + 4 * (row * 3 + col));
        // Has to come before the visual name is applied, which uses the position.
        ApplyReadTransform();
        const uint8_t a = record[72], b = record[73], c = record[74];
        if (b & 1) arc.ReadStringEntry("presetName");  // not restored
        if (b & 2) Rename(arc.ReadStringEntry("vobName"));
        if (b & 4) ApplyReadVisualName(arc.ReadStringEntry("visual"));
        // The flags are taken from the record after the visual has been set by name, so the
        // archived values replace whatever that step left in them.
        flags1.showVisual = a & 1;
        flags5.visualCamAlign = (a >> 1) & 3;
        visualAniMode = c & 3;
        zbias = (c >> 2) & 31;
        flags6.isAmbient = (c >> 7) & 1;
        flags1.staticVob = (a >> 5) & 1;
        flags2.dynShadow = (a >> 6) & 3;
        vobFarClipZScale = GetFloat(record + 79);
        visualAniModeStrength = GetFloat(record + 75);
        SetCollDetStat((a >> 3) & 1);
        SetCollDetDyn((a >> 4) & 1);
        // Sampled after the name step, so a visual created from its name counts as present and is
        // handed to ReadObject as the target. Sampling earlier would make ApplyReadObjects treat
        // that same visual as a new one and release it.
        const bool hadVisual = visual != nullptr, hadAI = ai != nullptr;
        zCObject* readVisual = (b & 8) ? arc.ReadObject("visual", visual) : nullptr;
        zCObject* readAI = (b & 16) ? arc.ReadObject("ai", ai) : nullptr;
        ApplyReadObjects(hadVisual ? nullptr : readVisual, hadVisual, hadAI ? nullptr : readAI, hadAI);
        if (savegame) {
            if (b & 32) {
                if (eventManager) {
                    arc.ReadObject(eventManager);
                } else if (theObjectFactory) {
                    zCEventManager* fresh = theObjectFactory->NewEventManager(this);
                    if (fresh) {
                        // The new manager is kept only if the reader filled this very object and
                        // the archive is still intact. Otherwise it is detached from this vob and
                        // released, in that order, as it may be gone after Release.
                        if (arc.ReadObject(fresh) == fresh && !arc.IsDamaged()) {
                            eventManager = fresh;
                        } else {
                            fresh->ForgetHost();
                            fresh->Release();
                        }
                    }
                }
            }
            // Sets the physics state before the tail is read, because physicsEnabled decides there
            // whether a body is expected.
            EnablePhysics((b >> 6) & 1);
        }
    } else {
        arc.ReadStringEntry("presetName");
        // The array starts with the current bounds, so a read that leaves it untouched changes
        // nothing. The rotation and most values below are handled the same way.
        float box[6] = {bbox3DWS.mins.x, bbox3DWS.mins.y, bbox3DWS.mins.z,
                        bbox3DWS.maxs.x, bbox3DWS.maxs.y, bbox3DWS.maxs.z};
        arc.ReadRawFloatEntry("bbox3DWS", box, sizeof(box));
        bbox3DWS.mins = zVECTOR3(Finite(box[0]), Finite(box[1]), Finite(box[2]));
        bbox3DWS.maxs = zVECTOR3(Finite(box[3]), Finite(box[4]), Finite(box[5]));
        uint8_t rot[36] = {};
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) PutFloat(rot + 4 * (row * 3 + col), trafoOSToWS.m[row][col]);
        arc.ReadRawEntry("trafoOSToWSRot", rot, sizeof(rot));
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col) trafoOSToWS.m[row][col] = GetFloat(rot + 4 * (row * 3 + col));
        zVECTOR3 pos = trafoOSToWS.GetPosition();
        arc.ReadVec3Entry("trafoOSToWSPos", pos);
        trafoOSToWS.SetPosition(zVECTOR3(Finite(pos.x), Finite(pos.y), Finite(pos.z)));
        ApplyReadTransform();
        zSTRING name = GetObjectName();
        // Renames only when the entry was found and the name really differs.
        if (arc.ReadStringEntry("vobName", name) && name != GetObjectName()) Rename(name);
        ApplyReadVisualName(arc.ReadStringEntry("visual"));
        int value = flags1.showVisual;
        arc.ReadBoolEntry("showVisual", value);
        flags1.showVisual = value != 0;
        value = flags5.visualCamAlign;
        arc.ReadEnumEntry("visualCamAlign", value);
        // The mask keeps the value within two bits, as in the packed form; a 5 from the file would
        // become 1.
        flags5.visualCamAlign = value & 3;
        value = visualAniMode;
        arc.ReadEnumEntry("visualAniMode", value);
        visualAniMode = value & 3;
        arc.ReadFloatEntry("visualAniModeStrength", visualAniModeStrength);
        visualAniModeStrength = Finite(visualAniModeStrength);
        arc.ReadFloatEntry("vobFarClipZScale", vobFarClipZScale);
        vobFarClipZScale = Finite(vobFarClipZScale);
        value = flags1.cdStatic;
        arc.ReadBoolEntry("cdStatic", value);
        SetCollDetStat(value != 0);
        value = flags1.cdDyn;
        arc.ReadBoolEntry("cdDyn", value);
        SetCollDetDyn(value != 0);
        value = flags1.staticVob;
        arc.ReadBoolEntry("staticVob", value);
        flags1.staticVob = value != 0;
        value = flags2.dynShadow;
        arc.ReadEnumEntry("dynShadow", value);
        flags2.dynShadow = value & 3;
        // Starts at 1, not at the current value, so a zbias the read does not supply becomes 1.
        int bias = 1;
        arc.ReadIntEntry("zbias", bias);
        int ambient = flags6.isAmbient;
        arc.ReadBoolEntry("isAmbient", ambient);
        zbias = bias;
        flags6.isAmbient = ambient != 0;
        const bool hadVisual = visual != nullptr, hadAI = ai != nullptr;
        zCObject* readVisual = arc.ReadObject("visual", visual);
        zCObject* readAI = arc.ReadObject("ai", ai);
        ApplyReadObjects(hadVisual ? nullptr : readVisual, hadVisual, hadAI ? nullptr : readAI, hadAI);
    }
    // A particle effect read from an archive is part of the level: it never
    // reports itself finished, so its vob is not taken out of the world when
    // the last particle dies.
    if (auto* effect = zDYNAMIC_CAST<zCParticleFX>(visual)) effect->SetKeepAliveWhenEmpty(true);
    if (savegame) {
        uint8_t mode = flags4.sleepMode;
        arc.ReadByteEntry("sleepMode", mode);
        // A mode beyond the last known one is reported, and the vob keeps its present sleep mode.
        if (mode <= zVOB_AWAKE_DOAI_ONLY) ChangeSleepMode(static_cast<zTVobSleepingMode>(mode));
        else zERR_FAULT(zSTRING("D: VOB: sleep mode out of range in archive: ") + zSTRING(int(mode)));
        float left = zVOB_NO_TIME;
        arc.ReadFloatEntry("nextOnTimer", left);
        // Turns the time left back into an absolute time on the current clock. A negative rest,
        // from a timer already overdue when saved, gives a time in the past.
        if (std::isfinite(left) && left < zVOB_NO_TIME) nextOnTimer = ztimer.totalMillis + left;
        if (flags1.physicsEnabled) GetPhysicsBody()->ReadFromArchive(arc);
    }
    // Comes last, when the transform and visual are settled. A vob without a visual keeps the box
    // from the archive.
    if (visual) RefreshBBoxFromVisual();
}

// ---- level components ---------------------------------------------------------------------

namespace {

// Level components sit at the origin without scale.
bool AtOriginUnscaled(const zMATRIX4& m) {
    const zVECTOR3 p = m.GetPosition();
    return p.LengthSquared() <= 0.001f && m.m[0][0] <= 1.001f && m.m[1][1] <= 1.001f && m.m[2][2] <= 1.001f;
}

}  // namespace

void zCVobLevelCompo::WriteToArchive(zCArchiver& arc) {
    // Saving may alter the vob itself: one that fails the test is moved to the identity before the
    // base class writes it.
    if (!AtOriginUnscaled(trafoOSToWS)) SetLocalMatrix(zMATRIX4::Identity);
    zCVob::WriteToArchive(arc);
}

void zCVobLevelCompo::ReadFromArchive(zCArchiver& arc) {
    // The global switch for ignoring visuals takes the world file's setting for level components
    // during this read only, then gets its old value back so that other vobs are not affected.
    const int kept = zvobGlobals.ignoreVisuals;
    zvobGlobals.ignoreVisuals = zworldFile.ignoreLevelCompoVisuals;
    zCVob::ReadFromArchive(arc);
    zvobGlobals.ignoreVisuals = kept;
    if (!AtOriginUnscaled(trafoOSToWS)) {
        if (homeWorld) {
            SetLocalMatrix(zMATRIX4::Identity);
        } else {
            // Outside a world the matrix is set directly, and ApplyReadTransform passes it on to
            // the parent-relative matrix.
            trafoOSToWS = zMATRIX4::Identity;
            ApplyReadTransform();
        }
    }
}

void zCVobLevelCompo::SetVisual(zCVisual* newVisual) {
    const zCNoCompiledMeshes noCompiled;
    zCVob::SetVisual(newVisual);
    // Collision is switched off after the base call, so nothing the base class sets for the new
    // visual can leave it on. The overload taking a file name keeps the same order.
    SetCollDetStat(false);
    SetCollDetDyn(false);
}

void zCVobLevelCompo::SetVisual(const zSTRING& visualFileName) {
    const zCNoCompiledMeshes noCompiled;
    zCVob::SetVisual(visualFileName);
    SetCollDetStat(false);
    SetCollDetDyn(false);
}
