// How a caller drives a dispenser step machine to its end without spinning, and settles the line after one
// that failed.
#pragma once

#include <algorithm>

#include "ports/port.h"
#include "protocol/line_recovery.h"
#include "protocol/trk.h"

// How long trk's exchange in progress may sleep in its port before it must be called again even if no
// input comes: until the nearest deadline of the timers it holds, at least 1 ms.
int ExchangeWaitMs(const Trk& trk);

// The one wait of the protocol: calls step until it returns anything but Pending, and returns that. Between
// calls it sleeps in the port until input may have come or waitMs() (the step's own deadline) is due, so a
// reply is taken the moment it is complete and nothing wakes in between (a fixed 1 ms sleep would spin, and
// on Windows lasts a whole scheduler period). Every step ends on its own time-out, so the loop ends without
// the far end's help.
//
// An exchange that waited for its reply and then timed out or got a malformed one leaves the line settled
// (SettleLine, over the longest wait it was given) before it returns: its reply may still come, and must
// not be taken for the next one. An exchange that ends on its first call sent nothing (or its request could
// not go out) and waits for nothing, unless the caller says its request went out before the first call
// (requestSent: a poll, whose reply may be whole, and malformed, by then). *lineFaults (when given) counts the
// exchanges that ended so.
template <typename Step, typename WaitMs>
ExchangeResult RunSteps(uint16_t port, Step step, WaitMs waitMs, uint32_t* lineFaults = nullptr,
                        bool requestSent = false)
{
    ExchangeResult result;
    int longest = 0;
    while ((result = step()) == kExchangePending) {
        const int wait = std::max(1, waitMs());
        longest = std::max(longest, wait);
        PortWaitReadable(port, wait);
    }
    if (requestSent && longest == 0)
        longest = std::max(1, waitMs());
    if (longest > 0 && LeavesLineUnsettled(result)) {
        SettleLine(port, longest);
        if (lineFaults != nullptr)
            ++*lineFaults;
    }
    return result;
}

// A dispenser step machine run to its end, waiting until the nearest deadline of the timers it holds.
template <typename Step>
ExchangeResult RunExchange(Trk& trk, Step step)
{
    return RunSteps(static_cast<uint16_t>(trk.port), step, [&] { return ExchangeWaitMs(trk); }, &trk.lineFaults);
}
