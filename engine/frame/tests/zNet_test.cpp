// The socket layer, packets and host records.
#include "engine/frame/zNet.h"
#include "engine/foundation/zBuffer.h"
#include "engine/frame/tests/net_testsupport.h"
#include "engine/frame/zNetHost.h"
#include "engine/frame/zNetMessage.h"
#include "engine/frame/zNetSession.h"
#include "engine/frame/zPlayerInfo.h"
#include "tests/support/log_testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Copies from the start of the packet, header included. The count must not exceed what the packet
// holds, since nothing here checks it.
std::vector<uint8_t> Bytes(const zCNetMessage& m, int count) {
    return std::vector<uint8_t>(m.GetDataPtr(), m.GetDataPtr() + count);
}

using nettest::SessionScope;

// An IPX address record: network and node numbers, then the socket.
zTNetAddress IpxAddress(const uint8_t network[4], const uint8_t node[6], uint16_t socket) {
    // The first two bytes belong to the family, so the network number fills bytes 2 to 5 and the
    // node number bytes 6 to 11.
    zTNetAddress a;
    a.SetFamily(zNET_FAMILY_IPX);
    std::memcpy(a.bytes + 2, network, 4);
    std::memcpy(a.bytes + 6, node, 6);
    a.SetSocket(socket);
    return a;
}

// The callback is a plain function without a context argument, so it reports through these
// file-level variables. A test that uses them has to reset the count itself.
int acceptCalls = 0;
zNET_HANDLE* lastAccepted = nullptr;
void OnAccept(zNET_HANDLE* h) {
    ++acceptCalls;
    lastAccepted = h;
}

}  // namespace

// ---- socket layer ------------------------------------------------------------------

TEST(NetSocketLayer, StartAndCloseSequenceRunsWithoutAnySocket) {
    // What the application start, the message pump and the exit do with the layer.
    EXPECT_STREQ(zNET_WINDOW_CLASS_NAME, "DDWinSock");
    // These checks expect a layer that was never started and an empty handle list, so tests in
    // this file must close every handle record they create.
    EXPECT_EQ(netIsStarted(), 0);
    EXPECT_EQ(netGetNotifyWindow(), nullptr);
    EXPECT_EQ(netGetDefaultHandle(0), nullptr);
    EXPECT_EQ(netGetDefaultHandle(1), nullptr);
    EXPECT_EQ(netGetFirstHandle(), nullptr);
    EXPECT_STREQ(netGetLocalHostName(), "");

    EXPECT_EQ(NetWindowProc(nullptr, 15, 0, 0), 0);  // not the layer's message
    EXPECT_EQ(NetWindowProc(nullptr, zNET_MSG_DATAGRAM, 77, zNET_EVENT_READ), 0);  // no such socket
    // Neither call needs a started layer. With no handles the callbacks have nothing to walk
    // through, and the state checked afterwards is the same as before.
    netProcessCallbacks();
    netShutdown();

    EXPECT_EQ(netIsStarted(), 0);
    EXPECT_EQ(netGetFirstHandle(), nullptr);
    // With no transport nothing is ever sent or received.
    EXPECT_EQ(zCNetHandle::GetTransport(), nullptr);
}

