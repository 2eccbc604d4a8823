// The verification window against the simulator on a pseudo-terminal, typed into with keys and clicked: a test
// filling run in the main window to its end, its reading typed with a comma and applied (the references record's
// line, the error and the verdict in its colour), the refusals as alerts, the standard kept and read back, "..."
// taking the adjustment from the references, and the report handed to the browser (a script of the test's own).
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/decimal_input.h"
#include "app/open_browser.h"
#include "app/verification_window.h"
#include "settings/fillings.h"
#include "settings/journal.h"
#include "settings/references.h"
#include "settings/verification_settings.h"
#include "window_test_support.h"

namespace {

using namespace windowtest;
namespace fs = std::filesystem;

std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class VerificationWindowTest : public WindowTest {
protected:
    void TearDown() override
    {
        CloseVerificationWindow();
        unsetenv(kBrowserVariable);
        WindowTest::TearDown();
    }

    // A 10-litre test filling of nozzle index i run in the main window until its line is in the record.
    void Fill(int i)
    {
        const size_t before = JournalRows(kFillingsFileName).size();
        // A filling is known by its time stamp: the next one ends in a later second, as any real one does.
        if (before > 1) {
            const std::string last = JournalRows(kFillingsFileName).back()[0];
            ASSERT_TRUE(RunUntil([&] { return IsoLocalTime(std::time(nullptr)) != last; }));
        }
        Click(MainForm->LoadButtons[i]);
        ASSERT_TRUE(RunUntil([&] { return JournalRows(kFillingsFileName).size() >= std::max<size_t>(before, 1) + 1; }));
        const auto rows = JournalRows(kFillingsFileName);
        ASSERT_EQ(rows.back()[8], "finished");
        ASSERT_EQ(rows.back()[7], "10000");
        // The nozzle back at rest, so that the next filling may start.
        ASSERT_TRUE(RunUntil([&] { return std::string(MainForm->LoadButtons[i]->label()).rfind("fin", 0) == 0; }));
        Click(MainForm->LoadButtons[i]);
        ASSERT_TRUE(RunUntil([] { return MainForm->Rows.ActiveNozzle == 0; }));
    }

    VerificationWindow& Window()
    {
        VerificationWindow* w = TheVerificationWindow();
        EXPECT_NE(w, nullptr);
        return *w;
    }

    // A left click in the middle of w, given to the window w is in, as Click does for the main window.
    void ClickIn(Fl_Widget* w)
    {
        ASSERT_TRUE(w != nullptr && w->window() != nullptr);
        Fl::e_x = w->x() + w->w() / 2;
        Fl::e_y = w->y() + w->h() / 2;
        Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
        Fl::e_state = FL_BUTTON1;
        w->window()->handle(FL_PUSH);
        Fl::e_state = 0;
        w->window()->handle(FL_RELEASE);
    }

    // Types text into field with keys and checks that it took every one.
    void TypeAll(Fl_Input* field, const std::string& text)
    {
        TypeInto(field, text);
        EXPECT_EQ(std::string(field->value()), text);
    }

    void SaveStandard(const std::string& validUntil)
    {
        VerificationWindow& w = Window();
        TypeAll(w.standardName, "Scale 60");
        TypeAll(w.standardSerial, "S-1");
        TypeAll(w.standardCertificate, "C-9");
        TypeAll(w.standardValidUntil, validUntil);
        TypeAll(w.engineer, "I. Petrov");
        TypeAll(w.mpe, "1,5");
        ClickIn(w.saveButton);
    }

    std::vector<std::vector<std::string>> References() { return JournalRows(kReferencesFileName); }
};

TEST_F(VerificationWindowTest, ReadingsVerdictsRefusalsAndTheAdjustmentFromTheWindow)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.nozzle[0][1].coefficient = 1.0;
    config.password = 5173;  // as the password field has it
    Connect(config);
    Fill(1);

    // The window lists nozzle 2's filling; nothing was sent for it.
    const uint64_t mark = Mark();
    Click(form->VerificationButton);
    ASSERT_NE(TheVerificationWindow(), nullptr);
    VerificationWindow& w = Window();
    EXPECT_EQ(w.rows[0].nozzle, 2);
    EXPECT_TRUE(w.rows[0].reference->visible());
    EXPECT_FALSE(w.rows[1].reference->visible());
    EXPECT_NE(std::string(w.rows[0].filling->label()).find("10.000 l"), std::string::npos) << w.rows[0].filling->label();

