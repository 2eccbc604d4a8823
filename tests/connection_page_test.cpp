// "Open Port" and "Read.." against the controller simulator on a pseudo-terminal: the frames on the wire
// and what the window shows afterwards.
#include "window_test_support.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "ports/discovery.h"

// Under LeakSanitizer: the font stack below the toolkit (Xft over fontconfig) keeps allocations it no
// longer points to until the process ends. The same list is tests/data/app_lsan.supp, for other runs.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libfltk.so\nleak:libX11.so\n";
}

namespace {

using namespace windowtest;

class ConnectionPageTest : public WindowTest {
protected:
    // Open, with no alert on the way.
    void OpenQuietly(const sim::ControllerConfig& config)
    {
        Open(config);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Alerts().empty());
    }

    // "Read.." with the given address text; the transcript then holds this read only.
    void ReadWithAddress(const char* address)
    {
        form->AddressInput->value(address);
        simulator->ClearTranscript();
        ReadSettings();
        RunUntilIdle();
    }

    uint64_t RawCoefficient(int side, int index)
    {
        return WithController([&](sim::Controller& c) { return c.CoefficientRaw(side, index); });
    }

    void PatchMainSettings(size_t offset, uint8_t value, bool fixChecksum)
    {
        const size_t length = simulator->ReadMemory(0, 0x3100, 1)[0];
        Bytes block = simulator->ReadMemory(0, 0x3101, length);
        block[offset] = value;
        if (fixChecksum)
            block[length - 1] = Checksum(Bytes(block.begin(), block.end() - 1));
        simulator->StoreMemory(0, 0x3101, block);
    }
};

// Unlike SimulatedController(), the simulator's own timings: only reads run here.
sim::ControllerConfig Config(int kind, int nozzles = 4, int sides = 1)
{
    sim::ControllerConfig c = sim::DefaultConfig(kind);
    c.nozzles = nozzles;
    c.sides = sides;
    return c;
}

TEST_F(ConnectionPageTest, OpeningAndClosingThePortSwitchesTheControls)
{
    StartController(Config(1));
    Build();
    TogglePort();
    ASSERT_TRUE(PortOpenWhenIdle());
    EXPECT_STREQ(form->OpenPortButton->label(), "Close Port");
    EXPECT_TRUE(form->ReadButton->active());
    EXPECT_TRUE(form->WriteButton->active());
    EXPECT_EQ(Dispenser().port, Session().Port());
    const int opened = Dispenser().port;

    ReadWithAddress("1");
    ASSERT_STREQ(MainForm->CoefficientInputs[0]->value(), windowtest::CoefficientText(RawCoefficient(0, 0)).c_str());
    simulator->ClearTranscript();

    TogglePort();
    EXPECT_FALSE(PortOpenWhenIdle());
    EXPECT_STREQ(form->OpenPortButton->label(), "Open Port");
    EXPECT_FALSE(form->ReadButton->active());
    EXPECT_FALSE(form->WriteButton->active());
    EXPECT_EQ(Dispenser().port, opened) << "closing leaves the dispenser's port number";
    // The values read stay on display, and nothing went on the wire.
    EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), windowtest::CoefficientText(RawCoefficient(0, 0)).c_str());
    EXPECT_STREQ(form->CommonCounterInput->value(), "27 14.03.24");
    EXPECT_TRUE(simulator->Transcript().empty());
    EXPECT_TRUE(Alerts().empty());

    // The click handler is the same operation.
    form->OpenPortButton->do_callback();
    EXPECT_TRUE(PortOpenWhenIdle());
}