TEST(NetSocketLayer, AddressRecordLayoutAndTexts) {
    const zTNetAddress ip = zTNetAddress::MakeIP(0xC0A80001u, 8080);
    // Multi-byte fields are stored low byte first: family 1 as 01 00, port 8080 (0x1F90) as 90 1F,
    // and address 0xC0A80001 as 01 00 A8 C0. The six bytes that an IP address does not use are
    // zero.
    const uint8_t expected[14] = {1, 0, 0x90, 0x1F, 0x01, 0x00, 0xA8, 0xC0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(ip.bytes, expected, 14), 0);

    const uint8_t net[4] = {0x01, 0x02, 0x03, 0x04};
    const uint8_t node[6] = {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const zTNetAddress ipx = IpxAddress(net, node, 0x4000);
    zTNetAddress unknown = ip;
    // Everything but the family is still a valid IP record, so the text must be chosen by the
    // family alone.
    unknown.SetFamily(5);

    struct Case { const zTNetAddress* address; int withPort; const char* text; };
    const Case cases[] = {
        {&ip, 1, "192.168.0.1 port 8080"},
        {&ip, 0, "192.168.0.1"},
        {&ipx, 1, "01020304:0A0B0C0D0E0F socket 4000h"},
        {&ipx, 0, "01020304:0A0B0C0D0E0F"},
        {&unknown, 1, "Unknown network address"},
    };
    for (const Case& c : cases) EXPECT_STREQ(netAddrToText(c.address, c.withPort), c.text);
}

TEST(NetSocketLayer, ErrorsAreRecordedWithTheirTexts) {
    zNET_HANDLE bogus;  // zeroed: wrong magic
    // A handle's magic is checked before anything else. Receiving then returns null and closing
    // returns 0, both with error 22, and the record is not used further.
    EXPECT_EQ(netRecv(&bogus), nullptr);
    EXPECT_EQ(netGetLastError(), 22);
    EXPECT_STREQ(netGetLastErrorText(), "Illegal zNET_HANDLE");
    EXPECT_EQ(netClose(&bogus), 0);
    EXPECT_EQ(netGetLastError(), 22);

    EXPECT_EQ(netGetHostAddr(nullptr), nullptr);
    EXPECT_EQ(netGetLastError(), 24);
    EXPECT_STREQ(netGetLastErrorText(), "Illegal host name");

    // A dotted address needs no lookup; a name would need the socket library.
    const zTNetAddress* a = netGetHostAddr("10.0.0.7");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetFamily(), zNET_FAMILY_IP);
    EXPECT_EQ(a->GetIPv4(), 0x0A000007u);
    // Anything that is not four parts of 0 to 255 is taken for a host name: too few parts, 256,
    // five parts and the empty string all end up in the name lookup. That fails with error 3
    // because the socket library was not started.
    for (const char* name : {"somehost", "10.0.0", "10.0.0.256", "1.2.3.4.5", ""}) {
        EXPECT_EQ(netGetHostAddr(name), nullptr) << name;
        EXPECT_EQ(netGetLastError(), 3) << name;
    }
    EXPECT_STREQ(netGetLastErrorText(), "You must call WSAStartup() first.");

    // Nothing to send with: a failure, not a success. A zero length sends nothing.
    const zTNetAddress to = zTNetAddress::MakeIP(0x7F000001u, 1);
    // No handle is given and no default handle exists, so there is nothing to send through.
    EXPECT_EQ(netSendTo(&to, "x", 1, nullptr), 0);
    EXPECT_EQ(netSendTo(&to, "x", 0, nullptr), 1);

    // The record has a socket number but no real socket behind it, which allows the error handling
    // to be tested without a network.
    zNET_HANDLE* h = netNewHandleRecord(900, 4, nullptr);
    // Platform codes are translated into the layer's own numbers. 10035 becomes 7 and leaves the
    // connection usable, whereas 10054 becomes 32 and marks the record closed.
    netSetPlatformError(10035, h);
    EXPECT_EQ(netGetLastError(), 7);
    EXPECT_EQ(h->closed, 0);
    netSetPlatformError(10054, h);
    EXPECT_EQ(netGetLastError(), 32);
    EXPECT_STREQ(netGetLastErrorText(), "Connection reset by remote host");
    EXPECT_EQ(h->closed, 1);
    // A code without a translation becomes error 1, and the original number is kept in the text so
    // that it is not lost.
    netSetPlatformError(12345, h);
    EXPECT_EQ(netGetLastError(), 1);
    EXPECT_STREQ(netGetLastErrorText(), "Unknown Error 12345");

    // The closed flag is tested before the socket is used, hence error 23 here. Once the flag is
    // cleared by hand, the same call gets further and ends with error 3.
    EXPECT_EQ(netWrite(h, "abc", 3, 0), 0);
    EXPECT_EQ(netGetLastError(), 23);
    EXPECT_STREQ(netGetLastErrorText(), "zNET_HANDLE has closed");
    h->closed = 0;
    EXPECT_EQ(netWrite(h, "abc", 3, 0), 0);  // there is no socket behind the record
    EXPECT_EQ(netGetLastError(), 3);
    EXPECT_EQ(netClose(h), 1);
}

