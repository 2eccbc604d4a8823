// The simulated dispenser: commands change its records at once, a poll ends a filling.
#include "protocol/trk.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

class VirtualTrkTest : public ::testing::Test {
protected:
    // Layout entry 0 is given one side with two nozzles before each test builds its dispenser.
    void SetUp() override
    {
        tables.nozzleLayoutTable[0].sideCount = 1;
        tables.nozzleLayoutTable[0].nozzleCount = 2;
    }

    // The tests read row 2 of the state table, where the dispenser built with these arguments
    // keeps its records.
    NozzleState& Record(int nozzle) { return tables.nozzleStateTable[2][nozzle]; }
    void Send(VirtualTrk& trk, int nozzle, uint16_t command, int32_t amount = 0)
    {
        NozzleCommand cmd{0, amount, command};
        // A command the dispenser ignores must still report the exchange as done.
        ASSERT_EQ(trk.SendNozzleCommand(nozzle, &cmd), kExchangeDone);
    }

    EngineTables tables;
};

TEST_F(VirtualTrkTest, StartsIdleAndFlagged)
{
    VirtualTrk trk(tables, 2, 1, 0, 0, 0);
    EXPECT_EQ(trk.kindFlags & kKindVirtual, kKindVirtual);
    EXPECT_EQ(Record(0).status, 0x8B);
    EXPECT_EQ(Record(0).flags2, 0x00);
    EXPECT_EQ(Record(0).phase, 0x10);
}

TEST_F(VirtualTrkTest, FillingStopAndReset)
{
    VirtualTrk trk(tables, 2, 1, 0, 0, 0);
    Send(trk, 0, kCommandStart, 10000);
    NozzleState& r = Record(0);
    EXPECT_EQ(r.phase, 0x30);
    EXPECT_EQ(r.status, 0xCB);
    EXPECT_EQ(r.flags2, 0x40);
    EXPECT_EQ(r.volume, 0u);
    EXPECT_EQ(r.prevPhase, 0x10);
    EXPECT_EQ(r.prevStatus, 0x8B);
    // A start keeps the old phase and status in the prev fields and marks every changed bit.
    EXPECT_EQ(r.changed, kChangedBits);

    // A poll finishes the filling at its dose.
    trk.SendPollRequest(kPollEveryNozzle);
    EXPECT_EQ(r.phase, 0x40);
    EXPECT_EQ(r.flags2, 0x80);
    EXPECT_EQ(r.status, 0x8B);
    EXPECT_EQ(r.volume, 10000u);
    EXPECT_EQ(r.prevPhase, 0x30);

    Send(trk, 0, kCommandStop);
    EXPECT_EQ(r.phase, 0x46);
    EXPECT_EQ(r.flags2, 0x41);
    EXPECT_EQ(r.volume, 10000u);

    // A reset of a finished filling returns the nozzle to the idle values it started with.
    Send(trk, -1, kCommandReset);  // negative: currentNozzle, nozzle 0
    EXPECT_EQ(r.phase, 0x10);
    EXPECT_EQ(r.flags2, 0x00);
    EXPECT_EQ(r.status, 0x8B);
}

TEST_F(VirtualTrkTest, CommandsThatChangeNothingLeaveTheRecordAlone)
{
    VirtualTrk trk(tables, 2, 1, 0, 0, 0);
    NozzleState& r = Record(0);
    // changed is cleared first, so marking it would also show in the byte-for-byte comparison.
    r.changed = 0;
    const NozzleState before = r;
    Send(trk, 0, kCommandReset);          // already idle
    Send(trk, 0, kCommandTakeControl);    // not simulated
    Send(trk, 0, 0x50, 5000);
    // A nozzle past the row writes nowhere, so every other slot keeps phase 0.
    Send(trk, kNozzleSlots, kCommandStart, 5000);  // outside the row
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    for (int i = 1; i < kNozzleSlots; ++i)
        EXPECT_EQ(Record(i).phase, 0);
}

TEST_F(VirtualTrkTest, PollNozzleReportsIdleWhateverTheRecordHolds)
{
    VirtualTrk trk(tables, 2, 1, 0, 0, 0);
    Send(trk, 1, kCommandStart, 2000);
    // Polling a nozzle fills out with idle values and marks them changed, but leaves the stored
    // record running. A slot past the row is refused.
    NozzleState out{};
    EXPECT_EQ(trk.PollNozzle(1, &out), kExchangeDone);
    EXPECT_EQ(out.status, 0x8B);
    EXPECT_EQ(out.flags2, 0x00);
    EXPECT_EQ(out.phase, 0x10);
    EXPECT_EQ(out.changed & kChangedBits, kChangedBits);
    EXPECT_EQ(Record(1).phase, 0x30);
    EXPECT_EQ(trk.PollNozzle(kNozzleSlots, &out), kExchangeInvalid);
}

TEST_F(VirtualTrkTest, PollOfOneNozzleFinishesOnlyThatOne)
{
    VirtualTrk trk(tables, 2, 1, 0, 0, 0);
    Send(trk, 0, kCommandStart, 1000);
    Send(trk, 1, kCommandStart, 2000);
    // A poll of nozzle 1 finishes it at its 2000 ml dose, while nozzle 0 keeps filling.
    trk.SendPollRequest(1);
    EXPECT_EQ(Record(0).phase, 0x30);
    EXPECT_EQ(Record(1).phase, 0x40);
    EXPECT_EQ(Record(1).volume, 2000u);
}

TEST_F(VirtualTrkTest, TotalsComeFromTheHint)
{
    VirtualTrk trk(tables, 2, 1, 0, 0, 0);
    // The total is the hint divided by 10 and truncated: 123456 gives 12345.
    EXPECT_EQ(trk.ReadNozzleTotal(0, 0, 123456), kExchangeDone);
    EXPECT_EQ(trk.lastTotal, 12345u);
}

}  // namespace
