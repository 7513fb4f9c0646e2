// The effect-object base and the stair marker. zCEffect is the common base
// of the world's small effect objects; zCVobStair marks a staircase for the
// character collision and the movement of characters, which recognise it by
// its class. Neither has behaviour of its own.
#pragma once

#include "engine/world/zVob.h"

class zCEffect : public zCVob {
    zCLASS_DECLARATION(zCEffect)
public:
    zCEffect() = default;
};

class zCVobStair : public zCVob {
    zCLASS_DECLARATION(zCVobStair)
public:
    zCVobStair() = default;
};

class zCSoundFX;

// Damages every object that touches it: once on contact and, with a repeat
// delay, again while the contact lasts.
class zCTouchDamage : public zCEffect {
    zCLASS_DECLARATION(zCTouchDamage)
public:
    enum zTDamageCollType : int32_t {
        zDAMAGE_COLL_NONE = 0,
        zDAMAGE_COLL_BOX = 1,
        zDAMAGE_COLL_POINT = 2
    };

    zCTouchDamage();
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTouch(zCVob* other) override;
    void OnUntouch(zCVob* other) override;
    void OnTimer() override;
    void SetVisual(zCVisual* newVisual) override;
    using zCVob::SetVisual;
    // The name of damage-type bit `index`, null past the last.
    virtual const char* DamageTypeChoices(int index) const { return index == 0 ? "damageTypeDefault" : nullptr; }

    bool TestTouch(zCVob* other) const;

    float damage = 0.0f;
    int32_t damageType = 1;  // bit set
    float damageRepeatDelaySec = 0.0f;
    float damageVolDownScale = 1.0f;
    int32_t damageCollType = zDAMAGE_COLL_BOX;

protected:
    void ApplyTouchSettings();
    void Hit(zCVob* other);
};

// Plays the first animation of its animated visual and a touch sound when a
// moving object bumps into it.
class zCTouchAnimate : public zCEffect {
    zCLASS_DECLARATION(zCTouchAnimate)
public:
    zCTouchAnimate();
    ~zCTouchAnimate() override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTouch(zCVob* other) override;
    void OnUntouch(zCVob* other) override;
    void OnFrame() override;
    void SetVisual(zCVisual* newVisual) override;
    using zCVob::SetVisual;
    // The base name of the visual's name (no folder, no extension).
    virtual zSTRING GetTouchSoundName() const;
    void StartTouchAnimation();

protected:
    void ApplyTouchSettings();
    zCSoundFX* touchSound = nullptr;  // owned reference
};

class zCTouchAnimateSound : public zCTouchAnimate {
    zCLASS_DECLARATION(zCTouchAnimateSound)
public:
    zCTouchAnimateSound() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    zSTRING GetTouchSoundName() const override { return sfxTouch; }

    zSTRING sfxTouch;
};

// Plays the first animation of its visual from the start or when triggered.
class zCVobAnimate : public zCEffect {
    zCLASS_DECLARATION(zCVobAnimate)
public:
    zCVobAnimate();
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void SetVisual(zCVisual* newVisual) override;
    using zCVob::SetVisual;

    bool startOn = true;
    bool isRunning = false;

private:
    void Start();
};

// Draws a named lens-flare set at its position. The sets belong to the
// renderer's lens-flare registry; the object keeps the set's name.
class zCVobLensFlare : public zCEffect {
    zCLASS_DECLARATION(zCVobLensFlare)
public:
    zCVobLensFlare();
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // The set of that name among the lens-flare objects (null: none).
    void SetLensFlareName(const zSTRING& name);
    zCObject* GetLensFlare() const { return lensFlare; }
    const zSTRING& GetLensFlareName() const { return lensFlareName; }

private:
    zCObject* lensFlare = nullptr;  // not owned
    zSTRING lensFlareName;
};