TEST(NetSocketLayer, DatagramQueueKeepsTheNewestUpToItsLimit) {
    // The second argument is the queue limit, here two datagrams.
    zNET_HANDLE* h = netNewHandleRecord(40, 2, nullptr);
    const zTNetAddress from = zTNetAddress::MakeIP(0x01020304u, 9);
    // The third datagram exceeds the limit and pushes out the oldest one. 'a' is lost, 'b' and 'c'
    // remain, and the byte total falls with it to 2.
    for (char c : {'a', 'b', 'c'}) netQueueDatagram(h, from, &c, 1);
    EXPECT_EQ(h->queuedCount, 2);
    EXPECT_EQ(h->queuedBytes, 2);

    zTNetDatagram* d = netRecv(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->data[0], 'b');
    EXPECT_TRUE(d->from == from);
    d = netRecv(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->data[0], 'c');
    // An empty queue returns null, and both counters are back at 0. They have to stay in step with
    // the list, because the limit is applied by count.
    EXPECT_EQ(netRecv(h), nullptr);
    EXPECT_EQ(h->queuedCount, 0);
    EXPECT_EQ(h->queuedBytes, 0);

    // A datagram keeps at most 512 bytes.
    std::vector<uint8_t> big(700, 0x5A);
    // The 700 bytes are cut to 512 and the rest is lost; the datagram is neither refused nor
    // split.
    netQueueDatagram(h, from, big.data(), static_cast<int>(big.size()));
    d = netRecv(h);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->length, 512);

    // Stream bytes fill 8192-byte chunks.
    std::vector<uint8_t> stream(9000, 1);
    // Stream data is not cut but spread over chunks: 9000 bytes fill the first with 8192 and leave
    // 808 for the second.
    netQueueStreamData(h, stream.data(), static_cast<int>(stream.size()));
    ASSERT_NE(h->chunkHead, nullptr);
    EXPECT_EQ(h->chunkHead->used, 8192);
    ASSERT_NE(h->chunkHead->next, nullptr);
    EXPECT_EQ(h->chunkHead->next->used, 9000 - 8192);
    // Closing works with stream chunks still waiting in the record.
    EXPECT_EQ(netClose(h), 1);
}

TEST(NetSocketLayer, AcceptedConnectionsAreAnnouncedOnceInSocketOrder) {
    acceptCalls = 0;
    zNET_HANDLE* listening = netNewHandleRecord(50, 6, &OnAccept);
    const zTNetAddress peer = zTNetAddress::MakeIP(0x0A000001u, 3000);
    // Socket 70 is accepted before 60 on purpose. The list check below expects 50, 60, 70, so
    // records are placed by socket number and not by arrival.
    zNET_HANDLE* second = netQueueAccepted(listening, 70, peer);
    zNET_HANDLE* first = netQueueAccepted(listening, 60, peer);
    ASSERT_NE(first, nullptr);
    // An accepted connection begins in this state and takes over the queue limit of the listening
    // handle, here 6.
    EXPECT_EQ(first->state, zNET_STATE_ACCEPTED);
    EXPECT_EQ(first->queueLimit, 6);
    EXPECT_TRUE(*netGetHandleAddr(first) == peer);

    // The list runs in ascending socket order.
    std::vector<int64_t> sockets;
    for (zNET_HANDLE* h = netGetFirstHandle(); h; h = h->next) sockets.push_back(h->socket);
    EXPECT_EQ(sockets, (std::vector<int64_t>{50, 60, 70}));

    // The first pass calls OnAccept for both new connections and moves them to the announced
    // state. That state is what keeps the second pass from reporting them again.
    netProcessCallbacks();
    EXPECT_EQ(acceptCalls, 2);
    EXPECT_EQ(first->state, zNET_STATE_ANNOUNCED);
    EXPECT_EQ(second->state, zNET_STATE_ANNOUNCED);
    netProcessCallbacks();
    EXPECT_EQ(acceptCalls, 2);

    // Window messages for a known socket: a close flags the record, a finished
    // connect is stored as reply 1088; replies of requests keep their number.
    NetWindowProc(nullptr, zNET_MSG_STREAM, 60, zNET_EVENT_CLOSE);
    EXPECT_EQ(first->closed, 1);
    uint32_t message = 0;
    int error = 0;
    // The last parameter packs two values: the event in the low 16 bits and the error code in the
    // high 16. Here error 10061 is passed along with the connect event.
    NetWindowProc(nullptr, zNET_MSG_STREAM, 60, zNET_EVENT_CONNECT | (10061 << 16));
    netGetLastReply(message, error);
    EXPECT_EQ(message, 1088u);
    EXPECT_EQ(error, 10061);
    // No socket belongs to a host name reply, so the third argument is 0 and only the error in the
    // high half is used.
    NetWindowProc(nullptr, zNET_MSG_HOSTNAME, 0, 11001 << 16);
    netGetLastReply(message, error);
    EXPECT_EQ(message, 1028u);
    EXPECT_EQ(error, 11001);

    // Accepted connections are independent records, so each is closed separately; closing the
    // listening one alone would leave two in the list.
    for (zNET_HANDLE* h : {first, second, listening}) EXPECT_EQ(netClose(h), 1);
    EXPECT_EQ(netGetFirstHandle(), nullptr);
}

