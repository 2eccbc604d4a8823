// Verification with dspctl against the simulator on a pseudo-terminal: test fillings that end at a known
// volume, the reference standard's readings taken for them (opening no port), the refusals and exit codes,
// the write whose value comes from the as-found references, and the report Chromium prints, as found, as left
// and the verdict on it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dspctl_test_support.h"
#include "settings/counters.h"
#include "settings/fillings.h"
#include "settings/journal.h"
#include "settings/references.h"
#include "sim/sim.h"
#include "window_test_support.h"

#include "shell_test_support.h"

namespace {

using namespace shelltest;

using namespace windowtest;
using namespace dspctltest;
namespace fs = std::filesystem;

std::string Today(int daysFromNow)
{
    const std::time_t t = std::time(nullptr) + daysFromNow * 86400L;
    return IsoLocalTime(t).substr(0, 10);
}

class DspctlVerificationTest : public DspctlCase {
protected:
    void SetUp() override
    {
        DspctlCase::SetUp();
        sim::ControllerConfig config = SimulatedController(1);
        config.password = 5173;
        config.nozzle[0][1].coefficient = 1.0;
        Serve(config);
    }

    // A 10-litre test filling of nozzle that ends finished at 10.00 l.
    void Fill(int nozzle)
    {
        // A filling is known by its time stamp, to the second, and is as found or as left by its time against
        // the writes': the next one ends in a later second than the last filling and the last write, as any
        // real one does.
        for (const char* record : {kFillingsFileName, kJournalFileName}) {
            const auto rows = JournalRows(dir + "/" + record);
            if (rows.size() < 2)
                continue;
            const std::string last = rows.back()[0];
            while (IsoLocalTime(std::time(nullptr)) == last)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const Outcome fill = Run({"fill", "--nozzle", std::to_string(nozzle), "--json"});
        ASSERT_EQ(fill.code, 0) << fill.err;
        ASSERT_NE(fill.out.find("\"result\":\"finished\",\"volume_ml\":10000"), std::string::npos) << fill.out;
    }

    std::vector<std::vector<std::string>> References() { return JournalRows(dir + "/" + kReferencesFileName); }
};

// Each refusal is exit 1 and writes nothing; no reading ever opens the port.
TEST_F(DspctlVerificationTest, ReadingsAreRefusedWithExitOne)
{
    struct Case {
        std::vector<std::string> args;
        const char* said;
    } const before[] = {
        {{"reference", "--nozzle", "2", "--litres", "9.85"}, "nozzle 2 has no finished test filling"},
        {{"reference", "--nozzle", "2"}, "reference needs --litres X"},
        {{"reference", "--litres", "9.85"}, "reference needs --nozzle N"},
        {{"read", "--litres", "9.85"}, "--litres belongs to reference"},
        {{"reference", "--nozzle", "2", "--litres", "9.85", "--mpe", "0"}, "--mpe needs a permitted error"},
        {{"reference", "--nozzle", "2", "--litres", "9.85", "--mpe", "1.555"}, "--mpe needs a permitted error"},
        {{"standard", "--name", "S"}, "standard needs all of --name, --serial, --certificate and --valid-until"},
        {{"standard", "--name", "S", "--serial", "1", "--certificate", "C", "--valid-until", "2026-02-30"},
         "--valid-until needs a date YYYY-MM-DD"},
        {{"read", "--from-references"}, "--from-references belongs to write"},
        {{"write", "--nozzle", "2", "--value", "10", "--from-references"}, "write needs one of"},
    };
    const uint64_t exchanges = simulator->ExchangeCount();
    for (const Case& c : before) {
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, 1) << c.said;
        EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(dir + "/" + kReferencesFileName));

