// What happens on the line after an exchange that timed out or got a malformed reply: the reply may still be
// on its way, and must never be taken for the reply of the next request.
#pragma once
#include <cstdint>

#include "protocol/exchange_result.h"

// How long the line must stay silent, after the whole response time has passed again, before it is taken
// as settled: longer than any gap between the bytes of one reply at 4,800 baud (a byte takes about 2 ms).
constexpr int kQuietAfterFaultMs = 50;

// Whether an exchange that ended with this result, after its request went out, may leave bytes to come.
// A refusal is a whole, well-formed answer; a time-out or a reply that failed its checks is not.
constexpr bool LeavesLineUnsettled(ExchangeResult result)
{
    return result == kExchangeTimeout || result == kExchangeBadReply || result == kExchangeInvalid;
}

// Waits out the response time once more (responseMs: the longest the failed exchange waited for its reply)
// and then kQuietAfterFaultMs of silence, throwing away every byte that comes meanwhile, and purges the
// port. A reply late by up to a whole response time is thus gone before the next request. Bounded whatever
// the far end sends: at most twice responseMs and two quiet gaps. Returns how many bytes it threw away.
int SettleLine(uint16_t port, int responseMs);
