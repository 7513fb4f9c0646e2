// The net manager's dispatch and pings, the net event manager and vob control.
#include "engine/frame/zNetEventManager.h"
#include "engine/foundation/zArchiver.h"
#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zObjectFactory.h"
#include "engine/frame/tests/net_testsupport.h"
#include "engine/frame/zNetManager.h"
#include "engine/frame/zNetMessage.h"
#include "engine/frame/zPlayerInfo.h"
#include "engine/world/zVob.h"
#include "engine/world/zWorld.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A networked event message with one field of its own. It is a job, so it
// stays queued and the queue shows what was delivered.
class NetTestMessage : public zCEventMessage {
    // The class needs its own registry entry because a received event is rebuilt from the class
    // index in its header, and because the tests cast queued messages back with zDYNAMIC_CAST. The
    // matching definition stands below the anonymous namespace.
    zCLASS_DECLARATION(NetTestMessage)
public:
    bool IsNetworked() override { return true; }
    bool IsQueuedJob() override { return true; }
    // Pack and Unpack must use the same width. Values are limited to 16 bits, which the 4711, 8
    // and 1 of the tests fit into, and the "event fields cut short" case relies on Unpack asking
    // for more than the 8 bits it supplies.
    void Pack(zCBuffer& b, zCEventManager*) override { b.WriteValueBits(value, 16); }
    void Unpack(zCBuffer& b, zCEventManager*) override { value = b.ReadValueBits(16); }
    int value = 0;
};

// A local job: queued when delivered.
class LocalJobMessage : public zCEventMessage {
public:
    // Only the job flag is changed here; whether the message is networked is left to the base
    // class. Being a job keeps it in the queue, where CountMessages and MessageAt can find it.
    bool IsQueuedJob() override { return true; }
};

// A factory whose vobs get network event managers.
class NetFactory : public zCObjectFactory {
public:
    // The fixture's cast of the host's manager to zCNetEventManager succeeds only while this
    // factory is the installed one.
    zCEventManager* NewEventManager(zCVob* host) override { return new zCNetEventManager(host); }
};

// A world that has a player group.
class PlayerWorld : public zCWorld {
public:
    // The hand-over test gets its candidate players to the vob control through this query. It
    // returns null until a test sets the group.
    zCPlayerGroup* ReservedQuery() override { return group; }
    zCPlayerGroup* group = nullptr;
};

// Each test's players get the ids 1, 2, 3 ... in the order they are made.
uint8_t lastPlayerId = 0;

// Ids come from the pre-incremented counter, so the first player after a SetUp gets 1 and the
// second 2. A test that creates players in another order changes the ids that its packets carry.
zCPlayerInfo* NewPlayer(zCVob* vob) {
    auto* p = new zCPlayerInfo();
    nettest::GivePlayerId(*p, ++lastPlayerId);
    p->SetPlayerVob(vob);
    return p;
}

// Consumes the message: it is turned into a received packet and then deleted, so callers must not
// touch the pointer they passed in. What comes back is a separate object that the caller owns.
std::unique_ptr<zCNetMessage> ToWire(zCNetMessage* message) {
    std::unique_ptr<zCNetMessage> wire = nettest::Receive(*message);
    delete message;
    return wire;
}

