// "Load 10l" against the controller simulator: the commands that start, stop and reset a test filling, the
// polls that follow it and the captions they put on the button, through whole cycles.
#include "window_test_support.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>

#include <cstring>
#include <regex>

#include "app/filling_page.h"

// Under LeakSanitizer: the font stack below the toolkit (Xft over fontconfig) keeps allocations it no
// longer points to until the process ends. The same list is tests/data/app_lsan.supp, for other runs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libfltk.so\nleak:libX11.so\n";
}

namespace {

using namespace windowtest;

class FillingPageTest : public WindowTest {
protected:
    static std::string Caption(int i) { return MainForm->LoadButtons[i]->label(); }
    void Press(int i)
    {
        MainForm->LoadButtons[i]->do_callback();
        RunUntilIdle();
    }

    // Runs the event loop until button i's caption begins with prefix; every caption it showed on the
    // way (each change once) is added to seen.
    bool RunUntilCaption(int i, const std::string& prefix, std::vector<std::string>* seen = nullptr)
    {
        std::string last = Caption(i);
        if (seen != nullptr)
            seen->push_back(last);
        return RunUntil([&] {
            const std::string now = Caption(i);
            if (now != last && seen != nullptr)
                seen->push_back(now);
            last = now;
            return now.compare(0, prefix.size(), prefix) == 0;
        });
    }

    uint8_t Phase(int i) { return simulator->NozzleState(0, i).phase; }

    // Only polls of the channel went out since mark: the progress of a filling asks nothing else.
    void ExpectOnlyPolls(uint64_t mark, int channel)
    {
        const auto t = Since(mark);
        EXPECT_FALSE(t.empty());
        const std::string poll = sim::HexBytes(Poll(1, channel).raw);
        for (const sim::Exchange& e : t)
            EXPECT_EQ(sim::HexBytes(e.raw), poll) << sim::Describe(e);
    }
};

// The captions of one filling from "Starting.." on: the volume rising while it runs, then the end with
// the volume of the last readings, never back to "Load 10l", never above the dose, ending with `last`.
// (The engine holds back a volume for up to two polls while taking a new phase at once, so the end may
// first show a volume a little below the final one.)
void ExpectProgress(const std::vector<std::string>& seen, const std::string& last)
{
    static const std::regex shown(R"((vol\.|fin|stp) ([ 1-9]\d|\d{3,})\.(\d\d))");
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "Starting..");
    EXPECT_EQ(seen.back(), last);
    int previous = 0;
    int rising = 0;
    bool ended = false;
    for (size_t k = 1; k < seen.size(); ++k) {
        const std::string& caption = seen[k];
        std::smatch m;
        if (!std::regex_match(caption, m, shown)) {
            ADD_FAILURE() << "caption \"" << caption << "\" while the filling ran";
            continue;
        }
        const bool volume = m[1] == "vol.";
        EXPECT_FALSE(volume && ended) << caption << " after the end";
        ended = ended || !volume;
        rising += volume ? 1 : 0;
        const int centilitres = std::stoi(m[2]) * 100 + std::stoi(m[3]);
        EXPECT_GE(centilitres, previous) << caption;
        EXPECT_LE(centilitres, 1000) << caption;
        previous = centilitres;
    }
    EXPECT_GT(rising, 0) << "the volume was followed while it rose";
}