TEST_F(ConnectionPageTest, OpenPortFailuresLeaveThePortClosed)
{
    struct Case {
        const char* name;
        bool russian;
        bool controllerGone;  // listed at start-up, gone when opened
        const char* message;
    };
    const Case cases[] = {
        {"empty port list", false, false, "No port selected"},
        {"empty port list, Russian", true, false, "Порт не выбран"},
        // "error" stays as it is; the port, the reason and what to do follow in the operator's language.
        {"device gone", false, true,
         "error\nPort ttyUSB0 is not there (No such file or directory): the device was unplugged. "
         "Plug it in and choose the port again."},
        {"device gone, Russian", true, true,
         "error\nПорт ttyUSB0 не найден (No such file or directory): устройство отключено. "
         "Подключите его и выберите порт снова."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Alerts().clear();
        FreeCatalogue();
        if (c.russian) {
            ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
        }
        if (c.controllerGone)
            StartController(Config(1));
        Build();
        if (c.controllerGone)
            simulator->Stop();
        const std::string label = form->OpenPortButton->label();

        TogglePort();
        EXPECT_FALSE(PortOpenWhenIdle());
        ASSERT_EQ(Alerts().size(), 1u);
        EXPECT_EQ(Alerts()[0], c.message);
        EXPECT_EQ(form->OpenPortButton->label(), label);
        EXPECT_FALSE(form->ReadButton->active());
        EXPECT_FALSE(form->WriteButton->active());
        EXPECT_EQ(Dispenser().port, 0);
        Close();
    }
}

// A listed name that is a path (a device node named "tty..0" in the device folder here; a registry entry can
// name one so on Windows) is refused by "Open Port", in the operator's language, before the port is opened:
// the terminal behind it keeps its settings and nothing reaches the controller.
TEST_F(ConnectionPageTest, AListedNameThatIsAPathIsNotOpened)
{
    struct Case {
        bool russian;
        const char* message;
    };
    const Case cases[] = {
        {false, "error\ntty..0 is not a port name: a port is named as the port list shows it (ttyUSB0, COM3), never "
                "as a path."},
        {true, "error\ntty..0 — не имя порта: порт называется так, как его показывает список портов (ttyUSB0, "
               "COM3), а не путём к файлу."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.russian ? "Russian" : "English");
        Close();
        Alerts().clear();
        FreeCatalogue();
        if (c.russian) {
            ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
        }
        simulator = std::make_unique<sim::Simulator>(Config(1));
        ASSERT_EQ(simulator->StartPty((devDir / "tty..0").string()), 0);
        const int terminal = open(simulator->SlavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal, 0);
        termios before{};
        ASSERT_EQ(tcgetattr(terminal, &before), 0);
        Build();
        ASSERT_EQ(PortNameCount, 1);
        ASSERT_STREQ(PortNameList[0], "tty..0");

        Click(form->OpenPortButton);
        EXPECT_FALSE(PortOpenWhenIdle());
        EXPECT_EQ(Alerts(), std::vector<std::string>{c.message});
        EXPECT_FALSE(form->ReadButton->active());
        EXPECT_FALSE(form->WriteButton->active());
        termios after{};
        ASSERT_EQ(tcgetattr(terminal, &after), 0);
        close(terminal);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(simulator->ExchangeCount(), 0u);
    }
}

// Another program holding the port: the open fails as busy and says so.
TEST_F(ConnectionPageTest, PortHeldElsewhereIsReportedBusy)
{
    StartController(Config(1));
    Build();
    uint16_t holder = 0;
    ASSERT_EQ(PortOpen(&holder, "ttyUSB0"), kPortOpened);
    TogglePort();
    RunUntilIdle();
    PortClose(holder);
    EXPECT_FALSE(PortOpenWhenIdle());
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0], "error\nPort ttyUSB0 is busy (Resource temporarily unavailable): another program "
                           "holds it. Close that program and try again.");
    EXPECT_FALSE(form->ReadButton->active());
}

TEST(PortOpenFailureText, ReasonAndAdviceForEachFault)
{
    struct Case {
        int status;
        const char* text;
    };
    const Case cases[] = {
        {EACCES, "error\nPort ttyUSB3: permission denied (Permission denied). Add your user to the dialout group "
                 "(sudo usermod -aG dialout $USER), then log out and in again."},
        {EBUSY, "error\nPort ttyUSB3 is busy (Device or resource busy): another program holds it. Close that "
                "program and try again."},
        {ENXIO, "error\nPort ttyUSB3 is not there (No such device or address): the device was unplugged. Plug it "
                "in and choose the port again."},
        {EIO, "error\nPort ttyUSB3 could not be opened: Input/output error"},
        {kPortTableFull, "error\nPort ttyUSB3 could not be opened."},
        {kPortBadName, "error\n../ttyUSB3 is not a port name: a port is named as the port list shows it (ttyUSB0, "
                       "COM3), never as a path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(PortOpenFailureText(c.status == kPortBadName ? "../ttyUSB3" : "ttyUSB3", c.status), c.text);
    }
}

TEST_F(ConnectionPageTest, ReadsAKind1ControllerFrameByFrame)
{
    OpenQuietly(Config(1));
    for (int& edited : MainForm->Rows.CoefficientEdited)
        edited = 1;
    ReadWithAddress("1");

    ExpectTranscript(simulator->Transcript(), FullRead(1, 4));
    EXPECT_TRUE(Alerts().empty());
    EXPECT_STREQ(form->StatusBox->label(), "Connected");
    EXPECT_EQ(form->StatusBox->labelcolor(), FL_BLACK);
    EXPECT_EQ(Known().ControllerKind(), 1);
    EXPECT_EQ(Known().NozzleTotal(), 4);
    EXPECT_EQ(Known().SideTotal(), 1);
    EXPECT_EQ(Known().SideIndex(), 0);
    EXPECT_EQ(Dispenser().address, 1);
    EXPECT_EQ(Dispenser().nozzleCount, 4);

    const char* counters[4] = {"12", "7", "3", "0"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const bool shown = i < 4;
        EXPECT_EQ(MainForm->CoefficientInputs[i]->visible() != 0, shown);
        EXPECT_EQ(MainForm->LoadButtons[i]->visible() != 0, shown);
        EXPECT_EQ(MainForm->NozzleCounterOutputs[i]->visible() != 0, shown);
        EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], shown ? 0 : 1) << "only the rows read are cleared";
        if (!shown)
            continue;
        EXPECT_STREQ(MainForm->CoefficientInputs[i]->value(), windowtest::CoefficientText(RawCoefficient(0, i)).c_str());
        EXPECT_STREQ(MainForm->NozzleCounterOutputs[i]->value(), counters[i]);
        EXPECT_NEAR(static_cast<double>(Known().NozzleCoefficient(i)),
                    simulator->WithController([&](sim::Controller& c) { return c.Coefficient(0, i); }), 1e-9);
    }
    EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), "* 0.401215");
    EXPECT_STREQ(form->CommonCounterInput->value(), "27 14.03.24");
    EXPECT_EQ(GeometryOf(form->CommonCounterInput), (Geometry{276, 16 + 3 * 25 + 42, 101, 25}));
    EXPECT_EQ(GeometryOf(form->FulltankCheck), (Geometry{384, 16 + 3 * 25 + 34, 128, 24}));
    EXPECT_TRUE(form->FulltankCheck->visible());
    EXPECT_FALSE(form->DiagsOutput->visible());
    EXPECT_TRUE(form->PasswordInput->active());
    EXPECT_EQ(Known().PasswordState()[0], 0x02);
}

