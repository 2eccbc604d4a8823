// dspctl and the calibration report against the simulator on a pseudo-terminal: each end of `fill` in
// dspcal-fillings.csv, and `dspctl report` over what `write` and `fill` left in the working folder.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/fillings.h"
#include "settings/journal.h"
#include "dspctl_test_support.h"
#include "sim/sim.h"
#include "window_test_support.h"

namespace {

using namespace windowtest;
using namespace dspctltest;
namespace fs = std::filesystem;

// dspctl report run in the case's folder under a limit of the system's: a file size (a full disk, with
// SIGXFSZ ignored so that a write past it fails as on a full disk) or an address space.
Outcome RunLimited(const std::string& dir, const std::vector<std::string>& args, int resource, rlim_t limit)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(120);
        const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(121);
        signal(SIGXFSZ, SIG_IGN);
        const struct rlimit bound = {limit, limit};
        if (setrlimit(resource, &bound) != 0)
            _exit(122);
        std::vector<std::string> all = args;
        all.insert(all.begin(), Program());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(123);
    }
    return FinishIn(dir, pid);
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// Journal lines of one nozzle, a write a minute.
std::string ManyWrites(int count)
{
    std::string text = std::string(kJournalHeader) + "\n";
    for (int k = 0; k < count; ++k) {
        char line[160];
        std::snprintf(line, sizeof line, "2026-03-02T%02d:%02d:00+03:00,COM3,1,1,,2,1.000000,1.050000,%d,%d,,confirmed\n",
                      k / 60 % 24, k % 60, k, k + 1);
        text += line;
    }
    return text;
}

class DspctlReportTest : public DspctlCase {
protected:
    // Waits until nozzle i (side 0) of the simulated controller has delivered ml.
    void WaitForVolume(int i, uint32_t ml)
    {
        for (int k = 0; k < 1000 && simulator->NozzleState(0, i).volumeMl < ml; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::vector<std::vector<std::string>> Fillings() { return JournalRows(dir + "/" + kFillingsFileName); }
};

// Every way a `fill` ends is one line of the record: the controller's own end with the settled volume, an
// interrupted filling as stopped, a filling stopped because its volume stood still, a line gone silent.
TEST_F(DspctlReportTest, EachEndOfFillIsRecorded)
{
    Serve(SimulatedController(1));
    const Outcome done = Run({"fill", "--nozzle", "2"});
    ASSERT_EQ(done.code, 0) << done.err;

    sim::ControllerConfig slow = SimulatedController(1);
    slow.nozzle[0][0].flowMlPerSecond = 200;
    Serve(slow);
    pid_t pid = Spawn({"fill", "--nozzle", "1", "--json"});
    ASSERT_GT(pid, 0);
    WaitForVolume(0, 300);
    kill(pid, SIGINT);
    const Outcome interrupted = Finish(pid);
    EXPECT_EQ(interrupted.code, 130) << interrupted.err;

    sim::ControllerConfig still = SimulatedController(1);
    still.nozzle[0][2].flowMlPerSecond = 0;
    Serve(still);
    const Outcome stalled = Run({"fill", "--nozzle", "3", "--stall-seconds", "1", "--fulltank"});
    EXPECT_EQ(stalled.code, 2) << stalled.err;

    Serve(slow);
    pid = Spawn({"fill", "--nozzle", "1"});
    ASSERT_GT(pid, 0);
    WaitForVolume(0, 300);
    sim::Fault silent{sim::FaultKind::NoReply};
    silent.on = sim::Mask(sim::ExchangeType::PollOne);
    silent.times = -1;
    simulator->ScriptFault(silent);
    const uint32_t delivered = simulator->NozzleState(0, 0).volumeMl;
    const Outcome lost = Finish(pid);
    EXPECT_EQ(lost.code, 2) << lost.err;
    simulator->ClearFaults();

    const auto rows = Fillings();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "port", "address", "kind", "ident", "nozzle", "dose_ml",
                                                 "volume_ml", "end"}));
    const std::string stoppedAt = interrupted.out.substr(interrupted.out.find("\"volume_ml\":") + 12);
    const std::vector<std::vector<std::string>> want = {
        {"ttyUSB0", "1", "1", "", "2", "10000", "10000", "finished"},
        {"ttyUSB0", "1", "1", "", "1", "10000", stoppedAt.substr(0, stoppedAt.find(',')), "stopped"},
        {"ttyUSB0", "1", "1", "", "3", "500000", "0", "stalled"},
    };
    for (size_t k = 0; k < want.size(); ++k) {
        ASSERT_EQ(rows[k + 1].size(), 9u);
        long long seconds = 0;
        EXPECT_TRUE(ParseIsoLocalTime(rows[k + 1][0], &seconds)) << rows[k + 1][0];
        EXPECT_EQ(std::vector<std::string>(rows[k + 1].begin() + 1, rows[k + 1].end()), want[k]) << k;
    }
    EXPECT_NE(want[1][6], "0");
    ASSERT_EQ(rows[4].size(), 9u);
    EXPECT_EQ(rows[4][8], "no answer");
    // The last volume the controller reported before the silence.
    const unsigned long volume = std::stoul(rows[4][7]);
    EXPECT_GT(volume, 0u);
    EXPECT_LE(volume, delivered + 20);
    EXPECT_EQ(std::vector<std::string>(rows[4].begin() + 1, rows[4].begin() + 7),
              (std::vector<std::string>{"ttyUSB0", "1", "1", "", "1", "10000"}));
}

