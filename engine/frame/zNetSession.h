// zCNetHandle: the session transport. It sends messages as datagrams to the
// datagram address of each target player's host, or over the hosts' stream
// connections for stream messages, and collects received datagrams into
// receive channels for the net manager.
//
// This program never creates a transport: the global transport stays null,
// so sending does nothing and receiving finds nothing. The transport's
// session data (protocol and ports) is what host records are addressed with.
#pragma once

#include <cstdint>

class zCNetMessage;
class zCPlayerInfo;
struct zNET_HANDLE;

// What a session agreed on; read by the host records.
struct zTNetSessionData {
    uint16_t protocol = 1;  // 0 IPX, 1 IP
    uint16_t ipDatagramPort = 0;
    uint16_t ipSecondaryPort = 0;
    uint16_t ipxDatagramSocket = 0;
    uint16_t ipxSecondarySocket = 0;
};

class zCNetHandle {
public:
    static constexpr int NUM_CHANNELS = 4;
    static constexpr int TRANSFER_SIZE = 20480;
    static constexpr int RESULT_NO_MORE_MESSAGES = 6004;
    static constexpr int RESULT_RECEIVE_ERROR = 6005;

    zCNetHandle();
    virtual ~zCNetHandle();
    zCNetHandle(const zCNetHandle&) = delete;
    zCNetHandle& operator=(const zCNetHandle&) = delete;

    // The transport in use, or null (always null in this program).
    static zCNetHandle* GetTransport() { return transport; }
    // The session data of the transport in use, or null without one.
    static const zTNetSessionData* GetSessionData();

    zTNetSessionData& SessionData() { return sessionData; }

    // Takes the message over and returns 1 when the transport is open: it is
    // sent to its targets and deleted. Returns 0, leaving the message to the
    // caller, when the transport is not open or a receive is in progress.
    int Send(zCNetMessage* message);
    // Moves every waiting datagram into channel 0.
    void ReceiveAll();
    // The oldest message of a channel (the caller owns it), or null.
    zCNetMessage* PopMessage(int channel);

    int IsOpen() const { return open; }
    int GetNumWaiting() const { return numWaiting; }
    void SetStatistics(int on) { statistics = on; }
    double GetBytesSent() const { return bytesSent; }
    double GetMessagesSent() const { return messagesSent; }
    double GetBytesReceived() const { return bytesReceived; }
    double GetMessagesReceived() const { return messagesReceived; }

    // The sequence number for the next packet to a player: player 0 always
    // gets 0; every other player's counter runs 0 to 100 and starts again.
    static uint8_t TakeSequence(uint8_t playerId);

protected:
    // Nothing in this program installs a transport; a networked session
    // would, from a class of its own.
    static zCNetHandle* transport;

private:
    int SendStream(zCNetMessage* message);
    int SendFile(zCNetMessage* message);
    void SendDatagram(zCNetMessage* message, zCPlayerInfo* player);

    uint8_t open = 0;
    double bytesSent = 0;
    double messagesSent = 0;
    double bytesReceived = 0;
    double messagesReceived = 0;
    int32_t statistics = 0;
    int32_t lastSendResult = 0;
    int32_t numWaiting = 0;
    zTNetSessionData sessionData;
    // The receive channels, the sequence counters and the handle datagrams are
    // received from are shared by every transport (see zNetSession.cpp).
};