TEST_F(ConnectionPageTest, Kind0ShowsNoNozzleCountersAndAPlainCommonCounter)
{
    OpenQuietly(Config(0, 2));
    ReadWithAddress("1");
    ExpectTranscript(simulator->Transcript(), FullRead(0, 2));
    EXPECT_EQ(Known().ControllerKind(), 0);
    EXPECT_STREQ(form->CommonCounterInput->value(), "27");
    EXPECT_STREQ(MainForm->NozzleCounterOutputs[0]->value(), "");
    EXPECT_STREQ(MainForm->NozzleCounterOutputs[1]->value(), "");
    EXPECT_STREQ(MainForm->CoefficientInputs[1]->value(), windowtest::CoefficientText(RawCoefficient(0, 1)).c_str());
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(ConnectionPageTest, ReadsAKind2ControllerWithItsDiagnostics)
{
    OpenQuietly(Config(2, 3));
    ReadWithAddress("1");
    ExpectTranscript(simulator->Transcript(), FullRead(2, 3));
    EXPECT_EQ(Known().ControllerKind(), 2);
    EXPECT_TRUE(form->DiagsOutput->visible());
    EXPECT_STREQ(form->DiagsOutput->value(), "HIA-2.07 ");
    EXPECT_STREQ(form->CommonCounterInput->value(), "27 14.03.24");
    const char* counters[3] = {"12", "7", "3"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(MainForm->CoefficientInputs[i]->value(), windowtest::CoefficientText(RawCoefficient(0, i)).c_str()) << i;
        EXPECT_STREQ(MainForm->NozzleCounterOutputs[i]->value(), counters[i]) << i;
    }
    EXPECT_TRUE(form->PasswordInput->active());
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(ConnectionPageTest, Kind2WithoutDiagnosticsHidesTheField)
{
    sim::ControllerConfig config = Config(2, 1);
    config.diagnostics = false;
    OpenQuietly(config);
    form->DiagsOutput->show();
    ReadWithAddress("1");
    ExpectTranscript(simulator->Transcript(), FullRead(2, 1, false));
    EXPECT_FALSE(form->DiagsOutput->visible());
}

// The identification text is read into a bounded buffer, whatever length the controller sends; what
// does not fit is dropped and the read goes on undisturbed.
TEST_F(ConnectionPageTest, IdentificationTextOfAnyLength)
{
    struct Case {
        const char* name;
        std::string text;
        const char* shown;
    };
    const Case cases[] = {
        {"usual", "UTRK HIA-2.07 CNG\r\n", "HIA-2.07 "},
        {"ends within nine characters", "v HIA-2", "HIA-2"},
        {"no HIA", "UTRK 2.07 CNG\r\n", ""},
        {"far longer than the buffer", "HIA-3.10 " + std::string(3000, 'x'), "HIA-3.10 "},
        {"HIA only past the buffer", std::string(600, 'x') + "HIA-9.99", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Config(2, 1);
        config.identText = c.text;
        OpenQuietly(config);
        ReadWithAddress("1");
        EXPECT_STREQ(form->DiagsOutput->value(), c.shown);
        const std::vector<sim::Exchange> t = simulator->Transcript();
        ASSERT_EQ(t.size(), 8u);
        EXPECT_EQ(t[2].type, sim::ExchangeType::Ident);
        EXPECT_STREQ(form->CommonCounterInput->value(), "27 14.03.24");
        EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), windowtest::CoefficientText(RawCoefficient(0, 0)).c_str());
        EXPECT_EQ(simulator->MalformedCount(), 0u);
        EXPECT_TRUE(Alerts().empty());
    }
}

TEST_F(ConnectionPageTest, SideChosenFromTheMainSettings)
{
    struct Patch {
        int offset;  // -1: none
        uint8_t value;
    };
    struct Case {
        const char* name;
        int kind;
        int sides;
        std::array<uint8_t, 4> addresses;
        Patch patch;
        const char* address;
        uint8_t wire;  // the bus address in the frames
        int side;
    };
    const Case cases[] = {
        {"kind 0, third side's address", 0, 3, {1, 2, 5, 4}, {-1, 0}, "5", 5, 2},
        {"kind 0, address in no side byte", 0, 3, {1, 2, 5, 4}, {3, 9}, "5", 5, 0},
        {"kind 0, broadcast whatever the side bytes", 0, 3, {1, 2, 5, 4}, {2, 0xF0}, "F0", 0xF0, 0},
        {"kind 0, side count 0", 0, 3, {1, 2, 5, 4}, {6, 0}, "5", 5, 0},
        {"kind 1, second side", 1, 2, {1, 2, 0, 0}, {-1, 0}, "2", 2, 1},
        {"kind 1, broadcast", 1, 2, {1, 2, 0, 0}, {2, 9}, "f0", 0xF0, 0},
        {"kind 1, one side: side 0 even for another address", 1, 1, {1, 2, 0, 0}, {2, 7}, "1", 1, 0},
        {"kind 2, second side", 2, 2, {1, 2, 0, 0}, {-1, 0}, "2", 2, 1},
        {"kind 2, first side", 2, 2, {1, 2, 0, 0}, {-1, 0}, "01", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Config(c.kind, 2, c.sides);
        config.addresses = c.addresses;
        OpenQuietly(config);
        if (c.patch.offset >= 0)
            PatchMainSettings(static_cast<size_t>(c.patch.offset), c.patch.value, c.kind != 2);
        ReadWithAddress(c.address);

        EXPECT_EQ(Known().SideIndex(), c.side);
        EXPECT_EQ(Dispenser().address, c.wire);
        const std::vector<sim::Exchange> t = simulator->Transcript();
        const size_t counter = c.kind == 2 ? 5 : 3;
        ASSERT_GT(t.size(), counter + 2);
        const int length = c.kind == 2 ? 15 : 19;
        const uint32_t first = c.kind == 2 ? (0x10u + c.side) << 8 : (0x10u + 2u * c.side) << 8;
        const uint32_t second = c.kind == 2 ? (0x12u + c.side) << 8 : (0x11u + 2u * c.side) << 8;
        EXPECT_EQ(sim::HexBytes(t[counter].raw),
                  sim::HexBytes(Read(c.wire, 0, (0x40u + c.side) << 8, 6).raw));
        EXPECT_EQ(sim::HexBytes(t[counter + 1].raw), sim::HexBytes(Read(c.wire, 0, first, length).raw));
        EXPECT_EQ(sim::HexBytes(t[counter + 2].raw), sim::HexBytes(Read(c.wire, 0, second, length).raw));
        EXPECT_EQ(simulator->MalformedCount(), 0u);
        EXPECT_TRUE(Alerts().empty());
    }
}

// The address is a whole byte from 1 to FF in hexadecimal ("0x" before it and spaces around it allowed);
// any other text is refused with "Wrong address" before a frame goes out.
TEST_F(ConnectionPageTest, AddressTextMustBeAWholeByte)
{
    OpenQuietly(Config(1, 1));
    ReadWithAddress("1");
    ASSERT_TRUE(Alerts().empty());
    const std::string coefficient = MainForm->CoefficientInputs[0]->value();

    // Each refused text, then once more in Russian.
    struct Case {
        const char* text;
        bool russian;
    };
    std::vector<Case> bad;
    for (const char* text : {"", "   ", "zz", "1zz", "101", "100", "FFF", "0", "00", "0x", "0x0", "-1", "+1", "1 2",
                             "1.0", "F0h", "0x100", "\t1"})
        bad.push_back({text, false});
    bad.push_back({"zz", true});
    for (const Case& c : bad) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"" + (c.russian ? ", Russian" : ""));
        Alerts().clear();
        FreeCatalogue();
        if (c.russian) {
            ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
        }
        form->AddressInput->value(c.text);
        simulator->ClearTranscript();
        ReadSettings();
        RunUntilIdle();
        ASSERT_EQ(Alerts().size(), 1u);
        EXPECT_EQ(Alerts()[0], c.russian ? "Неверный адрес" : "Wrong address");
        EXPECT_EQ(Dispenser().address, 1) << "the address of the last read stays";
        EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), coefficient.c_str());
        // Nothing went out: the next read's frames are the first the controller hears.
        form->AddressInput->value("1");
        ReadSettings();
        RunUntilIdle();
        ASSERT_EQ(Alerts().size(), 1u) << Alerts().back();
        ExpectTranscript(simulator->Transcript(), FullRead(1, 1));
    }
    FreeCatalogue();

    struct Good {
        const char* text;
        uint8_t wire;
        bool answered;
    };
    const Good good[] = {
        {" 1 ", 1, true}, {"01", 1, true}, {"0x1", 1, true}, {"F0", 0xF0, true}, {"f0", 0xF0, true},
        // Addresses no side answers: the identification read times out.
        {"11", 0x11, false}, {"FF", 0xFF, false},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(std::string("\"") + g.text + "\"");
        Alerts().clear();
        ReadWithAddress(g.text);
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
        EXPECT_EQ(Dispenser().address, g.wire);
        const std::vector<sim::Exchange> t = simulator->Transcript();
        if (g.answered) {
            ASSERT_EQ(t.size(), FullRead(1, 1).size()) << Describe(t);
            EXPECT_EQ(sim::HexBytes(t[0].raw), sim::HexBytes(Read(g.wire, 2, 0x24, 1).raw));
            EXPECT_STREQ(form->StatusBox->label(), "Connected");
            EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), coefficient.c_str());
        } else {
            ExpectTranscript(t, {Read(g.wire, 2, 0x24, 1)});
            EXPECT_STREQ(form->StatusBox->label(), "No connection");
        }
    }
}

