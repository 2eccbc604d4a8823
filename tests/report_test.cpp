// The calibration report from its files: the bounded CSV reader, what the report takes from the journal and
// the fillings record and in which order, every line it cannot read listed with its number, and the page:
// self-contained, escaped, printable, in the catalogue's language.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/csv.h"
#include "settings/fillings.h"
#include "settings/journal.h"
#include "settings/report.h"
#include "support/catalogue.h"

namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

size_t Count(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++n;
    return n;
}

// Each case in a folder of its own: the cases of one binary run side by side under ctest.
class ReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::absolute(std::string("report-") + ::testing::UnitTest::GetInstance()->current_test_info()->name())
                  .string();
        fs::remove_all(dir);
        fs::create_directories(dir);
        request.journalPath = dir + "/" + kJournalFileName;
        request.fillingsPath = dir + "/" + kFillingsFileName;
        FreeCatalogue();
    }
    void TearDown() override
    {
        FreeCatalogue();
        fs::remove_all(dir);
    }

    std::string dir;
    ReportRequest request;
};

const std::string kTime1 = "2026-03-02T09:15:00+03:00";
const std::string kTime2 = "2026-03-02T09:20:30+03:00";
const std::string kTime3 = "2026-03-05T16:00:00+03:00";

std::string Journal(const std::vector<std::string>& lines)
{
    std::string text = std::string(kJournalHeader) + "\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string Fillings(const std::vector<std::string>& lines)
{
    std::string text = std::string(kFillingsHeader) + "\n";
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

TEST(CsvTest, SplitsLinesAsRfc4180QuotesThem)
{
    struct Case {
        std::string line;
        CsvSplit result;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"a,b,c", CsvSplit::Done, {"a", "b", "c"}},
        {"", CsvSplit::Done, {""}},
        {",,", CsvSplit::Done, {"", "", ""}},
        {"\"a,b\",c", CsvSplit::Done, {"a,b", "c"}},
        {"\"say \"\"hi\"\"\",x", CsvSplit::Done, {"say \"hi\"", "x"}},
        {"\"\",\"\"", CsvSplit::Done, {"", ""}},
        {"x,\"tail\"", CsvSplit::Done, {"x", "tail"}},
        {"\"open,field", CsvSplit::QuoteOutOfPlace, {}},
        {"\"closed\"after,x", CsvSplit::QuoteOutOfPlace, {}},
        {"in\"side,x", CsvSplit::QuoteOutOfPlace, {}},
        {std::string(kCsvFieldLimit, ','), CsvSplit::TooManyFields, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> fields;
        EXPECT_EQ(SplitCsvLine(c.line, &fields), c.result);
        if (c.result == CsvSplit::Done) {
            EXPECT_EQ(fields, c.fields);
        }
    }
    // What the writer quotes, the reader takes back whole.
    const std::vector<std::string> awkward = {"a,b", "\"q\"", "", "plain"};
    std::string line = CsvLine(awkward);
    line.pop_back();
    std::vector<std::string> back;
    EXPECT_EQ(SplitCsvLine(line, &back), CsvSplit::Done);
    EXPECT_EQ(back, awkward);
}

TEST_F(ReportTest, TheReaderNumbersLinesAndKeepsWithinItsBounds)
{
    const std::string path = dir + "/lines.csv";
    const std::string longLine(kCsvLineLimit + 100, 'x');
    // CRLF ends as well as LF; a line exactly at the limit (its LF counted) is taken; a longer one is cut and
    // its rest skipped; a last line without its end counts.
    const std::string atLimit(kCsvLineLimit - 1, 'y');
    WriteText(path, "one\r\ntwo\n\n" + atLimit + "\n" + longLine + "\nlast");
    CsvLineReader reader;
    bool missing = true;
    std::string reason;
    ASSERT_TRUE(reader.Open(path, &missing, &reason)) << reason;
    EXPECT_FALSE(missing);
    struct Want {
        CsvRead read;
        std::string line;
    };
    const Want wants[] = {{CsvRead::Line, "one"},   {CsvRead::Line, "two"},
                          {CsvRead::Line, ""},      {CsvRead::Line, atLimit},
                          {CsvRead::TooLong, longLine.substr(0, kCsvLineLimit - 1)},
                          {CsvRead::Line, "last"}};
    long number = 0;
    std::string line;
    for (size_t k = 0; k < sizeof wants / sizeof wants[0]; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(reader.Next(&line, &number, &reason), wants[k].read);
        EXPECT_EQ(line, wants[k].line);
        EXPECT_EQ(number, static_cast<long>(k + 1));
    }
    EXPECT_EQ(reader.Next(&line, &number, &reason), CsvRead::End);
    EXPECT_EQ(reader.Next(&line, &number, &reason), CsvRead::End);

    CsvLineReader none;
    EXPECT_FALSE(none.Open(dir + "/absent.csv", &missing, &reason));
    EXPECT_TRUE(missing);
    CsvLineReader folder;
    fs::create_directories(dir + "/folder.csv");
    // A folder opens on some systems and then fails to read; either way it is no missing file.
    if (folder.Open(dir + "/folder.csv", &missing, &reason)) {
        EXPECT_EQ(folder.Next(&line, &number, &reason), CsvRead::Error);
    } else {
        EXPECT_FALSE(missing);
    }
}

// Both files read back into events by controller and nozzle, in time order across the two files; lines out
// of the period or of another address are left out, and the counts are those of the events taken.
TEST_F(ReportTest, EventsAreGatheredByControllerAndNozzleInTimeOrder)
{
    WriteText(request.journalPath,
              Journal({kTime2 + ",ttyUSB0,1,1,,2,1.000000,1.050000,12,13,9.52,confirmed",
                       kTime3 + ",ttyUSB0,1,1,,2,1.050000,1.050000,13,13,,not confirmed",
                       "2026-02-27T10:00:00+03:00,ttyUSB0,1,1,,2,1.000000,1.000000,11,12,,confirmed",
                       kTime1 + ",COM3,1F,2,HIA-2000,1,1.000000,,7,,,failed"}));
    WriteText(request.fillingsPath,
              Fillings({kTime1 + ",ttyUSB0,1,1,,2,10000,9520,finished",
                        // The same second as the write that took its litres: the filling comes first.
                        kTime2 + ",ttyUSB0,1,1,,2,10000,9990,stopped",
                        "2026-03-02T06:18:00Z+00:00,ttyUSB0,1,1,,2,10000,9990,stopped"}));
    request.from = "2026-03-01";
    ReportData data;
    std::string reason;
    ASSERT_TRUE(ReadReport(request, &data, &reason)) << reason;
    EXPECT_TRUE(data.journal.found);
    EXPECT_EQ(data.journal.lines, 5);
    EXPECT_EQ(data.fillings.lines, 4);
    ASSERT_EQ(data.controllers.size(), 2u);
    // Sorted by port: COM3 first.
    const ReportController& com = data.controllers[0];
    EXPECT_EQ(com.port, "COM3");
    EXPECT_EQ(com.address, 0x1F);
    EXPECT_EQ(com.kind, 2);
    EXPECT_EQ(com.idents, std::vector<std::string>{"HIA-2000"});
    ASSERT_EQ(com.nozzles.size(), 1u);
    EXPECT_FALSE(com.nozzles[0].events[0].newKnown);
    const ReportController& usb = data.controllers[1];
    ASSERT_EQ(usb.nozzles.size(), 1u);
    EXPECT_EQ(usb.nozzles[0].nozzle, 2);
    const std::vector<ReportEvent>& e = usb.nozzles[0].events;
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].kind, ReportEventKind::Filling);
    EXPECT_EQ(e[0].volumeMl, 9520u);
    EXPECT_EQ(e[1].kind, ReportEventKind::Filling);
    EXPECT_EQ(e[1].end, FillingEnd::Stopped);
    EXPECT_EQ(e[2].kind, ReportEventKind::Write);
    EXPECT_EQ(e[2].oldMicro, 1000000);
    EXPECT_EQ(e[2].newMicro, 1050000);
    EXPECT_EQ(e[2].measuredLitres, "9.52");
    EXPECT_EQ(e[3].result, JournalResult::NotConfirmed);
    EXPECT_EQ(e[3].line, 3);
    EXPECT_EQ(data.writeCount, 3);
    EXPECT_EQ(data.fillingCount, 2);
    EXPECT_EQ(data.nozzlesWritten, 2);
    EXPECT_EQ(data.notConfirmed, 1);
    EXPECT_EQ(data.firstDate, "2026-03-02");
    EXPECT_EQ(data.lastDate, "2026-03-05");
    // The fillings line with a malformed time is no event, and is listed.
    ASSERT_EQ(data.unread.size(), 1u);
    EXPECT_EQ(data.unread[0].line, 4);

    request.to = "2026-03-04";
    request.address = 0x1F;
    ASSERT_TRUE(ReadReport(request, &data, &reason)) << reason;
    ASSERT_EQ(data.controllers.size(), 1u);
    EXPECT_EQ(data.controllers[0].port, "COM3");
    EXPECT_EQ(data.writeCount, 1);
    EXPECT_EQ(data.notConfirmed, 0);
}

