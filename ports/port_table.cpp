// The 32-slot port table: open by name, dispatch by kind, and the per-port receive ring.
#include "ports/port.h"
#include "ports/port_name.h"
#include "ports/port_private.h"
#include "ports/port_trace.h"
#include "support/clock.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// One table for the process: port numbers are handed out by PortOpen and reach every thread. Ports are opened
// and closed by one thread at a time (the window's line worker, dspctl's main), and an open port is used by
// the thread that opened it, so a slot is never written from two threads at once.
PortSlot portTable[kPortSlots];
// Between the port system's start and stop (main thread), read by the thread that opens.
std::atomic<bool> takingOpens{false};

// The frame trace's watcher watches every port of the table, so it is one for the process too. The lock
// keeps a watcher from being replaced while a call to it runs (its owner may then free it); the flag lets a
// write or a read with no watcher pass without taking the lock.
struct TraceWatcher {
    PortTraceHook hook = nullptr;
    void* context = nullptr;
};
std::mutex traceLock;
TraceWatcher traceWatcher;
std::atomic<bool> traceWatched{false};

void Trace(uint16_t port, PortTraceEvent event, const uint8_t* data, int length)
{
    if (!traceWatched.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> hold(traceLock);
    if (traceWatcher.hook != nullptr)
        traceWatcher.hook(traceWatcher.context, port, event, data, length);
}

// Who is on a TCP server port, for a front end to tell; one front end per process sets it.
std::atomic<PortPeerHook> peerHook{nullptr};

// How a name picks its kind; the first row that matches wins, so the catch-all serial row comes last.
struct KindRow {
    uint8_t code;
    const char* text;
    bool exact;  // whole name equal to text, else text is a prefix
    const PortKindOps* ops;
};

const KindRow kKindRows[] = {
    {kKindStub, "STUB", true, &kStubPortOps},
    {kKindTcpServer, "TCPS_", false, &kTcpServerPortOps},
    {kKindTcpClient, "TCPC_", false, &kTcpClientPortOps},
    {kKindSerial, "", false, &kSerialPortOps},
};

const KindRow& RowForName(const char* name)
{
    for (const KindRow& row : kKindRows) {
        bool match = row.exact ? std::strcmp(name, row.text) == 0
                               : std::strncmp(name, row.text, std::strlen(row.text)) == 0;
        if (match)
            return row;
    }
    return kKindRows[sizeof kKindRows / sizeof kKindRows[0] - 1];
}

const PortKindOps& OpsOf(const PortSlot& slot)
{
    for (const KindRow& row : kKindRows)
        if (row.code == slot.kind)
            return *row.ops;
    return kStubPortOps;
}

// The open slot behind a port number, or nullptr for 0, out-of-range numbers and free slots.
PortSlot* OpenSlot(uint16_t port)
{
    if (port == 0 || port > kPortSlots)
        return nullptr;
    PortSlot& slot = portTable[port - 1];
    return slot.inUse != 0 ? &slot : nullptr;
}

// Connection service and pump, the common start of read and available.
PortSlot* PumpedSlot(uint16_t port)
{
    PortSlot* slot = OpenSlot(port);
    if (slot == nullptr || slot->kind == kKindStub)
        return nullptr;
    const PortKindOps& ops = OpsOf(*slot);
    ops.service(*slot);
    ops.pump(*slot);
    return slot;
}

void ClearSlot(PortSlot& slot)
{
    slot = PortSlot{};
}

}  // namespace

PortSlot* PortTable()
{
    return portTable;
}

void PortTableStart()
{
    for (int i = 0; i < kPortSlots; ++i) {
        // A restart after a stop that left ports open must not strand their descriptors and device locks.
        if (portTable[i].inUse != 0)
            PortClose(static_cast<uint16_t>(i + 1));
        ClearSlot(portTable[i]);
    }
    takingOpens = true;
}

void PortTableStop()
{
    takingOpens = false;
}