// Rows shown, the counter field and full-tank box placed below the last, one record per row read,
// and the dispenser object's nozzle count following the rows so every channel comes from the map.
TEST_F(ConnectionPageTest, RowsFollowTheNozzleCount)
{
    struct Case {
        int nozzles;
        int rows;
        size_t recordsRead;
        int counterY;
        int fulltankY;
        const char* alert;
    };
    const Case cases[] = {
        {0, 0, 1, 16 + 42, 16 + 34, nullptr},
        {3, 3, 3, 108, 100, nullptr},
        {7, 7, 7, 16 + 6 * 25 + 42, 16 + 6 * 25 + 34, nullptr},
        {8, 8, 8, 16 + 7 * 25 + 42, 16 + 7 * 25 + 34, nullptr},
        {10, 8, 8, 16 + 7 * 25 + 42, 16 + 7 * 25 + 34,
         "The controller reports 10 nozzles; only the first 8 are shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("nozzles " + std::to_string(c.nozzles));
        Alerts().clear();
        OpenQuietly(Config(1, c.nozzles));
        ReadWithAddress("1");

        for (int i = 0; i < 8; ++i) {
            const bool shown = i < c.rows;
            EXPECT_EQ(MainForm->CoefficientInputs[i]->visible() != 0, shown) << i;
            EXPECT_EQ(MainForm->LoadButtons[i]->visible() != 0, shown) << i;
            EXPECT_EQ(MainForm->NozzleCounterOutputs[i]->visible() != 0, shown) << i;
        }
        EXPECT_EQ(GeometryOf(form->CommonCounterInput), (Geometry{276, c.counterY, 101, 25}));
        EXPECT_EQ(GeometryOf(form->FulltankCheck), (Geometry{384, c.fulltankY, 128, 24}));
        EXPECT_TRUE(form->FulltankCheck->visible());

        const std::vector<sim::Exchange> t = simulator->Transcript();
        ASSERT_EQ(t.size(), 4 + c.recordsRead + 1);
        for (size_t i = 0; i < c.recordsRead; ++i)
            EXPECT_EQ(sim::HexBytes(t[4 + i].raw), sim::HexBytes(Read(1, 0, (0x10u + i) << 8, 19).raw)) << i;

        const int total = c.rows == 0 ? 1 : c.rows;
        EXPECT_EQ(Known().NozzleTotal(), total);
        EXPECT_EQ(Dispenser().nozzleCount, total);
        for (int i = 0; i < total; ++i)
            EXPECT_EQ(Dispenser().NozzleChannel(i), i + 1) << i;
        if (c.alert == nullptr) {
            EXPECT_TRUE(Alerts().empty());
        } else {
            ASSERT_EQ(Alerts().size(), 1u);
            EXPECT_EQ(Alerts()[0], c.alert);
        }
    }
}

// The controller's records follow its own nozzle count even when the window shows fewer rows.
TEST_F(ConnectionPageTest, MoreThanEightNozzlesOnTheSecondSideReadThatSidesRecords)
{
    sim::ControllerConfig config = Config(1, 10, 2);
    for (int i = 0; i < 10; ++i)
        config.nozzle[1][i].coefficient = 0.25 + 0.01 * i;
    OpenQuietly(config);
    ReadWithAddress("2");
    EXPECT_EQ(Known().SideIndex(), 1);
    const std::vector<sim::Exchange> t = simulator->Transcript();
    ASSERT_EQ(t.size(), 4u + 8u + 1u);
    EXPECT_EQ(sim::HexBytes(t[3].raw), sim::HexBytes(Read(2, 0, 0x4100, 6).raw));
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(sim::HexBytes(t[4 + i].raw), sim::HexBytes(Read(2, 0, (0x10u + 10u + i) << 8, 19).raw)) << i;
        EXPECT_STREQ(MainForm->CoefficientInputs[i]->value(), windowtest::CoefficientText(RawCoefficient(1, i)).c_str()) << i;
        EXPECT_EQ(Known().NozzleRecordAddress(i), (0x10u + 10u + i) << 8) << i;
    }
    ASSERT_EQ(Alerts().size(), 1u);
}