// Every line the report cannot read is listed at the end of the page with its file, its line number and why,
// and none is dropped silently; the readable lines around it are still taken.
TEST_F(ReportTest, LinesThatCannotBeReadAreListedWithTheirNumbers)
{
    const std::string good = kTime1 + ",ttyUSB0,1,1,,1,1.000000,1.050000,1,2,,confirmed";
    struct Case {
        std::string line;
        const char* why;
        const char* column;
    };
    const Case cases[] = {
        {"2026-03-02T09:15:00+03:00,ttyUSB0,1,1,,1,1.000000", "wrong number of fields", ""},
        {"", "wrong number of fields", ""},
        {"yesterday,ttyUSB0,1,1,,1,1.000000,1.050000,1,2,,confirmed", "unreadable field", "time"},
        {"2026-02-30T09:15:00+03:00,ttyUSB0,1,1,,1,1.000000,1.050000,1,2,,confirmed", "unreadable field", "time"},
        {kTime1 + ",ttyUSB0,100,1,,1,1.000000,1.050000,1,2,,confirmed", "unreadable field", "address"},
        {kTime1 + ",ttyUSB0,1,3,,1,1.000000,1.050000,1,2,,confirmed", "unreadable field", "kind"},
        {kTime1 + ",ttyUSB0,1,1,,9,1.000000,1.050000,1,2,,confirmed", "unreadable field", "nozzle"},
        {kTime1 + ",ttyUSB0,1,1,,1,1.0x,1.050000,1,2,,confirmed", "unreadable field", "old_coefficient"},
        {kTime1 + ",ttyUSB0,1,1,,1,1.000000,-1,1,2,,confirmed", "unreadable field", "new_coefficient"},
        {kTime1 + ",ttyUSB0,1,1,,1,1.000000,1.050000,one,2,,confirmed", "unreadable field", "old_counter"},
        {kTime1 + ",ttyUSB0,1,1,,1,1.000000,1.050000,1,2,9.5,confirmed", "unreadable field", "measured_litres"},
        {kTime1 + ",ttyUSB0,1,1,,1,1.000000,1.050000,1,2,,ok", "unreadable field", "result"},
        {kTime1 + ",\"ttyUSB0,1,1,,1,1.000000,1.050000,1,2,,confirmed", "quotes out of place", ""},
        {kTime1 + "," + std::string(kCsvLineLimit, 'p') + ",1,1,,1,1.000000,1.050000,1,2,,confirmed", "too long", ""},
    };
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        lines.push_back(good);
        lines.push_back(c.line);
    }
    // A last line that a crash cut off, without its end.
    std::string text = Journal(lines) + kTime3 + ",ttyUSB0,1,1,,1,1.0";
    WriteText(request.journalPath, text);
    WriteText(request.fillingsPath, Fillings({kTime1 + ",ttyUSB0,1,1,,1,10000,9990,finished",
                                              kTime1 + ",ttyUSB0,1,1,,1,10000,9990,done",
                                              kTime1 + ",ttyUSB0,1,1,,1,0,9990,finished"}));
    ReportData data;
    std::string reason;
    ASSERT_TRUE(ReadReport(request, &data, &reason)) << reason;
    const size_t n = sizeof cases / sizeof cases[0];
    ASSERT_EQ(data.unread.size(), n + 1 + 2);
    for (size_t k = 0; k < n; ++k) {
        SCOPED_TRACE(cases[k].line.substr(0, 80));
        const ReportUnreadLine& u = data.unread[k];
        EXPECT_EQ(u.file, request.journalPath);
        EXPECT_EQ(u.line, static_cast<long>(3 + 2 * k));  // the header, then a good line before each
        EXPECT_STREQ(u.why, cases[k].why);
        EXPECT_EQ(u.column, cases[k].column);
    }
    EXPECT_EQ(data.unread[n].line, static_cast<long>(2 + 2 * n));
    EXPECT_EQ(data.unread[n + 1].file, request.fillingsPath);
    EXPECT_EQ(data.unread[n + 1].line, 3);
    EXPECT_EQ(data.unread[n + 1].column, "end");
    EXPECT_EQ(data.unread[n + 2].line, 4);
    EXPECT_EQ(data.unread[n + 2].column, "dose_ml");
    EXPECT_EQ(data.writeCount, static_cast<int>(n));
    EXPECT_EQ(data.fillingCount, 1);

    // On the page: a section at the end, a row per line with its number, the line's text escaped.
    const std::string page = ReportPage(request, data);
    const size_t section = page.find("Lines the report could not read");
    ASSERT_NE(section, std::string::npos);
    EXPECT_GT(section, page.rfind("<h3>"));
    EXPECT_EQ(Count(page.substr(section), "<td class=\"raw\">"), n + 3);
    EXPECT_NE(page.find("<td class=\"n\">3</td><td>wrong number of fields</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"n\">7</td><td>unreadable field: time</td><td class=\"raw\">yesterday,"),
              std::string::npos);
    EXPECT_NE(page.find("Unreadable lines</th><td><span class=\"bad\">" + std::to_string(n + 3)), std::string::npos);
}

