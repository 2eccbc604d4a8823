// "Write" against the controller simulator: the password, the recomputed nozzle records, the common
// counter and the commit as they reach the wire, the controller's memory afterwards, and every refusal.
#include "window_test_support.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Int_Input.H>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

#include "app/coefficients_page.h"
#include "app/decimal_input.h"
#include "app/filling_page.h"

// Under LeakSanitizer: the font stack below the toolkit (Xft over fontconfig) keeps allocations it no
// longer points to until the process ends. The same list is tests/data/app_lsan.supp, for other runs.
// The toolkit's display connection, which its clipboard needs; FL/x.H declares it, but the X11 headers it
// brings define names such as Status.
void fl_open_display();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libfltk.so\nleak:libX11.so\n";
}

namespace {

using namespace windowtest;

constexpr uint64_t kOne = 1ull << 32;

// The password the window offers at start; the simulated controllers are given the same.
constexpr uint16_t kPassword = 5173;

sim::ControllerConfig Calibrated(int kind, int nozzles = 4)
{
    sim::ControllerConfig c = SimulatedController(kind, nozzles);
    c.password = kPassword;
    return c;
}

uint32_t Le32(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void PutLe32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A kind 0/1 record with coefficient A := g and B := h, difference and change counter as the write sets them.
Bytes Recomputed(Bytes record, uint64_t g, uint64_t h, unsigned counter)
{
    PutLe32(record, 0, static_cast<uint32_t>(g));
    record[4] = static_cast<uint8_t>(g >> 32);
    PutLe32(record, 5, static_cast<uint32_t>(h));
    record[9] = static_cast<uint8_t>(h >> 32);
    PutLe32(record, 10, static_cast<uint32_t>(h) - static_cast<uint32_t>(g));
    record[17] = static_cast<uint8_t>(counter);
    record[18] = static_cast<uint8_t>(counter >> 8);
    return record;
}

uint32_t RecordAddress(int i)
{
    return (0x10u + static_cast<uint32_t>(i)) << 8;
}

class CoefficientsPageTest : public WindowTest {
protected:
    Bytes Record(int i, size_t length = 19) { return simulator->ReadMemory(0, RecordAddress(i), length); }
    unsigned Commits()
    {
        return WithController([](sim::Controller& c) { return c.commits; });
    }
    uint16_t CommonCounter()
    {
        return WithController([](sim::Controller& c) { return c.CommonCounter(0); });
    }
    void PressWrite()
    {
        form->WriteButton->do_callback();
        RunUntilIdle();
    }
    // "Read.." again: every field back to what the controller holds, nothing marked as edited.
    void Reread()
    {
        form->ReadButton->do_callback();
        RunUntilIdle();
        simulator->ClearTranscript();
    }

    // The password write the default input sends to kinds 0 and 1.
    static Expected Password() { return Write(1, 0, 0x5302, {51, 73}); }
};

// 10.5 padded with zeros far beyond any working buffer a text might be copied into.
const std::string LongTenAndAHalf = std::string(5000, '0') + "10.5" + std::string(5000, '0');

// The worked example, the 10.5 example and the empty text, for both kinds that compute the record.
TEST_F(CoefficientsPageTest, WritesTheRecomputedRecordThenCounterAndCommit)
{
    struct Case {
        const char* name;
        int kind;
        double ratioB;
        uint16_t pulses;
        const char* text;
        uint64_t g;  // new A
        uint64_t h;  // new B
    };
    const Case cases[] = {
        {"kind 1, A = 1.0, D = 0, value 11", 1, 1.0, 250, "11", 4724464026ull, 4724464026ull},
        {"kind 0, A = 1.0, D = 0, value 11", 0, 1.0, 250, "11", 4724464026ull, 4724464026ull},
        {"kind 1, 10.5: +5 %, B keeps its ratio 1.25", 1, 1.25, 250, "10.5", 4509715661ull, 5637144576ull},
        {"kind 0, 10.5: +5 %, B keeps its ratio 1.25", 0, 1.25, 250, "10.5", 4509715661ull, 5637144576ull},
        {"kind 1, 10.5 with 5000 zeros either side: texts of any length are read whole", 1, 1.25, 250,
         LongTenAndAHalf.c_str(), 4509715661ull, 5637144576ull},
        {"kind 1, empty text: 100 x 2^32 / 250 pulses", 1, 1.0, 250, "", 1717986918ull, 1717986918ull},
        {"kind 0, empty text: 100 x 2^32 / 400 pulses", 0, 1.0, 400, "", 1073741824ull, 1073741824ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Calibrated(c.kind);
        config.nozzle[0][0].coefficient = 1.0;
        config.nozzle[0][0].ratioB = c.ratioB;
        config.nozzle[0][0].pulsesPerLitre = c.pulses;
        Connect(config);
        const Bytes before = Record(0);
        const Bytes next = Record(1);
        ASSERT_EQ(before[4], 1);
        ASSERT_EQ(Le32(before, 0), 0u);

        Type(0, c.text);
        PressWrite();

        const Bytes after = Recomputed(before, c.g, c.h, 13);
        Bytes sent = after;
        if (c.kind == 1)
            sent.push_back(next[0]);  // the byte that follows the record in the table: the next one's first
        const Bytes counter = c.kind == 1 ? Concat({28, 0}, TodayBytes()) : Bytes{28, 0};
        // Right after the commit, what was written is read back: the record, then the common counter.
        ExpectTranscript(simulator->Transcript(), {
            Password(),
            Write(1, 0, 0x1000, sent),
            Write(1, 0, 0x4001, counter),
            Write(1, 0, 0x88FFFF, {'U'}),
            Read(1, 0, 0x1000, 19),
            Read(1, 0, 0x4000, 6),
        });
        EXPECT_TRUE(Alerts().empty());
        EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(after));
        EXPECT_EQ(sim::HexBytes(Record(1)), sim::HexBytes(next));
        EXPECT_EQ(CommonCounter(), 28);
        EXPECT_EQ(Commits(), 1u);

        EXPECT_EQ(MainForm->CoefficientInputs[0]->value(), windowtest::CoefficientText(c.g));
        EXPECT_EQ(MainForm->Rows.CoefficientEdited[0], 0);
        EXPECT_STREQ(MainForm->NozzleCounterOutputs[0]->value(), c.kind == 1 ? "13" : "");
        EXPECT_EQ(form->CommonCounterInput->value(), c.kind == 1 ? "28 " + TodayText() : std::string("28"));
        Alerts().clear();
    }
}

TEST_F(CoefficientsPageTest, NothingEditedSendsOnlyThePassword)
{
    for (bool required : {true, false}) {
        SCOPED_TRACE(required ? "password required" : "no password");
        sim::ControllerConfig config = Calibrated(1);
        config.passwordRequired = required;
        Connect(config);
        PressWrite();
        if (required)
            ExpectTranscript(simulator->Transcript(), {Password()});
        else
            ExpectTranscript(simulator->Transcript(), {});
        EXPECT_TRUE(Alerts().empty());
        EXPECT_EQ(Commits(), 0u);
    }
}

// Entries that write nothing. A row typed over and then skipped sends nothing at all, not even the password:
// there is nothing for it to open. A "Write" with no row typed over sends the password alone.
TEST_F(CoefficientsPageTest, EntriesThatAreNotWritten)
{
    // How the text gets into the field: typed at the keyboard; put there with the callback typing runs (texts
    // the field takes no key of, which the controller module must skip on its own all the same); or filled
    // without the callback, as "Read.." fills it.
    enum Entry { ByKeys, ByValue, ByRead };
    struct Case {
        const char* name;
        int kind;
        const char* text;
        Entry entry;
        int32_t measured;       // the volume the window last showed for the nozzle
        double coefficient;
        uint16_t pulses;
        const char* alert;      // nullptr: skipped without a word
        bool rowTaken;          // a row "Write" takes up, then skips: no password goes out
    };
    const Case cases[] = {
        {"just below 5", 1, "4.99", ByKeys, 0, 0.4, 250, nullptr, true},
        {"just above 20", 1, "20.01", ByKeys, 0, 0.4, 250, nullptr, true},
        {"just above 20, typed with a comma", 0, "20,01", ByKeys, 0, 0.4, 250, nullptr, true},
        {"zero", 1, "0", ByKeys, 0, 0.4, 250, "Wrong value entered", true},
        {"zero with decimals", 0, "0.000", ByKeys, 0, 0.4, 250, "Wrong value entered", true},
        {"\"...\" without a test filling", 1, "...", ByKeys, 0, 0.4, 250, "Error!", true},
        {"\"...\" after a filling stopped at 2 litres", 1, "...", ByKeys, 2000, 0.4, 250, nullptr, true},
        {"\"...\" after a full-tank filling of 40 litres", 0, "...", ByKeys, 40000, 0.4, 250, nullptr, true},
        {"the failed-read mark", 1, "???", ByValue, 0, 0.4, 250, nullptr, false},
        {"a value as read from the controller", 1, "* 11.000000", ByValue, 0, 0.4, 250, nullptr, false},
        {"not typed by the operator", 1, "11", ByRead, 0, 0.4, 250, nullptr, false},
        // One strict reader: digits with one '.' or ','; anything else is a slip, never a number.
        {"not a number", 1, "nan", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"beyond any double", 1, "1e999", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"an exponent", 1, "1e1", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"hexadecimal", 0, "0x10", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"trailing text", 1, "10abc", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"a second separator", 1, "10.5.1", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"point and comma", 1, "10,5.1", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"a sign", 1, "+11", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"a space inside", 1, "10 5", ByKeys, 0, 0.4, 250, "Wrong value entered", true},
        {"trailing text on kind 2", 2, "10abc", ByValue, 0, 0.4, 250, "Wrong value entered", true},
        {"above 20 on kind 2", 2, "20,5", ByKeys, 0, 0.4, 250, nullptr, true},
        {"empty text, no pulses per litre", 1, "", ByKeys, 0, 0.4, 0, "Nozzle's pulse count per litre not set!", true},
        {"empty text on kind 2, which keeps no pulse count", 2, "", ByKeys, 0, 0.4, 250,
         "Nozzle's pulse count per litre not set!", true},
        {"a coefficient that would outgrow the record's 40 bits", 1, "20", ByKeys, 0, 200.0, 250,
         "Wrong value entered", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Calibrated(c.kind);
        config.nozzle[0][0].coefficient = c.coefficient;
        config.nozzle[0][0].pulsesPerLitre = c.pulses;
        Connect(config);
        ASSERT_FALSE(HasFatalFailure());
        const Bytes before = Record(0);
        MainForm->Rows.MeasuredVolume[0] = c.measured;
        switch (c.entry) {
        case ByKeys:
            Type(0, c.text);
            break;
        case ByValue:
            Put(0, c.text);
            break;
        case ByRead:
            MainForm->CoefficientInputs[0]->value(c.text);
            break;
        }
        Click(form->WriteButton);
        RunUntilIdle();

        if (c.rowTaken)
            ExpectTranscript(simulator->Transcript(), {});
        else if (c.kind == 2)
            ExpectTranscript(simulator->Transcript(), {Write(1, 2, 0x03, {0x35, 0x14})});
        else
            ExpectTranscript(simulator->Transcript(), {Password()});
        EXPECT_EQ(WithController([](sim::Controller& k) { return k.passwordAccepted; }), !c.rowTaken);
        if (c.alert == nullptr) {
            EXPECT_TRUE(Alerts().empty());
        } else {
            ASSERT_EQ(Alerts().size(), 1u);
            EXPECT_EQ(Alerts()[0], c.alert);
        }
        EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), c.text) << "the field keeps the text";
        EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(before));
        EXPECT_EQ(CommonCounter(), 27);
        EXPECT_EQ(Commits(), 0u);
        EXPECT_EQ(form->CommonCounterInput->value(), std::string(c.kind == 0 ? "27" : "27 14.03.24"));
        EXPECT_LE(JournalRows().size(), 1u) << "no journal line for a row not sent";
        Alerts().clear();
    }
}

