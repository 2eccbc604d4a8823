// UTRK operations: parameter blocks, nozzle commands, the status block, nozzle totals and the option flag.
#include <algorithm>
#include <cstring>

#include "ports/port.h"
#include "protocol/trk.h"
#include "protocol/trk_private.h"
#include "support/clock.h"
#include "support/numbers.h"
#include "support/tick.h"

using namespace utrk;

namespace {

constexpr uint8_t kAccepted = 0x00;
constexpr uint8_t kRefused = 0xFF;
constexpr uint8_t kRemoteControlBit = 0x80;
constexpr int32_t kMaxTickLagMs = 1000;

// The two product codes configured for this dispenser; this system configures none, so both are 0.
constexpr int16_t kConfiguredProductCodes[2] = {0, 0};

bool ValidBlockRequest(int channel, int length, const void* buffer)
{
    return buffer != nullptr && length >= 1 && length <= kMaxBlockLength && IsBlockChannel(channel);
}

// The timer counts whole milliseconds on the shared tick, which stands still while the tick is stopped;
// the pause before a data frame is made long enough to be 50 ms of real time from now (for a tick up to
// a second behind the clock).
int DataPauseMs()
{
    const int32_t lag = static_cast<int32_t>(MonotonicMs() - CurrentTick.load());
    return kDataPauseMs + 1 + std::clamp<int32_t>(lag, 0, kMaxTickLagMs);
}

// The frame a nozzle command puts on the wire, or none.
struct CommandPlan {
    bool send;
    bool preset;
    uint8_t code;  // wire command code of the nozzle command frame
};

}  // namespace

ExchangeResult UTRKTrk::ReadBlock(uint32_t blockAddress, int channel, int length, uint8_t* out)
{
    switch (exchangeStep) {
    case kStepIdle: {
        if (!ValidBlockRequest(channel, length, out))
            return kExchangeInvalid;
        if (!HasBusAddress(*this)) {
            // No select goes out, so no controller can answer; waiting would only take in stale bytes.
            lastError = kErrorNoReply;
            return kExchangeTimeout;
        }
        uint8_t frame[kRequestFrameSize];
        BuildBlockRequest(frame, false, blockAddress, 0, static_cast<uint8_t>(length));
        if (!SendRequest(*this, kSelectReadBlock | channel, frame))
            return EndNotSent(*this);
        StartTimer(exchangeTimer, kReadBlockTimeoutMs);
        exchangeStep = kStepAwaitReply;
        return kExchangePending;
    }
    case kStepAwaitReply: {
        if (!ValidBlockRequest(channel, length, out)) {
            StopTimer(exchangeTimer);
            exchangeStep = kStepIdle;
            return kExchangeInvalid;
        }
        uint8_t reply[kMaxBlockLength + 1];
        const ExchangeResult taken = TakeReply(*this, length + 1, exchangeTimer, exchangeStep, reply);
        if (taken != kExchangeDone)
            return taken;
        // A block that a line error spoilt must never reach the caller: a coefficient read wrong would be
        // scaled and written back. out keeps what it held.
        if (static_cast<uint8_t>(FrameChecksum(reply, length)) != reply[length])
            return kExchangeInvalid;
        std::memcpy(out, reply, static_cast<size_t>(length));
        return kExchangeDone;
    }
    default:
        return EndForeignStep(*this);
    }
}

