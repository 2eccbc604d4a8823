// Stands in for ports/port_serial_posix.cpp: the serial kind's operations over a line in memory, so
// the protocol engine runs through the real port table on replies that a fuzz input scripts.
#include "fuzz/line_stand_in.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fuzz/clock_stand_in.h"
#include "ports/port_private.h"
#include "support/clock.h"
#include "support/tick.h"

namespace {

constexpr uint32_t kTimeSteps[7] = {0, 1, 1, 2, 5, 20, 100};
constexpr int kCountSteps[7] = {0, 1, 2, 3, 4, 8, 16};
constexpr uint32_t kTimeUnitMs = 20;  // of an explicit time

InputCursor script;
std::vector<uint8_t> onLine;  // sent by the far end, not yet in the ring
bool txBusy = false;
bool purged = false;  // since the last write
LineRecord record;

void MoveIntoRing(PortSlot& slot)
{
    size_t moved = 0;
    while (moved < onLine.size()) {
        uint8_t* at = nullptr;
        const size_t span = std::min(RingSpan(slot, &at), onLine.size() - moved);
        if (span == 0)
            break;  // the ring is full; the rest waits on the line
        std::memcpy(at, onLine.data() + moved, span);
        RingCommit(slot, span);
        moved += span;
    }
    onLine.erase(onLine.begin(), onLine.begin() + static_cast<std::ptrdiff_t>(moved));
}

int LineOpen(PortSlot&)
{
    return 0;
}

void LineService(PortSlot&) {}

void LinePump(PortSlot& slot)
{
    LineStep();
    MoveIntoRing(slot);
    record.pumps.push_back(record.sincePurge.back().size());
}

int LineWait(PortSlot&, int)
{
    LineStep();
    return onLine.empty() ? 0 : 1;
}

int TakeWrite(PortSlot&, const uint8_t* data, int length)
{
    record.writes.push_back(LineWrite{std::vector<uint8_t>(data, data + length), MonotonicMs(),
                                      CurrentTick.load(), txBusy, purged});
    purged = false;
    return length;
}

int LineTxEmpty(PortSlot&)
{
    return txBusy ? 0 : 1;
}

void LinePurge(PortSlot&)
{
    onLine.clear();
    record.sincePurge.emplace_back();
    purged = true;
}

void LineClose(PortSlot&) {}

// Filled by name, not by position, so no entry can shift when the table gains one.
constexpr PortKindOps LineOps()
{
    PortKindOps ops{};
    ops.open = LineOpen;
    ops.service = LineService;
    ops.pump = LinePump;
    ops.waitReadable = LineWait;
    ops.write = TakeWrite;
    ops.txEmpty = LineTxEmpty;
    ops.purge = LinePurge;
    ops.close = LineClose;
    // As the serial kind it replaces.
    ops.nameTooLong = ENAMETOOLONG;
    ops.zeroPortOnFailure = true;
    return ops;
}

}  // namespace

const PortKindOps kSerialPortOps = LineOps();

void LineBegin(InputCursor next)
{
    script = next;
    purged = false;
    record.writes.clear();
    record.pumps.clear();
}

void LineStep()
{
    if (script.Empty()) {
        txBusy = false;
        ClockStandInAdvance(kIdleStepMs, false);
        return;
    }
    const uint8_t instruction = script.Byte();
    const int timeClass = instruction & 7;
    const int countClass = (instruction >> 3) & 7;
    const uint32_t ms = timeClass == 7 ? script.Byte() * kTimeUnitMs : kTimeSteps[timeClass];
    const size_t count = countClass == 7 ? script.Byte() : static_cast<size_t>(kCountSteps[countClass]);
    txBusy = (instruction & 0x40) != 0;
    ClockStandInAdvance(ms, (instruction & 0x80) != 0);
    InputCursor reply = script.Take(count);
    if (record.sincePurge.empty())
        record.sincePurge.emplace_back();
    onLine.insert(onLine.end(), reply.Data(), reply.Data() + reply.Remaining());
    record.sincePurge.back().insert(record.sincePurge.back().end(), reply.Data(), reply.Data() + reply.Remaining());
}

const LineRecord& Line()
{
    return record;
}

void LineReset(uint16_t port)
{
    script = InputCursor();
    onLine.clear();
    txBusy = false;
    purged = false;
    record = LineRecord();
    record.sincePurge.emplace_back();
    if (port >= 1 && port <= kPortSlots) {
        PortSlot& slot = PortTable()[port - 1];
        slot.rxTail = slot.rxHead;
    }
}

size_t LineUnread(uint16_t port)
{
    if (port < 1 || port > kPortSlots)
        return 0;
    return static_cast<size_t>(RingUnread(PortTable()[port - 1])) + onLine.size();
}
