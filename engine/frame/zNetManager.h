// zCNetManager: gives every networked class its message numbers, turns
// received messages into calls on the right class, and measures each
// player's round-trip time with pings.
//
// A message id is (registry index of the sending object's class + 1) << 16 |
// (message kind + 1). Sender and receiver must register the same classes.
// The manager's own kinds: 0 ping request, 1 ping answer (empty payloads).
//
// This program creates no net manager (there is no session transport); the
// global manager stays null.
#pragma once

#include "engine/foundation/zObject.h"

#include <cstdint>

class zCNetMessage;
class zCWorld;

class zCNetManager : public zCObject {
    zCLASS_DECLARATION(zCNetManager)
public:
    static constexpr uint16_t KIND_PING = 0;
    static constexpr uint16_t KIND_PING_ANSWER = 1;
    static constexpr int PING_INTERVAL_MS = 5000;
    static constexpr int SECOND_INTERVAL_MS = 6000;
    static constexpr int MESSAGE_CAPACITY = 512;

    zCNetManager();

    // The manager in use (none in this program); not owned.
    static zCNetManager* GetNetManager() { return netManager; }

    // Per-frame step: pings every player every 5000 ms while there is a local
    // player, then Poll. Returns Poll's result.
    virtual int Update();
    // A new message of the kind for the sender's class (payload room 512).
    virtual zCNetMessage* CreateMessage(const unsigned short& kind, zCObject* sender);
    // Hands a received message to its class's handler.
    virtual int HandleMessage(zCNetMessage* message, const unsigned short* kind, zCClassDef* classDef,
                              zCWorld* world);
    // Receives, dispatches and deletes one waiting message.
    virtual int Poll();

    // Splits the message id and hands the message to HandleMessage. A class
    // index outside the registry drops the message with a Fault. The message
    // stays the caller's.
    int DispatchMessage(zCNetMessage* message, zCWorld* world);

    // Message id for a class index and a kind.
    static uint32_t MakeMessageId(uint32_t classIndex, uint16_t kind);

    // Milliseconds gathered toward the next ping round and the second period.
    int GetPingAccumulator() const { return pingAccumulator; }
    int GetSecondAccumulator() const { return secondAccumulator; }
    // Adds elapsed time as Update does (Update measures it on the application
    // clock); pings go out when the ping accumulator passes 5000 ms.
    void AdvanceTime(int milliseconds);

protected:
    // Nothing in this program installs a manager; a networked session would.
    static zCNetManager* netManager;

private:
    void HandleOwnMessage(zCNetMessage* message, uint16_t kind);

    uint32_t lastUpdate = 0;
    int32_t pingAccumulator = 0;
    int32_t secondAccumulator = 0;
};
