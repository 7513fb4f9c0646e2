/*
 * Carries messages to their targets as datagrams or over stream connections, and queues incoming
 * datagrams until they are fetched. Send picks the path by the message's stream flag and owns the
 * message only when it returns 1. ReceiveAll fills channel 0 and PopMessage hands the oldest entry
 * to the caller, so a poll runs them in that order. Queues, sequence counters and the receiving
 * flag are shared by every transport object, while the statistics and the waiting count belong to
 * each one.
 */
#include "engine/frame/zNetSession.h"

#include "engine/foundation/zChecksum.h"
#include "engine/foundation/zDisk.h"
#include "engine/foundation/zError.h"
#include "engine/frame/zNet.h"
#include "engine/frame/zNetHost.h"
#include "engine/frame/zNetMessage.h"
#include "engine/frame/zPlayerInfo.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

zCNetHandle* zCNetHandle::transport = nullptr;

namespace {

constexpr uint8_t kMaxSequence = 100;

// A queued message belongs to its channel until PopMessage gives it out. While receiving is set,
// Send, PopMessage and a nested ReceiveAll all turn back at once.
struct Shared {
    std::deque<zCNetMessage*> channels[zCNetHandle::NUM_CHANNELS];
    uint8_t sequences[256] = {};
    bool receiving = false;
    int lastReceiveResult = zCNetHandle::RESULT_NO_MORE_MESSAGES;
    zNET_HANDLE* receiveHandle = nullptr;  // never set: nothing opens a receive handle
};

// The static is built on the first call, so it is ready whenever it is needed, even during static
// initialization.
Shared& Transports() {
    static Shared shared;
    return shared;
}

}  // namespace

zCNetHandle::zCNetHandle() = default;

zCNetHandle::~zCNetHandle() {
    // Destroying a transport that is not the installed one must leave the global pointer alone.
    if (transport == this) transport = nullptr;
}

const zTNetSessionData* zCNetHandle::GetSessionData() { return transport ? &transport->sessionData : nullptr; }

// Returns the counter's value from before the step: after 100 is handed out, the next packet to
// that player gets 0. The 256 counters cover every possible uint8_t id.
uint8_t zCNetHandle::TakeSequence(uint8_t playerId) {
    uint8_t& counter = Transports().sequences[playerId];
    const uint8_t sequence = counter;
    if (playerId != 0) {
        ++counter;
        if (counter > kMaxSequence) counter = 0;
    }
    return sequence;
}

void zCNetHandle::SendDatagram(zCNetMessage* message, zCPlayerInfo* player) {
    zCNetHost* host = player->GetHost();
    // The number is written into the one shared packet just before it goes out, so group members
    // receive the same bytes except for the sequence number. A player without a host still uses up
    // a number.
    message->SetSequence(TakeSequence(player->GetPlayerID()));
    if (!host) return;
    const zTNetAddress& address = host->GetDatagramAddress();
    if (netSendTo(&address, message->GetDataPtr(), message->GetUsedSize(), nullptr) && statistics) {
        bytesSent += message->GetUsedSize();
        messagesSent += 1;
    }
}

int zCNetHandle::Send(zCNetMessage* message) {
    // Sends run on the main thread; a send from inside a receive would
    // disturb the receive channels, so it is refused rather than waited for.
    if (!open || !message || Transports().receiving) return 0;
    zCPlayerInfo* player = nullptr;
    zCPlayerGroup* group = nullptr;
    message->GetTargets(player, group);
    if (message->GetStreamFlag()) {
        SendStream(message);
    } else {
        const zCPlayerInfo* local = zCPlayerInfo::GetLocalPlayer();
        // A single target is sent to without comparing it with the local player; only group
        // members are filtered that way. A message may have both a player and a group, and then
        // both are served.
        if (player) SendDatagram(message, player);
        if (group) {
            int index = 0;
            for (zCPlayerInfo* member = group->GetFirstPlayer(index); member; member = group->GetNextPlayer(index))
                if (member != local) SendDatagram(message, member);
        }
    }
    // The file goes after the packet. It needs the message's targets and file objects, so the
    // message is deleted only afterwards.
    if (message->HasAttachedFile()) SendFile(message);
    lastSendResult = 0;
    delete message;
    return 1;
}

namespace {

// The stream connections of the message's targets, the local player left out.
std::vector<zNET_HANDLE*> TargetStreams(zCNetMessage* message) {
    zCPlayerInfo* player = nullptr;
    zCPlayerGroup* group = nullptr;
    message->GetTargets(player, group);
    const zCPlayerInfo* local = zCPlayerInfo::GetLocalPlayer();
    std::vector<zNET_HANDLE*> streams;
    // Players without a host or without a stream connection are passed over silently.
    auto addTarget = [&](zCPlayerInfo* p) {
        if (p && p != local && p->GetHost() && p->GetHost()->GetStreamHandle())
            streams.push_back(p->GetHost()->GetStreamHandle());
    };
    addTarget(player);
    if (group) {
        int index = 0;
        for (zCPlayerInfo* member = group->GetFirstPlayer(index); member; member = group->GetNextPlayer(index))
            addTarget(member);
    }
    return streams;
}

constexpr int kFileBlockPathSize = 260;

}  // namespace

