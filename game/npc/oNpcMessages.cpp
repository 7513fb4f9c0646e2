/*
 * Implements the messages an NPC's event queue carries: their construction, subtype names, timing
 * answers and two serialised forms. The archive form runs through WriteToArchive and
 * ReadFromArchive, where the base class goes first and the subtype then decides which named
 * entries follow. The packed form runs through Pack and Unpack, which put untagged fields into a
 * zCBuffer, so both sides must keep the same order and widths. Objects are packed as ids and
 * animations as names, and Unpack resolves them again through the event manager's host or the
 * session's world. Small helpers in the unnamed namespaces are shared by both directions so that
 * the forms stay in step.
 */
#include "game/npc/oNpcMessages.h"

#include "engine/audio/zSound.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zArchiverBinSafe.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/mesh/zModel.h"
#include "engine/mesh/zModelAni.h"
#include "engine/world/zVob.h"
#include "engine/world/zWaynet.h"
#include "engine/world/zWorld.h"
#include "game/items/oDialogueManager.h"
#include "game/npc/oNPC.h"
#include "game/npc/oPackedWord.h"
#include "game/session/oGame.h"

#include <cstring>

zCLASS_DEFINITION(oCNpcMessage, zCEventMessage, 0, 0)
zCLASS_DEFINITION(oCMsgDamage, oCNpcMessage, 0, 0)
zCLASS_DEFINITION(oCMsgWeapon, oCNpcMessage, 0, 0)
zCLASS_DEFINITION(oCMsgMovement, oCNpcMessage, 0, 0)
zCLASS_DEFINITION(oCMsgAttack, oCNpcMessage, 0, 0)
zCLASS_DEFINITION(oCMsgUseItem, oCNpcMessage, 0, 0)
zCLASS_DEFINITION(oCMsgState, oCNpcMessage, 0, 0)
zCLASS_DEFINITION(oCMsgManipulate, oCNpcMessage, 0, 1)
zCLASS_DEFINITION(oCMsgConversation, oCNpcMessage, 0, 0)
zCLASS_DEFINITION(oCMsgMagic, oCNpcMessage, 0, 1)

void oPackedWord::Put(zCBuffer& buffer, int32_t value) {
    // The value is split low byte first by shifting, so the packed form does not depend on the
    // machine's byte order. The cast to unsigned makes the shift well defined for negative values:
    // -2 goes out as FE FF FF FF.
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    buffer.WriteBytes(bytes, 4);
}