// ---- packets -------------------------------------------------------------------------

TEST(NetMessage, NewMessageHeaderBytes) {
    // The sender byte is 0 only while no local player is set, so a player left behind by another
    // test would spoil the expected bytes.
    ASSERT_EQ(zCPlayerInfo::GetLocalPlayer(), nullptr);
    zCNetMessage m((4 + 1) << 16 | (1 + 1), 512);
    // The 11 header bytes are the message id 0x00050002 low byte first, the sender, four bytes of
    // payload length, the sequence number and the flags. The last byte, 0x02, marks a new message.
    EXPECT_EQ(Bytes(m, 11), (std::vector<uint8_t>{0x02, 0x00, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0x02}));
    EXPECT_EQ(m.GetUsedSize(), 11);
    EXPECT_EQ(m.GetPayloadSize(), 0);

    // The sender is the local player; the payload length is filled in for sending.
    zCPlayerInfo local;
    // The id has to be set before the message is constructed, because the sender byte shows the
    // local player's id.
    nettest::GivePlayerId(local, 9);
    zCPlayerInfo::SetLocalPlayer(&local);
    zCNetMessage n(0x00050002, 16);
    n.AddData("xyz", 3);
    n.SetSequence(42);
    // Writes the payload length into the header: 3 for "xyz", in byte 5. Sequence 42 stands in
    // byte 9.
    n.PrepareForSending();
    EXPECT_EQ(Bytes(n, 11),
              (std::vector<uint8_t>{0x02, 0x00, 0x05, 0x00, local.GetPlayerID(), 3, 0, 0, 0, 42, 0x02}));
    // The player lives on the stack, so the global pointer must be cleared before the test
    // returns.
    zCPlayerInfo::SetLocalPlayer(nullptr);
}

TEST(NetMessage, TargetsSetTheGroupFlag) {
    zCNetMessage m(0x10001, 8);
    zCPlayerGroup group("party");
    zCPlayerInfo player;
    m.SetTargetGroup(&group);
    // Naming a group adds the group flag and leaves the flag for a new message alone. Naming a
    // player afterwards clears both, so the flags depend on which setter was called last.
    EXPECT_EQ(m.GetFlags(), zNET_MSGFLAG_NEW | zNET_MSGFLAG_GROUP);
    m.SetTargetPlayer(&player);
    EXPECT_EQ(m.GetFlags(), 0);
    zCPlayerInfo* p = nullptr;
    zCPlayerGroup* g = nullptr;
    // Setting the player does not erase the group pointer. Both targets are returned, and the
    // group flag is what tells them apart.
    m.GetTargets(p, g);
    EXPECT_EQ(p, &player);
    EXPECT_EQ(g, &group);
}

TEST(NetMessage, AddDataNeverGrowsThePacket) {
    zCNetMessage m(0x10001, 512);
    std::vector<uint8_t> data(600, 7);
    // A size of 512 allocates 543 bytes, of which the header takes 11, leaving 532 for data. The
    // call stores what fits and returns that count, so callers have to compare it with what they
    // asked for.
    EXPECT_EQ(m.AddData(data.data(), 600), 532);
    EXPECT_EQ(m.AddData(data.data(), 1), 0);
    EXPECT_EQ(m.AddData(nullptr, 5), 0);
    EXPECT_EQ(m.GetPayloadSize(), 532);

    // Reading stops at the end of the data.
    m.RewindToPayload();
    std::vector<uint8_t> back(600);
    EXPECT_EQ(m.GetData(back.data(), 600), 532);
    EXPECT_EQ(m.GetData(back.data(), 1), 0);
}

