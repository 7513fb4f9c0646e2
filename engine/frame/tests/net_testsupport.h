// What the network tests set up that the program never does: a session
// transport (for its session data; it is never opened), a net manager, and
// player ids, which reach a player only with a packed record.
#pragma once

#include "engine/foundation/zBuffer.h"
#include "engine/frame/zNet.h"
#include "engine/frame/zNetManager.h"
#include "engine/frame/zNetMessage.h"
#include "engine/frame/zNetSession.h"
#include "engine/frame/zPlayerInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace nettest {

// A transport installed for its lifetime with the given protocol and fixed
// ports; the one installed before comes back afterwards.
class SessionScope : public zCNetHandle {
public:
    explicit SessionScope(uint16_t protocol) {
        zTNetSessionData& s = SessionData();
        s.protocol = protocol;
        s.ipDatagramPort = 7001;
        s.ipSecondaryPort = 7002;
        s.ipxDatagramSocket = 0x4001;
        s.ipxSecondarySocket = 0x4002;
        previous = std::exchange(transport, this);
    }
    ~SessionScope() override { transport = previous; }

private:
    zCNetHandle* previous = nullptr;
};

// Installs a net manager (the caller's reference passes over) or, with null,
// takes the installed one out and returns it.
struct NetManagerAccess : zCNetManager {
    static zCNetManager* Install(zCNetManager* manager) { return std::exchange(netManager, manager); }
};

// Gives the player an id the way a network peer does: in a packed record.
// The record carries no host, so the player's host goes.
inline void GivePlayerId(zCPlayerInfo& player, uint8_t id) {
    zCBuffer record;
    record.WriteValueBits(0, 1);
    record.PutText(player.GetName());
    record.WriteValueBits(id, 8);
    record.WriteValueBits(player.GetSharedFlag(), 1);
    record.Rewind();
    player.Unpack(record);
}

// A packet as the receiving side gets it: a datagram record of the bytes
// (cut to a datagram's size) made into a message while a transport is
// installed for it. The message stays empty when the packet was refused.
inline std::unique_ptr<zCNetMessage> Receive(const void* data, int length) {
    zTNetDatagram datagram;
    datagram.length = length;
    if (data && length > 0) std::memcpy(datagram.data, data, static_cast<size_t>(std::min(length, zNET_DATAGRAM_SIZE)));
    SessionScope session(1);
    return std::make_unique<zCNetMessage>(datagram);
}

// A built message as it arrives (completed for sending first).
inline std::unique_ptr<zCNetMessage> Receive(zCNetMessage& sent) {
    sent.PrepareForSending();
    return Receive(sent.GetDataPtr(), sent.GetUsedSize());
}

}  // namespace nettest
