// zCMover: doors, gates, lifts and platforms. A trigger that moves along a
// list of keyframes (position and rotation) when activated, sends a trigger
// to its own target when it has opened and an untrigger when it has closed.
// Five behaviours say how activations drive it (toggle, trigger-controlled,
// open for a time, endless loop, single keys on zCEventMover messages).
//
// Motion: the key parameter actKeyframeF runs from key to key (integer part
// the current key, fraction the progress) at moveSpeed centimetres per
// millisecond along an approximated segment length, shaped by a speed curve
// and interpolated linearly or on a cubic curve through the neighbour keys.
#pragma once

#include "engine/world/zVobMisc.h"

#include <cstdint>
#include <vector>

class zCModel;
class zCSoundFX;

// The message that moves a single-keys mover to a key.
class zCEventMover : public zCEventMessage {
    zCLASS_DECLARATION(zCEventMover)
public:
    enum zTEventMoverSubType : uint16_t {
        zEVENT_GOTO_KEY_FIXED_DIRECTLY = 0,
        zEVENT_DISABLED = 1,
        zEVENT_GOTO_KEY_NEXT = 2,
        zEVENT_GOTO_KEY_PREV = 3,
    };
    zCEventMover() = default;
    zCEventMover(zTEventMoverSubType type, int key) : gotoFixedKeyframe(key) { subType = type; }

    bool IsNetworked() override { return true; }
    int CountSubTypes() override { return 4; }
    zSTRING SubTypeName(int type) override;

    int gotoFixedKeyframe = 0;
};

// One key: position (centimetres) and rotation; 28 bytes in archives.
struct zTMov3DKeyframe {
    zVECTOR3 pos{0, 0, 0};
    zQUATERNION quat{0, 0, 0, 1};
};

enum zTMoverState : int32_t {
    zMOVER_STATE_OPEN = 0,
    zMOVER_STATE_OPENING = 1,
    zMOVER_STATE_CLOSED = 2,
    zMOVER_STATE_CLOSING = 3,
};

enum zTMoverBehavior : int32_t {
    zMOVER_2STATE_TOGGLE = 0,
    zMOVER_2STATE_TRIGGER_CTRL = 1,
    zMOVER_2STATE_OPEN_TIME = 2,
    zMOVER_NSTATE_LOOP = 3,
    zMOVER_NSTATE_SINGLE_KEYS = 4,
};

enum zTPosLerpType : int32_t {
    zMOVER_LERP_LINEAR = 0,
    zMOVER_LERP_CURVE = 1
};

enum zTSpeedType : int32_t {
    zMOVER_SPEED_CONST = 0,
    zMOVER_SPEED_SLOW_START_END = 1,
    zMOVER_SPEED_SLOW_START = 2,
    zMOVER_SPEED_SLOW_END = 3,
    zMOVER_SPEED_SEG_SLOW_START_END = 4,
    zMOVER_SPEED_SEG_SLOW_START = 5,
    zMOVER_SPEED_SEG_SLOW_END = 6,
};

class zCMover : public zCTrigger {
    zCLASS_DECLARATION(zCMover)
public:
    // Sound slots of the mover's sounds.
    static constexpr int zMOVER_SOUND_SLOT = 1;
    static constexpr int zMOVER_MOVING_SOUND_SLOT = 2;

    zCMover();
    ~zCMover() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void OnTouch(zCVob* other) override;
    void OnDamage(zCVob* other, zCVob* source, float damage, int damageType, const zVECTOR3& hitLocation) override;
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    void OnFrame() override;
    bool AcceptsCollisionWith(zCVob* other) override;

    // A model visual makes the mover run in model mode: its animations do
    // the moving ("T_CLOSED_2_OPEN", "S_OPEN", ...), the vob stays in place.
    void SetVisual(zCVisual* newVisual) override;
    using zCVob::SetVisual;
    int GetModelAniMode() const { return modelAniMode; }
    zCModel* GetModel() const { return model; }

    void TriggerMover(zCVob* other);
    void StartOpening();
    void StartClosing();
    void Unlock(zCVob* other);

    // ---- motion ---------------------------------------------------------------------
    void StartMotion(float keyframe, float direction);
    void ReverseMotion();
    void UpdateMotion();
    void SetToKeyframe(float keyframe);
    void ApplyKeyframePose();

    // Replaces the key list.
    void SetKeyframes(const std::vector<zTMov3DKeyframe>& keys) { keyframes = keys; }
    const std::vector<zTMov3DKeyframe>& GetKeyframes() const { return keyframes; }
    // Makes the moving sound object from sfxMoving again.
    void RefreshMovingSound();

    zTMoverState GetMoverState() const { return static_cast<zTMoverState>(moverState); }
    float GetActKeyframeF() const { return actKeyframeF; }
    int GetActKeyframe() const { return actKeyframe; }
    int GetNextKeyframe() const { return nextKeyframe; }
    float GetAdvanceDir() const { return advanceDir; }
    float GetMoveSpeedUnit() const { return moveSpeedUnit; }
    int GetNumTriggerEvents() const { return numTriggerEvents; }
    float GetStayOpenTimeDest() const { return stayOpenTimeDest; }
    int GetMovingSoundHandle() const { return soundMovingHandle; }

    // ---- settings ---------------------------------------------------------------------
    float moveSpeed = 0.3f;
    float stayOpenTimeSec = 2.0f;
    float touchBlockerDamage = 0.0f;
    uint8_t moverLocked = 0;
    uint8_t autoLinkEnabled = 0;
    uint8_t autoRotate = 0;
    int32_t moverBehavior = zMOVER_2STATE_TOGGLE;
    int32_t posLerpType = zMOVER_LERP_CURVE;
    int32_t speedType = zMOVER_SPEED_SLOW_START_END;
    zSTRING sfxOpenStart, sfxOpenEnd, sfxMoving, sfxCloseStart, sfxCloseEnd, sfxLock, sfxUnlock, sfxUseLocked;

protected:
    void ResetRuntimeState();
    void Arrive();
    void PlaySound(const zSTRING& name);
    void StartMovingSound();
    void StopMovingSound();
    bool IsTwoState() const { return moverBehavior <= zMOVER_2STATE_OPEN_TIME && moverBehavior >= 0; }
    int WrapKey(int index) const;
    // Model mode: the animation that stands for the motion from the key.
    void StartModelAnimation(float keyframe, float direction);
    // Whether the model plays one of the two transitions (a missing one
    // counts as not playing).
    bool ModelPlaysTransition() const;
    void TakeModelFromVisual();
    // Whether a character stands where the mover's next step of `step` (a
    // change of the key parameter) along its segment would take it.
    bool ShutsOnACharacter(float step);

    std::vector<zTMov3DKeyframe> keyframes;
    zVECTOR3 actKeyPosDelta{0, 0, 0};
    float actKeyframeF = 0.0f;
    int32_t actKeyframe = 0;
    int32_t nextKeyframe = 0;
    float moveSpeedUnit = 0.0f;
    float advanceDir = 0.0f;
    int32_t moverState = zMOVER_STATE_CLOSED;
    int32_t numTriggerEvents = 0;
    float stayOpenTimeDest = 0.0f;
    int soundMovingHandle = 0;
    zCSoundFX* soundMoving = nullptr;
    zCModel* model = nullptr;  // the visual while it is a model; not counted
    int32_t modelAniMode = 0;  // 1: the model's animations do the moving

    // (needed by world)
public:
    int IsAutoLinkMover() const override { return autoLinkEnabled ? 1 : 0; }
};
