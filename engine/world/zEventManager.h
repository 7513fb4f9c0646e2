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

// The cutscene that owns an event manager while it plays; here only its
// identity (the cutscene system builds on it).
class zCCutscene : public zCObject {
    zCLASS_DECLARATION(zCCutscene)
public:
    zCCutscene() = default;
};

class zCEventMessage : public zCObject {
    zCLASS_DECLARATION(zCEventMessage)
public:
    zCEventMessage() = default;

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

protected:
    uint16_t subType = 0;
    int32_t inCutscene = 0;
};

class zCEventManager : public zCObject {
    zCLASS_DECLARATION(zCEventManager)
public:
    zCEventManager() = default;
    explicit zCEventManager(zCVob* host) : hostVob(host) {}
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
    // Takes the message's reference over. When the host is in no world the
    // message is only retired (released when it is one-shot); otherwise it is
    // queued.
    virtual void ReceiveMessage(zCEventMessage* message, zCVob* source);
    // Retires every message of the current cutscene state (from the back)
    // and ends a running pass.
    virtual void FlushMessages();
    // Without ignoreParallel: the queue is empty; with it: every queued
    // message is marked deleted or parallel.
    virtual bool IsIdle(bool ignoreParallel);
    virtual bool HasCutscene() { return cutscene != nullptr; }
    // Takes a reference to the new owner; giving up the owner clears the
    // cutscene flag of every queued message.
    virtual void AssignCutscene(zCCutscene* newCutscene);
    virtual zCCutscene* GetCutscene() { return cutscene; }
    virtual bool ContainsMessage(zCEventMessage* message);
    // Enters the manager into the list of active managers, or takes it out.
    virtual void MarkActive(bool on);
    virtual int CountMessages() { return static_cast<int>(messageList.size()); }
    // The queued message at the index; null outside the queue.
    virtual zCEventMessage* MessageAt(int index);
    // The first queued message that is not parallel, or null.
    virtual zCEventMessage* CurrentMessage();
    // Debug listing of the queue on the screen; needs the screen view, which
    // the interface binding provides.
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
    // Calls the host's handler for the message.
    virtual void Dispatch(zCEventMessage* message, zCVob* host, zCVob* source);
    // Unqueues and releases a one-shot message.
    virtual void RetireIfDone(zCEventMessage* message);

    zCVob* GetHostVob() const { return hostVob; }
    bool IsActive() const { return active != 0; }

    // Releases every queued message, last first.
    void ReleaseAllMessages();
    // One pass of every active manager (the world's frame pass).
    static void ProcessActiveManagers();
    static int CountActiveManagers();
    // While set no manager is processed.
    static int s_suppressProcessing;

protected:
    int32_t cleared = 0;
    int32_t active = 0;
    zCCutscene* cutscene = nullptr;            // one reference
    std::vector<zCEventMessage*> messageList;  // one reference each
    zCVob* hostVob = nullptr;                  // not counted
};
