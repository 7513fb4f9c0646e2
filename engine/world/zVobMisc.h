// Triggers: invisible vobs that turn touches, damage and trigger events into
// trigger and untrigger events for the vobs named by their target.
//
// zCTriggerBase forwards what it receives unfiltered; zCTrigger is the
// configurable trigger of the level editor (who may activate it, how often,
// with which wait and delay) and the base of movers, trigger lists and the
// game's own triggers. zCEventCommon switches triggers on and off.
#pragma once

#include "engine/world/zEventManager.h"
#include "engine/world/zVob.h"

#include <cstdint>

class zCArchiver;

// The message that switches triggers on and off (subtype: zTEventCommonSubType).
class zCEventCommon : public zCEventMessage {
    zCLASS_DECLARATION(zCEventCommon)
public:
    enum zTEventCommonSubType : uint16_t {
        zEVENT_ENABLE = 0,
        zEVENT_DISABLE = 1,
        zEVENT_TOGGLE_ENABLED = 2,
        zEVENT_RESET = 3,
    };
    zCEventCommon() = default;
    explicit zCEventCommon(zTEventCommonSubType type) { subType = type; }

    bool IsNetworked() override { return true; }
    int CountSubTypes() override { return 4; }
    zSTRING SubTypeName(int type) override;
};

class zCTriggerBase : public zCVob {
    zCLASS_DECLARATION(zCTriggerBase)
public:
    zCTriggerBase();

    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void OnTouch(zCVob* other) override;
    void OnUntouch(zCVob* other) override;
    const zSTRING* TargetName() override { return &triggerTarget; }
    // The names this object sends to, 0, 1, ... until null.
    virtual const zSTRING* TargetNameAt(int index) { return index == 0 ? &triggerTarget : nullptr; }

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    const zSTRING& GetTriggerTarget() const { return triggerTarget; }
    void SetTriggerTarget(const zSTRING& name) { triggerTarget = name; }

protected:
    // Every vob of the home world named `target`, each getting the event on
    // its event manager.
    void SendTrigger(const zSTRING& target, zCVob* source, zCVob* instigator);
    void SendUntrigger(const zSTRING& target, zCVob* source, zCVob* instigator);

    zSTRING triggerTarget;
};

class zCTrigger : public zCTriggerBase {
    zCLASS_DECLARATION(zCTrigger)
public:
    enum : uint8_t {
        zFILTER_ON_TRIGGER = 1 << 0,
        zFILTER_ON_TOUCH = 1 << 1,
        zFILTER_ON_DAMAGE = 1 << 2,
        zFILTER_OBJECT = 1 << 3,
        zFILTER_PC = 1 << 4,
        zFILTER_NPC = 1 << 5,
    };
    enum : uint8_t {
        zTRIGGER_START_ENABLED = 1 << 0,
        zTRIGGER_IS_ENABLED = 1 << 1,
        zTRIGGER_SEND_UNTRIGGER = 1 << 2,
    };

    zCTrigger();
    ~zCTrigger() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void OnTouch(zCVob* other) override;
    void OnUntouch(zCVob* other) override;
    void OnDamage(zCVob* other, zCVob* source, float damage, int damageType, const zVECTOR3& hitLocation) override;
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    void OnTimer() override;

    virtual void SendTriggerToTarget(zCVob* instigator);
    virtual void SendUntriggerToTarget(zCVob* instigator);
    virtual int IsActivatable(zCVob* other);

    void ActivateTrigger(zCVob* other);

    // ---- settings (the level editor's fields) --------------------------------
    uint8_t filterFlags = 0x3F;
    uint8_t flags = 0x07;
    zSTRING respondToVobName;
    int16_t numCanBeActivated = -1;
    float retriggerWaitSec = 0.0f;
    float damageThreshold = 0.0f;
    float fireDelaySec = 0.0f;

    bool IsEnabled() const { return (flags & zTRIGGER_IS_ENABLED) != 0; }
    void SetEnabled(bool on) { flags = on ? (flags | zTRIGGER_IS_ENABLED) : (flags & ~zTRIGGER_IS_ENABLED); }
    bool HasFilter(uint8_t bit) const { return (filterFlags & bit) != 0; }
    float GetNextTimeTriggerable() const { return nextTimeTriggerable; }
    int16_t GetCountCanBeActivated() const { return countCanBeActivated; }
    zCVob* GetSavedOtherVob() const { return savedOtherVob; }

protected:
    // Handles the switches of a zCEventCommon; true when it was one.
    bool HandleEnableMessage(zCEventMessage* message);
    void SetSavedOtherVob(zCVob* vob);
    // The fire's bookkeeping: count and retrigger wait.
    void CountFire();

    float nextTimeTriggerable = 0.0f;
    zCVob* savedOtherVob = nullptr;
    int16_t countCanBeActivated = -1;
};
