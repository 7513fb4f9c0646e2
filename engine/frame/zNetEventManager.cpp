/*
 * Shares networked event messages between the players of a session and keeps a record of which
 * player controls a vob. A message given to ReceiveMessage is delivered locally, sent out, or
 * both, depending on who controls its source and the host vob. An arriving packet goes through
 * HandleEventMessage, which finds the vobs, rebuilds the event message and hands it to the base
 * class. Control changes travel separately, from HandOver to HandleVobControlMessage. Each pair of
 * writer and reader must keep the same field order.
 */
#include "engine/frame/zNetEventManager.h"

#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/frame/zNetManager.h"
#include "engine/frame/zNetMessage.h"
#include "engine/frame/zPlayerInfo.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"

#include <limits>

zCLASS_DEFINITION(zCNetEventManager, zCEventManager, 0, 0)
zCLASS_DEFINITION(zCNetVobControl, zCObject, 0, 0)

namespace {

zCNetVobControl* MakeVobNetControl(zCVob* vob) {
    auto* control = new zCNetVobControl();
    control->Init(vob);
    return control;
}

// The comma expression registers the maker during static initialisation; the constant's value
// carries no information.
const bool makerInstalled = (zCObjectFactory::SetVobNetControlMaker(&MakeVobNetControl), true);

// The local player's party: its first player and its group (either may be null).
zCPlayerInfo* PartyPlayer() {
    const zCPlayerInfo* local = zCPlayerInfo::GetLocalPlayer();
    const zCPlayerParty* party = local ? local->GetParty() : nullptr;
    return party ? party->GetFirstPartyPlayer() : nullptr;
}

zCPlayerGroup* PartyGroup() {
    const zCPlayerInfo* local = zCPlayerInfo::GetLocalPlayer();
    zCPlayerParty* party = local ? local->GetParty() : nullptr;
    return party ? &party->GetGroup() : nullptr;
}

// With dontCreate 1 this is a pure lookup; with 0 it may bring the event manager and its control
// into being. Callers must expect null either way.
zCNetVobControl* ControlOf(zCVob* vob, int dontCreate) {
    zCEventManager* manager = vob ? vob->GetEventManager(dontCreate) : nullptr;
    return manager ? manager->GetNetVobControl(dontCreate) : nullptr;
}

// 0 stands for no vob, and the receiving side reads an other id of 0 that way.
uint32_t VobId(const zCVob* vob) { return vob ? vob->GetVobID() : 0; }

void Drop(const char* why) { zERR_FAULT(zSTRING("B: (zCNetEventManager) message dropped: ") + why); }

}  // namespace

// ---- net event manager -----------------------------------------------------------------

zCNetEventManager::~zCNetEventManager() {
    (void)makerInstalled;
    if (netVobControl) netVobControl->Release();
    netVobControl = nullptr;
}

zCNetVobControl* zCNetEventManager::GetNetVobControl(int dontCreate) {
    // Even with dontCreate 0 the result can be null, since nothing is made without an object
    // factory.
    if (!netVobControl && !dontCreate && theObjectFactory) netVobControl = theObjectFactory->NewVobNetControl(hostVob);
    return netVobControl;
}

void zCNetEventManager::WriteToArchive(zCArchiver& arc) {
    zCEventManager::WriteToArchive(arc);
    // Written even when null, because ReadFromArchive reads one object back under the same
    // savegame condition.
    if (arc.InSaveGame()) arc.WriteObject(netVobControl);
}

void zCNetEventManager::ReadFromArchive(zCArchiver& arc) {
    zCEventManager::ReadFromArchive(arc);
    if (!arc.InSaveGame()) return;
    // A control is created first if need be, so that the archive has an object to read into.
    zCNetVobControl* const control = GetNetVobControl(0);
    zCObject* object = arc.ReadObject(control);
    if (object && object == control) return;
    // A new object (there was no control to read into) is kept when it is
    // a control; anything else leaves the manager without one.
    if (control) control->Release();
    netVobControl = zDYNAMIC_CAST<zCNetVobControl>(object);
    // An object of another class is not stored, so its reference is given up here.
    if (object && !netVobControl) object->Release();
}

zCNetMessage* zCNetEventManager::BuildEventMessage(uint16_t kind, zCEventMessage* eventMessage, zCVob* other) {
    zCNetManager* netManager = zCNetManager::GetNetManager();
    if (!netManager) return nullptr;
    zCNetMessage* message = netManager->CreateMessage(kind, this);
    zCBuffer& buffer = message->GetBuffer();
    // HandleEventMessage reads the fields in this order: host id, other id, event message. The
    // cast to int keeps all 32 bits, and the reader casts them back.
    buffer.WriteValueBits(static_cast<int>(VobId(hostVob)), 32);
    buffer.WriteValueBits(static_cast<int>(VobId(other)), 32);
    zCEventMessage::PackWithHeader(eventMessage, buffer, this);
    return message;
}