int32_t oPackedWord::Take(zCBuffer& buffer) {
    // Starting from zero means that bytes ReadBytes does not fill count as zero instead of being
    // indeterminate.
    uint8_t bytes[4] = {0, 0, 0, 0};
    buffer.ReadBytes(bytes, 4);
    // Assembled in an unsigned word because the top byte may reach the sign bit: FE FF FF FF gives
    // 0xFFFFFFFE, which the final cast turns back into -2.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

namespace {

// The subtype number is the index into the table, so the order of each name table must follow its
// subtype enum. A negative number, one past the end and a null slot all give an empty string; with
// the two damage names, type 1 gives "EV_DAMAGE_PER_FRAME" and type 2 gives nothing.
template <size_t N>
zSTRING NameFrom(const char* const (&names)[N], int type) {
    if (type < 0 || type >= static_cast<int>(N) || !names[type]) return zSTRING();
    return zSTRING(names[type]);
}

// ---- packed form helpers ----

void PutInt(zCBuffer& buffer, int32_t value) { oPackedWord::Put(buffer, value); }

// Works as the exact counterpart of PutInt; every GetInt moves the buffer on, even where the
// caller then drops the value.
int32_t GetInt(zCBuffer& buffer) { return oPackedWord::Take(buffer); }

// The float travels as its bit pattern, copied with memcpy because a pointer cast would break the
// aliasing rules. No precision is lost: 1.0f has the bits 0x3F800000 and goes out as 00 00 80 3F.
void PutFloat(zCBuffer& buffer, float value) {
    int32_t bits;
    std::memcpy(&bits, &value, 4);
    PutInt(buffer, bits);
}

// Reverses PutFloat by taking the word as an integer first, so the byte order is handled in one
// place.
float GetFloat(zCBuffer& buffer) {
    const int32_t bits = GetInt(buffer);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Two bytes, low byte first: 0x0102 goes out as 02 01. Values above 65535 are cut by the parameter
// type before they get here.
void PutWord(zCBuffer& buffer, uint16_t value) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    buffer.WriteBytes(bytes, 2);
}

// Rebuilds the value from the same byte order as PutWord: 02 01 gives 2 + 1 * 256 = 258.
uint16_t GetWord(zCBuffer& buffer) {
    uint8_t bytes[2] = {0, 0};
    buffer.ReadBytes(bytes, 2);
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// An empty handle is packed as id 0, which GetVobId takes to mean no object. The entry therefore
// has the same width with or without an object.
void PutVobId(zCBuffer& buffer, const zCVobHandle& handle) {
    const zCVob* vob = handle.Get();
    PutInt(buffer, static_cast<int32_t>(vob ? vob->GetVobID() : 0));
}

// The world that resolves packed object ids: the session's, else the host's.
zCWorld* PackWorld(zCEventManager* manager) {
    if (ogame)
        if (zCWorld* world = ogame->QueryWorld()) return world;
    // Reached without a session and also when the session has no world. The result is null when
    // there is no manager or no host, and callers must expect that.
    zCVob* host = manager ? manager->GetHostVob() : nullptr;
    return host ? host->GetHomeWorld() : nullptr;
}

// Takes the id before anything else, so the buffer stands behind the entry even when the object
// cannot be resolved and the fields after it still line up.
void GetVobId(zCBuffer& buffer, zCEventManager* manager, zCVobHandle& handle) {
    const auto id = static_cast<uint32_t>(GetInt(buffer));
    // Cleared before the lookup so that an id of 0 or a missing world cannot leave the message
    // pointing at its previous object.
    handle.Clear();
    if (id == 0) return;
    if (zCWorld* world = PackWorld(manager)) handle.Set(world->FindVobById(id));
}

// An object entry: written outside the properties mode only when asked.
void WriteVobEntry(zCArchiver& arc, const char* name, const zCVobHandle& handle) {
    arc.WriteObject(name, handle.Get());
}

// The message takes no reference on the object it reads.
void ReadVobEntry(zCArchiver& arc, const char* name, zCVobHandle& handle) {
    handle.Clear();
    zCVob* vob = arc.ReadObjectAs<zCVob>(name);
    if (!vob) return;
    handle.Set(vob);
    // Gives back the reference that came with the read object, and only after the handle has been
    // set. From here on the object depends on its other owners to stay alive.
    vob->Release();
}

// Null without a manager and for a host that is not an oCNpc, so callers can test the one result
// instead of both conditions.
oCNpc* HostNpc(zCEventManager* manager) { return manager ? zDYNAMIC_CAST<oCNpc>(manager->GetHostVob()) : nullptr; }

// The model is the NPC's visual; an NPC whose visual is some other kind gives null, just as a
// missing NPC does.
zCModel* HostModel(zCEventManager* manager) {
    oCNpc* npc = HostNpc(manager);
    return npc ? zDYNAMIC_CAST<zCModel>(npc->GetVisual()) : nullptr;
}

}  // namespace

// ---- oCNpcMessage ---------------------------------------------------------------------------

void oCNpcMessage::WriteToArchive(zCArchiver& arc) {
    zCEventMessage::WriteToArchive(arc);
    // The three flags describe a message that is already queued, so they are stored only in a
    // savegame. The reader tests the same condition, which keeps the entries matched.
    if (!arc.InSaveGame()) return;
    arc.WriteBool("highPriority", highPriority);
    arc.WriteBool("inUse", inUse);
    arc.WriteBool("deleted", deleted);
}

void oCNpcMessage::ReadFromArchive(zCArchiver& arc) {
    zCEventMessage::ReadFromArchive(arc);
    if (!arc.InSaveGame()) return;
    // ReadBool fills an int, so each flag goes through this temporary. A flag changes only when
    // its read succeeds; otherwise it keeps the value it had.
    int value = 0;
    if (arc.ReadBool("highPriority", value)) highPriority = value != 0;
    if (arc.ReadBool("inUse", value)) inUse = value != 0;
    if (arc.ReadBool("deleted", value)) deleted = value != 0;
}

// ---- oCMsgDamage ---------------------------------------------------------------------------

namespace {
const char* const kDamageNames[] = {"EV_DAMAGE_ONCE", "EV_DAMAGE_PER_FRAME"};
// Shared by the writer and all the reading branches, so the entry name cannot differ between them.
constexpr const char* kDescriptorEntry = "damage_descriptor";

// Reads the descriptor entry when it holds exactly the image's size.
bool ReadDescriptorImage(zCArchiver& arc, uint8_t image[oTDamageDescriptor::IMAGE_SIZE]) {
    // Answers true only after the whole image has been filled. After false the image may be
    // untouched or partly written, so the caller must not use it.
    constexpr uint32_t size = oTDamageDescriptor::IMAGE_SIZE;
    if (!arc.InBinaryMode()) {
        // Text archives: the entry is its bytes in hexadecimal.
        zSTRING value;
        if (!arc.FindEntry(kDescriptorEntry, value)) return false;
        // Each byte takes two digits, so a 208-byte image needs 416 characters. An entry of 400
        // characters is refused and reported as 200 bytes.
        if (value.size() != 2 * size_t(size)) {
            zERR_FAULT(zSTRING("U: NPC: damage message: refused a damage descriptor of ") +
                       zSTRING(static_cast<int>(value.size() / 2)) + " bytes (expected 208)");
            return false;
        }
        for (uint32_t i = 0; i < size; ++i) {
            // The high digit comes first and both letter cases are accepted: "3F" gives 3 and 15,
            // and so 3 * 16 + 15 = 63. Any other character is marked with -1.
            int digits[2];
            for (int k = 0; k < 2; ++k) {
                const char c = value[2 * i + static_cast<uint32_t>(k)];
                digits[k] = c >= '0' && c <= '9'   ? c - '0'
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                   : -1;
            }
            // Stops at the first bad pair; the bytes decoded before it stay in the image, which is
            // why the answer has to be false.
            if (digits[0] < 0 || digits[1] < 0) {
                zERR_FAULT("U: NPC: damage message: refused a damage descriptor that is no hexadecimal image");
                return false;
            }
            image[i] = static_cast<uint8_t>(digits[0] * 16 + digits[1]);
        }
        return true;
    }
    // This archive kind can check an entry's length before it is taken, so the exact read is tried
    // first.
    if (auto* safe = zDYNAMIC_CAST<zCArchiverBinSafe>(&arc)) {
        if (safe->ReadRawExactly(kDescriptorEntry, image, size)) return true;
        // Some other length (or out of place): consume it, keep nothing.
        uint8_t scratch[oTDamageDescriptor::IMAGE_SIZE];
        arc.ReadRaw(kDescriptorEntry, scratch, size);
        zERR_FAULT("U: NPC: damage message: refused a damage descriptor entry that is not 208 bytes");
        return false;
    }
    // Plain binary entries carry no length: the image is the next 208 bytes.
    arc.ReadRaw(kDescriptorEntry, image, size);
    // With no length to compare, the archive's damage flag is the only sign that the read failed.
    return !arc.IsDamaged();
}
}  // namespace

oCMsgDamage::oCMsgDamage(TDamageSubType type, const oTDamageDescriptor& desc) : descriptor(desc) { subType = type; }

zSTRING oCMsgDamage::SubTypeName(int type) { return NameFrom(kDamageNames, type); }

void oCMsgDamage::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    // The descriptor is stored through its fixed-size image instead of its memory layout, so
    // changes to the class do not alter the archive as long as WriteImage and ReadImage keep their
    // form.
    uint8_t image[oTDamageDescriptor::IMAGE_SIZE];
    descriptor.WriteImage(image);
    arc.WriteRaw(kDescriptorEntry, image, sizeof(image));
}

void oCMsgDamage::ReadFromArchive(zCArchiver& arc) {
    oCNpcMessage::ReadFromArchive(arc);
    uint8_t image[oTDamageDescriptor::IMAGE_SIZE];
    // A refused image leaves the descriptor as it was; it is never filled from partial data.
    if (ReadDescriptorImage(arc, image)) descriptor.ReadImage(image);
}

// ---- oCMsgWeapon ---------------------------------------------------------------------------

namespace {
// Indexed by the weapon subtype, so a new subtype needs its name at the matching position.
const char* const kWeaponNames[] = {
    "EV_DRAWWEAPON",     "EV_DRAWWEAPON1",    "EV_DRAWWEAPON2",       "EV_REMOVEWEAPON", "EV_REMOVEWEAPON1",
    "EV_REMOVEWEAPON2",  "EV_CHOOSEWEAPON",   "EV_FORCEREMOVEWEAPON", "EV_ATTACK",       "EV_EQUIPBESTWEAPON",
    "EV_EQUIPBESTARMOR", "EV_UNEQUIPWEAPONS", "EV_UNEQUIPARMOR",      "EV_EQUIPARMOR"};
}

// Only the lowest bit of the flag counts: 1 and 3 allow fists, 0 and 2 do not.
oCMsgWeapon::oCMsgWeapon(TWeaponSubType type, int mode, int allowFistFlag)
    : targetMode(mode),
      allowFist((allowFistFlag & 1) != 0) {
    subType = type;
}

zSTRING oCMsgWeapon::SubTypeName(int type) { return NameFrom(kWeaponNames, type); }

void oCMsgWeapon::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    arc.WriteInt("targetMode", targetMode);
    // In properties mode targetMode is the only entry this class adds. The remaining flags are
    // written in the other modes.
    if (arc.InPropertiesMode()) return;
    arc.WriteBool("duringRun", duringRun);
    arc.WriteBool("initDone", initDone);
    arc.WriteBool("firstTime", firstTime);
}

