// What a calibration relies on beyond single exchanges: block reads asked for again when their checksum
// fails (against the simulator), whether the controller holds what "Write" meant it to hold, and the
// journal entry of a nozzle.
#include "protocol/calibration.h"

#include "protocol_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using prototest::Bytes;

class CheckedReadTest : public prototest::WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        Connect();
    }
};

TEST_F(CheckedReadTest, SpoiltRepliesAreAskedForAgainTwiceAtMost)
{
    enum Step { None, Foreign };
    struct Case {
        const char* name;
        sim::FaultKind fault;
        int times;
        Step step;
        ExchangeResult result;
        size_t exchanges;
    };
    const Case cases[] = {
        {"whole at once", sim::FaultKind::None, 0, None, kExchangeDone, 1},
        {"spoilt once", sim::FaultKind::BadChecksum, 1, None, kExchangeDone, 2},
        {"spoilt twice", sim::FaultKind::BadChecksum, 2, None, kExchangeDone, 3},
        {"spoilt three times", sim::FaultKind::BadChecksum, 3, None, kExchangeInvalid, 3},
        // Asking again mends no silence, and a read that sent nothing is not sent for it.
        {"unanswered", sim::FaultKind::NoReply, 1, None, kExchangeTimeout, 1},
        {"cut short", sim::FaultKind::Truncate, 1, None, kExchangeTimeout, 1},
        {"a step not its own", sim::FaultKind::None, 0, Foreign, kExchangeInvalid, 0},
    };
    Sim().StoreMemory(0, 0x1100, Bytes{0x11, 0x22, 0x33});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault != sim::FaultKind::None) {
            sim::Fault f{c.fault};
            f.times = c.times;
            Sim().ScriptFault(f);
        }
        if (c.step == Foreign)
            trk->exchangeStep = 15;
        trk->lastError = 0x42;
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        const uint64_t mark = Mark();
        EXPECT_EQ(ReadBlockChecked(*trk, 0x1100, 0, 3, out), c.result);
        const auto sent = line->Since(mark, mark + c.exchanges);
        EXPECT_EQ(sent.size(), c.exchanges) << line->Describe(mark);
        for (const sim::Exchange& e : sent)
            EXPECT_EQ(e.blockAddress, 0x1100u);
        const Bytes expected = c.result == kExchangeDone ? Bytes{0x11, 0x22, 0x33, 0xEE} : Bytes(4, 0xEE);
        EXPECT_EQ(Bytes(out, out + 4), expected) << "nothing of a failed read reaches the caller";
        if (c.result != kExchangeTimeout) {
            EXPECT_EQ(trk->lastError, 0x42);
        }
        EXPECT_EQ(trk->exchangeStep, 0);
        Sim().ClearFaults();
    }
}

TEST(CalibrationTest, Kind2ScalesWithinTheControllersRounding)
{
    constexpr uint64_t kOne = 1ull << 32;
    struct Case {
        uint64_t before;
        int32_t thousandths;
        uint64_t now;
        bool confirmed;
    };
    // 1.0 x 10.5 / 10 is 4 509 715 660.8 in raw units.
    const Case cases[] = {
        {kOne, 10500, 4509715661ull, true},   // rounded half up
        {kOne, 10500, 4509715660ull, true},   // cut off
        {kOne, 10500, 4509715662ull, false},
        {kOne, 10500, 4509715659ull, false},
        {kOne, 10000, kOne, true},            // an entered 10 keeps the coefficient
        {kOne, 10000, kOne + 1, false},
        {kOne, 10500, kOne, false},           // the command was not carried out
        {(1ull << 40) - 1, 20000, (1ull << 41) - 2, true},
        {kOne, 0, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaledAsCommanded(c.before, c.thousandths, c.now), c.confirmed)
            << c.before << " x " << c.thousandths << " -> " << c.now;
}

TEST(CalibrationTest, CountersAdvance)
{
    struct Case {
        unsigned before, steps, now;
        bool advanced;
    };
    const Case cases[] = {
        {27, 1, 28, true},       {27, 2, 29, true},       {27, 2, 28, false},     {27, 1, 27, false},
        {65535, 1, 0, true},     {65535, 1, 65535, true},  {65534, 3, 65535, true}, {65534, 3, 1, true},
        {65534, 1, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CounterAdvanced(c.before, c.steps, c.now), c.advanced)
            << c.before << " + " << c.steps << " -> " << c.now;

    // The common counter record read back: kind 0 wrote the counter, kind 1 the counter and the date;
    // byte 0 is never written.
    const uint8_t written[6] = {0, 28, 0, 13, 12, 26};
    const uint8_t otherDate[6] = {7, 28, 0, 14, 3, 24};
    const uint8_t otherCounter[6] = {0, 27, 0, 13, 12, 26};
    EXPECT_TRUE(CommonCounterHolds(0, written, otherDate));
    EXPECT_FALSE(CommonCounterHolds(1, written, otherDate));
    EXPECT_FALSE(CommonCounterHolds(0, written, otherCounter));
    EXPECT_TRUE(CommonCounterHolds(1, written, written));
}

TEST(CalibrationTest, JournalEntryOfANozzle)
{
    NozzleCalibration n;
    n.index = 2;
    n.before[4] = 1;   // A = 1.0
    n.before[17] = 12;
    n.after[0] = 0xCD; n.after[1] = 0xCC; n.after[2] = 0xCC; n.after[3] = 0x0C;  // A = 1.05
    n.after[4] = 1;
    n.after[17] = 13;
    n.known = true;
    n.measuredMl = 9995;
    n.result = JournalResult::Confirmed;
    CalibrationSite site;
    site.time = 1797159909;
    site.port = "ttyUSB0";
    site.address = 0xF0;
    site.kind = 1;
    JournalEntry e = CalibrationEntry(site, n);
    EXPECT_EQ(e.time, site.time);
    EXPECT_EQ(e.port, "ttyUSB0");
    EXPECT_EQ(e.address, "F0");
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.ident, "");
    EXPECT_EQ(e.nozzle, 3);
    EXPECT_EQ(e.oldCoefficient, "1.000000");
    EXPECT_EQ(e.newCoefficient, "1.050000");
    EXPECT_EQ(e.oldCounter, 12);
    EXPECT_EQ(e.newCounter, 13);
    EXPECT_EQ(e.measuredLitres, "9.99") << "as the button showed it: vol.  9.99";
    EXPECT_EQ(e.result, JournalResult::Confirmed);

    // Kind 2 keeps the coefficient's whole part in byte 11 and the counter in bytes 12 and 13; what the
    // controller holds is left empty when the read-back did not get it.
    NozzleCalibration k2;
    k2.before[11] = 2;
    k2.before[12] = 0x34;
    k2.before[13] = 0x12;
    k2.measuredMl = 10000;
    k2.result = JournalResult::NotConfirmed;
    site.kind = 2;
    site.address = 1;
    site.ident = "HIA-2.07";
    e = CalibrationEntry(site, k2);
    EXPECT_EQ(e.address, "1");
    EXPECT_EQ(e.ident, "HIA-2.07");
    EXPECT_EQ(e.nozzle, 1);
    EXPECT_EQ(e.oldCoefficient, "2.000000");
    EXPECT_EQ(e.oldCounter, 0x1234);
    EXPECT_EQ(e.newCoefficient, "");
    EXPECT_EQ(e.newCounter, -1);
    EXPECT_EQ(e.measuredLitres, "10.00");
    EXPECT_EQ(e.result, JournalResult::NotConfirmed);
}

}  // namespace
