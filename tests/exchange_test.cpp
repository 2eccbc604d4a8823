// Polling: the poll request and reply on the wire, the record rules, the hold-off and its phases,
// time-outs, and whole test fillings as the window runs them.
#include "protocol/nozzle_reads.h"
#include "protocol/trk.h"

#include "protocol_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using prototest::Bytes;
using prototest::RunSteps;

// An 8-byte poll record with its checksum.
Bytes PollRecord(int channel, uint8_t status, uint8_t flags2, uint32_t volumeMl, uint8_t phase)
{
    Bytes r(kPollRecordSize);
    r[0] = static_cast<uint8_t>(channel);
    r[1] = status;
    r[2] = flags2;
    PutBcd(&r[3], 3, volumeMl / 10);
    r[6] = phase;
    r[7] = static_cast<uint8_t>(FrameChecksum(r.data(), 7));
    return r;
}

Bytes Join(const Bytes& a, const Bytes& b)
{
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

Bytes Select(uint8_t address, uint8_t command)
{
    uint8_t frame[kSelectFrameSize];
    BuildSelectFrame(frame, address, command);
    return Bytes(frame, frame + kSelectFrameSize);
}

// ---- The record rules, applied straight to the table ----

class ApplyPollRecordsTest : public ::testing::Test {
protected:
    void SetUp() override { trk = prototest::WindowDispenser(tables, 0); }

    ExchangeResult Apply(const Bytes& records, int address = 1)
    {
        return trk->ApplyPollRecords(records.data(), static_cast<int>(records.size() / kPollRecordSize), address);
    }
    NozzleState& Row(int nozzle, int dispenser = 0) { return tables.nozzleStateTable[dispenser][nozzle]; }
    bool Untouched(int nozzle, int dispenser = 0)
    {
        static const NozzleState zero{};
        return std::memcmp(&Row(nozzle, dispenser), &zero, sizeof zero) == 0;
    }

    EngineTables tables;
    std::unique_ptr<UTRKTrk> trk;
};

TEST_F(ApplyPollRecordsTest, AcceptedRecordIsStoredWithThePreviousValues)
{
    ASSERT_EQ(Apply(PollRecord(1, 0x8B, 0x00, 0, 0x10)), kExchangeDone);
    NozzleState& r = Row(0);
    EXPECT_EQ(r.status, 0x8B);
    EXPECT_EQ(r.phase, 0x10);
    EXPECT_EQ(r.holdoff, 2);
    EXPECT_EQ(r.changed, kChangedBits);

    // Volume bytes 00 12 34 are 1 234 steps of 10 ml. The first reading on a fresh record is taken.
    ASSERT_EQ(Apply(PollRecord(2, 0xCB, 0x40, 12340, 0x30)), kExchangeDone);
    EXPECT_EQ(Row(1).volume, 12340u);
    EXPECT_EQ(Row(1).prevVolume, 0u);
    EXPECT_EQ(Row(1).flags2, 0x40);
}

TEST_F(ApplyPollRecordsTest, CorruptRecordsStopTheReplyWhereTheyStand)
{
    const Bytes first = PollRecord(1, 0x8B, 0x00, 0, 0x10);
    const Bytes second = PollRecord(2, 0x8B, 0x00, 0, 0x10);
    Bytes badChecksum = second;
    badChecksum[7] ^= 0x01;
    // Wrong digits under a right checksum.
    Bytes badDigits = second;
    badDigits[5] = 0x3A;
    badDigits[7] = static_cast<uint8_t>(FrameChecksum(badDigits.data(), 7));
    Bytes badHighNibble = second;
    badHighNibble[3] = 0xA0;
    badHighNibble[7] = static_cast<uint8_t>(FrameChecksum(badHighNibble.data(), 7));

    struct Case {
        const char* what;
        Bytes reply;
        ExchangeResult result;
        bool firstApplied;
    };
    const Case cases[] = {
        {"bad checksum in the first record", Join(badChecksum, first), kExchangeBadReply, false},
        {"bad checksum in the second record", Join(first, badChecksum), kExchangeBadReply, true},
        {"channel 9", Join(first, PollRecord(9, 0x8B, 0, 0, 0x10)), kExchangeBadReply, true},
        {"channel 0", Join(PollRecord(0, 0x8B, 0, 0, 0x10), first), kExchangeBadReply, false},
        {"volume 00 12 3A", Join(first, badDigits), kExchangeInvalid, true},
        {"volume A0 ..", Join(badHighNibble, first), kExchangeInvalid, false},
        {"channel 7 not in the map", Join(PollRecord(7, 0x8B, 0, 0, 0x10), first), kExchangeDone, true},
    };
    for (const Case& c : cases) {
        std::memset(tables.nozzleStateTable, 0, sizeof tables.nozzleStateTable);
        EXPECT_EQ(Apply(c.reply), c.result) << c.what;
        EXPECT_EQ(!Untouched(0), c.firstApplied) << c.what;
        EXPECT_TRUE(Untouched(1)) << c.what;
        EXPECT_TRUE(Untouched(6)) << c.what;  // channel 7's slot, beyond nozzleCount
    }
}

TEST_F(ApplyPollRecordsTest, RecordsOfAnotherAddressAreSkipped)
{
    EXPECT_EQ(Apply(PollRecord(1, 0x8B, 0, 0, 0x10), 2), kExchangeDone);
    EXPECT_TRUE(Untouched(0));
}

TEST_F(ApplyPollRecordsTest, HoldOffSkipsTwoSuspiciousReadings)
{
    ASSERT_EQ(Apply(PollRecord(3, 0xCB, 0x40, 3000, 0x30)), kExchangeDone);
    const uint32_t expected[] = {3000, 3000, 5000};
    const uint8_t holdoff[] = {1, 0, 2};
    for (int poll = 0; poll < 3; ++poll) {
        ASSERT_EQ(Apply(PollRecord(3, 0xCB, 0x40, 5000, 0x30)), kExchangeDone);
        EXPECT_EQ(Row(2).volume, expected[poll]) << "poll " << poll;
        EXPECT_EQ(Row(2).holdoff, holdoff[poll]) << "poll " << poll;
    }
    EXPECT_EQ(Row(2).prevVolume, 3000u);
}

TEST_F(ApplyPollRecordsTest, ZeroOnZeroIsTakenAtOnce)
{
    ASSERT_EQ(Apply(PollRecord(1, 0x8B, 0, 0, 0x10)), kExchangeDone);
    ASSERT_EQ(Row(0).holdoff, 2);
    ASSERT_EQ(Apply(PollRecord(1, 0x8B, 0x00, 0, 0x46)), kExchangeDone);
    EXPECT_EQ(Row(0).phase, 0x46);
    EXPECT_EQ(Row(0).holdoff, 2);
}

// A controller keeps showing its last sale while idle; a reset and then a start must be seen at once.
TEST_F(ApplyPollRecordsTest, PhaseChangesAreNotHeldBackWithTheVolume)
{
    // Finished at 0x40 with 20 000 ml, long enough for prevVolume to be 20 000 too.
    for (int poll = 0; poll < 4; ++poll)
        ASSERT_EQ(Apply(PollRecord(1, 0x8B, 0x80, 20000, 0x40)), kExchangeDone);
    ASSERT_EQ(Row(0).prevVolume, 20000u);
    ASSERT_EQ(Row(0).holdoff, 2);
    Row(0).changed = 0;

    // Reset: same volume, phase 0x10.
    ASSERT_EQ(Apply(PollRecord(1, 0x8B, 0x00, 20000, 0x10)), kExchangeDone);
    EXPECT_EQ(Row(0).phase, 0x10);
    EXPECT_EQ(Row(0).flags2, 0x00);
    EXPECT_EQ(Row(0).prevPhase, 0x40);
    EXPECT_EQ(Row(0).volume, 20000u);
    EXPECT_EQ(Row(0).holdoff, 1);
    EXPECT_EQ(Row(0).changed, kChangedBits);

    // Start: phase 0x20 with volume 0, "0 - 20 000" being suspicious. The phase comes at once,
    // the volume once the hold-off has run out.
    ASSERT_EQ(Apply(PollRecord(1, 0xCB, 0x40, 0, 0x20)), kExchangeDone);
    EXPECT_EQ(Row(0).phase, 0x20);
    EXPECT_EQ(Row(0).status, 0xCB);
    EXPECT_EQ(Row(0).prevPhase, 0x10);
    EXPECT_EQ(Row(0).volume, 20000u);
    EXPECT_EQ(Row(0).holdoff, 0);
    ASSERT_EQ(Apply(PollRecord(1, 0xCB, 0x40, 0, 0x20)), kExchangeDone);
    EXPECT_EQ(Row(0).volume, 0u);
    EXPECT_EQ(Row(0).holdoff, 2);

    // An unchanged phase with a suspicious volume is still only counted down.
    Row(0).changed = 0;
    ASSERT_EQ(Apply(PollRecord(1, 0xCB, 0x40, 90000, 0x20)), kExchangeDone);
    EXPECT_EQ(Row(0).volume, 0u);
    EXPECT_EQ(Row(0).holdoff, 1);
    EXPECT_EQ(Row(0).changed, 0);
}

TEST_F(ApplyPollRecordsTest, RecordsOfTheOtherSideGoToItsRow)
{
    trk->sideCount = 2;
    trk->nozzleCount = 3;
    UTRKTrk other(tables, 1, 1, 0, 1, 0);
    other.nozzleCount = 3;
    other.sideCount = 2;
    other.channelMapOffset = 3;
    std::memcpy(other.channelMap, trk->channelMap, sizeof other.channelMap);

    ASSERT_EQ(Apply(Join(PollRecord(5, 0x8B, 0, 0, 0x46), PollRecord(2, 0x8B, 0, 0, 0x40))), kExchangeDone);
    EXPECT_EQ(Row(1, 1).phase, 0x46);  // channel 5 is side 1's second nozzle
    EXPECT_EQ(Row(1, 0).phase, 0x40);
}

TEST_F(ApplyPollRecordsTest, NothingIsWrittenOutsideTheTables)
{
    // A side whose object is missing.
    trk->sideCount = 2;
    trk->nozzleCount = 3;
    EXPECT_EQ(Apply(PollRecord(5, 0x8B, 0, 0, 0x40)), kExchangeDone);
    EXPECT_TRUE(Untouched(1, 1));

    // A map with more entries than a row has nozzles: entry 10 has no row slot.
    trk->sideCount = 1;
    trk->nozzleCount = kChannelMapEntries;
    std::memset(trk->channelMap, 1, sizeof trk->channelMap);
    trk->channelMap[10] = 8;
    EXPECT_EQ(Apply(PollRecord(8, 0x8B, 0, 0, 0x40)), kExchangeDone);
    EXPECT_TRUE(Untouched(2, 1));  // where [0][10] would land

    // Sides beyond the end of dispenserTable.
    trk->sideCount = 1000;
    trk->nozzleCount = 6;
    EXPECT_EQ(Apply(PollRecord(8, 0x8B, 0, 0, 0x40)), kExchangeDone);
    trk->channelMapOffset = 1000000;
    EXPECT_EQ(Apply(PollRecord(1, 0x8B, 0, 0, 0x40)), kExchangeDone);
    EXPECT_TRUE(Untouched(0));
}

// ---- Polls on the wire ----

class PollTest : public prototest::WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        Connect();
        // A loaded machine may be slow to answer; the poll time-out itself is not under test here.
        tables.pollTimeoutUnits = 20;
    }
    NozzleState& Row(int nozzle) { return tables.nozzleStateTable[0][nozzle]; }
    ExchangeResult PollAll()
    {
        trk->SendPollRequest(kPollEveryNozzle);
        return RunSteps([&] { return trk->ReceivePollReply(kPollEveryNozzle); });
    }
};