void oCMsgWeapon::ReadFromArchive(zCArchiver& arc) {
    oCNpcMessage::ReadFromArchive(arc);
    arc.ReadInt("targetMode", targetMode);
    // Must test the same mode as the writer, or the reader would ask for entries that were never
    // written.
    if (arc.InPropertiesMode()) return;
    int value = 0;
    if (arc.ReadBool("duringRun", value)) duringRun = value != 0;
    if (arc.ReadBool("initDone", value)) initDone = value != 0;
    if (arc.ReadBool("firstTime", value)) firstTime = value != 0;
}

// ---- oCMsgMovement -------------------------------------------------------------------------

namespace {
// Indexed by the movement subtype; the order is part of the mapping and not a matter of taste.
const char* const kMovementNames[] = {"EV_ROBUSTTRACE", "EV_GOTOPOS",   "EV_GOTOVOB",   "EV_GOROUTE", "EV_TURN",
                                      "EV_TURNTOPOS",   "EV_TURNTOVOB", "EV_TURNAWAY",  "EV_JUMP",    "EV_SETWALKMODE",
                                      "EV_WHIRLAROUND", "EV_STANDUP",   "EV_CANSEENPC", "EV_STRAFE",  "EV_GOTOFP",
                                      "EV_DODGE",       "EV_BEAMTO",    "EV_ALIGNTOFP"};
}

oCMsgMovement::oCMsgMovement(TMovementSubType type, const zSTRING& name) : targetName(name) { subType = type; }

oCMsgMovement::oCMsgMovement(TMovementSubType type, zCVob* vob) : targetVob(vob) {
    subType = type;
    // The position is a snapshot taken when the message is created, and it does not follow the
    // object afterwards. With a null vob targetPos keeps its default.
    if (vob) targetPos = vob->GetWorldPos();
}

oCMsgMovement::oCMsgMovement(TMovementSubType type, const zVECTOR3& pos) : targetPos(pos) { subType = type; }

oCMsgMovement::oCMsgMovement(TMovementSubType type, int value) : targetMode(value) { subType = type; }

// The message owns its route, so a route handed to AssignRoute must not be deleted elsewhere.
oCMsgMovement::~oCMsgMovement() { delete route; }

