// The test fillings record: its line for each way a filling ends, the header written once, a file only ever
// appended to, and a file that cannot be written told.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "settings/fillings.h"
#include "settings/journal.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The line without its time stamp (local time, whatever the zone), which is checked for its form.
std::string AfterTime(const std::string& line)
{
    const size_t comma = line.find(',');
    long long seconds = 0;
    EXPECT_TRUE(ParseIsoLocalTime(line.substr(0, comma), &seconds)) << line;
    return line.substr(comma + 1);
}

TEST(FillingsTest, ALineForEachEnd)
{
    FillingRecord r;
    r.time = 1767225600;  // 2026-01-01T00:00:00Z
    r.port = "ttyUSB0";
    r.address = 0x1F;
    r.kind = 2;
    r.ident = "UTRK HIA-2.07 CNG";
    r.nozzle = 3;
    r.doseMl = 10000;
    r.volumeMl = 9520;
    const struct {
        FillingEnd end;
        const char* text;
    } ends[] = {{FillingEnd::Finished, "finished"},
                {FillingEnd::Stopped, "stopped"},
                {FillingEnd::NoAnswer, "no answer"},
                {FillingEnd::Stalled, "stalled"}};
    for (const auto& e : ends) {
        r.end = e.end;
        EXPECT_EQ(AfterTime(FillingLine(r)),
                  std::string("ttyUSB0,1F,2,UTRK HIA-2.07 CNG,3,10000,9520,") + e.text + "\n");
        FillingEnd back = FillingEnd::Finished;
        EXPECT_TRUE(ParseFillingEnd(e.text, &back));
        EXPECT_EQ(back, e.end);
    }
    FillingEnd other = FillingEnd::Finished;
    for (const char* text : {"Finished", "no_answer", "", "stopped "})
        EXPECT_FALSE(ParseFillingEnd(text, &other)) << text;
    // Quoted as the journal quotes, one line whatever the texts hold.
    r.port = "TCPC_10.0.0.5:4001";
    r.ident = "a,\"b\"\r\nc";
    r.end = FillingEnd::Finished;
    EXPECT_EQ(AfterTime(FillingLine(r)), "TCPC_10.0.0.5:4001,1F,2,\"a,\"\"b\"\"??c\",3,10000,9520,finished\n");
}

TEST(FillingsTest, TheHeaderOnceAndLinesOnlyAppended)
{
    const std::string dir = fs::absolute("fillings-append").string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string path = dir + "/" + kFillingsFileName;
    FillingRecord r;
    r.time = 1767225600;
    r.port = "ttyUSB0";
    r.address = 1;
    r.kind = 1;
    r.nozzle = 1;
    r.doseMl = 10000;
    r.volumeMl = 10000;
    std::string reason;
    ASSERT_TRUE(AppendFilling(path, r, &reason)) << reason;
    r.end = FillingEnd::Stalled;
    r.volumeMl = 0;
    ASSERT_TRUE(AppendFilling(path, r, &reason)) << reason;
    const std::string two = ReadText(path);
    EXPECT_EQ(two.rfind(std::string(kFillingsHeader) + "\n", 0), 0u);
    EXPECT_EQ(two.find("time,", 1), std::string::npos) << "the header only once";
    EXPECT_NE(two.find(",10000,10000,finished\n"), std::string::npos);
    EXPECT_NE(two.find(",10000,0,stalled\n"), std::string::npos);

    // A last line a crash cut off stays as it was; the next line starts on a line of its own.
    {
        std::ofstream cut(path, std::ios::binary | std::ios::app);
        cut << "2026-01-01T03:00:00+03:00,ttyUSB0,1,1,,1,100";
    }
    r.end = FillingEnd::NoAnswer;
    ASSERT_TRUE(AppendFilling(path, r, &reason)) << reason;
    const std::string three = ReadText(path);
    EXPECT_EQ(three.substr(0, two.size()), two);
    EXPECT_NE(three.find(",1,100\n"), std::string::npos);
    const std::string last = ",1,10000,0,no answer\n";
    EXPECT_EQ(three.substr(three.size() - last.size()), last);

    // A file that cannot be written: false, with the system's reason.
    fs::remove(path);
    fs::create_directories(path);
    EXPECT_FALSE(AppendFilling(path, r, &reason));
    EXPECT_EQ(reason.rfind(path + ": ", 0), 0u) << reason;
    fs::remove_all(dir);
}

}  // namespace
