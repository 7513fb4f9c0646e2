// Event messages and the event manager of a world object.
//
// A message carries a 16-bit subtype; its queries tell the manager how to
// queue it and when to release it. The manager is a vob's mailbox: it
// dispatches a message to the vob's handlers at once or keeps it in its
// queue, which the world's frame pass processes while the manager is active.
#pragma once

#include "engine/foundation/zAlgebra.h"
#include "engine/foundation/zObject.h"

#include <cstdint>
#include <vector>

class zCBuffer;
class zCEventManager;
class zCNetVobControl;
class zCVob;

// The cutscene that owns an event manager while it plays. The cutscene
// system above the world defines it; the world knows cutscenes as objects
// whose class is "zCCutscene" or derives from it.
class zCCutscene;

class zCEventMessage : public zCObject {
    zCLASS_DECLARATION(zCEventMessage)
public:
    zCEventMessage() = default;

    // "subType" as an enum entry; in properties mode its choice list names
    // every subtype, each followed by ";".
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    // False: the message blocks the queue behind it while it is processed.
    virtual bool IsParallel() { return false; }
    // Whether the network event manager shares the message with other hosts.
    virtual bool IsNetworked() { return false; }
    // Urgent messages are handled at once or queued at the front.
    virtual bool IsUrgent() { return false; }
    // A job stays queued until it marks itself deleted.
    virtual bool IsQueuedJob() { return false; }
    // False: processed only while its cutscene flag equals the manager's state.
    virtual bool IgnoresCutsceneState() { return false; }
    virtual void MarkDeleted() {}
    // Whether the manager releases the message once it is handled or dropped.
    virtual bool IsOneShot() { return true; }
    virtual bool IsMarkedDeleted() { return false; }
    virtual void SetCutsceneFlag(bool on) { inCutscene = on ? 1 : 0; }
    virtual bool GetCutsceneFlag() { return inCutscene != 0; }
    virtual int CountSubTypes() { return 0; }
    virtual zSTRING SubTypeName(int subType) {
        (void)subType;
        return zSTRING();
    }
    // Messages that refer to a vob by name (for the cutscene system).
    virtual zSTRING ReferencedVobName() { return zSTRING(); }
    virtual void SetReferencedVobName(const zSTRING& name) { (void)name; }
    virtual void SetReferencedVob(zCVob* vob) { (void)vob; }
    virtual int TimingKind() { return 0; }
    virtual float MinimumDuration() { return 0.0f; }
    // The message's own fields, in and out of a bit buffer.
    virtual void Pack(zCBuffer& buffer, zCEventManager* manager);
    virtual void Unpack(zCBuffer& buffer, zCEventManager* manager);

    uint16_t GetSubType() const { return subType; }
    void SetSubType(uint16_t type) { subType = type; }

    // A 32-bit header (subtype in the high 16 bits, the class's registry index
    // in the low 16 bits) followed by the message's Pack.
    static void PackWithHeader(zCEventMessage* message, zCBuffer& buffer, zCEventManager* manager);
    // Reads what PackWithHeader wrote and returns a new message (one
    // reference). The class index must name a creatable event message class
    // and the fields must be all there; anything else is refused with a Fault
    // and gives null.
    static zCEventMessage* CreateFromBuffer(zCBuffer& buffer, zCEventManager* manager);

    // The archiving self-test of the messages ("ZARCTEST", after the test of
    // all classes): every message class with subtypes is archived once per
    // subtype, then each subtype of every creatable message class is packed
    // and unpacked once. Problems are reported as Faults; the answer is the
    // number of pack round trips that did not read back what was written.
    static int TestArchiving();

protected:
    uint16_t subType = 0;
    int32_t inCutscene = 0;
};

// The engine's message for the core events, dispatched to the host's
// OnTrigger, OnUntrigger, OnTouch, OnUntouch, OnLevelTouch and OnDamage.
class zCEventCore : public zCEventMessage {
    zCLASS_DECLARATION(zCEventCore)
public:
    enum zTEventCoreSubType : uint16_t {
        zEVENT_TRIGGER = 0,
        zEVENT_UNTRIGGER = 1,
        zEVENT_TOUCH = 2,
        zEVENT_UNTOUCH = 3,
        zEVENT_TOUCHLEVEL = 4,
        zEVENT_DAMAGE = 5,
        zEVENT_CORE_NUM_SUBTYPES = 6,
    };

    zCEventCore() = default;
    zCEventCore(uint16_t type, zCVob* other, zCVob* instigator = nullptr) : otherVob(other), instigatorVob(instigator) {
        subType = type;
    }
    // A damage event.
    zCEventCore(zCVob* other, zCVob* damager, float amount, int type, const zVECTOR3& location)
        : otherVob(other), damage(amount), damageType(type), damageVob(damager), hitLocation(location) {
        subType = zEVENT_DAMAGE;
    }

    // Group "DAMAGE" with "damage", "damageType" and (not in properties
    // mode) "hitLocation"; the vob references are not archived.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // Everything but touch, untouch and level touch goes to other hosts.
    bool IsNetworked() override;
    int CountSubTypes() override { return zEVENT_CORE_NUM_SUBTYPES; }
    zSTRING SubTypeName(int type) override;
    // Vobs as vob ids (0 for none): the other vob; the instigator for
    // (un)trigger; for damage the damaging vob, the damage bits, the damage
    // type in 8 bits and the hit location.
    void Pack(zCBuffer& buffer, zCEventManager* manager) override;
    // Clears every field first; ids are resolved in the world of the
    // manager's host (null without one).
    void Unpack(zCBuffer& buffer, zCEventManager* manager) override;