// Gives each test a world with two vobs, the host that receives events and the source they come
// from. Player groups, the local player, the object factory and the net manager are global, so
// whatever a test sets there has to be undone in TearDown or it would leak into the next test.
class NetEventTest : public testing::Test {
protected:
    void SetUp() override {
        lastPlayerId = 0;
        // The factory has to be in place before GetEventManager is called below, since the kind of
        // manager a vob gets depends on the factory installed at that time.
        zInstallObjectFactory(new NetFactory());
        world = new zCWorld();
        host = new zCVob();
        source = new zCVob();
        world->InsertVob(source);
        world->InsertVob(host);
        hostManager = zDYNAMIC_CAST<zCNetEventManager>(host->GetEventManager());
    }
    void TearDown() override {
        // Install returns the manager that was active before. Tests that never called
        // UseNetManager get null here and have nothing to release.
        if (zCNetManager* nm = nettest::NetManagerAccess::Install(nullptr)) nm->Release();
        // The local player is cleared before the group is emptied, so that the global pointer does
        // not outlast the fixture's use of the player. Other tests assert that no local player is
        // set when they start.
        zCPlayerInfo::SetLocalPlayer(nullptr);
        zCPlayerGroup::GetGroupAll().ClearPlayers();
        // These releases give back the references from the new calls in SetUp. The factory goes
        // last, after the objects made while it was installed.
        host->Release();
        source->Release();
        world->Release();
        zReleaseObjectFactory();
    }
    // Opt-in on purpose: without this call there is no session, and the first test depends on that
    // to see networked messages stay local.
    void UseNetManager() { nettest::NetManagerAccess::Install(new zCNetManager()); }
    // A local player in "all"; messages carry its id as sender.
    zCPlayerInfo* MakeLocalPlayer() {
        // The player has no vob, which is enough for tests that need only an id and a controller.
        // Called first in a test, it produces player 1.
        zCPlayerInfo* p = NewPlayer(nullptr);
        zCPlayerGroup::GetGroupAll().AddPlayer(p);
        zCPlayerInfo::SetLocalPlayer(p);
        return p;
    }
    // What another machine sends for the host vob.
    std::unique_ptr<zCNetMessage> RemoteEvent(uint16_t kind, uint32_t hostId, uint32_t otherId, int value) {
        // The payload is the host vob's id in 32 bits, the other vob's id in 32 bits, then the
        // event with its header. An other id of 0 means that no second vob is named. Creating the
        // message for hostManager puts that manager's class into the message id, which is how
        // dispatch finds the handler.
        zCNetMessage* m = zCNetManager::GetNetManager()->CreateMessage(kind, hostManager);
        m->GetBuffer().WriteValueBits(static_cast<int>(hostId), 32);
        m->GetBuffer().WriteValueBits(static_cast<int>(otherId), 32);
        auto* event = new NetTestMessage();
        event->value = value;
        zCEventMessage::PackWithHeader(event, m->GetBuffer(), hostManager);
        // The packed bytes carry everything the receiver needs, so the event object itself can go
        // at once.
        event->Release();
        return ToWire(m);
    }

    zCWorld* world = nullptr;
    zCVob* host = nullptr;
    zCVob* source = nullptr;
    // Borrowed from the host vob, which is why TearDown does not release it.
    zCNetEventManager* hostManager = nullptr;
};

}  // namespace

zCLASS_DEFINITION(NetTestMessage, zCEventMessage, 0, 0)

TEST_F(NetEventTest, MessagesThatStayLocalReachTheBaseManagerUnchanged) {
    // Stops the test if the factory did not supply a network manager; the lines below would
    // otherwise call through null.
    ASSERT_NE(hostManager, nullptr);
    auto* plain = new LocalJobMessage();
    // The test's reference passes to the manager, so the message is not released here. The pointer
    // comparison below shows that the very same object is queued, not a copy.
    hostManager->ReceiveMessage(plain, source);
    ASSERT_EQ(hostManager->CountMessages(), 1);
    EXPECT_EQ(hostManager->MessageAt(0), plain);

    // Networked, but without a source or a session it stays local too.
    auto* networked = new NetTestMessage();
    // Two reasons to stay local are tried separately: this message has no source, the next one has
    // a source but no net manager is installed. Both join the first message in the queue, giving
    // 3.
    hostManager->ReceiveMessage(networked, nullptr);
    auto* networked2 = new NetTestMessage();
    hostManager->ReceiveMessage(networked2, source);
    EXPECT_EQ(hostManager->CountMessages(), 3);
}

TEST_F(NetEventTest, SendingSideFollowsWhoControlsTheSource) {
    UseNetManager();
    zCPlayerInfo* local = MakeLocalPlayer();
    zCPlayerInfo* remote = NewPlayer(nullptr);
    zCPlayerGroup::GetGroupAll().AddPlayer(remote);
    // With argument 0 the control is created if the manager has none yet; with 1 the call only
    // asks and may return null. Several tests below depend on that difference.
    zCNetVobControl* sourceControl = source->GetEventManager()->GetNetVobControl(0);
    ASSERT_NE(sourceControl, nullptr);
    EXPECT_EQ(sourceControl->GetHostVob(), source);
    EXPECT_EQ(sourceControl->IsLocalControlled(), 0);

    struct Case {
        const char* what;
        zCPlayerInfo* sourceController;
        zCPlayerInfo* ownController;
        int delivered;
    };
    // The row with both controllers local is the only one that delivers. Each other row differs
    // from it in exactly one controller, so a failing row points straight at the condition that
    // broke.
    const Case cases[] = {
        {"source controlled elsewhere: dropped", remote, local, 0},
        {"both controlled here: shared and delivered", local, local, 1},
        {"own control elsewhere: sent to its controller only", local, remote, 0},
        {"source without controller: sent to the party only", nullptr, local, 0},
    };
    for (const Case& c : cases) {
        sourceControl->SetController(c.sourceController);
        hostManager->GetNetVobControl(0)->SetController(c.ownController);
        // Delivered jobs stay queued and the manager is shared by all rows, so only the difference
        // from this count belongs to the current row.
        const int before = hostManager->CountMessages();
        auto* message = new NetTestMessage();
        // The new message starts with one reference and this adds a second. If the manager drops
        // the message it gives up its own, leaving 1; if it delivers, the queue keeps it, leaving
        // 2. That is the 1 + delivered checked below.
        message->AddReference();  // to see what becomes of the manager's reference
        hostManager->ReceiveMessage(message, source);
        EXPECT_EQ(hostManager->CountMessages() - before, c.delivered) << c.what;
        EXPECT_EQ(message->GetRefCtr(), 1 + c.delivered) << c.what;
        message->Release();
    }
}

