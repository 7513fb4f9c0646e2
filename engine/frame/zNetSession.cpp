#include "engine/frame/zNetSession.h"

#include "engine/foundation/zError.h"
#include "engine/frame/zNet.h"
#include "engine/frame/zNetHost.h"
#include "engine/frame/zNetMessage.h"
#include "engine/frame/zPlayerInfo.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

zCNetHandle* zCNetHandle::transport = nullptr;

namespace {

constexpr uint8_t kMaxSequence = 100;

struct Shared {
    std::deque<zCNetMessage*> channels[zCNetHandle::NUM_CHANNELS];
    uint8_t sequences[256] = {};
    bool receiving = false;
    int lastReceiveResult = zCNetHandle::RESULT_NO_MORE_MESSAGES;
    zNET_HANDLE* receiveHandle = nullptr;  // never set: nothing opens a receive handle
};

Shared& Transports() {
    static Shared shared;
    return shared;
}

}  // namespace

zCNetHandle::zCNetHandle() = default;

zCNetHandle::~zCNetHandle() {
    if (transport == this) transport = nullptr;
}

zCNetHandle* zCNetHandle::SetTransport(zCNetHandle* handle) { return std::exchange(transport, handle); }

const zTNetSessionData* zCNetHandle::GetSessionData() { return transport ? &transport->sessionData : nullptr; }

int zCNetHandle::GetLastReceiveResult() { return Transports().lastReceiveResult; }

uint8_t zCNetHandle::TakeSequence(uint8_t playerId) {
    uint8_t& counter = Transports().sequences[playerId];
    const uint8_t sequence = counter;
    if (playerId != 0) {
        ++counter;
        if (counter > kMaxSequence) counter = 0;
    }
    return sequence;
}

void zCNetHandle::ResetSequences() {
    for (uint8_t& s : Transports().sequences) s = 0;
}

void zCNetHandle::SendDatagram(zCNetMessage* message, zCPlayerInfo* player) {
    zCNetHost* host = player->GetHost();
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
        if (player) SendDatagram(message, player);
        if (group) {
            int index = 0;
            for (zCPlayerInfo* member = group->GetFirstPlayer(index); member; member = group->GetNextPlayer(index))
                if (member != local) SendDatagram(message, member);
        }
    }
    // Attached files would follow here; nothing in this program attaches one.
    lastSendResult = 0;
    delete message;
    return 1;
}

int zCNetHandle::SendStream(zCNetMessage* message) {
    zCPlayerInfo* player = nullptr;
    zCPlayerGroup* group = nullptr;
    message->GetTargets(player, group);
    const zCPlayerInfo* local = zCPlayerInfo::GetLocalPlayer();
    std::vector<zNET_HANDLE*> streams;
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

void zCNetHandle::ReceiveAll() {
    Shared& shared = Transports();
    if (shared.receiving) return;
    shared.receiving = true;
    int result = RESULT_NO_MORE_MESSAGES;
    while (shared.receiveHandle) {
        const zTNetDatagram* datagram = netRecv(shared.receiveHandle);
        if (!datagram) {
            if (netGetLastError() != 0 && netGetLastError() != 7) result = RESULT_RECEIVE_ERROR;
            break;
        }
        auto* message = new zCNetMessage(*datagram);
        if (!message->IsValid()) {
            delete message;  // already reported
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
    shared.receiving = false;
}

zCNetMessage* zCNetHandle::PopMessage(int channel) {
    Shared& shared = Transports();
    if (channel < 0 || channel >= NUM_CHANNELS || shared.receiving) return nullptr;
    std::deque<zCNetMessage*>& queue = shared.channels[channel];
    if (queue.empty()) return nullptr;
    zCNetMessage* message = queue.front();
    queue.pop_front();
    if (numWaiting > 0) --numWaiting;
    return message;
}
