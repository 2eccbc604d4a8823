// The report page as a real browser prints it: dspctl writes the page, headless Chromium prints it to PDF on
// A4, and the PDF's text must hold both coefficients of a write, a filling's volume and the "not confirmed"
// mark. Page 1 is kept as a PNG under the build folder (tests/report-artifacts/) for a look at it.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/fillings.h"
#include "settings/journal.h"

#include "shell_test_support.h"

namespace {

using namespace shelltest;

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One controller at a station as an engineer leaves it after a morning's work: test fillings and writes on
// two nozzles, one write the controller did not confirm, and one line a crash cut off.
void WriteStation(const std::string& dir)
{
    const std::time_t start = 1772431200;  // 2026-03-02 06:00 UTC
    std::string journal = std::string(kJournalHeader) + "\n";
    std::string fillings = std::string(kFillingsHeader) + "\n";
    auto filling = [&](int minute, int nozzle, uint32_t ml, FillingEnd end) {
        FillingRecord r;
        r.time = start + minute * 60;
        r.port = "ttyUSB0";
        r.address = 1;
        r.kind = 2;
        r.ident = "UTRK HIA-2.07 CNG";
        r.nozzle = nozzle;
        r.doseMl = 10000;
        r.volumeMl = ml;
        r.end = end;
        fillings += FillingLine(r);
    };
    auto write = [&](int minute, int nozzle, const char* before, const char* after, long counter,
                     const char* litres, JournalResult result) {
        JournalEntry e;
        e.time = start + minute * 60;
        e.port = "ttyUSB0";
        e.address = "1";
        e.kind = 2;
        e.ident = "UTRK HIA-2.07 CNG";
        e.nozzle = nozzle;
        e.oldCoefficient = before;
        e.newCoefficient = after;
        e.oldCounter = counter;
        e.newCounter = result == JournalResult::Confirmed ? counter + 1 : counter;
        e.measuredLitres = litres;
        e.result = result;
        journal += JournalLine(e);
    };
    filling(0, 1, 9520, FillingEnd::Finished);
    filling(6, 1, 9530, FillingEnd::Finished);
    write(9, 1, "1.000000", "1.050420", 27, "9.52", JournalResult::Confirmed);
    filling(14, 1, 10010, FillingEnd::Finished);
    filling(19, 1, 3270, FillingEnd::Stopped);
    filling(23, 1, 9990, FillingEnd::Finished);
    filling(31, 2, 10310, FillingEnd::Finished);
    write(35, 2, "0.987500", "0.987500", 14, "", JournalResult::NotConfirmed);
    filling(41, 2, 10290, FillingEnd::Finished);
    filling(47, 2, 4100, FillingEnd::NoAnswer);
    write(52, 2, "0.987500", "0.957875", 14, "", JournalResult::Confirmed);
    filling(58, 2, 10000, FillingEnd::Finished);
    journal += "2026-03-02T10:05:00+03:00,ttyUSB0,1,2,UTRK HIA-2.07 CNG,2,0.9578";
    std::ofstream(dir + "/" + kJournalFileName, std::ios::binary) << journal;
    std::ofstream(dir + "/" + kFillingsFileName, std::ios::binary) << fillings;
}

TEST(ReportBrowserTest, ChromiumPrintsTheReportOnA4)
{
    for (const char* program : {"chromium", "pdftotext", "pdftoppm", "pdfinfo", "timeout"}) {
        if (!Installed(program))
            GTEST_SKIP() << program << " is not installed (scripts/deps.sh installs it)";
    }
    const char* binary = std::getenv("DSPCAL_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const std::string dir = fs::absolute("browser-report").string();
    fs::remove_all(dir);
    fs::create_directories(dir + "/profile");
    WriteStation(dir);

    const std::string page = dir + "/report.html";
    ASSERT_EQ(Shell("cd " + Quoted(dir) + " && " + Quoted(std::string(binary) + "/ctl/dspctl") +
                    " report --out report.html >out.txt 2>err.txt"),
                0)
        << ReadFile(dir + "/err.txt");

    // As root Chromium needs --no-sandbox; a profile of its own, and a time limit should it hang.
    const std::string pdf = dir + "/report.pdf";
    const int printed = Shell("timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                              "--user-data-dir=" + Quoted(dir + "/profile") + " --no-pdf-header-footer "
                              "--print-to-pdf=" + Quoted(pdf) + " " + Quoted("file://" + page) + " >" +
                              Quoted(dir + "/chromium.txt") + " 2>&1");
    ASSERT_EQ(printed, 0) << ReadFile(dir + "/chromium.txt");
    ASSERT_TRUE(fs::exists(pdf));
    ASSERT_EQ(Shell("timeout 60 pdftotext -layout " + Quoted(pdf) + " " + Quoted(dir + "/report.txt")), 0);
    const std::string text = ReadFile(dir + "/report.txt");
    for (const char* shown : {"Calibration report", "1.000000", "1.050420", "9.52", "10.01", "3.27",
                              "not confirmed", "0.957875", "Lines the report could not read"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    // On A4, as poppler names the size.
    ASSERT_EQ(Shell("pdfinfo " + Quoted(pdf) + " >" + Quoted(dir + "/info.txt") + " 2>&1"), 0);
    EXPECT_NE(ReadFile(dir + "/info.txt").find(" pts (A4)"), std::string::npos)
        << ReadFile(dir + "/info.txt");

    const std::string artifacts = std::string(binary) + "/tests/report-artifacts";
    fs::create_directories(artifacts);
    ASSERT_EQ(Shell("timeout 60 pdftoppm -png -r 60 -f 1 -l 1 -singlefile " + Quoted(pdf) + " " +
                    Quoted(artifacts + "/report-page1")),
              0);
    EXPECT_TRUE(fs::exists(artifacts + "/report-page1.png"));
    fs::remove_all(dir + "/profile");
}

}  // namespace
