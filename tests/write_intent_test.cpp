// The record of a write in progress: its lines read back whole or not at all, held by one writer at a time,
// left for the next start when its holder goes without clearing it, and nothing of it left when it cannot be
// written.
#include "settings/write_intent.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

WriteIntent TwoNozzles()
{
    WriteIntent w;
    w.time = 1800000000;
    w.port = "TCPC_10.0.0.5:4001";
    w.address = "1F";
    w.kind = 1;
    w.ident = "UTRK, \"HIA\"";
    w.nozzles = {{1, "1.000000", 12, "1.050000", ""}, {3, "0.990000", -1, "1.020000", "9.52"}};
    return w;
}

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class WriteIntentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::absolute(std::string("intent-") + info->name() + ".csv").string();
        std::filesystem::remove(path);
    }
    void TearDown() override { std::filesystem::remove(path); }
    std::string path;
};

TEST_F(WriteIntentTest, ARecordReadsBackWholeAndEveryPartOfOneIsRefused)
{
    const std::string text = WriteIntentText(TwoNozzles());
    WriteIntent back;
    ASSERT_TRUE(ParseWriteIntent(text, &back));
    EXPECT_EQ(back.time, 1800000000);
    EXPECT_EQ(back.port, "TCPC_10.0.0.5:4001");
    EXPECT_EQ(back.address, "1F");
    EXPECT_EQ(back.kind, 1);
    EXPECT_EQ(back.ident, "UTRK, \"HIA\"");
    ASSERT_EQ(back.nozzles.size(), 2u);
    EXPECT_EQ(back.nozzles[0].oldCounter, 12);
    EXPECT_EQ(back.nozzles[1].nozzle, 3);
    EXPECT_EQ(back.nozzles[1].oldCounter, -1);
    EXPECT_EQ(back.nozzles[1].newCoefficient, "1.020000");
    EXPECT_EQ(back.nozzles[1].measuredLitres, "9.52");
    // Cut short anywhere by a crash while it was being written, even at a line's end, it is no record.
    for (size_t cut = 0; cut < text.size(); ++cut)
        EXPECT_FALSE(ParseWriteIntent(text.substr(0, cut), &back)) << cut;
}

TEST_F(WriteIntentTest, OneWriterAtATimeAndARecordLeftBehindIsTakenUp)
{
    WriteIntent found;
    std::string reason;
    {
        WriteIntentFile writing;
        ASSERT_TRUE(writing.Begin(path, TwoNozzles(), &reason)) << reason;
        EXPECT_EQ(Slurp(path), WriteIntentText(TwoNozzles()));
        // While it is held, its write runs: no one settles it, and no second write begins.
        WriteIntentFile other;
        EXPECT_EQ(other.Take(path, &found, &reason), IntentFound::InProgress);
        EXPECT_FALSE(other.Begin(path, TwoNozzles(), &reason));
        EXPECT_NE(reason.find("another write"), std::string::npos) << reason;
        // Its holder goes without clearing it, as a killed process does.
    }
    WriteIntentFile next;
    EXPECT_FALSE(next.Begin(path, TwoNozzles(), &reason));
    EXPECT_NE(reason.find("not settled"), std::string::npos) << reason;
    ASSERT_EQ(next.Take(path, &found, &reason), IntentFound::Found) << reason;
    EXPECT_EQ(found.nozzles.size(), 2u);
    ASSERT_TRUE(next.Clear(&reason)) << reason;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(next.Take(path, &found, &reason), IntentFound::None);

    // A record cut short is taken up as torn, and cleared like any other.
    std::ofstream(path, std::ios::binary) << WriteIntentText(TwoNozzles()).substr(0, 150);
    WriteIntentFile torn;
    EXPECT_EQ(torn.Take(path, &found, &reason), IntentFound::Torn);
    ASSERT_TRUE(torn.Clear(&reason));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A full disk, as a file size limit makes one in a child: the record is refused with the system's reason,
// and nothing of it is left to be taken for a write that began.
TEST_F(WriteIntentTest, ARecordThatCannotBeWrittenLeavesNothing)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit small{};
        getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 120;
        setrlimit(RLIMIT_FSIZE, &small);
        WriteIntentFile f;
        std::string reason;
        const bool begun = f.Begin(path, TwoNozzles(), &reason);
        _exit(begun ? 1 : reason.find("File too large") != std::string::npos ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
