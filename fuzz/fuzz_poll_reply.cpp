// Fuzz target: poll replies of every shape, straight to ApplyPollRecords and over the line through
// PollNozzle and the request/receive pair, for a dispenser configured from the input.
//
// Input: clock (4 bytes), flags, table index, side count, nozzle count, address, sides missing,
// sides at another address, table fill byte, poll time-out units, 14 channel map entries; then up
// to kMostOperations operations, each an operation byte, its argument byte, a 2-byte length and that
// many bytes: the records for ApplyPollRecords, else the far end's script (line_stand_in.h).
#include "fuzz/protocol_harness.h"
#include "protocol/nozzle_reads.h"
#include "protocol/trk.h"
#include "protocol/trk_private.h"
#include "support/clock.h"
#include "support/tick.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

constexpr int kMostOperations = 8;
constexpr int kPollUnitMs = 55;        // of pollTimeoutUnits
constexpr int kPollBackstopMs = 1000;  // PollNozzle's own bound beyond the poll time-out
constexpr long kMostCalls = 1000000;

enum Flags : uint8_t {
    kTimersFull = 0x01,
    kStrangers = 0x02,    // every other table slot holds a dispenser at the same address, all channels
    kFillTable = 0x04,    // the nozzle-state table starts filled with one byte, not zeros
};

enum Operation { kApply, kPollNozzle, kPollEvery, kPollOne, kOperations };

// The polling side: checks that a call of the receive step made once the poll time-out has passed
// ends the poll, that a time-out never comes early, and that the reply is taken whole or not at all
// on what the first look of the call found; notes how the last call ended.
class PollingTrk : public UTRKTrk {
public:
    using UTRKTrk::UTRKTrk;

    void SendPollRequest(int nozzle) override
    {
        // The poll timer starts on this tick; nothing moves the clock before it does.
        armedTick = CurrentTick.load();
        armedClock = MonotonicMs();
        calls = 0;
        lateCalls = 0;
        droppedOnTimeout = 0;
        UTRKTrk::SendPollRequest(nozzle);
    }

    ExchangeResult ReceivePollReply(int nozzle) override
    {
        const bool lateOnTick = TimeoutPassed();
        const bool lateOnClock = insidePollNozzle && BackstopPassed();
        const int length = pollReplyLength;
        const size_t pumpsBefore = Line().pumps.size();

        const ExchangeResult result = UTRKTrk::ReceivePollReply(nozzle);

        FUZZ_CHECK(result == kExchangePending || result == kExchangeDone || result == kExchangeBadReply ||
                   result == kExchangeInvalid || result == kExchangeTimeout);
        FUZZ_CHECK(++calls < kMostCalls);
        if (result == kExchangePending) {
            FUZZ_CHECK(!lateOnTick);
            // PollNozzle looks at its backstop after a call, so one more call may start past it. A caller of
            // its own (the window's loop) has no backstop: it waits for the tick.
            if (lateOnClock)
                FUZZ_CHECK(++lateCalls <= 1);
        } else {
            FUZZ_CHECK(pollTimer == -1);
        }
        if (result == kExchangeTimeout && length > 0)
            FUZZ_CHECK(HarnessTimersFull() || TimeoutPassed() || (insidePollNozzle && BackstopPassed()));
        if (length > 0 && Line().pumps.size() > pumpsBefore) {
            const size_t seen = Line().pumps[pumpsBefore];
            const bool whole = seen >= static_cast<size_t>(length);
            FUZZ_CHECK(whole == (result != kExchangePending && result != kExchangeTimeout));
            if (result == kExchangeTimeout)
                droppedOnTimeout = seen;
        }
        lastResult = result;
        return result;
    }

