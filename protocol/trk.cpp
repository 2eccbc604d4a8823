// The dispenser base class: construction from the shared tables and the operations every kind inherits.
#include "protocol/trk.h"

#include <cstdint>
#include <cstring>

#include "ports/port.h"
#include "protocol/exchange_loop.h"
#include "protocol/trk_private.h"
#include "support/clock.h"
#include "support/tick.h"

Trk* dispenserTable[kDispenserSlots];
NozzleState nozzleStateTable[kDispenserSlots][kNozzleSlots];
DispenserConfig dispenserConfigTable[kDispenserSlots];
NozzleLayout nozzleLayoutTable[kLayoutRecords];
uint16_t pollTimeoutUnits = 4;

namespace {

constexpr int kErrorTextGroup = 16;
// PollNozzle's own bound, beyond the poll timer, for a tick that has stopped advancing.
constexpr uint32_t kPollBackstopMarginMs = 1000;

// The message-text table by group and code. Nothing in this system fills it, so every
// lookup yields the empty text.
const char* MessageText(int group, int code)
{
    (void)group;
    (void)code;
    return "";
}

}  // namespace

Trk::Trk(int tableIndex_, int address_, int port_, int side_, int layoutIndex)
    : port(port_), tableIndex(tableIndex_), side(side_), address(static_cast<uint8_t>(address_))
{
    if (tableIndex >= 0 && tableIndex < kDispenserSlots)
        protocol = dispenserConfigTable[tableIndex].bytes[kConfigProtocolType];
    if (layoutIndex >= 0 && layoutIndex < kLayoutRecords) {
        const NozzleLayout& layout = nozzleLayoutTable[layoutIndex];
        sideCount = layout.sideCount;
        nozzleCount = layout.nozzleCount;
        std::memcpy(sideName, layout.sideName, sizeof sideName);
        sideName[kSideNameSize - 1] = '\0';
        std::memcpy(channelMap, layout.channelMap, sizeof channelMap);
    }
    const long long offset = static_cast<long long>(side) * nozzleCount;
    // Uses of the offset check it against the map; only an unrepresentable one is replaced.
    channelMapOffset = offset <= INT32_MAX && offset >= INT32_MIN ? static_cast<int32_t>(offset) : -1;
    pollReplyLength = sideCount * nozzleCount * kPollRecordSize;
    if (protocol == kProtocolUtrk)
        kindFlags |= kKindUtrk;
}

Trk::~Trk() = default;

int Trk::ResolveNozzle(int nozzle) const
{
    return nozzle < 0 ? currentNozzle : nozzle;
}

NozzleState* Trk::StateRecord(int nozzle)
{
    if (tableIndex < 0 || tableIndex >= kDispenserSlots || nozzle < 0 || nozzle >= kNozzleSlots)
        return nullptr;
    return &nozzleStateTable[tableIndex][nozzle];
}

int Trk::ReadOptionFlag(int*) { return kExchangeDone; }
int Trk::WriteOptionFlag(int) { return kExchangeDone; }
int Trk::SetMeterCorrection(int) { return kExchangeDone; }
int Trk::SetMeterCorrectionLegacy(int) { return kExchangeDone; }
int Trk::WriteBlock(uint32_t, int, const uint8_t*, int) { return kExchangeDone; }
int Trk::ReadBlock(uint32_t, int, int, uint8_t*) { return kExchangeDone; }
int Trk::SendNozzleCommand(int, const NozzleCommand*) { return kExchangeDone; }
void Trk::SendPollRequest(int) {}
int Trk::ReceivePollReply(int) { return kExchangeDone; }
int Trk::ReadNozzleTotal(int, int, int) { return kExchangeDone; }
int Trk::Handshake() { return kExchangeDone; }
void Trk::Idle() {}

