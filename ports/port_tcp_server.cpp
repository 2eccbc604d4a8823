// The TCP server port kind: listens on every local address and serves one peer at a time; a second peer
// is closed at once, so that two masters never share the line.
#include "ports/port_private.h"
#include "ports/port_net.h"
#include "support/clock.h"

#include <cstdio>
#include <type_traits>

// No socket may pass through a narrower integer on its way to or from a slot.
static_assert(std::is_same<std::remove_extent_t<decltype(PortSlot::clientSockets)>, NetSocket>::value &&
                  std::is_same<decltype(PortSlot::handle), NetSocket>::value,
              "slot socket fields must hold a NetSocket");

namespace {

constexpr int kBacklog = 5;
constexpr int kTcpOpenFailed = -1;
constexpr size_t kServerPrefix = 5;  // "TCPS_"
// The peer served; the other client entries stay free.
constexpr int kServed = 0;
// How long a write waits for a first peer: a client port's connection attempt is given as long.
constexpr uint32_t kPeerWaitMs = 10000;
// Peers refused in one service step at most, so that a flood of connections cannot hold the caller.
constexpr int kRefusalsPerStep = 16;

void PeerText(uint32_t addressNetOrder, uint16_t port, char (&text)[kPeerTextSize])
{
    const auto* a = reinterpret_cast<const uint8_t*>(&addressNetOrder);
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], static_cast<unsigned>(port));
}

// The peer served is gone (closed by it, or an error on its socket): told, and its place is free.
void DropServed(PortSlot& slot)
{
    NetClose(slot.clientSockets[kServed]);
    slot.clientSockets[kServed] = kNoSocket;
    ReportPeer(slot, PortPeerEvent::Gone, slot.peer);
    slot.peer[0] = '\0';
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
    slot.peer[0] = '\0';
    NetSocket listener = NetStreamSocket();
    if (listener == kNoSocket || !NetListen(listener, port, kBacklog)) {
        NetClose(listener);
        NetLibraryStop();
        return kTcpOpenFailed;
    }
    slot.handle = listener;
    return 0;
}

// Takes a waiting peer when none is served; while one is, every peer that knocks is closed at once, its
// bytes never reaching the line.
void ServerAccept(PortSlot& slot)
{
    for (int k = 0; k < kRefusalsPerStep; ++k) {
        uint32_t address = 0;
        uint16_t port = 0;
        const NetSocket incoming = NetAccept(static_cast<NetSocket>(slot.handle), &address, &port);
        if (incoming == kNoSocket)
            return;
        char peer[kPeerTextSize];
        PeerText(address, port, peer);
        if (slot.clientSockets[kServed] == kNoSocket) {
            slot.clientSockets[kServed] = incoming;
            std::snprintf(slot.peer, sizeof slot.peer, "%s", peer);
            ReportPeer(slot, PortPeerEvent::Connected, peer);
            return;
        }
        NetClose(incoming);
        ReportPeer(slot, PortPeerEvent::Refused, peer);
    }
}

// Drained as far as the ring has room; what does not fit stays in the socket until the ring is read.
void ServerPump(PortSlot& slot)
{
    for (;;) {
        const NetSocket client = slot.clientSockets[kServed];
        if (client == kNoSocket)
            return;
        uint8_t* at = nullptr;
        size_t span = RingSpan(slot, &at);
        if (span == 0)
            return;
        long got = NetReceive(client, at, span);
        if (got == kNetWouldBlock)
            return;
        if (got <= 0) {
            DropServed(slot);
            return;
        }
        RingCommit(slot, static_cast<size_t>(got));
    }
}

// A peer knocking at the listening socket counts as well: the service step then takes or refuses it.
int ServerWaitReadable(PortSlot& slot, int ms)
{
    NetWaitItem items[2];
    int count = 0;
    items[count++] = {static_cast<NetSocket>(slot.handle), false};
    if (slot.clientSockets[kServed] != kNoSocket)
        items[count++] = {slot.clientSockets[kServed], false};
    return NetWait(items, count, ms);
}

// A converter in TCP client mode connects to the tool a moment after the port is opened: bytes written
// before a peer is there wait for one, as a client port's bytes wait for their connection and for at most
// the same 10 seconds, rather than go nowhere and cost the request its reply.
bool AwaitPeer(PortSlot& slot)
{
    constexpr uint32_t kSliceMs = 10;
    const uint32_t start = MonotonicMs();
    while (slot.clientSockets[kServed] == kNoSocket) {
        const uint32_t spent = MonotonicMs() - start;
        if (spent >= kPeerWaitMs)
            return false;
        const uint32_t left = kPeerWaitMs - spent;
        const NetWaitItem item{static_cast<NetSocket>(slot.handle), false};
        NetWait(&item, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
        ServerAccept(slot);
    }
    return true;
}

// The peer gets all the bytes or is dropped: a peer that took only part of a write would otherwise see a
// stream with a hole in it. With no peer even after the wait the bytes went nowhere.
int ServerWrite(PortSlot& slot, const uint8_t* data, int length)
{
    if (!AwaitPeer(slot))
        return 0;
    if (NetSend(slot.clientSockets[kServed], data, static_cast<size_t>(length)) == length)
        return length;
    DropServed(slot);
    return 0;
}

void ServerClose(PortSlot& slot)
{
    for (NetSocket& client : slot.clientSockets) {
        NetClose(client);
        client = kNoSocket;
    }
    slot.peer[0] = '\0';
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
