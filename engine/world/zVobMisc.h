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

class zCSoundFX;

// Passes its events to up to six targets: all in a row with delays between
// them, one after the other per activation, or one at random.
class zCTriggerList : public zCTrigger {
    zCLASS_DECLARATION(zCTriggerList)
public:
    static constexpr int zMAX_TARGETS = 6;
    enum zTListProcess : int32_t { LP_ALL = 0, LP_NEXT_ONE = 1, LP_RAND_ONE = 2 };

    zCTriggerList() = default;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTimer() override;
    const zSTRING* TargetNameAt(int index) override {
        return index >= 0 && index < zMAX_TARGETS ? &targets[index] : nullptr;
    }
    void SendTriggerToTarget(zCVob* instigator) override;
    void SendUntriggerToTarget(zCVob* instigator) override;

    void ProcessList(zCVob* instigator);
    void SendToActTarget(zCVob* instigator);

    zSTRING targets[zMAX_TARGETS];
    float fireDelays[zMAX_TARGETS] = {};
    int32_t listProcess = LP_ALL;
    int32_t GetActTarget() const { return actTarget; }

protected:
    void FinishList();
    void WaitForEntry(zCVob* instigator);

    int32_t actTarget = 0;
    int32_t sendOnTrigger = 1;
};

// Moves the vob that touches or triggers it to the place and direction of
// the vob named by its target.
class zCTriggerTeleport : public zCTrigger {
    zCLASS_DECLARATION(zCTriggerTeleport)
public:
    zCTriggerTeleport() = default;
    ~zCTriggerTeleport() override;

    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void OnTouch(zCVob* other) override;

    void DoTeleport(zCVob* vob);

    zSTRING sfxTeleport;

protected:
    zCSoundFX* soundTeleport = nullptr;
};

// Sends a trigger when a vob that is no character stops touching it while
// another such vob still touches it.
class zCTriggerUntouch : public zCTriggerBase {
    zCLASS_DECLARATION(zCTriggerUntouch)
public:
    zCTriggerUntouch() = default;
    void OnTrigger(zCVob*, zCVob*) override {}
    void OnUntrigger(zCVob*, zCVob*) override {}
    void OnTouch(zCVob*) override {}
    void OnUntouch(zCVob* other) override;
};

// Sends a trigger when its world has been loaded, optionally once per game.
class zCTriggerWorldStart : public zCTriggerBase {
    zCLASS_DECLARATION(zCTriggerWorldStart)
public:
    zCTriggerWorldStart() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob*, zCVob*) override {}
    void OnTouch(zCVob*) override {}
    void OnUntouch(zCVob*) override {}
    void OnWorldLoaded() override;

    uint8_t fireOnlyFirstTime = 0;
    uint8_t hasFired = 0;
};

// Turns incoming trigger and untrigger events into another event or an
// enable/disable message for its targets.
class zCMessageFilter : public zCTriggerBase {
    zCLASS_DECLARATION(zCMessageFilter)
public:
    enum zTMessageType : uint8_t {
        MT_NONE = 0,
        MT_TRIGGER = 1,
        MT_UNTRIGGER = 2,
        MT_ENABLE = 3,
        MT_DISABLE = 4,
        MT_TOGGLE_ENABLED = 5,
        MT_RESET = 6,
    };
    zCMessageFilter() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void OnTouch(zCVob*) override {}
    void OnUntouch(zCVob*) override {}

    uint8_t onTrigger = MT_TRIGGER;
    uint8_t onUntrigger = MT_UNTRIGGER;

protected:
    void ProcessMessage(uint8_t type, zCVob* instigator);
};

// Fires when all its slave vobs have triggered it (optionally in order);
// fires a failure target for a wrong order.
class zCCodeMaster : public zCTriggerBase {
    zCLASS_DECLARATION(zCCodeMaster)
public:
    static constexpr int zMAX_SLAVES = 6;
    enum : uint8_t { zORDER_RELEVANT = 1, zUNTRIGGER_CANCELS = 2, zFIRST_FALSE_IS_FAILURE = 4 };

    zCCodeMaster() = default;
    ~zCCodeMaster() override;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob* source, zCVob* instigator) override;
    void OnTouch(zCVob*) override {}
    void OnUntouch(zCVob*) override {}
    void HandleEventMessage(zCEventMessage* message, zCVob* source) override;
    const zSTRING* TargetNameAt(int index) override {
        return index == 0 ? &triggerTarget : index == 1 ? &triggerTargetFailure : nullptr;
    }

    void FireSuccess(zCVob* instigator);
    void FireFailure(zCVob* instigator);
    void Reset();
    int GetNumSlavesTriggered() const { return numSlavesTriggered; }

    zSTRING slaveVobName[zMAX_SLAVES];
    zSTRING triggerTargetFailure;
    uint8_t flags = 0;

protected:
    void SetSlave(int index, zCVob* vob);

    zCVob* slaveTriggered[zMAX_SLAVES] = {};
    int32_t numSlavesTriggered = 0;
};

// Sends a zCEventMover message to its targets when triggered.
class zCMoverControler : public zCTriggerBase {
    zCLASS_DECLARATION(zCMoverControler)
public:
    zCMoverControler() = default;
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    void OnTrigger(zCVob* source, zCVob* instigator) override;
    void OnUntrigger(zCVob*, zCVob*) override {}
    void OnTouch(zCVob*) override {}
    void OnUntouch(zCVob*) override {}

    int32_t moverMessage = 0;
    int32_t gotoFixedKey = 0;
};