// "..." takes the value from the volume the last test filling measured: 10 x 10 000 ml / volume.
TEST_F(CoefficientsPageTest, DotsTakeTheValueFromTheLastTestFilling)
{
    sim::ControllerConfig config = Calibrated(1);
    config.nozzle[0][0].coefficient = 1.0;
    config.nozzle[0][0].ratioB = 1.0;
    Connect(config);
    const Bytes before = Record(0);

    // A measured 9 995 ml: 100 000 / 9 995 = 10.005..., so A grows by the same 0.05 %.
    MainForm->Rows.MeasuredVolume[0] = 9995;
    Type(0, "...");
    PressWrite();
    const Bytes first = Recomputed(before, 4297115854ull, 4297115854ull, 13);
    auto t = simulator->Transcript();
    ASSERT_EQ(t.size(), 6u) << Describe(t);
    EXPECT_EQ(sim::HexBytes(t[1].raw), sim::HexBytes(Write(1, 0, 0x1000, Concat(first, {Record(1)[0]})).raw));
    EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(first));
    EXPECT_TRUE(Alerts().empty());

    // A real 10-litre test filling measures 10 000 ml: the coefficient stays, the counter goes up.
    simulator->ClearTranscript();
    LoadButtonPressed(0);
    RunUntilIdle();
    ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
    ASSERT_TRUE(RunUntil([] { return std::string(MainForm->LoadButtons[0]->label()) == "fin 10.00"; }));
    EXPECT_EQ(MainForm->Rows.MeasuredVolume[0], 10000);
    StopFillingProgress();
    simulator->ClearTranscript();
    Type(0, "...");
    PressWrite();
    const Bytes second = Recomputed(first, 4297115854ull, 4297115854ull, 14);
    t = simulator->Transcript();
    ASSERT_EQ(t.size(), 6u) << Describe(t);
    EXPECT_EQ(sim::HexBytes(t[1].raw), sim::HexBytes(Write(1, 0, 0x1000, Concat(second, {Record(1)[0]})).raw));
    EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(second));
    EXPECT_EQ(CommonCounter(), 29);
    EXPECT_TRUE(Alerts().empty());
}

