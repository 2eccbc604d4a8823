// Driving a step machine to its end: the loop sleeps in the port between calls instead of spinning, and
// ends on the exchange's own time-out whatever state the machine was left in.
#include "protocol/exchange_loop.h"
#include "protocol_test_support.h"

#include <functional>

namespace {

using namespace prototest;

class ExchangeLoopTest : public WireTest {};

// A step machine called in a step that only another machine sets gives up at once: nothing goes on the
// wire, the shared step and its timer are free again, and the next exchange runs normally.
TEST_F(ExchangeLoopTest, ForeignStepEndsWithAFailureAndFreesTheStep)
{
    Connect();
    uint8_t block[16] = {};
    const uint8_t data[3] = {1, 2, 3};
    struct Case {
        const char* what;
        int32_t step;  // set by some other step machine, never by this one
        std::function<ExchangeResult()> run;
    };
    const Case cases[] = {
        {"ReadBlock in a write's pause", 15, [&] { return trk->ReadBlock(0x24, 2, 1, block); }},
        {"ReadBlock awaiting a write's two bytes", 2, [&] { return trk->ReadBlock(0x24, 2, 1, block); }},
        {"ReadStatusBlock in a write's drain", 16, [&] { return trk->ReadStatusBlock(); }},
        {"ReadNozzleTotal in a write's pause", 15, [&] { return trk->ReadNozzleTotal(0, 0, 0); }},
        {"WriteBlock in an unknown step", 7, [&] { return trk->WriteBlock(0x2010, 1, data, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t mark = Mark();
        trk->exchangeStep = c.step;
        trk->exchangeTimer = static_cast<int16_t>(TimerSet(60000));
        EXPECT_EQ(RunExchange(*trk, c.run), kExchangeInvalid);
        EXPECT_EQ(trk->exchangeStep, 0);
        EXPECT_EQ(trk->exchangeTimer, -1);
        EXPECT_EQ(TimerSet(0), 0) << "the slot the foreign exchange held is free";
        TimerClearAll();
        EXPECT_TRUE(line->Since(mark).empty());
    }
    EXPECT_EQ(RunExchange(*trk, [&] { return trk->ReadBlock(0x24, 2, 1, block); }), kExchangeDone);

    // The nozzle command keeps a step of its own.
    trk->commandStep = 7;
    const NozzleCommand stop{0, 0, kCommandStop};
    EXPECT_EQ(RunExchange(*trk, [&] { return trk->SendNozzleCommand(0, &stop); }), kExchangeInvalid);
    EXPECT_EQ(trk->commandStep, 0);
}

// Waiting for a reply that never comes costs a handful of calls, not one a millisecond: the loop sleeps
// in the port until the deadline. The reply that does come is taken whole.
TEST_F(ExchangeLoopTest, SleepsInThePortUntilTheReplyOrTheDeadline)
{
    Connect();
    uint8_t block[1] = {};
    Sim().ScriptFault(sim::Fault{sim::FaultKind::NoReply});
    int calls = 0;
    const ExchangeResult result = RunExchange(*trk, [&] {
        ++calls;
        return trk->ReadBlock(0x24, 2, 1, block);
    });
    EXPECT_EQ(result, kExchangeTimeout);
    EXPECT_EQ(trk->lastError, kErrorNoReply);
    EXPECT_LT(calls, 20) << "a one-second time-out was spent calling again and again";

    calls = 0;
    EXPECT_EQ(RunExchange(*trk, [&] {
                  ++calls;
                  return trk->ReadBlock(0x24, 2, 1, block);
              }),
              kExchangeDone);
    EXPECT_EQ(block[0], Sim().WithController([](sim::Controller& c) { return c.IdentByte(); }));
    EXPECT_LT(calls, 20);
}

// The pause before a write's data frame is slept through in one wait, and the write still keeps it.
TEST_F(ExchangeLoopTest, WriteWaitsOutItsPauseWithoutSpinning)
{
    sim::ControllerConfig config = QuickController();
    config.passwordRequired = false;
    Connect(config);
    const uint8_t data[3] = {0x11, 0x22, 0x33};
    int calls = 0;
    EXPECT_EQ(RunExchange(*trk, [&] {
                  ++calls;
                  return trk->WriteBlock(0x2010, 1, data, 3);
              }),
              kExchangeDone);
    EXPECT_LT(calls, 20);
    EXPECT_EQ(Sim().ReadMemory(1, 0x2010, 3), Bytes({0x11, 0x22, 0x33}));
}

TEST(ExchangeWaitMs, NearestDeadlineOfTheTimersHeld)
{
    TimerClearAll();
    TickSetForTest(5000);
    EngineTables tables;
    UTRKTrk trk(tables, 0, 1, 0, 0, 0);
    EXPECT_EQ(ExchangeWaitMs(trk), 1) << "no deadline: call again soon";
    trk.exchangeTimer = static_cast<int16_t>(TimerSet(300));
    trk.commandTimer = static_cast<int16_t>(TimerSet(120));
    EXPECT_EQ(ExchangeWaitMs(trk), 120);
    TickSetForTest(5200);
    EXPECT_EQ(ExchangeWaitMs(trk), 1) << "a deadline already reached";
    trk.commandTimer = -1;
    EXPECT_EQ(ExchangeWaitMs(trk), 100);
    trk.exchangeStep = 16;
    EXPECT_EQ(ExchangeWaitMs(trk), 1) << "draining the output: no input will announce its end";
    TimerClearAll();
}

}  // namespace
