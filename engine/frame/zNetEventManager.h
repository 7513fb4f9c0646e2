// zCNetEventManager: an event manager that shares the networked event
// messages it receives with the other players of a session. zCNetVobControl
// records which player controls a vob and hands control to a nearer player
// when the controller moves away.
//
// Nothing in this program creates either (the object factory makes plain
// event managers), and without a net manager no message can leave: a
// networked message then simply goes to the local manager.
//
// Payloads behind the 11-byte packet header:
//   event message (kinds 0, 1, 2): host vob id (32 bits), other vob id (32
//     bits, 0 for none), the event message packed with its class header;
//   vob control (kind 0): host vob id (32 bits), new controller's player id (8 bits).
// Event message kinds: 0 deliver to the party and locally, 1 sent to the
// controlling player, who passes it on, 2 sent to the party's first player,
// who takes control of the host vob and passes it on.
#pragma once

#include "engine/world/zEventManager.h"

#include <cstdint>

class zCNetMessage;
class zCNetVobControl;
class zCPlayerInfo;
class zCWorld;

class zCNetEventManager : public zCEventManager {
    zCLASS_DECLARATION(zCNetEventManager)
public:
    static constexpr uint16_t KIND_DELIVER = 0;
    static constexpr uint16_t KIND_TO_CONTROLLER = 1;
    static constexpr uint16_t KIND_TAKE_CONTROL = 2;

    zCNetEventManager() = default;
    explicit zCNetEventManager(zCVob* host) : zCEventManager(host) {}
    // Drops the reference to the control.
    ~zCNetEventManager() override;

    // In a savegame the vob control goes along (as an unnamed object);
    // reading keeps only a control that comes back as one.
    void WriteToArchive(zCArchiver& arc) override;
    void ReadFromArchive(zCArchiver& arc) override;

    void ReceiveMessage(zCEventMessage* message, zCVob* source) override;
    // Created through the object factory for the host vob when there is none
    // and dontCreate is 0.
    zCNetVobControl* GetNetVobControl(int dontCreate) override;

    // The receiving side, called by the net manager's dispatch. A packet
    // naming a vob that is not in the world, a host without a network event
    // manager, or a damaged event message is dropped with a Fault (result 0).
    static int HandleEventMessage(zCNetMessage* message, uint16_t kind, zCWorld* world);

private:
    // Builds a message with both vob ids and the packed event message; null
    // without a net manager.
    zCNetMessage* BuildEventMessage(uint16_t kind, zCEventMessage* eventMessage, zCVob* other);

    zCNetVobControl* netVobControl = nullptr;  // one reference
};

class zCNetVobControl : public zCObject {
    zCLASS_DECLARATION(zCNetVobControl)
public:
    static constexpr uint16_t KIND_NEW_CONTROLLER = 0;
    // Control moves only to a player more than this much nearer (squared).
    static constexpr float HAND_OVER_DISTANCE_SQ = 40000.0f;

    zCNetVobControl() = default;

    virtual void Init(zCVob* vob);
    virtual zCObject* GetLockObject() const { return lockObject; }
    // A controller exists and it is the local player.
    virtual int IsLocalControlled() const;
    virtual int Reserved() const { return 0; }
    virtual void SetLockObject(zCObject* object) { lockObject = object; }
    virtual void SetController(zCPlayerInfo* player) { controller = player; }
    // Takes the controller of the vob's control (its event manager and
    // control are created when missing).
    virtual void TakeControllerFrom(zCVob* vob);
    // Hands control to the nearest other player of the world's player group
    // when the controller moved more than 200 units away; 1 when it did.
    virtual int CheckHandOver();
    // Sets the controller and tells every player; result 1.
    virtual int HandOver(zCPlayerInfo* player);
    // A message of the kind for this control, addressed to every player, with
    // the host vob's id added; null without a net manager.
    virtual zCNetMessage* CreateMessage(const unsigned short& kind);

    static int HandleVobControlMessage(zCNetMessage* message, uint16_t kind, zCWorld* world);

    zCVob* GetHostVob() const { return hostVob; }
    zCPlayerInfo* GetController() const { return controller; }

private:
    zCVob* hostVob = nullptr;          // not counted
    zCPlayerInfo* controller = nullptr; // not owned
    zCObject* lockObject = nullptr;    // not counted
};