// A Russian keyboard types a decimal comma: "10,5" is 10.5 on every kind, spaces around it allowed.
TEST_F(CoefficientsPageTest, DecimalCommaIsTheDecimalPoint)
{
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        sim::ControllerConfig config = Calibrated(kind);
        for (int i = 0; i < 2; ++i) {
            config.nozzle[0][i].coefficient = 1.0;
            config.nozzle[0][i].ratioB = 1.0;
        }
        Connect(config);
        const uint64_t before = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); });
        Type(0, "10.5");
        Type(1, " 10,5 ");
        PressWrite();
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
        const uint64_t point = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); });
        const uint64_t comma = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 1); });
        EXPECT_EQ(point, (before * 10500 + 5000) / 10000);
        EXPECT_EQ(comma, point);
        Alerts().clear();
    }
}

// The comma of a Russian keyboard reaches the field as it is typed, key by key, and "Write" (clicked) sends
// the +5 % record of 10.5, and the journal says so.
TEST_F(CoefficientsPageTest, CommaTypedAtTheKeyboardWritesTheDecimalValue)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        std::remove("dspcal-journal.csv");
        sim::ControllerConfig config = Calibrated(kind);
        config.nozzle[0][0].coefficient = 1.0;
        config.nozzle[0][0].ratioB = 1.25;
        config.nozzle[0][0].pulsesPerLitre = 250;
        Connect(config);
        ASSERT_FALSE(HasFatalFailure());
        const Bytes before = Record(0);
        const Bytes next = Record(1);

        TypeKeys(0, "10,5");
        EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), "10,5") << "the field shows what was typed";
        EXPECT_EQ(MainForm->Rows.CoefficientEdited[0], 1);
        Click(form->WriteButton);
        RunUntilIdle();
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();

        const auto t = simulator->Transcript();
        if (kind == 1) {
            const Bytes after = Recomputed(before, 4509715661ull, 5637144576ull, 13);
            ExpectTranscript(t, {
                Password(),
                Write(1, 0, 0x1000, Concat(after, {next[0]})),
                Write(1, 0, 0x4001, Concat({28, 0}, TodayBytes())),
                Write(1, 0, 0x88FFFF, {'U'}),
                Read(1, 0, 0x1000, 19),
                Read(1, 0, 0x4000, 6),
            });
            EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(after));
            EXPECT_EQ(MainForm->CoefficientInputs[0]->value(), windowtest::CoefficientText(4509715661ull));
        } else {
            // 10 500 thousandths, low byte first, and today's date; then the commit and the whole read again.
            ASSERT_GE(t.size(), 3u) << Describe(t);
            ExpectTranscript(std::vector<sim::Exchange>(t.begin(), t.begin() + 3), {
                Write(1, 2, 0x03, {0x35, 0x14}),
                Write(1, 2, 0x06, Concat({1, 0x04, 0x29}, TodayBytes())),
                Write(1, 0, 0x88FFFF, {'U'}),
            });
        }
        EXPECT_EQ(Commits(), 1u);

        const auto rows = JournalRows();
        ASSERT_EQ(rows.size(), 2u);
        const std::vector<std::string>& r = rows[1];
        ASSERT_EQ(r.size(), static_cast<size_t>(kJournalColumns));
        EXPECT_EQ(r[kJournalNozzle], "1");
        EXPECT_EQ(r[kJournalKind], std::to_string(kind));
        EXPECT_EQ(r[kJournalOldCoefficient], "1.000000");
        EXPECT_EQ(r[kJournalNewCoefficient], "1.050000");
        EXPECT_EQ(r[kJournalOldCounter], "12");
        EXPECT_EQ(r[kJournalNewCounter], "13");
        EXPECT_EQ(r[kJournalMeasured], "");
        EXPECT_EQ(r[kJournalResult], "confirmed");
        Alerts().clear();
    }
}

// What the coefficient field takes from the keyboard and the clipboard: what the value reader takes (digits,
// one '.' or ',', spaces) and the dots of "..."; every other key is refused and the text stays as it was.
TEST_F(CoefficientsPageTest, TheFieldTakesOnlyWhatTheValueReaderTakes)
{
    Connect(Calibrated(1));
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* keys;
        const char* shown;
    };
    const Case cases[] = {
        {"10,5", "10,5"},   {" 10.5 ", " 10.5 "}, {"1e1", "11"},      {"0x10", "010"},   {"+11", "11"},
        {"-11", "11"},      {"10.5.1", "10.51"},  {"10,5.1", "10,51"}, {"10,5,", "10,5"}, {"10abc", "10"},
        {"...", "..."},     {"....", "..."},      {"1...", "1."},      {".5.", ".5"},     {"..5", ".."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        TypeKeys(0, c.keys);
        EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), c.shown);
    }

    // A letter of the Russian layout, and the control characters Ctrl+J and Ctrl+M would insert.
    Type(0, "10");
    Key(0x6cc, 0, "\xd0\xb1");  // б
    Key('j', FL_CTRL, "\n");
    Key('m', FL_CTRL, "\r");
    EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), "10");

    // Ctrl+V: a value copied with its line end goes in without it; anything else is refused whole.
    fl_open_display();
    struct Paste {
        const char* clipboard;
        const char* shown;
    };
    const Paste pastes[] = {{"10,5\n", "10,5"}, {"1e1", "7"}, {"10.5.1", "7"}, {"11 \r\n", "11"}, {"-3", "7"}};
    for (const Paste& p : pastes) {
        SCOPED_TRACE(p.clipboard);
        Type(0, "7");
        Key('a', FL_CTRL, "\x01");
        Fl::copy(p.clipboard, static_cast<int>(std::strlen(p.clipboard)), 1);
        Key('v', FL_CTRL, "\x16");
        EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), p.shown);
    }
}

// The rule itself, where the cursor and the selection are.
TEST(DecimalFieldTakes, OneDecimalPointAndTheDotsOfTheLastFilling)
{
    struct Case {
        const char* before;
        int from, to;
        const char* inserted;
        bool taken;
    };
    const Case cases[] = {
        {"", 0, 0, "7", true},
        {"10", 2, 2, ",", true},
        {"10,", 3, 3, "5", true},
        {"10,5", 4, 4, ".", false},
        {"10,5", 0, 4, "11.5", true},          // typed over the whole selection
        {"10,5", 4, 0, "9", true},             // the selection made from right to left
        {"10,5", 2, 3, ".", true},             // the comma replaced by a point
        {"* 1.000000", 0, 10, "11", true},     // the value read, typed over
        {"* 1.000000", 10, 10, ".", false},
        {"..", 2, 2, ".", true},
        {"...", 3, 3, ".", false},
        {"...", 0, 0, "1", false},
        {"1", 1, 1, "e", false},
        {"1", 0, 0, "-", false},
        {"1", 1, 1, "\t", false},
        {"", 0, 0, "\xd0\xb1", false},
        {"1", 0, 5, "2", false},               // a selection past the end is no selection of this text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " [" + std::to_string(c.from) + "," + std::to_string(c.to) + ") " +
                     c.inserted);
        EXPECT_EQ(DecimalFieldTakes(c.before, c.from, c.to, c.inserted), c.taken);
    }
}