TEST_F(PollTest, PollOfOneNozzle)
{
    Sim().SetNozzle(0, 2, 0x40, 12340);
    const uint64_t mark = Mark();
    NozzleState out{};
    ASSERT_EQ(PollNozzle(*trk, 2, &out), kExchangeDone);
    EXPECT_EQ(trk->linkState, 1);
    EXPECT_EQ(line->RawSince(mark), Select(0x01, 0x83));
    EXPECT_EQ(out.phase, 0x40);
    EXPECT_EQ(out.volume, 12340u);
    EXPECT_EQ(out.status, 0x0B);
    EXPECT_EQ(out.flags2, 0x80);
    EXPECT_EQ(std::memcmp(&out, &Row(2), sizeof out), 0);
}

TEST_F(PollTest, PollOfEveryNozzle)
{
    for (int i = 0; i < 6; ++i)
        Sim().SetNozzle(0, i, 0x40, 1000u * (i + 1));
    const uint64_t mark = Mark();
    ASSERT_EQ(PollAll(), kExchangeDone);
    EXPECT_EQ(trk->pollReplyLength, 6 * 8);
    EXPECT_EQ(line->RawSince(mark), (Bytes{0x60, 0x01, 0x8F, 0xE7}));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Row(i).phase, 0x40) << i;
        EXPECT_EQ(Row(i).volume, 1000u * (i + 1)) << i;
    }
}

