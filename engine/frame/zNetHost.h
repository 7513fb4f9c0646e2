// zCNetHost: the network address of one player's machine: a name, a datagram
// address (where datagrams to the host go), a secondary address that differs
// only in port or socket number, and the stream connection, if any.
//
// Addresses take their ports from the session transport's session data. This
// program has no transport, so resolving a name or setting an address reports
// "No session-data available!" and leaves the host invalid.
//
// Packed form (no padding): datagram address (14 bytes), secondary address
// (14 bytes), host flags (1 byte), name (characters and a zero byte).
#pragma once

#include "engine/foundation/zString.h"
#include "engine/frame/zNet.h"

#include <cstdint>

class zCBuffer;

class zCNetHost {
public:
    // A host for an accepted stream connection, addressed from its peer.
    explicit zCNetHost(zNET_HANDLE* streamHandle);
    // A host resolved from a name ("broadcast", a dotted address, a host name).
    explicit zCNetHost(const zSTRING& hostName);
    virtual ~zCNetHost();
    zCNetHost(const zCNetHost&) = delete;
    zCNetHost& operator=(const zCNetHost&) = delete;

    // Reads a packed host. Null, with a Fault, when the record is cut short;
    // nothing behind the record is read then.
    static zCNetHost* CreateFromBuffer(zCBuffer& buffer);
    void Pack(zCBuffer& buffer) const;

    // 1 when the name was resolved and both addresses set.
    int ResolveName(const zSTRING& hostName);
    // Copies the record into both addresses and sets their family and ports
    // from the session data.
    void SetAddress(const zTNetAddress& address);
    // The same machine: same family and all bytes equal but the port (IP) or
    // the socket number (IPX).
    int IsSameAddress(const zTNetAddress& address) const;
    // The datagram address as text, without port.
    zSTRING GetAddressText() const;

    const zSTRING& GetName() const { return name; }
    uint8_t GetHostFlags() const { return hostFlags; }
    void SetHostFlags(uint8_t flags) { hostFlags = flags; }
    const zTNetAddress& GetDatagramAddress() const { return datagramAddress; }
    const zTNetAddress& GetSecondaryAddress() const { return secondaryAddress; }
    int IsValid() const { return valid; }
    zNET_HANDLE* GetStreamHandle() const { return streamHandle; }

    // The host that was resolved from "127.0.0.1", or null.
    static zCNetHost* GetLocalHost() { return localHost; }

private:
    zCNetHost() = default;

    static zCNetHost* localHost;

    uint8_t hostFlags = 0;
    zSTRING name;
    zTNetAddress secondaryAddress;
    zTNetAddress datagramAddress;
    int32_t valid = 0;
    zNET_HANDLE* streamHandle = nullptr;
};