void oCMsgMovement::AssignRoute(zCRoute* newRoute) {
    // Without this test, assigning the current route again would delete it and then keep the
    // dangling pointer. Passing null is allowed and just drops the old route.
    if (newRoute == route) return;
    delete route;
    route = newRoute;
}

zSTRING oCMsgMovement::SubTypeName(int type) { return NameFrom(kMovementNames, type); }

// These three subtypes aim at targetName, the entry they archive, and so refer to no object by
// name. All others answer targetVobName, which may simply be empty.
zSTRING oCMsgMovement::ReferencedVobName() {
    if (subType == EV_GOROUTE || subType == EV_GOTOFP || subType == EV_BEAMTO) return zSTRING();
    return targetVobName;
}

// The groups differ from those of the archive methods: EV_GOROUTE and EV_GOTOFP answer 2, while
// EV_BEAMTO, which is archived like them, answers 0. Subtypes that are not listed also answer 0.
int oCMsgMovement::TimingKind() {
    switch (subType) {
    case EV_GOTOPOS:
    case EV_GOTOVOB:
    case EV_GOROUTE:
    case EV_JUMP:
    case EV_WHIRLAROUND:
    case EV_STANDUP:
    case EV_GOTOFP: return 2;
    default: return 0;
    }
}

void oCMsgMovement::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    // Each subtype stores just the field it works with, and those under default, such as
    // EV_STANDUP or EV_DODGE, add nothing. A change to these groups has to be made in
    // ReadFromArchive as well.
    switch (subType) {
    case EV_GOROUTE:
    case EV_GOTOFP:
    case EV_BEAMTO: arc.WriteString("targetName", targetName); break;
    case EV_GOTOVOB:
    case EV_TURNTOVOB:
    case EV_TURNAWAY:
    case EV_WHIRLAROUND:
        // Properties mode keeps only the object's name; the other modes store the object entry
        // first and then the name.
        if (!arc.InPropertiesMode()) WriteVobEntry(arc, "targetVob", targetVob);
        arc.WriteString("targetVobName", targetVobName);
        break;
    case EV_GOTOPOS:
    case EV_TURNTOPOS:
    case EV_JUMP: arc.WriteVec3("targetPos", targetPos); break;
    case EV_TURN: arc.WriteFloat("angle", angle); break;
    case EV_SETWALKMODE: arc.WriteInt("targetMode", targetMode); break;
    default: break;
    }
}

void oCMsgMovement::ReadFromArchive(zCArchiver& arc) {
    // Read only right after creation: the route is dropped, not deleted.
    route = nullptr;
    targetVob.Clear();
    // The base part has to be read before the switch, because the entries that follow depend on
    // subType.
    oCNpcMessage::ReadFromArchive(arc);
    switch (subType) {
    case EV_GOROUTE:
    case EV_GOTOFP:
    case EV_BEAMTO: arc.ReadString("targetName", targetName); break;
    case EV_GOTOVOB:
    case EV_TURNTOVOB:
    case EV_TURNAWAY:
    case EV_WHIRLAROUND:
        // Skipped under the same condition as in the writer, so that the name is the next entry in
        // both modes.
        if (!arc.InPropertiesMode()) ReadVobEntry(arc, "targetVob", targetVob);
        arc.ReadString("targetVobName", targetVobName);
        break;
    case EV_GOTOPOS:
    case EV_TURNTOPOS:
    case EV_JUMP: arc.ReadVec3("targetPos", targetPos); break;
    case EV_TURN: arc.ReadFloat("angle", angle); break;
    case EV_SETWALKMODE: arc.ReadInt("targetMode", targetMode); break;
    default: break;
    }
}

// ---- oCMsgAttack ---------------------------------------------------------------------------

namespace {
// The last two slots, 10 and 11, are null, so SubTypeName gives an empty string for them as it
// does for numbers out of range.
const char* const kAttackNames[] = {"EV_ATTACKFORWARD", "EV_ATTACKLEFT", "EV_ATTACKRIGHT", "EV_ATTACKRUN",
                                    "EV_ATTACKFINISH",  "EV_PARADE",     "EV_AIMAT",       "EV_SHOOTAT",
                                    "EV_STOPAIM",       "EV_DEFEND",     nullptr,          nullptr};
}

// The parameters and the members come in different orders: the animation id is passed before the
// combo number.
oCMsgAttack::oCMsgAttack(TAttackSubType type, int animation, int comboNr) : combo(comboNr), aniId(animation) {
    subType = type;
}

oCMsgAttack::oCMsgAttack(TAttackSubType type, zCVob* target, float aim) : targetVob(target), aimTime(aim) {
    subType = type;
}

zSTRING oCMsgAttack::SubTypeName(int type) { return NameFrom(kAttackNames, type); }

void oCMsgAttack::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    arc.WriteInt("combo", combo);
    if (!arc.InPropertiesMode()) arc.WriteBool("enableNextHit", enableNextHit);
}

void oCMsgAttack::ReadFromArchive(zCArchiver& arc) {
    oCNpcMessage::ReadFromArchive(arc);
    arc.ReadInt("combo", combo);
    int value = 0;
    // The mode is tested first, so in properties mode ReadBool is not called at all and
    // enableNextHit keeps its value.
    if (!arc.InPropertiesMode() && arc.ReadBool("enableNextHit", value)) enableNextHit = value != 0;
}