TEST(NetMessage, PackedMessageRoundTrips) {
    zCNetMessage out(0x00030001, 64);
    zCBuffer& w = out.GetBuffer();
    w.WriteValueBits(0x12345678, 32);
    // Three bits leave the position between two bytes, so the fields that follow test packing off
    // a byte boundary.
    w.WriteValueBits(5, 3);
    w.PutText("hello");
    w.WriteValueBits(0xAB, 8);
    // Raw bytes may follow bit fields. The reader has to fetch everything in the same order and
    // with the same widths, as nothing in the packet describes the fields.
    out.AddData("\x01\x02", 2);

    std::unique_ptr<zCNetMessage> in = nettest::Receive(out);
    ASSERT_TRUE(in->IsValid());
    EXPECT_EQ(in->GetMessageId(), 0x00030001u);
    EXPECT_EQ(in->GetPayloadSize(), out.GetPayloadSize());
    zCBuffer& r = in->GetBuffer();
    EXPECT_EQ(static_cast<uint32_t>(r.ReadValueBits(32)), 0x12345678u);
    EXPECT_EQ(r.ReadValueBits(3), 5);
    EXPECT_EQ(r.GetText(), "hello");
    EXPECT_EQ(r.ReadValueBits(8), 0xAB);
    uint8_t tail[2] = {};
    EXPECT_EQ(in->GetData(tail, 2), 2);
    EXPECT_EQ(tail[0], 1);
    EXPECT_EQ(tail[1], 2);
    // The error state is checked once at the end, which covers all the reads above.
    EXPECT_EQ(r.GetError(), 0);

    // A copy carries the payload behind a header of its own.
    zCNetMessage copy(0x00070001, 8);
    copy.CopyPayloadFrom(*in);
    EXPECT_EQ(copy.GetPayloadSize(), in->GetPayloadSize());
    // The comparison starts at byte 11, behind the header, because the copy keeps its own message
    // id, 0x00070001.
    EXPECT_EQ(std::memcmp(copy.GetDataPtr() + 11, in->GetDataPtr() + 11, static_cast<size_t>(copy.GetPayloadSize())), 0);
}

TEST(NetMessage, DamagedPacketsAreRefused) {
    zCNetMessage good(0x00020001, 16);
    good.AddData("abcd", 4);
    good.PrepareForSending();
    std::vector<uint8_t> bytes = Bytes(good, good.GetUsedSize());

    std::vector<uint8_t> lengthTooBig = bytes;
    // Bytes 5 to 8 are the payload length, low byte first. With FF in the lowest and 7F in the
    // highest byte it reads 0x7F0000FF, a huge but still positive number that the bounds check
    // must catch.
    lengthTooBig[5] = 0xFF;
    lengthTooBig[8] = 0x7F;
    // Begins with an intact header and payload, so the total size is the only thing wrong with it.
    std::vector<uint8_t> huge(zNET_DATAGRAM_SIZE + 100, 0);
    std::memcpy(huge.data(), bytes.data(), bytes.size());

    struct Case { const char* what; const uint8_t* data; int length; };
    // The sound packet has 15 bytes, 11 of header and 4 of payload. The third row therefore stops
    // one byte short of a header, and the fourth has a whole header but only 3 of the 4 bytes it
    // announces.
    const Case cases[] = {
        {"no bytes", nullptr, 0},
        {"a negative length", bytes.data(), -5},
        {"shorter than the header", bytes.data(), 10},
        {"truncated payload", bytes.data(), static_cast<int>(bytes.size()) - 1},
        {"length field beyond the data", lengthTooBig.data(), static_cast<int>(lengthTooBig.size())},
        {"a record longer than a datagram", huge.data(), static_cast<int>(huge.size())},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        std::unique_ptr<zCNetMessage> m = nettest::Receive(c.data, c.length);
        EXPECT_FALSE(m->IsValid()) << c.what;
        EXPECT_EQ(m->GetPayloadSize(), 0) << c.what;
        // One fault per packet: reading stops at the first problem and does not go on to report
        // others.
        EXPECT_EQ(log.Count("Fault:"), 1) << c.what;
    }
    // The undamaged bytes must pass, or the refusals above would prove nothing.
    EXPECT_TRUE(nettest::Receive(bytes.data(), static_cast<int>(bytes.size()))->IsValid());
}

