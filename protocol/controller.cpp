// What is known of the controller last read, its record addresses, and the identification probe; see
// controller.h and controller_state.h.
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

int ControllerKind = 0;
uint8_t IdentByte = 0;
uint8_t MainSettings[kMainSettingsSize];
uint8_t NozzleTotal = 0;
uint8_t SideTotal = 0;
uint8_t SideIndex = 0;
uint8_t NozzleRecordStride = 0;
uint8_t CommonCounterRecord[kCommonCounterRecordSize];
uint8_t NozzleRecords[kMaxNozzles][kNozzleRecordSize];
uint8_t NozzleRecordsK2[kMaxNozzles][kNozzleRecordK2Size];
bool NozzleRecordRead[kMaxNozzles];
bool CommonCounterRead = false;
uint8_t PasswordState[kPasswordStateSize];
bool PasswordStateKnown = false;
uint8_t PasswordStateBlock[kPasswordStateSize];
std::string ControllerIdentText;

namespace {

// Coefficients are fixed point with 32 fraction bits.
constexpr long double kUnity = 4294967296.0L;
constexpr int kDispenserNozzles = 6;

}  // namespace

void ResetControllerState()
{
    ControllerIdentText.clear();
    ControllerKind = 0;
    IdentByte = 0;
    NozzleTotal = 0;
    SideTotal = 0;
    SideIndex = 0;
    NozzleRecordStride = 0;
    CommonCounterRead = false;
    std::memset(MainSettings, 0, sizeof MainSettings);
    std::memset(CommonCounterRecord, 0, sizeof CommonCounterRecord);
    std::memset(NozzleRecords, 0, sizeof NozzleRecords);
    std::memset(NozzleRecordsK2, 0, sizeof NozzleRecordsK2);
    std::memset(NozzleRecordRead, 0, sizeof NozzleRecordRead);
    std::memset(PasswordState, 0, sizeof PasswordState);
    PasswordStateKnown = false;
    std::memset(PasswordStateBlock, 0, sizeof PasswordStateBlock);
}

std::unique_ptr<UTRKTrk> MakeSingleDispenser()
{
    // The engine's shared tables as a single dispenser at index 0 needs them. Record 0's protocol type
    // stays 0, so the dispenser's constructor does not take it for UTRK; that is set below.
    std::memset(nozzleLayoutTable, 0, sizeof nozzleLayoutTable);
    uint8_t* config = dispenserConfigTable[0].bytes;
    config[1] = 1;
    std::memset(config + 2, 1, 8);  // one product number per nozzle
    config[kConfigOptionBits] = 0;
    config[117] = 0;
    config[118] = 0;

    auto dispenser = std::make_unique<UTRKTrk>(0, 1, 0, 0, 0);
    // The layout record is all zeros, so the counts and the channel map are set here directly.
    dispenser->protocol = kProtocolUtrk;
    dispenser->nozzleCount = kDispenserNozzles;
    dispenser->sideCount = 1;
    dispenser->channelMapOffset = 0;
    for (int i = 0; i < kMaxNozzles; ++i)
        dispenser->channelMap[i] = static_cast<int8_t>(i + 1);
    return dispenser;
}

long double NozzleCoefficient(int i)
{
    if (i < 0 || i >= kMaxNozzles)
        return 0;
    const uint8_t* record = ControllerKind == 2 ? NozzleRecordsK2[i] : NozzleRecords[i];
    const uint8_t whole = ControllerKind == 2 ? record[11] : record[4];
    const long double fixed = static_cast<long double>(whole) * kUnity + Le32(record);
    return fixed / kUnity;
}

unsigned NozzleChangeCounter(int i)
{
    if (i < 0 || i >= kMaxNozzles)
        return 0;
    return ControllerKind == 2 ? Le16(&NozzleRecordsK2[i][12]) : Le16(&NozzleRecords[i][17]);
}

unsigned CommonCounterValue()
{
    return Le16(&CommonCounterRecord[1]);
}

uint32_t CommonCounterAddress()
{
    return (0x40u + SideIndex) * 256u;
}

uint32_t NozzleRecordAddress(int i)
{
    if (ControllerKind == 2)
        return (0x10u + 2u * static_cast<uint32_t>(i) + SideIndex) * 256u;
    return (0x10u + static_cast<uint32_t>(i) + static_cast<uint32_t>(NozzleRecordStride) * SideIndex) * 256u;
}

int ProbeIdentification(uint16_t port, int address, int timeoutMs, uint8_t* ident)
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