// Sends neither the subtype nor the target. The animation goes out as its name because aniId is an
// index into the host's model, which the receiver looks up for itself.
void oCMsgAttack::Pack(zCBuffer& buffer, zCEventManager* manager) {
    PutInt(buffer, combo);
    // True is packed as -1, with all bits set. Unpack tests only the lowest bit, so -1 and 1 both
    // read as true.
    PutInt(buffer, enableNextHit ? -1 : 0);
    PutFloat(buffer, aimTime);
    // Stays empty when the host has no model or the model does not know aniId; the text is packed
    // all the same, so the layout does not change.
    zSTRING aniName;
    if (zCModel* model = HostModel(manager))
        if (const zCModelAni* ani = model->LookupAni(aniId)) aniName = ani->GetAniName();
    buffer.PutText(aniName);
}

void oCMsgAttack::Unpack(zCBuffer& buffer, zCEventManager* manager) {
    combo = GetInt(buffer);
    enableNextHit = (GetInt(buffer) & 1) != 0;
    aimTime = GetFloat(buffer);
    // The name is taken before the host is checked, so the buffer ends behind the message even
    // when the name cannot be used.
    const zSTRING aniName = buffer.GetText();
    // Without an NPC as host aniId is left alone. With an NPC, a missing model or an empty name
    // sets it to -1.
    if (!HostNpc(manager)) return;
    zCModel* model = HostModel(manager);
    aniId = model && !aniName.empty() ? model->ResolveAniName(aniName) : -1;
}

// ---- oCMsgUseItem --------------------------------------------------------------------------

void oCMsgUseItem::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    // The item is stored as an object entry in every mode and has no name entry beside it, unlike
    // the movement targets.
    WriteVobEntry(arc, "item", item);
}

void oCMsgUseItem::ReadFromArchive(zCArchiver& arc) {
    oCNpcMessage::ReadFromArchive(arc);
    // The handle is cleared first, so an archive without an item leaves the message without one.
    ReadVobEntry(arc, "item", item);
}

void oCMsgUseItem::Pack(zCBuffer& buffer, zCEventManager* /*manager*/) {
    // Only the item's id is packed, so the receiver must have an object with that id in its own
    // world.
    PutVobId(buffer, item);
    PutInt(buffer, phase);
}

void oCMsgUseItem::Unpack(zCBuffer& buffer, zCEventManager* manager) {
    GetVobId(buffer, manager, item);
    // The phase is read even when the item was not found, so a receiver can hold a phase together
    // with an empty item.
    phase = GetInt(buffer);
}

// ---- oCMsgState ----------------------------------------------------------------------------

namespace {
// Indexed by the state subtype, as with the other name tables.
const char* const kStateNames[] = {"EV_STARTSTATE", "EV_WAIT", "EV_SETNPCSTOSTATE", "EV_SETTIME",
                                   "EV_APPLYTIMEDOVERLAY"};
}

oCMsgState::oCMsgState(TStateSubType type, float milliseconds) : time(milliseconds) { subType = type; }

// The value always lands in hour, whatever the subtype; minute keeps its default and has to be set
// separately for EV_SETTIME.
oCMsgState::oCMsgState(TStateSubType type, int value) : hour(value) { subType = type; }

// The hour field doubles as the function number here, so its meaning depends on the subtype. Any
// nonzero endOld counts as true.
oCMsgState::oCMsgState(TStateSubType type, int function, int endOld, const zSTRING& waypoint)
    : hour(function),
      waypointName(waypoint),
      endOldState(endOld != 0) {
    subType = type;
}

zSTRING oCMsgState::SubTypeName(int type) { return NameFrom(kStateNames, type); }

// The time field is in milliseconds and the answer in seconds: a wait of 2500 gives 2.5.
// EV_APPLYTIMEDOVERLAY falls to the default of 3 seconds and does not use its time here.
float oCMsgState::MinimumDuration() {
    switch (subType) {
    case EV_WAIT: return time / 1000.0f;
    case EV_STARTSTATE:
    case EV_SETNPCSTOSTATE:
    case EV_SETTIME: return 0.0f;
    default: return 3.0f;
    }
}

void oCMsgState::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    // Two subtypes share the time entry and EV_SETTIME stores its hour and minute; the remaining
    // subtypes add no entries of their own.
    if (subType == EV_WAIT || subType == EV_APPLYTIMEDOVERLAY) {
        arc.WriteFloat("time", time);
    } else if (subType == EV_SETTIME) {
        arc.WriteInt("hour", hour);
        arc.WriteInt("minute", minute);
    }
}

void oCMsgState::ReadFromArchive(zCArchiver& arc) {
    oCNpcMessage::ReadFromArchive(arc);
    // Branches exactly as the writer does, on the subtype the base part has left in place.
    if (subType == EV_WAIT || subType == EV_APPLYTIMEDOVERLAY) {
        arc.ReadFloat("time", time);
    } else if (subType == EV_SETTIME) {
        arc.ReadInt("hour", hour);
        arc.ReadInt("minute", minute);
    }
}

// ---- oCMsgManipulate -----------------------------------------------------------------------

