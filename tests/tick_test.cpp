// Tick and software timers, with the tick set by hand for the wrap-around cases.
#include "support/tick.h"
#include "support/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TimerClearAll();
        TickSetForTest(1000);
    }
    void TearDown() override { TimerClearAll(); }
};

TEST_F(TimerTest, ZeroAndNegativeIntervalsExpireAtFirstTest)
{
    int a = TimerSet(0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(TimerExpired(a), 1);
    int b = TimerSet(-5);
    EXPECT_EQ(TimerExpired(b), 1);
}

TEST_F(TimerTest, LowestFreeSlotFirstAndConsecutive)
{
    EXPECT_EQ(TimerSet(100), 0);
    EXPECT_EQ(TimerSet(100), 1);
    TimerCancel(0);
    EXPECT_EQ(TimerSet(100), 0);
}

TEST_F(TimerTest, ExpiresOnceThenReadsAsFree)
{
    int t = TimerSet(50);
    EXPECT_EQ(TimerExpired(t), 0);
    TickSetForTest(1049);
    EXPECT_EQ(TimerExpired(t), 0);
    TickSetForTest(1050);
    EXPECT_EQ(TimerExpired(t), 1);
    // The slot is free now: the same index is claimed again first.
    EXPECT_EQ(TimerSet(10), t);
}

TEST_F(TimerTest, FullTableGivesMinusOneWhichReadsExpired)
{
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(TimerSet(1000), i);
    EXPECT_EQ(TimerSet(1000), -1);
    EXPECT_EQ(TimerExpired(-1), 1);
    EXPECT_EQ(TimerExpired(512), 1);
    TimerCancel(-1);
    TimerCancel(512);
    EXPECT_EQ(TimerExpired(511), 0);
}

TEST_F(TimerTest, DeadlineAcrossThe32BitWrap)
{
    TickSetForTest(0xFFFFFF00u);
    int t = TimerSet(0x200);  // deadline 0x100 after the wrap
    EXPECT_EQ(TimerExpired(t), 0);
    TickSetForTest(0xFFFFFFFFu);
    EXPECT_EQ(TimerExpired(t), 0);
    TickSetForTest(0x000000FFu);
    EXPECT_EQ(TimerExpired(t), 0);
    TickSetForTest(0x00000100u);
    EXPECT_EQ(TimerExpired(t), 1);
}

TEST(Tick16, TenSecondsAheadAcrossTheWrap)
{
    for (uint32_t start : {1000u, 0xFFFF0000u + 60000u}) {
        TickSetForTest(start);
        uint16_t target = static_cast<uint16_t>(start + 10000);
        EXPECT_EQ(Tick16Reached(target), 0) << start;
        TickSetForTest(start + 9999);
        EXPECT_EQ(Tick16Reached(target), 0) << start;
        TickSetForTest(start + 10000);
        EXPECT_EQ(Tick16Reached(target), 1) << start;
        TickSetForTest(start + 20000);
        EXPECT_EQ(Tick16Reached(target), 1) << start;
    }
}

TEST(Tick, AdvancesWithTheClockWhileRunningAndStandsWhenStopped)
{
    TickStart();
    uint32_t first = CurrentTick.load();
    SleepMs(30);
    uint32_t later = CurrentTick.load();
    TickStop();
    EXPECT_GE(later - first, 10u);
    uint32_t stopped = CurrentTick.load();
    SleepMs(10);
    EXPECT_EQ(CurrentTick.load(), stopped);
    // Start clears every slot.
    TimerSet(1000);
    TickStart();
    EXPECT_EQ(TimerSet(1000), 0);
    TickStop();
}

TEST_F(TimerTest, RemainingCountsDownAcrossTheWrapAndKeepsTheSlot)
{
    TickSetForTest(0xFFFFFFF0u);
    const int slot = TimerSet(0x20);
    EXPECT_EQ(TimerRemaining(slot), 0x20);
    TickSetForTest(0x00000008u);
    EXPECT_EQ(TimerRemaining(slot), 8);
    EXPECT_EQ(TimerExpired(slot), 0);
    TickSetForTest(0x00000010u);
    EXPECT_EQ(TimerRemaining(slot), 0);
    EXPECT_EQ(TimerSet(5), slot + 1) << "a reached deadline still holds its slot until tested";
    EXPECT_EQ(TimerExpired(slot), 1);
    EXPECT_EQ(TimerRemaining(slot), 0);
    EXPECT_EQ(TimerRemaining(-1), 0);
    EXPECT_EQ(TimerRemaining(512), 0);
}

// Two threads that set timers at once never get the same slot: each exchange, on whatever thread, has its own.
TEST_F(TimerTest, TimersSetFromTwoThreadsAtOnceGetSlotsOfTheirOwn)
{
    constexpr int kEach = 256;  // the two fill the table between them
    for (int round = 0; round < 50; ++round) {
        TimerClearAll();
        std::atomic<int> ready{0};
        std::vector<int> slots[2];
        std::thread setters[2];
        for (int t = 0; t < 2; ++t) {
            setters[t] = std::thread([&, t] {
                ++ready;
                while (ready < 2)
                    std::this_thread::yield();
                for (int i = 0; i < kEach; ++i)
                    slots[t].push_back(TimerSet(1000));
            });
        }
        for (std::thread& setter : setters)
            setter.join();
        std::set<int> distinct(slots[0].begin(), slots[0].end());
        distinct.insert(slots[1].begin(), slots[1].end());
        ASSERT_EQ(distinct.size(), 2u * kEach) << "round " << round;
        EXPECT_EQ(distinct.count(-1), 0u);
    }
}