// Two connections, each with its own tables and the window's dispenser at slot 0, address 1, on two
// controllers: a poll on one lands only in its own tables, whatever the other holds at the same row.
TEST_F(PollTest, ConnectionsKeepTheirNozzleStatesApart)
{
    sim::Simulator secondSim(prototest::QuickController());
    ASSERT_EQ(secondSim.StartPty(line->dir + "/ttySIM1"), 0);
    uint16_t secondPort = 0;
    ASSERT_EQ(PortOpen(&secondPort, "ttySIM1"), 0);
    EngineTables secondTables;
    secondTables.pollTimeoutUnits = tables.pollTimeoutUnits;
    std::unique_ptr<UTRKTrk> second = prototest::WindowDispenser(secondTables, secondPort);
    EXPECT_EQ(tables.dispenserTable[0], trk.get());
    EXPECT_EQ(secondTables.dispenserTable[0], second.get());

    for (int i = 0; i < 6; ++i) {
        Sim().SetNozzle(0, i, 0x40, 1000u * (i + 1));
        secondSim.SetNozzle(0, i, 0x46, 70000u + 10u * i);
    }
    const NozzleState empty[kNozzleSlots] = {};
    // Every nozzle of the first: the second's row stays as it was made.
    ASSERT_EQ(PollAll(), kExchangeDone);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Row(i).volume, 1000u * (i + 1)) << i;
    EXPECT_EQ(std::memcmp(secondTables.nozzleStateTable, empty, sizeof empty), 0);

    // Every nozzle of the second, then one of each: each row holds only its own controller's readings.
    NozzleState firstRow[kNozzleSlots];
    std::memcpy(firstRow, tables.nozzleStateTable[0], sizeof firstRow);
    second->SendPollRequest(kPollEveryNozzle);
    ASSERT_EQ(RunSteps([&] { return second->ReceivePollReply(kPollEveryNozzle); }), kExchangeDone);
    EXPECT_EQ(std::memcmp(tables.nozzleStateTable[0], firstRow, sizeof firstRow), 0);
    NozzleState out{};
    ASSERT_EQ(PollNozzle(*second, 2, &out), kExchangeDone);
    ASSERT_EQ(PollNozzle(*trk, 3, &out), kExchangeDone);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Row(i).phase, 0x40) << i;
        EXPECT_EQ(Row(i).volume, 1000u * (i + 1)) << i;
        EXPECT_EQ(secondTables.nozzleStateTable[0][i].phase, 0x46) << i;
        EXPECT_EQ(secondTables.nozzleStateTable[0][i].volume, 70000u + 10u * i) << i;
    }
    for (int row = 1; row < kDispenserSlots; ++row) {
        EXPECT_EQ(std::memcmp(tables.nozzleStateTable[row], empty, sizeof empty), 0) << row;
        EXPECT_EQ(std::memcmp(secondTables.nozzleStateTable[row], empty, sizeof empty), 0) << row;
    }

    second.reset();
    EXPECT_EQ(secondTables.dispenserTable[0], nullptr);
    EXPECT_EQ(tables.dispenserTable[0], trk.get());
    PortClose(secondPort);
    secondSim.Stop();
}

