// Network packets on arbitrary data: the input is one received datagram. It
// is made into a message as the transport's receiving does, checked,
// dispatched by its class index into a world whose vob has a network event
// manager, and its payload is also read as a packed game info. Damaged
// packets must be refused, never read out of bounds.
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/frame/tests/net_testsupport.h"
#include "engine/frame/zNetEventManager.h"
#include "engine/frame/zNetManager.h"
#include "engine/frame/zNetMessage.h"
#include "engine/frame/zPlayerInfo.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

class FuzzFactory : public zCObjectFactory {
public:
    zCEventManager* NewEventManager(zCVob* host) override { return new zCNetEventManager(host); }
    zCPlayerInfo* NewPlayerInfo() override { return new zCPlayerInfo(); }
};

bool SetUpOnce() {
    zInstallObjectFactory(new FuzzFactory());
    nettest::NetManagerAccess::Install(new zCNetManager());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = SetUpOnce();
    (void)ready;
    if (size > static_cast<size_t>(zCNetMessage::MAX_PACKET_SIZE)) return 0;

    zCWorld* world = new zCWorld();
    zCVob* vob = new zCVob();
    world->InsertVob(vob);
    vob->GetEventManager();
    auto* local = new zCPlayerInfo();
    nettest::GivePlayerId(*local, 1);
    zCPlayerGroup::GetGroupAll().AddPlayer(local);
    zCPlayerInfo::SetLocalPlayer(local);

    std::unique_ptr<zCNetMessage> message = nettest::Receive(data, static_cast<int>(size));
    if (message->IsValid()) {
        zCNetManager::GetNetManager()->DispatchMessage(message.get(), world);
        zCBuffer payload;
        payload.WriteBytes(message->GetDataPtr() + zCNetMessage::HEADER_SIZE, message->GetPayloadSize());
        payload.Rewind();
        zCGameInfo info;
        info.Unpack(payload);
    }

    zCPlayerGroup::GetGroupAll().ClearPlayers();
    vob->Release();
    world->Release();
    return 0;
}