// A whole cycle on the second nozzle: start, progress, the finished caption kept, the reset, idle again.
TEST_F(FillingPageTest, WholeCycle)
{
    Connect(SimulatedController(1));
    MainForm->Rows.MeasuredVolume[1] = 1234;
    uint64_t mark = Mark();
    Press(1);
    ExpectTranscript(Since(mark), {Poll(1, 2), TakeRemote(1, 2), Poll(1, 2), Start(1, 2, 10000)});
    EXPECT_EQ(Caption(1), "Starting..");
    EXPECT_EQ(MainForm->Rows.ActiveNozzle, 2);
    EXPECT_EQ(MainForm->Rows.MeasuredVolume[1], 0);
    EXPECT_TRUE(Alerts().empty());

    mark = Mark();
    std::vector<std::string> seen;
    ASSERT_TRUE(RunUntilCaption(1, "fin", &seen));
    // The volume of the finished reading may lag the phase by a poll or two.
    ASSERT_TRUE(RunUntilCaption(1, "fin 10.00", &seen));
    ExpectProgress(seen, "fin 10.00");
    ExpectOnlyPolls(mark, 2);
    EXPECT_EQ(MainForm->Rows.MeasuredVolume[1], 10000);

    // Finished: the caption stays until the nozzle is idle again.
    RunFor(100);
    EXPECT_EQ(Caption(1), "fin 10.00");
    EXPECT_EQ(MainForm->Rows.ActiveNozzle, 2);
    for (int i : {0, 2, 3})
        EXPECT_EQ(Caption(i), "Load 10l") << i;

    mark = Mark();
    Press(1);
    ExpectTranscript(Since(mark), {Stop(1, 2)});
    ASSERT_TRUE(RunUntilCaption(1, "Load 10l"));
    EXPECT_EQ(MainForm->Rows.ActiveNozzle, 0);
    EXPECT_EQ(MainForm->Rows.MeasuredVolume[1], 10000) << "the last volume seen stays for \"...\"";
    EXPECT_EQ(Phase(1), 0x10);

    // The polling stops with the filling.
    RunFor(60);
    mark = Mark();
    RunFor(60);
    EXPECT_TRUE(Since(mark).empty()) << Describe(Since(mark));
    EXPECT_EQ(Fl::has_timeout(FillingProgress), 0);
    EXPECT_TRUE(Alerts().empty());
}

// The caption for each polled phase, with the volume in litres and two decimals (integer part padded to
// two characters), through the catalogue's translation when it fits the arguments.
TEST_F(FillingPageTest, CaptionsFollowThePolledPhase)
{
    enum Catalogue { None, Russian, Mismatched };
    struct Case {
        Catalogue catalogue;
        uint8_t phase;
        uint32_t volume;
        const char* caption;
    };
    const Case cases[] = {
        {None, 0x30, 10000, "vol. 10.00"},
        {None, 0x30, 9990, "vol.  9.99"},
        {None, 0x30, 50, "vol.  0.05"},
        {None, 0x30, 123450, "vol. 123.45"},
        {None, 0x40, 10000, "fin 10.00"},
        {None, 0x41, 9990, "fin  9.99"},
        {None, 0x46, 3210, "stp  3.21"},
        {Russian, 0x30, 10000, "нал 10.00"},
        {Russian, 0x40, 9990, "кон  9.99"},
        {Russian, 0x46, 3210, "стп  3.21"},
        // A translation is used only when it asks for the arguments the key gives.
        {Mismatched, 0x30, 10000, "об. 10,0 л"},
        {Mismatched, 0x40, 10000, "fin 10.00"},
        {Mismatched, 0x46, 3210, "100%  3.21"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.caption) + " from phase " + std::to_string(c.phase));
        FreeCatalogue();
        if (c.catalogue == Russian) {
            ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
        } else if (c.catalogue == Mismatched) {
            ASSERT_EQ(LoadCatalogue("app_formats.mo", (BuildDir() + "/tests/app_data").c_str()), 1);
        }
        Connect(SimulatedController(1));
        // The delivery stands still at the volume, so the caption can be waited for.
        WithController([](sim::Controller& k) { return k.NozzleAt(0, 0)->flowMlPerSecond = 0; });
        simulator->SetNozzle(0, 0, c.phase, c.volume, 200000);
        MainForm->Rows.ActiveNozzle = 1;
        Fl::add_timeout(0.001, FillingProgress);
        EXPECT_TRUE(RunUntil([&] { return Caption(0) == c.caption; })) << Caption(0);
        EXPECT_EQ(MainForm->Rows.MeasuredVolume[0], static_cast<int32_t>(c.volume));
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 1);
        StopFillingProgress();
    }
}