TEST_F(PollTest, FaultyRepliesAndTheLinkState)
{
    Sim().SetNozzle(0, 2, 0x40, 12340);
    struct Case {
        const char* what;
        sim::FaultKind fault;
        int value;
        ExchangeResult result;
        int linkState;
    };
    const Case cases[] = {
        {"no reply", sim::FaultKind::NoReply, -1, kExchangeTimeout, -1},
        {"short reply", sim::FaultKind::Truncate, 5, kExchangeTimeout, -1},
        {"bad checksum", sim::FaultKind::BadChecksum, -1, kExchangeBadReply, 0},
        {"channel 9", sim::FaultKind::WrongChannel, 9, kExchangeBadReply, 0},
        {"non-BCD volume", sim::FaultKind::BadBcd, -1, kExchangeInvalid, -2},
        {"channel 7, not in the map", sim::FaultKind::WrongChannel, 7, kExchangeDone, 1},
    };
    for (const Case& c : cases) {
        std::memset(tables.nozzleStateTable, 0, sizeof tables.nozzleStateTable);
        trk->lastError = 0x42;
        trk->linkState = 1;
        Sim().ScriptFault(sim::Fault{c.fault, c.value});
        NozzleState out;
        std::memset(&out, 0xEE, sizeof out);
        EXPECT_EQ(PollNozzle(*trk, 2, &out), c.result) << c.what;
        EXPECT_EQ(trk->linkState, c.linkState) << c.what;
        EXPECT_EQ(trk->lastError, 0x42) << c.what;  // polls never set lastError
        // The record is unchanged, and out holds it whatever the result.
        EXPECT_EQ(Row(2).phase, 0) << c.what;
        EXPECT_EQ(std::memcmp(&out, &Row(2), sizeof out), 0) << c.what;
        // A short reply is read and dropped, not left for the next exchange.
        EXPECT_TRUE(prototest::WaitFor([&] { return Sim().PendingFaults() == 0; }));
        EXPECT_EQ(PortBytesAvailable(line->port), 0) << c.what;
    }
}