namespace {
// Indexed by the manipulate subtype. ReferencedVobName also relies on this order, since it tests a
// range of subtypes.
const char* const kManipulateNames[] = {"EV_TAKEVOB",
                                        "EV_DROPVOB",
                                        "EV_THROWVOB",
                                        "EV_EXCHANGE",
                                        "EV_USEMOB",
                                        "EV_USEITEM",
                                        "EV_INSERTINTERACTITEM",
                                        "EV_REMOVEINTERACTITEM",
                                        "EV_CREATEINTERACTITEM",
                                        "EV_DESTROYINTERACTITEM",
                                        "EV_PLACEINTERACTITEM",
                                        "EV_EXCHANGEINTERACTITEM",
                                        "EV_USEMOBWITHITEM",
                                        "EV_CALLSCRIPT",
                                        "EV_EQUIPITEM",
                                        "EV_USEITEMTOSTATE",
                                        "EV_TAKEMOB",
                                        "EV_DROPMOB"};

// Asked by both WriteToArchive and ReadFromArchive, so the two cannot disagree about which
// subtypes carry a scheme name. EV_TAKEVOB is left out because it stores an object name instead.
bool ManipulateWritesScheme(int type) {
    using M = oCMsgManipulate;
    switch (type) {
    case M::EV_DROPVOB:
    case M::EV_USEMOB:
    case M::EV_USEITEM:
    case M::EV_CALLSCRIPT:
    case M::EV_EQUIPITEM:
    case M::EV_USEITEMTOSTATE:
    case M::EV_TAKEMOB:
    case M::EV_DROPMOB: return true;
    default: return false;
    }
}
}  // namespace

oCMsgManipulate::oCMsgManipulate(TManipulateSubType type) { subType = type; }

oCMsgManipulate::oCMsgManipulate(TManipulateSubType type, zCVob* vob) : targetVob(vob) { subType = type; }

oCMsgManipulate::oCMsgManipulate(TManipulateSubType type, int state) : targetState(state) { subType = type; }

oCMsgManipulate::oCMsgManipulate(TManipulateSubType type, const zSTRING& scheme, int state)
    : schemeName(scheme),
      targetState(state) {
    subType = type;
}

oCMsgManipulate::oCMsgManipulate(TManipulateSubType type, zCVob* vob, int state) : targetVob(vob), targetState(state) {
    subType = type;
}

// This form takes a slot in place of a state, so targetState is set to 0 explicitly.
oCMsgManipulate::oCMsgManipulate(TManipulateSubType type, const zSTRING& scheme, const zSTRING& slot)
    : schemeName(scheme),
      slotName(slot),
      targetState(0) {
    subType = type;
}

zSTRING oCMsgManipulate::SubTypeName(int type) { return NameFrom(kManipulateNames, type); }

zSTRING oCMsgManipulate::ReferencedVobName() {
    // The range takes in EV_EQUIPITEM, EV_USEITEMTOSTATE, EV_TAKEMOB and EV_DROPMOB. A subtype
    // inserted between them would silently join the group.
    if (subType == EV_DROPVOB || subType == EV_USEMOB || subType == EV_USEITEM ||
        (subType >= EV_EQUIPITEM && subType <= EV_DROPMOB))
        return zSTRING();
    // EV_CALLSCRIPT ends up here although it archives a scheme name, so this test is not the same
    // as ManipulateWritesScheme.
    return targetVobName;
}

// The item subtypes are split: EV_USEITEM and EV_USEITEMTOSTATE answer 2, while EV_EQUIPITEM and
// the INTERACTITEM subtypes answer 0.
int oCMsgManipulate::TimingKind() {
    switch (subType) {
    case EV_TAKEVOB:
    case EV_DROPVOB:
    case EV_THROWVOB:
    case EV_USEMOB:
    case EV_USEITEM:
    case EV_USEITEMTOSTATE:
    case EV_TAKEMOB:
    case EV_DROPMOB: return 2;
    default: return 0;
    }
}

void oCMsgManipulate::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    if (subType == EV_TAKEVOB) {
        arc.WriteString("targetVobName", targetVobName);
    } else if (ManipulateWritesScheme(subType)) {
        arc.WriteString("schemeName", schemeName);
        // The state follows the scheme name for these two subtypes only; a third one would have to
        // be added to the reader too.
        if (subType == EV_USEMOB || subType == EV_USEITEMTOSTATE) arc.WriteInt("targetState", targetState);
    }
}

void oCMsgManipulate::ReadFromArchive(zCArchiver& arc) {
    oCNpcMessage::ReadFromArchive(arc);
    if (subType == EV_TAKEVOB) {
        arc.ReadString("targetVobName", targetVobName);
    } else if (ManipulateWritesScheme(subType)) {
        arc.ReadString("schemeName", schemeName);
        if (subType == EV_USEMOB || subType == EV_USEITEMTOSTATE) arc.ReadInt("targetState", targetState);
    }
}

void oCMsgManipulate::Pack(zCBuffer& buffer, zCEventManager* /*manager*/) {
    // The subtype is part of this packed form, in two bytes, whereas the attack and use-item
    // messages leave it out.
    PutWord(buffer, subType);
    buffer.PutText(schemeName);
    buffer.PutText(slotName);
    PutVobId(buffer, targetVob);
    PutInt(buffer, targetState);
    buffer.WriteValueBits(packedValue, 32);
}

void oCMsgManipulate::Unpack(zCBuffer& buffer, zCEventManager* manager) {
    // Overwrites the subtype the message was created with. The fields carry no tags, so they must
    // be taken in exactly the order Pack puts them.
    subType = GetWord(buffer);
    schemeName = buffer.GetText();
    slotName = buffer.GetText();
    // An id that cannot be resolved does not stop the read; the state and the packed value behind
    // it are still taken.
    GetVobId(buffer, manager, targetVob);
    targetState = GetInt(buffer);
    packedValue = buffer.ReadValueBits(32);
}

