// The TCP client port kind: connects lazily and rebuilds a broken connection in place. Nothing blocks but a
// write made while a connect is under way, which waits for it rather than lose its bytes.
#include "ports/port_private.h"
#include "ports/port_net.h"
#include "support/clock.h"
#include "support/tick.h"

#include <cstring>

namespace {

constexpr int kTcpOpenFailed = -1;
constexpr size_t kClientPrefix = 5;  // "TCPC_"
constexpr uint16_t kConnectTimeoutMs = 10000;

NetSocket ClientSocket(const PortSlot& slot)
{
    return static_cast<NetSocket>(slot.handle);
}

void StoreSocket(PortSlot& slot, NetSocket s)
{
    slot.handle = s;
    slot.clientSockets[0] = s;
}

// Back to idle on a fresh socket: a socket whose connect attempt failed is not reused.
void ResetConnection(PortSlot& slot)
{
    NetClose(ClientSocket(slot));
    StoreSocket(slot, NetStreamSocket());
    slot.connected = 0;
    slot.connecting = 0;
}

int ClientOpen(PortSlot& slot)
{
    const char* target = slot.name + kClientPrefix;
    const char* colon = std::strchr(target, ':');
    if (colon == nullptr)
        return kTcpOpenFailed;
    char address[kPortNameSize] = {};
    std::memcpy(address, target, static_cast<size_t>(colon - target));
    uint32_t remoteAddress = 0;
    uint16_t remotePort = 0;
    if (!NetParseAddress(address, &remoteAddress) || !ParseTcpPortNumber(colon + 1, &remotePort))
        return kTcpOpenFailed;

    if (!NetLibraryStart())
        return kTcpOpenFailed;
    for (NetSocket& entry : slot.clientSockets)
        entry = kNoSocket;
    NetSocket s = NetStreamSocket();
    if (s == kNoSocket) {
        NetLibraryStop();
        return kTcpOpenFailed;
    }
    StoreSocket(slot, s);
    slot.remoteAddress = remoteAddress;
    slot.remotePort = remotePort;
    slot.connected = 0;
    slot.connecting = 0;
    return 0;
}

// One step of idle -> connecting -> connected; nothing else drives the connection.
void ClientService(PortSlot& slot)
{
    if (slot.connected != 0)
        return;
    if (slot.connecting != 0) {
        NetConnect state = NetConnectCheck(ClientSocket(slot));
        if (state == NetConnect::Connected) {
            slot.connecting = 0;
            slot.connected = 1;
        } else if (state == NetConnect::Failed || Tick16Reached(slot.connectDeadline) != 0) {
            ResetConnection(slot);
        }
        return;
    }
    if (ClientSocket(slot) == kNoSocket) {
        // The fresh socket could not be made last time; try again now.
        StoreSocket(slot, NetStreamSocket());
        if (ClientSocket(slot) == kNoSocket)
            return;
    }
    switch (NetConnectStart(ClientSocket(slot), slot.remoteAddress, slot.remotePort)) {
    case NetConnect::Connected:
        slot.connected = 1;
        break;
    case NetConnect::Pending:
        slot.connecting = 1;
        slot.connectDeadline = static_cast<uint16_t>(CurrentTick16.load() + kConnectTimeoutMs);
        break;
    case NetConnect::Failed:
        ResetConnection(slot);
        break;
    }
}

// Drains the socket as far as the ring has room. A peer that closed will send nothing more, so the
// connection is rebuilt at once rather than after the next request has been lost in it.
void ClientPump(PortSlot& slot)
{
    if (slot.connected == 0)
        return;
    for (;;) {
        uint8_t* at = nullptr;
        size_t span = RingSpan(slot, &at);
        if (span == 0)
            return;
        long got = NetReceive(ClientSocket(slot), at, span);
        if (got == kNetWouldBlock)
            return;
        if (got <= 0) {
            ResetConnection(slot);
            return;
        }
        RingCommit(slot, static_cast<size_t>(got));
    }
}

// Connected: waits for input; connecting: for the attempt to end. Idle, a new attempt is due at the next
// service step, so only a short pause is taken (the window's own 1 ms), not the caller's whole bound.
int ClientWaitReadable(PortSlot& slot, int ms)
{
    if (slot.connected != 0 || slot.connecting != 0) {
        const NetWaitItem item{ClientSocket(slot), slot.connecting != 0};
        return NetWait(&item, 1, ms);
    }
    SleepMs(1);
    return 1;
}

// Waits for a connect under way to end, but never past the attempt's own deadline: the wait is cut into
// short slices so the tick's deadline is noticed, and its own clock ends it too should the tick stand still.
// True when the connection is made.
bool AwaitConnection(PortSlot& slot)
{
    constexpr uint32_t kSliceMs = 10;
    const uint32_t start = MonotonicMs();
    while (slot.connecting != 0) {
        const uint32_t spent = MonotonicMs() - start;
        if (spent >= kConnectTimeoutMs) {
            ResetConnection(slot);
            break;
        }
        const uint32_t left = kConnectTimeoutMs - spent;
        const NetWaitItem item{ClientSocket(slot), true};
        NetWait(&item, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
        ClientService(slot);
    }
    return slot.connected != 0;
}

// Bytes written while the connection is still being made wait for it: dropped, they would cost the
// request its reply. A connect that fails, and a send that fails or is cut short, end the write and the
// connection (the far end never sees a request with a hole in it); the count says what went out.
int ClientWrite(PortSlot& slot, const uint8_t* data, int length)
{
    if (slot.connecting != 0 && !AwaitConnection(slot))
        return 0;
    if (slot.connected == 0)
        return 0;
    const long sent = NetSend(ClientSocket(slot), data, static_cast<size_t>(length));
    if (sent == length)
        return length;
    ResetConnection(slot);
    return sent > 0 ? static_cast<int>(sent) : 0;
}

void ClientClose(PortSlot& slot)
{
    NetClose(ClientSocket(slot));
    NetLibraryStop();
    StoreSocket(slot, kNoSocket);
}

}  // namespace

const PortKindOps kTcpClientPortOps = {
    ClientOpen, ClientService, ClientPump, ClientWaitReadable, ClientWrite, PortAlwaysTxEmpty, PortNoPurge,
    ClientClose, kTcpOpenFailed, false,
};
