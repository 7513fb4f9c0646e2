// oCMOB: the static game object a character can take into focus: a piece of
// scenery with a displayed name, hit points, an owner, a sound material and
// an effect when it is destroyed. Every interactive object derives from it.
#pragma once

#include "game/session/oVob.h"

#include <cstdint>
#include <vector>

class zCModel;

class oCMOB : public oCVob {
    zCLASS_DECLARATION(oCMOB)
public:
    // The packed flag word, from bit 0: hit points (12 bits, signed), damage
    // (12 bits, signed), destroyed, moveable, takeable, focus override (one
    // bit each) and the sound material (3 bits). The focus code reads the
    // destroyed bit as "no focus" and the override bit as "a target of
    // ranged and magic focus"; a carried object reads bits 12..23 as the
    // damage it does when thrown.
    static constexpr uint32_t MOB_FLAG_DESTROYED = 1u << 24;
    static constexpr uint32_t MOB_FLAG_NOFOCUS = MOB_FLAG_DESTROYED;
    static constexpr uint32_t MOB_FLAG_MOVEABLE = 1u << 25;
    static constexpr uint32_t MOB_FLAG_TAKEABLE = 1u << 26;
    static constexpr uint32_t MOB_FLAG_FOCUSOVERRIDE = 1u << 27;
    static constexpr uint32_t MOB_FLAG_TARGET = MOB_FLAG_FOCUSOVERRIDE;

    enum : int {
        SOUND_WOOD = 0,
        SOUND_STONE,
        SOUND_METAL,
        SOUND_LEATHER,
        SOUND_CLAY,
        SOUND_GLAS
    };
    static const char* const kSoundMaterialChoices;  // "WOOD;STONE;METAL;LEATHER;CLAY;GLAS"
    static const char* const kFocusNamePrefix;  // "MOBNAME_"

    oCMOB();
    ~oCMOB() override = default;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    bool AcceptsCollisionWith(zCVob* other) override;
    using oCVob::SetVisual;
    void SetVisual(zCVisual* newVisual) override;
    bool IsOwnedByGuild(int guild) override;
    bool IsOwnedByNpc(int instanceIndex) override;
    // Kind 2 and the sound material (the sound manager's pair).
    void QueryHitMaterial(int& kind, int& material) override;
    void GetSoundKindAndMaterial(int& kind, int& material) { QueryHitMaterial(kind, material); }
    void SetSoundMaterial(int material) override;
    int GetSoundMaterial() override;

    // The index of the game script's symbol of that name (upper case), kept
    // as the displayed name; -1 when the script lacks it.
    virtual int SetFocusName(const zSTRING& name);
    // The string value of the kept symbol; empty without one.
    virtual zSTRING GetFocusName();
    virtual zCModel* GetModel();
    // The part of the visual's name before its first "_" (empty without).
    virtual zSTRING GetSchemeName();
    // The destruction: sound, dust effect, then the destroyed visual or
    // leaving the world. Once only.
    virtual void Destroy();

    // The script constant a stored focus name stands for: "MOBNAME_" in
    // front unless the name holds it already, upper case, blanks, control
    // characters, bytes above 127 and "-" turned into "_".
    static zSTRING FocusSymbolName(const zSTRING& storedName);

    // ---- fields -------------------------------------------------------------------
    uint32_t GetMobFlags() const { return mobFlags; }
    void SetMobFlags(uint32_t flags) { mobFlags = flags; }
    int GetHitpoints() const { return static_cast<int32_t>(mobFlags << 20) >> 20; }
    void SetHitpoints(int value) { mobFlags = (mobFlags & ~0xFFFu) | (static_cast<uint32_t>(value) & 0xFFFu); }
    int GetDamage() const { return static_cast<int32_t>(mobFlags << 8) >> 20; }
    void SetDamage(int value) { mobFlags = (mobFlags & ~0xFFF000u) | ((static_cast<uint32_t>(value) & 0xFFFu) << 12); }
    int GetThrowDamage() const { return GetDamage(); }
    bool IsDestroyed() const { return (mobFlags & MOB_FLAG_DESTROYED) != 0; }
    bool IsMoveable() const { return (mobFlags & MOB_FLAG_MOVEABLE) != 0; }
    bool IsTakeable() const { return (mobFlags & MOB_FLAG_TAKEABLE) != 0; }
    bool GetFocusOverride() const { return (mobFlags & MOB_FLAG_FOCUSOVERRIDE) != 0; }
    void SetFlag(uint32_t flag, bool on) { mobFlags = on ? (mobFlags | flag) : (mobFlags & ~flag); }

    const zSTRING& GetStoredFocusName() const { return focusName; }
    void SetStoredFocusName(const zSTRING& name) { focusName = name; }
    int GetFocusNameIndex() const { return focusNameIndex; }
    const zSTRING& GetVisualDestroyed() const { return visualDestroyed; }
    void SetVisualDestroyed(const zSTRING& name) { visualDestroyed = name; }
    const zSTRING& GetOwner() const { return owner; }
    const zSTRING& GetOwnerGuild() const { return ownerGuild; }
    // Stores the names and resolves them in the game script.
    void SetOwner(const zSTRING& ownerName, const zSTRING& guildName);
    int GetOwnerIndex() const { return ownerIndex; }
    int GetOwnerGuildValue() const { return ownerGuildValue; }

    // Objects this one does not collide with (no references).
    void AddIgnoredVob(zCVob* vob);
    void RemoveIgnoredVob(zCVob* vob);
    const std::vector<zCVob*>& GetIgnoredVobs() const { return ignoredVobs; }

protected:
    void ResolveOwner();

private:
    zSTRING focusName;
    uint32_t mobFlags = 10;  // hit points 10, the rest 0 (WOOD)
    zSTRING visualDestroyed;
    zSTRING owner;
    zSTRING ownerGuild;
    int ownerIndex = -1;
    int ownerGuildValue = -1;
    int focusNameIndex = -1;
    std::vector<zCVob*> ignoredVobs;
};
