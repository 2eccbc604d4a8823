// A reply that comes after its exchange has given up on it: thrown away with the line settled, never taken
// for the reply of the next request; and, end to end through dspctl, no row shows another row's values and no
// write computes from or journals a record that was not the nozzle's own.
#include "protocol/exchange_loop.h"
#include "protocol/line_recovery.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dspctl_test_support.h"
#include "protocol/controller.h"
#include "protocol_test_support.h"
#include "window_test_support.h"

namespace {

using namespace prototest;
using dspctltest::DspctlCase;
using dspctltest::Outcome;
using sim::ExchangeType;
using sim::FaultKind;

class LineRecoveryTest : public WireTest {};

// Record 2's reply comes 1 ms to a whole time-out after the read gave up, from a controller that does not
// stop it when the master speaks again; the next read, of record 3, gets record 3. The time-out is counted once per fault, and a sound exchange counts none.
TEST_F(LineRecoveryTest, ALateReplyIsThrownAwayBeforeTheNextRequest)
{
    Connect();
    const Bytes second = Sim().ReadMemory(0, 0x1100, 19);
    const Bytes third = Sim().ReadMemory(0, 0x1200, 19);
    ASSERT_NE(second, third);
    for (int late : {1, 30, 500, 1000}) {
        SCOPED_TRACE("late by " + std::to_string(late) + " ms");
        sim::Fault f{FaultKind::Late, 1000 + late};
        f.on = sim::Mask(ExchangeType::BlockRead);
        f.blockAddress = 0x1100;
        f.deaf = true;
        Sim().ScriptFault(f);
        uint8_t record[19] = {};
        const uint32_t faults = trk->lineFaults;
        // A reply a hair late may still find the read waiting (the deadline is read off a millisecond tick):
        // then it is the read's own.
        const ExchangeResult first = RunExchange(*trk, [&] { return trk->ReadBlock(0x1100, 0, 19, record); });
        if (first == kExchangeDone) {
            EXPECT_EQ(Bytes(record, record + 19), second);
        } else {
            EXPECT_EQ(first, kExchangeTimeout);
        }
        const uint32_t counted = first == kExchangeDone ? faults : faults + 1;
        EXPECT_EQ(trk->lineFaults, counted);
        EXPECT_EQ(RunExchange(*trk, [&] { return trk->ReadBlock(0x1200, 0, 19, record); }), kExchangeDone);
        EXPECT_EQ(Bytes(record, record + 19), third);
        EXPECT_EQ(trk->lineFaults, counted);
    }
}

// ---- End to end: every exchange of "Read.." and "Write" answered late.

// Three nozzles whose coefficients all differ, so that a row shown with its neighbour's values shows.
sim::ControllerConfig DistinctController(int kind)
{
    sim::ControllerConfig config = windowtest::SimulatedController(kind, 3);
    config.password = 5173;
    const double coefficients[] = {0.945, 1.071111, 1.2};
    for (int i = 0; i < 3; ++i)
        config.nozzle[0][i].coefficient = coefficients[i];
    return config;
}

std::string Shown(uint64_t raw)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(raw) / 4294967296.0);
    return text;
}

struct LateCase {
    const char* name;
    int kind;
    bool write;          // dspctl write --nozzle 3 --value 10.5; else dspctl read
    ExchangeType type;
    int64_t blockAddress;  // -1: any of the type
    int skip;            // matching exchanges that pass first (the read before a write's read-back)
    int timeoutMs;       // how long the tool waits for this reply
};

void PrintTo(const LateCase& c, std::ostream* os)
{
    *os << c.name;
}

class LateReplyTest : public DspctlCase, public ::testing::WithParamInterface<std::tuple<LateCase, int>> {
protected:
    std::vector<uint64_t> Coefficients()
    {
        std::vector<uint64_t> raw;
        for (int i = 0; i < 3; ++i)
            raw.push_back(simulator->WithController([i](sim::Controller& c) { return c.CoefficientRaw(0, i); }));
        return raw;
    }
};

