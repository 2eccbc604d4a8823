// A nozzle's poll and every nozzle's total, each run to its end by the exchange loop.
#include "protocol/nozzle_reads.h"

#include <mutex>

#include "protocol/exchange_loop.h"
#include "protocol/pauses.h"
#include "protocol/trk_private.h"
#include "support/clock.h"
#include "support/tick.h"

namespace {

// The poll's own bound, beyond the poll timer, for a tick that has stopped advancing.
constexpr uint32_t kPollBackstopMarginMs = 1000;

}  // namespace

ExchangeResult PollNozzle(Trk& trk, int nozzle, NozzleState* out)
{
    NozzleState* record = trk.StateRecord(nozzle);
    if (record == nullptr)
        return kExchangeInvalid;
    auto copyRecord = [&]() {
        if (out != nullptr) {
            std::lock_guard<std::mutex> hold(trk.stateLock);
            *out = *record;
        }
    };
    // No frame for a nozzle without a wire channel: the poll fails before anything is sent.
    if (!IsNozzleChannel(trk.NozzleChannel(nozzle))) {
        copyRecord();
        return kExchangeInvalid;
    }

    trk.SendPollRequest(nozzle);
    const uint32_t started = MonotonicMs();
    const uint32_t timeout = static_cast<uint32_t>(trk.Tables().pollTimeoutUnits) * utrk::kPollUnitMs;
    const uint32_t backstop = timeout + kPollBackstopMarginMs;
    auto receive = [&] {
        const ExchangeResult received = trk.ReceivePollReply(nozzle);
        if (received != kExchangePending || MonotonicMs() - started <= backstop)
            return received;
        // The poll timer cannot expire while the tick is stopped; end the wait as a time-out.
        TimerCancel(trk.pollTimer);
        const ExchangeResult last = trk.ReceivePollReply(nozzle);
        return last == kExchangePending ? kExchangeTimeout : last;
    };
    // Asleep in the port until more of the reply comes or the poll's time is up. At least 1 ms, as the poll
    // timer reads a tick that may lag the clock here by that much.
    auto left = [&] {
        const uint32_t spent = MonotonicMs() - started;
        return spent < timeout ? static_cast<int>(timeout - spent) : 1;
    };
    const bool sent = trk.pollReplyLength > 0;
    ExchangeResult result = RunSteps(utrk::PortNumber(trk), receive, left, &trk.lineFaults, sent);

    if (result == kExchangeTimeout) {
        trk.linkState = -1;
    } else if (result == kExchangeBadReply) {
        trk.linkState = 0;
    } else if (result == kExchangeInvalid) {
        trk.linkState = -2;
    } else {
        trk.linkState = 1;
        result = kExchangeDone;
    }
    copyRecord();
    return result;
}

ExchangeResult ReadAllTotals(Trk& trk, int kind, uint32_t* out, const int* hints)
{
    if (trk.nozzleCount > 0 && (out == nullptr || hints == nullptr))
        return kExchangeRefused;
    int succeeded = 0;
    for (int i = 0; i < trk.nozzleCount; ++i) {
        // The reply is taken the moment it is complete; the pause after each nozzle's exchange stays, so the
        // next select never follows a reply sooner than it always has.
        const ExchangeResult result = RunExchange(trk, [&] { return trk.ReadNozzleTotal(kind, i, hints[i]); });
        SleepMs(pauses::kAfterTotalMs);
        if (result == kExchangeDone) {
            out[i] = trk.lastTotal;
            ++succeeded;
        }
    }
    return succeeded == trk.nozzleCount ? kExchangeDone : kExchangeRefused;
}
