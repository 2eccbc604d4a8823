// Polling of nozzle states (the poll request, its reply, the update of the nozzle-state table) and how
// long an exchange in progress may sleep between its steps.
#include <algorithm>

#include "ports/port.h"
#include "protocol/exchange_loop.h"
#include "protocol/trk.h"
#include "protocol/trk_private.h"
#include "support/numbers.h"

using namespace utrk;

namespace {

constexpr uint32_t kVolumeJumpMl = 10000;
constexpr uint8_t kHoldoffPolls = 2;

// Drops count bytes of a reply that is not used, in pieces the stack buffer holds.
void DiscardInput(uint16_t port, int count)
{
    uint8_t scratch[kPollBufferRecords * kPollRecordSize];
    while (count > 0) {
        int piece = std::min(count, static_cast<int>(sizeof scratch));
        if (PortRead(port, scratch, piece) == 0)
            return;
        count -= piece;
    }
}

struct RecordOwner {
    Trk* trk;
    int row;     // index into the poller's dispenserTable and nozzleStateTable
    int nozzle;  // index within the row
};

// The object polled together with `poller` at busAddress whose channel map holds channel: only objects of
// the poller's own tables, the reply having come on its port.
bool FindOwner(const Trk& poller, int channel, int busAddress, RecordOwner* found)
{
    // Wide sums: the counts are plain public fields and may hold anything.
    const long long first = std::max<long long>(poller.tableIndex, 0);
    const long long last = std::min<long long>(static_cast<long long>(poller.tableIndex) + poller.sideCount, kDispenserSlots);
    for (long long j = first; j < last; ++j) {
        Trk* candidate = poller.Tables().dispenserTable[j];
        if (candidate == nullptr || candidate->address != busAddress)
            continue;
        const long long offset = candidate->channelMapOffset;
        const long long from = std::max<long long>(offset, 0);
        const long long to = std::min<long long>(offset + candidate->nozzleCount, kChannelMapEntries);
        for (long long entry = from; entry < to; ++entry) {
            const long long nozzle = entry - offset;
            if (candidate->channelMap[entry] == channel && nozzle < kNozzleSlots) {
                *found = RecordOwner{candidate, static_cast<int>(j), static_cast<int>(nozzle)};
                return true;
            }
        }
    }
    return false;
}

}  // namespace

namespace utrk {

// Stores one accepted reading. Controllers keep showing the last sale's volume while idle, so a
// non-zero volume is always "suspicious" and held back for two polls; a new phase or status is
// not a glitch of the count and is taken at once, or the record would report a phase several
// polls old (a reset or a start right after a sale would go unseen).
void UpdateRecord(NozzleState& r, uint8_t status, uint8_t flags2, uint8_t phase, uint32_t volume)
{
    const bool suspicious = volume - r.prevVolume > kVolumeJumpMl || volume > 0;
    if (suspicious && r.holdoff > 0) {
        --r.holdoff;
        // volume and prevVolume wait until a reading is taken whole.
        if (status != r.status || flags2 != r.flags2 || phase != r.phase) {
            r.prevStatus = r.status;
            r.prevFlags2 = r.flags2;
            r.prevPhase = r.phase;
            r.status = status;
            r.flags2 = flags2;
            r.phase = phase;
            r.changed |= kChangedBits;
        }
        return;
    }
    const bool differs = status != r.status || flags2 != r.flags2 || phase != r.phase || volume != r.volume;
    r.holdoff = kHoldoffPolls;
    r.prevStatus = r.status;
    r.prevFlags2 = r.flags2;
    r.prevPhase = r.phase;
    r.prevVolume = r.volume;
    r.status = status;
    r.flags2 = flags2;
    r.phase = phase;
    r.volume = volume;
    if (differs)
        r.changed |= kChangedBits;
}

}  // namespace utrk