    Fill(2);
    const uint64_t filled = simulator->ExchangeCount();
    for (const char* bad : {"1e1", "-9.85", "9.85 l", "0", "0x10", "9.85.1", ""}) {
        const Outcome o = Run({"reference", "--nozzle", "2", "--litres", bad});
        EXPECT_EQ(o.code, 1) << bad;
        EXPECT_NE(o.err.find("Wrong value entered"), std::string::npos) << o.err;
    }
    // A certificate that has expired is named with its date; one valid today is taken.
    const std::string yesterday = Today(-1);
    ASSERT_EQ(Run({"standard", "--name", "Scale 60", "--serial", "S-1", "--certificate", "C-9", "--valid-until",
                   yesterday}).code, 0);
    const Outcome expired = Run({"reference", "--nozzle", "2", "--litres", "9.85"});
    EXPECT_EQ(expired.code, 1);
    EXPECT_NE(expired.err.find("expired on " + yesterday), std::string::npos) << expired.err;
    EXPECT_FALSE(fs::exists(dir + "/" + kReferencesFileName));
    ASSERT_EQ(Run({"standard", "--name", "Scale 60", "--serial", "S-1", "--certificate", "C-9", "--valid-until",
                   Today(0)}).code, 0);
    EXPECT_EQ(Run({"reference", "--nozzle", "2", "--litres", "10"}).code, 0);
    // One reading a filling: a second is refused, whatever its value; a port or address the filling has not,
    // and a nozzle without a filling, have no filling.
    const Outcome second = Run({"reference", "--nozzle", "2", "--litres", "9.99"});
    EXPECT_EQ(second.code, 1);
    EXPECT_NE(second.err.find("has its reference already; a correction is a new test filling"), std::string::npos)
        << second.err;
    EXPECT_EQ(Run({"reference", "--nozzle", "2", "--litres", "9.99", "--address", "2"}).code, 1);
    EXPECT_EQ(Run({"reference", "--nozzle", "2", "--litres", "9.99", "--port", "ttyUSB1"}).code, 1);
    EXPECT_EQ(Run({"reference", "--nozzle", "3", "--litres", "9.99"}).code, 1);
    EXPECT_EQ(References().size(), 2u) << "the header and one reading";
    EXPECT_EQ(simulator->ExchangeCount(), filled) << "no reading sends anything";
    EXPECT_GT(filled, exchanges);
}

// As found, the adjustment from their references, as left: the error as a signed percentage with exit 6
// outside the permitted error, the write taking 10 x mean(reference / indicated), and the report's verdict.
TEST_F(DspctlVerificationTest, AsFoundAdjustAsLeftAndTheReport)
{
    ASSERT_EQ(Run({"standard", "--name", "Scale 60", "--serial", "S-1", "--certificate", "C-9", "--valid-until",
                   "2099-12-31", "--engineer", "I. Petrov"}).code, 0);
    const Outcome shown = Run({"standard", "--json"});
    EXPECT_EQ(shown.out, "{\"name\":\"Scale 60\",\"serial\":\"S-1\",\"certificate\":\"C-9\",\"valid_until\":"
                         "\"2099-12-31\",\"engineer\":\"I. Petrov\",\"mpe_percent\":1.50}\n");
    // No reading yet: nothing to adjust from, and nothing is sent.
    Fill(2);
    const uint64_t exchanges = simulator->ExchangeCount();
    const Outcome none = Run({"write", "--nozzle", "2", "--from-references"});
    EXPECT_EQ(none.code, 1);
    EXPECT_NE(none.err.find("no finished test filling with a reference since its last confirmed write"),
              std::string::npos) << none.err;
    EXPECT_FALSE(fs::exists(dir + "/" + kJournalFileName));

    // 10.00 l indicated, 9.85 l by the standard: +1.52 %, outside 1.5 %.
    const Outcome outside = Run({"reference", "--nozzle", "2", "--litres", "9,85"});
    EXPECT_EQ(outside.code, 6) << outside.err;
    EXPECT_NE(outside.out.find("indicated 10.000 l, reference 9.850 l, error +1.52 % (permitted 1.50 %): outside"),
              std::string::npos) << outside.out;
    EXPECT_GE(simulator->ExchangeCount(), exchanges);
    Fill(2);
    // Within 2 % for this command only.
    const Outcome within = Run({"reference", "--nozzle", "2", "--litres", "9.87", "--mpe", "2", "--json"});
    EXPECT_EQ(within.code, 0) << within.err;
    EXPECT_NE(within.out.find("\"volume_ml\":10000,\"reference_ml\":9870,\"error_percent\":1.32,\"mpe_percent\":2.00,"
                              "\"verdict\":\"within\"}"),
              std::string::npos) << within.out;

    // 10 x (0.985 + 0.987) / 2 = 9.860: the coefficient goes from 1.0 to 0.986.
    const Outcome write = Run({"write", "--nozzle", "2", "--from-references", "--json"});
    ASSERT_EQ(write.code, 0) << write.err;
    EXPECT_NE(write.err.find("value 9.860 from 2 test filling(s) with a reference"), std::string::npos) << write.err;
    const auto journal = JournalRows(dir + "/" + kJournalFileName);
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1][6], "1.000000");
    EXPECT_EQ(journal[1][7], "0.986000");
    EXPECT_EQ(journal[1][10], "") << "the journal's line is as any typed value's";
    EXPECT_EQ(journal[1][11], "confirmed");
    auto rows = References();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][1], "adjustment");
    EXPECT_EQ(rows[3][5], rows[1][5]) << "from the first reading";
    EXPECT_EQ(rows[3][11], rows[2][5]) << "to the last";
    EXPECT_EQ(rows[3][12], "2");
    EXPECT_EQ(rows[3][13], "9.860");

    // As left: within; the confirmed write leaves nothing to adjust from until a new reading.
    Fill(2);
    EXPECT_EQ(Run({"reference", "--nozzle", "2", "--litres", "10.05"}).code, 0);
    const Outcome report = Run({"report", "--out", "report.html", "--json"});
    ASSERT_EQ(report.code, 0) << report.err;
    EXPECT_NE(report.out.find("\"references\":3,\"passed\":1,\"failed\":0,\"identity\":\""), std::string::npos)
        << report.out;
    const std::string page = ReadFile(dir + "/report.html");
    EXPECT_NE(page.find("<td class=\"n\">9.850</td><td class=\"n\">+1.52</td><td class=\"bad\">outside</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"n\">10.050</td><td class=\"n\">-0.50</td><td>within</td>"), std::string::npos);
    EXPECT_NE(page.find("= 9.860."), std::string::npos);
    EXPECT_NE(page.find("Verdict: <span class=\"good\">pass</span>"), std::string::npos);
    // At 0.4 % the as-left reading fails, and the report says so.
    const Outcome strict = Run({"report", "--out", "strict.html", "--mpe", "0.4"});
    ASSERT_EQ(strict.code, 0) << strict.err;
    EXPECT_NE(strict.out.find("0 nozzle(s) pass, 1 fail"), std::string::npos) << strict.out;
    EXPECT_NE(ReadFile(dir + "/strict.html").find("Verdict: <span class=\"bad\">fail</span>"), std::string::npos);

    for (const char* program : {"chromium", "pdftotext", "timeout"})
        if (!Installed(program))
            GTEST_SKIP() << program << " is not installed (scripts/deps.sh installs it)";
    const std::string pdf = dir + "/report.pdf";
    ASSERT_EQ(Shell("timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                    Quoted(dir + "/profile") + " --no-pdf-header-footer --print-to-pdf=" + Quoted(pdf) + " " +
                    Quoted("file://" + dir + "/report.html") + " >" + Quoted(dir + "/chromium.txt") + " 2>&1"),
              0)
        << ReadFile(dir + "/chromium.txt");
    ASSERT_EQ(Shell("timeout 60 pdftotext -layout " + Quoted(pdf) + " " + Quoted(dir + "/report.txt")), 0);
    const std::string text = ReadFile(dir + "/report.txt");
    const size_t at = report.out.find("\"identity\":\"") + 12;
    const std::string identity = report.out.substr(at, 16);
    for (const std::string& shown : {std::string("As found"), std::string("As left"), std::string("Adjustment"),
                                    std::string("+1.52"), std::string("outside"), std::string("-0.50"),
                                    std::string("pass"), std::string("±1.50 %"), std::string("Scale 60"),
                                    std::string("S-1"), std::string("C-9"), std::string("2099-12-31"),
                                    std::string("I. Petrov"), std::string("Report " + identity),
                                    std::string("page 1 of "), std::string("End of report.")})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    fs::remove_all(dir + "/profile");
}

