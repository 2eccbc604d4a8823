// Names of the step machines' results, for messages and test output.
#include "protocol/exchange_result.h"

#include <ostream>

const char* ExchangeResultName(ExchangeResult result)
{
    switch (result) {
    case ExchangeResult::Pending:
        return "Pending";
    case ExchangeResult::Done:
        return "Done";
    case ExchangeResult::BadReply:
        return "BadReply";
    case ExchangeResult::Refused:
        return "Refused";
    case ExchangeResult::Invalid:
        return "Invalid";
    case ExchangeResult::Timeout:
        return "Timeout";
    case ExchangeResult::NotSent:
        return "NotSent";
    }
    // Reached only when the value matches none of the seven cases, for example one cast from a raw
    // int.
    return nullptr;
}

std::ostream& operator<<(std::ostream& out, ExchangeResult result)
{
    const char* name = ExchangeResultName(result);
    if (name != nullptr)
        return out << name;
    // Example: a result of -2 has no name, so the stream gets ExchangeResult(-2), printing the raw
    // int.
    return out << "ExchangeResult(" << static_cast<int>(result) << ')';
}

// Delegates to operator<< so test failures print the same text as messages.
void PrintTo(ExchangeResult result, std::ostream* out)
{
    *out << result;
}
