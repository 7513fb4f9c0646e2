/*
 * Keeps the records of a socket layer without ever calling a socket library. Handle records sit in
 * a list sorted by socket number, each with its own datagram and stream queues. Data enters
 * through the netQueue functions, and netRecv hands datagrams out; netQueueAccepted leaves a
 * record that netProcessCallbacks announces later. Sending, writing and name lookup end in
 * platform error 10093, which the error table turns into code 3. One NetState, built at first use,
 * holds the list, the last error and the mutex that guards list and queue changes.
 */
#include "engine/frame/zNet.h"

#include "engine/foundation/zError.h"
#include "engine/foundation/zThread.h"
#include "platform/system/system.h"

#include <cstdio>
#include <cstring>

const char* const zNET_WINDOW_CLASS_NAME = "DDWinSock";

// ---- address record ------------------------------------------------------------

zTNetAddress zTNetAddress::MakeIP(uint32_t ipv4, uint16_t port) {
    // Stores the address lowest byte first from byte 4: 0x01020304 becomes 4, 3, 2, 1. GetIPv4
    // reassembles it in the same order, so the two must change together.
    zTNetAddress a;
    a.SetFamily(zNET_FAMILY_IP);
    a.SetPort(port);
    for (int i = 0; i < 4; ++i) a.bytes[4 + i] = static_cast<uint8_t>(ipv4 >> (8 * i));
    return a;
}

uint32_t zTNetAddress::GetIPv4() const {
    return uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
}

void zTNetAddress::Clear() { std::memset(bytes, 0, sizeof bytes); }

// Compares the whole record, including bytes the address family does not use. Two equal addresses
// match only if those bytes agree as well.
bool zTNetAddress::operator==(const zTNetAddress& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
}

// ---- layer state -----------------------------------------------------------------

namespace {

// The tag that IsValid looks for. All five bytes count, the closing zero too.
constexpr char kMagic[5] = {'S', 'O', 'C', 'K', 0};

// Timeouts in milliseconds; the first bounds a host-name lookup.
[[maybe_unused]] constexpr uint32_t kTimeouts[4] = {10000, 10000, 1000, 10000};
[[maybe_unused]] constexpr uint32_t kShortTimeouts[4] = {1000, 1000, 250, 500};

// The platform error number an unstarted socket library answers every call with.
constexpr int kNotInitialised = 10093;

// The list head is a record inside the state, so inserting or removing the first real handle needs
// no special case.
struct NetState {
    zNET_HANDLE sentinel;                      // head of the socket list, socket -1
    zNET_HANDLE* defaultHandles[2] = {nullptr, nullptr};
    zCMutex mutex;
    void* notifyWindow = nullptr;
    bool started = false;
    bool acceptPending = false;
    uint32_t replyMessage = 0;
    int replyError = 0;
    char localHostName[256] = {};
    int errorCode = 0;
    char errorText[64] = "No error";