TEST_F(CoefficientsPageTest, ChangeCounterAt9999KeepsTheRecord)
{
    struct Case {
        const char* name;
        int kind;
        uint16_t counter;
        bool recomputed;
    };
    const Case cases[] = {
        {"kind 1 at 9999", 1, 9999, false},
        {"kind 1 beyond 9999", 1, 12000, false},
        {"kind 1 at 9998", 1, 9998, true},
        {"kind 0 has no such limit", 0, 9999, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Calibrated(c.kind);
        config.nozzle[0][0].coefficient = 1.0;
        config.nozzle[0][0].ratioB = 1.0;
        config.nozzle[0][0].changeCounter = c.counter;
        Connect(config);
        const Bytes before = Record(0);
        Type(0, "11");
        PressWrite();

        const Bytes after = c.recomputed ? Recomputed(before, 4724464026ull, 4724464026ull, c.counter + 1u) : before;
        const Bytes sent = c.kind == 1 ? Concat(after, {Record(1)[0]}) : after;
        const auto t = simulator->Transcript();
        ASSERT_EQ(t.size(), 6u) << Describe(t);
        EXPECT_EQ(sim::HexBytes(t[1].raw), sim::HexBytes(Write(1, 0, 0x1000, sent).raw));
        EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(after));
        EXPECT_EQ(MainForm->CoefficientInputs[0]->value(), windowtest::CoefficientText(c.recomputed ? 4724464026ull : kOne));
        if (c.kind == 1) {
            EXPECT_EQ(MainForm->NozzleCounterOutputs[0]->value(), std::to_string(c.recomputed ? c.counter + 1 : c.counter));
        }
        EXPECT_EQ(CommonCounter(), 28);
        EXPECT_EQ(Commits(), 1u);
        EXPECT_TRUE(Alerts().empty());
    }
}

TEST_F(CoefficientsPageTest, PasswordAsTheKindTakesIt)
{
    struct Case {
        const char* name;
        int kind;
        const char* text;
        uint16_t password;
        Expected sent;
    };
    const Case cases[] = {
        {"kind 0: two numbers of two digits", 0, "5173", 5173, Write(1, 0, 0x5302, {51, 73})},
        {"kind 1: two numbers of two digits", 1, "5173", 5173, Write(1, 0, 0x5302, {51, 73})},
        {"kind 1: leading zeros", 1, "0042", 42, Write(1, 0, 0x5302, {0, 42})},
        {"kind 2: one 16-bit number, low byte first", 2, "5173", 5173, Write(1, 2, 0x03, {0x35, 0x14})},
        {"kind 2: above four digits", 2, "60000", 60000, Write(1, 2, 0x03, {0x60, 0xEA})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Calibrated(c.kind);
        config.password = c.password;
        Connect(config);
        form->PasswordInput->value(c.text);
        PressWrite();
        ExpectTranscript(simulator->Transcript(), {c.sent});
        EXPECT_TRUE(WithController([](sim::Controller& k) { return k.passwordAccepted; }));
        EXPECT_TRUE(Alerts().empty());
    }
}

// A refused password: the status block names the reason and nothing is written.
TEST_F(CoefficientsPageTest, RefusedPasswordNamesTheReason)
{
    enum Setup { WrongText, Locked, KeyCode, OtherCode, NoStatus };
    struct Case {
        const char* name;
        Setup setup;
        const char* alert;  // nullptr: no message
    };
    const Case cases[] = {
        {"wrong password", WrongText, "Wrong password"},
        {"password entry locked", Locked, "Password entry locked"},
        {"configuration key off", KeyCode, "Turn the configuration key on"},
        {"a reason the window has no words for", OtherCode, nullptr},
        {"the status block does not come", NoStatus, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(Calibrated(1));
        const Bytes before = Record(0);
        switch (c.setup) {
        case WrongText:
            form->PasswordInput->value("1111");
            break;
        case Locked:
            WithController([](sim::Controller& k) { return k.passwordLocked = true; });
            break;
        case KeyCode:
            simulator->ScriptFault({sim::FaultKind::Refuse, 'X'});
            break;
        case OtherCode:
            simulator->ScriptFault({sim::FaultKind::Refuse, '?'});
            break;
        case NoStatus: {
            simulator->ScriptFault({sim::FaultKind::Refuse, 'X'});
            sim::Fault silent{sim::FaultKind::NoReply};
            silent.on = sim::Mask(sim::ExchangeType::Status);
            simulator->ScriptFault(silent);
            break;
        }
        }
        Type(0, "11");
        PressWrite();

        const Expected sent = c.setup == WrongText ? Write(1, 0, 0x5302, {11, 11}) : Password();
        ExpectTranscript(simulator->Transcript(), {sent, StatusRequest(1)});
        if (c.alert == nullptr) {
            EXPECT_TRUE(Alerts().empty());
        } else {
            ASSERT_EQ(Alerts().size(), 1u);
            EXPECT_EQ(Alerts()[0], c.alert);
        }
        EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(before));
        EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), "11");
        EXPECT_EQ(MainForm->Rows.CoefficientEdited[0], 1);
        EXPECT_EQ(Commits(), 0u);
        Alerts().clear();
    }
}

// A record write that fails stops the action: earlier nozzles stay written, no counter, no commit; and
// the window keeps the record it had, so writing again scales the coefficient once, not twice.
TEST_F(CoefficientsPageTest, FailedRecordWriteStopsAndCanBeRepeated)
{
    enum Setup { KeyOff, Silent };
    struct Case {
        const char* name;
        Setup setup;
        int failing;  // the nozzle whose write fails
        const char* alert;
    };
    const Case cases[] = {
        {"settings key off", KeyOff, 0, "Please turn on the settings key"},
        {"connection lost on the second nozzle", Silent, 1, "Cannot set parameters. Check connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Calibrated(1);
        for (int i = 0; i < 3; ++i) {
            config.nozzle[0][i].coefficient = 1.0;
            config.nozzle[0][i].ratioB = 1.0;
        }
        Connect(config);
        const Bytes records[3] = {Record(0), Record(1), Record(2)};
        if (c.setup == KeyOff) {
            simulator->SetSettingsKey(false);
        } else {
            sim::Fault silent{sim::FaultKind::NoReply};
            silent.blockAddress = RecordAddress(c.failing);
            simulator->ScriptFault(silent);
        }
        for (int i = 0; i < 3; ++i)
            Type(i, "11");
        PressWrite();

        // Password, the records up to the failing one, then each of them read back: the journal says what the
        // controller holds.
        const auto t = simulator->Transcript();
        ASSERT_EQ(t.size(), 2u + 2u * c.failing + 1u) << Describe(t);
        for (int i = 0; i <= c.failing; ++i) {
            EXPECT_EQ(t[1 + i].blockAddress, RecordAddress(i));
            EXPECT_EQ(t[2 + c.failing + i].type, sim::ExchangeType::BlockRead);
            EXPECT_EQ(t[2 + c.failing + i].blockAddress, RecordAddress(i));
        }
        ASSERT_EQ(Alerts().size(), 1u);
        EXPECT_EQ(Alerts()[0], c.alert);
        for (int i = 0; i < 3; ++i) {
            const bool written = i < c.failing;
            const Bytes expected =
                written ? Recomputed(records[i], 4724464026ull, 4724464026ull, records[i][17] + 1u) : records[i];
            EXPECT_EQ(sim::HexBytes(Record(i)), sim::HexBytes(expected)) << i;
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], written ? 0 : 1) << i;
        }
        EXPECT_EQ(CommonCounter(), 27);
        EXPECT_EQ(Commits(), 0u);

        // Repeated once the fault is gone: the nozzles left over go out computed from the controller's record.
        Alerts().clear();
        simulator->SetSettingsKey(true);
        simulator->ClearTranscript();
        PressWrite();
        EXPECT_TRUE(Alerts().empty());
        // Password, the records left over, counter and commit, then each of those records and the counter read back.
        EXPECT_EQ(simulator->Transcript().size(), 1u + (3 - c.failing) + 2u + (3 - c.failing) + 1u)
            << Describe(simulator->Transcript());
        for (int i = c.failing; i < 3; ++i) {
            const unsigned counter = records[i][17] + 1u;
            EXPECT_EQ(sim::HexBytes(Record(i)), sim::HexBytes(Recomputed(records[i], 4724464026ull, 4724464026ull,
                                                                          counter)))
                << i;
        }
        EXPECT_EQ(CommonCounter(), 28);
        EXPECT_EQ(Commits(), 1u);
    }
}