TEST(NetMessage, DatagramsNeedASession) {
    zTNetDatagram datagram;
    zCNetMessage good(0x00020001, 16);
    good.PrepareForSending();
    // The message has no payload, so its 11 header bytes are the complete datagram.
    std::memcpy(datagram.data, good.GetDataPtr(), 11);
    datagram.length = 11;
    {
        testsupport::LogCapture log;
        // Built from a datagram without a session, the message stays empty: the bytes are not
        // taken over, and the id reads 0 although the datagram holds a good one.
        zCNetMessage m(datagram);
        EXPECT_FALSE(m.IsValid());
        EXPECT_EQ(m.GetMessageId(), 0u);
        EXPECT_EQ(log.Count("B: (zCNetMessage) No session-data available!"), 1);
    }
    // From here to the end of the test a session exists, and the same datagram is now accepted.
    SessionScope session(1);
    zCNetMessage m(datagram);
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.GetMessageId(), 0x00020001u);
    datagram.length = 9000;  // a damaged record never reads past its data
    testsupport::LogCapture log;
    zCNetMessage n(datagram);
    EXPECT_FALSE(n.IsValid());
}

TEST(NetSession, SequenceCountersWrapAfterOneHundred) {
    // The counters are shared by all transports and keep their values between tests, so the
    // starting point is unknown and has to be measured.
    const int four = zCNetHandle::TakeSequence(4);
    // Wherever player 3's counter stands, it comes round to 0 within 101 packets.
    int sequence = zCNetHandle::TakeSequence(3);
    // A counter runs through the 101 values 0 to 100, so this many steps are enough to meet 0 from
    // any start.
    for (int i = 0; i < 101 && sequence != 0; ++i) sequence = zCNetHandle::TakeSequence(3);
    ASSERT_EQ(sequence, 0);
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(zCNetHandle::TakeSequence(3), i);
    EXPECT_EQ(zCNetHandle::TakeSequence(3), 0);
    EXPECT_EQ(zCNetHandle::TakeSequence(3), 1);
    // Player id 0 has no running counter; its sequence number stays 0 however often it is asked
    // for.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zCNetHandle::TakeSequence(0), 0);
    // Each player has a counter of his own.
    EXPECT_EQ(zCNetHandle::TakeSequence(4), (four + 1) % 101);
}

TEST(NetSession, AClosedTransportSendsAndReceivesNothing) {
    zCNetHandle transport;
    EXPECT_EQ(transport.IsOpen(), 0);
    zCNetMessage m(0x10001, 8);
    // A return of 0 means that the transport did not take the message over, so passing one that
    // lives on the stack is fine here.
    EXPECT_EQ(transport.Send(&m), 0);  // left to the caller
    transport.ReceiveAll();
    EXPECT_EQ(transport.PopMessage(0), nullptr);
    EXPECT_EQ(transport.PopMessage(7), nullptr);
    // Without any transport a sent message is simply gone (no leak, no crash).
    (new zCNetMessage(0x10001, 8))->Send();
}

// ---- hosts ----------------------------------------------------------------------------

TEST(NetHost, WithoutASessionHostsStayInvalid) {
    testsupport::LogCapture log;
    // Even the broadcast address, which needs no name lookup, requires a session, because the
    // ports come from the session data. Each of the two hosts logs the message once.
    zCNetHost host(zSTRING("broadcast"));
    EXPECT_EQ(host.IsValid(), 0);
    zCNetHost named(zSTRING("10.1.2.3"));
    EXPECT_EQ(named.IsValid(), 0);
    EXPECT_EQ(log.Count("B: (zCNetHost) No session-data available!"), 2);
}

TEST(NetHost, ResolvesWithTheSessionPorts) {
    SessionScope session(1);
    zCNetHost broadcast(zSTRING("broadcast"));
    EXPECT_EQ(broadcast.IsValid(), 1);
    // The word "broadcast" is replaced by the address it stands for, so the name read back is not
    // the one passed in.
    EXPECT_EQ(broadcast.GetName(), "255.255.255.255");
    // The datagram address and the secondary address differ in their port, and both ports are
    // taken from the session.
    EXPECT_EQ(broadcast.GetDatagramAddress().GetPort(), 7001);
    EXPECT_EQ(broadcast.GetSecondaryAddress().GetPort(), 7002);

    zCNetHost host(zSTRING("10.1.2.3"));
    EXPECT_EQ(host.IsValid(), 1);
    EXPECT_EQ(host.GetAddressText(), "10.1.2.3");
    EXPECT_EQ(host.GetDatagramAddress().GetIPv4(), 0x0A010203u);

    zCNetHost unresolved(zSTRING("nosuchhost"));  // a name lookup needs the socket library
    EXPECT_EQ(unresolved.IsValid(), 0);
}