    bool insidePollNozzle = false;
    ExchangeResult lastResult = kExchangePending;
    size_t droppedOnTimeout = 0;  // what a time-out found, and so must have dropped

private:
    int32_t TimeoutMs() const { return Tables().pollTimeoutUnits * kPollUnitMs; }
    bool TimeoutPassed() const { return static_cast<int32_t>(CurrentTick.load() - armedTick) >= TimeoutMs(); }
    bool BackstopPassed() const
    {
        return MonotonicMs() - armedClock > static_cast<uint32_t>(TimeoutMs() + kPollBackstopMs);
    }

    uint32_t armedTick = 0;
    uint32_t armedClock = 0;
    long calls = 0;
    int lateCalls = 0;
};

struct Config {
    int tableIndex;
    int sideCount;
    int nozzleCount;
    uint8_t address;
    uint8_t missing;
    uint8_t elsewhere;
    int8_t channelMap[kChannelMapEntries];
};

// ---- The record rules, worked out here on a copy of the table ----

using Table = NozzleState[kDispenserSlots][kNozzleSlots];

bool FindOwnerModel(const Trk& poller, int channel, int busAddress, int* row, int* nozzle)
{
    for (int j = poller.tableIndex; j < poller.tableIndex + poller.sideCount && j < kDispenserSlots; ++j) {
        const Trk* side = poller.Tables().dispenserTable[j];
        if (side == nullptr || side->address != busAddress)
            continue;
        for (int k = 0; k < side->nozzleCount; ++k) {
            const int entry = side->channelMapOffset + k;
            // Entries past the map belong to no channel.
            if (entry >= 0 && entry < kChannelMapEntries && side->channelMap[entry] == channel) {
                *row = j;
                *nozzle = k;
                return true;
            }
        }
    }
    return false;
}

ExchangeResult ApplyModel(Table& table, const Trk& poller, const uint8_t* records, int count, int busAddress)
{
    for (int i = 0; i < count; ++i) {
        const uint8_t* r = records + i * kPollRecordSize;
        if (FrameChecksum(r, 7) != r[7] || r[0] < 1 || r[0] > 8)
            return kExchangeBadReply;
        const int64_t tens = ReadDigits(r + 3, 3);
        if (tens < 0)
            return kExchangeInvalid;
        int row = 0;
        int nozzle = 0;
        if (FindOwnerModel(poller, r[0], busAddress, &row, &nozzle))
            utrk::UpdateRecord(table[row][nozzle], r[1], r[2], r[6], static_cast<uint32_t>(tens) * 10);
    }
    return kExchangeDone;
}

int ChannelModel(const Config& config, int nozzle)
{
    // A negative nozzle is the current one, 0 here. The polling side is side 0: its map starts at entry 0.
    if (nozzle < 0)
        nozzle = 0;
    if (nozzle >= config.nozzleCount)
        return -1;
    return config.channelMap[nozzle];
}

bool IsChannel(int channel)
{
    return channel >= 1 && channel <= 8;
}

// What must stay as it was in every dispenser object, the poller's poll fields aside.
struct Fields {
    int32_t exchangeStep, commandStep, lastError, linkState, port, tableIndex, sideCount, nozzleCount, address,
        channelMapOffset, currentNozzle;
    int8_t channelMap[kChannelMapEntries];
    uint8_t statusBlock[kStatusBlockSize];

    explicit Fields(const Trk& t)
        : exchangeStep(t.exchangeStep), commandStep(t.commandStep), lastError(t.lastError), linkState(t.linkState),
          port(t.port), tableIndex(t.tableIndex), sideCount(t.sideCount), nozzleCount(t.nozzleCount),
          address(t.address), channelMapOffset(t.channelMapOffset), currentNozzle(t.currentNozzle)
    {
        std::memcpy(channelMap, t.channelMap, sizeof channelMap);
        std::memcpy(statusBlock, t.statusBlock, sizeof statusBlock);
    }
    bool SameAs(const Fields& o, bool exceptLink) const
    {
        return exchangeStep == o.exchangeStep && commandStep == o.commandStep && lastError == o.lastError &&
               (exceptLink || linkState == o.linkState) && port == o.port && tableIndex == o.tableIndex &&
               sideCount == o.sideCount && nozzleCount == o.nozzleCount && address == o.address &&
               channelMapOffset == o.channelMapOffset && currentNozzle == o.currentNozzle &&
               std::memcmp(channelMap, o.channelMap, sizeof channelMap) == 0 &&
               std::memcmp(statusBlock, o.statusBlock, sizeof statusBlock) == 0;
    }
};