TEST_F(ConnectionPageTest, PasswordStateEnablesOrDisablesThePasswordField)
{
    struct Case {
        const char* name;
        int kind;
        bool required;
        int patchByte;  // -1: as the controller keeps it
        bool active;
        uint8_t byte0;
    };
    const Case cases[] = {
        {"kind 1, password required", 1, true, -1, true, 0x02},
        {"kind 1, sixteen 0x11 bytes", 1, false, -1, false, 0x00},
        {"kind 1, fifteen 0x11 bytes", 1, false, 15, true, 0x11},
        {"kind 2, sixteen 0x11 bytes", 2, false, -1, false, 0x00},
        {"kind 2, password required", 2, true, -1, true, 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Config(c.kind, 1);
        config.passwordRequired = c.required;
        OpenQuietly(config);
        if (c.patchByte >= 0)
            simulator->StoreMemory(c.kind == 2 ? 2 : 0, (c.kind == 2 ? 0x02u : 0x5300u) + c.patchByte, {0x10});
        if (c.active)
            form->PasswordInput->deactivate();
        ReadWithAddress("1");
        EXPECT_EQ(form->PasswordInput->active() != 0, c.active);
        EXPECT_EQ(Known().PasswordState()[0], c.byte0);
        if (!c.active) {
            EXPECT_EQ(Known().PasswordState()[1], 0x00);
            for (int b = 2; b < 16; ++b)
                EXPECT_EQ(Known().PasswordState()[b], 0x11) << b;
        }
    }
}

// What a read did not get is not shown as what the last read got: the identification text that did not
// come leaves the field empty, and an unread password state leaves the password field open (a write reads
// the state first).
TEST_F(ConnectionPageTest, WhatAReadDidNotGetIsNotShownAsKnown)
{
    sim::ControllerConfig config = Config(2, 2);
    config.passwordRequired = false;
    OpenQuietly(config);
    ReadWithAddress("1");
    ASSERT_STREQ(form->DiagsOutput->value(), "HIA-2.07 ");
    ASSERT_FALSE(form->PasswordInput->active());
    ASSERT_TRUE(Known().PasswordStateKnown());

    sim::Fault text{sim::FaultKind::NoReply};
    text.on = sim::Mask(sim::ExchangeType::Ident);
    simulator->ScriptFault(text);
    sim::Fault password{sim::FaultKind::NoReply};
    password.on = sim::Mask(sim::ExchangeType::BlockRead);
    password.blockAddress = 0x02;
    password.times = -1;
    simulator->ScriptFault(password);
    ReadWithAddress("1");
    ExpectTranscript(simulator->Transcript(), FullRead(2, 2));
    EXPECT_TRUE(Alerts().empty());
    EXPECT_TRUE(form->DiagsOutput->visible());
    EXPECT_STREQ(form->DiagsOutput->value(), "");
    EXPECT_FALSE(Known().PasswordStateKnown());
    EXPECT_TRUE(form->PasswordInput->active());
}

// A failed read stops at the failure and leaves the window as the previous read left it.
TEST_F(ConnectionPageTest, FailedReadsStopAndKeepThePreviousValues)
{
    OpenQuietly(Config(1, 4));
    ReadWithAddress("1");
    ASSERT_TRUE(Alerts().empty());
    const std::string coefficient = MainForm->CoefficientInputs[3]->value();
    const Geometry counterPlace = GeometryOf(form->CommonCounterInput);

    const size_t length = 32;
    const Bytes block = simulator->ReadMemory(0, 0x3101, length);

    enum Fault { NoAnswer, WrongChecksum, ZeroLength, ForeignStep };
    struct Run {
        const char* name;
        Fault fault;
        std::vector<Expected> sent;
        const char* alert;
        const char* status;
        Fl_Color color;
    };
    const Run runs[] = {
        {"no answer", NoAnswer, {Read(1, 2, 0x24, 1)}, nullptr, "No connection", FL_RED},
        {"checksum mismatch", WrongChecksum,
         {Read(1, 2, 0x24, 1), Read(1, 0, 0x3100, 1), Read(1, 0, 0x3101, 32)},
         "Warning! Wrong CRC in main settings", "Connected", FL_BLACK},
        {"length 0", ZeroLength, {Read(1, 2, 0x24, 1), Read(1, 0, 0x3100, 1)}, "Wrong data length!", "Connected",
         FL_BLACK},
        // The dispenser left in the pause of a block write that never ended: the read gives up at once
        // rather than wait for a step that is not its own, and frees it for the next "Read..".
        {"step left by another exchange", ForeignStep, {}, nullptr, "No connection", FL_RED},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.name);
        Alerts().clear();
        simulator->StoreMemory(0, 0x3100, {static_cast<uint8_t>(length)});
        Bytes changed = block;
        changed[4] = 2;  // two nozzles, were this block believed
        simulator->StoreMemory(0, 0x3101, changed);
        switch (r.fault) {
        case NoAnswer:
            simulator->ScriptFault({sim::FaultKind::NoReply});
            break;
        case WrongChecksum:
            break;  // the nozzle count changed, the checksum did not
        case ZeroLength:
            simulator->StoreMemory(0, 0x3100, {0});
            break;
        case ForeignStep:
            Dispenser().exchangeStep = 15;
            break;
        }
        ReadWithAddress("1");

        ExpectTranscript(simulator->Transcript(), r.sent);
        if (r.alert == nullptr) {
            EXPECT_TRUE(Alerts().empty());
        } else {
            ASSERT_EQ(Alerts().size(), 1u);
            EXPECT_EQ(Alerts()[0], r.alert);
        }
        EXPECT_STREQ(form->StatusBox->label(), r.status);
        EXPECT_EQ(form->StatusBox->labelcolor(), r.color);
        EXPECT_EQ(Known().NozzleTotal(), 4);
        EXPECT_TRUE(MainForm->CoefficientInputs[3]->visible());
        EXPECT_EQ(MainForm->CoefficientInputs[3]->value(), coefficient);
        EXPECT_EQ(GeometryOf(form->CommonCounterInput), counterPlace);
        EXPECT_EQ(Dispenser().nozzleCount, 4);
    }

    // The next good read recovers.
    simulator->StoreMemory(0, 0x3100, {static_cast<uint8_t>(length)});
    simulator->StoreMemory(0, 0x3101, block);
    Alerts().clear();
    ReadWithAddress("1");
    EXPECT_TRUE(Alerts().empty());
    EXPECT_STREQ(form->StatusBox->label(), "Connected");
    EXPECT_EQ(simulator->Transcript().size(), 9u);
}

