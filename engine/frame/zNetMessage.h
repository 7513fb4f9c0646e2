// zCNetMessage: one network packet, an 11-byte header and a payload.
//
// Header (little-endian, no padding):
//   0  4  message id: (class index + 1) << 16 | (message kind + 1)
//   4  1  sender's player id (the local player's; 0 when there is none)
//   5  4  payload length, filled in when the message is sent
//   9  1  sequence number toward the receiving player
//  10  1  flags: bit 0 a file follows, bit 1 set in a new message, bit 2 addressed to a group
// The payload's layout belongs to the sending class. Senders fill it with
// AddData or through the buffer's own writers (GetBuffer), address it and
// call Send. No session transport exists in this program, so sent messages go
// nowhere; messages are still built and read back.
#pragma once

#include "engine/foundation/zBuffer.h"

#include <cstdint>

class zCPlayerInfo;
class zCPlayerGroup;
class zFILE;
struct zTNetDatagram;

enum : uint8_t {
    zNET_MSGFLAG_FILE = 1,
    zNET_MSGFLAG_NEW = 2,
    zNET_MSGFLAG_GROUP = 4,
};

class zCNetMessage {
public:
    static constexpr int HEADER_SIZE = 11;
    // Largest packet accepted from the wire (the transport's transfer buffer).
    static constexpr int MAX_PACKET_SIZE = 20480;

    // A new message: room for payloadCapacity payload bytes (plus a little
    // slack), header written with the id, the local player's id, flags 2.
    zCNetMessage(const int& id, int payloadCapacity);
    // A received datagram. Without a session transport, or when the datagram
    // is not a well-formed packet, the message reports a Fault and stays empty.
    explicit zCNetMessage(const zTNetDatagram& datagram);
    virtual ~zCNetMessage();
    zCNetMessage(const zCNetMessage&) = delete;
    zCNetMessage& operator=(const zCNetMessage&) = delete;

    // False for a message that stayed empty (a refused packet).
    bool IsValid() const { return buffer.GetUsedBytes() >= HEADER_SIZE; }

    // Appends the other message's payload, takes over its stream flag and
    // clears both targets.
    void CopyPayloadFrom(const zCNetMessage& other);

    // Clears the flags byte (a player is no group).
    void SetTargetPlayer(zCPlayerInfo* player);
    void SetTargetGroup(zCPlayerGroup* group);
    void GetTargets(zCPlayerInfo*& player, zCPlayerGroup*& group) const;

    // Writes at most the room left in the allocation behind the cursor; the
    // packet never grows here. Returns the count written.
    int AddData(const void* data, int length);
    // Reads at most the bytes left behind the cursor; returns the count read.
    int GetData(void* target, int length);

    void SetSequence(uint8_t sequence);
    uint32_t GetMessageId() const;
    uint8_t GetSenderId() const;
    uint8_t GetFlags() const;
    int HasAttachedFile() const { return GetFlags() & zNET_MSGFLAG_FILE; }
    // The attached file and the second file while flag bit 0 is set, else null.
    void GetAttachedFile(zFILE*& file, zFILE*& secondFile) const;

    int GetHeaderSize() const { return HEADER_SIZE; }
    void RewindToPayload();
    int GetPayloadSize() const;
    int GetUsedSize() const { return static_cast<int>(buffer.GetUsedBytes()); }
    uint8_t* GetDataPtr() const { return buffer.GetDataPtr(); }
    uint8_t* GetCursorPtr() const { return buffer.GetCursorPtr(); }
    void SkipBytes(int bytes) { buffer.SkipBytes(bytes); }
    // For packing and unpacking with the bit buffer's own readers and writers.
    zCBuffer& GetBuffer() { return buffer; }

    int GetStreamFlag() const { return streamFlag; }
    void SetStreamFlag(int flag) { streamFlag = flag; }

    // Completes the packet as it goes on the wire: the payload length in the
    // header, and the stream flag when a file follows.
    void PrepareForSending();
    // PrepareForSending, then hands the message to the session transport. The message is consumed either way: the transport
    // deletes it after sending, and without a transport it is deleted here.
    void Send();

private:
    // The packet checked: at least the header, at most MAX_PACKET_SIZE, and a
    // payload length field that matches the bytes; false, with a Fault, for
    // anything else. The cursor stands at the payload.
    bool Load(const void* data, int length);
    uint8_t HeaderByte(int at) const;
    void SetHeaderByte(int at, uint8_t value);

    zCBuffer buffer;
    int32_t streamFlag = 0;
    // Nothing in this program attaches a file; a message deletes its files.
    zFILE* attachedFile = nullptr;
    zFILE* secondFile = nullptr;
    zCPlayerInfo* targetPlayer = nullptr;  // not owned
    zCPlayerGroup* targetGroup = nullptr;  // not owned
};
