// Event messages and the event manager of a world object.
//
// Only the part that the network layer uses exists so far: the message's
// subtype, its network and one-shot queries, its packing with the class
// header, and a manager that knows its host vob, takes messages over and
// keeps them in its queue. Dispatching to the vob's handlers, cutscene
// ownership, activity and the per-frame processing belong to the world and
// are still to come.
#pragma once

#include "engine/foundation/zObject.h"

#include <cstdint>
#include <vector>

class zCBuffer;
class zCEventManager;
class zCNetVobControl;
class zCVob;

class zCEventMessage : public zCObject {
    zCLASS_DECLARATION(zCEventMessage)
public:
    zCEventMessage() = default;

    // Whether the network event manager shares the message with other hosts.
    virtual bool IsNetworked() { return false; }
    // Whether the manager releases the message once it is handled or dropped.
    virtual bool IsOneShot() { return true; }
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
    // Releases every queued message, last first.
    ~zCEventManager() override;

    // Takes the message's reference over. When the host is in no world the
    // message is only retired (released when it is one-shot); otherwise it is
    // queued.
    virtual void ReceiveMessage(zCEventMessage* message, zCVob* source);
    // The network control of the host; null here (the network event manager
    // has one).
    virtual zCNetVobControl* GetNetVobControl(int dontCreate);
    // Releases a one-shot message.
    virtual void RetireIfDone(zCEventMessage* message);

    zCVob* GetHostVob() const { return hostVob; }
    int CountMessages() const { return static_cast<int>(messageList.size()); }
    zCEventMessage* MessageAt(int index) const { return messageList[static_cast<size_t>(index)]; }

protected:
    std::vector<zCEventMessage*> messageList;  // one reference each
    zCVob* hostVob = nullptr;                  // not counted
};