void UTRKTrk::SendPollRequest(int nozzle)
{
    // Until a request is really sent, ReceivePollReply finds nothing outstanding.
    if (pollTimer >= 0)
        StopTimer(pollTimer);
    pollReplyLength = 0;

    int command;
    int length;
    if (nozzle == kPollEveryNozzle) {
        // The reply is read in pieces of the 17-record buffer, and its records may only land in
        // rows of dispenserTable and nozzleStateTable.
        if (sideCount < 1 || nozzleCount < 1 || nozzleCount > kNozzleSlots || tableIndex < 0 ||
            sideCount > kDispenserSlots - tableIndex)
            return;
        command = kSelectPollAll;
        length = sideCount * nozzleCount * kPollRecordSize;
    } else {
        const int channel = NozzleChannel(nozzle);
        if (!IsNozzleChannel(channel))
            return;
        command = kSelectPollOne | channel;
        length = kPollRecordSize;
    }
    // Without a select the controller is never asked; anything waiting is stale.
    if (!HasBusAddress(*this))
        return;

    StartTimer(pollTimer, Tables().pollTimeoutUnits * kPollUnitMs);
    pollReplyLength = length;
    // A select that could not go out asks nothing: the reply is not waited for.
    if (!SendRequest(*this, command)) {
        StopTimer(pollTimer);
        pollReplyLength = 0;
    }
}

ExchangeResult UTRKTrk::ReceivePollReply(int)
{
    const uint16_t p = PortNumber(*this);
    if (pollReplyLength <= 0) {
        if (pollTimer >= 0)
            StopTimer(pollTimer);
        return kExchangeTimeout;
    }
    int seen = 0;
    switch (AwaitReply(*this, pollReplyLength, pollTimer, &seen)) {
    case Awaited::Waiting:
        return kExchangePending;
    case Awaited::Expired:
        // Only what had come when the time ran out: a reply still arriving is left for the next select.
        DiscardInput(p, std::min(seen, pollReplyLength));
        return kExchangeTimeout;
    case Awaited::Arrived:
        break;
    }

    uint8_t records[kPollBufferRecords * kPollRecordSize];
    int remaining = pollReplyLength / kPollRecordSize;
    ExchangeResult result = kExchangeDone;
    while (remaining > 0) {
        const int count = std::min(remaining, kPollBufferRecords);
        if (PortRead(p, records, count * kPollRecordSize) == 0)
            return kExchangeTimeout;
        remaining -= count;
        // After a bad record the rest of the reply is only drained.
        if (result == kExchangeDone)
            result = ApplyPollRecords(records, count, address);
    }
    return result;
}

ExchangeResult UTRKTrk::ApplyPollRecords(const uint8_t* records, int count, int busAddress)
{
    if (records == nullptr)
        return count > 0 ? kExchangeBadReply : kExchangeDone;
    for (int i = 0; i < count; ++i) {
        const uint8_t* record = records + i * kPollRecordSize;
        if (FrameChecksum(record, 7) != record[7] || !IsNozzleChannel(record[0]))
            return kExchangeBadReply;
        if (!IsBcd(record + 3, 3))
            return kExchangeInvalid;
        RecordOwner owner{};
        if (!FindOwner(*this, record[0], busAddress, &owner))
            continue;
        const uint32_t volume = GetBcd(record + 3, 3) * 10;
        std::lock_guard<std::mutex> hold(owner.trk->stateLock);
        UpdateRecord(Tables().nozzleStateTable[owner.row][owner.nozzle], record[1], record[2], record[6], volume);
    }
    return kExchangeDone;
}

int ExchangeWaitMs(const Trk& trk)
{
    // The drain before a write's data frame waits for the port's output, which no input announces.
    if (trk.exchangeStep == kStepDataDrain)
        return 1;
    int wait = -1;
    for (int16_t timer : {trk.exchangeTimer, trk.commandTimer, trk.pollTimer}) {
        if (timer < 0)
            continue;
        const int left = TimerRemaining(timer);
        wait = wait < 0 ? left : std::min(wait, left);
    }
    return std::max(wait, 1);
}