// A nozzle whose last sale is finished (phase 0x40, 20 litres) and not reset: the start resets it, sees
// it idle and starts, and the progress follows the new filling to its end. The same for a second
// 10-litre filling straight after the first. Controllers differ in whether an idle nozzle still shows the
// last sale's volume; either way the engine's hold-off of suspicious volumes must not hold back the phase.
TEST_F(FillingPageTest, FinishedSaleIsResetAndTwoFillingsRunInARow)
{
    struct Case {
        const char* name;
        bool keepVolume;
        uint32_t authoriseMs;
    };
    // Authorised for a tenth of a second, or filling at once: then the first readings of the new filling
    // come while the engine still holds the sale before it.
    const Case cases[] = {
        {"idle nozzle shows 0", false, 100},
        {"idle nozzle keeps showing the sale's volume", true, 100},
        {"idle nozzle shows 0, filling at once", false, 0},
        {"idle nozzle keeps showing the sale's volume, filling at once", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = SimulatedController(1);
        config.keepSaleVolume = c.keepVolume;
        config.authoriseMs = c.authoriseMs;
        config.nozzle[0][0].phase = 0x40;
        config.nozzle[0][0].volumeMl = 20000;
        Connect(config);

        uint64_t mark = Mark();
        Press(0);
        ExpectTranscript(Since(mark), {Poll(1, 1), TakeRemote(1, 1), Stop(1, 1), Poll(1, 1), Start(1, 1, 10000)});
        ASSERT_TRUE(Alerts().empty()) << Alerts().front();
        ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
        std::vector<std::string> seen;
        ASSERT_TRUE(RunUntilCaption(0, "fin 10.00", &seen));
        ExpectProgress(seen, "fin 10.00");
        EXPECT_EQ(MainForm->Rows.MeasuredVolume[0], 10000);

        {
            SCOPED_TRACE("second filling");
            mark = Mark();
            Press(0);
            ExpectTranscript(Since(mark), {Stop(1, 1)});
            ASSERT_TRUE(RunUntilCaption(0, "Load 10l"));
            ASSERT_EQ(MainForm->Rows.ActiveNozzle, 0);

            // Remote control is already held: no request for it.
            mark = Mark();
            Press(0);
            ExpectTranscript(Since(mark), {Poll(1, 1), Poll(1, 1), Start(1, 1, 10000)});
            ASSERT_TRUE(Alerts().empty()) << Alerts().front();
            seen.clear();
            ASSERT_TRUE(RunUntilCaption(0, "fin 10.00", &seen));
            ExpectProgress(seen, "fin 10.00");
            EXPECT_EQ(MainForm->Rows.MeasuredVolume[0], 10000);
        }
        Press(0);
        ASSERT_TRUE(RunUntilCaption(0, "Load 10l"));
    }
}

TEST_F(FillingPageTest, AnotherNozzlesButtonOnlyWarns)
{
    Connect(SimulatedController(1));
    Press(0);
    ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
    ASSERT_TRUE(RunUntilCaption(0, "vol."));
    const uint64_t mark = Mark();
    Press(2);
    EXPECT_TRUE(Since(mark).empty()) << Describe(Since(mark));
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0], "Another nozzle is active!");
    EXPECT_EQ(MainForm->Rows.ActiveNozzle, 1);
    EXPECT_EQ(Caption(2), "Load 10l");
    EXPECT_EQ(Phase(2), 0x10);
    ASSERT_TRUE(RunUntilCaption(0, "fin 10.00"));
}

// The fault a start meets: kind None scripts nothing.
sim::Fault StartFault(sim::FaultKind kind, sim::ExchangeType on, int skip)
{
    sim::Fault fault{kind, '?'};
    fault.on = sim::Mask(on);
    fault.skip = skip;
    return fault;
}

