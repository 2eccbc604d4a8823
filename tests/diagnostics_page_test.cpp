// The "CNG diags" field against the controller simulator (the block it reads, the two lines it shows, and
// no read at all when the field is hidden), and the About notice.
#include "window_test_support.h"

#include <FL/Fl_Multiline_Input.H>

#include "app/diagnostics_page.h"
#include "app/filling_page.h"

// Under LeakSanitizer: the font stack below the toolkit (Xft over fontconfig) keeps allocations it no
// longer points to until the process ends. The same list is tests/data/app_lsan.supp, for other runs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libfltk.so\nleak:libX11.so\n";
}

namespace {

using namespace windowtest;

// The version on the last line.
const char kAbout[] = "dspcal\nService and calibration tool for the controllers of CNG fuel dispensers.\n"
                      "Version " DSPCAL_VERSION;

class DiagnosticsPageTest : public WindowTest {
protected:
    std::string Diags() { return form->DiagsOutput->value(); }

    // A whole 10-litre filling of the first nozzle, from the button to the reset and back to idle.
    void RunFilling()
    {
        MainForm->LoadButtons[0]->do_callback();
        RunUntilIdle();
        ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
        ASSERT_TRUE(RunUntil([] { return std::string(MainForm->LoadButtons[0]->label()) == "fin 10.00"; }));
        MainForm->LoadButtons[0]->do_callback();
        RunUntilIdle();
        ASSERT_TRUE(RunUntil([] { return MainForm->Rows.ActiveNozzle == 0; }));
    }