ExchangeResult UTRKTrk::WriteBlock(uint32_t blockAddress, int channel, const uint8_t* data, int length)
{
    const uint16_t p = PortNumber(*this);
    auto fail = [&](ExchangeResult result) {
        StopTimer(exchangeTimer);
        exchangeStep = kStepIdle;
        if (result == kExchangeTimeout)
            lastError = kErrorNoReply;
        return result;
    };
    auto sendDataFrame = [&]() {
        uint8_t frame[kMaxBlockLength];
        const int size = BuildWriteDataFrame(frame, data, length);
        if (size == 0)
            return fail(kExchangeInvalid);
        if (PortWrite(p, frame, size) != PortWriteResult::Sent)
            return fail(kExchangeTimeout);
        StartTimer(exchangeTimer, kDataReplyTimeoutMs);
        exchangeStep = kStepAwaitReply;
        return kExchangePending;
    };

    switch (exchangeStep) {
    case kStepIdle: {
        if (!ValidBlockRequest(channel, length, data))
            return kExchangeInvalid;
        if (!HasBusAddress(*this)) {
            lastError = kErrorNoReply;
            return kExchangeTimeout;
        }
        uint8_t frame[kRequestFrameSize];
        BuildBlockRequest(frame, true, blockAddress, data[0], static_cast<uint8_t>(length));
        if (!SendRequest(*this, kSelectWriteBlock | channel, frame))
            return EndNotSent(*this);
        if (length == 1) {
            StartTimer(exchangeTimer, kShortWriteTimeoutMs);
            exchangeStep = kStepAwaitTwoBytes;
        } else {
            StartTimer(exchangeTimer, DataPauseMs());
            exchangeStep = kStepDataPause;
        }
        return kExchangePending;
    }
    case kStepDataPause:
        // Without a pause timer the 50 ms could not be measured; the data frame never goes early.
        if (exchangeTimer < 0)
            return fail(kExchangeTimeout);
        if (!TimedOut(exchangeTimer))
            return kExchangePending;
        if (PortTxEmpty(p) != 0)
            return sendDataFrame();
        // The request frame is still leaving the port: wait for it, but not for ever.
        StartTimer(exchangeTimer, kDataDrainTimeoutMs);
        exchangeStep = kStepDataDrain;
        return kExchangePending;
    case kStepDataDrain:
        if (PortTxEmpty(p) != 0) {
            StopTimer(exchangeTimer);
            return sendDataFrame();
        }
        if (TimedOut(exchangeTimer))
            return fail(kExchangeTimeout);
        return kExchangePending;
    case kStepAwaitReply:
    case kStepAwaitTwoBytes: {
        const int awaited = exchangeStep;
        uint8_t reply[2];
        const ExchangeResult taken = TakeReply(*this, awaited, exchangeTimer, exchangeStep, reply);
        if (taken != kExchangeDone)
            return taken;
        // The two bytes answering a one-byte write carry no verdict for the exchange; they are kept.
        if (awaited == 1 && reply[0] == kRefused)
            return kExchangeRefused;
        if (awaited == 2) {
            shortWriteReply[0] = reply[0];
            shortWriteReply[1] = reply[1];
        }
        return kExchangeDone;
    }
    default:
        return EndForeignStep(*this);
    }
}

ExchangeResult UTRKTrk::ReadStatusBlock()
{
    switch (exchangeStep) {
    case kStepIdle:
        if (!HasBusAddress(*this)) {
            lastError = kErrorNoReply;
            return kExchangeTimeout;
        }
        if (!SendRequest(*this, kSelectStatusBlock))
            return EndNotSent(*this);
        StartTimer(exchangeTimer, kStatusTimeoutMs);
        exchangeStep = kStepAwaitReply;
        return kExchangePending;
    case kStepAwaitReply: {
        const ExchangeResult taken = TakeReply(*this, kStatusBlockSize, exchangeTimer, exchangeStep, statusBlock);
        if (taken != kExchangeDone)
            return taken;
        lastError = statusBlock[kStatusErrorByte];
        return kExchangeDone;
    }
    default:
        return EndForeignStep(*this);
    }
}

ExchangeResult UTRKTrk::SendNozzleCommand(int nozzle, const NozzleCommand* cmd)
{
    if (commandStep == kStepIdle) {
        if (cmd == nullptr)
            return kExchangeInvalid;
        nozzle = ResolveNozzle(nozzle);

        CommandPlan plan{true, false, static_cast<uint8_t>(cmd->command)};
        switch (cmd->command) {
        case kCommandPreset:
            plan.preset = true;
            break;
        case kCommandReset:
            plan.code = 0x0F;
            break;
        case kCommandReleaseControl:
            plan.code = 0x03;
            break;
        case kCommandTakeControl:
            plan.code = 0x13;
            break;
        case kCommandNone:
            if (protocol == kProtocolUtrk)
                plan.send = false;
            break;
        case kCommandTakeControlRaw: {
            // Looked up on the nozzle being commanded: another nozzle's grant says nothing about this one.
            NozzleState* r = StateRecord(nozzle);
            if (r != nullptr) {
                std::lock_guard<std::mutex> hold(stateLock);
                if ((r->status & kRemoteControlBit) != 0)
                    plan.send = false;
            }
            break;
        }
        default:
            break;
        }
        if (!plan.send)
            return kExchangeDone;

        // Nothing goes out for a nozzle without a wire channel, a negative amount, or an amount
        // whose digits the frame cannot carry (a cut-off dose would meter the wrong volume).
        const int channel = NozzleChannel(nozzle);
        if (!IsNozzleChannel(channel) || cmd->amount < 0)
            return kExchangeInvalid;
        const uint32_t tens = static_cast<uint32_t>(cmd->amount) / 10;
        uint8_t frame[kRequestFrameSize];
        uint8_t select;
        if (plan.preset) {
            if (!BuildPresetFrame(frame, static_cast<uint8_t>(channel), tens, cmd->extra))
                return kExchangeInvalid;
            select = kSelectPreset;
        } else {
            uint8_t flag = 0;
            if (cmd->command == kCommandStart &&
                (productCode == kConfiguredProductCodes[0] || productCode == kConfiguredProductCodes[1]))
                flag = 1;
            if (!BuildNozzleCommandFrame(frame, static_cast<uint8_t>(channel), plan.code, flag, tens))
                return kExchangeInvalid;
            select = kSelectNozzleCommand;
        }
        if (!HasBusAddress(*this)) {
            lastError = kErrorNoReply;
            return kExchangeTimeout;
        }
        if (!SendRequest(*this, select | channel, frame))
            return EndNotSent(*this);
        StartTimer(commandTimer, kCommandTimeoutMs);
        commandStep = kCommandAwaitAck;
        // The acknowledgement may already be there.
    }

    switch (commandStep) {
    case kCommandAwaitAck: {
        uint8_t ack = 0;
        const ExchangeResult taken = TakeReply(*this, 1, commandTimer, commandStep, &ack);
        if (taken != kExchangeDone)
            return taken;
        if (ack == kAccepted)
            return kExchangeDone;
        if (ack == kRefused) {
            // The controller's reason is byte 7 of its status block. A status request that could not go out
            // leaves the refusal without its reason.
            if (ReadStatusBlock() != kExchangePending) {
                commandStep = kStepIdle;
                return kExchangeRefused;
            }
            commandStep = kCommandStatusBlock;
            return kExchangePending;
        }
        lastError = kErrorUnexpectedByte;
        return kExchangeBadReply;
    }
    case kCommandStatusBlock:
        if (ReadStatusBlock() == kExchangePending)
            return kExchangePending;
        commandStep = kStepIdle;
        return kExchangeRefused;
    default:
        commandStep = kStepIdle;
        return kExchangeInvalid;
    }
}