// A fillings record that cannot be written is told on stderr; the filling itself ends as it would.
TEST_F(DspctlReportTest, AnUnwritableRecordIsToldAndTheFillEndsAsEver)
{
    Serve(SimulatedController(1));
    fs::create_directories(dir + "/" + kFillingsFileName);
    const Outcome done = Run({"fill", "--nozzle", "1", "--json"});
    EXPECT_EQ(done.code, 0) << done.err;
    EXPECT_EQ(done.out, "{\"nozzle\":1,\"dose_ml\":10000,\"result\":\"finished\",\"volume_ml\":10000,"
                        "\"stop_acknowledged\":null}\n");
    EXPECT_NE(done.err.find("dspctl: Cannot write the test fillings record: dspcal-fillings.csv: Is a directory"),
              std::string::npos)
        << done.err;
}

// After `write` and `fill`, `report` makes one page of them: the nozzle's coefficient before and after, the
// filling's volume, the chart, the write the controller did not confirm in red; Russian where the working
// folder has the catalogue. It opens no port and writes nothing but the page.
TEST_F(DspctlReportTest, ReportShowsWhatWriteAndFillDid)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.password = 5173;
    config.nozzle[0][1].coefficient = 1.0;
    Serve(config);
    const Outcome fill = Run({"fill", "--nozzle", "2"});
    ASSERT_EQ(fill.code, 0) << fill.err;
    const Outcome write = Run({"write", "--nozzle", "2", "--value", "10.5"});
    ASSERT_EQ(write.code, 0) << write.err;
    sim::Fault drop;
    drop.kind = sim::FaultKind::Drop;
    drop.blockAddress = 0x1100;
    simulator->ScriptFault(drop);
    const Outcome unconfirmed = Run({"write", "--nozzle", "2", "--value", "11"});
    ASSERT_EQ(unconfirmed.code, 4) << unconfirmed.err;
    fs::remove(dir + "/port.out");
    const uint64_t exchanges = simulator->ExchangeCount();

    const Outcome report = Run({"report", "--out", "report.html"});
    ASSERT_EQ(report.code, 0) << report.err;
    EXPECT_EQ(report.out, "report.html: 1 controller(s), 1 nozzle(s) written, 2 write(s), 1 test filling(s)\n");
    EXPECT_NE(report.err.find("1 write(s) not confirmed"), std::string::npos) << report.err;
    EXPECT_EQ(simulator->ExchangeCount(), exchanges) << "nothing on the wire";
    EXPECT_FALSE(fs::exists(dir + "/port.out"));
    const std::string page = ReadFile(dir + "/report.html");
    EXPECT_NE(page.find("<h2>Controller ttyUSB0, address 1</h2>"), std::string::npos);
    EXPECT_NE(page.find("<h3>Nozzle 2</h3>"), std::string::npos);
    EXPECT_NE(page.find("<td>Test filling</td><td class=\"n\">10.00</td><td class=\"n\">10.00</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td>Write</td><td></td><td></td><td class=\"n\">1.000000</td><td class=\"n\">1.050000</td>"
                        "<td class=\"n\">10.500</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td class=\"n\">1.050000</td><td class=\"n\">1.050000</td><td class=\"n\">&#8212;</td>"),
              std::string::npos)
        << "the dropped write: the controller still holds what it had";
    EXPECT_NE(page.find("<td class=\"bad\">not confirmed</td>"), std::string::npos);
    EXPECT_NE(page.find("<svg class=\"chart\""), std::string::npos);
    EXPECT_EQ(page.find("Lines the report could not read"), std::string::npos);

    // The JSON summary, a controller that is not there, and the page in Russian.
    const Outcome json = Run({"report", "--out", "other.html", "--address", "2", "--json"});
    EXPECT_EQ(json.code, 0) << json.err;
    const std::string head = "{\"out\":\"other.html\",\"controllers\":0,\"nozzles_written\":0,\"writes\":0,"
                             "\"fillings\":0,\"not_confirmed\":0,\"unreadable_lines\":0,\"references\":0,\"passed\":0,"
                             "\"failed\":0,\"identity\":\"";
    EXPECT_EQ(json.out.substr(0, head.size()), head) << json.out;
    EXPECT_EQ(json.out.size(), head.size() + 16 + 3) << json.out;  // 16 hexadecimal digits, the quote, } and line end

    const char* binary = std::getenv("DSPCAL_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    fs::create_directories(dir + "/ru");
    fs::copy_file(std::string(binary) + "/app/ru/dspcal.mo", dir + "/ru/dspcal.mo");
    const Outcome russian = Run({"report", "--out", "ru.html", "--from", "2000-01-01"});
    EXPECT_EQ(russian.code, 0) << russian.err;
    const std::string ru = ReadFile(dir + "/ru.html");
    for (const char* text : {"Отчёт о калибровке", "Рукав 2", "Пробный налив", "<td class=\"bad\">не подтверждено</td>"})
        EXPECT_NE(ru.find(text), std::string::npos) << text;
}