TEST_F(NetEventTest, ReceivedEventMessagesAreDeliveredToTheHost) {
    UseNetManager();
    MakeLocalPlayer();
    // KIND_DELIVER with an other id of 0 is an event without a source vob. The value 4711 fits the
    // 16 bits of the test message and must come out unchanged after the trip through the packet.
    std::unique_ptr<zCNetMessage> wire = RemoteEvent(zCNetEventManager::KIND_DELIVER, host->GetVobID(), 0, 4711);
    ASSERT_NE(wire, nullptr);
    // The packet holds only a vob id, so dispatch needs the world to find the host. The result 1
    // reports a delivered event.
    EXPECT_EQ(zCNetManager::GetNetManager()->DispatchMessage(wire.get(), world), 1);
    ASSERT_EQ(hostManager->CountMessages(), 1);
    auto* got = zDYNAMIC_CAST<NetTestMessage>(hostManager->MessageAt(0));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->value, 4711);

    // Kind 1 is passed on and delivered as well.
    wire = RemoteEvent(zCNetEventManager::KIND_TO_CONTROLLER, host->GetVobID(), source->GetVobID(), 8);
    EXPECT_EQ(zCNetManager::GetNetManager()->DispatchMessage(wire.get(), world), 1);
    // The first event is a job and still queued, so the second brings the count to 2 rather than
    // 1.
    EXPECT_EQ(hostManager->CountMessages(), 2);
}

TEST_F(NetEventTest, TakingControlHandsTheHostToTheSender) {
    UseNetManager();
    zCPlayerInfo* sender = MakeLocalPlayer();
    std::unique_ptr<zCNetMessage> wire = RemoteEvent(zCNetEventManager::KIND_TAKE_CONTROL, host->GetVobID(), 0, 1);
    // Taking control returns 0 although the event is queued as well, so the return value alone
    // does not tell whether something was delivered.
    EXPECT_EQ(zCNetManager::GetNetManager()->DispatchMessage(wire.get(), world), 0);
    // Argument 1 does not create anything. A control found here was made by the dispatch, with the
    // controller looked up from the sender id in the packet.
    ASSERT_NE(hostManager->GetNetVobControl(1), nullptr);
    EXPECT_EQ(hostManager->GetNetVobControl(1)->GetController(), sender);
    EXPECT_EQ(hostManager->CountMessages(), 1);
}