// Whatever exchange comes late, and by however much: every row dspctl prints is its own or "???" (exit 2);
// nozzle 3 ends holding either what it held or exactly its own +5 %, nozzles 1 and 2 are untouched, and a
// journal line says "confirmed" only for the value the controller holds, computed from nozzle 3's own record.
TEST_P(LateReplyTest, NoRowTakesAnotherRowsReplyAndNothingWrongIsWritten)
{
    const LateCase& c = std::get<0>(GetParam());
    const int lateBy = std::get<1>(GetParam()) == 0 ? 1 : c.timeoutMs;
    Serve(DistinctController(c.kind));
    const std::vector<uint64_t> before = Coefficients();

    sim::Fault f{FaultKind::Late, c.timeoutMs + lateBy};
    f.on = sim::Mask(c.type);
    f.blockAddress = c.blockAddress;
    f.skip = c.skip;
    f.deaf = true;
    simulator->ScriptFault(f);

    if (!c.write) {
        const Outcome o = Run({"read"});
        for (int i = 0; i < 3; ++i) {
            // Without the identification or the main settings no row is printed at all.
            if (o.out.find("nozzle " + std::to_string(i + 1) + ":") == std::string::npos) {
                EXPECT_EQ(o.code, 2) << o.out;
                continue;
            }
            const std::string own = "nozzle " + std::to_string(i + 1) + ": * " + Shown(before[i]);
            const std::string unread = "nozzle " + std::to_string(i + 1) + ": ??? (not read)";
            const bool shownOwn = o.out.find(own) != std::string::npos;
            const bool shownUnread = o.out.find(unread) != std::string::npos;
            EXPECT_TRUE(shownOwn || shownUnread) << "row " << i + 1 << "\n" << o.out << o.err;
            if (shownUnread) {
                EXPECT_EQ(o.code, 2);
            }
        }
        EXPECT_TRUE(o.code == 0 || o.code == 2) << o.err;
        EXPECT_EQ(simulator->MalformedCount(), 0u);
        return;
    }

    // Kinds 0 and 1: the record the window computes from nozzle 3's own, +5 %.
    uint64_t expected = 0;
    if (c.kind != 2) {
        const Bytes own = simulator->ReadMemory(0, 0x1200, kNozzleRecordSize);
        uint8_t record[kNozzleRecordSize] = {};
        std::copy(own.begin(), own.end(), record);
        ASSERT_TRUE(ComputeCoefficient(record, 10.5));
        expected = RecordCoefficient(c.kind, record);
    }

    const Outcome o = Run({"write", "--nozzle", "3", "--value", "10.5"});
    const std::vector<uint64_t> after = Coefficients();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    if (c.kind == 2) {
        // Scaled once at most: 10.5 / 10 of its own coefficient, to the controller's rounding.
        const double ratio = static_cast<double>(after[2]) / static_cast<double>(before[2]);
        EXPECT_TRUE(after[2] == before[2] || (ratio > 1.0499 && ratio < 1.0501)) << ratio;
    } else {
        EXPECT_TRUE(after[2] == before[2] || after[2] == expected) << Shown(after[2]) << " " << Shown(expected);
    }

    const auto rows = windowtest::JournalRows(dir + "/dspcal-journal.csv");
    for (size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r][windowtest::kJournalNozzle], "3");
        EXPECT_EQ(rows[r][windowtest::kJournalOldCoefficient], Shown(before[2]));
        if (rows[r][windowtest::kJournalResult] == "confirmed") {
            EXPECT_EQ(rows[r][windowtest::kJournalNewCoefficient], Shown(after[2]));
            EXPECT_NE(after[2], before[2]);
        }
    }
    if (o.code == 0) {
        ASSERT_EQ(rows.size(), 2u) << o.err;
        EXPECT_EQ(rows[1][windowtest::kJournalResult], "confirmed");
    }
    // What went out was the master's own frames, whole.
    EXPECT_EQ(simulator->MalformedCount(), 0u);
}

// Reads wait 1000 ms, a block write's answer 3000 ms, a one-byte write's and the status block 300 ms.
const LateCase kLateCases[] = {
    {"read_ident", 1, false, ExchangeType::BlockRead, 0x24, 0, 1000},
    {"read_settings_length", 1, false, ExchangeType::BlockRead, 0x3100, 0, 1000},
    {"read_settings", 1, false, ExchangeType::BlockRead, 0x3101, 0, 1000},
    {"read_counter", 1, false, ExchangeType::BlockRead, 0x4000, 0, 1000},
    {"read_record_1", 1, false, ExchangeType::BlockRead, 0x1000, 0, 1000},
    {"read_record_2", 1, false, ExchangeType::BlockRead, 0x1100, 0, 1000},
    {"read_password_state", 1, false, ExchangeType::BlockRead, 0x5300, 0, 1000},
    {"read_k2_status", 2, false, ExchangeType::Status, -1, 0, 300},
    {"read_k2_record_1", 2, false, ExchangeType::BlockRead, 0x1000, 0, 1000},
    {"read_k2_password_state", 2, false, ExchangeType::BlockRead, 0x02, 0, 1000},
    {"write_record_2_read_first", 1, true, ExchangeType::BlockRead, 0x1100, 0, 1000},
    {"write_counter_read_first", 1, true, ExchangeType::BlockRead, 0x4000, 0, 1000},
    {"write_password", 1, true, ExchangeType::BlockWrite, 0x5302, 0, 3000},
    {"write_record", 1, true, ExchangeType::BlockWrite, 0x1200, 0, 3000},
    {"write_counter", 1, true, ExchangeType::BlockWrite, 0x4001, 0, 3000},
    {"write_commit", 1, true, ExchangeType::BlockWrite, 0x88FFFF, 0, 300},
    {"write_readback_record", 1, true, ExchangeType::BlockRead, 0x1200, 1, 1000},
    {"write_readback_counter", 1, true, ExchangeType::BlockRead, 0x4000, 1, 1000},
    {"write_k2_record_2_read_first", 2, true, ExchangeType::BlockRead, 0x1200, 0, 1000},
    {"write_k2_password", 2, true, ExchangeType::BlockWrite, 0x03, 0, 3000},
    {"write_k2_command", 2, true, ExchangeType::BlockWrite, 0x06, 0, 3000},
    {"write_k2_commit", 2, true, ExchangeType::BlockWrite, 0x88FFFF, 0, 300},
    {"write_k2_reread_record", 2, true, ExchangeType::BlockRead, 0x1400, 1, 1000},
};

INSTANTIATE_TEST_SUITE_P(EveryExchange, LateReplyTest,
                         ::testing::Combine(::testing::ValuesIn(kLateCases), ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<std::tuple<LateCase, int>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == 0 ? "_by_1ms" : "_by_a_whole_timeout");
                         });

}  // namespace