// A journal line the report cannot read is listed with its line number, here and on stderr; the others
// are still on the page.
TEST_F(DspctlReportTest, ABrokenJournalLineIsListedWithItsNumber)
{
    std::ofstream(dir + "/" + kJournalFileName)
        << kJournalHeader << "\n"
        << "2026-03-02T09:20:30+03:00,ttyUSB0,1,1,,2,1.000000,1.050000,12,13,,confirmed\n"
        << "2026-03-02T09:21:00+03:00,ttyUSB0,1,1,,2,1.050000,<b>garbage</b>\n"
        << "2026-03-02T09:22:00+03:00,ttyUSB0,1,1,,2,1.050000,1.050000,13,13,,confirmed\n";
    const Outcome report = Run({"report", "--out", "r.html"});
    ASSERT_EQ(report.code, 0) << report.err;
    EXPECT_NE(report.err.find("dspctl: dspcal-journal.csv, line 3 could not be read (wrong number of fields)"),
              std::string::npos)
        << report.err;
    EXPECT_NE(report.err.find("dspcal-fillings.csv is not there"), std::string::npos) << report.err;
    const std::string page = ReadFile(dir + "/r.html");
    EXPECT_NE(page.find("<tr><td>dspcal-journal.csv</td><td class=\"n\">3</td><td>wrong number of fields</td>"
                        "<td class=\"raw\">2026-03-02T09:21:00+03:00,ttyUSB0,1,1,,2,1.050000,&lt;b&gt;garbage&lt;/b&gt;"
                        "</td></tr>"),
              std::string::npos);
    EXPECT_EQ(page.find("<b>garbage"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"n\">12 &#8594; 13</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"n\">13 &#8594; 13</td>"), std::string::npos);
}