    // The standard kept through the window, read back by the settings reader dspctl uses.
    SaveStandard("2099-12-31");
    ASSERT_TRUE(Alerts().empty()) << Alerts().front();
    std::string problem;
    VerificationSettings kept = LoadVerificationSettings(kVerificationFileName, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(kept.standard.name, "Scale 60");
    EXPECT_EQ(kept.standard.serial, "S-1");
    EXPECT_EQ(kept.standard.certificate, "C-9");
    EXPECT_EQ(kept.standard.validUntil, "2099-12-31");
    EXPECT_EQ(kept.engineer, "I. Petrov");
    EXPECT_EQ(kept.mpeHundredths, 150);

    // 10.00 l against 9,85 l typed with a comma: +1.52 %, outside 1.5 %, in red.
    TypeAll(w.rows[0].reference, "9,85");
    ClickIn(w.rows[0].apply);
    ASSERT_TRUE(Alerts().empty()) << Alerts().front();
    auto rows = References();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 1, rows[1].begin() + 5),
              (std::vector<std::string>{"reference", "ttyUSB0", "1", "2"}));
    EXPECT_EQ(std::vector<std::string>(rows[1].begin() + 6, rows[1].end()),
              (std::vector<std::string>{"10000", "9850", "1.52", "1.50", "outside", "", "1", "", "Scale 60", "S-1",
                                        "C-9", "2099-12-31", "I. Petrov"}));
    EXPECT_EQ(rows[1][5], JournalRows(kFillingsFileName).back()[0]) << "the filling's own time stamp";
    EXPECT_EQ(std::string(w.rows[0].result->label()), "+1.52 % (permitted 1.50 %): outside");
    EXPECT_EQ(w.rows[0].result->labelcolor(), kOutsideColor);

    // A second reading of the same filling is refused, and nothing is written.
    TypeAll(w.rows[0].reference, "9.9");
    ClickIn(w.rows[0].apply);
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0], "This test filling has its reference already; a correction is a new test filling");
    EXPECT_EQ(References().size(), 2u);
    Alerts().clear();
    // Readings, settings and the window's rows open no exchange.
    EXPECT_EQ(Since(mark).size(), 0u) << Describe(Since(mark));

    // A standard whose certificate has expired takes no reading.
    SaveStandard("2020-01-31");
    Fill(1);
    ASSERT_TRUE(Alerts().empty()) << Alerts().front();
    TypeAll(w.rows[0].reference, "9,87");
    ClickIn(w.rows[0].apply);
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0], "The certificate of the reference standard expired on 2020-01-31; no reading taken");
    EXPECT_EQ(References().size(), 2u);
    Alerts().clear();

    // 9,87 l against the new filling: +1.32 %, within, in green.
    SaveStandard("2099-12-31");
    ClickIn(w.rows[0].apply);
    ASSERT_TRUE(Alerts().empty()) << Alerts().front();
    ASSERT_EQ(References().size(), 3u);
    EXPECT_EQ(References()[2][10], "within");
    EXPECT_EQ(std::string(w.rows[0].result->label()), "+1.32 % (permitted 1.50 %): within");
    EXPECT_EQ(w.rows[0].result->labelcolor(), kWithinColor);

    // "..." takes 10 x the mean of reference / indicated = 9.860 from both readings, not the last filling's
    // 10.00 l: the coefficient goes from 1.0 to 0.986.
    Type(1, "...");
    Click(form->WriteButton);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(Alerts().empty()) << Alerts().front();
    const auto journal = JournalRows();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1][kJournalNozzle], "2");
    EXPECT_EQ(journal[1][kJournalOldCoefficient], "1.000000");
    EXPECT_EQ(journal[1][kJournalNewCoefficient], "0.986000");
    EXPECT_EQ(journal[1][kJournalMeasured], "") << "the journal's line is as a typed value's";
    EXPECT_EQ(journal[1][kJournalResult], "confirmed");
    const uint64_t raw = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 1); });
    EXPECT_NEAR(static_cast<double>(raw) / 4294967296.0, 0.986, 1e-6);
    rows = References();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][1], "adjustment");
    EXPECT_EQ(rows[3][5], rows[1][5]) << "from the first reading";
    EXPECT_EQ(rows[3][11], rows[2][5]) << "to the last";
    EXPECT_EQ(rows[3][12], "2");
    EXPECT_EQ(rows[3][13], "9.860");

    // After the confirmed write no reading is left to adjust from: "..." is the last filling's litres again.
    Fill(1);
    Type(1, "...");
    Click(form->WriteButton);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_TRUE(Alerts().empty()) << Alerts().front();
    const auto again = JournalRows();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2][kJournalMeasured], "10.00");
    EXPECT_EQ(References().size(), 4u);
}

// "Report.." writes the report page into the working folder and hands its full path to the browser; the test
// names its own opener, which notes what it was given.
TEST_F(VerificationWindowTest, TheReportIsWrittenAndHandedToTheBrowser)
{
    const std::string opened = (workDir / "opened.txt").string();
    const std::string opener = (workDir / "opener.sh").string();
    {
        std::ofstream script(opener);
        script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened << ".tmp' && mv '" << opened << ".tmp' '" << opened
               << "'\n";
    }
    fs::permissions(opener, fs::perms::owner_all);
    setenv(kBrowserVariable, opener.c_str(), 1);
    sim::ControllerConfig config = SimulatedController(1);
    Connect(config);
    Fill(0);
    Click(form->VerificationButton);
    VerificationWindow& w = Window();
    TypeAll(w.rows[0].reference, "10,01");
    ClickIn(w.rows[0].apply);
    ClickIn(w.reportButton);
    ASSERT_TRUE(Alerts().empty()) << Alerts().front();
    ASSERT_TRUE(RunUntil([&] { return fs::exists(opened); }));
    EXPECT_EQ(FileText(opened), (workDir / kWindowReportFileName).string());
    const std::string page = FileText(kWindowReportFileName);
    EXPECT_NE(page.find("<td class=\"n\">10.010</td><td class=\"n\">-0.10</td><td>within</td>"), std::string::npos);

    // An opener that is not there is said in an alert.
    setenv(kBrowserVariable, (workDir / "no-such-browser").c_str(), 1);
    ClickIn(w.reportButton);
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].rfind("The browser could not be started\n", 0), 0u) << Alerts()[0];

    // For the README: both windows on the screen, when asked for.
    if (const char* shot = std::getenv("DSPCAL_SCREENSHOT")) {
        form->position(0, 0);
        form->show();
        w.position(form->w() + 10, 0);
        w.show();
        RunFor(500);
        ASSERT_EQ(std::system((std::string("import -window root -crop 1240x340+0+0 ") + shot).c_str()), 0);
    }
}

}  // namespace