    static void LoadRussian()
    {
        ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
    }
};

// While a filling runs, every progress update is followed by a read of the diagnostics block.
TEST_F(DiagnosticsPageTest, FollowsTheFilling)
{
    sim::ControllerConfig config = SimulatedController(2);
    config.massFlow[0] = 1234;
    config.pressure[0] = 205;
    Connect(config);
    ASSERT_TRUE(form->DiagsOutput->visible());
    ASSERT_EQ(Diags(), "HIA-2.07 ");

    const uint64_t mark = Mark();
    MainForm->LoadButtons[0]->do_callback();
    RunUntilIdle();
    ASSERT_TRUE(RunUntil([&] { return Diags() != "HIA-2.07 "; }));
    EXPECT_EQ(Diags(), "mass flow 123.4\npressure   20.5");
    ASSERT_TRUE(RunUntil([] { return std::string(MainForm->LoadButtons[0]->label()) == "fin 10.00"; }));
    // Gas flows no more once the dose is reached.
    ASSERT_TRUE(RunUntil([&] { return Diags() == "mass flow   0.0\npressure   20.5"; }));
    MainForm->LoadButtons[0]->do_callback();
    RunUntilIdle();
    ASSERT_TRUE(RunUntil([] { return MainForm->Rows.ActiveNozzle == 0; }));

    // After the start: polls, each one that showed a volume followed by the diagnostics read.
    const auto t = Since(mark);
    const std::string poll = sim::HexBytes(Poll(1, 1).raw);
    const std::string diagnostics = sim::HexBytes(Read(1, 2, 0x29, 24).raw);
    size_t reads = 0;
    for (size_t k = 4; k < t.size(); ++k) {
        const std::string raw = sim::HexBytes(t[k].raw);
        if (raw == diagnostics) {
            EXPECT_EQ(sim::HexBytes(t[k - 1].raw), poll) << "exchange " << k;
            ++reads;
        } else if (t[k].type != sim::ExchangeType::NozzleCommand) {
            EXPECT_EQ(raw, poll) << sim::Describe(t[k]);
        }
    }
    EXPECT_GT(reads, 2u);
    EXPECT_TRUE(Alerts().empty());
}

// Mass flow and pressure of the addressed side, each right-aligned in three digits before its tenths.
TEST_F(DiagnosticsPageTest, ShowsTheAddressedSidesMassFlowAndPressure)
{
    struct Case {
        const char* name;
        const char* address;
        bool filling;
        bool russian;
        const char* shown;
    };
    const Case cases[] = {
        {"side 1 filling", "1", true, false, "mass flow 123.4\npressure   20.5"},
        {"side 1 idle", "1", false, false, "mass flow   0.0\npressure   20.5"},
        {"side 2 filling", "2", true, false, "mass flow   0.7\npressure  6553.5"},
        {"side 1 filling, in Russian", "1", true, true, "расход   123.4\nдавление  20.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeCatalogue();
        if (c.russian)
            LoadRussian();
        sim::ControllerConfig config = SimulatedController(2, 2);
        config.sides = 2;
        config.massFlow = {1234, 7, 0, 0};
        config.pressure = {205, 65535, 0, 0};
        Connect(config, c.address);
        const int side = c.address[0] - '1';
        ASSERT_EQ(Known().SideIndex(), side);
        if (c.filling) {
            WithController([&](sim::Controller& k) { return k.NozzleAt(side, 1)->flowMlPerSecond = 0; });
            simulator->SetNozzle(side, 1, 0x30, 4000, 10000);
        }
        RefreshDiagnostics();
        RunUntilIdle();
        ExpectTranscript(simulator->Transcript(), {Read(static_cast<uint8_t>(side + 1), 2, 0x29, 24)});
        EXPECT_EQ(Diags(), c.shown);
    }
}

// Fields hidden (kinds 0 and 1, kind 2 without diagnostics): a whole filling asks for polls and nozzle
// commands only. A field left showing from an earlier kind 2 controller does not make other kinds read.
TEST_F(DiagnosticsPageTest, NoReadsWithoutTheField)
{
    struct Case {
        const char* name;
        int kind;
        bool diagnostics;
        bool fieldLeftShowing;
    };
    const Case cases[] = {
        {"kind 0", 0, true, false},
        {"kind 1", 1, true, false},
        {"kind 2 without diagnostics", 2, false, false},
        {"kind 1 with the field still showing", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = SimulatedController(c.kind);
        config.diagnostics = c.diagnostics;
        Connect(config);
        if (c.fieldLeftShowing)
            form->DiagsOutput->show();
        EXPECT_EQ(form->DiagsOutput->visible() != 0, c.fieldLeftShowing);
        const std::string before = Diags();
        RunFilling();
        for (const sim::Exchange& e : simulator->Transcript()) {
            EXPECT_TRUE(e.type == sim::ExchangeType::PollOne || e.type == sim::ExchangeType::NozzleCommand)
                << sim::Describe(e);
        }
        EXPECT_EQ(Diags(), before);
        EXPECT_TRUE(Alerts().empty());
    }
}

TEST_F(DiagnosticsPageTest, FailedReadLeavesTheText)
{
    Connect(SimulatedController(2));
    sim::Fault silent{sim::FaultKind::NoReply};
    silent.blockAddress = 0x29;
    simulator->ScriptFault(silent);
    RefreshDiagnostics();
    RunUntilIdle();
    ExpectTranscript(simulator->Transcript(), {Read(1, 2, 0x29, 24)});
    EXPECT_EQ(Diags(), "HIA-2.07 ");
    EXPECT_TRUE(Alerts().empty());

    RefreshDiagnostics();
    RunUntilIdle();
    EXPECT_EQ(Diags(), "mass flow   0.0\npressure  200.5");
}

// A translation that asks for other arguments than the format gives is not used.
TEST_F(DiagnosticsPageTest, MismatchedTranslationsFallBackToTheKey)
{
    ASSERT_EQ(LoadCatalogue("page_formats.mo", (BuildDir() + "/tests/app_data").c_str()), 1);
    Connect(SimulatedController(2));
    RefreshDiagnostics();
    RunUntilIdle();
    EXPECT_EQ(Diags(), "mass flow   0.0\npressure  200.5");
    ShowAbout();
    EXPECT_EQ(Alerts(), std::vector<std::string>{kAbout});
}

TEST_F(DiagnosticsPageTest, AboutNamesTheProgramItsVersionAndPurpose)
{
    Open(SimulatedController(1));
    form->AboutButton->do_callback();
    RunUntilIdle();
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0], kAbout);

    Alerts().clear();
    LoadRussian();
    ShowAbout();
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0], "dspcal\nПрограмма обслуживания и калибровки контроллеров газовых (КПГ) "
                           "топливораздаточных колонок.\nВерсия " DSPCAL_VERSION);
    EXPECT_TRUE(simulator->Transcript().empty()) << "About asks the controller nothing";
}

}  // namespace
