// The socket layer: one record per socket, receive queues, the notification
// window's message handler, address records and the layer's error state.
//
// This program never opens a connection. Nothing starts a socket library,
// creates, binds, listens on or connects a socket, or creates the notification
// window; the platform layer offers no socket call at all. What remains is the
// layer's bookkeeping: the application start registers the window class
// zNET_WINDOW_CLASS_NAME, the message pump calls netProcessCallbacks, which
// finds nothing to announce, and the application exit calls netShutdown, which
// returns at once because the layer was never started. Every operation that
// would need the socket library fails as an unstarted library does, with
// error 3 ("You must call WSAStartup() first.").
//
// The records, queues and handlers are kept so that the message layer above
// has the address records it packs, and so that a start-up, should one ever
// be written, has what it must feed. Everything runs on the main thread; the
// layer's mutex orders queue updates from the window procedure with readers.
#pragma once

#include "engine/foundation/zString.h"

#include <cstdint>

// ---- address record ------------------------------------------------------
// 14 bytes, little-endian, written as they are into packets:
//   offset 0  family: 1 IP, 0 IPX, anything else unknown
//   IP:  2 port, 4 IPv4 address as a 32-bit number, 8..13 zero
//   IPX: 2..5 network number, 6..11 node number, 12 socket number
enum : uint16_t {
    zNET_FAMILY_IPX = 0,
    zNET_FAMILY_IP = 1,
};

struct zTNetAddress {
    static constexpr int SIZE = 14;
    uint8_t bytes[SIZE] = {};

    static zTNetAddress MakeIP(uint32_t ipv4, uint16_t port);

    uint16_t GetFamily() const { return Get16(0); }
    void SetFamily(uint16_t family) { Set16(0, family); }
    // IP
    uint16_t GetPort() const { return Get16(2); }
    void SetPort(uint16_t port) { Set16(2, port); }
    uint32_t GetIPv4() const;
    // IPX
    uint16_t GetSocket() const { return Get16(12); }
    void SetSocket(uint16_t socket) { Set16(12, socket); }

