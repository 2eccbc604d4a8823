// The calibration journal: its local time stamps, its CSV lines, and a file that is only ever appended to,
// created with its header, its damaged last line kept, and refused with a reason when it cannot be written.
#include "settings/journal.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 2026-12-13 11:05:09 UTC.
constexpr std::time_t kMoment = 1797159909;

std::string Slurp(const fs::path& path)
{
    std::string text;
    if (std::FILE* f = std::fopen(path.string().c_str(), "rb")) {
        char piece[4096];
        size_t n;
        while ((n = std::fread(piece, 1, sizeof piece, f)) > 0)
            text.append(piece, n);
        std::fclose(f);
    }
    return text;
}

void Store(const fs::path& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    std::fclose(f);
}

#if DSPCAL_JOURNAL_ZONES
// Runs with TZ set to zone (the POSIX way; the build asks for these cases where that is the way), and
// puts the zone that was there back.
class Zone {
public:
    explicit Zone(const char* zone)
    {
        if (const char* was = std::getenv("TZ")) {
            previous = was;
            had = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~Zone()
    {
        if (had)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string previous;
    bool had = false;
};

TEST(JournalTest, LocalTimeWithItsOffset)
{
    struct Case {
        const char* zone;  // POSIX form: the offset is how far west of UTC
        const char* text;
    };
    const Case cases[] = {
        {"MSK-3", "2026-12-13T14:05:09+03:00"},
        {"UTC0", "2026-12-13T11:05:09+00:00"},
        {"IST-5:30", "2026-12-13T16:35:09+05:30"},
        {"NST3:30", "2026-12-13T07:35:09-03:30"},
        {"XYZ12", "2026-12-12T23:05:09-12:00"},
        // Summer time: the offset of the moment itself, not the zone's standard one.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-12-13T12:05:09+01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        Zone zone(c.zone);
        EXPECT_EQ(IsoLocalTime(kMoment), c.text);
    }
    Zone summer("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(IsoLocalTime(kMoment - 180 * 86400), "2026-06-16T13:05:09+02:00");
}
#endif

// Whatever the zone: ISO 8601 with the offset written out, never a zone name.
TEST(JournalTest, LocalTimeIsIso8601WithAnOffset)
{
    const std::string t = IsoLocalTime(kMoment);
    ASSERT_EQ(t.size(), 25u) << t;
    for (size_t i : {4u, 7u})
        EXPECT_EQ(t[i], '-') << t;
    EXPECT_EQ(t[10], 'T') << t;
    EXPECT_TRUE(t[19] == '+' || t[19] == '-') << t;
    for (size_t i : {13u, 16u, 22u})
        EXPECT_EQ(t[i], ':') << t;
    EXPECT_EQ(t.substr(0, 4), "2026") << t;
}

TEST(JournalTest, LinesQuoteWhatNeedsItAndStayOneLine)
{
    JournalEntry e;
    e.time = kMoment;
    e.port = "ttyUSB0";
    e.address = "F0";
    e.kind = 2;
    e.ident = "HIA-2.07";
    e.nozzle = 3;
    e.oldCoefficient = "1.000000";
    e.newCoefficient = "1.050000";
    e.oldCounter = 12;
    e.newCounter = 13;
    e.measuredLitres = "9.99";
    e.result = JournalResult::NotConfirmed;
    const std::string time = IsoLocalTime(kMoment);
    EXPECT_EQ(JournalLine(e), time + ",ttyUSB0,F0,2,HIA-2.07,3,1.000000,1.050000,12,13,9.99,not confirmed\n");

    // Unknown values are empty fields; a comma or a quote is quoted; line breaks and bytes beyond ASCII
    // cannot split the line or make it invalid UTF-8.
    e.ident = "HIA, \"2\"";
    e.port = "COM3\r\nx\xC3\xA9";
    e.newCoefficient.clear();
    e.newCounter = -1;
    e.measuredLitres.clear();
    e.result = JournalResult::Failed;
    EXPECT_EQ(JournalLine(e), time + ",COM3??x??,F0,2,\"HIA, \"\"2\"\"\",3,1.000000,,12,,,failed\n");
    e.result = JournalResult::Confirmed;
    EXPECT_EQ(JournalResultText(e.result), std::string("confirmed"));
}

class JournalFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cases run side by side in processes of their own: each takes a folder no other can pick.
        std::random_device random;
        dir = fs::temp_directory_path() / ("dspcal-journal-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(dir);
        path = dir / kJournalFileName;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    fs::path dir, path;
};

TEST_F(JournalFileTest, CreatedWithItsHeaderAndOnlyAppendedTo)
{
    const std::string header = std::string(kJournalHeader) + "\n";
    EXPECT_EQ(header,
              "time,port,address,kind,ident,nozzle,old_coefficient,new_coefficient,old_counter,new_counter,"
              "measured_litres,result\n");
    for (const char* start : std::initializer_list<const char*>{"", nullptr}) {
        SCOPED_TRACE(start == nullptr ? "no file" : "an empty file");
        fs::remove(path);
        if (start != nullptr)
            Store(path, start);
        CalibrationJournal journal;
        std::string reason;
        ASSERT_TRUE(journal.Open(path.string(), &reason)) << reason;
        EXPECT_EQ(Slurp(path), header) << "the header is on the disk at once";
        ASSERT_TRUE(journal.Append("a,1\n", &reason)) << reason;
        journal.Close();
        ASSERT_TRUE(journal.Open(path.string(), &reason)) << reason;
        ASSERT_TRUE(journal.Append("b,2\n", &reason)) << reason;
        EXPECT_EQ(Slurp(path), header + "a,1\nb,2\n");
    }
}

// A line cut off by a crash stays as it is; the next line starts on a line of its own.
TEST_F(JournalFileTest, DamagedLastLineIsKept)
{
    const std::string before = std::string(kJournalHeader) + "\n2026-12-13T14:05:09+03:00,ttyUSB0,1,1,,2,1.0";
    Store(path, before);
    CalibrationJournal journal;
    std::string reason;
    ASSERT_TRUE(journal.Open(path.string(), &reason)) << reason;
    ASSERT_TRUE(journal.Append("next\n", &reason)) << reason;
    EXPECT_EQ(Slurp(path), before + "\nnext\n");
}

#ifndef _WIN32
// Programs that open the same new journal at once (the window and dspctl, two dspctl) write one header between
// them, and each line whole, however their opening and appending fall together. Real processes, started
// together from a pipe closing, many rounds; some lines longer than the stream's buffer, which goes out in
// more than one write.
TEST_F(JournalFileTest, ProcessesOpeningOneNewJournalWriteOneHeaderAndWholeLines)
{
    constexpr int kRounds = 40;
    constexpr int kWriters = 6;
    auto lineOf = [](int writer) {
        const std::string body(writer % 2 == 0 ? 12000 : 20, static_cast<char>('a' + writer));
        return "writer" + std::to_string(writer) + "," + body + "\n";
    };
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(path);
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        std::vector<pid_t> writers;
        for (int w = 0; w < kWriters; ++w) {
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(start[1]);
                char go;
                (void)!read(start[0], &go, 1);  // returns when the parent closes its end: all start together
                CalibrationJournal journal;
                std::string reason;
                const bool ok = journal.Open(path.string(), &reason) && journal.Append(lineOf(w), &reason);
                _exit(ok ? 0 : 1);
            }
            writers.push_back(pid);
        }
        close(start[0]);
        close(start[1]);
        for (pid_t pid : writers) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
        }
        const std::string text = Slurp(path);
        const std::string header = std::string(kJournalHeader) + "\n";
        ASSERT_EQ(text.compare(0, header.size(), header), 0) << "the header comes first";
        EXPECT_EQ(text.find(kJournalHeader, 1), std::string::npos) << "one header only";
        std::vector<std::string> lines;
        for (size_t at = header.size(); at < text.size();) {
            const size_t end = text.find('\n', at);
            ASSERT_NE(end, std::string::npos) << "every line ends";
            lines.push_back(text.substr(at, end + 1 - at));
            at = end + 1;
        }
        ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters));
        std::vector<std::string> expected;
        for (int w = 0; w < kWriters; ++w)
            expected.push_back(lineOf(w));
        std::sort(lines.begin(), lines.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(lines, expected) << "each line whole, none mixed with another";
        if (HasFailure())
            break;
    }
}
#endif

TEST_F(JournalFileTest, UnwritableJournalIsRefusedWithTheReason)
{
    // A folder where the file should be: no user, root included, can append to it.
    fs::create_directories(path);
    CalibrationJournal journal;
    std::string reason;
    EXPECT_FALSE(journal.Open(path.string(), &reason));
    EXPECT_FALSE(journal.IsOpen());
    EXPECT_EQ(reason.rfind(path.string() + ": ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), path.string().size() + 2) << "the system's words follow";
    EXPECT_FALSE(journal.Append("x\n", &reason));

    // A folder that does not exist.
    EXPECT_FALSE(journal.Open((dir / "missing" / kJournalFileName).string(), &reason));
    EXPECT_NE(reason.find("missing"), std::string::npos) << reason;
}

}  // namespace