TEST_F(ConnectionPageTest, MessagesAreTranslated)
{
    ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
    OpenQuietly(Config(1, 10));
    EXPECT_STREQ(form->OpenPortButton->label(), "Закрыть порт");
    ReadWithAddress("1");
    EXPECT_STREQ(form->StatusBox->label(), "Связь есть");
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0], "Контроллер сообщает о 10 рукавах; показаны только первые 8");

    Alerts().clear();
    simulator->StoreMemory(0, 0x3100, {0});
    ReadWithAddress("1");
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0], "Неверная длина данных!");

    simulator->ScriptFault({sim::FaultKind::NoReply});
    ReadWithAddress("1");
    EXPECT_STREQ(form->StatusBox->label(), "Нет связи");

    TogglePort();
    RunUntilIdle();
    EXPECT_STREQ(form->OpenPortButton->label(), "Открыть порт");
}

TEST_F(ConnectionPageTest, ReadButtonRunsTheRead)
{
    OpenQuietly(Config(1, 2));
    form->AddressInput->value("1");
    simulator->ClearTranscript();
    form->ReadButton->do_callback();
    RunUntilIdle();
    EXPECT_EQ(simulator->Transcript().size(), 7u);
    EXPECT_EQ(Known().NozzleTotal(), 2);
}