// ---- oCMsgConversation ---------------------------------------------------------------------

namespace {
// Slots 20 to 23 are null and give an empty name, although those numbers lie within the table.
const char* const kConversationNames[] = {"EV_PLAYANISOUND",
                                          "EV_PLAYANI",
                                          "EV_PLAYSOUND",
                                          "EV_LOOKAT",
                                          "EV_OUTPUT",
                                          "EV_OUTPUTSVM",
                                          "EV_CUTSCENE",
                                          "EV_WAITTILLEND",
                                          "EV_ASK",
                                          "EV_WAITFORQUESTION",
                                          "EV_STOPLOOKAT",
                                          "EV_STOPPOINTAT",
                                          "EV_POINTAT",
                                          "EV_QUICKLOOK",
                                          "EV_PLAYANI_NOOVERLAY",
                                          "EV_PLAYANI_FACE",
                                          "EV_PROCESSINFOS",
                                          "EV_STOPPROCESSINFOS",
                                          "EV_OUTPUTSVM_OVERLAY",
                                          "EV_SNDPLAY",
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr};

using C = oCMsgConversation;

// This test and the next two are each used by the writer and the reader. The sets overlap:
// EV_CUTSCENE stores both text and name, while EV_OUTPUT is in none of them and stores its number.
bool ConversationWritesText(int type) {
    return type == C::EV_PLAYANISOUND || type == C::EV_PLAYSOUND || type == C::EV_CUTSCENE;
}
bool ConversationWritesName(int type) {
    return type == C::EV_PLAYANISOUND || type == C::EV_PLAYANI || type == C::EV_PLAYSOUND || type == C::EV_OUTPUTSVM ||
           type == C::EV_CUTSCENE || type == C::EV_PLAYANI_FACE;
}
// No subtype here is also in ConversationWritesName. ReadFromArchive depends on that, because it
// copies the object name into name.
bool ConversationWritesVobName(int type) {
    return type == C::EV_LOOKAT || type == C::EV_WAITTILLEND || type == C::EV_POINTAT || type == C::EV_QUICKLOOK;
}
}  // namespace

oCMsgConversation::oCMsgConversation(TConversationSubType type) { subType = type; }

oCMsgConversation::oCMsgConversation(TConversationSubType type, const zSTRING& nameText) : name(nameText) {
    subType = type;
}

// The name is the first string and the text the second, the reverse of the order in which the
// members are initialised.
oCMsgConversation::oCMsgConversation(TConversationSubType type, const zSTRING& nameText, const zSTRING& textText)
    : text(textText),
      name(nameText) {
    subType = type;
}

oCMsgConversation::oCMsgConversation(TConversationSubType type, zCVob* vob) : targetVob(vob) { subType = type; }

// The value for paramB comes before the one for paramA: the arguments 1, 2 give paramB = 1 and
// paramA = 2.
oCMsgConversation::oCMsgConversation(TConversationSubType type, int b, int a, float time)
    : duration(time),
      paramA(a),
      paramB(b) {
    subType = type;
}

zSTRING oCMsgConversation::SubTypeName(int type) { return NameFrom(kConversationNames, type); }

// Closely named subtypes differ: EV_OUTPUTSVM_OVERLAY and EV_SNDPLAY3D are parallel, EV_OUTPUTSVM
// and EV_SNDPLAY are not.
bool oCMsgConversation::IsParallel() {
    switch (subType) {
    case EV_PLAYANISOUND:
    case EV_PLAYANI:
    case EV_PLAYSOUND:
    case EV_LOOKAT:
    case EV_POINTAT:
    case EV_QUICKLOOK:
    case EV_PLAYANI_FACE:
    case EV_PROCESSINFOS:
    case EV_OUTPUTSVM_OVERLAY:
    case EV_SNDPLAY3D: return true;
    default: return false;
    }
}

void oCMsgConversation::MarkDeleted() {
    if (subType == EV_PROCESSINFOS) {
        // Without a session no dialogue runs.
        oCDialogueManager* dialogues = ogame ? ogame->GetDialogueManager() : nullptr;
        // While the dialogue is still running the request is ignored and deleted stays as it was.
        // The caller has to ask again later, and must not assume the message is marked after this
        // call.
        if (dialogues && !dialogues->HasFinished()) return;
    }
    deleted = true;
}

// EV_QUICKLOOK answers 1 with the sounds and animations, not 3 with the other look and point
// subtypes.
int oCMsgConversation::TimingKind() {
    switch (subType) {
    case EV_PLAYANISOUND:
    case EV_PLAYANI:
    case EV_PLAYSOUND:
    case EV_QUICKLOOK: return 1;
    case EV_LOOKAT:
    case EV_STOPLOOKAT:
    case EV_STOPPOINTAT:
    case EV_POINTAT: return 3;
    case EV_OUTPUT:
    case EV_OUTPUTSVM:
    case EV_CUTSCENE:
    case EV_WAITTILLEND:
    case EV_ASK:
    case EV_WAITFORQUESTION: return 2;
    default: return 0;
    }
}

float oCMsgConversation::SoundOrTextSeconds() const {
    // The sound system reports milliseconds. Without a sound system the length is 0, which leads
    // to the estimate from the text below.
    const float seconds = g_soundSystem ? g_soundSystem->GetWaveLengthMs(name) / 1000.0f : 0.0f;
    if (seconds > 0.0f) return seconds;
    // One second plus one for every six characters: 30 characters give 30 / 6 + 1 = 6 seconds, and
    // an empty text gives 1.
    return static_cast<float>(text.size()) / 6.0f + 1.0f;
}