TEST_F(PollTest, RecordOrderDecidesWhatIsApplied)
{
    for (int i = 0; i < 6; ++i)
        Sim().SetNozzle(0, i, 0x46, 500);
    struct Case {
        const char* what;
        sim::Fault fault;
        ExchangeResult result;
        int applied;  // records applied before the failure
    };
    const Case cases[] = {
        {"bad first record", sim::Fault{sim::FaultKind::BadChecksum, -1, 0}, kExchangeBadReply, 0},
        {"bad second record", sim::Fault{sim::FaultKind::BadChecksum, -1, 1}, kExchangeBadReply, 1},
        {"channel 9 in the fourth", sim::Fault{sim::FaultKind::WrongChannel, 9, 3}, kExchangeBadReply, 3},
        {"bad digits in the third", sim::Fault{sim::FaultKind::BadBcd, -1, 2}, kExchangeInvalid, 2},
    };
    for (const Case& c : cases) {
        std::memset(tables.nozzleStateTable, 0, sizeof tables.nozzleStateTable);
        Sim().ScriptFault(c.fault);
        EXPECT_EQ(PollAll(), c.result) << c.what;
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Row(i).phase, i < c.applied ? 0x46 : 0) << c.what << ", nozzle " << i;
    }
}

TEST_F(PollTest, ThreePollHoldOff)
{
    Sim().SetNozzle(0, 1, 0x40, 3000);
    NozzleState out;
    ASSERT_EQ(PollNozzle(*trk, 1, &out), kExchangeDone);
    ASSERT_EQ(out.volume, 3000u);
    Sim().SetNozzle(0, 1, 0x40, 5000);
    const uint32_t expected[] = {3000, 3000, 5000};
    for (uint32_t volume : expected) {
        ASSERT_EQ(PollNozzle(*trk, 1, &out), kExchangeDone);
        EXPECT_EQ(out.volume, volume);
    }
}