ExchangeResult UTRKTrk::ReadNozzleTotal(int, int nozzle, int)
{
    const int channel = NozzleChannel(nozzle);
    switch (exchangeStep) {
    case kStepIdle:
        if (!IsNozzleChannel(channel))
            return kExchangeInvalid;
        if (!HasBusAddress(*this)) {
            lastError = kErrorNoReply;
            return kExchangeTimeout;
        }
        if (!SendRequest(*this, kSelectTotals | channel))
            return EndNotSent(*this);
        exchangeStep = kStepAwaitReply;
        StartTimer(exchangeTimer, kTotalsTimeoutMs);
        return kExchangePending;
    case kStepAwaitReply: {
        uint8_t reply[kTotalsReplySize];
        const ExchangeResult taken = TakeReply(*this, kTotalsReplySize, exchangeTimer, exchangeStep, reply);
        if (taken != kExchangeDone)
            return taken;
        if (reply[0] != channel || FrameChecksum(reply, kTotalsReplySize - 1) != reply[kTotalsReplySize - 1] ||
            !IsBcd(reply + 2, 4))
            return kExchangeInvalid;
        lastTotal = GetBcd(reply + 2, 4);
        return kExchangeDone;
    }
    default:
        return EndForeignStep(*this);
    }
}

ExchangeResult UTRKTrk::ReadOptionFlag(int* out)
{
    uint8_t optionByte = 0;
    const ExchangeResult result = ReadBlock(kOptionByteAddress, 0, 1, &optionByte);
    optionFlag = result == kExchangeDone ? (optionByte & 1) : -1;
    if (out != nullptr)
        *out = optionFlag;
    return result;
}

ExchangeResult UTRKTrk::WriteOptionFlag(int value)
{
    if (optionStep == kOptionReadByte) {
        if (linkState == -1) {
            // The controller did not answer the last poll: nothing is written, and that is no success.
            lastError = kErrorNoReply;
            return kExchangeTimeout;
        }
        // Value -1 writes a 32-byte block whose content this tool does not know; it sends nothing.
        if (value == -1)
            return kExchangeInvalid;
        uint8_t optionByte = 0;
        const ExchangeResult read = ReadBlock(kOptionByteAddress, 0, 1, &optionByte);
        if (read != kExchangeDone)
            return read;
        optionByte = value >= 1 ? static_cast<uint8_t>(optionByte | 1) : static_cast<uint8_t>(optionByte & ~1);
        const ExchangeResult started = WriteBlock(kOptionByteAddress, 0, &optionByte, 1);
        if (started != kExchangePending)
            return started;
        optionStep = kOptionWriteByte;
        return kExchangePending;
    }
    // A one-byte write carries its byte in the request frame, already sent; later steps only wait.
    uint8_t unused = 0;
    const ExchangeResult result = WriteBlock(kOptionByteAddress, 0, &unused, 1);
    if (result == kExchangePending)
        return kExchangePending;
    optionStep = kOptionReadByte;
    if (result == kExchangeDone)
        optionFlag = value;
    return result;
}

// The meter-correction tables and the older protocol's handshake are not carried by this tool:
// they fail without sending anything rather than pretend to have worked.
ExchangeResult UTRKTrk::SetMeterCorrection(int) { return kExchangeInvalid; }
ExchangeResult UTRKTrk::SetMeterCorrectionLegacy(int) { return kExchangeInvalid; }
ExchangeResult UTRKTrk::Handshake() { return kExchangeInvalid; }
