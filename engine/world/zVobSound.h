// Sound objects: zones that play a sound at their own position while the
// camera is inside their box, looping, once, or again after random pauses;
// switched by triggers, damped by the level between them and the camera, with
// a sphere or an ellipsoid as their volume. The daytime kind plays its sound
// within a window of the day and a second sound outside it.
#pragma once

#include "engine/foundation/zString.h"
#include "engine/world/zZone.h"

#include <cstdint>
#include <vector>

class zCSoundFX;

class zCVobSound : public zCZone {
    zCLASS_DECLARATION(zCVobSound)
public:
    enum zTSoundMode : int32_t {
        zSND_MODE_LOOPING = 0,
        zSND_MODE_ONCE = 1,
        zSND_MODE_RANDOM = 2
    };
    enum zTSoundVolType : int32_t {
        zSND_VOLTYPE_SPHERE = 0,
        zSND_VOLTYPE_ELLIPSOID = 1
    };

    zCVobSound();
    ~zCVobSound() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void FinishMovementPhase() override;
    void OnLeaveWorld(zCWorld* world) override;
    void ApplyZoneBlend(const std::vector<zCZone*>& active, const std::vector<zCZone*>& left, zCWorld* world) override;
    zSTRING DebugInfo() const override;

    // Repetition and the 3D update, the volume scaled by factor.
    virtual void UpdateSound(float factor);
    // Starts the sound; immediate loads it first, else it is queued and a
    // later frame starts it.
    void StartSound(int immediate);
    void StopSound();
    // 0..1: moves linearly from the last test's result to the new one over
    // the 1000 ms after each test of the level between the sound and the
    // camera.
    float GetObstruction();
    float GetVolume() const;

    // Sets the name and loads the sound effect (a file when the name holds a
    // ".", else a sound script instance).
    void SetSound(const zSTRING& name);
    zCSoundFX* GetSoundFX() const { return soundFX; }
    int GetSoundHandle() const { return soundHandle; }
    bool IsPlaying() const { return playing; }
    bool IsAllowedToRun() const { return allowedToRun; }
    bool IsStartPending() const { return startPending; }

    zSTRING sndName;
    float sndRadius = 1500.0f;
    int32_t sndMode = zSND_MODE_LOOPING;
    float sndRandDelay = 5.0f;  // seconds
    float sndRandDelayVar = 2.0f;  // seconds
    float sndVolume = 100.0f;  // percent
    float sndConeAngle = 0.0f;
    uint8_t sndStartOn : 1;
    uint8_t playing : 1;
    uint8_t sndAmbient3D : 1;
    uint8_t sndObstruction : 1;
    uint8_t sndVolType : 1;
    uint8_t allowedToRun : 1;
    uint8_t startPending : 1;

protected:
    static zCSoundFX* CreateSoundFX(const zSTRING& name);

    zCSoundFX* soundFX = nullptr;  // owned reference
    int soundHandle = 0;
    float nextStartTime = 0.0f;  // ms of the frame timer's total time
    float obstructionPrev = -1.0f;
    float obstruction = -1.0f;
    float timeToNextTest = -1.0f;  // ms
};

class zCVobSoundDaytime : public zCVobSound {
    zCLASS_DECLARATION(zCVobSoundDaytime)
public:
    zCVobSoundDaytime() = default;
    ~zCVobSoundDaytime() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    const zCClassDef* ZoneFamilyClass() const override;
    zSTRING DebugInfo() const override;
    void UpdateSound(float factor) override;

    // Which window the hour falls in and the play fraction t within it.
    // Returns whether a sound plays; segment 0 first window, 1 second.
    bool ComputeWindow(float hour, int& segment, float& t) const;

    float sndStartTime = 0.0f;  // hours 0..24
    float sndEndTime = 0.0f;
    zSTRING sndName2;
    int GetSegment() const { return segment; }

private:
    zCSoundFX* soundFX2 = nullptr;  // owned reference: the effect not in use
    int segment = 0;
};
