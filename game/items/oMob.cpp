/*
 * Implements a focusable world object whose hit points, damage, flags and sound material share one
 * packed word. Names for focus, owner and guild are stored as text and resolved against the game
 * script into indices or values, which the ownership and name queries then use. Archiving writes
 * the text, never the resolved numbers, so reading has to resolve them again. Destroy runs once,
 * guarded by a bit in the same word, which a savegame carries along.
 */
#include "game/items/oMob.h"

#include "engine/audio/zSoundMan.h"
#include "engine/foundation/zArchiver.h"
#include "engine/mesh/zModel.h"
#include "engine/sky/zParticle.h"
#include "engine/spatial/zCollisionObject.h"
#include "engine/world/zWorld.h"
#include "game/session/oGame.h"

#include <algorithm>

zCLASS_DEFINITION(oCMOB, oCVob, 0, 2)

const char* const oCMOB::kSoundMaterialChoices = "WOOD;STONE;METAL;LEATHER;CLAY;GLAS";
const char* const oCMOB::kFocusNamePrefix = "MOBNAME_";

namespace {

// Null while there is no game; lookups then give -1 or an empty string.
zCScriptParser* GameParser() { return ogame ? &ogame->GetGameParser() : nullptr; }

}  // namespace

oCMOB::oCMOB() {
    SetShowVisual(true);
    vobType = zVOB_TYPE_MOB;
    SelectCollObjectKind(&zCCollObjectComplex::kind);
}

// ---- focus name, owner, material -------------------------------------------------------------

zSTRING oCMOB::FocusSymbolName(const zSTRING& storedName) {
    // "Old Chest-1" becomes "MOBNAME_OLD_CHEST_1".
    zSTRING name = storedName;
    if (name.find(kFocusNamePrefix) == zSTRING::npos) name = zSTRING(kFocusNamePrefix) + name;
    name.MakeUpperCase();
    // The signed cast makes bytes above 127 negative, so one comparison with 32 catches them
    // together with blanks and control characters.
    for (char& c : name)
        if (static_cast<signed char>(c) <= 32 || c == '-') c = '_';
    return name;
}

int oCMOB::SetFocusName(const zSTRING& name) {
    zCScriptParser* parser = GameParser();
    const zSTRING upper = name.Upper();
    focusNameIndex = parser ? parser->FindSymbolIndex(upper) : -1;
    return focusNameIndex;
}

zSTRING oCMOB::GetFocusName() {
    zCScriptParser* parser = GameParser();
    // The text is fetched from the symbol on each call; only the index is kept.
    if (!parser || focusNameIndex < 0) return zSTRING();
    const zCScriptSymbol* symbol = parser->GetSymbolByIndex(focusNameIndex);
    if (!symbol) return zSTRING();
    zSTRING value;
    symbol->GetStringValue(value, 0);
    return value;
}

void oCMOB::SetOwner(const zSTRING& ownerName, const zSTRING& guildName) {
    owner = ownerName;
    ownerGuild = guildName;
    ResolveOwner();
}

void oCMOB::ResolveOwner() {
    zCScriptParser* parser = GameParser();
    // Both results start at -1, so a name that does not resolve leaves no earlier owner behind.
    // The owner becomes a symbol index, the guild the integer value of its symbol.
    ownerIndex = -1;
    ownerGuildValue = -1;
    if (!parser) return;
    if (!owner.IsEmpty()) ownerIndex = parser->FindSymbolIndex(owner);
    if (ownerGuild.IsEmpty()) return;
    if (const zCScriptSymbol* guild = parser->FindSymbol(ownerGuild)) guild->GetIntValue(ownerGuildValue, 0);
}

// The test for 0 or more keeps an unresolved owner from matching a caller that passes -1.
bool oCMOB::IsOwnedByNpc(int instanceIndex) { return ownerIndex >= 0 && ownerIndex == instanceIndex; }

bool oCMOB::IsOwnedByGuild(int guild) { return ownerGuildValue >= 0 && ownerGuildValue == guild; }

void oCMOB::SetSoundMaterial(int material) {
    // Clears bits 28 to 30 and puts the low three bits of the material there: METAL (2) gives
    // 0x20000000. The mask keeps a larger value from spilling into bit 31.
    mobFlags = (mobFlags & ~(7u << 28)) | ((static_cast<uint32_t>(material) & 7u) << 28);
}

int oCMOB::GetSoundMaterial() { return static_cast<int>((mobFlags >> 28) & 7u); }

void oCMOB::QueryHitMaterial(int& kind, int& material) {
    kind = 2;
    material = GetSoundMaterial();
}

// ---- visual, collision ------------------------------------------------------------------------

zCModel* oCMOB::GetModel() {
    zCVisual* shown = GetVisual();
    // The class descriptor must be exactly that of zCModel; a visual of a derived class gives
    // null.
    return shown && shown->GetClassDescriptor() == zCModel::GetStaticClassDef() ? static_cast<zCModel*>(shown)
                                                                                : nullptr;
}

zSTRING oCMOB::GetSchemeName() {
    zCVisual* shown = GetVisual();
    if (!shown) return zSTRING();
    const zSTRING name = shown->GetVisualName();
    const size_t cut = name.find('_');
    return cut == zSTRING::npos ? zSTRING() : zSTRING(name.substr(0, cut));
}