bool TableIs(const Table& expected, const EngineTables& tables)
{
    return std::memcmp(&expected, &tables.nozzleStateTable, sizeof expected) == 0;
}

// The records the engine took: the first length bytes since the poll's select, the model's verdict on them.
ExchangeResult ExpectedReply(Table& model, const PollingTrk& poller, size_t streamIndex, int length)
{
    FUZZ_CHECK(Line().sincePurge.size() > streamIndex);
    const Bytes& reply = Line().sincePurge[streamIndex];
    FUZZ_CHECK(reply.size() >= static_cast<size_t>(length));
    return ApplyModel(model, poller, reply.data(), length / kPollRecordSize, poller.address);
}

int LinkStateOf(ExchangeResult result)
{
    switch (result) {
    case kExchangeTimeout:
        return -1;
    case kExchangeBadReply:
        return 0;
    case kExchangeInvalid:
        return -2;
    default:
        return 1;
    }
}

// Checks the wire and the table after a poll whose select went out (or, with select empty, did not).
// settles: the caller settles the line after a poll that failed (PollNozzle does; the window's own loop in
// kPollOne does not), which purges once more and leaves nothing unread.
void CheckPollOutcome(PollingTrk& poller, Table& model, const Bytes& select, size_t streamIndex, int length,
                      ExchangeResult result, bool settles = false)
{
    const auto& writes = Line().writes;
    if (select.empty()) {
        FUZZ_CHECK(writes.empty() && Line().sincePurge.size() == streamIndex);
        FUZZ_CHECK(result == kExchangeTimeout);
        FUZZ_CHECK(TableIs(model, poller.Tables()));
        return;
    }
    FUZZ_CHECK(writes.size() == 1 && writes[0].bytes == select);
    const bool settled = settles && result != kExchangeDone;
    FUZZ_CHECK(Line().sincePurge.size() == streamIndex + (settled ? 2 : 1));
    const size_t arrived = Line().sincePurge[streamIndex].size();
    if (settled)
        FUZZ_CHECK(LineUnread(HarnessPort()) == 0);
    if (result == kExchangeTimeout) {
        FUZZ_CHECK(TableIs(model, poller.Tables()));
        // What had come when the time ran out is read and dropped; what came later stays (unless settled).
        if (poller.lastResult == kExchangeTimeout && !settled)
            FUZZ_CHECK(LineUnread(HarnessPort()) == arrived - poller.droppedOnTimeout);
        return;
    }
    FUZZ_CHECK(ExpectedReply(model, poller, streamIndex, length) == result);
    FUZZ_CHECK(TableIs(model, poller.Tables()));
    // Bytes after the reply stay for the next select to discard (a settled line has dropped them already).
    if (!settled)
        FUZZ_CHECK(LineUnread(HarnessPort()) == arrived - static_cast<size_t>(length));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    HarnessStart();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputCursor input(data, size);
    const uint32_t clock = input.Long();
    const uint8_t flags = input.Byte();
    Config config{};
    config.tableIndex = input.Byte() % kDispenserSlots;
    const uint8_t sides = input.Byte();
    const int room = kDispenserSlots - config.tableIndex;
    // Mostly one to four sides; now and then as many as the table holds from here.
    config.sideCount = std::min(room, (sides & 0x80) != 0 ? 1 + sides % room : 1 + (sides & 3));
    config.nozzleCount = 1 + input.Byte() % kNozzleSlots;
    config.address = input.Byte();
    config.missing = input.Byte();
    config.elsewhere = input.Byte();
    const uint8_t fill = input.Byte();
    const uint16_t timeoutUnits = input.Byte() % 8;
    for (int8_t& entry : config.channelMap)
        entry = static_cast<int8_t>(input.Byte());

    HarnessBeginInput(clock, (flags & kTimersFull) != 0);
    // Fresh for each input, and before the dispensers, which leave them when destroyed.
    auto tables = std::make_unique<EngineTables>();
    tables->pollTimeoutUnits = timeoutUnits;
    if ((flags & kFillTable) != 0)
        std::memset(tables->nozzleStateTable, fill, sizeof tables->nozzleStateTable);

    // The sides as start-up sets them up: slot tableIndex + k holds side k, whose nozzles start at
    // map entry k x nozzleCount. Each enters itself in its slot.
    std::unique_ptr<Trk> objects[kDispenserSlots];
    auto configure = [&](Trk& t, int side, uint8_t address) {
        t.protocol = kProtocolUtrk;
        t.sideCount = config.sideCount;
        t.nozzleCount = config.nozzleCount;
        t.channelMapOffset = side * config.nozzleCount;
        t.address = address;
        t.port = HarnessPort();
        std::memcpy(t.channelMap, config.channelMap, sizeof t.channelMap);
    };
    auto* poller = new PollingTrk(*tables, config.tableIndex, config.address, HarnessPort(), 0, 0);
    objects[config.tableIndex].reset(poller);
    configure(*poller, 0, config.address);
    for (int k = 1; k < config.sideCount; ++k) {
        if (k < 8 && (config.missing >> k & 1) != 0)
            continue;
        const uint8_t address = k < 8 && (config.elsewhere >> k & 1) != 0 ? config.address ^ 1 : config.address;
        objects[config.tableIndex + k] = std::make_unique<UTRKTrk>(*tables, config.tableIndex + k, address, HarnessPort(), k, 0);
        configure(*objects[config.tableIndex + k], k, address);
    }
    if ((flags & kStrangers) != 0) {
        for (int j = 0; j < kDispenserSlots; ++j) {
            if (j >= config.tableIndex && j < config.tableIndex + config.sideCount)
                continue;
            // Each owns every channel: a record that reaches one of them went past the polled sides.
            objects[j] = std::make_unique<UTRKTrk>(*tables, j, config.address, HarnessPort(), 0, 0);
            configure(*objects[j], 0, config.address);
            objects[j]->nozzleCount = kNozzleSlots;
            for (int e = 0; e < kChannelMapEntries; ++e)
                objects[j]->channelMap[e] = static_cast<int8_t>(1 + e % 8);
        }
    }
    for (int done = 0; done < kMostOperations && !input.Empty(); ++done) {
        const uint8_t operation = input.Byte();
        const uint8_t argument = input.Byte();
        InputCursor segment = input.Take(input.Word());

        Table model;
        std::memcpy(&model, &tables->nozzleStateTable, sizeof model);
        std::unique_ptr<Fields> before[kDispenserSlots];
        for (int j = 0; j < kDispenserSlots; ++j)
            if (objects[j])
                before[j] = std::make_unique<Fields>(*objects[j]);
        const size_t streamIndex = Line().sincePurge.size();
        // Purges with no select of their own: the line settled after a poll that failed.
        size_t settles = 0;
        LineBegin(segment);

        switch (operation % kOperations) {
        case kApply: {
            // Exactly the records given, so a read past them is caught.
            const int count = static_cast<int>(segment.Remaining() / kPollRecordSize);
            const int busAddress = (operation & 0x10) != 0 ? argument : config.address;
            std::unique_ptr<uint8_t[]> records(new uint8_t[static_cast<size_t>(count) * kPollRecordSize]);
            if (count > 0)
                std::memcpy(records.get(), segment.Data(), static_cast<size_t>(count) * kPollRecordSize);
            const bool none = (operation & 0x20) != 0;
            const ExchangeResult result = poller->ApplyPollRecords(none ? nullptr : records.get(), count, busAddress);
            const ExchangeResult expected =
                none ? (count > 0 ? kExchangeBadReply : kExchangeDone)
                     : ApplyModel(model, *poller, records.get(), count, busAddress);
            FUZZ_CHECK(result == expected);
            FUZZ_CHECK(TableIs(model, *tables));
            FUZZ_CHECK(Line().writes.empty());
            break;
        }
        case kPollNozzle: {
            const int nozzle = argument % 11 - 1;
            const int linkBefore = poller->linkState;
            auto out = std::make_unique<NozzleState>();
            std::memset(out.get(), 0xA5, sizeof *out);
            poller->lastResult = kExchangePending;
            poller->insidePollNozzle = true;
            const ExchangeResult result = PollNozzle(*poller, nozzle, out.get());
            poller->insidePollNozzle = false;
            if (nozzle < 0 || nozzle >= kNozzleSlots) {
                // No record to poll: nothing sent, nothing copied.
                NozzleState untouched;
                std::memset(&untouched, 0xA5, sizeof untouched);
                FUZZ_CHECK(result == kExchangeInvalid && std::memcmp(out.get(), &untouched, sizeof untouched) == 0);
                FUZZ_CHECK(Line().writes.empty() && poller->linkState == linkBefore && TableIs(model, *tables));
                break;
            }
            const int channel = ChannelModel(config, nozzle);
            if (!IsChannel(channel)) {
                FUZZ_CHECK(result == kExchangeInvalid && poller->linkState == linkBefore);
                FUZZ_CHECK(Line().writes.empty() && TableIs(model, *tables));
            } else {
                const Bytes select =
                    config.address != 0 ? SelectFrame(config.address, static_cast<uint8_t>(0x80 | channel)) : Bytes{};
                const ExchangeResult reply = poller->lastResult == kExchangePending ? kExchangeTimeout : poller->lastResult;
                CheckPollOutcome(*poller, model, select, streamIndex, kPollRecordSize, reply, true);
                if (!select.empty() && reply != kExchangeDone)
                    settles = 1;
                FUZZ_CHECK(poller->linkState == LinkStateOf(reply));
                FUZZ_CHECK(result == (poller->linkState > 0 ? kExchangeDone : reply));
            }
            FUZZ_CHECK(std::memcmp(out.get(), &tables->nozzleStateTable[config.tableIndex][nozzle], sizeof *out) == 0);
            break;
        }
        case kPollEvery:
        case kPollOne: {
            const bool every = operation % kOperations == kPollEvery;
            const int nozzle = every ? kPollEveryNozzle : argument % 11 - 1;
            const int linkBefore = poller->linkState;
            poller->lastResult = kExchangePending;
            poller->SendPollRequest(nozzle);
            ExchangeResult result;
            while ((result = poller->ReceivePollReply(nozzle)) == kExchangePending)
                LineStep();  // the caller's pause
            const int channel = every ? 0 : ChannelModel(config, nozzle);
            const int length = every ? config.sideCount * config.nozzleCount * kPollRecordSize : kPollRecordSize;
            Bytes select;
            if (config.address != 0 && (every || IsChannel(channel)))
                select = SelectFrame(config.address, static_cast<uint8_t>(every ? 0x8F : 0x80 | channel));
            FUZZ_CHECK(poller->pollReplyLength == (select.empty() ? 0 : length));
            CheckPollOutcome(*poller, model, select, streamIndex, length, result);
            FUZZ_CHECK(poller->linkState == linkBefore);  // only PollNozzle decides the link state
            break;
        }
        }

        // Nothing of any dispenser changes but the poller's link state; no timer stays claimed.
        CheckSelects(streamIndex, config.address, settles);
        for (int j = 0; j < kDispenserSlots; ++j)
            if (objects[j])
                FUZZ_CHECK(before[j]->SameAs(Fields(*objects[j]), objects[j].get() == poller));
        FUZZ_CHECK(poller->pollTimer == -1 || operation % kOperations == kApply);
        CheckTimersFree();
    }

    HarnessEndInput();
    return 0;
}