void zCNetEventManager::ReceiveMessage(zCEventMessage* message, zCVob* source) {
    if (!message) return;
    // Without a session nothing can be shared: the message stays local.
    if (!message->IsNetworked() || !source || !zCNetManager::GetNetManager()) {
        zCEventManager::ReceiveMessage(message, source);
        return;
    }
    // Looking up with dontCreate 1 keeps a passing message from creating controls.
    zCNetVobControl* sourceControl = ControlOf(source, 1);
    zCNetVobControl* ownControl = GetNetVobControl(1);
    const bool sourceControlled = sourceControl && sourceControl->GetController();

    if (sourceControlled && !sourceControl->IsLocalControlled()) {
        // Another player controls the source; that player sends it.
        RetireIfDone(message);
        return;
    }
    // Both vobs are controlled here, so this player is the one to tell the party and also delivers
    // the message itself.
    if (sourceControlled && ownControl && ownControl->IsLocalControlled()) {
        if (zCNetMessage* out = BuildEventMessage(KIND_DELIVER, message, source)) {
            out->SetTargetGroup(PartyGroup());
            out->Send();
        }
        zCEventManager::ReceiveMessage(message, source);
        return;
    }
    zCNetMessage* out = nullptr;
    if (sourceControlled) {
        out = BuildEventMessage(KIND_TO_CONTROLLER, message, source);
        // The host's controller is the addressee; a host without one falls back to the party's
        // first player.
        zCPlayerInfo* target = ownControl && ownControl->GetController() ? ownControl->GetController() : PartyPlayer();
        if (out) out->SetTargetPlayer(target);
    } else {
        // Nobody controls the source, so the party's first player is asked to settle the host's
        // control and deliver the message.
        out = BuildEventMessage(KIND_TAKE_CONTROL, message, source);
        if (out) out->SetTargetPlayer(PartyPlayer());
    }
    if (out) out->Send();
    // The controlling player delivers it; the reference handed over ends here.
    RetireIfDone(message);
}

int zCNetEventManager::HandleEventMessage(zCNetMessage* message, uint16_t kind, zCWorld* world) {
    if (!message) return 0;
    zCBuffer& buffer = message->GetBuffer();
    const auto hostId = static_cast<uint32_t>(buffer.ReadValueBits(32));
    const auto otherId = static_cast<uint32_t>(buffer.ReadValueBits(32));
    if (buffer.GetError()) {
        Drop("cut short");
        return 0;
    }
    zCVob* hostVob = world ? world->FindVobById(hostId) : nullptr;
    if (!hostVob) {
        Drop("no host vob");
        return 0;
    }
    // A null world has already ended in the missing host case above, so world can be used here. An
    // id of 0 is a valid "none", while an unknown non-zero id drops the packet.
    zCVob* otherVob = otherId ? world->FindVobById(otherId) : nullptr;
    if (otherId && !otherVob) {
        Drop("no other vob");
        return 0;
    }
    auto* hostManager = zDYNAMIC_CAST<zCNetEventManager>(hostVob->GetEventManager(1));
    if (!hostManager) {
        Drop("host has no network event manager");
        return 0;
    }
    zCEventMessage* eventMessage = zCEventMessage::CreateFromBuffer(buffer, hostManager);
    if (!eventMessage) {
        Drop("damaged event message");
        return 0;
    }
    zCPlayerInfo* sender = zCPlayerGroup::GetGroupAll().GetPlayerByID(message->GetSenderId());
    // Relays the payload under KIND_DELIVER, whose case below does not call passOn, so a relayed
    // message is not relayed again by its receivers.
    auto passOn = [&]() {
        zCNetManager* netManager = zCNetManager::GetNetManager();
        if (!netManager) return;
        zCNetMessage* copy = netManager->CreateMessage(KIND_DELIVER, hostManager);
        copy->CopyPayloadFrom(*message);
        copy->SetTargetGroup(PartyGroup());
        copy->Send();
    };

    switch (kind) {
        case KIND_DELIVER:
            // The qualified call bypasses the override in this class; a plain ReceiveMessage would
            // treat the message as a new local one and could send it out again.
            hostManager->zCEventManager::ReceiveMessage(eventMessage, otherVob);
            return 1;
        case KIND_TO_CONTROLLER:
            passOn();
            hostManager->zCEventManager::ReceiveMessage(eventMessage, otherVob);
            return 1;
        case KIND_TAKE_CONTROL:
            // An other vob that already has a control makes the request void, and the event
            // message is retired without delivery.
            if (ControlOf(otherVob, 1)) {
                hostManager->RetireIfDone(eventMessage);
                return 0;
            }
            // The new controller is announced before the message is passed on.
            if (zCNetVobControl* control = hostManager->GetNetVobControl(0)) control->HandOver(sender);
            passOn();
            hostManager->zCEventManager::ReceiveMessage(eventMessage, otherVob);
            return 0;
        default: hostManager->RetireIfDone(eventMessage); return 0;
    }
}