// Starts that do not happen: nothing is followed, the caption stays. A line that did not answer just
// before the start gets no start command at all.
TEST_F(FillingPageTest, StartsThatFail)
{
    using sim::ExchangeType;
    using sim::FaultKind;
    struct Case {
        const char* name;
        bool stillDelivering;
        sim::Fault fault;
        std::vector<Expected> sent;
        const char* alert;
    };
    const Case cases[] = {
        {"a delivery that the reset only stops", true, StartFault(FaultKind::None, ExchangeType::PollOne, 0),
         {Poll(1, 1), TakeRemote(1, 1), Stop(1, 1), Poll(1, 1)}, "Pump is busy now (filling is not complete)"},
        // The request for remote control passes.
        {"the start refused", false, StartFault(FaultKind::Refuse, ExchangeType::NozzleCommand, 1),
         {Poll(1, 1), TakeRemote(1, 1), Poll(1, 1), Start(1, 1, 10000), StatusRequest(1)}, "Failed to set volume"},
        {"the start unanswered", false, StartFault(FaultKind::NoReply, ExchangeType::NozzleCommand, 1),
         {Poll(1, 1), TakeRemote(1, 1), Poll(1, 1), Start(1, 1, 10000)}, "Failed to set volume"},
        {"the remote-control request unanswered", false, StartFault(FaultKind::NoReply, ExchangeType::NozzleCommand, 0),
         {Poll(1, 1), TakeRemote(1, 1)}, "Failed to set volume"},
        {"the line hangs up at the remote-control request", false,
         StartFault(FaultKind::HangUp, ExchangeType::NozzleCommand, 0), {Poll(1, 1), TakeRemote(1, 1)},
         "Failed to set volume"},
        // The first poll's outcome is not examined; the one just before the start is.
        {"the poll before the start unanswered", false, StartFault(FaultKind::NoReply, ExchangeType::PollOne, 1),
         {Poll(1, 1), TakeRemote(1, 1), Poll(1, 1)}, "Failed to set volume"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Alerts().clear();
        sim::ControllerConfig config = SimulatedController(1);
        if (c.stillDelivering) {
            config.nozzle[0][0].phase = 0x30;
            config.nozzle[0][0].volumeMl = 3000;
            config.nozzle[0][0].flowMlPerSecond = 0;
        }
        Connect(config);
        if (c.fault.kind != sim::FaultKind::None)
            simulator->ScriptFault(c.fault);

        const uint64_t mark = Mark();
        Press(0);
        ExpectTranscript(Since(mark), c.sent);
        EXPECT_EQ(simulator->PendingFaults(), 0u) << "the fault hit";
        ASSERT_EQ(Alerts().size(), 1u);
        EXPECT_EQ(Alerts()[0], c.alert);
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 0);
        EXPECT_EQ(Caption(0), "Load 10l");
        EXPECT_EQ(Fl::has_timeout(FillingProgress), 0);
        if (!c.stillDelivering) {
            EXPECT_EQ(Phase(0), 0x10) << "nothing was started";
        }
    }
}