TEST(NetHost, SameAddressIgnoresOnlyThePortOrSocket) {
    SessionScope session(1);
    zCNetHost host(zSTRING("10.1.2.3"));
    const uint8_t net[4] = {1, 2, 3, 4};
    const uint8_t node[6] = {5, 6, 7, 8, 9, 10};
    struct Case { zTNetAddress address; int same; };
    // The first two rows differ from the host at most in the port and count as the same. The third
    // differs in the last address byte. The fourth has the same number 7001 as socket but belongs
    // to another family.
    const Case cases[] = {
        {zTNetAddress::MakeIP(0x0A010203u, 1), 1},
        {zTNetAddress::MakeIP(0x0A010203u, 7001), 1},
        {zTNetAddress::MakeIP(0x0A010204u, 7001), 0},
        {IpxAddress(net, node, 7001), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(host.IsSameAddress(c.address), c.same);

    // A second session inside the first, this time for IPX. From here on "broadcast" and the port
    // numbers follow the inner session.
    SessionScope ipxSession(0);
    zCNetHost ipxHost(zSTRING("broadcast"));
    // The address is given with socket 1, but the host takes over only network and node and puts
    // in the session's socket 0x4001.
    ipxHost.SetAddress(IpxAddress(net, node, 1));
    EXPECT_EQ(ipxHost.GetDatagramAddress().GetSocket(), 0x4001);
    EXPECT_EQ(ipxHost.IsSameAddress(IpxAddress(net, node, 0x7777)), 1);
    // Differs from the first node number in the last byte only, so the comparison has to cover all
    // six bytes.
    const uint8_t otherNode[6] = {5, 6, 7, 8, 9, 11};
    EXPECT_EQ(ipxHost.IsSameAddress(IpxAddress(net, otherNode, 0x4001)), 0);
}

TEST(NetHost, PackedHostReadsBackWithTheReceivingSessionsPorts) {
    zCBuffer buffer;
    {
        // The sending session ends with this block, so nothing of its ports can still be in effect
        // when the record is read back.
        SessionScope sender(1);
        zCNetHost host(zSTRING("10.1.2.3"));
        host.SetHostFlags(0x5C);
        buffer.WriteValueBits(1, 1);  // unaligned, as inside a player record
        host.Pack(buffer);
    }
    // One leading bit, two address records of 14 bytes, one byte of flags and 9 bytes for the
    // 8-character name with its terminator: 305 bits in all.
    EXPECT_EQ(buffer.GetUsedBits(), 1u + 8 * (14 + 14 + 1 + 9));

    SessionScope receiver(1);
    // Changed before the host is read, so that the port tells the two sides apart. The result must
    // be 9100, the receiver's setting, and not the 7001 that the sender used.
    receiver.SessionData().ipDatagramPort = 9100;
    buffer.Rewind();
    EXPECT_EQ(buffer.ReadValueBits(1), 1);
    // The leading bit has to be consumed first, since the host record starts right behind it. The
    // caller owns the returned host.
    std::unique_ptr<zCNetHost> back(zCNetHost::CreateFromBuffer(buffer));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->IsValid(), 1);
    EXPECT_EQ(back->GetName(), "10.1.2.3");
    EXPECT_EQ(back->GetHostFlags(), 0x5C);
    EXPECT_EQ(back->GetDatagramAddress().GetIPv4(), 0x0A010203u);
    EXPECT_EQ(back->GetDatagramAddress().GetPort(), 9100);
    EXPECT_EQ(back->GetStreamHandle(), nullptr);

    // Cut anywhere inside, the record is refused.
    for (uint32_t cut : {5u, 20u, 29u, 33u}) {
        zCBuffer shortBuffer;
        shortBuffer.WriteBytes(buffer.GetDataPtr(), static_cast<int>(cut));
        shortBuffer.Rewind();
        shortBuffer.ReadValueBits(1);
        testsupport::LogCapture log;
        // A short record yields no host at all instead of one that is partly filled, and a single
        // fault is logged for it.
        EXPECT_EQ(zCNetHost::CreateFromBuffer(shortBuffer), nullptr) << cut;
        EXPECT_EQ(log.Count("Fault:"), 1) << cut;
    }
}
