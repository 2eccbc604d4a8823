// The dispenser base class: construction from the shared tables and the operations every kind inherits.
#include "protocol/trk.h"

#include <cstdint>
#include <cstring>

#include "ports/port.h"
#include "protocol/trk_private.h"

// Reads its protocol from byte kConfigProtocolType of its configuration record and takes slot
// tableIndex only when that index is within the slots; otherwise protocol stays 0 and no slot is
// taken. An out-of-range layoutIndex leaves sideCount and nozzleCount at 0, so pollReplyLength is
// 0 and every NozzleChannel call gives -1.
Trk::Trk(EngineTables& tables, int tableIndex_, int address_, int port_, int side_, int layoutIndex)
    : port(port_), tableIndex(tableIndex_), side(side_), address(static_cast<uint8_t>(address_)), tables_(&tables)
{
    if (tableIndex >= 0 && tableIndex < kDispenserSlots) {
        protocol = tables.dispenserConfigTable[tableIndex].bytes[kConfigProtocolType];
        tables.dispenserTable[tableIndex] = this;
    }
    if (layoutIndex >= 0 && layoutIndex < kLayoutRecords) {
        const NozzleLayout& layout = tables.nozzleLayoutTable[layoutIndex];
        sideCount = layout.sideCount;
        nozzleCount = layout.nozzleCount;
        std::memcpy(sideName, layout.sideName, sizeof sideName);
        // The layout's name is copied whole, then its last byte is forced to the terminator, so a
        // record that fills all twenty bytes still reads as a string.
        sideName[kSideNameSize - 1] = '\0';
        std::memcpy(channelMap, layout.channelMap, sizeof channelMap);
    }
    // Where this side's nozzles start in the channel map, computed in 64 bits so that the product
    // cannot overflow. Side 1 with 4 nozzles gives offset 4, so nozzle 2 of that side reads
    // channelMap[6].
    const long long offset = static_cast<long long>(side) * nozzleCount;
    // Uses of the offset check it against the map; only an unrepresentable one is replaced.
    channelMapOffset = offset <= INT32_MAX && offset >= INT32_MIN ? static_cast<int32_t>(offset) : -1;
    // One poll record for every nozzle of every side, because one poll reply carries the whole
    // dispenser.
    pollReplyLength = sideCount * nozzleCount * kPollRecordSize;
    // Only a configuration byte equal to kProtocolUtrk sets the flag, so a Trk made without a slot
    // never carries it.
    if (protocol == kProtocolUtrk)
        kindFlags |= kKindUtrk;
}

// Goes through tables_, so the tables must still exist here.
Trk::~Trk()
{
    // Every slot that still names this object, whatever tableIndex holds by now; a slot another object has
    // taken since stays its.
    for (Trk*& slot : tables_->dispenserTable)
        if (slot == this)
            slot = nullptr;
}

int Trk::ResolveNozzle(int nozzle) const
{
    return nozzle < 0 ? currentNozzle : nozzle;
}

NozzleState* Trk::StateRecord(int nozzle)
{
    // The nozzle is not resolved and not checked against nozzleCount: a negative nozzle gives
    // nullptr, and any nozzle from 0 to 7 has a row.
    if (tableIndex < 0 || tableIndex >= kDispenserSlots || nozzle < 0 || nozzle >= kNozzleSlots)
        return nullptr;
    return &tables_->nozzleStateTable[tableIndex][nozzle];
}

// The base class has no wire: each exchange ends Done at once with nothing changed, and kinds that
// speak to a controller override these.
ExchangeResult Trk::ReadOptionFlag(int*) { return kExchangeDone; }
ExchangeResult Trk::WriteOptionFlag(int) { return kExchangeDone; }
ExchangeResult Trk::SetMeterCorrection(int) { return kExchangeDone; }
ExchangeResult Trk::SetMeterCorrectionLegacy(int) { return kExchangeDone; }
ExchangeResult Trk::WriteBlock(uint32_t, int, const uint8_t*, int) { return kExchangeDone; }
ExchangeResult Trk::ReadBlock(uint32_t, int, int, uint8_t*) { return kExchangeDone; }
ExchangeResult Trk::SendNozzleCommand(int, const NozzleCommand*) { return kExchangeDone; }
void Trk::SendPollRequest(int) {}
ExchangeResult Trk::ReceivePollReply(int) { return kExchangeDone; }
ExchangeResult Trk::ReadNozzleTotal(int, int, int) { return kExchangeDone; }
ExchangeResult Trk::Handshake() { return kExchangeDone; }
void Trk::Idle() {}

int Trk::NozzleChannel(int nozzle)
{
    nozzle = ResolveNozzle(nozzle);
    // A nozzle at or past this side's count has no channel, even when the map has an entry there.
    if (nozzle >= nozzleCount)
        return -1;
    const long long entry = static_cast<long long>(channelMapOffset) + nozzle;
    // A channelMapOffset of -1 (product out of range) makes entry negative, and an entry past the
    // 14 map slots is refused, so only real map cells are read.
    if (nozzle < 0 || entry < 0 || entry >= kChannelMapEntries)
        return -1;
    return channelMap[entry];
}

ExchangeResult Trk::TakeRemoteControl(int nozzle)
{
    // Zero extra and zero amount: only the command code counts, and the kind's SendNozzleCommand
    // does the sending.
    NozzleCommand cmd{0, 0, kCommandTakeControl};
    return SendNozzleCommand(ResolveNozzle(nozzle), &cmd);
}

ExchangeResult Trk::ReleaseRemoteControl(int nozzle)
{
    NozzleCommand cmd{0, 0, kCommandReleaseControl};
    return SendNozzleCommand(ResolveNozzle(nozzle), &cmd);
}

// Adds nothing to construction: the base sets kKindUtrk when the configuration names this
// protocol.
UTRKTrk::UTRKTrk(EngineTables& tables, int tableIndex_, int address_, int port_, int side_, int layoutIndex)
    : Trk(tables, tableIndex_, address_, port_, side_, layoutIndex)
{
}
