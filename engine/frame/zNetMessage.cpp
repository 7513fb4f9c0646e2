/*
 * Builds, checks and reads packets held in a single buffer whose one cursor serves both writing
 * and reading. A new message gets its header at once, then its payload, and the length field only
 * when PrepareForSending runs. A received one passes through Load, which leaves the cursor at the
 * payload for GetData. Until the buffer holds a full header, the header getters return 0 and the
 * header setters do nothing.
 */
#include "engine/frame/zNetMessage.h"

#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/frame/zNet.h"
#include "engine/frame/zNetSession.h"
#include "engine/frame/zPlayerInfo.h"

#include <algorithm>

namespace {

// Room allocated beyond the asked payload capacity.
constexpr int kSlack = 31;

constexpr int kIdOffset = 0;
constexpr int kSenderOffset = 4;
constexpr int kLengthOffset = 5;
constexpr int kSequenceOffset = 9;
constexpr int kFlagsOffset = 10;

// Goes byte by byte, lowest first, so the packet does not depend on the machine's byte order or
// alignment: 300 becomes 2C 01 00 00.
void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t Get32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

// The header's 11 bytes come out of the 31 spare ones, which leaves 20 beyond the asked capacity.
// Length and sequence number start as 0 and are filled in while sending.
zCNetMessage::zCNetMessage(const int& id, int payloadCapacity)
    : buffer(std::max(payloadCapacity, 0) + kSlack) {
    buffer.SwitchAccessMode(2);
    uint8_t header[HEADER_SIZE] = {};
    Put32(header + kIdOffset, static_cast<uint32_t>(id));
    const zCPlayerInfo* local = zCPlayerInfo::GetLocalPlayer();
    header[kSenderOffset] = local ? local->GetPlayerID() : 0;
    header[kFlagsOffset] = zNET_MSGFLAG_NEW;
    buffer.WriteBytes(header, HEADER_SIZE);
}

zCNetMessage::zCNetMessage(const zTNetDatagram& datagram) {
    buffer.SwitchAccessMode(2);
    if (!zCNetHandle::GetTransport()) {
        zERR_FAULT("B: (zCNetMessage) No session-data available!");
        return;
    }
    // A negative length becomes 0, which Load refuses as shorter than a header.
    Load(datagram.data, std::clamp(datagram.length, 0, zNET_DATAGRAM_SIZE));
}

zCNetMessage::~zCNetMessage() {
    // Both files are owned and deleted whatever the flag bit says, so the two pointers must never
    // name the same object.
    for (zFILE* file : {attachedFile, secondFile}) {
        if (file && file->HasOpenHandle()) file->Close();
        delete file;
    }
}

void zCNetMessage::GetAttachedFile(zFILE*& file, zFILE*& second) const {
    file = HasAttachedFile() ? attachedFile : nullptr;
    second = HasAttachedFile() ? secondFile : nullptr;
}

bool zCNetMessage::Load(const void* data, int length) {
    if (!data || length < HEADER_SIZE || length > MAX_PACKET_SIZE) {
        zERR_FAULT("B: (zCNetMessage) damaged packet dropped: bad size");
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // A 15-byte packet must state a payload of 4. Both checks come before the first write, so a
    // refused packet leaves the buffer empty.
    if (Get32(bytes + kLengthOffset) != static_cast<uint32_t>(length - HEADER_SIZE)) {
        zERR_FAULT("B: (zCNetMessage) damaged packet dropped: payload length does not match");
        return false;
    }
    buffer.EnsureSize(static_cast<uint32_t>(length));
    buffer.WriteBytes(bytes, length);
    if (buffer.GetError() || GetUsedSize() != length) {
        zERR_FAULT("B: (zCNetMessage) packet dropped: out of memory");
        // A partly copied packet could still hold the 11 bytes IsValid asks for, hence the reset.
        buffer.Reset();
        return false;
    }
    RewindToPayload();
    return true;
}

uint8_t zCNetMessage::HeaderByte(int at) const { return IsValid() ? buffer.GetDataPtr()[at] : 0; }

void zCNetMessage::SetHeaderByte(int at, uint8_t value) {
    if (IsValid()) buffer.GetDataPtr()[at] = value;
}

// Writes at this message's cursor and leaves its own header alone; the length field is out of date
// until PrepareForSending.
void zCNetMessage::CopyPayloadFrom(const zCNetMessage& other) {
    const int size = other.GetPayloadSize();
    if (size > 0) buffer.WriteBytes(other.buffer.GetDataPtr() + HEADER_SIZE, size);
    buffer.SwitchAccessMode(2);
    streamFlag = other.streamFlag;
    targetPlayer = nullptr;
    targetGroup = nullptr;
}

void zCNetMessage::SetTargetPlayer(zCPlayerInfo* player) {
    // This also drops the new and file bits, after which GetAttachedFile yields null.
    SetHeaderByte(kFlagsOffset, 0);
    targetPlayer = player;
}

void zCNetMessage::SetTargetGroup(zCPlayerGroup* group) {
    // Adds one bit and keeps the others, so flags 2 become 6.
    SetHeaderByte(kFlagsOffset, GetFlags() | zNET_MSGFLAG_GROUP);
    targetGroup = group;
}

void zCNetMessage::GetTargets(zCPlayerInfo*& player, zCPlayerGroup*& group) const {
    player = targetPlayer;
    group = targetGroup;
}

int zCNetMessage::AddData(const void* data, int length) {
    if (!data || length <= 0) return 0;
    // Data that does not fit is cut: 50 bytes with room for 20 write 20. Callers must compare the
    // returned count.
    const int count = std::min(length, static_cast<int>(buffer.GetFreeBytes()));
    if (count <= 0) return 0;
    return buffer.WriteBytes(data, count);
}

int zCNetMessage::GetData(void* target, int length) {
    if (!target || length <= 0) return 0;
    const uint32_t pos = buffer.GetPosBytes();
    // A cursor at or behind the end counts as nothing left, which keeps the unsigned subtraction
    // from wrapping.
    const int left = pos < buffer.GetUsedBytes() ? static_cast<int>(buffer.GetUsedBytes() - pos) : 0;
    const int count = std::min(length, left);
    if (count <= 0) return 0;
    return buffer.ReadBytes(target, count);
}

void zCNetMessage::SetSequence(uint8_t sequence) { SetHeaderByte(kSequenceOffset, sequence); }

uint32_t zCNetMessage::GetMessageId() const { return IsValid() ? Get32(buffer.GetDataPtr() + kIdOffset) : 0; }
uint8_t zCNetMessage::GetSenderId() const { return HeaderByte(kSenderOffset); }
uint8_t zCNetMessage::GetFlags() const { return HeaderByte(kFlagsOffset); }

void zCNetMessage::RewindToPayload() {
    // An error left by an earlier read must not carry over to the next reader.
    buffer.ClearError();
    buffer.SetPosBytes(HEADER_SIZE);
}

int zCNetMessage::GetPayloadSize() const { return IsValid() ? GetUsedSize() - HEADER_SIZE : 0; }

void zCNetMessage::PrepareForSending() {
    if (HasAttachedFile()) streamFlag = 1;
    if (IsValid()) Put32(buffer.GetDataPtr() + kLengthOffset, static_cast<uint32_t>(GetPayloadSize()));
}

void zCNetMessage::Send() {
    PrepareForSending();
    zCNetHandle* transport = zCNetHandle::GetTransport();
    if (transport && transport->Send(this)) return;
    // The message deletes itself, so it must come from new and must not be touched after Send.
    delete this;
}