// A reading with no standard kept is taken, and the report says the standard was not given; in Russian where
// the working folder has the catalogue.
TEST_F(DspctlVerificationTest, WithoutAStandardTheReportSaysSoInItsLanguage)
{
    Fill(1);
    const Outcome taken = Run({"reference", "--nozzle", "1", "--litres", "10.01"});
    EXPECT_EQ(taken.code, 0) << taken.err;
    EXPECT_NE(taken.err.find("no reference standard is kept in this folder"), std::string::npos) << taken.err;
    EXPECT_NE(taken.out.find("error -0.10 % (permitted 1.50 %): within"), std::string::npos) << taken.out;
    ASSERT_EQ(Run({"report", "--out", "en.html"}).code, 0);
    const std::string en = ReadFile(dir + "/en.html");
    EXPECT_NE(en.find("<tr><th>Reference standard</th><td>not given</td></tr>"), std::string::npos);
    EXPECT_NE(en.find("Verdict: <span class=\"good\">pass</span>"), std::string::npos) << "nothing adjusted: as found";
    const char* binary = std::getenv("DSPCAL_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    fs::create_directories(dir + "/ru");
    fs::copy_file(std::string(binary) + "/app/ru/dspcal.mo", dir + "/ru/dspcal.mo");
    ASSERT_EQ(Run({"report", "--out", "ru.html"}).code, 0);
    const std::string ru = ReadFile(dir + "/ru.html");
    for (const char* text : {"До регулировки", "После регулировки", "годен", "Эталон", "не указан"})
        EXPECT_NE(ru.find(text), std::string::npos) << text;
}

// The counter for the seal is the controller's common counter as read back after the write, kept in the
// counters record (the journal keeps the nozzle record's counter), and the report shows it; without that
// record it is not known.
TEST_F(DspctlVerificationTest, TheSealCounterIsTheCommonCounterReadBack)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        for (const char* file : {kJournalFileName, kCountersFileName, "report.html"})
            fs::remove(dir + "/" + file);
        sim::ControllerConfig config = SimulatedController(kind);
        config.password = 5173;
        config.commonCounter[0] = 4660;
        Serve(config);
        const Outcome write = Run({"write", "--nozzle", "1", "--value", "10.1"});
        ASSERT_EQ(write.code, 0) << write.err;
        const std::vector<uint8_t> held = simulator->ReadMemory(0, 0x4000, 6);
        const unsigned counter = held[1] | (held[2] << 8);
        EXPECT_EQ(counter, 4661u) << "one write, one step";
        const auto journal = JournalRows(dir + "/" + kJournalFileName);
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_NE(journal[1][9], std::to_string(counter)) << "the journal keeps the nozzle's own counter";

        const auto rows = JournalRows(dir + "/" + kCountersFileName);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "port", "address", "kind", "ident", "common_counter",
                                                     "counter_date", "read_back"}));
        EXPECT_GE(rows[1][0], journal[1][0]) << "after the journal's line";
        EXPECT_EQ(rows[1][1], "ttyUSB0");
        EXPECT_EQ(rows[1][2], "1");
        EXPECT_EQ(rows[1][3], std::to_string(kind));
        EXPECT_EQ(rows[1][4], journal[1][4]);
        EXPECT_EQ(rows[1][5], "4661");
        char date[16];
        std::snprintf(date, sizeof date, "%02d.%02d.%02d", held[3], held[4], held[5]);
        EXPECT_EQ(rows[1][6], date);
        EXPECT_EQ(rows[1][6], TodayText());
        EXPECT_EQ(rows[1][7], "yes");

        ASSERT_EQ(Run({"report", "--out", "report.html"}).code, 0);
        const std::string page = ReadFile(dir + "/report.html");
        const std::string seal = "<tr><th>Counter after the last write, for the seal</th><td>";
        EXPECT_NE(page.find(seal + "4661, controller&#39;s date " + TodayText() + " ("), std::string::npos) << page;
        // Without the counters record the journal alone does not tell it.
        fs::remove(dir + "/" + kCountersFileName);
        ASSERT_EQ(Run({"report", "--out", "report.html"}).code, 0);
        EXPECT_NE(ReadFile(dir + "/report.html").find(seal + "not known</td>"), std::string::npos);
    }
}

}  // namespace