TEST_F(CoefficientsPageTest, CounterWriteFailureIsUndone)
{
    struct Case {
        const char* name;
        uint16_t counter;
        uint16_t next;
        const char* shown;
    };
    const Case cases[] = {
        {"counter 27", 27, 28, "27 14.03.24"},
        {"counter that wraps to 0", 65535, 0, "65535 14.03.24"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Calibrated(1);
        config.commonCounter[0] = c.counter;
        Connect(config);
        ASSERT_STREQ(form->CommonCounterInput->value(), c.shown);
        sim::Fault refused{sim::FaultKind::Refuse, 'X'};
        refused.blockAddress = 0x4001;
        simulator->ScriptFault(refused);
        Type(0, "10");
        PressWrite();

        // Password, record, counter refused, and the record read back (no commit went out).
        const auto t = simulator->Transcript();
        ASSERT_EQ(t.size(), 4u) << Describe(t);
        EXPECT_EQ(sim::HexBytes(t[2].raw), sim::HexBytes(Write(1, 0, 0x4001, Concat(Le16(c.next), TodayBytes())).raw));
        EXPECT_EQ(sim::HexBytes(t[3].raw), sim::HexBytes(Read(1, 0, 0x1000, 19).raw));
        ASSERT_EQ(Alerts().size(), 1u);
        EXPECT_EQ(Alerts()[0], "Error writing parameters block #2");
        EXPECT_EQ(Known().CommonCounterValue(), static_cast<unsigned>(c.counter));
        EXPECT_STREQ(form->CommonCounterInput->value(), c.shown);
        EXPECT_EQ(CommonCounter(), c.counter);
        EXPECT_EQ(Commits(), 0u);

        // The next write counts from the same value.
        Alerts().clear();
        simulator->ClearTranscript();
        Type(1, "10");
        PressWrite();
        const auto again = simulator->Transcript();
        ASSERT_EQ(again.size(), 6u) << Describe(again);
        EXPECT_EQ(sim::HexBytes(again[2].raw),
                  sim::HexBytes(Write(1, 0, 0x4001, Concat(Le16(c.next), TodayBytes())).raw));
        EXPECT_EQ(CommonCounter(), c.next);
        EXPECT_EQ(form->CommonCounterInput->value(), std::to_string(c.next) + " " + TodayText());
        EXPECT_EQ(Commits(), 1u);
        EXPECT_TRUE(Alerts().empty());
    }
}

// Kind 2 computes the coefficient itself: one command per nozzle with the value in thousandths and today's
// date, the commit, and after two seconds the whole configuration read back.
TEST_F(CoefficientsPageTest, Kind2SendsCoefficientCommandsAndReadsBack)
{
    Connect(Calibrated(2, 4));
    uint64_t a[4];
    for (int i = 0; i < 4; ++i)
        a[i] = WithController([&](sim::Controller& k) { return k.CoefficientRaw(0, i); });
    MainForm->Rows.MeasuredVolume[1] = 9995;
    Type(0, "10.5");
    Type(1, "...");    // 10.005002...: 10005 thousandths
    Type(2, "10,0");   // a Russian keyboard's decimal comma
    Type(3, LongTenAndAHalf);
    PressWrite();

    const Bytes today = TodayBytes();
    const auto t = simulator->Transcript();
    ASSERT_EQ(t.size(), 6u + 11u) << Describe(t);
    ExpectTranscript(std::vector<sim::Exchange>(t.begin(), t.begin() + 6), {
        Write(1, 2, 0x03, {0x35, 0x14}),
        Write(1, 2, 0x06, Concat({1, 0x04, 0x29}, today)),
        Write(1, 2, 0x06, Concat({2, 0x15, 0x27}, today)),
        Write(1, 2, 0x06, Concat({3, 0x10, 0x27}, today)),
        Write(1, 2, 0x06, Concat({4, 0x04, 0x29}, today)),
        Write(1, 0, 0x88FFFF, {'U'}),
    });
    // The read-back is the whole "Read..".
    EXPECT_EQ(sim::HexBytes(t[6].raw), sim::HexBytes(Read(1, 2, 0x24, 1).raw));
    EXPECT_EQ(sim::HexBytes(t[16].raw), sim::HexBytes(Read(1, 2, 0x02, 16).raw));
    EXPECT_TRUE(Alerts().empty());

    const unsigned values[4] = {10500, 10005, 10000, 10500};
    for (int i = 0; i < 4; ++i) {
        const uint64_t now = WithController([&](sim::Controller& k) { return k.CoefficientRaw(0, i); });
        EXPECT_EQ(now, (a[i] * values[i] + 5000) / 10000) << i;
        EXPECT_EQ(MainForm->CoefficientInputs[i]->value(), windowtest::CoefficientText(now)) << i;
        EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], 0) << i;
    }
    EXPECT_STREQ(MainForm->NozzleCounterOutputs[0]->value(), "13");
    EXPECT_EQ(form->CommonCounterInput->value(), "31 " + TodayText());
    EXPECT_EQ(Commits(), 1u);
}

// The read-back of a kind 2 write reads the controller written, at the address the write went to, whatever
// the address field says by then: a field changed after "Read.." must not send it to another controller.
TEST_F(CoefficientsPageTest, Kind2ReadBackReadsTheControllerWritten)
{
    Connect(Calibrated(2, 4));
    const uint64_t a = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); });
    TypeInto(form->AddressInput, "2");
    Type(0, "10,5");
    Click(form->WriteButton);
    RunUntilIdle();

    const auto t = simulator->Transcript();
    ASSERT_EQ(t.size(), 3u + 11u) << Describe(t);
    for (const sim::Exchange& e : t)
        EXPECT_EQ(e.address, 1) << Describe(t);
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    const uint64_t now = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); });
    EXPECT_EQ(now, (a * 10500 + 5000) / 10000);
    const auto rows = JournalRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][kJournalResult], "confirmed");
    EXPECT_EQ(rows[1][kJournalAddress], "1");
    EXPECT_STREQ(form->AddressInput->value(), "2") << "the field keeps what was typed";
}