// Writes the header as it stands, so PrepareForSending must have filled in the length; no sequence
// number is set on this path. Each piece goes to all streams before the next: a payload of 50000
// goes out as 20480, 20480 and 9040. The result counts payload bytes only.
int zCNetHandle::SendStream(zCNetMessage* message) {
    const std::vector<zNET_HANDLE*> streams = TargetStreams(message);
    const uint8_t* data = message->GetDataPtr();
    for (zNET_HANDLE* stream : streams) netWrite(stream, data, zCNetMessage::HEADER_SIZE, 0);
    int sent = 0;
    const int payload = message->GetPayloadSize();
    while (sent < payload) {
        const int count = std::min(TRANSFER_SIZE, payload - sent);
        for (zNET_HANDLE* stream : streams) netWrite(stream, data + zCNetMessage::HEADER_SIZE + sent, count, 0);
        sent += count;
    }
    return sent;
}

// Ahead of the file goes a 264-byte block: its size and a 260-byte name. The
// block carries the file's name only: where the file lies on this machine is
// nobody else's business. The file follows in pieces of the transfer size,
// then its CRC-32.
int zCNetHandle::SendFile(zCNetMessage* message) {
    zFILE* file = nullptr;
    zFILE* second = nullptr;
    message->GetAttachedFile(file, second);
    if (!file || file->Open(false) != 0) return 0;
    const std::vector<zNET_HANDLE*> streams = TargetStreams(message);
    uint8_t block[4 + kFileBlockPathSize] = {};
    const auto size = static_cast<uint32_t>(file->GetFileSize());
    // Lowest byte first, as in the packet header: a size of 20481 is sent as 01 50 00 00.
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(size >> (8 * i));
    const zSTRING name = file->GetFileNamePart();
    // At most 259 characters are copied into the zeroed block, so the name always ends with a zero
    // byte.
    std::memcpy(block + 4, name.data(), std::min<size_t>(name.size(), kFileBlockPathSize - 1));
    for (zNET_HANDLE* stream : streams) netWrite(stream, block, sizeof block, 0);

    std::vector<uint8_t> piece(TRANSFER_SIZE);
    zCCRC32 crc;
    // The file layer reads whole requests only, so each piece asks for no
    // more than what is left.
    int total = 0;
    while (static_cast<uint32_t>(total) < size) {
        // A file of 30000 bytes is read as 20480 and then 9520.
        const int count = static_cast<int>(std::min<uint32_t>(size - static_cast<uint32_t>(total), TRANSFER_SIZE));
        if (file->Read(piece.data(), count) != count) break;
        // The checksum covers the file's contents only, not the block with size and name.
        crc.AddData(piece.data(), static_cast<size_t>(count));
        for (zNET_HANDLE* stream : streams) netWrite(stream, piece.data(), count, 0);
        total += count;
    }
    uint8_t crcBytes[4];
    for (int i = 0; i < 4; ++i) crcBytes[i] = static_cast<uint8_t>(crc.GetValue() >> (8 * i));
    for (zNET_HANDLE* stream : streams) netWrite(stream, crcBytes, 4, 0);
    file->Close();
    return total;
}

void zCNetHandle::ReceiveAll() {
    Shared& shared = Transports();
    if (shared.receiving) return;
    shared.receiving = true;
    int result = RESULT_NO_MORE_MESSAGES;
    while (shared.receiveHandle) {
        const zTNetDatagram* datagram = netRecv(shared.receiveHandle);
        if (!datagram) {
            // No datagram ends the loop. Last error 0 or 7 keeps the normal result; other values
            // make it a receive error, reported once after the loop.
            if (netGetLastError() != 0 && netGetLastError() != 7) result = RESULT_RECEIVE_ERROR;
            break;
        }
        // The message copies the bytes into its own buffer, so the queue does not depend on the
        // datagram. Its constructor refuses every datagram unless a global transport is installed.
        auto* message = new zCNetMessage(*datagram);
        if (!message->IsValid()) {
            delete message;  // already reported
            // A refused packet is neither counted nor queued, and the loop goes on with the next
            // one.
            continue;
        }
        if (statistics) {
            bytesReceived += message->GetUsedSize();
            messagesReceived += 1;
        }
        shared.channels[0].push_back(message);
        ++numWaiting;
    }
    shared.lastReceiveResult = result;
    if (result != RESULT_NO_MORE_MESSAGES) zERR_FAULT("B: (zCNetHandle) receiving message causes an error");
    // Every path out of the loop must reach this line, or later sends and pops would be refused.
    shared.receiving = false;
}

zCNetMessage* zCNetHandle::PopMessage(int channel) {
    Shared& shared = Transports();
    if (channel < 0 || channel >= NUM_CHANNELS || shared.receiving) return nullptr;
    std::deque<zCNetMessage*>& queue = shared.channels[channel];
    if (queue.empty()) return nullptr;
    zCNetMessage* message = queue.front();
    queue.pop_front();
    // The queues are shared but this count is per object, so a transport may pop a message that
    // another one counted; the test keeps the count from going negative.
    if (numWaiting > 0) --numWaiting;
    return message;
}