void oCMOB::SetVisual(zCVisual* newVisual) {
    oCVob::SetVisual(newVisual);
    // Selected again after the base call, so the complex collision kind from the constructor holds
    // for each new visual.
    SelectCollObjectKind(&zCCollObjectComplex::kind);
}

bool oCMOB::AcceptsCollisionWith(zCVob* other) {
    return std::find(ignoredVobs.begin(), ignoredVobs.end(), other) == ignoredVobs.end();
}

void oCMOB::AddIgnoredVob(zCVob* vob) {
    // AcceptsCollisionWith doubles as the duplicate test. The list keeps bare pointers that are
    // only compared, so a vob should be taken out before it is deleted, or its address could later
    // match another object.
    if (vob && AcceptsCollisionWith(vob)) ignoredVobs.push_back(vob);
}

void oCMOB::RemoveIgnoredVob(zCVob* vob) {
    ignoredVobs.erase(std::remove(ignoredVobs.begin(), ignoredVobs.end(), vob), ignoredVobs.end());
}

// ---- destruction --------------------------------------------------------------------------------

void oCMOB::Destroy() {
    if (IsDestroyed()) return;
    if (zsndMan) zsndMan->startDestroySound(this, GetSoundMaterial());
    if (zCWorld* world = GetHomeWorld()) {
        auto* dust = new zCVob();
        // The dust is only a carrier for the effect: nothing collides with it and it is kept out
        // of archives.
        dust->SetCollDet(false);
        dust->SetDontWriteIntoArchive(true);
        dust->SetWorldPos(GetWorldPos());
        auto* effect = new zCParticleFX();
        dust->SetVisual(effect);
        if (effect->AssignEmitterByName("PFX_MOBDESTROY", 1) && effect->GetEmitter()) {
            // The mesh name has to be set before ConvertScriptFields, which works on the emitter's
            // fields, and both come before the first particles.
            effect->GetEmitter()->shapeMeshName = "OC_MOB_CHEST_LARGE.3DS";
            effect->GetEmitter()->ConvertScriptFields();
            effect->EmitParticles();
        }
        effect->Release();
        world->InsertVob(dust);
        dust->Release();
    }
    // Set before the visual changes or the object leaves the world, so code reached from there
    // already finds it destroyed.
    SetFlag(MOB_FLAG_DESTROYED, true);
    if (!visualDestroyed.IsEmpty()) {
        SetVisual(visualDestroyed);
        RefreshBBoxFromVisual();
    } else if (GetHomeWorld()) {
        LeaveWorld();
    }
}

// ---- archive --------------------------------------------------------------------------------------

void oCMOB::WriteToArchive(zCArchiver& arc) {
    oCVob::WriteToArchive(arc);
    arc.WriteGroupBegin("MOB");
    arc.WriteString("focusName", focusName);
    arc.WriteInt("hitpoints", GetHitpoints());
    arc.WriteInt("damage", GetDamage());
    arc.WriteBool("moveable", IsMoveable() ? 1 : 0);
    arc.WriteBool("takeable", IsTakeable() ? 1 : 0);
    arc.WriteBool("focusOverride", GetFocusOverride() ? 1 : 0);
    arc.WriteEnum("soundMaterial", kSoundMaterialChoices, GetSoundMaterial());
    arc.WriteString("visualDestroyed", visualDestroyed);
    arc.WriteString("owner", owner);
    arc.WriteString("ownerGuild", ownerGuild);
    arc.WriteGroupEnd("MOB");
    // ReadFromArchive tests the same condition; the two must change together or the entries no
    // longer line up.
    if (!arc.InProperties()) arc.WriteBool("isDestroyed", IsDestroyed() ? 1 : 0);
}

void oCMOB::ReadFromArchive(zCArchiver& arc) {
    oCVob::ReadFromArchive(arc);
    arc.ReadString("focusName", focusName);
    int value = GetHitpoints();
    // The setters keep 12 signed bits, a range of -2048 to 2047: a stored 3000 reads back as
    // -1096. An entry that cannot be read leaves the field as it was.
    if (arc.ReadInt("hitpoints", value)) SetHitpoints(value);
    value = GetDamage();
    if (arc.ReadInt("damage", value)) SetDamage(value);
    if (arc.ReadBool("moveable", value)) SetFlag(MOB_FLAG_MOVEABLE, value & 1);
    if (arc.ReadBool("takeable", value)) SetFlag(MOB_FLAG_TAKEABLE, value & 1);
    if (arc.ReadBool("focusOverride", value)) SetFlag(MOB_FLAG_FOCUSOVERRIDE, value & 1);
    if (arc.ReadEnum("soundMaterial", value)) SetSoundMaterial(value);
    arc.ReadString("visualDestroyed", visualDestroyed);
    arc.ReadString("owner", owner);
    arc.ReadString("ownerGuild", ownerGuild);
    if (!arc.InProperties()) {
        if (arc.ReadBool("isDestroyed", value)) SetFlag(MOB_FLAG_DESTROYED, value & 1);
        // Has to follow the reads of owner and ownerGuild, since it resolves the names just
        // loaded.
        ResolveOwner();
    }
    // Only the index comes from the converted name; focusName keeps the text as read, so it is
    // written back unchanged.
    if (!focusName.IsEmpty()) SetFocusName(FocusSymbolName(focusName));
}