    zCVob* otherVob = nullptr;       // not counted
    zCVob* instigatorVob = nullptr;  // not counted
    float damage = 0.0f;
    int32_t damageType = 0;
    zCVob* damageVob = nullptr;  // not counted
    zVECTOR3 hitLocation{0, 0, 0};

private:
    void ClearFields();
};

class zCEventManager : public zCObject {
    zCLASS_DECLARATION(zCEventManager)
public:
    zCEventManager() = default;
    explicit zCEventManager(zCVob* host) : hostVob(host) {}

    // "cleared", "active", "emCutscene"; the queue is not archived.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;
    // Leaves the active list, releases the cutscene and every queued
    // message, last first.
    ~zCEventManager() override;

    // Core events, delivered to the host's handlers at once.
    virtual void OnTrigger(zCVob* source, zCVob* instigator);
    virtual void OnUntrigger(zCVob* source, zCVob* instigator);
    virtual void OnTouch(zCVob* other);
    virtual void OnUntouch(zCVob* other);
    virtual void OnLevelTouch();
    virtual void OnDamage(zCVob* other, zCVob* source, float damage, int damageType, const zVECTOR3& hitLocation);
    // Takes the message's reference over. When the host is in no world and
    // no cutscene owns the manager the message is dropped and released,
    // one-shot or not. A job, or a message that is neither urgent nor a
    // core event while others wait, is queued (the manager becomes active);
    // anything else is dispatched at once and retired.
    virtual void ReceiveMessage(zCEventMessage* message, zCVob* source);
    // Retires every message of the current cutscene state (from the back)
    // and ends a running pass.
    virtual void FlushMessages();
    // Without ignoreParallel: the queue is empty; with it: every queued
    // message is marked deleted or parallel.
    virtual bool IsIdle(bool ignoreParallel);
    virtual bool HasCutscene() { return cutscene != nullptr; }
    // Takes a reference to the new owner; giving up the owner clears the
    // cutscene flag of every queued message. An object that is no cutscene
    // is refused with a Warn (the manager keeps its owner).
    virtual void AssignCutscene(zCObject* newCutscene);
    // The owning cutscene (a zCCutscene), or null.
    virtual zCObject* GetCutscene() { return cutscene; }
    zCObject* OwningCutscene() { return GetCutscene(); }
    // Whether the object is a cutscene (its class is "zCCutscene" or derived).
    static bool IsCutsceneObject(const zCObject* object);
    virtual bool ContainsMessage(zCEventMessage* message);
    // Enters the manager into the list of active managers, or takes it out.
    virtual void MarkActive(bool on);
    virtual int CountMessages() { return static_cast<int>(messageList.size()); }
    // The queued message at the index; null outside the queue.
    virtual zCEventMessage* MessageAt(int index);
    // The first queued message that is not parallel, or null.
    virtual zCEventMessage* CurrentMessage();
    // Debug listing of the queue on the screen, one line per message through
    // the text printer that the interface binding installs (nothing without
    // one).
    virtual void PrintQueue(int x, int y);
    // The network control of the host; null here (the network event manager
    // has one).
    virtual zCNetVobControl* GetNetVobControl(int dontCreate);
    // Removes the first occurrence, keeping the order; releases nothing.
    virtual void Unqueue(zCEventMessage* message);
    // At the front when urgent or parallel, else at the end.
    virtual void Enqueue(zCEventMessage* message);
    // One processing pass over the queue.
    virtual void ProcessQueue();
    // Calls the host's handler for the message: the core event handlers for
    // a core event, HandleEventMessage for every other message.
    virtual void Dispatch(zCEventMessage* message, zCVob* host, zCVob* source);
    // Unqueues and releases a one-shot message.
    virtual void RetireIfDone(zCEventMessage* message);

    zCVob* GetHostVob() const { return hostVob; }
    // Called by the host as it goes; a pass under way stops dispatching.
    void ForgetHost() { hostVob = nullptr; }
    bool IsActive() const { return active != 0; }

    // Releases every queued message, last first.
    void ReleaseAllMessages();
    // One pass of every active manager (the world's frame pass).
    static void ProcessActiveManagers();

    // Writes a line of the queue listing at virtual screen coordinates.
    using zTQueuePrinter = void (*)(int x, int y, const zSTRING& text);
    // The printer and the height of a line in virtual coordinates.
    static void SetQueuePrinter(zTQueuePrinter printer, int lineHeight);
    // The text of queue line i: the subtype name, then "(O)" for parallel,
    // "(CS)" for the cutscene flag, "(D)" for marked deleted.
    zSTRING QueueLineText(int index);
    // While set no manager is processed.
    static int s_suppressProcessing;

protected:
    friend struct zCEventManagerTestAccess;
    // The managers with work queued, in order of activation.
    static std::vector<zCEventManager*>& ActiveManagers();
    int32_t cleared = 0;
    int32_t active = 0;
    zCObject* cutscene = nullptr;  // one reference; a cutscene
    std::vector<zCEventMessage*> messageList;  // one reference each
    zCVob* hostVob = nullptr;                  // not counted
};