// "Fulltank load" asks for 500 litres; pressing the button during the delivery stops it, once more resets it.
TEST_F(FillingPageTest, FullTankDoseStoppedAndReset)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.nozzle[0][1].flowMlPerSecond = 2000;
    Connect(config);
    form->FulltankCheck->value(1);
    uint64_t mark = Mark();
    Press(1);
    ExpectTranscript(Since(mark), {Poll(1, 2), TakeRemote(1, 2), Poll(1, 2), Start(1, 2, 500000)});
    // 500 000 ml as 50 000 tens in eight BCD digits, bytes 3 to 6 of the command frame after the select.
    const Bytes start = Since(mark).back().raw;
    ASSERT_EQ(start.size(), 12u);
    EXPECT_EQ(sim::HexBytes(Bytes(start.begin() + 7, start.begin() + 11)), "00 05 00 00");
    EXPECT_EQ(simulator->NozzleState(0, 1).doseMl, 500000u);

    std::vector<std::string> seen;
    ASSERT_TRUE(RunUntilCaption(1, "vol.", &seen));
    ASSERT_TRUE(RunUntil([] { return MainForm->Rows.MeasuredVolume[1] >= 200; }));
    seen.push_back(Caption(1));
    mark = Mark();
    Press(1);
    ExpectTranscript(Since(mark), {Stop(1, 2)});
    ASSERT_EQ(Phase(1), 0x46);
    // Volumes travel in 10 ml steps.
    const uint32_t stopped = simulator->NozzleState(0, 1).volumeMl / 10 * 10;
    char expected[32];
    std::snprintf(expected, sizeof expected, "stp %2d.%02d", static_cast<int>(stopped / 1000),
                  static_cast<int>(stopped / 10 % 100));
    ASSERT_TRUE(RunUntilCaption(1, expected, &seen));
    ExpectProgress(seen, expected);
    EXPECT_EQ(MainForm->Rows.MeasuredVolume[1], static_cast<int32_t>(stopped));

    mark = Mark();
    Press(1);
    ExpectTranscript(Since(mark), {Stop(1, 2)});
    ASSERT_TRUE(RunUntilCaption(1, "Load 10l"));
    EXPECT_EQ(MainForm->Rows.ActiveNozzle, 0);
    EXPECT_EQ(MainForm->Rows.MeasuredVolume[1], static_cast<int32_t>(stopped));
    EXPECT_TRUE(Alerts().empty());
}

// Rows 7 and 8 of an eight-nozzle controller fill on channels 7 and 8; a row without a channel of its
// own never puts a frame on the wire.
TEST_F(FillingPageTest, LastRowsFillAndRowsWithoutAChannelSendNothing)
{
    Connect(SimulatedController(1, 8));
    ASSERT_EQ(Dispenser().nozzleCount, 8);
    for (int row : {6, 7}) {
        SCOPED_TRACE("row " + std::to_string(row + 1));
        const int channel = row + 1;
        uint64_t mark = Mark();
        Press(row);
        ExpectTranscript(Since(mark), {Poll(1, channel), TakeRemote(1, channel), Poll(1, channel),
                                       Start(1, channel, 10000)});
        mark = Mark();
        ASSERT_TRUE(RunUntilCaption(row, "fin 10.00"));
        ExpectOnlyPolls(mark, channel);
        EXPECT_EQ(MainForm->Rows.MeasuredVolume[row], 10000);
        Press(row);
        ASSERT_TRUE(RunUntilCaption(row, "Load 10l"));
    }

    // Four nozzles read: rows 5 to 8 have no channel. Before any read, the window's dispenser has six.
    struct Case {
        const char* name;
        bool read;
        int row;
    };
    const Case cases[] = {{"four nozzles read, row 5", true, 4}, {"four nozzles read, row 8", true, 7},
                          {"nothing read yet, row 7", false, 6}, {"nothing read yet, row 8", false, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Alerts().clear();
        if (c.read)
            Connect(SimulatedController(1, 4));
        else
            Open(SimulatedController(1, 4));
        const uint64_t mark = Mark();
        Press(c.row);
        EXPECT_TRUE(Since(mark).empty()) << Describe(Since(mark));
        ASSERT_EQ(Alerts().size(), 1u);
        EXPECT_EQ(Alerts()[0], "Failed to set volume");
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 0);
    }
    const uint64_t mark = Mark();
    LoadButtonPressed(-1);
    RunUntilIdle();
    LoadButtonPressed(8);
    RunUntilIdle();
    EXPECT_TRUE(Since(mark).empty());
}

