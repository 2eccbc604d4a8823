// The one controller the program drives and what it tells of its records, the single dispenser the
// exchanges go through, and the identification probe; see controller.h and controller_state.h.
#include "protocol/controller.h"

#include <algorithm>
#include <cstring>

#include "ports/port.h"
#include "protocol/controller_private.h"
#include "protocol/exchange_loop.h"
#include "protocol/frames.h"
#include "protocol/little_endian.h"
#include "support/clock.h"

using namespace controller_parts;

namespace {

// Coefficients are fixed point with 32 fraction bits.
constexpr long double kUnity = 4294967296.0L;
constexpr int kDispenserNozzles = 6;

}  // namespace

std::unique_ptr<UTRKTrk> MakeSingleDispenser(EngineTables& tables)
{
    // The tables as a single dispenser at index 0 needs them. Record 0's protocol type stays 0, so the
    // dispenser's constructor does not take it for UTRK; that is set below.
    std::memset(tables.nozzleLayoutTable, 0, sizeof tables.nozzleLayoutTable);
    uint8_t* config = tables.dispenserConfigTable[0].bytes;
    config[1] = 1;
    std::memset(config + 2, 1, 8);  // one product number per nozzle
    config[kConfigOptionBits] = 0;
    config[117] = 0;
    config[118] = 0;

    auto dispenser = std::make_unique<UTRKTrk>(tables, 0, 1, 0, 0, 0);
    // The layout record is all zeros, so the counts and the channel map are set here directly.
    dispenser->protocol = kProtocolUtrk;
    dispenser->nozzleCount = kDispenserNozzles;
    dispenser->sideCount = 1;
    dispenser->channelMapOffset = 0;
    for (int i = 0; i < kMaxNozzles; ++i)
        dispenser->channelMap[i] = static_cast<int8_t>(i + 1);
    return dispenser;
}

const uint8_t* Controller::NozzleRecord(int i) const
{
    if (i < 0 || i >= kMaxNozzles)
        return nullptr;
    return memory_.ControllerKind == 2 ? memory_.NozzleRecordsK2[i] : memory_.NozzleRecords[i];
}

bool Controller::NozzleRecordRead(int i) const
{
    return i >= 0 && i < kMaxNozzles && memory_.NozzleRecordRead[i];
}

long double Controller::NozzleCoefficient(int i) const
{
    const uint8_t* record = NozzleRecord(i);
    if (record == nullptr)
        return 0;
    return static_cast<long double>(RecordCoefficient(memory_.ControllerKind, record)) / kUnity;
}

bool Controller::HasChangeCounter() const
{
    return RecordHasChangeCounter(memory_.ControllerKind);
}

unsigned Controller::NozzleChangeCounter(int i) const
{
    const uint8_t* record = NozzleRecord(i);
    return record == nullptr ? 0 : RecordChangeCounter(memory_.ControllerKind, record);
}

unsigned Controller::CommonCounterValue() const
{
    return CommonCounterOf(memory_.CommonCounterRecord);
}

std::string Controller::CommonCounterDate() const
{
    return CommonCounterDateText(memory_.CommonCounterRecord);
}

uint32_t Controller::CommonCounterAddress() const
{
    return (0x40u + memory_.SideIndex) * 256u;
}

uint32_t Controller::NozzleRecordAddress(int i) const
{
    const uint32_t side = memory_.SideIndex;
    if (memory_.ControllerKind == 2)
        return (0x10u + 2u * static_cast<uint32_t>(i) + side) * 256u;
    return (0x10u + static_cast<uint32_t>(i) + static_cast<uint32_t>(memory_.NozzleRecordStride) * side) * 256u;
}

ExchangeResult ProbeIdentification(uint16_t port, int address, int timeoutMs, uint8_t* ident)
{
    if ((address & 0xFF) == 0)
        return kExchangeTimeout;
    // The same frames as the identification read; only the wait for the reply is shorter.
    uint8_t frame[kRequestFrameSize];
    BuildBlockRequest(frame, false, kIdentAddress, 0, 1);
    // A request that could not go out (a TCP connection that cannot be made) is not waited for.
    if (SendSelect(port, address, kSelectReadBlock | kIdentChannel) != PortWriteResult::Sent ||
        PortWrite(port, frame, kRequestFrameSize) != PortWriteResult::Sent)
        return kProbeNotSent;
    const uint32_t started = MonotonicMs();
    const uint32_t timeout = static_cast<uint32_t>(std::max(timeoutMs, 0));
    auto left = [&] { return static_cast<int>(timeout - std::min(MonotonicMs() - started, timeout)); };
    return RunSteps(
        port,
        [&] {
            if (PortBytesAvailable(port) >= 2) {
                uint8_t reply[2];
                if (PortRead(port, reply, 2) != 1)
                    return kExchangeBadReply;
                if (static_cast<uint8_t>(FrameChecksum(reply, 1)) != reply[1])
                    return kExchangeInvalid;
                *ident = reply[0];
                return kExchangeDone;
            }
            return left() == 0 ? kExchangeTimeout : kExchangePending;
        },
        left);
}

int KindOfIdent(uint8_t ident)
{
    if ((ident & kKind2Bit) != 0)
        return 2;
    return (ident & kKind1Bit) != 0 ? 1 : 0;
}
