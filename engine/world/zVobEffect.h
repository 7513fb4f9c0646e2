// The effect-object base and the stair marker. zCEffect is the common base
// of the world's small effect objects; zCVobStair marks a staircase for the
// character collision and the movement of characters, which recognise it by
// its class. Neither has behaviour of its own.
#pragma once

#include "engine/foundation/zColor.h"
#include "engine/foundation/zString.h"
#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"

#include <cstdint>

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
    // Draws the named set around the object through the active camera; 1
    // when a set of that name exists.
    int Render(zTRenderContext& renderContext) override;

private:
    zCObject* lensFlare = nullptr;  // not owned
    zSTRING lensFlareName;
};

// Shakes the active camera when triggered or untriggered.
class zCEarthquake : public zCEffect {
    zCLASS_DECLARATION(zCEarthquake)
public:
    zCEarthquake();
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override { OnTrigger(source, instigator); }

    float radiusSquared = 40000.0f;  // cm^2: a radius of 200 cm
    float durationMillis = 5000.0f;
    zVECTOR3 amplitudeCM{2, 30, 2};
};

// Starts and stops a particle effect as its visual on trigger and untrigger,
// optionally when the world has been read.
class zCPFXControler : public zCEffect {
    zCLASS_DECLARATION(zCPFXControler)
public:
    zCPFXControler() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void OnWorldLoaded() override;

    zSTRING pfxName;
    bool killVobWhenDone = true;
    bool pfxStartOn = true;
};

// The state of one screen effect; also its 48-byte savegame form.
struct zTScreenFXEffect {
    static constexpr int kRecordSize = 48;
    float weight = 0.0f;
    float velocity = 0.0f;  // weight per millisecond
    zRGBA color{0, 0, 0, 255};
    float parameter = 0.0f;  // field-of-view morph: target horizontal degrees
    int32_t active = 0;
    zSTRING textureName;  // blend only
    float textureSpeed = 0.0f;
    int32_t blendFunc = 2;

    void Pack(uint8_t out[kRecordSize]) const;
    // The 20 reserved bytes of the texture name are ignored.
    void Unpack(const uint8_t in[kRecordSize]);
};

class zCEventScreenFX : public zCEventMessage {
    zCLASS_DECLARATION(zCEventScreenFX)
public:
    enum zTEventScreenFXSubType : uint16_t {
        zEVENT_BLEND_FADE_IN = 0,
        zEVENT_BLEND_FADE_OUT = 1,
        zEVENT_CINEMA_FADE_IN = 2,
        zEVENT_CINEMA_FADE_OUT = 3,
        zEVENT_FOV_MORPH = 4,
    };
    zCEventScreenFX() = default;
    zCEventScreenFX(zTEventScreenFXSubType type, float durationSec, const zRGBA& fxColor, float fov)
        : duration(durationSec),
          color(fxColor),
          fovDeg(fov) {
        subType = type;
    }
    int CountSubTypes() override { return 5; }
    zSTRING SubTypeName(int type) override;
    int TimingKind() override { return duration > 0.0f ? 1 : 0; }
    float MinimumDuration() override { return duration; }
    void Pack(zCBuffer& buffer, zCEventManager* manager) override;
    void Unpack(zCBuffer& buffer, zCEventManager* manager) override;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    float duration = 2.0f;  // seconds
    zRGBA color{0, 0, 0, 255};
    float fovDeg = 0.0f;
};

// Fades the picture to or from a colour, fades cinema bars and morphs the
// camera's field of view, once per frame on the active camera.
class zCVobScreenFX : public zCEffect {
    zCLASS_DECLARATION(zCVobScreenFX)
public:
    zCVobScreenFX() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    void OnFrame() override;
    void StartEffect(float durationSec, const zRGBA& color, int reverse, zTScreenFXEffect& effect);

    zTScreenFXEffect blend;
    zTScreenFXEffect cinema;
    zTScreenFXEffect fovMorph;
    float fovSaved[2] = {0, 0};
    float fovSaved1st[2] = {0, 0};

private:
    static float SpeedFor(float durationSec);
    void Wake();
};
