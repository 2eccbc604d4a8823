// The controller module on its own, as each front end drives it, against the simulator on a
// pseudo-terminal: a whole read with its progress and a cancel between exchanges, a write whose journal and
// record of a write in progress go to the folder given, the read-back, and a test filling to its end.
#include "protocol_test_support.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>

#include "protocol/controller.h"
#include "protocol/filling_session.h"
#include "settings/counters.h"
#include "settings/journal.h"
#include "settings/write_intent.h"

namespace {

namespace fs = std::filesystem;
using prototest::WireTest;

// Every call of a read, in order, as text; cancels once cancelAfter rows have been read (-1: never).
class RecordingRead : public ReadObserver {
public:
    explicit RecordingRead(int cancelAfter = -1) : cancelAfter_(cancelAfter) {}
    void Identified(bool answered) override { calls.push_back(answered ? "identified" : "silent"); }
    void Diagnostics(bool, bool, const std::string&) override { calls.push_back("diagnostics"); }
    void Rows(int rows, int) override { calls.push_back("rows " + std::to_string(rows)); }
    void CounterRead(bool read) override { calls.push_back(read ? "counter" : "counter ?"); }
    void NozzleRead(int i, bool read) override
    {
        calls.push_back("row " + std::to_string(i) + (read ? "" : " ?"));
        ++rowsRead_;
    }
    void PasswordRead(bool) override { calls.push_back("password"); }
    void Progress(int done, int total) override
    {
        EXPECT_LE(done, total);
        EXPECT_GT(done, lastDone) << "progress only goes forward";
        lastDone = done;
        lastTotal = total;
    }
    bool Cancelled() override { return cancelAfter_ >= 0 && rowsRead_ >= cancelAfter_; }

    std::vector<std::string> calls;
    int lastDone = 0;
    int lastTotal = 0;

private:
    int cancelAfter_;
    int rowsRead_ = 0;
};

class RecordingWrite : public WriteObserver {
public:
    void Skipped(int i, const char* key) override { calls.push_back("skipped " + std::to_string(i) + " " + key); }
    void Written(int i) override { calls.push_back("written " + std::to_string(i)); }
    void Unknown(int i) override { calls.push_back("unknown " + std::to_string(i)); }
    void CounterShown(bool known) override { calls.push_back(known ? "counter" : "counter ?"); }
    void Held(int i, bool known) override { calls.push_back("held " + std::to_string(i) + (known ? "" : " ?")); }
    void Reread(UTRKTrk&, int) override { calls.push_back("reread"); }
    void JournalFailed(const std::string& reason) override { calls.push_back("journal failed: " + reason); }
    void Progress(int done, int total) override
    {
        lastDone = done;
        lastTotal = total;
    }
    std::vector<std::string> calls;
    int lastDone = 0;
    int lastTotal = 0;
};

class ControllerModuleTest : public WireTest {
protected:
    void SetUp() override
    {
        WireTest::SetUp();
        char pattern[] = "/tmp/dspcal-module-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        WireTest::TearDown();
    }

    sim::ControllerConfig Calibrated(int nozzles = 4)
    {
        sim::ControllerConfig config = prototest::QuickController(nozzles);
        config.kind = 1;
        config.password = 5173;
        for (auto& nozzle : config.nozzle[0]) {
            nozzle.coefficient = 1.0;
            nozzle.ratioB = 1.0;
        }
        return config;
    }

