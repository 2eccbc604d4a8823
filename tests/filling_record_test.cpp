// The window's test fillings in dspcal-fillings.csv against the controller simulator: one line for each
// filling once it has finished or been stopped (with its settled volume) or its line has gone silent, the
// header written once, and a record that cannot be written told without holding the filling up.
#include "window_test_support.h"

#include <FL/Fl_Check_Button.H>

#include <filesystem>

#include "app/filling_page.h"
#include "settings/fillings.h"
#include "settings/journal.h"

// Under LeakSanitizer: the font stack below the toolkit (Xft over fontconfig) keeps allocations it no
// longer points to until the process ends. The same list is tests/data/app_lsan.supp, for other runs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libfltk.so\nleak:libX11.so\n";
}

namespace {

using namespace windowtest;

enum FillingColumn { kTime, kPort, kAddress, kKind, kIdent, kNozzle, kDose, kVolume, kEnd, kColumns };

class FillingRecordTest : public WindowTest {
protected:
    static std::string Caption(int i) { return MainForm->LoadButtons[i]->label(); }
    void Press(int i)
    {
        MainForm->LoadButtons[i]->do_callback();
        RunUntilIdle();
    }

    bool RunUntilCaption(int i, const std::string& prefix)
    {
        return RunUntil([&] { return Caption(i).compare(0, prefix.size(), prefix) == 0; });
    }

    static std::vector<std::vector<std::string>> Rows() { return JournalRows(kFillingsFileName); }

    // Runs the event loop until the record has lines lines besides its header.
    bool RunUntilLines(size_t lines)
    {
        return RunUntil([&] { return Rows().size() >= lines + 1; });
    }

    // The record holds its header and then exactly want (the time checked for its form only).
    void ExpectLines(const std::vector<std::vector<std::string>>& want)
    {
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), want.size() + 1);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "port", "address", "kind", "ident", "nozzle", "dose_ml",
                                                     "volume_ml", "end"}));
        for (size_t k = 0; k < want.size(); ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(rows[k + 1].size(), static_cast<size_t>(kColumns));
            long long seconds = 0;
            EXPECT_TRUE(ParseIsoLocalTime(rows[k + 1][kTime], &seconds)) << rows[k + 1][kTime];
            EXPECT_EQ(std::vector<std::string>(rows[k + 1].begin() + 1, rows[k + 1].end()), want[k]);
        }
    }
};

// A filling that finishes: one line once its volume has settled, and none more when the nozzle is reset.
TEST_F(FillingRecordTest, AFinishedFillingIsRecordedOnceWithItsFinalVolume)
{
    sim::ControllerConfig config = SimulatedController(1);
    Connect(config);
    Press(1);
    ASSERT_TRUE(RunUntilCaption(1, "fin 10.00"));
    ASSERT_TRUE(RunUntilLines(1));
    ExpectLines({{"ttyUSB0", "1", "1", "", "2", "10000", "10000", "finished"}});
    RunFor(100);
    Press(1);
    ASSERT_TRUE(RunUntilCaption(1, "Load 10l"));
    RunFor(50);
    ExpectLines({{"ttyUSB0", "1", "1", "", "2", "10000", "10000", "finished"}});

    // A second filling on another nozzle, at another address, of a kind 2 controller with its identification:
    // appended below the first, the header not written again.
    sim::ControllerConfig k2 = SimulatedController(2);
    k2.addresses[0] = 0x1A;
    Connect(k2, "1a");
    const std::string ident = Known().ControllerIdentText();
    ASSERT_FALSE(ident.empty());
    Press(0);
    ASSERT_TRUE(RunUntilCaption(0, "fin 10.00"));
    ASSERT_TRUE(RunUntilLines(2));
    ExpectLines({{"ttyUSB0", "1", "1", "", "2", "10000", "10000", "finished"},
                 {"ttyUSB0", "1A", "2", ident, "1", "10000", "10000", "finished"}});
    EXPECT_TRUE(Alerts().empty());
}

// A full-tank filling the operator stops: recorded as stopped, with the dose sent and the volume it settled at.
TEST_F(FillingRecordTest, AStoppedFillingIsRecordedWithItsDoseAndSettledVolume)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.nozzle[0][2].flowMlPerSecond = 2000;
    Connect(config);
    form->FulltankCheck->value(1);
    Press(2);
    ASSERT_TRUE(RunUntil([] { return MainForm->Rows.MeasuredVolume[2] >= 300; }));
    Press(2);
    ASSERT_TRUE(RunUntilCaption(2, "stp"));
    ASSERT_TRUE(RunUntilLines(1));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    // The caption and the record agree on the final volume.
    RunFor(100);
    const uint32_t settled = static_cast<uint32_t>(MainForm->Rows.MeasuredVolume[2]);
    EXPECT_EQ(settled, simulator->NozzleState(0, 2).volumeMl / 10 * 10);
    EXPECT_GE(settled, 300u);
    ExpectLines({{"ttyUSB0", "1", "1", "", "3", "500000", std::to_string(settled), "stopped"}});
}

// A line that goes silent: "no answer" is recorded once, when the window shows it, with the last volume the
// controller reported; the filling's later end adds nothing.
TEST_F(FillingRecordTest, ASilentLineIsRecordedOnceAsNoAnswer)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.nozzle[0][0].flowMlPerSecond = 200;
    Connect(config);
    Press(0);
    ASSERT_TRUE(RunUntil([] { return MainForm->Rows.MeasuredVolume[0] > 0; }));
    sim::Fault silent{sim::FaultKind::NoReply};
    silent.on = sim::Mask(sim::ExchangeType::PollOne);
    silent.times = -1;
    simulator->ScriptFault(silent);
    ASSERT_TRUE(RunUntilCaption(0, "no answer"));
    const int32_t last = MainForm->Rows.MeasuredVolume[0];
    ASSERT_TRUE(RunUntilLines(1));
    ExpectLines({{"ttyUSB0", "1", "1", "", "1", "10000", std::to_string(last), "no answer"}});

    simulator->ClearFaults();
    ASSERT_TRUE(RunUntil([&] { return MainForm->Rows.MeasuredVolume[0] > last; }));
    Press(0);
    ASSERT_TRUE(RunUntilCaption(0, "stp"));
    RunFor(200);
    Press(0);
    ASSERT_TRUE(RunUntilCaption(0, "Load 10l"));
    ExpectLines({{"ttyUSB0", "1", "1", "", "1", "10000", std::to_string(last), "no answer"}});
    EXPECT_TRUE(Alerts().empty());
}

// A record that cannot be written: the alert says why, after the poll, and the filling runs to its end and
// resets as ever.
TEST_F(FillingRecordTest, ARecordThatCannotBeWrittenIsToldAndTheFillingGoesOn)
{
    std::filesystem::create_directory(kFillingsFileName);
    Connect(SimulatedController(1));
    Press(0);
    ASSERT_TRUE(RunUntilCaption(0, "fin 10.00"));
    ASSERT_TRUE(RunUntil([] { return !Alerts().empty(); }));
    EXPECT_EQ(Alerts(), std::vector<std::string>{"Cannot write the test fillings record\n"
                                                 "dspcal-fillings.csv: Is a directory"});
    EXPECT_NE(Fl::has_timeout(FillingProgress), 0) << "the progress goes on";
    Press(0);
    ASSERT_TRUE(RunUntilCaption(0, "Load 10l"));
    EXPECT_EQ(MainForm->Rows.ActiveNozzle, 0);
    EXPECT_EQ(Alerts().size(), 1u);
}

}  // namespace
