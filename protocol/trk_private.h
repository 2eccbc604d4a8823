// Steps, time-outs and small helpers shared by the engine's own files.
#pragma once
#include <cstdint>

#include "ports/port.h"
#include "protocol/pauses.h"
#include "protocol/trk.h"
#include "support/tick.h"

namespace utrk {

// exchangeStep values. While waiting for a write's reply the step is the number of bytes awaited.
constexpr int32_t kStepIdle = 0;
constexpr int32_t kStepAwaitReply = 1;
constexpr int32_t kStepAwaitTwoBytes = 2;
constexpr int32_t kStepDataPause = 15;  // 50 ms pause before a write's data frame
constexpr int32_t kStepDataDrain = 16;  // pause over, request frame still leaving the port

// commandStep values.
constexpr int32_t kCommandAwaitAck = 1;
constexpr int32_t kCommandStatusBlock = 3;

// optionStep values of WriteOptionFlag.
constexpr int32_t kOptionReadByte = 0;
constexpr int32_t kOptionWriteByte = 1;

constexpr int kReadBlockTimeoutMs = 1000;
constexpr int kShortWriteTimeoutMs = 300;
constexpr int kDataPauseMs = static_cast<int>(pauses::kBeforeDataFrameMs);
constexpr int kDataReplyTimeoutMs = 3000;
constexpr int kDataDrainTimeoutMs = 3000;
constexpr int kCommandTimeoutMs = 300;
constexpr int kStatusTimeoutMs = 300;
constexpr int kTotalsTimeoutMs = 1500;
constexpr int kPollUnitMs = 55;

constexpr int kPollBufferRecords = 17;
constexpr int kTotalsReplySize = 16;
constexpr int kStatusErrorByte = 7;

// Takes one poll reading into a nozzle-state record, with the hold-off that keeps a suspicious volume back.
void UpdateRecord(NozzleState& r, uint8_t status, uint8_t flags2, uint8_t phase, uint32_t volume);

constexpr uint32_t kOptionByteAddress = 0x10041;
constexpr uint32_t kCommandRegister = 0x88FFFF;

// A timer field holds -1 whenever its slot is no longer ours, so a stale number can never
// cancel a slot that another exchange has claimed since.
inline void StartTimer(int16_t& slot, int ms)
{
    slot = static_cast<int16_t>(TimerSet(ms));
}

inline void StopTimer(int16_t& slot)
{
    TimerCancel(slot);
    slot = -1;
}

// True (and the slot released) once the deadline has passed; a missing slot counts as passed.
inline bool TimedOut(int16_t& slot)
{
    if (TimerExpired(slot) == 0)
        return false;
    slot = -1;
    return true;
}

inline uint16_t PortNumber(const Trk& trk)
{
    return static_cast<uint16_t>(trk.port);
}

// The one wait of every step machine: "enough bytes? then take them; deadline passed? then fail; else
// come back". Arrived and Expired both release the timer; *seen (if given) gets the bytes that look found.
enum class Awaited { Arrived, Waiting, Expired };
inline Awaited AwaitReply(const Trk& trk, int count, int16_t& timer, int* seen = nullptr)
{
    const int available = PortBytesAvailable(PortNumber(trk));
    if (seen != nullptr)
        *seen = available;
    if (available >= count) {
        StopTimer(timer);
        return Awaited::Arrived;
    }
    return TimedOut(timer) ? Awaited::Expired : Awaited::Waiting;
}

// Ends an exchange whose reply did not come (whole) in time.
inline ExchangeResult EndWithoutReply(Trk& trk, int32_t& step)
{
    step = kStepIdle;
    trk.lastError = kErrorNoReply;
    return kExchangeTimeout;
}

// The waiting step of a step machine whose reply is `count` bytes: kExchangePending until they are all
// here, then kExchangeDone with them read into `into` and the step freed; past the deadline the step is
// freed and the exchange ends without a reply.
inline ExchangeResult TakeReply(Trk& trk, int count, int16_t& timer, int32_t& step, uint8_t* into)
{
    switch (AwaitReply(trk, count, timer)) {
    case Awaited::Waiting:
        return kExchangePending;
    case Awaited::Expired:
        return EndWithoutReply(trk, step);
    case Awaited::Arrived:
        break;
    }
    step = kStepIdle;
    if (PortRead(PortNumber(trk), into, count) == 0)
        return EndWithoutReply(trk, step);
    return kExchangeDone;
}

// Opens an exchange: the select with `command`, then (when given) the 8-byte request frame. false as soon as
// one of them could not go out (a TCP connection that cannot be made); what follows it is not sent.
inline bool SendRequest(const Trk& trk, int command, const uint8_t* frame = nullptr)
{
    const uint16_t port = PortNumber(trk);
    if (SendSelect(port, trk.address, command) != PortWriteResult::Sent)
        return false;
    return frame == nullptr || PortWrite(port, frame, kRequestFrameSize) == PortWriteResult::Sent;
}

// Ends an exchange whose request could not go out: as one that got no reply, at once, since none can come.
inline ExchangeResult EndNotSent(Trk& trk)
{
    trk.lastError = kErrorNoReply;
    return kExchangeTimeout;
}

// A step machine called in a step that none of its own calls set: the exchange that set it is not this
// one, and waiting would never end. The shared step and its timer are freed for the next exchange.
inline ExchangeResult EndForeignStep(Trk& trk)
{
    StopTimer(trk.exchangeTimer);
    trk.exchangeStep = kStepIdle;
    return kExchangeInvalid;
}

inline bool HasBusAddress(const Trk& trk)
{
    return static_cast<uint8_t>(trk.address) != 0;
}

}  // namespace utrk
