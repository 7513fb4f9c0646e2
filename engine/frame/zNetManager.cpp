/*
 * Measures elapsed time to send ping rounds, and turns received packets into calls on the class
 * they belong to. Update adds the time since the last update, then Poll takes one packet from the
 * transport and DispatchMessage splits its id into class index and kind. HandleMessage compares
 * the class with those it knows and passes the packet on. The manager's own packets end in
 * HandleOwnMessage, which answers a ping or stops the sender's ping timing.
 */
#include "engine/frame/zNetManager.h"

#include "engine/foundation/zError.h"
#include "platform/system/system.h"
#include "engine/frame/zNetEventManager.h"
#include "engine/frame/zNetMessage.h"
#include "engine/frame/zNetSession.h"
#include "engine/frame/zPlayerInfo.h"


zCLASS_DEFINITION(zCNetManager, zCObject, 0, 0)

zCNetManager* zCNetManager::netManager = nullptr;

zCNetManager::zCNetManager() : lastUpdate(plat::ElapsedMilliseconds()) {}

// Both halves are stored plus one, so class index 4 with kind 1 gives 0x00050002. DispatchMessage
// subtracts the ones again; change the two together.
uint32_t zCNetManager::MakeMessageId(uint32_t classIndex, uint16_t kind) {
    return (classIndex + 1) << 16 | static_cast<uint16_t>(kind + 1);
}

zCNetMessage* zCNetManager::CreateMessage(const unsigned short& kind, zCObject* sender) {
    if (!sender) return nullptr;
    const uint32_t index = sender->GetClassDescriptor()->FindClassIndex();
    const int id = static_cast<int>(MakeMessageId(index, kind));
    return new zCNetMessage(id, MESSAGE_CAPACITY);
}

void zCNetManager::AdvanceTime(int milliseconds) {
    pingAccumulator += milliseconds;
    secondAccumulator += milliseconds;
    // The test is strict, so exactly 5000 ms sends nothing yet. The accumulator restarts at 0
    // instead of keeping the excess, so a long pause causes one round, not several.
    if (pingAccumulator > PING_INTERVAL_MS) {
        if (zCPlayerInfo::GetLocalPlayer()) {
            zCPlayerGroup& all = zCPlayerGroup::GetGroupAll();
            int index = 0;
            for (zCPlayerInfo* p = all.GetFirstPlayer(index); p; p = all.GetNextPlayer(index)) {
                zCNetMessage* ping = CreateMessage(KIND_PING, this);
                ping->SetTargetPlayer(p);
                ping->Send();
                p->StartPing();
            }
        }
        pingAccumulator = 0;
    }
    if (secondAccumulator > SECOND_INTERVAL_MS) secondAccumulator = 0;
}

int zCNetManager::Update() {
    // Pings go out every 5000 ms of real time, measured since the last update.
    const uint32_t now = plat::ElapsedMilliseconds();
    // The unsigned difference stays right when the 32-bit clock wraps: from 0xFFFFFF00 to 0x100
    // gives 512.
    const uint32_t elapsed = now - lastUpdate;
    lastUpdate = now;
    AdvanceTime(static_cast<int>(elapsed > 0x7FFFFFFFu ? 0x7FFFFFFFu : elapsed));
    return Poll();
}

int zCNetManager::Poll() {
    zCNetHandle* transport = zCNetHandle::GetTransport();
    if (!transport) return 0;
    transport->ReceiveAll();
    zCNetMessage* message = transport->PopMessage(0);
    if (!message) return 0;
    // The message is deleted right after this call, so a handler must not keep the pointer.
    const int result = DispatchMessage(message, nullptr);
    delete message;
    return result;
}

int zCNetManager::DispatchMessage(zCNetMessage* message, zCWorld* world) {
    if (!message || !message->IsValid()) return 0;
    const uint32_t id = message->GetMessageId();
    const int classIndex = static_cast<int>(id >> 16) - 1;
    const unsigned short kind = static_cast<unsigned short>((id & 0xFFFF) - 1);
    // An id whose upper half is 0 gives class index -1 and is dropped here too.
    if (classIndex < 0 || classIndex >= zCClassDef::GetNumClassDefs()) {
        zERR_FAULT("B: (zCNetManager) message for an unknown class dropped");
        return 0;
    }
    message->RewindToPayload();
    return HandleMessage(message, &kind, zCClassDef::GetClassDefByIndex(classIndex), world);
}

void zCNetManager::HandleOwnMessage(zCNetMessage* message, uint16_t kind) {
    // The player id in the packet's header decides who is answered; an id that matches no player
    // ends the handling.
    zCPlayerInfo* sender = zCPlayerGroup::GetGroupAll().GetPlayerByID(message->GetSenderId());
    if (!sender) return;
    if (kind == KIND_PING) {
        zCNetMessage* answer = CreateMessage(KIND_PING_ANSWER, this);
        answer->SetTargetPlayer(sender);
        answer->Send();
    } else if (kind == KIND_PING_ANSWER) {
        sender->StopPing();
    }
}

int zCNetManager::HandleMessage(zCNetMessage* message, const unsigned short* kind, zCClassDef* classDef,
                                zCWorld* world) {
    if (!message || !kind || !classDef) return 0;
    if (classDef == zCNetManager::GetStaticClassDef()) {
        HandleOwnMessage(message, *kind);
        return 0;
    }
    if (classDef == zCNetEventManager::GetStaticClassDef())
        return zCNetEventManager::HandleEventMessage(message, *kind, world);
    if (classDef == zCNetVobControl::GetStaticClassDef())
        return zCNetVobControl::HandleVobControlMessage(message, *kind, world);
    return 0;
}