int RingUnread(const PortSlot& slot)
{
    int unread = static_cast<int>(slot.rxHead) - static_cast<int>(slot.rxTail);
    return unread < 0 ? unread + kRingSize : unread;
}

int RingRoom(const PortSlot& slot)
{
    return kRingSize - 1 - RingUnread(slot);
}

size_t RingSpan(PortSlot& slot, uint8_t** at)
{
    int toEnd = kRingSize - slot.rxHead;
    int room = RingRoom(slot);
    *at = slot.rxBuffer.get() + slot.rxHead;
    return static_cast<size_t>(room < toEnd ? room : toEnd);
}

void PortSetTraceHook(PortTraceHook hook, void* context)
{
    std::lock_guard<std::mutex> hold(traceLock);
    traceWatcher = TraceWatcher{hook, hook != nullptr ? context : nullptr};
    traceWatched.store(hook != nullptr, std::memory_order_release);
}

void PortRemoveTraceHook(void* context)
{
    std::lock_guard<std::mutex> hold(traceLock);
    if (traceWatcher.hook == nullptr || traceWatcher.context != context)
        return;
    traceWatcher = TraceWatcher{};
    traceWatched.store(false, std::memory_order_release);
}

void PortSetPeerHook(PortPeerHook hook)
{
    peerHook = hook;
}

void ReportPeer(const PortSlot& slot, PortPeerEvent event, const char* peer)
{
    const uint16_t port = static_cast<uint16_t>(&slot - PortTable() + 1);
    const PortPeerHook told = peerHook;
    if (told != nullptr)
        told(port, event, peer);
    const PortTraceEvent traceEvent = event == PortPeerEvent::Connected ? PortTraceEvent::PeerConnected
                                      : event == PortPeerEvent::Refused ? PortTraceEvent::PeerRefused
                                                                        : PortTraceEvent::PeerGone;
    Trace(port, traceEvent, reinterpret_cast<const uint8_t*>(peer), static_cast<int>(std::strlen(peer)));
}

void RingCommit(PortSlot& slot, size_t count)
{
    if (count > 0)
        Trace(static_cast<uint16_t>(&slot - PortTable() + 1), PortTraceEvent::Received,
              slot.rxBuffer.get() + slot.rxHead, static_cast<int>(count));
    slot.rxHead = static_cast<uint16_t>((slot.rxHead + count) % kRingSize);
}

void PortNoService(PortSlot&) {}

int PortSleepWait(PortSlot&, int ms)
{
    SleepMs(static_cast<unsigned>(ms));
    return 0;
}

int PortAlwaysTxEmpty(PortSlot&)
{
    return 1;
}

void PortNoPurge(PortSlot&) {}

int PortOpen(uint16_t* port, const char* name)
{
    if (!takingOpens)
        return kPortSystemStopped;
    PortSlot* slot = nullptr;
    for (PortSlot& candidate : portTable) {
        if (candidate.inUse == 0) {
            slot = &candidate;
            break;
        }
    }
    if (slot == nullptr)
        return kPortTableFull;
    if (port == nullptr || name == nullptr || name[0] == '\0')
        return kPortNoName;

    const KindRow& row = RowForName(name);
    size_t length = std::strlen(name);
    // Rejected rather than cut short: a shortened name would open some other device or address.
    if (length >= sizeof slot->name) {
        if (row.ops->zeroPortOnFailure)
            *port = 0;
        return row.ops->nameTooLong;
    }
    // A path in place of a serial name would open whatever it leads to, and a TCP name with something after
    // it is a slip: neither is opened, whatever a kind's own reading would make of it.
    if (CheckPortName(name) == PortNameKind::Refused) {
        if (row.ops->zeroPortOnFailure)
            *port = 0;
        return kPortBadName;
    }
    // The ring comes first so that a failed allocation leaves nothing of the kind's to undo.
    std::unique_ptr<uint8_t[]> ring(new (std::nothrow) uint8_t[kRingSize]);
    if (!ring)
        return kPortTableFull;

    ClearSlot(*slot);
    std::memcpy(slot->name, name, length + 1);
    slot->kind = row.code;
    int status = row.ops->open(*slot);
    if (status != 0) {
        ClearSlot(*slot);
        if (row.ops->zeroPortOnFailure)
            *port = 0;
        return status;
    }
    slot->rxBuffer = std::move(ring);
    slot->rxHead = 0;
    slot->rxTail = 0;
    slot->inUse = 1;
    *port = static_cast<uint16_t>(slot - portTable + 1);
    return kPortOpened;
}

