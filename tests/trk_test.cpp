// The dispenser object model: construction from the shared tables, channels, totals.
#include "protocol/trk.h"

#include "protocol/nozzle_reads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

class TrkTest : public ::testing::Test {
protected:
    EngineTables tables;
};

TEST_F(TrkTest, ConstructorTakesTheConfigurationAndLayoutRecords)
{
    tables.dispenserConfigTable[3].bytes[kConfigProtocolType] = kProtocolUtrk;
    NozzleLayout& layout = tables.nozzleLayoutTable[5];
    std::strcpy(layout.sideName, "Island 2");
    layout.sideCount = 2;
    layout.nozzleCount = 3;
    const int8_t map[kChannelMapEntries] = {1, 2, 3, 4, 5, 6};
    std::memcpy(layout.channelMap, map, sizeof map);

    UTRKTrk trk(tables, 3, 0x1234, 7, 1, 5);
    EXPECT_EQ(trk.protocol, kProtocolUtrk);
    EXPECT_EQ(trk.kindFlags, kKindUtrk);
    EXPECT_EQ(trk.address, 0x34);  // a bus address is one byte
    EXPECT_EQ(trk.port, 7);
    EXPECT_EQ(trk.tableIndex, 3);
    EXPECT_EQ(trk.side, 1);
    EXPECT_EQ(trk.sideCount, 2);
    EXPECT_EQ(trk.nozzleCount, 3);
    EXPECT_EQ(trk.channelMapOffset, 3);
    EXPECT_EQ(trk.pollReplyLength, 2 * 3 * 8);
    EXPECT_STREQ(trk.sideName, "Island 2");
    EXPECT_EQ(std::memcmp(trk.channelMap, map, sizeof map), 0);
    EXPECT_EQ(trk.linkState, 1);
    EXPECT_EQ(trk.optionFlag, -1);
    EXPECT_EQ(trk.lastError, 0);
    EXPECT_EQ(trk.currentNozzle, 0);
    EXPECT_EQ(trk.exchangeStep, 0);
    EXPECT_EQ(trk.commandStep, 0);
    EXPECT_EQ(trk.optionStep, 0);
    // Side 1's nozzles are map entries 3..5.
    EXPECT_EQ(trk.NozzleChannel(0), 4);
    EXPECT_EQ(trk.NozzleChannel(2), 6);
}

TEST_F(TrkTest, StartUpRecordsLeaveTheCountsToBeSetByHand)
{
    // Start-up fills record 0 without the protocol type, so the object is not flagged UTRK.
    tables.dispenserConfigTable[0].bytes[1] = 1;
    UTRKTrk trk(tables, 0, 1, 0, 0, 0);
    EXPECT_EQ(trk.protocol, 0);
    EXPECT_EQ(trk.kindFlags, 0);
    EXPECT_EQ(trk.sideCount, 0);
    EXPECT_EQ(trk.nozzleCount, 0);
    EXPECT_EQ(trk.pollReplyLength, 0);
    EXPECT_STREQ(trk.sideName, "");
    EXPECT_EQ(trk.NozzleChannel(0), -1);
}

TEST_F(TrkTest, SideNameIsAlwaysTerminated)
{
    std::memset(tables.nozzleLayoutTable[1].sideName, 'N', kSideNameSize);
    UTRKTrk trk(tables, 0, 1, 0, 0, 1);
    EXPECT_EQ(std::string(trk.sideName), std::string(kSideNameSize - 1, 'N'));
}

TEST_F(TrkTest, IndexesOutsideTheTablesReadNothing)
{
    UTRKTrk trk(tables, kDispenserSlots, 1, 0, 0, kLayoutRecords);
    EXPECT_EQ(trk.protocol, 0);
    EXPECT_EQ(trk.nozzleCount, 0);
    UTRKTrk negative(tables, -1, 1, 0, 0, -1);
    EXPECT_EQ(negative.nozzleCount, 0);
    NozzleState out{};
    EXPECT_EQ(PollNozzle(negative, 0, &out), kExchangeInvalid);
}

