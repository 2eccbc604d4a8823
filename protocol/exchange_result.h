// How a dispenser step machine's call ended, with the numbers the controller's own tools give these results.
#pragma once
#include <iosfwd>

// Pending: call again once input may have come or a deadline is due. Invalid also ends a request refused before
// anything was sent (bad length, channel, amount or nozzle); lastError is then left as it was. NotSent is only
// the identification probe's: its request could not go out at all.
enum class [[nodiscard]] ExchangeResult : int {
    Pending = 0,
    Done = 1,
    BadReply = -1,
    Refused = -3,
    Invalid = -4,
    Timeout = -6,
    NotSent = -7,
};

// The names the engine's readers know the results by.
constexpr ExchangeResult kExchangePending = ExchangeResult::Pending;
constexpr ExchangeResult kExchangeDone = ExchangeResult::Done;
constexpr ExchangeResult kExchangeBadReply = ExchangeResult::BadReply;
constexpr ExchangeResult kExchangeRefused = ExchangeResult::Refused;
constexpr ExchangeResult kExchangeInvalid = ExchangeResult::Invalid;
constexpr ExchangeResult kExchangeTimeout = ExchangeResult::Timeout;

// "Done", "Timeout", ...; nullptr for a number that is none of them (which prints as "ExchangeResult(n)").
const char* ExchangeResultName(ExchangeResult result);
std::ostream& operator<<(std::ostream& out, ExchangeResult result);
// What GoogleTest prints for a result.
void PrintTo(ExchangeResult result, std::ostream* out);