    NetState() {
        std::memcpy(sentinel.magic, kMagic, sizeof kMagic);
        sentinel.socket = -1;
    }
};

// Built on the first call, so it can be used during static initialisation of other code as well.
NetState& State() {
    static NetState state;
    return state;
}

// Holds the mutex until the end of the enclosing block, early returns included. The functions here
// do not call another locking function while they hold one.
struct Lock {
    Lock() { State().mutex.Lock(); }
    ~Lock() { State().mutex.Unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
};

// The null test comes first because the tag is read from the record itself. The pointer must
// therefore be null or refer to readable memory.
bool IsValid(const zNET_HANDLE* h) {
    return h && std::memcmp(h->magic, kMagic, sizeof kMagic) == 0 && h->state < zNET_STATE_INVALID_FROM;
}

// One row maps a platform number to the layer's own code and text. closes marks errors after which
// the handle counts as closed.
struct ErrorRow {
    int code;
    int platform;
    bool closes;
    const char* text;
};

// Searched by platform number, each of which appears once, so the row order has no effect. For
// example, 10054 gives code 32 and closes the handle, while 10035 gives code 7 and leaves it open.
// Code 1 is kept for unknown numbers and 22 to 24 for the layer's own errors.
const ErrorRow kErrors[] = {
    {0, 0, false, "No error"},
    {3, 10093, false, "You must call WSAStartup() first."},
    {5, 10047, false, "Address family not supported"},
    {7, 10035, false, "Call would block socket"},
    {6, 10036, false, "Blocking call is in progress"},
    {13, 11001, false, "Host not found"},
    {14, 11002, false, "Try again"},
    {15, 11003, false, "Unrecoverable error"},
    {16, 11004, false, "No data found"},
    {8, 10024, false, "No more socket descriptors"},
    {9, 10055, false, "Memory missing. Too many sockets open?"},
    {10, 10043, false, "Protocol not supported"},
    {11, 10041, false, "Illegal protocol for socket"},
    {12, 10044, false, "Socket not supported with this address family"},
    {17, 10048, false, "Addressstill used by another socket."},
    {18, 10056, false, "Socket is already connected"},
    {19, 10049, false, "Address not available"},
    {20, 10061, false, "Connection refused"},
    {21, 10051, false, "Network is unreachable"},
    {2, 10060, false, "Time out"},
    {25, 10013, false, "Access to address denied"},
    {26, 10004, false, "Network call canceled"},
    {30, 10040, false, "Datagram size too large"},
    {33, 10065, false, "Host unreachable"},
    {34, 10038, false, "This is not a socket."},
    {4, 10050, true, "Access to the network failed."},
    {27, 10052, true, "Network has reset connection"},
    {28, 10057, true, "Socket not connected"},
    {29, 10058, true, "Socket has been shut down"},
    {31, 10053, true, "Connection was aborted due to timeout or failure."},
    {32, 10054, true, "Connection reset by remote host"},
};

// These three have no platform number; OwnError supplies their texts.
constexpr int kErrIllegalHandle = 22;
constexpr int kErrHandleClosed = 23;
constexpr int kErrIllegalHostName = 24;

// Copies the text, cut to 63 characters, into the shared buffer that netGetLastErrorText returns.
// That pointer therefore shows the newest error, not the one current when it was fetched.
void SetError(int code, const char* text) {
    NetState& s = State();
    s.errorCode = code;
    std::snprintf(s.errorText, sizeof s.errorText, "%s", text);
}

// The layer's own diagnostic, which nothing displays.
void Diagnose(const char* operation) {
    char line[160];
    std::snprintf(line, sizeof line, "NET: %s failed: %s", operation, State().errorText);
    zerr.DebugText(line);
}

// Sets the error before the diagnostic, which reads the text back from the state.
void OwnError(int code, const char* operation) {
    switch (code) {
        case kErrIllegalHandle: SetError(code, "Illegal zNET_HANDLE"); break;
        case kErrHandleClosed: SetError(code, "zNET_HANDLE has closed"); break;
        default: SetError(code, "Illegal host name"); break;
    }
    Diagnose(operation);
}

// The socket library is never started, so every request of it is answered as
// an unstarted library answers it. These stand where the library calls would.
int NoSocketLibrary() { return kNotInitialised; }

// Frees both queues and the datagram last handed out by netRecv. Each next pointer is read before
// its node is deleted. The pointers and counters are reset, so a second call finds nothing to
// free.
void FreeQueues(zNET_HANDLE* h) {
    for (zTNetDatagram* d = h->datagramHead; d;) {
        zTNetDatagram* next = d->next;
        delete d;
        d = next;
    }
    for (zTNetStreamChunk* c = h->chunkHead; c;) {
        zTNetStreamChunk* next = c->next;
        delete c;
        c = next;
    }
    delete h->current;
    h->datagramHead = h->datagramTail = h->current = nullptr;
    h->chunkHead = h->chunkTail = nullptr;
    h->queuedCount = h->queuedBytes = 0;
}

// Starts behind the sentinel, so the head itself is never returned. The caller holds the lock.
zNET_HANDLE* FindBySocket(int64_t socket) {
    for (zNET_HANDLE* h = State().sentinel.next; h; h = h->next)
        if (h->socket == socket) return h;
    return nullptr;
}

// Walks past smaller sockets only: inserting 7 between 4 and 9 gives 4, 7, 9. With an equal number
// the new record lands in front, and FindBySocket then returns the newer one. The caller holds the
// lock.
void InsertSorted(zNET_HANDLE* h) {
    zNET_HANDLE* prev = &State().sentinel;
    while (prev->next && prev->next->socket < h->socket) prev = prev->next;
    h->next = prev->next;
    prev->next = h;
}

// Compares record pointers, not socket numbers, so duplicates of a socket are told apart. Returns
// false when the record is not in the list.
bool Unlink(zNET_HANDLE* h) {
    for (zNET_HANDLE* prev = &State().sentinel; prev->next; prev = prev->next) {
        if (prev->next == h) {
            prev->next = h->next;
            h->next = nullptr;
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- errors ----------------------------------------------------------------------

void netSetPlatformError(int platformError, zNET_HANDLE* handle) {
    // Number 0 is a row too, so passing it resets the last error to "No error".
    for (const ErrorRow& row : kErrors) {
        if (row.platform != platformError) continue;
        SetError(row.code, row.text);
        // The handle may be null; IsValid rejects it before the flag is written.
        if (row.closes && IsValid(handle)) handle->closed = 1;
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Unknown Error %u", static_cast<unsigned>(platformError));
    SetError(1, text);
}

int netGetLastError() { return State().errorCode; }
const char* netGetLastErrorText() { return State().errorText; }

// ---- state -----------------------------------------------------------------------

int netIsStarted() { return State().started ? 1 : 0; }
void* netGetNotifyWindow() { return State().notifyWindow; }

zNET_HANDLE* netGetDefaultHandle(int family) {
    // The family doubles as the array index, so the range test has to stand before the access.
    return family == 0 || family == 1 ? State().defaultHandles[family] : nullptr;
}

zNET_HANDLE* netGetFirstHandle() { return State().sentinel.next; }

void netGetLastReply(uint32_t& message, int& error) {
    message = State().replyMessage;
    error = State().replyError;
}

// ---- record keeping --------------------------------------------------------------

zNET_HANDLE* netNewHandleRecord(int64_t socket, int queueLimit, zTNetAcceptFunc acceptCallback) {
    auto* h = new zNET_HANDLE();
    std::memcpy(h->magic, kMagic, sizeof kMagic);
    h->socket = socket;
    h->queueLimit = queueLimit;
    h->acceptCallback = acceptCallback;
    // Taken after the record is filled in, so the list never shows a record without its tag or
    // socket.
    Lock lock;
    InsertSorted(h);
    return h;
}

// Copies the data into a new node at the tail and drops the oldest node when the queue exceeds its
// limit. With a limit of 2, the third datagram pushes out the first. The result is 1 even then; 0
// means a bad handle, no data or no length.
int netQueueDatagram(zNET_HANDLE* handle, const zTNetAddress& from, const void* data, int length) {
    if (!IsValid(handle) || !data || length <= 0) return 0;
    Lock lock;
    auto* d = new zTNetDatagram();
    // Longer data is cut to the node's size, and the byte counter uses the cut length. Removal
    // subtracts the same value, which keeps the counter exact.
    d->length = length < zNET_DATAGRAM_SIZE ? length : zNET_DATAGRAM_SIZE;
    std::memcpy(d->data, data, static_cast<size_t>(d->length));
    d->time = plat::ElapsedMilliseconds();
    d->from = from;
    if (handle->datagramTail)
        handle->datagramTail->next = d;
    else
        handle->datagramHead = d;
    handle->datagramTail = d;
    handle->queuedCount += 1;
    handle->queuedBytes += d->length;
    if (handle->queuedCount > handle->queueLimit) {
        zTNetDatagram* oldest = handle->datagramHead;
        handle->datagramHead = oldest->next;
        // Happens with a limit of 0: the new datagram is also the oldest and goes at once, so the
        // tail must not keep pointing at it.
        if (!handle->datagramHead) handle->datagramTail = nullptr;
        handle->queuedCount -= 1;
        handle->queuedBytes -= oldest->length;
        delete oldest;
    }
    return 1;
}

// Appends bytes as one continuous stream, without keeping the borders between calls. The queue
// limit counts datagrams and is not applied here.
int netQueueStreamData(zNET_HANDLE* handle, const void* data, int length) {
    if (!IsValid(handle) || !data || length <= 0) return 0;
    Lock lock;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Fills the room left in the last chunk before adding another. With 10 bytes of room and 25 to
    // store, the first pass takes 10 and leaves 15 for the next. count is at least 1 in each pass,
    // so the loop ends.
    while (length > 0) {
        zTNetStreamChunk* chunk = handle->chunkTail;
        if (!chunk || chunk->used >= zNET_STREAM_CHUNK_SIZE) {
            chunk = new zTNetStreamChunk();
            if (handle->chunkTail)
                handle->chunkTail->next = chunk;
            else
                handle->chunkHead = chunk;
            handle->chunkTail = chunk;
        }
        const int room = zNET_STREAM_CHUNK_SIZE - chunk->used;
        const int count = length < room ? length : room;
        std::memcpy(chunk->data + chunk->used, bytes, static_cast<size_t>(count));
        chunk->used += count;
        handle->queuedBytes += count;
        bytes += count;
        length -= count;
    }
    return 1;
}

// The new record inherits the queue limit and the callback of the listening one. It is created
// before the lock is taken, because netNewHandleRecord locks for itself.
zNET_HANDLE* netQueueAccepted(zNET_HANDLE* listening, int64_t socket, const zTNetAddress& peer) {
    if (!IsValid(listening)) return nullptr;
    zNET_HANDLE* h = netNewHandleRecord(socket, listening->queueLimit, listening->acceptCallback);
    Lock lock;
    h->state = zNET_STATE_ACCEPTED;
    h->address = peer;
    // Tells netProcessCallbacks that a search of the list is worthwhile.
    State().acceptPending = true;
    return h;
}

// ---- the notification window's procedure -------------------------------------------

intptr_t NetWindowProc(void* /*window*/, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (message < zNET_MSG_STREAM || message > zNET_MSG_REPLY_LAST) return 0;
    // The low word carries the event and the next 16 bits the error: 0x274D0001 splits into event
    // 1 and error 10061.
    const auto event = static_cast<uint16_t>(lParam & 0xFFFF);
    const int error = static_cast<int>((static_cast<uintptr_t>(lParam) >> 16) & 0xFFFF);
    NetState& s = State();

    // Replies carry no socket to look up, so they are only stored for netGetLastReply. A later
    // reply replaces an earlier one.
    if (message >= zNET_MSG_REPLY_FIRST) {
        s.replyError = error;
        s.replyMessage = message;
        return 0;
    }

    Lock lock;
    zNET_HANDLE* h = FindBySocket(static_cast<int64_t>(wParam));
    // A message can still arrive for a socket whose record is gone; it is ignored.
    if (!h) return 0;
    if (message == zNET_MSG_STREAM) {
        switch (event) {
            case zNET_EVENT_READ:
            case zNET_EVENT_ACCEPT:
                // Receiving and accepting need the socket library.
                netSetPlatformError(NoSocketLibrary(), h);
                break;
            // Only marks the record. It stays in the list, and datagrams already queued can still
            // be fetched, until netClose removes it.
            case zNET_EVENT_CLOSE: h->closed = 1; break;
            // Stored under zNET_MSG_CONNECTED instead of the message received, so that a connect
            // result can be told from other replies.
            case zNET_EVENT_CONNECT:
                s.replyError = error;
                s.replyMessage = zNET_MSG_CONNECTED;
                break;
            default: break;
        }
    } else if (event == zNET_EVENT_READ) {
        netSetPlatformError(NoSocketLibrary(), h);
    }
    return 0;
}

// Announces accepted records one at a time through their callbacks. Two waiting records take three
// passes; the last finds none and clears the flag.
void netProcessCallbacks() {
    NetState& s = State();
    if (!s.acceptPending) return;
    // Each pass starts again at the head, because the callback may close or add records and a
    // saved position could then be stale.
    for (;;) {
        s.mutex.Lock();
        zNET_HANDLE* found = nullptr;
        for (zNET_HANDLE* h = s.sentinel.next; h; h = h->next) {
            if (h->state == zNET_STATE_ACCEPTED) {
                found = h;
                break;
            }
        }
        if (!found) {
            // Cleared under the lock that netQueueAccepted holds while it sets the state and the
            // flag, so a record accepted meanwhile is not forgotten.
            s.acceptPending = false;
            s.mutex.Unlock();
            return;
        }
        // Changed before the callback runs, so the record is announced once even if the callback
        // enters this function again.
        found->state = zNET_STATE_ANNOUNCED;
        s.mutex.Unlock();
        // Called with the mutex released, so the callback can use the locking functions on this
        // record.
        if (found->acceptCallback) found->acceptCallback(found);
    }
}

// ---- operations --------------------------------------------------------------------

int netSendTo(const zTNetAddress* address, const void* data, int length, zNET_HANDLE* handle) {
    // The checks run in a fixed order: a null address fails, a null handle is replaced by the
    // family's default, and a length of 0 succeeds before the handle is looked at.
    if (!address) return 0;
    if (!handle) handle = netGetDefaultHandle(address->GetFamily());
    if (length == 0) return 1;
    // Without a handle nothing can be sent; that is a failure, not a success.
    if (!IsValid(handle) || !data || length < 0) {
        OwnError(kErrIllegalHandle, "netSendTo");
        return 0;
    }
    netSetPlatformError(NoSocketLibrary(), handle);
    return 0;
}

// Null arguments raise a fault report, whereas a bad or closed handle only sets the last error.
int netWrite(zNET_HANDLE* handle, const void* data, int length, int /*wouldBlockResult*/) {
    if (!handle || !data) {
        zERR_FAULT(handle ? "B: NET: netWrite: no buffer" : "B: NET: netWrite: no stream");
        return 0;
    }
    if (!IsValid(handle)) {
        OwnError(kErrIllegalHandle, "netWrite");
        return 0;
    }
    if (handle->closed) {
        OwnError(kErrHandleClosed, "netWrite");
        return 0;
    }
    // An empty write succeeds, but only on a handle that has passed the checks above.
    if (length <= 0) return 1;
    netSetPlatformError(NoSocketLibrary(), handle);
    Diagnose("netWrite");
    return 0;
}

// Hands out the oldest datagram, which the handle goes on owning. It stays valid until the next
// netRecv or netClose on that handle, and the caller must not delete it. Null means a bad handle
// or an empty queue; only the former sets an error.
zTNetDatagram* netRecv(zNET_HANDLE* handle) {
    if (!IsValid(handle)) {
        OwnError(kErrIllegalHandle, "netRecv");
        return nullptr;
    }
    Lock lock;
    // The previous datagram is freed even when nothing new is waiting.
    delete handle->current;
    handle->current = handle->datagramHead;
    if (!handle->current) return nullptr;
    handle->datagramHead = handle->current->next;
    // Without this the tail would still name the datagram handed out, and the next one queued
    // would be attached to it instead of the list.
    if (!handle->datagramHead) handle->datagramTail = nullptr;
    handle->current->next = nullptr;
    handle->queuedCount -= 1;
    handle->queuedBytes -= handle->current->length;
    return handle->current;
}

// Frees the record and all it owns, so the pointer is dead after a return of 1. Datagrams obtained
// from netRecv go with it.
int netClose(zNET_HANDLE* handle) {
    if (!IsValid(handle)) {
        OwnError(kErrIllegalHandle, "netClose");
        return 0;
    }
    Lock lock;
    NetState& s = State();
    // Closing the socket itself needs the socket library; there is none.
    if (!Unlink(handle)) OwnError(kErrIllegalHandle, "netClose");
    // A default slot that still named this record would hand out freed memory through
    // netGetDefaultHandle.
    for (zNET_HANDLE*& d : s.defaultHandles)
        if (d == handle) d = nullptr;
    // Has to precede the overwriting of the record, which would lose the queue pointers.
    FreeQueues(handle);
    *handle = zNET_HANDLE();
    delete handle;
    return 1;
}

namespace {

// "a.b.c.d" with four decimal parts of at most 255.
bool ParseDotted(const char* text, uint32_t& ipv4) {
    // Parts are read as decimal even with leading zeros, so "010" is 10. The output is written
    // only after the whole text has passed.
    uint32_t parts[4];
    int count = 0;
    const char* p = text;
    while (count < 4) {
        if (*p < '0' || *p > '9') return false;
        uint32_t value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + static_cast<uint32_t>(*p++ - '0');
            // Checked after each digit, so the value cannot overflow: "256" fails at its third
            // digit and "0001" at its fourth.
            if (++digits > 3 || value > 255) return false;
        }
        parts[count++] = value;
        if (count < 4) {
            if (*p != '.') return false;
            ++p;
        }
    }
    // Refuses anything after the fourth part, a trailing blank included.
    if (*p) return false;
    // The first part becomes the highest byte: parts 1, 2, 3 and 4 give 0x01020304, the order
    // MakeIP takes.
    ipv4 = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
    return true;
}

}  // namespace

const zTNetAddress* netGetHostAddr(const char* hostName) {
    // One result shared by all callers: the next successful call overwrites it, so a caller that
    // keeps the address has to copy it.
    static zTNetAddress resolved;
    if (!hostName) {
        OwnError(kErrIllegalHostName, "netGetHostAddr");
        return nullptr;
    }
    uint32_t ipv4 = 0;
    if (ParseDotted(hostName, ipv4)) {
        // The port is set to 0; a caller that needs one sets it in the result.
        resolved = zTNetAddress::MakeIP(ipv4, 0);
        return &resolved;
    }
    // A name lookup is an asynchronous request of the socket library.
    netSetPlatformError(NoSocketLibrary(), nullptr);
    Diagnose("netGetHostAddr");
    return nullptr;
}

// Returns one static buffer, so two calls within the same expression yield the same text. Copy the
// first result before asking for another.
const char* netAddrToText(const zTNetAddress* address, int withPort) {
    static char text[64];
    if (!address) {
        std::snprintf(text, sizeof text, "Unknown network address");
        return text;
    }
    switch (address->GetFamily()) {
        case zNET_FAMILY_IP: {
            const uint32_t ip = address->GetIPv4();
            int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                                  ip & 0xFF);
            // Continues at n, the length already written. The longest result is 15 characters plus
            // " port 65535", 26 in all, well within the buffer.
            if (withPort) std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " port %u", address->GetPort());
            break;
        }
        case zNET_FAMILY_IPX: {
            const uint8_t* b = address->bytes;
            // Prints bytes 2 to 5 as eight hexadecimal digits, a colon, then bytes 6 to 11 as
            // twelve.
            int n = std::snprintf(text, sizeof text, "%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X", b[2], b[3], b[4],
                                  b[5], b[6], b[7], b[8], b[9], b[10], b[11]);
            if (withPort)
                std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " socket %04Xh", address->GetSocket());
            break;
        }
        default: std::snprintf(text, sizeof text, "Unknown network address"); break;
    }
    return text;
}

const char* netGetLocalHostName() { return State().localHostName; }

// Points into the record, so changes reach the handle and the pointer ends with netClose.
zTNetAddress* netGetHandleAddr(zNET_HANDLE* handle) { return IsValid(handle) ? &handle->address : nullptr; }

void netShutdown() {
    NetState& s = State();
    if (!s.started) return;
    // netClose clears all default slots that name the record. If both hold the same handle, the
    // second is already null when the loop reaches it, and nothing is closed twice. The remaining
    // records are then closed from the head of the list.
    for (zNET_HANDLE* d : s.defaultHandles)
        if (d) netClose(d);
    while (zNET_HANDLE* h = s.sentinel.next) netClose(h);
    s.started = false;
}