float oCMsgConversation::MinimumDuration() {
    switch (subType) {
    case EV_PLAYANISOUND:
    case EV_PLAYSOUND:
    case EV_SNDPLAY: return SoundOrTextSeconds();
    case EV_PLAYANI: {
        const auto* ani = zDYNAMIC_CAST<zCModelAni>(linkedObject);
        // Guards the division below against a frame rate of zero, and covers a message with no
        // animation linked, with a flat 3 seconds.
        if (!ani || ani->fps <= 0.0f) return 3.0f;
        // Frames divided by frames per second: 50 frames at 25 give 2 seconds. The cast keeps the
        // division from being done on whole numbers.
        return static_cast<float>(ani->GetNumFrames()) / ani->fps;
    }
    case EV_LOOKAT:
    case EV_CUTSCENE:
    case EV_POINTAT: return 1.0f;
    case EV_OUTPUT:
    case EV_OUTPUTSVM: return 2.0f;
    default: return 0.0f;
    }
}

void oCMsgConversation::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    // The tests are independent, so one subtype can store several entries; their order here is the
    // order in which they are read back.
    if (ConversationWritesText(subType)) arc.WriteString("text", text);
    if (ConversationWritesName(subType)) arc.WriteString("name", name);
    if (ConversationWritesVobName(subType)) arc.WriteString("targetVobName", targetVobName);
    if (subType == EV_OUTPUT) arc.WriteInt("number", number);
}

void oCMsgConversation::ReadFromArchive(zCArchiver& arc) {
    oCNpcMessage::ReadFromArchive(arc);
    if (ConversationWritesText(subType)) arc.ReadString("text", text);
    if (ConversationWritesName(subType)) {
        arc.ReadString("name", name);
        // Names are brought to upper case on reading, so an archive may hold them in any case.
        name.MakeUpperCase();
    }
    if (ConversationWritesVobName(subType)) {
        arc.ReadString("targetVobName", targetVobName);
        // These subtypes have no name entry, so the object name serves as name too. It is copied
        // as read, without the change to upper case made above.
        name = targetVobName;
    }
    if (subType == EV_OUTPUT) arc.ReadInt("number", number);
}

// ---- oCMsgMagic ----------------------------------------------------------------------------

namespace {
// Indexed by the magic subtype; eleven names, so numbers from 11 on give an empty string.
const char* const kMagicNames[] = {"EV_OPEN",      "EV_CLOSE",    "EV_MOVE",       "EV_INVEST",
                                   "EV_CAST",      "EV_SETLEVEL", "EV_SHOWSYMBOL", "EV_SETFRONTSPELL",
                                   "EV_CASTSPELL", "EV_READY",    "EV_UNREADY"};
}

oCMsgMagic::oCMsgMagic(TMagicSubType type) { subType = type; }

oCMsgMagic::oCMsgMagic(TMagicSubType type, int whatValue, int removeSymbolValue)
    : what(whatValue),
      removeSymbol(removeSymbolValue) {
    subType = type;
}

zSTRING oCMsgMagic::SubTypeName(int type) { return NameFrom(kMagicNames, type); }

void oCMsgMagic::WriteToArchive(zCArchiver& arc) {
    oCNpcMessage::WriteToArchive(arc);
    // Only these three fields are archived. The invested mana, the spell id and the target are
    // carried by the packed form alone.
    arc.WriteInt("what", what);
    arc.WriteInt("level", level);
    arc.WriteBool("removeSymbol", removeSymbol);
}

void oCMsgMagic::ReadFromArchive(zCArchiver& arc) {
    oCNpcMessage::ReadFromArchive(arc);
    arc.ReadInt("what", what);
    arc.ReadInt("level", level);
    // Read straight into the member without a temporary, as removeSymbol is kept as an int and not
    // as a bool.
    arc.ReadBool("removeSymbol", removeSymbol);
}

void oCMsgMagic::Pack(zCBuffer& buffer, zCEventManager* /*manager*/) {
    // The layout is fixed at 42 bytes: 2 for the subtype, 24 for six integers, 4 for the target's
    // id and 12 for the position.
    PutWord(buffer, subType);
    PutInt(buffer, what);
    PutInt(buffer, removeSymbol);
    PutInt(buffer, level);
    PutInt(buffer, manaInvested);
    PutInt(buffer, investParam);
    PutInt(buffer, spellId);
    PutVobId(buffer, targetVob);
    PutFloat(buffer, targetPos.x);
    PutFloat(buffer, targetPos.y);
    PutFloat(buffer, targetPos.z);
}

void oCMsgMagic::Unpack(zCBuffer& buffer, zCEventManager* manager) {
    // Must follow the order of Pack, where removeSymbol comes before level, unlike in the archive.
    // A swap would go unnoticed, since both are plain integers.
    subType = GetWord(buffer);
    what = GetInt(buffer);
    removeSymbol = GetInt(buffer);
    level = GetInt(buffer);
    manaInvested = GetInt(buffer);
    investParam = GetInt(buffer);
    spellId = GetInt(buffer);
    // The position is packed separately from the target, so it arrives even when the id finds no
    // object.
    GetVobId(buffer, manager, targetVob);
    targetPos.x = GetFloat(buffer);
    targetPos.y = GetFloat(buffer);
    targetPos.z = GetFloat(buffer);
}