// A window inside the main window that counts how often it is drawn: a plain window draws its children each
// time it is uncovered, so the count says the event loop repainted it.
class DrawCounter : public Fl_Window {
public:
    DrawCounter(int x, int y, int w, int h) : Fl_Window(x, y, w, h) { end(); }
    void draw() override
    {
        ++draws;
        Fl_Window::draw();
    }
    int draws = 0;
};

// A controller that answers its identification and main settings, then nothing more.
void GoSilentAfterTheSettings(sim::Simulator& simulator)
{
    sim::Fault silent;
    silent.kind = sim::FaultKind::NoReply;
    silent.skip = 3;  // identification, the settings' length, the settings
    silent.times = -1;
    simulator.ScriptFault(silent);
}

// "Read.." of a controller that stops answering after its main settings: the window stays drawn while the
// read waits on the line (covered by another window and uncovered, it is drawn again at once), the button
// is the Cancel and the progress shows; a click on Cancel ends the read after the exchange in flight and
// nothing more goes on the wire; the rows not read are unknown and the status says the read was cancelled.
TEST_F(ConnectionPageTest, ADeadLineReadKeepsTheWindowDrawnAndCancelQuietsTheWire)
{
    OpenQuietly(Config(1, 4));
    form->begin();
    auto* counter = new DrawCounter(440, 270, 70, 20);
    form->end();
    form->show();
    ASSERT_TRUE(RunUntil([&] { return form->shown() && counter->draws > 0; }));
    GoSilentAfterTheSettings(*simulator);
    const uint64_t start = Count();

    Click(form->ReadButton);
    EXPECT_STREQ(form->ReadButton->label(), "Cancel");
    EXPECT_TRUE(form->ReadButton->active());
    EXPECT_FALSE(form->WriteButton->active()) << "no second exchange can be started meanwhile";
    EXPECT_FALSE(form->OpenPortButton->active());
    EXPECT_FALSE(MainForm->LoadButtons[0]->active());
    EXPECT_TRUE(form->ProgressBar->visible());
    // The read is into the silent part: the counter's read has gone out and waits for its answer.
    ASSERT_TRUE(RunUntil([&] { return Count() - start >= 4; }));
    ASSERT_FALSE(form->Line().Idle());

    Fl_Window cover(form->x(), form->y(), form->w(), form->h());
    cover.end();
    cover.show();
    RunFor(100);
    const int drawsBefore = counter->draws;
    cover.hide();
    // Raised too: a window of another test on the same display may have come over it meanwhile.
    form->show();
    EXPECT_TRUE(RunUntil([&] { return counter->draws > drawsBefore; }, 1000)) << "not drawn again";
    EXPECT_FALSE(form->Line().Idle()) << "the read was still waiting on the line";
    EXPECT_STREQ(form->ReadButton->label(), "Cancel");
    EXPECT_GT(form->ProgressBar->value(), 0.0f) << "the steps over show";
    ASSERT_NE(form->ProgressBar->label(), nullptr);
    EXPECT_NE(std::string(form->ProgressBar->label()).find(" / "), std::string::npos);

    const uint64_t pressed = Count();
    Click(form->ReadButton);
    RunUntilIdle();
    // At most the exchange in flight when Cancel was pressed, and the one it may have just begun.
    EXPECT_LE(Count() - pressed, 1u);
    const uint64_t ended = Count();
    RunFor(1500);
    EXPECT_EQ(Count(), ended) << "the wire goes quiet";
    EXPECT_LT(ended - start, 5u + 4u) << "the read did not run to its end";

    EXPECT_STREQ(form->StatusBox->label(), "Read cancelled");
    EXPECT_EQ(form->StatusBox->labelcolor(), FL_RED);
    EXPECT_STREQ(form->ReadButton->label(), "Read..");
    EXPECT_TRUE(form->WriteButton->active());
    EXPECT_FALSE(form->ProgressBar->visible());
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(MainForm->CoefficientInputs[i]->value(), "???") << i;
    EXPECT_STREQ(form->CommonCounterInput->value(), "?????????");
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(Known().NozzleRecordRead(i)) << "no row of an older read may be written";
    simulator->ClearFaults();
}