    fs::path folder;
    // What the module knows of the controller, as a session would hold it.
    Controller known;
};

TEST_F(ControllerModuleTest, AReadInItsOrderWithItsProgressAndACancelBetweenExchanges)
{
    Connect(Calibrated(4));
    RecordingRead whole;
    EXPECT_EQ(ReadController(*trk, known, line->port, 1, whole), ReadOutcome::Done);
    const std::vector<std::string> expected = {"identified", "rows 4", "counter", "row 0",
                                               "row 1",      "row 2",  "row 3",   "password"};
    EXPECT_EQ(whole.calls, expected);
    EXPECT_EQ(whole.lastDone, whole.lastTotal) << "the progress ends at its total";
    EXPECT_EQ(known.NozzleTotal(), 4);

    // Cancelled once two rows are read: nothing more goes on the wire, and the rows not read are not known.
    RecordingRead cancelled(2);
    const uint64_t mark = Mark();
    EXPECT_EQ(ReadController(*trk, known, line->port, 1, cancelled), ReadOutcome::Cancelled);
    const std::vector<std::string> part = {"identified", "rows 4", "counter", "row 0", "row 1"};
    EXPECT_EQ(cancelled.calls, part);
    // Identification, the settings' length and block, the counter and two records.
    EXPECT_EQ(line->Since(mark).size(), 6u) << line->Describe(mark);
    SleepMs(100);
    EXPECT_EQ(Mark() - mark, 6u) << "nothing after the cancel";
    const Controller& controller = known;
    EXPECT_TRUE(controller.NozzleRecordRead(1));
    EXPECT_FALSE(controller.NozzleRecordRead(2));
    EXPECT_FALSE(controller.NozzleRecordRead(3));
    EXPECT_STREQ(ReadOutcomeKey(ReadOutcome::Cancelled), "Read cancelled");

    // Cancelled as soon as it is asked: the identification alone went out.
    struct CancelAtOnce : RecordingRead {
        bool Cancelled() override { return true; }
    } atOnce;
    const uint64_t before = Mark();
    EXPECT_EQ(ReadController(*trk, known, line->port, 1, atOnce), ReadOutcome::Cancelled);
    EXPECT_EQ(atOnce.calls, std::vector<std::string>{"identified"});
    EXPECT_EQ(line->Since(before).size(), 1u) << line->Describe(before);
}

// The write's journal and its record of a write in progress go to the site's folder, whatever the working
// directory; the read-back and a later read find what was written.
TEST_F(ControllerModuleTest, AWriteJournalsInTheFolderGivenAndReadsBack)
{
    Connect(Calibrated(2));
    RecordingRead read;
    ASSERT_EQ(ReadController(*trk, known, line->port, 1, read), ReadOutcome::Done);

    CalibrationSite site;
    site.port = "ttySIM0";
    site.address = 1;
    site.kind = known.ControllerKind();
    site.folder = folder.string();
    WriteRequest request;
    request.index = 0;
    request.text = "10.5";
    RecordingWrite write;
    const WriteOutcome outcome = WriteCalibration(*trk, known, {request}, "5173", site, write);
    EXPECT_EQ(outcome.stop, WriteStop::None);
    EXPECT_FALSE(outcome.journalFailed);
    EXPECT_FALSE(outcome.commitFailed);
    ASSERT_EQ(outcome.sent.size(), 1u);
    EXPECT_EQ(UnconfirmedNozzles(outcome.sent), "");
    EXPECT_EQ(write.lastDone, write.lastTotal);
    EXPECT_EQ(write.lastTotal, 1 + 4) << "the password, one nozzle, the counter, the commit, the read-back";

    EXPECT_TRUE(fs::is_regular_file(folder / kJournalFileName));
    EXPECT_FALSE(fs::exists(folder / kWriteIntentFileName)) << "the record goes once the journal has its line";
    EXPECT_TRUE(fs::is_regular_file(folder / kCountersFileName)) << "the seal's counter beside the journal";
    EXPECT_FALSE(fs::exists(fs::current_path() / kJournalFileName)) << "nothing in the working directory";
    EXPECT_FALSE(fs::exists(fs::current_path() / kCountersFileName)) << "nothing in the working directory";

    const uint64_t raw = Sim().WithController([](sim::Controller& c) { return c.CoefficientRaw(0, 0); });
    EXPECT_EQ(raw, 4509715661ull) << "1.05 x 2^32";
    RecordingRead again;
    ASSERT_EQ(ReadController(*trk, known, line->port, 1, again), ReadOutcome::Done);
    EXPECT_NEAR(static_cast<double>(known.NozzleCoefficient(0)), 1.05, 1e-9);
    EXPECT_NEAR(static_cast<double>(known.NozzleCoefficient(1)), 1.0, 1e-9);

    // A folder that cannot hold the journal: nothing goes out.
    site.folder = (folder / "missing" / "deeper").string();
    const uint64_t mark = Mark();
    RecordingWrite refused;
    const WriteOutcome none = WriteCalibration(*trk, known, {request}, "5173", site, refused);
    EXPECT_TRUE(none.journalFailed);
    EXPECT_EQ(Mark(), mark) << line->Describe(mark);
}

// A test filling started, followed by its polls through the end rules, to its settled volume.
TEST_F(ControllerModuleTest, AFillingToItsSettledEnd)
{
    Connect(Calibrated(2));
    RecordingRead read;
    ASSERT_EQ(ReadController(*trk, known, line->port, 1, read), ReadOutcome::Done);
    FillingStartVolume volume;
    ASSERT_EQ(StartFilling(*trk, 1, false, &volume), FillingStart::Started);
    FillingSession session(kFillingSilenceMs, 0, MonotonicMs());
    FillingSession::Step step;
    for (int polls = 0; polls < 5000 && step.outcome == FillingOutcome::None; ++polls) {
        const uint32_t asked = MonotonicMs();
        step = session.Take(PollFilling(*trk, 1, &volume), asked, MonotonicMs());
        SleepMs(5);
    }
    EXPECT_EQ(step.outcome, FillingOutcome::Finished);
    EXPECT_EQ(step.volume, static_cast<uint32_t>(kTestDoseMl));
    EXPECT_EQ(StopOrResetFilling(*trk, 1), kExchangeDone);
}

}  // namespace