// Rows 7 and 8 of an eight-nozzle controller; the last row's 20th byte has no next record to come from.
TEST_F(CoefficientsPageTest, EightNozzlesWriteTheirLastRows)
{
    // Row 8's A has a low byte of its own, so row 7's 20th byte shows where it came from.
    const uint64_t lastA = kOne + 0xAB;
    sim::ControllerConfig config = Calibrated(1, 8);
    for (int i = 0; i < 8; ++i) {
        config.nozzle[0][i].coefficient = i == 7 ? static_cast<double>(lastA) / kOne : 1.0;
        config.nozzle[0][i].ratioB = 1.0;
        config.nozzle[0][i].changeCounter = static_cast<uint16_t>(i);
    }
    Connect(config);
    ASSERT_EQ(Known().NozzleTotal(), 8);
    const Bytes before[2] = {Record(6), Record(7)};
    ASSERT_EQ(before[1][0], 0xAB);
    Type(6, "11");
    Type(7, "10");
    PressWrite();

    const Bytes after[2] = {Recomputed(before[0], 4724464026ull, 4724464026ull, 7),
                            Recomputed(before[1], lastA, lastA, 8)};
    ExpectTranscript(simulator->Transcript(), {
        Password(),
        Write(1, 0, 0x1600, Concat(after[0], {0xAB})),
        Write(1, 0, 0x1700, Concat(after[1], {0})),
        Write(1, 0, 0x4001, Concat({28, 0}, TodayBytes())),
        Write(1, 0, 0x88FFFF, {'U'}),
        Read(1, 0, 0x1600, 19),
        Read(1, 0, 0x1700, 19),
        Read(1, 0, 0x4000, 6),
    });
    EXPECT_EQ(sim::HexBytes(Record(6)), sim::HexBytes(after[0]));
    EXPECT_EQ(sim::HexBytes(Record(7)), sim::HexBytes(after[1]));
    EXPECT_STREQ(MainForm->NozzleCounterOutputs[6]->value(), "7");
    EXPECT_STREQ(MainForm->NozzleCounterOutputs[7]->value(), "8");
    EXPECT_EQ(MainForm->CoefficientInputs[6]->value(), windowtest::CoefficientText(4724464026ull));
    EXPECT_EQ(MainForm->CoefficientInputs[7]->value(), windowtest::CoefficientText(lastA));
    EXPECT_TRUE(Alerts().empty());
}

// The arithmetic at its edges, on the record itself: no division by zero, no conversion of a value a
// 64-bit integer (or the record's 40 bits) cannot hold.
TEST_F(CoefficientsPageTest, ComputeCoefficientAtTheEdges)
{
    struct Case {
        const char* name;
        uint64_t a;
        uint32_t difference;
        double x;
        bool result;
        uint64_t g;
        uint64_t h;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"A of 0 with a difference: the ratio is taken as 1", 0, 0x10000, 11, 1, 0, 0},
        {"A of 0 from the pulse count", 0, 0x10000, 0, 1, 1717986918ull, 1717986918ull},
        {"the largest A that still fits after x 2", (1ull << 39) - 1, 0, 20, 1, (1ull << 40) - 2, (1ull << 40) - 2},
        {"A that outgrows 40 bits", 1ull << 39, 0, 20, 0, 0, 0},
        {"B that outgrows 40 bits", 1ull << 39, 0xFFFFFFFF, 19.99, 0, 0, 0},
        {"an infinite value", kOne, 0, inf, 0, 0, 0},
        {"a huge value", kOne, 0, 1e300, 0, 0, 0},
        {"not a number", kOne, 0, nan, 0, 0, 0},
        {"a negative value", kOne, 0, -11, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t r[kNozzleRecordSize] = {};
        for (int b = 0; b < 4; ++b) {
            r[b] = static_cast<uint8_t>(c.a >> (8 * b));
            r[10 + b] = static_cast<uint8_t>(c.difference >> (8 * b));
        }
        r[4] = static_cast<uint8_t>(c.a >> 32);
        r[14] = 250;
        r[17] = 4;
        uint8_t before[kNozzleRecordSize];
        std::memcpy(before, r, sizeof before);

        EXPECT_EQ(ComputeCoefficient(r, c.x), c.result);
        if (!c.result) {
            EXPECT_EQ(std::memcmp(r, before, sizeof before), 0) << "the record is left as it was";
            continue;
        }
        const Bytes got(r, r + kNozzleRecordSize);
        EXPECT_EQ(sim::HexBytes(got), sim::HexBytes(Recomputed(Bytes(before, before + kNozzleRecordSize), c.g, c.h, 5)));
    }
}

// A coefficient A of 0 with a difference left in the record: written as 0, never as a division by zero.
TEST_F(CoefficientsPageTest, ZeroCoefficientWithADifferenceIsWrittenSafely)
{
    Open(Calibrated(1));
    Bytes record = Record(0);
    PutLe32(record, 0, 0);
    record[4] = 0;
    PutLe32(record, 10, 0x10000);
    simulator->StoreMemory(0, 0x1000, record);
    form->ReadButton->do_callback();
    RunUntilIdle();
    simulator->ClearTranscript();
    Type(0, "11");
    PressWrite();
    EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(Recomputed(record, 0, 0, record[17] + 1u)));
    EXPECT_EQ(Commits(), 1u);
    EXPECT_TRUE(Alerts().empty());
}

TEST_F(CoefficientsPageTest, MessagesAreTranslated)
{
    ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
    sim::ControllerConfig config = Calibrated(1);
    config.nozzle[0][1].pulsesPerLitre = 0;
    Connect(config);
    Type(0, "0");
    Type(1, "");
    Type(2, "...");
    simulator->SetSettingsKey(false);
    Type(3, "11");
    PressWrite();
    const std::vector<std::string> expected = {"Введено неверное значение", "Не задано число импульсов на литр для рукава!",
                                               "Ошибка!", "Включите ключ настройки"};
    EXPECT_EQ(Alerts(), expected);

    // Every row is checked before the first byte (the password) goes out, so the rows' alerts come first.
    Alerts().clear();
    form->PasswordInput->value("1");
    PressWrite();
    const std::vector<std::string> again = {"Введено неверное значение", "Не задано число импульсов на литр для рукава!",
                                            "Ошибка!", "Неверный пароль"};
    EXPECT_EQ(Alerts(), again);
}

