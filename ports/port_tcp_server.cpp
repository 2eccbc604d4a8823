// The TCP server port kind: listens on a local port, up to 16 clients share one byte stream.
#include "ports/port_private.h"
#include "ports/port_net.h"

#include <type_traits>

// No socket may pass through a narrower integer on its way to or from a slot.
static_assert(std::is_same<std::remove_extent_t<decltype(PortSlot::clientSockets)>, NetSocket>::value &&
                  std::is_same<decltype(PortSlot::handle), NetSocket>::value,
              "slot socket fields must hold a NetSocket");

namespace {

constexpr int kBacklog = 5;
constexpr int kTcpOpenFailed = -1;
constexpr size_t kServerPrefix = 5;  // "TCPS_"

void DropClient(PortSlot& slot, int entry)
{
    NetClose(slot.clientSockets[entry]);
    slot.clientSockets[entry] = kNoSocket;
}

int ServerOpen(PortSlot& slot)
{
    uint16_t port = 0;
    if (!ParseTcpPortNumber(slot.name + kServerPrefix, &port))
        return kTcpOpenFailed;
    if (!NetLibraryStart())
        return kTcpOpenFailed;
    for (NetSocket& client : slot.clientSockets)
        client = kNoSocket;
    NetSocket listener = NetStreamSocket();
    if (listener == kNoSocket || !NetListen(listener, port, kBacklog)) {
        NetClose(listener);
        NetLibraryStop();
        return kTcpOpenFailed;
    }
    slot.handle = listener;
    return 0;
}

// Takes at most one waiting client per call, into the first free entry.
void ServerAccept(PortSlot& slot)
{
    for (NetSocket& client : slot.clientSockets) {
        if (client == kNoSocket) {
            client = NetAccept(static_cast<NetSocket>(slot.handle));
            return;
        }
    }
}

// Client after client in entry order, each drained as far as the ring has room; what does not fit
// stays in the socket until the ring is read.
void ServerPump(PortSlot& slot)
{
    for (int entry = 0; entry < kTcpClients; ++entry) {
        NetSocket client = slot.clientSockets[entry];
        while (client != kNoSocket) {
            uint8_t* at = nullptr;
            size_t span = RingSpan(slot, &at);
            if (span == 0)
                return;
            long got = NetReceive(client, at, span);
            if (got == kNetWouldBlock)
                break;
            if (got <= 0) {
                DropClient(slot, entry);
                break;
            }
            RingCommit(slot, static_cast<size_t>(got));
        }
    }
}

// A client knocking at the listening socket counts as well: the service step then accepts it.
int ServerWaitReadable(PortSlot& slot, int ms)
{
    NetWaitItem items[1 + kTcpClients];
    int count = 0;
    items[count++] = {static_cast<NetSocket>(slot.handle), false};
    for (NetSocket client : slot.clientSockets) {
        if (client != kNoSocket)
            items[count++] = {client, false};
    }
    return NetWait(items, count, ms);
}

// Every client gets all the bytes or is dropped: a client that took only part of a write would
// otherwise see a stream with a hole in it. The bytes went out when at least one client took them all;
// with no client they went nowhere.
int ServerWrite(PortSlot& slot, const uint8_t* data, int length)
{
    int delivered = 0;
    for (int entry = 0; entry < kTcpClients; ++entry) {
        if (slot.clientSockets[entry] == kNoSocket)
            continue;
        if (NetSend(slot.clientSockets[entry], data, static_cast<size_t>(length)) == length)
            delivered = length;
        else
            DropClient(slot, entry);
    }
    return delivered;
}

void ServerClose(PortSlot& slot)
{
    for (int entry = 0; entry < kTcpClients; ++entry)
        DropClient(slot, entry);
    NetClose(static_cast<NetSocket>(slot.handle));
    slot.handle = kNoSocket;
    NetLibraryStop();
}

}  // namespace

bool ParseTcpPortNumber(const char* text, uint16_t* port)
{
    unsigned long value = 0;
    const char* p = text;
    while (*p >= '0' && *p <= '9' && p - text < 6)
        value = value * 10 + static_cast<unsigned long>(*p++ - '0');
    if (p == text || (*p >= '0' && *p <= '9') || value == 0 || value > 65535)
        return false;
    *port = static_cast<uint16_t>(value);
    return true;
}

const PortKindOps kTcpServerPortOps = {
    ServerOpen, ServerAccept, ServerPump, ServerWaitReadable, ServerWrite, PortAlwaysTxEmpty, PortNoPurge,
    ServerClose, kTcpOpenFailed, false,
};