    void Clear();
    bool operator==(const zTNetAddress& other) const;

private:
    uint16_t Get16(int at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
    void Set16(int at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
};
static_assert(sizeof(zTNetAddress) == zTNetAddress::SIZE, "the address record is written raw into packets");

// ---- records ---------------------------------------------------------------
constexpr int zNET_DATAGRAM_SIZE = 512;
constexpr int zNET_STREAM_CHUNK_SIZE = 8192;

// One received datagram, as netRecv hands it out.
struct zTNetDatagram {
    zTNetDatagram* next = nullptr;
    zTNetAddress from;       // sender, converted from network byte order
    uint32_t time = 0;       // receive time, application clock in ms
    int32_t length = 0;
    uint8_t data[zNET_DATAGRAM_SIZE] = {};
};

struct zTNetStreamChunk {
    zTNetStreamChunk* next = nullptr;
    int32_t used = 0;
    uint8_t data[zNET_STREAM_CHUNK_SIZE] = {};
};

struct zNET_HANDLE;
using zTNetAcceptFunc = void (*)(zNET_HANDLE* accepted);

enum : uint8_t {
    zNET_STATE_ANNOUNCED = 3,      // accepted and handed to the accept callback
    zNET_STATE_ACCEPTED = 4,       // accepted, not yet announced
    zNET_STATE_INVALID_FROM = 5,   // this value and above: not a live record
};

struct zNET_HANDLE {
    char magic[5] = {};                     // "SOCK" while the record lives
    zNET_HANDLE* next = nullptr;            // global list, ascending socket number
    int64_t socket = 0;
    uint8_t state = 0;
    uint8_t closed = 0;                     // peer closed, or an error closed the socket
    zTNetDatagram* current = nullptr;       // last record netRecv handed out
    zTNetDatagram* datagramHead = nullptr;  // receive queue of a datagram socket
    zTNetDatagram* datagramTail = nullptr;
    zTNetStreamChunk* chunkHead = nullptr;  // receive queue of a stream socket
    zTNetStreamChunk* chunkTail = nullptr;
    zTNetAcceptFunc acceptCallback = nullptr;
    zTNetAddress address;                   // peer of an accepted connection
    int32_t queueLimit = 0;                 // most datagrams kept
    int32_t queuedCount = 0;
    int32_t queuedBytes = 0;
};

// ---- the notification window -----------------------------------------------
// Class name of the hidden notification window; the application start
// registers it with NetWindowProc. No window of the class is ever created.
extern const char* const zNET_WINDOW_CLASS_NAME;  // "DDWinSock"

enum : uint32_t {
    zNET_MSG_STREAM = 1025,    // stream socket event
    zNET_MSG_DATAGRAM = 1026,  // datagram socket event
    zNET_MSG_REPLY_FIRST = 1027,
    zNET_MSG_HOSTNAME = 1028,  // reply of a host-name lookup
    zNET_MSG_REPLY_LAST = 1029,
    zNET_MSG_CONNECTED = 1088, // stored as reply number when a connect finished
};

enum : uint16_t {
    zNET_EVENT_READ = 1,
    zNET_EVENT_ACCEPT = 8,
    zNET_EVENT_CONNECT = 16,
    zNET_EVENT_CLOSE = 32,
};

// wParam: the socket; lParam: event in the low word, error in the high word.
// Messages outside 1025..1029 are not the layer's and answer 0.
intptr_t NetWindowProc(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- operations ------------------------------------------------------------
// A null handle uses the default datagram handle of the address's family. A
// zero length returns 1 without sending. 1 when the whole datagram went out.
int netSendTo(const zTNetAddress* address, const void* data, int length, zNET_HANDLE* handle);
// Writes stream data; returns wouldBlockResult when the call would block.
int netWrite(zNET_HANDLE* handle, const void* data, int length, int wouldBlockResult);
// The next received datagram, or null. The record stays valid until the next
// netRecv or netClose on the handle.
zTNetDatagram* netRecv(zNET_HANDLE* handle);
// Unlinks and frees the record (and everything queued on it). 1 on success.
int netClose(zNET_HANDLE* handle);
// A static record of the IP family holding the resolved address, or null.
const zTNetAddress* netGetHostAddr(const char* hostName);
// A static text; the port (IP) or socket number (IPX) is added on request.
const char* netAddrToText(const zTNetAddress* address, int withPort);
// The local host name: empty, since the layer is never started.
const char* netGetLocalHostName();
zTNetAddress* netGetHandleAddr(zNET_HANDLE* handle);
// Announces accepted connections; called by the message pump on every pass.
void netProcessCallbacks();
// Closes everything when the layer was started; called by the application exit.
void netShutdown();

// ---- state -----------------------------------------------------------------
int netIsStarted();
// The notification window (never created: null).
void* netGetNotifyWindow();
// Default datagram handle of a family (0 IPX, 1 IP); null while not started.
zNET_HANDLE* netGetDefaultHandle(int family);
// First live record of the socket list (ascending socket numbers), or null.
zNET_HANDLE* netGetFirstHandle();
// The last reply of an asynchronous request (message number and error).
void netGetLastReply(uint32_t& message, int& error);

// The last error recorded by the layer; code 0 with "No error" before any.
int netGetLastError();
const char* netGetLastErrorText();
// Records the layer's translation of a platform error number (see zNet.cpp),
// setting the handle's closed flag for the errors that close a socket.
void netSetPlatformError(int platformError, zNET_HANDLE* handle);

// ---- record keeping ----------------------------------------------------------
// What the start-up and the window procedure do after the socket library has
// answered. The layer itself never reaches them (no socket library answers);
// they are what a start-up would have to feed.

// A new zeroed record for a socket, inserted into the list in socket order.
zNET_HANDLE* netNewHandleRecord(int64_t socket, int queueLimit, zTNetAcceptFunc acceptCallback);
// Appends a received datagram (at most 512 bytes are kept). When the queue
// then holds more than the queue limit, the oldest one is dropped.
int netQueueDatagram(zNET_HANDLE* handle, const zTNetAddress& from, const void* data, int length);
// Appends received stream bytes to the chunk chain.
int netQueueStreamData(zNET_HANDLE* handle, const void* data, int length);
// A connection accepted on a listening record: a new record in state 4 that
// inherits the queue limit and the accept callback; netProcessCallbacks
// announces it.
zNET_HANDLE* netQueueAccepted(zNET_HANDLE* listening, int64_t socket, const zTNetAddress& peer);
