/*
 * Holds the network identity of one host: its name and two address records that differ in port or
 * socket number. A host comes from a stream handle, a host name or a packed record, and all three
 * ways end in SetAddress, which takes the protocol and ports from the session data. That data must
 * therefore be there before a host is made. Pack and CreateFromBuffer share one record layout.
 */
#include "engine/frame/zNetHost.h"

#include "engine/foundation/zBuffer.h"
#include "engine/foundation/zError.h"
#include "engine/frame/zNetSession.h"

zCNetHost* zCNetHost::localHost = nullptr;

namespace {

void ReportNoSession() { zERR_FAULT("B: (zCNetHost) No session-data available!"); }

}  // namespace

zCNetHost::zCNetHost(zNET_HANDLE* handle) : streamHandle(handle) {
    if (const zTNetAddress* peer = netGetHandleAddr(handle)) SetAddress(*peer);
    valid = 1;
}

zCNetHost::zCNetHost(const zSTRING& hostName) { valid = ResolveName(hostName); }

zCNetHost::~zCNetHost() {
    // Clears the shared pointer so that it does not outlive the host it names.
    if (localHost == this) localHost = nullptr;
    valid = 0;
}

zCNetHost* zCNetHost::CreateFromBuffer(zCBuffer& buffer) {
    if (buffer.GetError()) return nullptr;
    zTNetAddress basis;
    zTNetAddress unused;
    buffer.ReadBytes(basis.bytes, zTNetAddress::SIZE);
    // The second record is read only to move past it, as SetAddress derives both addresses from
    // the first.
    buffer.ReadBytes(unused.bytes, zTNetAddress::SIZE);
    const uint8_t flags = buffer.ReadByteBits(8);
    zSTRING hostName = buffer.GetText();
    // One check after all the reads suffices, because nothing has been built from the values yet.
    if (buffer.GetError()) {
        zERR_FAULT("B: (zCNetHost) damaged host record dropped");
        return nullptr;
    }
    auto* host = new zCNetHost();
    host->SetAddress(basis);
    host->hostFlags = flags;
    host->name = hostName;
    host->valid = 1;
    return host;
}

void zCNetHost::Pack(zCBuffer& buffer) const {
    buffer.WriteBytes(datagramAddress.bytes, zTNetAddress::SIZE);
    buffer.WriteBytes(secondaryAddress.bytes, zTNetAddress::SIZE);
    buffer.WriteValueBits(hostFlags, 8);
    buffer.PutText(name);
}

int zCNetHost::ResolveName(const zSTRING& hostName) {
    streamHandle = nullptr;
    const zTNetSessionData* session = zCNetHandle::GetSessionData();
    if (!session) {
        ReportNoSession();
        return 0;
    }
    if (hostName == "broadcast") {
        SetAddress(zTNetAddress::MakeIP(0xFFFFFFFFu, 0));
        name = GetAddressText();
        return 1;
    }
    name = hostName;
    secondaryAddress.Clear();
    datagramAddress.Clear();
    if (name == "127.0.0.1") {
        name = netGetLocalHostName();
        localHost = this;
    }
    const zTNetAddress* resolved = netGetHostAddr(name.c_str());
    // On failure both addresses stay cleared and the name stays as it was looked up.
    if (!resolved) return 0;
    SetAddress(*resolved);
    name = GetAddressText();
    return 1;
}

void zCNetHost::SetAddress(const zTNetAddress& address) {
    secondaryAddress = address;
    datagramAddress = address;
    const zTNetSessionData* session = zCNetHandle::GetSessionData();
    if (!session) {
        ReportNoSession();
        return;
    }
    // The session decides the family and the ports, overwriting whatever the given address
    // carried.
    switch (session->protocol) {
        case 0:
            secondaryAddress.SetFamily(zNET_FAMILY_IPX);
            datagramAddress.SetFamily(zNET_FAMILY_IPX);
            secondaryAddress.SetSocket(session->ipxSecondarySocket);
            datagramAddress.SetSocket(session->ipxDatagramSocket);
            break;
        case 1:
            secondaryAddress.SetFamily(zNET_FAMILY_IP);
            datagramAddress.SetFamily(zNET_FAMILY_IP);
            secondaryAddress.SetPort(session->ipSecondaryPort);
            datagramAddress.SetPort(session->ipDatagramPort);
            break;
        default: zERR_FATAL("B: (zCNetHost) unknown port-specifier"); break;
    }
}

int zCNetHost::IsSameAddress(const zTNetAddress& address) const {
    const uint16_t family = datagramAddress.GetFamily();
    if (address.GetFamily() != family) return 0;
    // Bytes 2-3 hold the IP port, bytes 12-13 the IPX socket number.
    const int skipFrom = family == zNET_FAMILY_IP ? 2 : family == zNET_FAMILY_IPX ? 12 : zTNetAddress::SIZE;
    for (int i = 0; i < zTNetAddress::SIZE; ++i) {
        if (i == skipFrom || i == skipFrom + 1) continue;
        if (address.bytes[i] != datagramAddress.bytes[i]) return 0;
    }
    return 1;
}

zSTRING zCNetHost::GetAddressText() const { return zSTRING(netAddrToText(&datagramAddress, 0)); }