TEST_F(NetEventTest, DamagedEventPacketsAreDroppedWithAFault) {
    UseNetManager();
    MakeLocalPlayer();
    zCNetManager* nm = zCNetManager::GetNetManager();
    // Builds a packet with a correct message id but a payload written by hand, so each case can
    // break off or go wrong at a chosen point of the event layout.
    auto payload = [&](auto fill) {
        zCNetMessage* m = nm->CreateMessage(zCNetEventManager::KIND_DELIVER, hostManager);
        fill(m->GetBuffer());
        return ToWire(m);
    };
    // A valid registry index, but of a class that is not derived from the event message; it gets
    // past the range check and must fail on the type.
    const int worldIndex = zCWorld::GetStaticClassDef()->FindClassIndex();
    struct Case {
        const char* what;
        std::unique_ptr<zCNetMessage> wire;
        zCWorld* inWorld;
    };
    // All packets are built here, before any log capture exists, so the faults counted below come
    // from dispatching alone. The rows go through the payload in reading order: ids, vobs, event
    // header, class index, event fields.
    Case cases[] = {
        {"cut short", payload([](zCBuffer& b) { b.WriteValueBits(1, 16); }), world},
        {"no host vob", RemoteEvent(0, 0, 0, 1), world},
        {"no world", RemoteEvent(0, host->GetVobID(), 0, 1), nullptr},
        {"other vob unknown", RemoteEvent(0, host->GetVobID(), 0x7FFFFFF0u, 1), world},
        {"no event header", payload([&](zCBuffer& b) {
             // Both ids are complete and nothing follows, so reading fails at the event header.
             b.WriteValueBits(static_cast<int>(host->GetVobID()), 32);
             b.WriteValueBits(0, 32);
         }),
         world},
        {"class index outside the registry", payload([&](zCBuffer& b) {
             b.WriteValueBits(static_cast<int>(host->GetVobID()), 32);
             b.WriteValueBits(0, 32);
             // The event header starts with a 32-bit class index; this one lies far beyond the
             // registered classes.
             b.WriteValueBits(0xFFFF, 32);
         }),
         world},
        {"class that is no event message", payload([&](zCBuffer& b) {
             b.WriteValueBits(static_cast<int>(host->GetVobID()), 32);
             b.WriteValueBits(0, 32);
             b.WriteValueBits(worldIndex, 32);
         }),
         world},
        {"event fields cut short", payload([&](zCBuffer& b) {
             b.WriteValueBits(static_cast<int>(host->GetVobID()), 32);
             b.WriteValueBits(0, 32);
             b.WriteValueBits(NetTestMessage::GetStaticClassDef()->FindClassIndex(), 32);
             // The class index is right, but only 8 of the 16 bits that NetTestMessage::Unpack
             // reads are there.
             b.WriteValueBits(7, 8);
         }),
         world},
    };
    for (Case& c : cases) {
        ASSERT_NE(c.wire, nullptr) << c.what;
        testsupport::LogCapture log;
        EXPECT_EQ(nm->DispatchMessage(c.wire.get(), c.inWorld), 0) << c.what;
        EXPECT_GE(log.Count("Fault:"), 1) << c.what;
        // Compared with 0 and not with a count taken before, because no row may deliver anything.
        EXPECT_EQ(hostManager->CountMessages(), 0) << c.what;
    }

    // A host without a network event manager.
    zCWorld* plainWorld = new zCWorld();
    zCVob* plainVob = new zCVob();
    plainWorld->InsertVob(plainVob);
    // The vob was created and inserted while NetFactory was still installed. Swapping the factory
    // now is enough, since its event manager is made only when first asked for.
    zInstallObjectFactory(new zCObjectFactory());
    // The message is still created for hostManager, so it reaches the network event handler. Only
    // the host id in the payload points at the vob with the plain manager.
    std::unique_ptr<zCNetMessage> wire = RemoteEvent(0, plainVob->GetVobID(), 0, 1);
    {
        testsupport::LogCapture log;
        EXPECT_EQ(nm->DispatchMessage(wire.get(), plainWorld), 0);
        EXPECT_EQ(log.Count("host has no network event manager"), 1);
    }
    plainVob->Release();
    plainWorld->Release();
}

TEST_F(NetEventTest, MessageIdsNameTheSendingClass) {
    UseNetManager();
    zCNetManager* nm = zCNetManager::GetNetManager();
    zCNetVobControl* control = hostManager->GetNetVobControl(0);
    std::unique_ptr<zCNetMessage> m(nm->CreateMessage(1, control));
    const uint32_t index = zCNetVobControl::GetStaticClassDef()->FindClassIndex();
    // The upper half holds the class index plus one, the lower half the kind plus one. For class
    // index 4 and kind 1 this gives 0x00050002.
    EXPECT_EQ(m->GetMessageId(), (index + 1) << 16 | 2u);
    // A created message has room for 512 payload bytes plus 31 reserve bytes, and its header is
    // taken out of that reserve.
    EXPECT_EQ(m->GetBuffer().GetAllocatedBytes(), 512u + 31u);

    // Ids outside the registry are refused; other classes are ignored.
    for (uint32_t id : {0x00000001u, 0xFFFF0001u}) {
        zCNetMessage* raw = new zCNetMessage(static_cast<int>(id), 0);
        std::unique_ptr<zCNetMessage> wire = ToWire(raw);
        testsupport::LogCapture log;
        EXPECT_EQ(nm->DispatchMessage(wire.get(), world), 0);
        EXPECT_EQ(log.Count("unknown class"), 1) << std::hex << id;
    }
    // The world class is registered but handles no net messages. Unlike the ids above, such a
    // message is dropped quietly with no fault.
    const uint32_t worldIndex = zCWorld::GetStaticClassDef()->FindClassIndex();
    std::unique_ptr<zCNetMessage> other =
        ToWire(new zCNetMessage(static_cast<int>(zCNetManager::MakeMessageId(worldIndex, 0)), 0));
    testsupport::LogCapture log;
    EXPECT_EQ(nm->DispatchMessage(other.get(), world), 0);
    EXPECT_EQ(log.Count("Fault:"), 0);
}