// Polls that fail or come back spoilt change nothing on the button; the progress goes on to the end.
TEST_F(FillingPageTest, FailedProgressPollsAreRidden)
{
    // Each failed poll is followed by the line settling for about a poll's time, so the filling is given
    // long enough for its rise to be seen after them.
    sim::ControllerConfig config = SimulatedController(1);
    for (auto& nozzle : config.nozzle[0])
        nozzle.flowMlPerSecond = 2000;
    Connect(config);
    Press(0);
    ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
    sim::Fault silent{sim::FaultKind::NoReply};
    silent.on = sim::Mask(sim::ExchangeType::PollOne);
    silent.skip = 3;
    silent.times = 2;
    simulator->ScriptFault(silent);
    sim::Fault spoilt{sim::FaultKind::BadChecksum};
    spoilt.on = sim::Mask(sim::ExchangeType::PollOne);
    spoilt.times = 3;
    simulator->ScriptFault(spoilt);
    std::vector<std::string> seen;
    ASSERT_TRUE(RunUntilCaption(0, "fin 10.00", &seen));
    ExpectProgress(seen, "fin 10.00");
    EXPECT_EQ(simulator->PendingFaults(), 0u);
    EXPECT_TRUE(Alerts().empty());
}

// The caption of a delivery of ml millilitres, the format's word given.
std::string VolumeCaption(const char* word, int32_t ml)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s %2d.%02d", word, static_cast<int>(ml / 1000), static_cast<int>(ml / 10 % 100));
    return text;
}

// A line that stays silent during a filling: after five seconds without an answer the button says so and
// the connection state turns to "No connection"; the polls go on, and the first answer takes both back.
TEST_F(FillingPageTest, SilentLineIsShownUntilAnswersReturn)
{
    struct Case {
        bool russian;
        const char* noAnswer;
        const char* volume;  // the caption's beginning while the volume rises
        const char* stopped;
        const char* connected;
        const char* disconnected;
    };
    const Case cases[] = {
        {false, "no answer", "vol.", "stp", "Connected", "No connection"},
        {true, "нет ответа", "нал", "стп", "Связь есть", "Нет связи"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noAnswer);
        FreeCatalogue();
        if (c.russian) {
            ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
        }
        sim::ControllerConfig config = SimulatedController(1);
        // Slow enough that the delivery goes on through the silence and after it.
        config.nozzle[0][0].flowMlPerSecond = 200;
        Connect(config);
        Press(0);
        ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
        // The delivery under way, its volume on the button.
        ASSERT_TRUE(RunUntil([] { return MainForm->Rows.MeasuredVolume[0] > 0; }));
        EXPECT_EQ(Caption(0), VolumeCaption(c.volume, MainForm->Rows.MeasuredVolume[0]));
        EXPECT_STREQ(form->StatusBox->label(), c.connected);
        const int32_t before = MainForm->Rows.MeasuredVolume[0];

        sim::Fault silent{sim::FaultKind::NoReply};
        silent.on = sim::Mask(sim::ExchangeType::PollOne);
        silent.times = -1;
        const uint32_t silentFrom = MonotonicMs();
        simulator->ScriptFault(silent);
        uint64_t mark = Mark();
        std::vector<std::string> seen;
        ASSERT_TRUE(RunUntilCaption(0, c.noAnswer, &seen)) << Caption(0);
        EXPECT_GE(MonotonicMs() - silentFrom, 5000u) << "shown only after five seconds of silence";
        // Until then the button kept the volume it last showed.
        for (size_t k = 0; k + 1 < seen.size(); ++k)
            EXPECT_EQ(seen[k].compare(0, std::strlen(c.volume), c.volume), 0) << seen[k];
        EXPECT_EQ(Caption(0), c.noAnswer);
        EXPECT_STREQ(form->StatusBox->label(), c.disconnected);
        EXPECT_EQ(form->StatusBox->labelcolor(), FL_RED);
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 1);
        EXPECT_EQ(MainForm->Rows.MeasuredVolume[0], before);

        // The polling goes on, polls only, and the caption stays.
        const uint64_t shown = Mark();
        ASSERT_TRUE(RunUntil([&] { return Mark() >= shown + 2; }));
        ExpectOnlyPolls(mark, 1);
        EXPECT_EQ(Caption(0), c.noAnswer);
        EXPECT_NE(Fl::has_timeout(FillingProgress), 0);

        // Answers return: the volume delivered meanwhile is shown, the state is "Connected" again.
        simulator->ClearFaults();
        mark = Mark();
        // (The engine may hold a volume that has leapt for a poll or two: the caption first shows the
        // last one it believed.)
        ASSERT_TRUE(RunUntil([&] { return MainForm->Rows.MeasuredVolume[0] > before; }));
        EXPECT_EQ(Caption(0), VolumeCaption(c.volume, MainForm->Rows.MeasuredVolume[0]));
        ExpectOnlyPolls(mark, 1);
        EXPECT_STREQ(form->StatusBox->label(), c.connected);
        EXPECT_EQ(form->StatusBox->labelcolor(), FL_BLACK);
        EXPECT_TRUE(Alerts().empty());

        // The filling is stopped and reset as ever.
        mark = Mark();
        Press(0);
        ExpectTranscript(Since(mark), {Stop(1, 1)});
        ASSERT_TRUE(RunUntilCaption(0, c.stopped)) << Caption(0);
        Press(0);
        ASSERT_TRUE(RunUntilCaption(0, Translate("Load 10l")));
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 0);
        EXPECT_STREQ(form->StatusBox->label(), c.connected);
    }
}