TEST_F(PollTest, NoFrameForANozzleWithoutChannelOrAddress)
{
    Sim().SetNozzle(0, 0, 0x40, 3000);
    const uint64_t mark = Mark();
    NozzleState out;
    EXPECT_EQ(PollNozzle(*trk, 6, &out), kExchangeInvalid);  // nozzle equal to nozzleCount
    EXPECT_EQ(trk->linkState, 1);
    EXPECT_EQ(PollNozzle(*trk, 8, &out), kExchangeInvalid);
    EXPECT_EQ(PollNozzle(*trk, -1, &out), kExchangeInvalid);
    trk->channelMap[0] = 9;
    EXPECT_EQ(PollNozzle(*trk, 0, &out), kExchangeInvalid);
    trk->channelMap[0] = 1;
    trk->nozzleCount = 0;
    trk->SendPollRequest(kPollEveryNozzle);
    EXPECT_EQ(trk->ReceivePollReply(kPollEveryNozzle), kExchangeTimeout);
    trk->nozzleCount = 6;

    // Address 0 sends no select; what waits in the port is not taken for a reply.
    ASSERT_EQ(PollNozzle(*trk, 0, &out), kExchangeDone);
    std::memset(tables.nozzleStateTable, 0, sizeof tables.nozzleStateTable);
    const uint64_t sent = Mark();
    PortWrite(line->port, Select(0x01, 0x81).data(), kSelectFrameSize);
    ASSERT_TRUE(prototest::WaitFor([&] { return PortBytesAvailable(line->port) >= kPollRecordSize; }));
    trk->address = 0;
    EXPECT_EQ(PollNozzle(*trk, 0, &out), kExchangeTimeout);
    EXPECT_EQ(trk->linkState, -1);
    EXPECT_EQ(Row(0).phase, 0);
    EXPECT_EQ(Mark(), sent + 1);
    const auto exchanges = line->Since(mark);
    ASSERT_EQ(exchanges.size(), 2u);  // the good poll and the test's own select
}

TEST_F(PollTest, FullTimerTableEndsThePollAtOnce)
{
    Sim().ScriptFault(sim::Fault{sim::FaultKind::NoReply});
    prototest::ClaimEveryTimer();
    NozzleState out;
    EXPECT_EQ(PollNozzle(*trk, 3, &out), kExchangeTimeout);
    EXPECT_EQ(trk->linkState, -1);
    TimerClearAll();
}

// Without the tick thread the poll timer never runs out; the poll still ends.
TEST_F(PollTest, PollEndsEvenWhenTheTickStands)
{
    TickStop();
    tables.pollTimeoutUnits = 1;
    Sim().ScriptFault(sim::Fault{sim::FaultKind::NoReply});
    NozzleState out;
    EXPECT_EQ(PollNozzle(*trk, 3, &out), kExchangeTimeout);
    EXPECT_EQ(trk->linkState, -1);
    EXPECT_EQ(trk->pollTimer, -1);
    TickStart();
}