TEST_F(NetEventTest, VobControlMessagesSetTheController) {
    UseNetManager();
    zCPlayerInfo* player = NewPlayer(nullptr);
    // The receiver gets only a player id and must find the player for it, so the player is entered
    // in a game info that lives until the end of the test.
    zCGameInfo info;
    info.AddPlayer(player);
    zCNetVobControl* control = hostManager->GetNetVobControl(0);

    // CreateMessage already writes the vob's id into the payload and addresses the message to
    // everyone. The caller adds only what belongs to the kind, here the new controller's id.
    zCNetMessage* m = control->CreateMessage(zCNetVobControl::KIND_NEW_CONTROLLER);
    ASSERT_NE(m, nullptr);
    zCPlayerInfo* target = nullptr;
    zCPlayerGroup* group = nullptr;
    m->GetTargets(target, group);
    EXPECT_EQ(group, &zCPlayerGroup::GetGroupAll());
    m->GetBuffer().WriteValueBits(player->GetPlayerID(), 8);
    std::unique_ptr<zCNetMessage> wire = ToWire(m);
    // Four bytes of vob id plus one byte of player id.
    EXPECT_EQ(wire->GetPayloadSize(), 5);
    EXPECT_EQ(zCNetManager::GetNetManager()->DispatchMessage(wire.get(), world), 0);
    EXPECT_EQ(control->GetController(), player);

    // Cut short: refused, the controller stays.
    zCNetMessage* cut = control->CreateMessage(zCNetVobControl::KIND_NEW_CONTROLLER);
    std::unique_ptr<zCNetMessage> cutWire = ToWire(cut);  // the vob id but no player id
    testsupport::LogCapture log;
    EXPECT_EQ(zCNetManager::GetNetManager()->DispatchMessage(cutWire.get(), world), 0);
    EXPECT_EQ(log.Count("Fault:"), 1);
    EXPECT_EQ(control->GetController(), player);
}

TEST_F(NetEventTest, ASavegameCarriesTheVobControlAWorldArchiveDoesNot) {
    struct Case {
        int saveGame;
        bool writerHasControl, readerHasControl, readerKeepsControl;
    };
    const Case cases[] = {
        {1, true, false, true},  // read back into a control of its own
        {1, false, true, false},  // a saved manager without control drops the reader's
        {0, true, false, false},  // a world archive leaves the control out
        {0, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.saveGame << c.writerHasControl << c.readerHasControl);
        // Writer and reader share the host vob but are separate managers, so the state of one
        // reaches the other only through the archive.
        auto* writer = new zCNetEventManager(host);
        if (c.writerHasControl) ASSERT_NE(writer->GetNetVobControl(0), nullptr);
        auto* reader = new zCNetEventManager(host);
        if (c.readerHasControl) ASSERT_NE(reader->GetNetVobControl(0), nullptr);

        zCArchiver* out = zarcFactory.OpenWriteNewBuffer(zARC_MODE_ASCII, c.saveGame, zARC_FLAG_QUIET);
        out->WriteObject(writer);
        // The reading side is not told whether this is a savegame; it has to learn that from the
        // archive itself.
        zCArchiver* in = zarcFactory.OpenReadBuffer(*out->GetBuffer(), zARC_FLAG_QUIET);
        ASSERT_NE(in, nullptr);
        // Passing an existing object makes ReadObject fill that object instead of creating a new
        // one, so the reader's earlier control is there to be replaced, dropped or kept.
        EXPECT_EQ(in->ReadObject(reader), reader);
        in->Close();
        in->Release();
        out->Close();
        out->Release();

        // Must be asked with 1: argument 0 would create a missing control and hide the result.
        zCNetVobControl* kept = reader->GetNetVobControl(1);
        EXPECT_EQ(kept != nullptr, c.readerKeepsControl);
        if (kept) EXPECT_EQ(kept->GetHostVob(), host);
        writer->Release();
        reader->Release();
    }
}