// ---- vob control -------------------------------------------------------------------------

void zCNetVobControl::Init(zCVob* vob) {
    hostVob = vob;
    controller = nullptr;
    lockObject = nullptr;
}

int zCNetVobControl::IsLocalControlled() const { return controller && controller->IsLocalPlayer(); }

// no caller here: a network peer taking over a vob's control calls it
void zCNetVobControl::TakeControllerFrom(zCVob* vob) {
    if (zCNetVobControl* other = ControlOf(vob, 0)) SetController(other->GetController());
}

// no caller here: a network peer checks the hand-over of the vobs it controls
int zCNetVobControl::CheckHandOver() {
    // A lock object pins control to the present controller, and a vob outside a world has no
    // player group to search.
    if (lockObject || !hostVob || !hostVob->GetHomeWorld()) return 0;
    const zCVob* controllerVob = controller ? zDYNAMIC_CAST<zCVob>(controller->GetPlayerVob()) : nullptr;
    if (!controllerVob) return 0;
    const float d = controllerVob->SquaredDistanceTo(hostVob);
    if (d <= HAND_OVER_DISTANCE_SQ) return 0;

    zCPlayerInfo* candidate = nullptr;
    float best = std::numeric_limits<float>::max();
    if (const zCPlayerGroup* players = hostVob->GetHomeWorld()->GetPlayerGroup()) {
        int index = 0;
        for (zCPlayerInfo* p = players->GetFirstPlayer(index); p; p = players->GetNextPlayer(index)) {
            if (p == controller) continue;
            const zCVob* vob = zDYNAMIC_CAST<zCVob>(p->GetPlayerVob());
            if (!vob) continue;
            const float dist = vob->SquaredDistanceTo(hostVob);
            // The candidate must beat the controller by the margin in squared distance, which
            // stops control from swinging between two players at similar range. With the
            // controller 300 units away, d is 90000 and the limit 50000: a player at 220 units
            // (48400) qualifies, one at 230 (52900) does not. On equal distances the first one
            // found stays.
            if (dist < d - HAND_OVER_DISTANCE_SQ && dist < best) {
                best = dist;
                candidate = p;
            }
        }
    }
    if (!candidate || candidate == controller) return 0;
    HandOver(candidate);
    return 1;
}

int zCNetVobControl::HandOver(zCPlayerInfo* player) {
    // The local record changes even when no net manager exists to announce it, and the result is 1
    // in both cases.
    SetController(player);
    if (zCNetMessage* message = CreateMessage(KIND_NEW_CONTROLLER)) {
        // The id travels in 8 bits, so it must lie within 0..255; no player is sent as 0.
        message->GetBuffer().WriteValueBits(player ? player->GetPlayerID() : 0, 8);
        message->Send();
    }
    return 1;
}

zCNetMessage* zCNetVobControl::CreateMessage(const unsigned short& kind) {
    zCNetManager* netManager = zCNetManager::GetNetManager();
    if (!netManager) return nullptr;
    zCNetMessage* message = netManager->CreateMessage(kind, this);
    message->SetTargetGroup(&zCPlayerGroup::GetGroupAll());
    // The vob id comes first because the receiver reads it before anything that depends on the
    // kind. Callers append their own fields behind it.
    message->GetBuffer().WriteValueBits(static_cast<int>(VobId(hostVob)), 32);
    return message;
}

int zCNetVobControl::HandleVobControlMessage(zCNetMessage* message, uint16_t kind, zCWorld* world) {
    if (!message) return 0;
    zCBuffer& buffer = message->GetBuffer();
    const auto vobId = static_cast<uint32_t>(buffer.ReadValueBits(32));
    if (buffer.GetError()) {
        zERR_FAULT("B: (zCNetVobControl) message dropped: cut short");
        return 0;
    }
    zCVob* vob = world ? world->FindVobById(vobId) : nullptr;
    // An unknown vob or another kind is ignored without a Fault, unlike a packet that is cut
    // short.
    if (!vob || kind != KIND_NEW_CONTROLLER) return 0;
    const uint8_t playerId = buffer.ReadByteBits(8);
    if (buffer.GetError()) {
        zERR_FAULT("B: (zCNetVobControl) message dropped: cut short");
        return 0;
    }
    zCPlayerInfo* player = zCPlayerGroup::GetGroupAll().GetPlayerByID(playerId);
    // SetController is used rather than HandOver, which would announce the change again from each
    // receiver. A missing control is created so that the record is not lost.
    if (zCNetVobControl* control = ControlOf(vob, 0)) control->SetController(player);
    return 0;
}