// The same read left to its end: nothing came after the main settings, so the status says "No connection" in
// red, not "Connected", and every row is unknown. The Russian status on a cancelled read.
TEST_F(ConnectionPageTest, AReadThatGotNothingAfterTheSettingsSaysNoConnection)
{
    OpenQuietly(Config(1, 1));
    GoSilentAfterTheSettings(*simulator);
    simulator->ClearTranscript();
    Click(form->ReadButton);
    RunUntilIdle();
    EXPECT_STREQ(form->StatusBox->label(), "No connection");
    EXPECT_EQ(form->StatusBox->labelcolor(), FL_RED);
    EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), "???");
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    simulator->ClearFaults();

    ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
    GoSilentAfterTheSettings(*simulator);
    const uint64_t again = Count();
    Click(form->ReadButton);
    EXPECT_STREQ(form->ReadButton->label(), "Отмена");
    ASSERT_TRUE(RunUntil([&] { return Count() - again >= 4; }));
    Click(form->ReadButton);
    RunUntilIdle();
    EXPECT_STREQ(form->StatusBox->label(), "Чтение отменено");
    simulator->ClearFaults();
}

// A converter plugged in after the start: opening the port list (a click) lists it, and it can be chosen
// there and opened.
TEST_F(ConnectionPageTest, APortPluggedInAfterTheStartIsListedWhenTheListIsOpened)
{
    StartController(Config(1));
    Build();
    form->show();
    ASSERT_TRUE(RunUntil([&] { return form->shown(); }));
    ASSERT_EQ(form->PortChoice->size() - 1, 1) << "ttyUSB0 alone at the start";

    sim::Simulator second(Config(1));
    ASSERT_EQ(second.StartPty((devDir / "ttyUSB1").string()), 0);
    // The menu the click opens runs its own loop: the keys that choose the next entry, once it is up.
    Fl::add_timeout(0.3, [](void*) {
        for (int key : {FL_Down, FL_Enter}) {
            Fl::e_keysym = key;
            Fl::e_state = 0;
            Fl::handle(FL_KEYBOARD, Fl::grab() != nullptr ? Fl::grab() : Fl::first_window());
        }
    });
    Click(form->PortChoice);
    ASSERT_EQ(form->PortChoice->size() - 1, 2);
    EXPECT_STREQ(form->PortChoice->text(0), "ttyUSB0");
    EXPECT_STREQ(form->PortChoice->text(1), "ttyUSB1");
    EXPECT_STREQ(form->PortChoice->text(), "ttyUSB1") << "the new port, chosen from the list";

    // The new port opens and reads.
    Click(form->OpenPortButton);
    ASSERT_TRUE(PortOpenWhenIdle());
    EXPECT_EQ(Session().PortName(), "ttyUSB1");
    Click(form->ReadButton);
    RunUntilIdle();
    EXPECT_STREQ(form->StatusBox->label(), "Connected");
    EXPECT_GT(second.ExchangeCount(), 0u);
    EXPECT_EQ(simulator->ExchangeCount(), 0u);
    Close();
}

}  // namespace