// The journal after a "Write": a line per nozzle sent, saying what the controller holds as the read-back
// found it. Row 2's write is acknowledged but dropped: the read-back catches it.
TEST_F(CoefficientsPageTest, JournalSaysWhatTheControllerHolds)
{
    struct Case {
        int kind;
        sim::Fault drop;
        const char* alert;
        const char* results[2];
    };
    sim::Fault recordDropped{sim::FaultKind::Drop};
    recordDropped.blockAddress = 0x1100;
    sim::Fault commandDropped{sim::FaultKind::Drop};
    commandDropped.blockAddress = 0x06;
    commandDropped.skip = 1;
    const char* notConfirmed2 = "The controller did not confirm the new values\nNozzles: 2";
    const Case cases[] = {
        {0, recordDropped, notConfirmed2, {"confirmed", "not confirmed"}},
        {1, recordDropped, notConfirmed2, {"confirmed", "not confirmed"}},
        // Kind 2 counts the commands itself: with one lost, its common counter is one short, so neither
        // nozzle is confirmed.
        {2, commandDropped, "The controller did not confirm the new values\nNozzles: 1, 2",
         {"not confirmed", "not confirmed"}},
    };
    const std::tm today = [] {
        const std::time_t now = std::time(nullptr);
        return *std::localtime(&now);
    }();
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%dT", &today);
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        std::remove("dspcal-journal.csv");
        sim::ControllerConfig config = Calibrated(c.kind);
        for (int i = 0; i < 2; ++i) {
            config.nozzle[0][i].coefficient = 1.0;
            config.nozzle[0][i].ratioB = 1.0;
            config.nozzle[0][i].changeCounter = static_cast<uint16_t>(10 * (i + 1));
        }
        Connect(config);
        simulator->ScriptFault(c.drop);
        Type(0, "10.5");
        MainForm->Rows.MeasuredVolume[1] = 9995;
        Type(1, "...");
        PressWrite();
        EXPECT_EQ(simulator->PendingFaults(), 0u);
        EXPECT_EQ(Alerts(), std::vector<std::string>{c.alert});
        // The rows show what the controller holds: row 2 kept its coefficient.
        EXPECT_EQ(MainForm->CoefficientInputs[1]->value(), windowtest::CoefficientText(kOne));

        const auto rows = JournalRows();
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0], (std::vector<std::string>{"time", "port", "address", "kind", "ident", "nozzle",
                                                      "old_coefficient", "new_coefficient", "old_counter",
                                                      "new_counter", "measured_litres", "result"}));
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE("nozzle " + std::to_string(i + 1));
            const std::vector<std::string>& r = rows[1 + i];
            ASSERT_EQ(r.size(), static_cast<size_t>(kJournalColumns));
            EXPECT_EQ(r[kJournalTime].substr(0, 11), date);
            EXPECT_EQ(r[kJournalTime].size(), 25u) << r[kJournalTime];
            EXPECT_EQ(r[kJournalPort], "ttyUSB0");
            EXPECT_EQ(r[kJournalAddress], "1");
            EXPECT_EQ(r[kJournalKind], std::to_string(c.kind));
            EXPECT_EQ(r[kJournalIdent], c.kind == 2 ? "HIA-2.07" : "");
            EXPECT_EQ(r[kJournalNozzle], std::to_string(i + 1));
            EXPECT_EQ(r[kJournalOldCoefficient], "1.000000");
            EXPECT_EQ(r[kJournalOldCounter], std::to_string(10 * (i + 1)));
            const uint64_t held = WithController([&](sim::Controller& k) { return k.CoefficientRaw(0, i); });
            const unsigned counter = WithController([&](sim::Controller& k) { return k.ChangeCounter(0, i); });
            EXPECT_EQ("* " + r[kJournalNewCoefficient], windowtest::CoefficientText(held));
            EXPECT_EQ(r[kJournalNewCounter], std::to_string(counter));
            EXPECT_EQ(r[kJournalMeasured], i == 1 ? "9.99" : "");
            EXPECT_EQ(r[kJournalResult], c.results[i]);
        }
        EXPECT_EQ(rows[1][kJournalNewCoefficient], "1.050000");
        EXPECT_EQ(rows[1][kJournalNewCounter], "11");
        EXPECT_EQ(rows[2][kJournalNewCoefficient], "1.000000");
        EXPECT_EQ(rows[2][kJournalNewCounter], "20");
        Alerts().clear();
    }
}

// Without a journal that can be appended to, "Write" sends nothing at all, not even the password, and says
// why; a "Write" with nothing to calibrate needs no journal.
TEST_F(CoefficientsPageTest, UnwritableJournalStopsWriteBeforeTheFirstByte)
{
    Connect(Calibrated(1));
    const Bytes before = Record(0);
    std::filesystem::create_directory("dspcal-journal.csv");
    Type(0, "11");
    PressWrite();
    ExpectTranscript(simulator->Transcript(), {});
    EXPECT_EQ(Alerts(), std::vector<std::string>{"Cannot write the calibration journal\n"
                                                 "dspcal-journal.csv: Is a directory"});
    EXPECT_EQ(sim::HexBytes(Record(0)), sim::HexBytes(before));
    EXPECT_EQ(Commits(), 0u);
    EXPECT_FALSE(WithController([](sim::Controller& k) { return k.passwordAccepted; }));
    EXPECT_STREQ(MainForm->CoefficientInputs[0]->value(), "11");
    EXPECT_EQ(MainForm->Rows.CoefficientEdited[0], 1);

    Alerts().clear();
    MainForm->CoefficientInputs[0]->value("* 1.000000");
    PressWrite();
    ExpectTranscript(simulator->Transcript(), {Password()});
    EXPECT_TRUE(Alerts().empty());

    // Once the journal can be written, the same value goes out.
    std::filesystem::remove("dspcal-journal.csv");
    simulator->ClearTranscript();
    Type(0, "11");
    PressWrite();
    EXPECT_TRUE(Alerts().empty());
    EXPECT_EQ(simulator->Transcript().size(), 6u) << Describe(simulator->Transcript());
    EXPECT_EQ(Commits(), 1u);
    EXPECT_EQ(JournalRows().size(), 2u);
}

// The journal is only ever appended to: what it held stays byte for byte, and a last line that a crash cut
// off is kept, the next line starting on a line of its own.
TEST_F(CoefficientsPageTest, JournalKeepsWhatItHeldAndADamagedLastLine)
{
    const std::string held = std::string("time,port,address,kind,ident,nozzle,old_coefficient,new_coefficient,"
                                         "old_counter,new_counter,measured_litres,result\n") +
                              "2026-12-13T14:05:09+03:00,ttyUSB0,1,1,,1,1.000000,1.100000,12,13,,confirmed\n" +
                              "2026-12-13T14:07:41+03:00,ttyUSB0,1,1,,2,1.0000";
    {
        std::FILE* f = std::fopen("dspcal-journal.csv", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(held.data(), 1, held.size(), f);
        std::fclose(f);
    }
    Connect(Calibrated(1));
    Type(2, "10");
    PressWrite();
    EXPECT_TRUE(Alerts().empty());
    std::FILE* f = std::fopen("dspcal-journal.csv", "rb");
    ASSERT_NE(f, nullptr);
    std::string now(held.size() + 200, '\0');
    now.resize(std::fread(&now[0], 1, now.size(), f));
    std::fclose(f);
    ASSERT_GT(now.size(), held.size());
    EXPECT_EQ(now.substr(0, held.size() + 1), held + "\n");
    const auto rows = JournalRows();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2].back(), "1.0000");
    ASSERT_EQ(rows[3].size(), static_cast<size_t>(kJournalColumns));
    EXPECT_EQ(rows[3][kJournalNozzle], "3");
    EXPECT_EQ(rows[3][kJournalResult], "confirmed");
}