// A controller whose replies are lost still hears commands and goes on delivering. Once the button says
// "no answer", pressing it sends the stop whatever the last answered poll said, also when no poll has
// answered since the start (the table then still holds the idle nozzle from before it).
TEST_F(FillingPageTest, TheStopGoesOutWhileTheLineIsSilent)
{
    struct Case {
        const char* name;
        bool deliveringSeen;  // the silence begins once the window has shown the delivery
    };
    const Case cases[] = {{"silent from the start", false}, {"silent during the delivery", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = SimulatedController(1);
        config.nozzle[0][0].flowMlPerSecond = 200;
        Connect(config);
        sim::Fault silent{sim::FaultKind::NoReply};
        silent.on = sim::Mask(sim::ExchangeType::PollOne);
        silent.times = -1;
        if (!c.deliveringSeen) {
            // The two polls of the start are answered; none after it.
            silent.skip = 2;
            simulator->ScriptFault(silent);
        }
        Press(0);
        ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
        if (c.deliveringSeen) {
            ASSERT_TRUE(RunUntil([] { return MainForm->Rows.MeasuredVolume[0] > 0; }));
            simulator->ScriptFault(silent);
        }
        ASSERT_TRUE(RunUntilCaption(0, "no answer")) << Caption(0);
        EXPECT_EQ(Phase(0), sim::kPhaseFilling) << "the controller goes on delivering";

        const uint64_t mark = Mark();
        Press(0);
        ExpectTranscript(Since(mark), {Stop(1, 1)});
        EXPECT_EQ(Phase(0), sim::kPhaseStopped);
        const uint32_t stoppedAt = simulator->NozzleState(0, 0).volumeMl;
        RunFor(300);
        EXPECT_EQ(simulator->NozzleState(0, 0).volumeMl, stoppedAt);

        // Answers return: the stopped filling is shown and reset as ever.
        simulator->ClearFaults();
        ASSERT_TRUE(RunUntilCaption(0, "stp")) << Caption(0);
        Press(0);
        ASSERT_TRUE(RunUntilCaption(0, "Load 10l"));
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 0);
        EXPECT_TRUE(Alerts().empty());
    }
}

// The window going away during a filling takes the progress timeout with it.
TEST_F(FillingPageTest, ClosingTheWindowEndsTheProgress)
{
    Connect(SimulatedController(1));
    Press(0);
    ASSERT_TRUE(RunUntilCaption(0, "vol."));
    ASSERT_NE(Fl::has_timeout(FillingProgress), 0);
    form.reset();
    EXPECT_EQ(Fl::has_timeout(FillingProgress), 0);
    EXPECT_EQ(MainForm, nullptr) << "the filling followed went with the window";
    const uint64_t mark = Mark();
    RunFor(50);
    EXPECT_TRUE(Since(mark).empty());
}

}  // namespace