// Whatever the files hold reaches the page escaped, and the page needs nothing from outside itself.
TEST_F(ReportTest, ThePageIsSelfContainedAndEscapesEverything)
{
    WriteText(request.journalPath,
              Journal({kTime1 + ",\"<script>alert(1)</script>,&amp;\",1,2,\"HIA \"\"x\"\" <b>\",3,1.000000,1.100000,"
                                "5,6,,confirmed",
                       kTime2 + ",ttyUSB0,2,1,,1,1.000000,1.000000,4,4,,not confirmed"}));
    // A line that is not UTF-8 and not the record's.
    WriteText(request.fillingsPath, Fillings({kTime1 + ",ttyUSB0,2,1,,1,10000,10000,finished"}) + "\xFF<x>\n");
    std::string reason;
    ReportData data;
    ASSERT_TRUE(WriteReport(request, dir + "/page.html", &data, &reason)) << reason;
    const std::string page = ReadText(dir + "/page.html");
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<x>"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;,&amp;amp;"), std::string::npos);
    EXPECT_NE(page.find("HIA &quot;x&quot; &lt;b&gt;"), std::string::npos);
    EXPECT_NE(page.find("\xEF\xBF\xBD&lt;x&gt;"), std::string::npos) << "a byte that is not UTF-8 is replaced";
    // Nothing fetched, nothing run.
    for (const char* outside : {"src=", "href=", "url(", "@import", "<link", "<img", "<iframe", "javascript:"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    // Printable: A4, and the tables' rows and the charts kept whole across pages.
    EXPECT_NE(page.find("@page{size:A4"), std::string::npos);
    EXPECT_NE(page.find("tr{break-inside:avoid"), std::string::npos);
    EXPECT_NE(page.find("section.next{break-before:page"), std::string::npos);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    // One chart per nozzle; the not confirmed write in red in the summary.
    EXPECT_EQ(Count(page, "<svg "), 2u);
    EXPECT_NE(page.find("<span class=\"bad\">1 not confirmed:<br>ttyUSB0, address 2, nozzle 1, 2026-03-02 09:20:30"),
              std::string::npos);
    EXPECT_EQ(Count(page, "<td class=\"bad\">not confirmed</td>"), 1u);
    // The same files make the same page.
    EXPECT_EQ(ReportPage(request, data), page);
}

// A nozzle's table and chart: the coefficients with six decimals, volumes in litres with two, cut off as the
// window shows them, the value a write came from, the change counters and the results.
TEST_F(ReportTest, TablesAndChartsShowWhatTheWindowShows)
{
    WriteText(request.journalPath,
              Journal({kTime2 + ",ttyUSB0,1,1,,2,1.000000,1.050000,12,13,9.52,confirmed",
                       kTime3 + ",ttyUSB0,1,1,,2,1.050000,1.102500,13,14,,confirmed",
                       kTime3 + ",ttyUSB0,1,1,,2,1.0500004,,,,,failed"}));
    WriteText(request.fillingsPath, Fillings({kTime1 + ",ttyUSB0,1,1,,2,10000,9529,finished",
                                              kTime3 + ",ttyUSB0,1,1,,2,500000,123456,no answer"}));
    ReportData data;
    std::string reason;
    ASSERT_TRUE(ReadReport(request, &data, &reason)) << reason;
    const std::string page = ReportPage(request, data);
    const std::string filling = "<tr><td class=\"t\">2026-03-02 09:15:00</td><td>Test filling</td>"
                                "<td class=\"n\">10.00</td><td class=\"n\">9.52</td>";
    EXPECT_NE(page.find(filling), std::string::npos);
    EXPECT_NE(page.find("<td class=\"n\">500.00</td><td class=\"n\">123.45</td><td></td><td></td><td></td><td></td>"
                        "<td class=\"warn\">no answer</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<td>Write</td><td></td><td></td><td class=\"n\">1.000000</td><td class=\"n\">1.050000</td>"
                        "<td class=\"n\">9.52 l</td><td class=\"n\">12 &#8594; 13</td><td>confirmed</td>"),
              std::string::npos);
    // A typed value, as the coefficients of a confirmed write show it.
    EXPECT_NE(page.find("<td class=\"n\">1.102500</td><td class=\"n\">10.500</td>"), std::string::npos);
    // No counters known (kind 0 has none), and what a failed write left is not known.
    EXPECT_NE(page.find("<td class=\"n\">1.050000</td><td class=\"n\">?</td><td class=\"n\">&#8212;</td>"
                        "<td class=\"n\"></td><td class=\"bad\">failed</td>"),
              std::string::npos);
    // The chart: a point per filling, a line per write, the dose. Its litres span the finished filling; the
    // full-tank filling beyond them is a mark at the edge with its volume.
    const size_t svg = page.find("<svg ");
    ASSERT_NE(svg, std::string::npos);
    const std::string chart = page.substr(svg, page.find("</svg>", svg) - svg);
    EXPECT_EQ(Count(chart, "<circle "), 1u + 3u) << "one filling on the axis and the legend's three";
    EXPECT_EQ(Count(chart, "<path "), 1u);
    EXPECT_NE(chart.find(">123.45</text>"), std::string::npos);
    EXPECT_NE(chart.find(">9.6</text>"), std::string::npos) << "the axis spans 9.52 to 10.00 l";
    EXPECT_EQ(chart.find(">100</text>"), std::string::npos);
    EXPECT_EQ(Count(chart, "stroke=\"#2a8f2a\" stroke-width=\"1.5\"/>"), 2u + 1u) << "two confirmed writes";
    EXPECT_EQ(Count(chart, "stroke=\"#800000\""), 1u) << "the failed write";
    EXPECT_EQ(Count(chart, "<polyline "), 2u);
    EXPECT_NE(chart.find("Final volume, l"), std::string::npos);
}

// Where the catalogue is loaded the page speaks its language; an empty period says so.
TEST_F(ReportTest, ThePageSpeaksTheCataloguesLanguage)
{
    const char* binary = std::getenv("DSPCAL_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    ASSERT_EQ(LoadCatalogue("dspcal.mo", (std::string(binary) + "/app/ru").c_str()), 1);
    WriteText(request.journalPath, Journal({kTime2 + ",ttyUSB0,1,1,,2,1.000000,1.050000,12,13,,not confirmed"}));
    ReportData data;
    std::string reason;
    ASSERT_TRUE(ReadReport(request, &data, &reason)) << reason;
    EXPECT_FALSE(data.fillings.found);
    const std::string page = ReportPage(request, data);
    for (const char* russian : {"Отчёт о калибровке", "Рукав 2", "не подтверждено", "Коэфф. до",
                                "Коэфф. после", "не найден", "Итоговый объём, л"})
        EXPECT_NE(page.find(russian), std::string::npos) << russian;
    EXPECT_EQ(page.find("Calibration report"), std::string::npos);

    request.from = "2027-01-01";
    ASSERT_TRUE(ReadReport(request, &data, &reason)) << reason;
    EXPECT_NE(ReportPage(request, data).find("За этот период в журнале ничего нет."), std::string::npos);
}

TEST(ReportDateTest, OnlyRealDaysAreTaken)
{
    for (const char* good : {"2026-01-01", "2024-02-29", "2000-02-29", "1999-12-31"})
        EXPECT_TRUE(ValidReportDate(good)) << good;
    for (const char* bad : {"", "2026-1-01", "2026-13-01", "2026-00-10", "2023-02-29", "1900-02-29", "2026-04-31",
                            "2026-01-01x", "26-01-01", "2026/01/01", " 2026-01-01"})
        EXPECT_FALSE(ValidReportDate(bad)) << bad;
}

}  // namespace