// Journal lines seen by each alert as it was shown: a modal box may stand until the program is ended, so the
// lines of the nozzles sent are on the disk first.
std::vector<size_t>& LinesAtAlerts()
{
    static std::vector<size_t> lines;
    return lines;
}

void CountLinesAtAlert(const char* text)
{
    RecordAlert(text);
    LinesAtAlerts().push_back(JournalRows().size());
}

TEST_F(CoefficientsPageTest, JournalHasItsLinesBeforeAnyAlert)
{
    struct Case {
        const char* name;
        sim::Fault fault;
        const char* alert;
        const char* results[2];
    };
    sim::Fault keyOff{sim::FaultKind::Refuse, 'X'};
    keyOff.blockAddress = 0x1100;
    sim::Fault counterRefused{sim::FaultKind::Refuse, 'X'};
    counterRefused.blockAddress = 0x4001;
    sim::Fault dropped{sim::FaultKind::Drop};
    dropped.blockAddress = 0x1000;
    const Case cases[] = {
        // Stopped before the commit: what the controller took is read back and not confirmed; what it
        // refused failed.
        {"second record refused", keyOff, "Please turn on the settings key", {"not confirmed", "failed"}},
        {"counter refused", counterRefused, "Error writing parameters block #2", {"not confirmed", "not confirmed"}},
        {"first record dropped", dropped, "The controller did not confirm the new values\nNozzles: 1",
         {"not confirmed", "confirmed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove("dspcal-journal.csv");
        Connect(Calibrated(1));
        SetAlertSink(CountLinesAtAlert);
        LinesAtAlerts().clear();
        simulator->ScriptFault(c.fault);
        Type(0, "11");
        Type(1, "11");
        PressWrite();
        SetAlertSink(RecordAlert);
        EXPECT_EQ(Alerts(), std::vector<std::string>{c.alert});
        EXPECT_EQ(LinesAtAlerts(), std::vector<size_t>{3}) << "the header and both lines";
        const auto rows = JournalRows();
        ASSERT_EQ(rows.size(), 3u);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(rows[1 + i][kJournalResult], c.results[i]) << i;
        Alerts().clear();
    }
}

TEST_F(CoefficientsPageTest, ReadBackAndJournalMessagesAreTranslated)
{
    ASSERT_EQ(LoadCatalogue("dspcal.mo", (BuildDir() + "/app/ru").c_str()), 1);
    Connect(Calibrated(1));
    sim::Fault dropped{sim::FaultKind::Drop};
    dropped.blockAddress = 0x1000;
    simulator->ScriptFault(dropped);
    Type(0, "11");
    PressWrite();
    EXPECT_EQ(Alerts(), std::vector<std::string>{"Контроллер не подтвердил новые значения\nРукава: 1"});

    Alerts().clear();
    std::filesystem::remove("dspcal-journal.csv");
    std::filesystem::create_directory("dspcal-journal.csv");
    Type(0, "11");
    PressWrite();
    ASSERT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts()[0].rfind("Не удаётся записать журнал калибровки\ndspcal-journal.csv: ", 0), 0u) << Alerts()[0];
}

TEST_F(CoefficientsPageTest, TypingMarksTheFieldAndReadingClearsIt)
{
    Connect(Calibrated(1));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], 0);
    Type(2, "1");
    EXPECT_EQ(MainForm->Rows.CoefficientEdited[2], 1);
    EXPECT_EQ(MainForm->Rows.CoefficientEdited[1], 0);
    Reread();
    EXPECT_EQ(MainForm->Rows.CoefficientEdited[2], 0);
    MarkCoefficientEdited(-1);
    MarkCoefficientEdited(8);
}

// "Write" clicked again while the write runs, as an impatient operator does: the button is inactive from
// the first click until the write has ended, so the second click starts nothing and the password, the
// record, the counter and the commit go out once.
TEST_F(CoefficientsPageTest, ClickingWriteTwiceQuicklySendsOneWrite)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Connect(Calibrated(kind));
        ASSERT_FALSE(HasFatalFailure());
        Type(0, "10.5");
        const unsigned commitsBefore = Commits();
        Click(form->WriteButton);
        EXPECT_FALSE(form->WriteButton->active()) << "inactive while the write runs";
        EXPECT_FALSE(form->ReadButton->active());
        Click(form->WriteButton);
        RunFor(20);
        Click(form->WriteButton);
        RunUntilIdle();
        EXPECT_TRUE(form->WriteButton->active());
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
        EXPECT_EQ(Commits(), commitsBefore + 1);
        // Every frame the master sent went out once: a second write would repeat the password (kinds 0 and
        // 1) or the command (kind 2) byte for byte.
        const std::vector<sim::Exchange> t = simulator->Transcript();
        ASSERT_FALSE(t.empty());
        const std::string first = sim::HexBytes(t.front().raw);
        size_t same = 0;
        for (const sim::Exchange& e : t)
            same += sim::HexBytes(e.raw) == first ? 1 : 0;
        EXPECT_EQ(same, 1u) << Describe(t);
    }
}

// A kind 2 write reads everything back as "Read.." does; a Cancel pressed on the read before must not end
// that read-back.
TEST_F(CoefficientsPageTest, ACancelledReadBeforeAKind2WriteLeavesItsReadBackWhole)
{
    Connect(Calibrated(2));
    ASSERT_FALSE(HasFatalFailure());
    // Row 2's record answers half a second late (within its time-out), so that the read is still in flight
    // when Cancel is pressed, however fast the rest of it goes.
    sim::Fault slow{sim::FaultKind::Late, 500};
    slow.on = sim::Mask(sim::ExchangeType::BlockRead);
    slow.blockAddress = 0x1200;
    simulator->ScriptFault(slow);
    const uint64_t start = Count();
    Click(form->ReadButton);
    // Cancel once the first row's record has gone out, while the rest of the read is still to come.
    const std::string firstRecord = sim::HexBytes(Read(1, 0, 0x1000, 15).raw);
    ASSERT_TRUE(RunUntil([&] {
        for (const sim::Exchange& e : simulator->TranscriptSince(start))
            if (sim::HexBytes(e.raw) == firstRecord)
                return true;
        return false;
    }));
    ASSERT_TRUE(form->Reading) << "the read ended before its Cancel";
    Click(form->ReadButton);
    RunUntilIdle();
    ASSERT_STREQ(form->StatusBox->label(), "Read cancelled");
    ASSERT_STRNE(MainForm->CoefficientInputs[0]->value(), "???");

    Type(0, "10.5");
    Click(form->WriteButton);
    RunUntilIdle();
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    EXPECT_STREQ(form->StatusBox->label(), "Connected") << "the read-back ran to its end";
    for (int i = 0; i < 4; ++i)
        EXPECT_STRNE(MainForm->CoefficientInputs[i]->value(), "???") << i;
}

}  // namespace