// More records than the 17-record buffer: 3 sides x 6 nozzles at one address.
TEST_F(PollTest, ReplyLargerThanTheReceiveBuffer)
{
    line.reset();
    trk.reset();
    sim::ControllerConfig config = prototest::QuickController(16);
    line = std::make_unique<prototest::SimLine>(config);
    // Fresh tables: the three sides' rows start empty.
    EngineTables sideTables;
    sideTables.pollTimeoutUnits = 20;
    std::unique_ptr<UTRKTrk> sides[3];
    for (int s = 0; s < 3; ++s) {
        sides[s] = std::make_unique<UTRKTrk>(sideTables, s, 1, line->port, s, 0);
        sides[s]->nozzleCount = 6;
        sides[s]->sideCount = 3;
        sides[s]->channelMapOffset = 6 * s;
        for (int e = 0; e < kChannelMapEntries; ++e)
            sides[s]->channelMap[e] = static_cast<int8_t>(e + 1);
    }
    for (int i = 0; i < 16; ++i)
        Sim().SetNozzle(0, i, 0x46, 100u * (i + 1));
    // The simulator answers 16 records; 16 more bytes make up the 18 records awaited.
    Sim().ScriptFault(sim::Fault{sim::FaultKind::Garbage, 16});

    UTRKTrk& polled = *sides[0];
    polled.SendPollRequest(kPollEveryNozzle);
    EXPECT_EQ(polled.pollReplyLength, 18 * 8);
    // Channels 1..8 are applied; channel 9 is not a nozzle channel and ends the reply.
    EXPECT_EQ(RunSteps([&] { return polled.ReceivePollReply(kPollEveryNozzle); }), kExchangeBadReply);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sideTables.nozzleStateTable[0][i].volume, 100u * (i + 1)) << i;
    EXPECT_EQ(sideTables.nozzleStateTable[1][0].volume, 700u);
    EXPECT_EQ(sideTables.nozzleStateTable[1][1].volume, 800u);
    EXPECT_EQ(sideTables.nozzleStateTable[1][2].phase, 0);
    EXPECT_EQ(sideTables.nozzleStateTable[2][0].phase, 0);
    // The whole reply was taken off the line.
    EXPECT_EQ(PortBytesAvailable(line->port), 0);
}

// ---- Stale phases and whole fillings, against the simulator ----

class FillingTest : public prototest::WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        tables.pollTimeoutUnits = 20;
    }

    ExchangeResult Command(int nozzle, uint16_t command, int32_t amount = 0)
    {
        NozzleCommand cmd{0, amount, command};
        return RunSteps([&] { return trk->SendNozzleCommand(nozzle, &cmd); });
    }
    // A stop or reset; a controller that keeps showing its last sale while idle keeps the volume.
    ExchangeResult Reset(int nozzle)
    {
        const uint32_t shown = Sim().NozzleState(0, nozzle).volumeMl;
        const ExchangeResult result = Command(nozzle, kCommandStop);
        if (keepsSale && Sim().NozzleState(0, nozzle).phase == 0x10)
            Sim().SetNozzle(0, nozzle, 0x10, shown);
        return result;
    }
    NozzleState Poll(int nozzle)
    {
        NozzleState out{};
        EXPECT_EQ(PollNozzle(*trk, nozzle, &out), kExchangeDone);
        return out;
    }

    // "Load 10l" pressed with no filling active; empty text when the filling started.
    std::string StartLikeWindow(int i, int32_t dose)
    {
        NozzleState polled{};
        (void)PollNozzle(*trk, i, &polled);
        if ((tables.nozzleStateTable[0][i].status & 0x80) == 0)
            (void)RunSteps([&] { return trk->TakeRemoteControl(i); });
        if (polled.phase > 0x10)
            (void)Reset(i);
        (void)PollNozzle(*trk, i, &polled);
        if (polled.phase > 0x10)
            return "Pump is busy now (filling is not complete)";
        trk->productCode = 0;
        if (Command(i, kCommandStart, dose) != kExchangeDone)
            return "Failed to set volume";
        return "";
    }

    // The window's progress timer, every 10 ms, until the filling reports finished and its
    // volume has stopped moving. Fails if the window would have taken the nozzle for idle.
    uint32_t FollowToEnd(int i)
    {
        uint32_t measured = 0;
        int quietPolls = 0;
        bool finished = false;
        const bool ended = prototest::WaitFor([&] {
            NozzleState s{};
            if (PollNozzle(*trk, i, &s) == kExchangeDone) {
                if (s.phase == 0x00 || s.phase == 0x10) {
                    ADD_FAILURE() << "the window would end the filling at phase 0x10";
                    return true;
                }
                if (s.phase == 0x30 || s.phase >= 0x40) {
                    quietPolls = s.volume == measured ? quietPolls + 1 : 0;
                    measured = s.volume;
                    finished = s.phase >= 0x40;
                }
            }
            SleepMs(10);
            return finished && quietPolls >= 3;
        });
        EXPECT_TRUE(ended);
        return measured;
    }

    // The running nozzle's button pressed again after the end, then progress until idle.
    void ResetLikeWindow(int i)
    {
        ASSERT_GE(tables.nozzleStateTable[0][i].phase, 0x40);
        EXPECT_EQ(Reset(i), kExchangeDone);
        EXPECT_TRUE(prototest::WaitFor([&] {
            NozzleState s{};
            SleepMs(10);
            return PollNozzle(*trk, i, &s) == kExchangeDone && (s.phase == 0x10 || s.phase == 0x00);
        }));
    }

    bool keepsSale = false;
};