PortFault PortOpenFault(int result)
{
    if (result == kPortOpened)
        return PortFault::None;
    return result > 0 ? DeviceErrorFault(result) : PortFault::Other;
}

std::string PortOpenReason(int result)
{
    return result > 0 ? DeviceErrorText(result) : std::string();
}

void PortClose(uint16_t port)
{
    PortSlot* slot = OpenSlot(port);
    if (slot == nullptr)
        return;
    OpsOf(*slot).close(*slot);
    ClearSlot(*slot);
}

int PortRead(uint16_t port, uint8_t* destination, int length)
{
    PortSlot* slot = PumpedSlot(port);
    if (slot == nullptr)
        return 0;
    if (length <= 0)
        return 1;
    if (destination == nullptr || RingUnread(*slot) < length)
        return 0;
    int first = kRingSize - slot->rxTail;
    if (first > length)
        first = length;
    std::memcpy(destination, slot->rxBuffer.get() + slot->rxTail, static_cast<size_t>(first));
    std::memcpy(destination + first, slot->rxBuffer.get(), static_cast<size_t>(length - first));
    slot->rxTail = static_cast<uint16_t>((slot->rxTail + length) % kRingSize);
    return 1;
}

int PortBytesAvailable(uint16_t port)
{
    PortSlot* slot = PumpedSlot(port);
    return slot == nullptr ? 0 : RingUnread(*slot);
}

int PortTxEmpty(uint16_t port)
{
    PortSlot* slot = OpenSlot(port);
    return slot == nullptr ? 1 : OpsOf(*slot).txEmpty(*slot);
}

int PortWaitReadable(uint16_t port, int ms)
{
    if (ms <= 0)
        return 0;
    PortSlot* slot = OpenSlot(port);
    if (slot == nullptr) {
        SleepMs(static_cast<unsigned>(ms));
        return 0;
    }
    return OpsOf(*slot).waitReadable(*slot, ms);
}

void PortPurge(uint16_t port)
{
    PortSlot* slot = OpenSlot(port);
    if (slot == nullptr || slot->kind == kKindStub)
        return;
    const PortKindOps& ops = OpsOf(*slot);
    ops.service(*slot);
    slot->rxTail = slot->rxHead;
    ops.purge(*slot);
}

PortWriteResult PortWrite(uint16_t port, const uint8_t* data, int length)
{
    PortSlot* slot = OpenSlot(port);
    if (slot == nullptr)
        return PortWriteResult::Failed;
    if (length <= 0)
        return PortWriteResult::Sent;
    if (data == nullptr)
        return PortWriteResult::Failed;
    const PortKindOps& ops = OpsOf(*slot);
    ops.service(*slot);
    int sent = ops.write(*slot, data, length);
    if (sent < 0)
        sent = 0;
    if (sent > length)
        sent = length;
    if (sent > 0)
        Trace(port, PortTraceEvent::Sent, data, sent);
    if (sent < length)
        Trace(port, PortTraceEvent::Dropped, data + sent, length - sent);
    return sent == length ? PortWriteResult::Sent : PortWriteResult::Failed;
}

PortWriteResult PortWriteByte(uint16_t port, uint8_t value)
{
    return PortWrite(port, &value, 1);
}