// Wrong usage ends with exit 1 before anything is read; a page that cannot be written with exit 2.
TEST_F(DspctlReportTest, ReportUsageAndFailures)
{
    const std::vector<std::vector<std::string>> wrong = {
        {"report"},
        {"report", "--out"},
        {"report", "--out", "r.html", "--from", "2026-02-30"},
        {"report", "--out", "r.html", "--to", "yesterday"},
        {"report", "--out", "r.html", "--from", "2026-03-02", "--to", "2026-03-01"},
        {"report", "--out", "r.html", "--address", "100"},
        {"report", "--out", "r.html", "--journal"},
        {"read", "--journal", "j.csv"},
        {"scan", "--fillings", "f.csv"},
        {"scan", "--from", "2026-01-01"},
    };
    for (const auto& args : wrong) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.code, 1) << args.back() << ": " << o.err;
        EXPECT_NE(o.err.find("dspctl: "), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir + "/r.html"));

    // Other files named; a page into a folder that is not there.
    std::ofstream(dir + "/j.csv") << kJournalHeader << "\n"
                                  << "2026-03-02T09:20:30+03:00,COM3,1,1,,2,1.000000,1.050000,12,13,,confirmed\n";
    const Outcome named = Run({"report", "--out", "named.html", "--journal", "j.csv", "--fillings", "none.csv",
                               "--from", "2026-03-02", "--to", "2026-03-02"});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_NE(ReadFile(dir + "/named.html").find("COM3"), std::string::npos);
    const Outcome nowhere = Run({"report", "--out", "no/such/folder/r.html"});
    EXPECT_EQ(nowhere.code, 2) << nowhere.err;
    EXPECT_NE(nowhere.err.find("no/such/folder/r.html: No such file or directory"), std::string::npos) << nowhere.err;
}

// A page that cannot be written whole (the disk full under it) leaves the page made before as it was, with
// exit 2 and the reason; nothing of the new page stays beside it.
TEST_F(DspctlReportTest, APageThatDoesNotFitLeavesTheOldOne)
{
    std::ofstream(dir + "/" + kJournalFileName, std::ios::binary) << ManyWrites(300);
    const std::string old = "<html>the page of last month</html>\n";
    std::ofstream(dir + "/r.html", std::ios::binary) << old;
    const Outcome full = RunLimited(dir, {"report", "--out", "r.html"}, RLIMIT_FSIZE, 16384);
    EXPECT_EQ(full.code, 2) << full.err;
    EXPECT_NE(full.err.find("the report could not be made: r.html.tmp: File too large"), std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("r.html is as it was"), std::string::npos) << full.err;
    EXPECT_EQ(ReadFile(dir + "/r.html"), old);
    EXPECT_FALSE(fs::exists(dir + "/r.html.tmp"));

    const Outcome room = Run({"report", "--out", "r.html"});
    EXPECT_EQ(room.code, 0) << room.err;
    EXPECT_GT(ReadFile(dir + "/r.html").size(), 16384u);
    EXPECT_FALSE(fs::exists(dir + "/r.html.tmp"));
}

// A journal of tens of megabytes of nothing but damage, read within a small address space: the report ends
// with exit 0 (or 2 with the reason), never by a signal; the page lists the first lines and counts the rest.
TEST_F(DspctlReportTest, AHugeDamagedJournalCostsBoundedMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves its shadow memory in the address space the limit caps: the limit measures
    // dspctl's own memory only in the normal build.
    GTEST_SKIP() << "an address-space limit leaves AddressSanitizer no room";
#endif
    constexpr long kLines = 12000;
    {
        std::ofstream journal(dir + "/" + kJournalFileName, std::ios::binary);
        journal << kJournalHeader << "\n";
        const std::string damaged(5000, 'x');
        for (long k = 0; k < kLines; ++k)
            journal << damaged << "\n";
    }
    const Outcome o = RunLimited(dir, {"report", "--out", "r.html", "--json"}, RLIMIT_AS, 32u << 20);
    ASSERT_TRUE(o.code == 0 || o.code == 2) << "exit " << o.code << ": " << o.err.substr(0, 400);
    if (o.code == 2) {
        EXPECT_NE(o.err.find("the report could not be made: "), std::string::npos) << o.err.substr(0, 400);
        return;
    }
    EXPECT_NE(o.out.find("\"unreadable_lines\":" + std::to_string(kLines) + ","), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("and " + std::to_string(kLines - 20) + " more line(s) could not be read"), std::string::npos)
        << o.err.substr(0, 400);
    const std::string page = ReadFile(dir + "/r.html");
    EXPECT_NE(page.find(std::to_string(kLines) + " (listed at the end)"), std::string::npos);
    EXPECT_EQ(Count(page, "<td class=\"raw\">"), 20u);
    EXPECT_NE(page.find("and more lines that could not be read: " + std::to_string(kLines - 20)), std::string::npos);
}

}  // namespace