TEST_F(FillingTest, ResetAndStartAfterASaleAreSeenAtOnce)
{
    sim::ControllerConfig config = prototest::QuickController();
    config.authoriseMs = 600000;  // the start stays at phase 0x20
    config.nozzle[0][0].phase = 0x40;
    config.nozzle[0][0].volumeMl = 20000;
    Connect(config);

    // Long enough at 0x40 / 20 000 ml for the record to hold that volume as its previous one too.
    for (int poll = 0; poll < 4; ++poll)
        ASSERT_EQ(Poll(0).phase, 0x40);
    ASSERT_EQ(tables.nozzleStateTable[0][0].prevVolume, 20000u);

    // The controller is reset and keeps showing the sale.
    Sim().SetNozzle(0, 0, 0x10, 20000);
    EXPECT_EQ(Poll(0).phase, 0x10);

    ASSERT_EQ(RunSteps([&] { return trk->TakeRemoteControl(0); }), kExchangeDone);
    ASSERT_EQ(Command(0, kCommandStart, 10000), kExchangeDone);
    const NozzleState started = Poll(0);
    EXPECT_EQ(started.phase, 0x20);
    EXPECT_EQ(started.status & 0xC0, 0xC0);
    // The volume catches up once the hold-off has run out.
    EXPECT_TRUE(prototest::WaitFor([&] { return Poll(0).volume == 0; }));
}

TEST_F(FillingTest, StopOfAFinishedSaleIsSeenAtOnce)
{
    sim::ControllerConfig config = prototest::QuickController();
    config.nozzle[0][3].phase = 0x40;
    config.nozzle[0][3].volumeMl = 20000;
    config.nozzle[0][3].remote = true;
    Connect(config);
    for (int poll = 0; poll < 4; ++poll)
        ASSERT_EQ(Poll(3).phase, 0x40);
    // The controller clears the sale on the reset: "0 - 20 000" is suspicious, the phase is not.
    ASSERT_EQ(Command(3, kCommandStop), kExchangeDone);
    EXPECT_EQ(Poll(3).phase, 0x10);
}

// On a controller that keeps showing the last sale while idle, starting from a nozzle that shows one.
TEST_F(FillingTest, TwoTenLitreFillingsInARow)
{
    sim::ControllerConfig config = prototest::QuickController();
    config.nozzle[0][4].phase = 0x40;
    config.nozzle[0][4].volumeMl = 20000;
    Connect(config);
    keepsSale = true;
    for (int filling = 0; filling < 2; ++filling) {
        SCOPED_TRACE(filling);
        const uint64_t mark = Mark();
        ASSERT_EQ(StartLikeWindow(4, 10000), "");
        EXPECT_EQ(FollowToEnd(4), 10000u);
        EXPECT_EQ(Sim().NozzleState(0, 4).phase, 0x40);
        ResetLikeWindow(4);

        // The start on the wire: select 0x10 | channel 5, code 1, flag 1, 00 00 10 00 tens of ml.
        bool startSeen = false;
        for (const sim::Exchange& e : line->Since(mark)) {
            if (e.type != sim::ExchangeType::NozzleCommand || e.code != 0x01)
                continue;
            Bytes frame{0x05, 0x01, 0x01, 0x00, 0x00, 0x10, 0x00};
            frame.push_back(static_cast<uint8_t>(FrameChecksum(frame.data(), 7)));
            EXPECT_EQ(e.raw, Join(Select(0x01, 0x15), frame));
            EXPECT_EQ(e.refusal, 0);
            startSeen = true;
        }
        EXPECT_TRUE(startSeen);
    }
}

}  // namespace
