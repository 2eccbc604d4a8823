// The step machines' results as failures show them: by name, with a number outside the set shown as such.
#include "protocol/exchange_result.h"

#include <gtest/gtest.h>

namespace {

TEST(ExchangeResultTest, FailuresNameTheResult)
{
    struct Case {
        ExchangeResult result;
        const char* shown;
    };
    const Case cases[] = {
        {ExchangeResult::Pending, "Pending"},   {ExchangeResult::Done, "Done"},
        {ExchangeResult::BadReply, "BadReply"}, {ExchangeResult::Refused, "Refused"},
        {ExchangeResult::Invalid, "Invalid"},   {ExchangeResult::Timeout, "Timeout"},
        {ExchangeResult::NotSent, "NotSent"},   {static_cast<ExchangeResult>(99), "ExchangeResult(99)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(::testing::PrintToString(c.result), c.shown);
}

}  // namespace