// A dispenser is in its slot of its own tables exactly while it exists: nobody enters it by hand, and none
// is left pointing at a destroyed one.
TEST_F(TrkTest, DispenserHoldsItsSlotWhileItLives)
{
    EngineTables other;
    {
        UTRKTrk first(tables, 2, 1, 0, 0, 0);
        VirtualTrk side(tables, 3, 1, 0, 1, 0);
        EXPECT_EQ(tables.dispenserTable[2], &first);
        EXPECT_EQ(tables.dispenserTable[3], &side);
        EXPECT_EQ(&first.Tables(), &tables);
        for (Trk* slot : other.dispenserTable)
            EXPECT_EQ(slot, nullptr);
        {
            // Another object made for the same slot takes it; destroyed, it leaves the slot empty.
            UTRKTrk replacing(tables, 2, 1, 0, 0, 0);
            EXPECT_EQ(tables.dispenserTable[2], &replacing);
        }
        EXPECT_EQ(tables.dispenserTable[2], nullptr);
        EXPECT_EQ(tables.dispenserTable[3], &side);
        // A replaced object does not empty the slot its successor holds.
        auto older = std::make_unique<UTRKTrk>(tables, 4, 1, 0, 0, 0);
        UTRKTrk newer(tables, 4, 1, 0, 0, 0);
        older.reset();
        EXPECT_EQ(tables.dispenserTable[4], &newer);
        // tableIndex is a plain field: one changed since leaves the slot it took no less.
        auto moved = std::make_unique<UTRKTrk>(tables, 6, 1, 0, 0, 0);
        moved->tableIndex = 7;
        moved.reset();
        EXPECT_EQ(tables.dispenserTable[6], nullptr);
    }
    for (Trk* slot : tables.dispenserTable)
        EXPECT_EQ(slot, nullptr);
    // Outside the table nothing is entered.
    UTRKTrk outside(tables, kDispenserSlots, 1, 0, 0, 0);
    UTRKTrk negative(tables, -1, 1, 0, 0, 0);
    for (Trk* slot : tables.dispenserTable)
        EXPECT_EQ(slot, nullptr);
}

TEST_F(TrkTest, NozzleChannel)
{
    UTRKTrk trk(tables, 0, 1, 0, 0, 0);
    trk.nozzleCount = 6;
    trk.sideCount = 1;
    for (int i = 0; i < 8; ++i)
        trk.channelMap[i] = static_cast<int8_t>(i + 1);
    trk.currentNozzle = 2;

    struct Case {
        int nozzle;
        int channel;
    };
    const Case cases[] = {
        {0, 1}, {5, 6}, {6, -1} /* nozzle equal to nozzleCount */, {100, -1}, {-1, 3} /* currentNozzle */,
    };
    for (const Case& c : cases)
        EXPECT_EQ(trk.NozzleChannel(c.nozzle), c.channel) << "nozzle " << c.nozzle;

    // An offset that runs off the 14-entry map yields no channel rather than a read beyond it.
    trk.channelMapOffset = 12;
    EXPECT_EQ(trk.NozzleChannel(1), trk.channelMap[13]);
    EXPECT_EQ(trk.NozzleChannel(2), -1);
    trk.channelMapOffset = -3;
    EXPECT_EQ(trk.NozzleChannel(0), -1);
}

TEST_F(TrkTest, ReadAllTotals)
{
    VirtualTrk trk(tables, 0, 1, 0, 0, 0);
    // No nozzles: nothing asked, success.
    EXPECT_EQ(ReadAllTotals(trk, 0, nullptr, nullptr), kExchangeDone);

    trk.nozzleCount = 3;
    const int hints[] = {1230, 45670, 90};
    uint32_t totals[3] = {};
    EXPECT_EQ(ReadAllTotals(trk, 0, totals, hints), kExchangeDone);
    EXPECT_EQ(totals[0], 123u);
    EXPECT_EQ(totals[1], 4567u);
    EXPECT_EQ(totals[2], 9u);
}

TEST_F(TrkTest, RemoteControlOfTheVirtualDispenserIsGrantedAtOnce)
{
    VirtualTrk trk(tables, 0, 1, 0, 0, 0);
    EXPECT_EQ(trk.TakeRemoteControl(-1), kExchangeDone);
    EXPECT_EQ(trk.ReleaseRemoteControl(0), kExchangeDone);
}

}  // namespace