TEST_F(NetEventTest, HandOverGoesToANearerPlayerOnly) {
    PlayerWorld* playerWorld = new PlayerWorld();
    zCPlayerGroup players("near");
    playerWorld->group = &players;
    zCVob* object = new zCVob();
    playerWorld->InsertVob(object);
    auto* controlObject = new zCNetVobControl();
    zCNetVobControl& control = *controlObject;
    control.Init(object);
    EXPECT_EQ(control.IsLocalControlled(), 0);
    EXPECT_EQ(control.CheckHandOver(), 0);  // no controller

    zCVob* controllerVob = new zCVob();
    zCVob* otherVob = new zCVob();
    zCPlayerInfo* controller = NewPlayer(controllerVob);
    zCPlayerInfo* other = NewPlayer(otherVob);
    players.AddPlayer(controller);
    players.AddPlayer(other);
    control.SetController(controller);
    zCPlayerInfo::SetLocalPlayer(controller);
    EXPECT_EQ(control.IsLocalControlled(), 1);

    struct Case {
        const char* what;
        float controllerX;
        float otherX;
        int locked;
        int handedOver;
    };
    // The object stands at the origin and distances are compared squared. At x 200 the controller
    // is at 40000, which is not beyond the limit. At 300 against 240 it is 90000 against 57600, a
    // gain of only 32400, so control stays. At 300 against 10 the gain is 89900 and control moves.
    const Case cases[] = {
        {"exactly 40000 away keeps the controller", 200, 0, 0, 0},
        {"far, but the other is not 40000 nearer", 300, 240, 0, 0},
        {"locked", 1000, 0, 1, 0},
        {"far, and the other is much nearer", 300, 10, 0, 1},
    };
    for (const Case& c : cases) {
        // Set again for each row, because a hand-over in one row would otherwise be the starting
        // point of the next.
        control.SetController(controller);
        controllerVob->SetWorldPos(zVECTOR3(c.controllerX, 0, 0));
        otherVob->SetWorldPos(zVECTOR3(c.otherX, 0, 0));
        // Any vob as lock object blocks the hand-over; null lifts the lock left by the previous
        // row.
        control.SetLockObject(c.locked ? object : nullptr);
        EXPECT_EQ(control.CheckHandOver(), c.handedOver) << c.what;
        EXPECT_EQ(control.GetController(), c.handedOver ? other : controller) << c.what;
    }

    // A vob in no world is never handed over.
    playerWorld->DetachVob(object);
    control.SetController(controller);
    EXPECT_EQ(control.CheckHandOver(), 0);

    // Taking over the controller of another vob's control.
    source->GetEventManager()->GetNetVobControl(0)->SetController(other);
    control.TakeControllerFrom(source);
    EXPECT_EQ(control.GetController(), other);

    zCPlayerInfo::SetLocalPlayer(nullptr);
    // The control refers to the object as its host, so it is released first.
    controlObject->Release();
    object->Release();
    playerWorld->Release();
    controllerVob->Release();
    otherVob->Release();
}

TEST_F(NetEventTest, PingsAreAnsweredAndMeasured) {
    UseNetManager();
    zCNetManager* nm = zCNetManager::GetNetManager();
    zCPlayerInfo* local = MakeLocalPlayer();
    zCPlayerInfo* peer = NewPlayer(nullptr);
    zCPlayerGroup::GetGroupAll().AddPlayer(peer);

    // A ping round every 5000 ms; unanswered pings count as lost.
    nm->AdvanceTime(5000);
    EXPECT_EQ(peer->GetLostPings(), 0);
    nm->AdvanceTime(1);
    EXPECT_EQ(nm->GetPingAccumulator(), 0);
    // A single step beyond the limit starts the second round. The pings of the first are still
    // unanswered, so each player has one lost ping.
    nm->AdvanceTime(5001);
    EXPECT_EQ(peer->GetLostPings(), 1);
    EXPECT_EQ(local->GetLostPings(), 1);

    // An answer (kind 1) from the local player's id ends its measurement.
    std::unique_ptr<zCNetMessage> answer = ToWire(nm->CreateMessage(zCNetManager::KIND_PING_ANSWER, nm));
    EXPECT_EQ(nm->DispatchMessage(answer.get(), nullptr), 0);
    EXPECT_EQ(local->GetLostPings(), 0);
    EXPECT_EQ(peer->GetLostPings(), 1);

    // Without a transport, Update and Poll find nothing to do.
    EXPECT_EQ(nm->Poll(), 0);
    EXPECT_EQ(nm->Update(), 0);
}