void Trk::GetErrorText(char* out)
{
    if (out == nullptr)
        return;
    const char* text = MessageText(kErrorTextGroup, lastError);
    if (text[0] == '\0') {
        // Entry 255 is the generic "error %d" pattern; with the empty table it too is empty,
        // and an empty pattern formats to the empty text.
        text = MessageText(kErrorTextGroup, 255);
    }
    // Only as many bytes as the text needs, so a caller's smaller buffer holds the empty text.
    const size_t length = strnlen(text, kErrorTextSize - 1);
    std::memcpy(out, text, length);
    out[length] = '\0';
}

int Trk::NozzleChannel(int nozzle)
{
    nozzle = ResolveNozzle(nozzle);
    if (nozzle >= nozzleCount)
        return -1;
    const long long entry = static_cast<long long>(channelMapOffset) + nozzle;
    if (nozzle < 0 || entry < 0 || entry >= kChannelMapEntries)
        return -1;
    return channelMap[entry];
}

int Trk::PollNozzle(int nozzle, NozzleState* out)
{
    NozzleState* record = StateRecord(nozzle);
    if (record == nullptr)
        return -1;
    auto copyRecord = [&]() {
        if (out != nullptr) {
            std::lock_guard<std::mutex> hold(stateLock);
            *out = *record;
        }
    };
    // No frame for a nozzle without a wire channel: the poll fails before anything is sent.
    if (!IsNozzleChannel(NozzleChannel(nozzle))) {
        copyRecord();
        return -1;
    }

    SendPollRequest(nozzle);
    const uint32_t started = MonotonicMs();
    const uint32_t timeout = static_cast<uint32_t>(pollTimeoutUnits) * utrk::kPollUnitMs;
    const uint32_t backstop = timeout + kPollBackstopMarginMs;
    auto receive = [&] {
        const int received = ReceivePollReply(nozzle);
        if (received != kExchangePending || MonotonicMs() - started <= backstop)
            return received;
        // The poll timer cannot expire without the tick thread; end the wait as a time-out.
        TimerCancel(pollTimer);
        const int last = ReceivePollReply(nozzle);
        return last == kExchangePending ? kExchangeTimeout : last;
    };
    // Asleep in the port until more of the reply comes or the poll's time is up. At least 1 ms, as the poll
    // timer reads a tick that may lag the clock here by that much.
    auto left = [&] {
        const uint32_t spent = MonotonicMs() - started;
        return spent < timeout ? static_cast<int>(timeout - spent) : 1;
    };
    const int result = RunSteps(utrk::PortNumber(*this), receive, left, &lineFaults);

    if (result == kExchangeTimeout)
        linkState = -1;
    else if (result == kExchangeBadReply)
        linkState = 0;
    else if (result == kExchangeInvalid)
        linkState = -2;
    else
        linkState = 1;
    copyRecord();
    return linkState > 0 ? 1 : -1;
}

int Trk::ReadAllTotals(int kind, uint32_t* out, const int* hints)
{
    if (nozzleCount > 0 && (out == nullptr || hints == nullptr))
        return kExchangeRefused;
    int succeeded = 0;
    for (int i = 0; i < nozzleCount; ++i) {
        // The reply is taken the moment it is complete; the pause after each nozzle's exchange stays, so the
        // next select never follows a reply sooner than it always has.
        const int result = RunExchange(*this, [&] { return ReadNozzleTotal(kind, i, hints[i]); });
        SleepMs(pauses::kAfterTotalMs);
        if (result == kExchangeDone) {
            out[i] = lastTotal;
            ++succeeded;
        }
    }
    return succeeded == nozzleCount ? kExchangeDone : kExchangeRefused;
}

int Trk::TakeRemoteControl(int nozzle)
{
    NozzleCommand cmd{0, 0, kCommandTakeControl};
    return SendNozzleCommand(ResolveNozzle(nozzle), &cmd);
}

int Trk::ReleaseRemoteControl(int nozzle)
{
    NozzleCommand cmd{0, 0, kCommandReleaseControl};
    return SendNozzleCommand(ResolveNozzle(nozzle), &cmd);
}

UTRKTrk::UTRKTrk(int tableIndex_, int address_, int port_, int side_, int layoutIndex)
    : Trk(tableIndex_, address_, port_, side_, layoutIndex)
{
}
