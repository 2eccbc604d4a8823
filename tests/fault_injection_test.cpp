// Faults injected end to end: each exchange of "Read..", "Write", a test filling and the diagnostics meets a
// controller that does not answer, answers short, corrupt, late or with a refusal, or hangs up; what the
// window shows afterwards, what the controller's memory holds, and that the window works again.
#include "window_test_support.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Multiline_Input.H>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/coefficients_page.h"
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
using sim::ExchangeType;
using sim::FaultKind;
using Memory = std::map<uint32_t, uint8_t>;

// The password the window offers at start; the simulated controllers are given the same.
constexpr uint16_t kPassword = 5173;
// Two rows are enough to see a fault on one leave the other alone, and keep the time-outs few.
constexpr int kNozzles = 2;

// A late reply comes this long after the window has stopped waiting for it: the exchange's time-out
// (reads 1000 ms, longer writes 3000 ms, nozzle commands and one-byte writes 300 ms, polls 220 ms) plus
// a margin, so that the window has given up and spoken again before it could arrive.
constexpr int kLateMarginMs = 700;
constexpr int kLateRead = 1000 + kLateMarginMs;
constexpr int kLateWrite = 3000 + kLateMarginMs;
constexpr int kLateShort = 300 + kLateMarginMs;
constexpr int kLatePoll = 220 + kLateMarginMs;

// No handler may take longer than this, whatever the fault: far beyond the sum of its exchanges'
// time-outs. Only there to turn a hang into a failure, never to measure.
constexpr int kHandlerBoundSeconds = 120;

// Rows 0 and 1: coefficient A is exactly 1.0 and B equals A; "11" makes both 1.1, rounded half up.
constexpr uint64_t kElevenTenths = 4724464026ull;
// 11.000 in thousandths, as the kind 2 command carries it: low byte, high byte.
constexpr uint8_t kElevenLow = 0xF8, kElevenHigh = 0x2A;

enum class Link { Pty, Tcp };

// A fault on the block read or write of one parameter address; skip passes that many of them first, and
// it spoils `times` of them.
sim::Fault AtBlock(FaultKind kind, uint32_t address, int value = -1, int skip = 0, int times = 1)
{
    sim::Fault f{kind, value};
    f.on = sim::Mask(ExchangeType::BlockRead) | sim::Mask(ExchangeType::BlockWrite);
    f.blockAddress = address;
    f.skip = skip;
    f.times = times;
    return f;
}

// The same on block reads only: the read-back of what was just written.
sim::Fault AtRead(FaultKind kind, uint32_t address, int times = 1)
{
    sim::Fault f = AtBlock(kind, address, -1, 0, times);
    f.on = sim::Mask(ExchangeType::BlockRead);
    return f;
}

// A fault on exchanges of one type: the (skip + 1)-th from now, and `times` of them.
sim::Fault OnType(FaultKind kind, ExchangeType type, int value = -1, int skip = 0, int times = 1)
{
    sim::Fault f{kind, value};
    f.on = sim::Mask(type);
    f.skip = skip;
    f.times = times;
    return f;
}

// A TCP reset where the line is TCP (a pseudo-terminal simply hangs up).
sim::Fault ResetAt(sim::Fault f)
{
    f.value = 1;
    return f;
}

bool HangsUp(const sim::Fault& f)
{
    return f.kind == FaultKind::HangUp;
}

// One word per exchange the controller heard, so that a table row says in a line what went on the wire:
// reads by what they read (id, len, set, cnt, r0.., pw, diag), the ident text request (txt), the status
// block (st), writes by what they write (P password, R0.. records, C counter, U commit, K1.. the kind 2
// coefficient command of nozzle 1..), nozzle commands by their code (take, start, stop) and polls (poll).
std::string Words(const std::vector<sim::Exchange>& exchanges, int kind)
{
    std::string all;
    for (const sim::Exchange& e : exchanges) {
        std::string w = sim::ExchangeTypeName(e.type);
        const uint32_t a = e.blockAddress;
        const bool k2 = e.channel == 2;
        const bool record = !k2 && a >= 0x1000 && a < 0x3000 && (a & 0xFF) == 0;
        const int page = static_cast<int>(a >> 8) - 0x10;
        const int index = kind == 2 ? page / 2 : page;
        switch (e.type) {
        case ExchangeType::BlockRead:
            if (k2 && a == 0x24)
                w = "id";
            else if (k2 && a == 0x02)
                w = "pw";
            else if (k2 && a == 0x29)
                w = "diag";
            else if (!k2 && a == 0x3100)
                w = "len";
            else if (!k2 && a == 0x3101)
                w = "set";
            else if (!k2 && a == 0x4000)
                w = "cnt";
            else if (!k2 && a == 0x5300)
                w = "pw";
            else if (record)
                w = "r" + std::to_string(index);
            break;
        case ExchangeType::BlockWrite:
            if ((k2 && a == 0x03) || (!k2 && a == 0x5302))
                w = "P";
            else if (k2 && a == 0x06 && !e.data.empty())
                w = "K" + std::to_string(e.data[0]);
            else if (!k2 && a == 0x4001)
                w = "C";
            else if (!k2 && a == 0x88FFFF)
                w = "U";
            else if (record)
                w = "R" + std::to_string(index);
            break;
        case ExchangeType::NozzleCommand:
            w = e.code == 0x13 ? "take" : e.code == 0x01 ? "start" : e.code == 0x0F ? "stop" : "command";
            break;
        case ExchangeType::PollOne:
            w = "poll";
            break;
        case ExchangeType::Status:
            w = "st";
            break;
        case ExchangeType::Ident:
            w = "txt";
            break;
        default:
            break;
        }
        all += (all.empty() ? "" : " ") + w;
    }
    return all;
}

// The bytes in which two memories differ (a byte never stored reads 0), one line each; empty when none.
std::string Changes(const Memory& from, const Memory& to)
{
    std::map<uint32_t, std::pair<int, int>> differ;
    for (const auto& [key, value] : from)
        differ[key].first = value;
    for (const auto& [key, value] : to)
        differ[key].second = value;
    std::ostringstream out;
    for (const auto& [key, values] : differ) {
        if (values.first == values.second)
            continue;
        char line[64];
        std::snprintf(line, sizeof line, "ch%u 0x%06X: %02X -> %02X\n", key >> 24, key & 0xFFFFFF, values.first,
                      values.second);
        out << line;
    }
    return out.str();
}

struct BlockWrite {
    int channel;
    uint32_t address;
    Bytes data;
};

// The memory a controller that held `model` would hold had it carried out exactly these writes.
Memory Carried(sim::Controller model, const std::vector<BlockWrite>& writes)
{
    model.settingsKey = true;
    model.passwordAccepted = true;
    for (const BlockWrite& w : writes)
        EXPECT_EQ(model.Write(0, w.channel, w.address, w.data.data(), w.data.size(), sim::ClockMs()), 0);
    return model.Memory();
}

// A kind 0/1 record with coefficient A := g and B := h, difference and change counter as "Write" sets them.
Bytes Recomputed(Bytes record, uint64_t g, uint64_t h)
{
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            record[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, static_cast<uint32_t>(g));
    record[4] = static_cast<uint8_t>(g >> 32);
    put32(5, static_cast<uint32_t>(h));
    record[9] = static_cast<uint8_t>(h >> 32);
    put32(10, static_cast<uint32_t>(h) - static_cast<uint32_t>(g));
    const unsigned counter = (record[17] | record[18] << 8) + 1u;
    record[17] = static_cast<uint8_t>(counter);
    record[18] = static_cast<uint8_t>(counter >> 8);
    return record;
}

// Cases print as their names.
template <typename Case>
void PrintCase(const Case& c, std::ostream* out)
{
    *out << '"' << c.name << '"';
}

// A case's name as a test name: letters and digits, the rest as underscores.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

// Aborts the test program, naming what it waited for, when a handler has not returned within the bound.
class Watchdog {
public:
    explicit Watchdog(std::string what)
        : thread([this, what] {
              std::unique_lock<std::mutex> lock(mutex);
              if (!done.wait_for(lock, std::chrono::seconds(kHandlerBoundSeconds), [this] { return finished; })) {
                  std::fprintf(stderr, "%s did not return within %d s\n", what.c_str(), kHandlerBoundSeconds);
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> hold(mutex);
            finished = true;
        }
        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

class FaultInjection : public WindowTest {
protected:
    // A controller of the kind with two nozzles whose coefficients are exactly 1.0, on the link, read once.
    void Start(int kind, Link link)
    {
        sim::ControllerConfig config = SimulatedController(kind, kNozzles);
        config.password = kPassword;
        // Test fillings of a tenth of a second, so that a case can fill twice and still be short.
        config.authoriseMs = 20;
        for (int i = 0; i < kNozzles; ++i) {
            config.nozzle[0][i].coefficient = 1.0;
            config.nozzle[0][i].ratioB = 1.0;
            config.nozzle[0][i].flowMlPerSecond = 100000;
        }
        this->kind = kind;
        this->link = link;
        // Opening builds a new window, whose connection has tables of its own: no nozzle state from an
        // earlier case's fillings, which a failed first poll would otherwise leave in force.
        if (link == Link::Pty)
            Open(config);
        else
            OpenTcp(config);
        if (HasFatalFailure())
            return;
        form->AddressInput->value("1");
        // The read that sets the scene is not under test: on a machine so loaded that a reply misses its
        // time-out, it is simply read again. Once one read is whole, the controller has heard everything.
        for (int attempt = 1;; ++attempt) {
            Alerts().clear();
            PressRead();
            if (ReadWhole())
                break;
            ASSERT_LT(attempt, 3) << "no whole \"Read..\" of a controller without faults";
        }
        simulator->ClearTranscript();
    }

    // "Read.." got everything: no alert, every row and the counter from the controller.
    bool ReadWhole()
    {
        bool whole = Alerts().empty() && std::string(form->StatusBox->label()) == "Connected" &&
                     Known().NozzleTotal() == kNozzles && Known().CommonCounterRead() &&
                     (kind != 2 || form->DiagsOutput->visible());
        for (int i = 0; i < kNozzles; ++i)
            whole = whole && Known().NozzleRecordRead(i);
        return whole;
    }

    // The simulator on TCP and the window's port opened on it by name, as "Open Port" does with a port of
    // the list (which names serial ports only), connected before anything is sent.
    void OpenTcp(const sim::ControllerConfig& config)
    {
        Close();
        simulator = std::make_unique<sim::Simulator>(config);
        ASSERT_EQ(simulator->StartTcp(0), 0);
        form = std::make_unique<xMainForm>(302, 339, Translate("dspcal"));
        form->resize(302, 339, 519, 295);
        const std::string name = "TCPC_127.0.0.1:" + std::to_string(simulator->TcpPort());
        tcpName = name;
        int status = -1;
        form->Line().Submit([&](ControllerSession& session) { status = session.Open(name); });
        RunUntilIdle();
        ASSERT_EQ(status, 0);
        SetPortControls(true);
        const uint16_t port = Session().Port();
        // The first operations start the connection; bytes written before it is made would be dropped.
        const uint32_t started = MonotonicMs();
        while (simulator->Connections() == 0) {
            ASSERT_LT(MonotonicMs() - started, 10000u) << "no connection to the simulator";
            PortBytesAvailable(port);
            SleepMs(1);
        }
        for (int i = 0; i < 10; ++i) {
            PortBytesAvailable(port);
            SleepMs(1);
        }
        form->AddressInput->value("1");
    }

    // Runs a handler and the event loop until the line's worker has done what it sent; one that never ends
    // the program instead of hanging the suite.
    void Press(const char* what, const std::function<void()>& handler)
    {
        Watchdog watch(what);
        handler();
        RunUntilIdle();
    }
    void PressRead() { Press("Read..", [&] { form->ReadButton->do_callback(); }); }
    void PressWrite() { Press("Write", [&] { form->WriteButton->do_callback(); }); }
    void PressLoad(int i) { Press("Load 10l", [&] { MainForm->LoadButtons[i]->do_callback(); }); }

    // The fault over: a pseudo-terminal that hung up is a new one now, which "Close Port" and "Open Port"
    // reach; a TCP client port makes a new connection by itself.
    void Recover(const sim::Fault& fault)
    {
        simulator->ClearFaults();
        if (link == Link::Pty && HangsUp(fault)) {
            EXPECT_EQ(simulator->HangUps(), 1u);
            const size_t alerts = Alerts().size();
            TogglePort();
            ASSERT_FALSE(PortOpenWhenIdle());
            TogglePort();
            ASSERT_TRUE(PortOpenWhenIdle());
            ASSERT_EQ(Alerts().size(), alerts) << Alerts().back();
        }
    }

    std::string Heard(uint64_t mark) { return Words(Since(mark), kind); }
    // The TCP port's name as OpenTcp opened it.
    std::string tcpName;
    // What the controller heard since mark is exactly `expected`; a simulator that is slow to take in
    // the last bytes (a loaded machine) is given time for them first.
    void ExpectHeard(uint64_t mark, const std::string& expected)
    {
        std::istringstream words(expected);
        const auto count =
            std::distance(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>());
        simulator->WaitForExchanges(mark + static_cast<uint64_t>(count), 5000);
        EXPECT_EQ(Heard(mark), expected);
    }
    Memory Snapshot()
    {
        return WithController([](sim::Controller& c) { return c.Memory(); });
    }
    sim::Controller Model()
    {
        return WithController([](sim::Controller& c) { return c; });
    }
    unsigned Commits()
    {
        return WithController([](sim::Controller& c) { return c.commits; });
    }
    Bytes Record(int i, size_t length = 19) { return simulator->ReadMemory(0, (0x10u + i) << 8, length); }
    uint8_t Phase(int i) { return simulator->NozzleState(0, i).phase; }
    std::string CommonCounterText(unsigned counter)
    {
        if (kind == 0)
            return std::to_string(counter);
        return std::to_string(counter) + (counter == 27 ? " 14.03.24" : " " + TodayText());
    }
    // What the controller holds for nozzle i, as "Read.." shows it.
    std::string Shown(int i)
    {
        return windowtest::CoefficientText(WithController([&](sim::Controller& c) { return c.CoefficientRaw(0, i); }));
    }

    // "Read.." once the fault is over: every field from the controller, without a word.
    void ExpectReadWorks()
    {
        SCOPED_TRACE("\"Read..\" once the fault is over");
        Alerts().clear();
        const uint64_t mark = Mark();
        PressRead();
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
        EXPECT_STREQ(form->StatusBox->label(), "Connected");
        ExpectHeard(mark, kind == 2 ? "id st txt len set cnt r0 r1 pw" : "id len set cnt r0 r1 pw");
        for (int i = 0; i < kNozzles; ++i) {
            EXPECT_EQ(MainForm->CoefficientInputs[i]->value(), Shown(i)) << i;
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], 0) << i;
        }
        const unsigned counter = WithController([](sim::Controller& c) { return c.CommonCounter(0); });
        EXPECT_EQ(form->CommonCounterInput->value(), CommonCounterText(counter));
    }

    int kind = 1;
    Link link = Link::Pty;
};

// ---------------------------------------------------------------------------------------------------
// "Read..": identification byte, [kind 2: status block, ident text], main settings length and block,
// common counter, nozzle records, password state. Reads change nothing in the controller.

struct ReadCase {
    const char* name;
    int kind;
    Link link;
    sim::Fault fault;
    const char* heard;
    bool connected;      // false: "No connection" in red and nothing more
    const char* alert;   // nullptr: none
    // Per row: '*' filled from the controller, '?' its record failed, '=' left as it was.
    const char* rows;
    // Common counter field: '*' from the controller, '?' failed, '=' left as it was.
    char counter;
    // Kind 2: the "CNG diags" field afterwards; nullptr hidden.
    const char* diags;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    PrintCase(c, out);
}

const char kFullRead[] = "id len set cnt r0 r1 pw";
const char kFullReadK2[] = "id st txt len set cnt r0 r1 pw";
const char kBefore[] = "as before";
const char kIdentShown[] = "HIA-2.07 ";

const ReadCase kReadCases[] = {
    // Identification byte: no answer of any kind ends the read at once.
    {"ident unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x24), "id", false, nullptr, "==", '=', nullptr},
    {"ident cut short", 1, Link::Pty, AtBlock(FaultKind::Truncate, 0x24), "id", false, nullptr, "==", '=', nullptr},
    {"ident late", 1, Link::Pty, AtBlock(FaultKind::Late, 0x24, kLateRead), "id", false, nullptr, "==", '=', nullptr},
    {"ident line hangs up", 1, Link::Pty, AtBlock(FaultKind::HangUp, 0x24), "id", false, nullptr, "==", '=', nullptr},
    {"ident connection reset", 1, Link::Tcp, ResetAt(AtBlock(FaultKind::HangUp, 0x24)), "id", false, nullptr, "==",
     '=', nullptr},
    // A reply whose checksum byte does not match its block is asked for again, twice at most; then the
    // read has failed. Bytes after a reply are discarded by the next select and change nothing.
    {"ident checksum wrong", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x24), "id id len set cnt r0 r1 pw", true,
     nullptr, "**", '*', nullptr},
    {"ident checksum wrong three times", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x24, -1, 0, 3), "id id id",
     false, nullptr, "==", '=', nullptr},
    {"ident garbage after it", 1, Link::Pty, AtBlock(FaultKind::Garbage, 0x24), kFullRead, true, nullptr, "**", '*',
     nullptr},

    // Main settings length and block: the read stops with the alert; the rows stay as they were.
    {"length unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x3100), "id len", true,
     "Error loading main settings", "==", '=', nullptr},
    {"length checksum wrong", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x3100), "id len len set cnt r0 r1 pw",
     true, nullptr, "**", '*', nullptr},
    {"length checksum wrong three times", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x3100, -1, 0, 3),
     "id len len len", true, "Error loading main settings", "==", '=', nullptr},
    {"settings unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x3101), "id len set", true,
     "Error loading main settings", "==", '=', nullptr},
    {"settings cut short", 1, Link::Pty, AtBlock(FaultKind::Truncate, 0x3101), "id len set", true,
     "Error loading main settings", "==", '=', nullptr},
    {"settings checksum wrong", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x3101), "id len set set cnt r0 r1 pw",
     true, nullptr, "**", '*', nullptr},
    {"settings checksum wrong three times", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x3101, -1, 0, 3),
     "id len set set set", true, "Error loading main settings", "==", '=', nullptr},
    {"settings garbage after it", 1, Link::Pty, AtBlock(FaultKind::Garbage, 0x3101), kFullRead, true, nullptr, "**",
     '*', nullptr},

    // Common counter record: "?????????" and the read goes on.
    {"counter unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x4000), kFullRead, true, nullptr, "**", '?',
     nullptr},
    {"counter checksum wrong", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x4000), "id len set cnt cnt r0 r1 pw",
     true, nullptr, "**", '*', nullptr},
    {"counter checksum wrong three times", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x4000, -1, 0, 3),
     "id len set cnt cnt cnt r0 r1 pw", true, nullptr, "**", '?', nullptr},

    // Nozzle record 2: "???" and "?" in its row, the read goes on.
    {"record unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x1100), kFullRead, true, nullptr, "*?", '*',
     nullptr},
    {"record cut short", 1, Link::Pty, AtBlock(FaultKind::Truncate, 0x1100), kFullRead, true, nullptr, "*?", '*',
     nullptr},
    {"record late", 1, Link::Pty, AtBlock(FaultKind::Late, 0x1100, kLateRead), kFullRead, true, nullptr, "*?", '*',
     nullptr},
    {"record checksum wrong", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x1100), "id len set cnt r0 r1 r1 pw",
     true, nullptr, "**", '*', nullptr},
    {"record checksum wrong three times", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x1100, -1, 0, 3),
     "id len set cnt r0 r1 r1 r1 pw", true, nullptr, "*?", '*', nullptr},
    {"kind 2 record checksum wrong three times", 2, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x1200, -1, 0, 3),
     "id st txt len set cnt r0 r1 r1 r1 pw", true, nullptr, "*?", '*', kIdentShown},
    {"record garbage after it", 1, Link::Pty, AtBlock(FaultKind::Garbage, 0x1100), kFullRead, true, nullptr, "**",
     '*', nullptr},
    {"record line hangs up", 1, Link::Pty, AtBlock(FaultKind::HangUp, 0x1100), "id len set cnt r0 r1", true, nullptr,
     "*?", '*', nullptr},
    {"record connection reset", 1, Link::Tcp, ResetAt(AtBlock(FaultKind::HangUp, 0x1100)), kFullRead, true, nullptr,
     "*?", '*', nullptr},
    {"kind 2 record unanswered", 2, Link::Pty, AtBlock(FaultKind::NoReply, 0x1200), kFullReadK2, true, nullptr, "*?",
     '*', kIdentShown},

    // Password state: its outcome is not examined; the state of the last read stands.
    {"password state unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x5300), kFullRead, true, nullptr, "**",
     '*', nullptr},
    {"password state late", 1, Link::Pty, AtBlock(FaultKind::Late, 0x5300, kLateRead), kFullRead, true, nullptr, "**",
     '*', nullptr},
    {"password state line hangs up", 1, Link::Pty, AtBlock(FaultKind::HangUp, 0x5300), kFullRead, true, nullptr, "**",
     '*', nullptr},
    {"password state checksum wrong three times", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x5300, -1, 0, 3),
     "id len set cnt r0 r1 pw pw pw", true, nullptr, "**", '*', nullptr},

    // Kind 2: the status block's outcome is not examined (without it, no diagnostics field); the ident
    // text is taken as it comes within its 250 ms, or the field is emptied (its text was not this read's).
    {"kind 2 status unanswered", 2, Link::Pty, OnType(FaultKind::NoReply, ExchangeType::Status),
     "id st len set cnt r0 r1 pw", true, nullptr, "**", '*', nullptr},
    {"kind 2 status cut short", 2, Link::Pty, OnType(FaultKind::Truncate, ExchangeType::Status),
     "id st len set cnt r0 r1 pw", true, nullptr, "**", '*', nullptr},
    {"kind 2 ident text unanswered", 2, Link::Pty, OnType(FaultKind::NoReply, ExchangeType::Ident), kFullReadK2, true,
     nullptr, "**", '*', ""},
    {"kind 2 ident text late", 2, Link::Pty, OnType(FaultKind::Late, ExchangeType::Ident, kLateRead), kFullReadK2,
     true, nullptr, "**", '*', ""},
    {"kind 2 ident text cut short", 2, Link::Pty, OnType(FaultKind::Truncate, ExchangeType::Ident), kFullReadK2, true,
     nullptr, "**", '*', kIdentShown},
    {"kind 2 ident text garbage after it", 2, Link::Pty, OnType(FaultKind::Garbage, ExchangeType::Ident), kFullReadK2,
     true, nullptr, "**", '*', kIdentShown},
    {"kind 2 ident text line hangs up", 2, Link::Pty, OnType(FaultKind::HangUp, ExchangeType::Ident),
     "id st txt", true, "Error loading main settings", "==", '=', ""},
};

class ReadFaults : public FaultInjection, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadFaults, EndAsDocumentedAndReadAgain)
{
    const ReadCase& c = GetParam();
    Start(c.kind, c.link);
    ASSERT_FALSE(HasFatalFailure());
    // Marks of the window as it was: typed values, a counter text, a diagnostics text.
    Type(0, "12.5");
    Type(1, "12.5");
    form->CommonCounterInput->value(kBefore);
    if (c.kind == 2)
        form->DiagsOutput->value(kBefore);
    const Memory before = Snapshot();

    simulator->ScriptFault(c.fault);
    const uint64_t mark = Mark();
    PressRead();

    ExpectHeard(mark, c.heard);
    EXPECT_EQ(simulator->PendingFaults(), 0u) << "the fault hit";
    if (c.alert == nullptr) {
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    } else {
        EXPECT_EQ(Alerts(), std::vector<std::string>{c.alert});
    }
    EXPECT_STREQ(form->StatusBox->label(), c.connected ? "Connected" : "No connection");
    EXPECT_EQ(form->StatusBox->labelcolor(), c.connected ? FL_BLACK : FL_RED);
    for (int i = 0; i < kNozzles; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_TRUE(MainForm->CoefficientInputs[i]->visible());
        switch (c.rows[i]) {
        case '*':
            EXPECT_EQ(MainForm->CoefficientInputs[i]->value(), Shown(i));
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], 0);
            break;
        case '?':
            EXPECT_STREQ(MainForm->CoefficientInputs[i]->value(), "???");
            EXPECT_STREQ(MainForm->NozzleCounterOutputs[i]->value(), "?");
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], 0);
            break;
        default:
            EXPECT_STREQ(MainForm->CoefficientInputs[i]->value(), "12.5");
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], 1);
            break;
        }
    }
    EXPECT_EQ(Known().NozzleTotal(), 2);
    const std::string counter = c.counter == '*' ? CommonCounterText(27) : c.counter == '?' ? "?????????" : kBefore;
    EXPECT_EQ(form->CommonCounterInput->value(), counter);
    EXPECT_TRUE(form->PasswordInput->active()) << "the controller asks for a password";
    if (c.kind == 2) {
        EXPECT_EQ(form->DiagsOutput->visible() != 0, c.diags != nullptr);
        if (c.diags != nullptr) {
            EXPECT_STREQ(form->DiagsOutput->value(), c.diags);
        }
    }
    EXPECT_EQ(Changes(before, Snapshot()), "") << "a read changed the controller's memory";
    EXPECT_EQ(Commits(), 0u);

    Recover(c.fault);
    ASSERT_FALSE(HasFatalFailure());
    ExpectReadWorks();
    EXPECT_EQ(Changes(before, Snapshot()), "");
}

INSTANTIATE_TEST_SUITE_P(Table, ReadFaults, ::testing::ValuesIn(kReadCases), CaseName<ReadCase>);

// ---------------------------------------------------------------------------------------------------
// "Write" with rows 1 and 2 set to 11: password, record 1, record 2, common counter, commit, then both
// records and the counter read back (kinds 0 and 1); password, coefficient command 1 and 2, commit and,
// two seconds later, the whole "Read.." as the read-back (kind 2, which counts for itself). Each nozzle
// sent gets its journal line.

struct WriteCase {
    const char* name;
    int kind;
    Link link;
    sim::Fault fault;
    const char* heard;
    const char* alert;  // nullptr: none
    // Of the intended writes (records, then the counter; kind 2: the two commands), how many the
    // controller carried out, and how many of them the window saw succeed.
    int carried;
    int acknowledged;
    bool committed;
    // The journal, one letter per row: c confirmed, n not confirmed, f failed, - no line.
    const char* journal;
    // The intended write that the controller acknowledged but did not carry out; -1 none.
    int dropped = -1;
    // Rows as the read-back leaves them: w the new coefficient, o the old one, ? not known, t still the
    // typed text (never sent); nullptr: as the writes alone leave them.
    const char* rows = nullptr;
    // The common counter field (kinds 0 and 1): 0 as the writes leave it, 'o' the old counter read back,
    // '?' not known.
    char counter = 0;
};

void PrintTo(const WriteCase& c, std::ostream* out)
{
    PrintCase(c, out);
}

const char kAllWritten[] = "P R0 R1 C U r0 r1 cnt";
const char kCannotSet[] = "Cannot set parameters. Check connection";
const char kKeyOff[] = "Please turn on the settings key";
const char kCounterFailed[] = "Error writing parameters block #2";
const char kNotConfirmed1[] = "The controller did not confirm the new values\nNozzles: 1";
const char kNotConfirmed2[] = "The controller did not confirm the new values\nNozzles: 2";
const char kNotConfirmed12[] = "The controller did not confirm the new values\nNozzles: 1, 2";
const char kKind2Written[] = "P K1 K2 U id st txt len set cnt r0 r1 pw";

const WriteCase kWriteCases[] = {
    // Password: anything but a refusal goes on; a controller that did not take it refuses the records. A
    // write that stops reads back what it sent: a row the controller did not take keeps its typed text.
    {"password unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x5302), "P R0 r0", kKeyOff, 0, 0, false, "f-",
     -1, "tt"},
    {"password late", 1, Link::Pty, AtBlock(FaultKind::Late, 0x5302, kLateWrite), kAllWritten, nullptr, 3, 3, true,
     "cc"},
    {"password answer corrupt", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x5302), kAllWritten, nullptr, 3, 3,
     true, "cc"},
    {"password refused", 1, Link::Pty, AtBlock(FaultKind::Refuse, 0x5302, '['), "P st", "Wrong password", 0, 0, false,
     "--"},
    {"password line hangs up", 1, Link::Pty, AtBlock(FaultKind::HangUp, 0x5302), "P", kCannotSet, 0, 0, false, "f-",
     -1, "tt"},

    // A record: the action stops; one the controller took before its answer was lost stays taken, and the
    // read-back after the stop shows it (not confirmed: no commit went out).
    {"record unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x1000), "P R0 r0", kCannotSet, 0, 0, false, "f-",
     -1, "tt"},
    {"record cut short", 1, Link::Pty, AtBlock(FaultKind::Truncate, 0x1000), "P R0 r0", kCannotSet, 1, 0, false, "n-",
     -1, "wt"},
    {"record late", 1, Link::Pty, AtBlock(FaultKind::Late, 0x1000, kLateWrite), "P R0 r0", kCannotSet, 1, 0, false,
     "n-", -1, "wt"},
    {"record refused", 1, Link::Pty, AtBlock(FaultKind::Refuse, 0x1000, 'X'), "P R0 r0", kKeyOff, 0, 0, false, "f-",
     -1, "tt"},
    {"record line hangs up", 1, Link::Pty, AtBlock(FaultKind::HangUp, 0x1000), "P R0", kCannotSet, 0, 0, false, "f-",
     -1, "tt"},
    {"record connection reset", 1, Link::Tcp, ResetAt(AtBlock(FaultKind::HangUp, 0x1000)), "P R0 r0", kCannotSet, 0,
     0, false, "f-", -1, "tt"},
    // Any answer but 0xFF accepts a block write; bytes after it are discarded by the next select.
    {"record answer corrupt", 1, Link::Pty, AtBlock(FaultKind::BadChecksum, 0x1000), kAllWritten, nullptr, 3, 3,
     true, "cc"},
    {"record garbage after it", 1, Link::Pty, AtBlock(FaultKind::Garbage, 0x1000), kAllWritten, nullptr, 3, 3, true,
     "cc"},
    // Acknowledged but not kept: the read-back catches it, and the row shows what the controller holds.
    {"record dropped", 1, Link::Pty, AtBlock(FaultKind::Drop, 0x1000), kAllWritten, kNotConfirmed1, 3, 3, true, "nc",
     0, "ow"},
    {"kind 0 record dropped", 0, Link::Pty, AtBlock(FaultKind::Drop, 0x1100), kAllWritten, kNotConfirmed2, 3, 3, true,
     "cn", 1, "wo"},

    // Common counter: the increment is undone in the window, no commit.
    {"counter unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x4001), "P R0 R1 C r0 r1", kCounterFailed, 2,
     2, false, "nn", -1, "ww"},
    {"counter late", 1, Link::Pty, AtBlock(FaultKind::Late, 0x4001, kLateWrite), "P R0 R1 C r0 r1", kCounterFailed, 3,
     2, false, "nn", -1, "ww"},
    {"counter refused", 1, Link::Pty, AtBlock(FaultKind::Refuse, 0x4001, 'X'), "P R0 R1 C r0 r1", kCounterFailed, 2,
     2, false, "nn", -1, "ww"},
    {"counter line hangs up", 1, Link::Pty, AtBlock(FaultKind::HangUp, 0x4001), "P R0 R1 C", kCounterFailed, 2, 2,
     false, "nn", -1, "??"},
    {"kind 0 counter late", 0, Link::Pty, AtBlock(FaultKind::Late, 0x4001, kLateWrite), "P R0 R1 C r0 r1",
     kCounterFailed, 3, 2, false, "nn", -1, "ww"},
    {"counter dropped", 1, Link::Pty, AtBlock(FaultKind::Drop, 0x4001), kAllWritten, kNotConfirmed12, 3, 3, true,
     "nn", 2, "ww", 'o'},

    // Commit: unanswered or refused, nothing is confirmed, whatever the records read back.
    {"commit unanswered", 1, Link::Pty, AtBlock(FaultKind::NoReply, 0x88FFFF), kAllWritten, kNotConfirmed12, 3, 3,
     false, "nn", -1, "ww"},
    {"commit cut short", 1, Link::Pty, AtBlock(FaultKind::Truncate, 0x88FFFF), kAllWritten, kNotConfirmed12, 3, 3,
     true, "nn", -1, "ww"},
    {"commit late", 1, Link::Pty, AtBlock(FaultKind::Late, 0x88FFFF, kLateShort), kAllWritten, kNotConfirmed12, 3, 3,
     true, "nn", -1, "ww"},
    {"commit refused", 1, Link::Pty, AtBlock(FaultKind::Refuse, 0x88FFFF, 'X'), kAllWritten, kNotConfirmed12, 3, 3,
     false, "nn", -1, "ww"},
    {"commit line hangs up", 1, Link::Pty, AtBlock(FaultKind::HangUp, 0x88FFFF), "P R0 R1 C U", kNotConfirmed12, 3, 3,
     false, "nn", -1, "??", '?'},

    // The read-back: a reply spoilt on the line is asked for again; one that never comes whole leaves the
    // row (or the counter) unknown until "Read..".
    {"record read back spoilt once", 1, Link::Pty, AtRead(FaultKind::BadChecksum, 0x1000),
     "P R0 R1 C U r0 r0 r1 cnt", nullptr, 3, 3, true, "cc"},
    {"record read back spoilt three times", 1, Link::Pty, AtRead(FaultKind::BadChecksum, 0x1000, 3),
     "P R0 R1 C U r0 r0 r0 r1 cnt", kNotConfirmed1, 3, 3, true, "nc", -1, "?w"},
    {"record read back unanswered", 0, Link::Pty, AtRead(FaultKind::NoReply, 0x1100), kAllWritten, kNotConfirmed2, 3,
     3, true, "cn", -1, "w?"},
    {"counter read back unanswered", 1, Link::Pty, AtRead(FaultKind::NoReply, 0x4000), kAllWritten, kNotConfirmed12,
     3, 3, true, "nn", -1, "ww", '?'},

    // Kind 2 coefficient command.
    {"kind 2 command unanswered", 2, Link::Pty, AtBlock(FaultKind::NoReply, 0x06), "P K1 r0", kCannotSet, 0, 0,
     false, "f-", -1, "ot"},
    {"kind 2 command late", 2, Link::Pty, AtBlock(FaultKind::Late, 0x06, kLateWrite), "P K1 r0", kCannotSet, 1, 0,
     false, "n-", -1, "wt"},
    {"kind 2 command refused", 2, Link::Pty, AtBlock(FaultKind::Refuse, 0x06, 'X'), "P K1 r0", kKeyOff, 0, 0, false,
     "f-", -1, "ot"},
    {"kind 2 second command late", 2, Link::Pty, AtBlock(FaultKind::Late, 0x06, kLateWrite, 1), "P K1 K2 r0 r1",
     kCannotSet, 2, 1, false, "nn", -1, "ww"},
    // Kind 2's read-back is the "Read.." after the commit: the command's result, and the counters advanced.
    {"kind 2 read back spoilt once", 2, Link::Pty, AtRead(FaultKind::BadChecksum, 0x1000),
     "P K1 K2 U id st txt len set cnt r0 r0 r1 pw", nullptr, 2, 2, true, "cc", -1, "ww"},
    {"kind 2 command dropped", 2, Link::Pty, AtBlock(FaultKind::Drop, 0x06), kKind2Written, kNotConfirmed12, 2, 2,
     true, "nn", 0, "ow"},
    {"kind 2 read back unanswered", 2, Link::Pty, AtRead(FaultKind::NoReply, 0x24), "P K1 K2 U id", kNotConfirmed12,
     2, 2, true, "nn", -1, "??"},
};

class WriteFaults : public FaultInjection, public ::testing::WithParamInterface<WriteCase> {
protected:
    // What "Write" means to carry out for rows 1 and 2 set to 11, against the controller as it is now.
    std::vector<BlockWrite> Intended()
    {
        if (kind == 2) {
            const Bytes today = TodayBytes();
            return {{2, 0x06, Concat({1, kElevenLow, kElevenHigh}, today)},
                    {2, 0x06, Concat({2, kElevenLow, kElevenHigh}, today)}};
        }
        std::vector<BlockWrite> writes;
        for (int i = 0; i < kNozzles; ++i) {
            Bytes record = Recomputed(Record(i), kElevenTenths, kElevenTenths);
            // Kind 1 takes a 20th byte: the first of the next record as the window holds it.
            if (kind == 1)
                record.push_back(Record(i + 1)[0]);
            writes.push_back({0, (0x10u + i) << 8, record});
        }
        writes.push_back({0, 0x4001, kind == 1 ? Concat({28, 0}, TodayBytes()) : Bytes{28, 0}});
        return writes;
    }

    // Where the record of row i is, and its length.
    uint32_t RecordAt(int i) const { return kind == 2 ? (0x10u + 2 * i) << 8 : (0x10u + i) << 8; }
    size_t RecordLength() const { return kind == 2 ? 15 : 19; }
    unsigned ChangeCounter(const Bytes& record) const
    {
        return kind == 2 ? (record[12] | record[13] << 8) : (record[17] | record[18] << 8);
    }
};

TEST_P(WriteFaults, EndAsDocumentedAndReadAgain)
{
    const WriteCase& c = GetParam();
    Start(c.kind, c.link);
    ASSERT_FALSE(HasFatalFailure());
    const sim::Controller model = Model();
    const std::vector<BlockWrite> intended = Intended();
    ASSERT_GE(intended.size(), static_cast<size_t>(c.carried));
    Bytes recordsBefore[kNozzles];
    for (int i = 0; i < kNozzles; ++i)
        recordsBefore[i] = simulator->ReadMemory(0, RecordAt(i), RecordLength());
    Type(0, "11");
    Type(1, "11");

    simulator->ScriptFault(c.fault);
    const uint64_t mark = Mark();
    PressWrite();

    ExpectHeard(mark, c.heard);
    EXPECT_EQ(simulator->PendingFaults(), 0u) << "the fault hit";
    if (c.alert == nullptr) {
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    } else {
        EXPECT_EQ(Alerts(), std::vector<std::string>{c.alert});
    }
    // The controller holds what it held with exactly the writes it carried out, whole.
    std::vector<BlockWrite> carried;
    for (int i = 0; i < c.carried; ++i) {
        if (i != c.dropped)
            carried.push_back(intended[i]);
    }
    EXPECT_EQ(Changes(Carried(model, carried), Snapshot()), "");
    EXPECT_EQ(Commits(), c.committed ? 1u : 0u);

    const bool uncertain = c.alert != nullptr && std::string(c.alert) == kCannotSet;
    for (int i = 0; i < kNozzles; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const bool written = i < c.acknowledged;
        if (c.rows != nullptr && c.rows[i] == 't') {
            EXPECT_STREQ(MainForm->CoefficientInputs[i]->value(), "11");
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], 1);
        } else if (c.rows != nullptr) {
            // The read-back decides: what the controller holds, or nothing where that is not known.
            const char* shown = c.rows[i] == '?' ? "???" : nullptr;
            const std::string held = c.rows[i] == 'w' ? windowtest::CoefficientText(kElevenTenths) : windowtest::CoefficientText(1ull << 32);
            EXPECT_EQ(MainForm->CoefficientInputs[i]->value(), shown != nullptr ? std::string(shown) : held);
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], 0);
            EXPECT_EQ(Known().NozzleRecordRead(i), c.rows[i] != '?');
            // So does the change counter beside it.
            if (c.rows[i] != '?' && Known().HasChangeCounter()) {
                EXPECT_EQ(MainForm->NozzleCounterOutputs[i]->value(), std::to_string(Known().NozzleChangeCounter(i)));
            }
        } else if (c.kind == 2) {
            // Kind 2 computes the coefficient itself: a command sent is never sent again from the same text,
            // and a row whose command may or may not have been carried out is unknown until "Read..".
            const bool unknown = uncertain && i == c.acknowledged;
            EXPECT_STREQ(MainForm->CoefficientInputs[i]->value(), unknown ? "???" : "11");
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], written || unknown ? 0 : 1);
        } else {
            EXPECT_EQ(MainForm->CoefficientInputs[i]->value(), written ? windowtest::CoefficientText(kElevenTenths) : std::string("11"));
            EXPECT_EQ(MainForm->Rows.CoefficientEdited[i], written ? 0 : 1);
        }
    }
    if (c.kind != 2) {
        const bool advanced = c.acknowledged == 3 && c.counter != 'o';
        if (c.counter == '?') {
            EXPECT_FALSE(Known().CommonCounterRead());
            EXPECT_STREQ(form->CommonCounterInput->value(), "?????????");
        } else {
            EXPECT_EQ(Known().CommonCounterValue(), advanced ? 28u : 27u);
            EXPECT_EQ(form->CommonCounterInput->value(), CommonCounterText(advanced ? 28 : 27));
        }
    }

    // The journal: a line for each nozzle sent, and what a line says the controller holds, it holds.
    const auto rows = JournalRows();
    ASSERT_FALSE(rows.empty()) << "the journal is created before anything is sent";
    EXPECT_EQ(rows[0].size(), static_cast<size_t>(kJournalColumns));
    size_t line = 1;
    for (int i = 0; i < kNozzles; ++i) {
        SCOPED_TRACE("journal, row " + std::to_string(i));
        if (c.journal[i] == '-')
            continue;
        ASSERT_LT(line, rows.size());
        const std::vector<std::string>& r = rows[line++];
        ASSERT_EQ(r.size(), static_cast<size_t>(kJournalColumns));
        // The port the write went through, by the name it was opened with.
        EXPECT_EQ(r[kJournalPort], c.link == Link::Pty ? "ttyUSB0" : tcpName);
        EXPECT_EQ(r[kJournalAddress], "1");
        EXPECT_EQ(r[kJournalKind], std::to_string(c.kind));
        EXPECT_EQ(r[kJournalIdent], c.kind == 2 ? "HIA-2.07" : "");
        EXPECT_EQ(r[kJournalNozzle], std::to_string(i + 1));
        EXPECT_EQ(r[kJournalOldCoefficient], "1.000000");
        EXPECT_EQ(r[kJournalOldCounter], std::to_string(ChangeCounter(recordsBefore[i])));
        EXPECT_EQ(r[kJournalMeasured], "");
        const char* result = c.journal[i] == 'c' ? "confirmed" : c.journal[i] == 'n' ? "not confirmed" : "failed";
        EXPECT_EQ(r[kJournalResult], result);
        const Bytes held = simulator->ReadMemory(0, RecordAt(i), RecordLength());
        if (c.journal[i] == 'f') {
            EXPECT_EQ(r[kJournalNewCoefficient], "") << "not known";
            EXPECT_EQ(r[kJournalNewCounter], "");
        } else if (!r[kJournalNewCoefficient].empty()) {
            EXPECT_EQ("* " + r[kJournalNewCoefficient], Shown(i));
            EXPECT_EQ(r[kJournalNewCounter], std::to_string(ChangeCounter(held)));
        } else {
            EXPECT_EQ(c.journal[i], 'n') << "only an unconfirmed line may not know the new values";
            EXPECT_EQ(r[kJournalNewCounter], "");
        }
        if (c.journal[i] == 'c') {
            EXPECT_EQ("* " + r[kJournalNewCoefficient], windowtest::CoefficientText(kElevenTenths));
        }
    }
    EXPECT_EQ(line, rows.size()) << "no other lines";

    Recover(c.fault);
    ASSERT_FALSE(HasFatalFailure());
    ExpectReadWorks();
}

INSTANTIATE_TEST_SUITE_P(Table, WriteFaults, ::testing::ValuesIn(kWriteCases), CaseName<WriteCase>);

// A record or counter that "Read.." did not get is never written: its bytes would be the zeros it was
// cleared to (a coefficient of 0, a counter back at 1). The rest of "Write" goes on as usual.
TEST_F(FaultInjection, WhatReadDidNotGetIsNeverWritten)
{
    struct Case {
        const char* name;
        int kind;
        uint32_t failedRead;
        const char* heard;
        const char* alert;
        FaultKind fault = FaultKind::NoReply;
    };
    const Case cases[] = {
        // The read had a fault, so the row computed from (and the counter) are read again first.
        {"kind 1, record 2", 1, 0x1100, "r0 cnt P R0 C U r0 cnt", nullptr},
        {"kind 0, record 2", 0, 0x1100, "r0 cnt P R0 C U r0 cnt", nullptr},
        {"kind 2, record 2", 2, 0x1200, "r0 P K1 U id st txt len set cnt r0 r1 pw", nullptr},
        // Without the counter nothing goes out at all, not even the password.
        {"kind 1, common counter", 1, 0x4000, "", kCannotSet},
        {"kind 0, common counter", 0, 0x4000, "", kCannotSet},
        // A record whose reply failed its checksum on every try is a record not read.
        {"kind 1, record 2 spoilt on the line", 1, 0x1100, "r0 cnt P R0 C U r0 cnt", nullptr, FaultKind::BadChecksum},
        {"kind 2, record 2 spoilt on the line", 2, 0x1200, "r0 P K1 U id st txt len set cnt r0 r1 pw", nullptr,
         FaultKind::BadChecksum},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Alerts().clear();
        Start(c.kind, Link::Pty);
        ASSERT_FALSE(HasFatalFailure());
        simulator->ScriptFault(AtBlock(c.fault, c.failedRead, -1, 0, c.fault == FaultKind::BadChecksum ? 3 : 1));
        const uint64_t readMark = Mark();
        PressRead();
        EXPECT_EQ(simulator->PendingFaults(), 0u);
        if (c.fault == FaultKind::BadChecksum) {
            ExpectHeard(readMark,
                        c.kind == 2 ? "id st txt len set cnt r0 r1 r1 r1 pw" : "id len set cnt r0 r1 r1 r1 pw");
            EXPECT_STREQ(MainForm->CoefficientInputs[1]->value(), "???");
            EXPECT_STREQ(MainForm->NozzleCounterOutputs[1]->value(), "?");
        }
        ASSERT_TRUE(Alerts().empty()) << Alerts().front();
        const Memory before = Snapshot();
        const uint64_t before1 = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 1); });
        const uint32_t record1 = c.kind == 2 ? 0x1200 : 0x1100;
        const Bytes bytes1 = simulator->ReadMemory(0, record1, 19);
        // The operator types over whatever the rows show, "???" included.
        Type(0, "11");
        Type(1, "11");
        const uint64_t mark = Mark();
        PressWrite();

        ExpectHeard(mark, c.heard);
        if (c.alert == nullptr) {
            EXPECT_TRUE(Alerts().empty()) << Alerts().front();
        } else {
            EXPECT_EQ(Alerts(), std::vector<std::string>{c.alert});
            EXPECT_EQ(Changes(before, Snapshot()), "");
            EXPECT_EQ(Commits(), 0u);
        }
        EXPECT_EQ(sim::HexBytes(simulator->ReadMemory(0, record1, 19)), sim::HexBytes(bytes1))
            << "the record not read is as it was";
        // Rows and counter read again: the row can be written now.
        ExpectReadWorks();
        Alerts().clear();
        Type(1, "11");
        const uint64_t again = Mark();
        PressWrite();
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
        EXPECT_NE(Heard(again).find(c.kind == 2 ? "K2" : "R1"), std::string::npos) << Heard(again);
        EXPECT_EQ(WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 1); }),
                  (before1 * 11000 + 5000) / 10000);
    }
}

// "Write" pressed again after a write whose answer was lost but which the controller carried out: the
// read-back after the stop shows the row as the controller holds it, so no kind sends it again (kind 2's
// command would scale the coefficient twice).
TEST_F(FaultInjection, WriteAgainAfterALostAnswerNeverScalesTwice)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Alerts().clear();
        Start(kind, Link::Pty);
        ASSERT_FALSE(HasFatalFailure());
        const uint64_t a = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); });
        const uint64_t once = (a * 11000 + 5000) / 10000;
        Type(0, "11");
        simulator->ScriptFault(AtBlock(FaultKind::Late, kind == 2 ? 0x06 : 0x1000, kLateWrite));
        PressWrite();
        ASSERT_EQ(Alerts(), std::vector<std::string>{kCannotSet});
        EXPECT_EQ(WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); }), once);

        Alerts().clear();
        const uint64_t mark = Mark();
        PressWrite();
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
        ExpectHeard(mark, "P");
        EXPECT_EQ(WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); }), once);
        ExpectReadWorks();
        EXPECT_EQ(MainForm->CoefficientInputs[0]->value(), windowtest::CoefficientText(once));
    }
}

// ---------------------------------------------------------------------------------------------------
// A test filling's start: poll, take remote control, poll again, set the dose and start.

enum class Nozzle { Idle, Delivering };

struct StartCase {
    const char* name;
    Link link;
    sim::Fault fault;
    const char* heard;
    bool started;
    Nozzle nozzle;  // the controller's nozzle afterwards
};

void PrintTo(const StartCase& c, std::ostream* out)
{
    PrintCase(c, out);
}

const StartCase kStartCases[] = {
    // The first poll's outcome is not examined.
    {"first poll unanswered", Link::Pty, OnType(FaultKind::NoReply, ExchangeType::PollOne), "poll take poll start",
     true, Nozzle::Delivering},
    {"first poll cut short", Link::Pty, OnType(FaultKind::Truncate, ExchangeType::PollOne), "poll take poll start",
     true, Nozzle::Delivering},
    {"first poll checksum wrong", Link::Pty, OnType(FaultKind::BadChecksum, ExchangeType::PollOne),
     "poll take poll start", true, Nozzle::Delivering},
    {"first poll not BCD", Link::Pty, OnType(FaultKind::BadBcd, ExchangeType::PollOne), "poll take poll start", true,
     Nozzle::Delivering},
    {"first poll wrong channel", Link::Pty, OnType(FaultKind::WrongChannel, ExchangeType::PollOne),
     "poll take poll start", true, Nozzle::Delivering},
    {"first poll late", Link::Pty, OnType(FaultKind::Late, ExchangeType::PollOne, kLatePoll), "poll take poll start",
     true, Nozzle::Delivering},
    {"first poll line hangs up", Link::Pty, OnType(FaultKind::HangUp, ExchangeType::PollOne), "poll", false,
     Nozzle::Idle},
    // Remote control: a refusal is an answer, and the controller then refuses the start; no answer at all
    // (or none that can be read) sends no start.
    {"remote control unanswered", Link::Pty, OnType(FaultKind::NoReply, ExchangeType::NozzleCommand), "poll take",
     false, Nozzle::Idle},
    {"remote control refused", Link::Pty, OnType(FaultKind::Refuse, ExchangeType::NozzleCommand, '?'),
     "poll take st poll start st", false, Nozzle::Idle},
    {"remote control late", Link::Pty, OnType(FaultKind::Late, ExchangeType::NozzleCommand, kLateShort),
     "poll take", false, Nozzle::Idle},
    {"remote control answer corrupt", Link::Pty, OnType(FaultKind::BadChecksum, ExchangeType::NozzleCommand),
     "poll take", false, Nozzle::Idle},
    // The poll just before the start must answer: a start goes out only on a line that works.
    {"second poll unanswered", Link::Pty, OnType(FaultKind::NoReply, ExchangeType::PollOne, -1, 1),
     "poll take poll", false, Nozzle::Idle},
    // The start: anything but its acceptance is "Failed to set volume", even when the controller did start
    // and only its answer was lost or spoilt.
    {"start unanswered", Link::Pty, OnType(FaultKind::NoReply, ExchangeType::NozzleCommand, -1, 1),
     "poll take poll start", false, Nozzle::Idle},
    {"start cut short", Link::Pty, OnType(FaultKind::Truncate, ExchangeType::NozzleCommand, -1, 1),
     "poll take poll start", false, Nozzle::Delivering},
    {"start refused", Link::Pty, OnType(FaultKind::Refuse, ExchangeType::NozzleCommand, '?', 1),
     "poll take poll start st", false, Nozzle::Idle},
    {"start late", Link::Pty, OnType(FaultKind::Late, ExchangeType::NozzleCommand, kLateShort, 1),
     "poll take poll start", false, Nozzle::Delivering},
    {"start answer corrupt", Link::Pty, OnType(FaultKind::BadChecksum, ExchangeType::NozzleCommand, -1, 1),
     "poll take poll start", false, Nozzle::Delivering},
    {"start line hangs up", Link::Pty, OnType(FaultKind::HangUp, ExchangeType::NozzleCommand, -1, 1),
     "poll take poll start", false, Nozzle::Idle},
    {"start connection reset", Link::Tcp, ResetAt(OnType(FaultKind::HangUp, ExchangeType::NozzleCommand, -1, 1)),
     "poll take poll start", false, Nozzle::Idle},
};

class StartFaults : public FaultInjection, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartFaults, EndAsDocumentedAndFillAgain)
{
    const StartCase& c = GetParam();
    Start(1, c.link);
    ASSERT_FALSE(HasFatalFailure());
    const Memory before = Snapshot();
    simulator->ScriptFault(c.fault);
    const uint64_t mark = Mark();
    PressLoad(0);

    ExpectHeard(mark, c.heard);
    EXPECT_EQ(simulator->PendingFaults(), 0u) << "the fault hit";
    if (c.started) {
        EXPECT_TRUE(Alerts().empty()) << Alerts().front();
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 1);
        EXPECT_EQ(MainForm->LoadButtons[0]->label(), std::string("Starting.."));
        ASSERT_TRUE(RunUntil([] { return std::string(MainForm->LoadButtons[0]->label()) == "fin 10.00"; }));
        PressLoad(0);
        ASSERT_TRUE(RunUntil([] { return MainForm->Rows.ActiveNozzle == 0; }));
    } else {
        EXPECT_EQ(Alerts(), std::vector<std::string>{"Failed to set volume"});
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 0);
        EXPECT_EQ(MainForm->LoadButtons[0]->label(), std::string("Load 10l"));
        EXPECT_EQ(Fl::has_timeout(FillingProgress), 0);
        const uint8_t phase = Phase(0);
        if (c.nozzle == Nozzle::Idle)
            EXPECT_EQ(phase, 0x10);
        else
            EXPECT_TRUE(phase >= 0x20 && phase <= 0x40) << std::hex << int(phase);
    }

    // Once the fault is over (and a delivery it left running has ended), a test filling runs whole.
    Recover(c.fault);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(RunUntil([&] { return Phase(0) == 0x10 || Phase(0) >= 0x40; }));
    Alerts().clear();
    PressLoad(0);
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
    ASSERT_TRUE(RunUntil([] { return std::string(MainForm->LoadButtons[0]->label()) == "fin 10.00"; }));
    EXPECT_EQ(MainForm->Rows.MeasuredVolume[0], 10000);
    PressLoad(0);
    ASSERT_TRUE(RunUntil([] { return MainForm->Rows.ActiveNozzle == 0; }));
    EXPECT_EQ(Changes(before, Snapshot()), "") << "a filling changed the controller's memory";
}

INSTANTIATE_TEST_SUITE_P(Table, StartFaults, ::testing::ValuesIn(kStartCases), CaseName<StartCase>);

// ---------------------------------------------------------------------------------------------------
// A test filling's progress polls: a poll that fails changes nothing on the button and the polling goes
// on; the filling is followed to its end.

struct ProgressCase {
    const char* name;
    Link link;
    sim::Fault fault;
};

void PrintTo(const ProgressCase& c, std::ostream* out)
{
    PrintCase(c, out);
}

// The two polls of the start pass; the next two progress polls meet the fault.
sim::Fault OnProgress(FaultKind kind, int value = -1)
{
    return OnType(kind, ExchangeType::PollOne, value, 2, 2);
}

const ProgressCase kProgressCases[] = {
    {"unanswered", Link::Pty, OnProgress(FaultKind::NoReply)},
    {"cut short", Link::Pty, OnProgress(FaultKind::Truncate)},
    {"checksum wrong", Link::Pty, OnProgress(FaultKind::BadChecksum)},
    {"not BCD", Link::Pty, OnProgress(FaultKind::BadBcd)},
    {"wrong channel", Link::Pty, OnProgress(FaultKind::WrongChannel)},
    {"late", Link::Pty, OnProgress(FaultKind::Late, kLatePoll)},
    {"garbage after it", Link::Pty, OnProgress(FaultKind::Garbage)},
    {"line hangs up", Link::Pty, OnType(FaultKind::HangUp, ExchangeType::PollOne, -1, 2)},
    {"connection reset", Link::Tcp, ResetAt(OnType(FaultKind::HangUp, ExchangeType::PollOne, -1, 2))},
};

class ProgressFaults : public FaultInjection, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressFaults, FollowTheFillingToItsEnd)
{
    const ProgressCase& c = GetParam();
    Start(1, c.link);
    ASSERT_FALSE(HasFatalFailure());
    // Half a second of delivery: the progress goes on past the polls that fail.
    WithController([](sim::Controller& k) { return k.NozzleAt(0, 0)->flowMlPerSecond = 20000; });
    simulator->ScriptFault(c.fault);
    PressLoad(0);
    ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);

    // The captions seen: "Starting..", then the volume rising, then the end; never back to "Load 10l".
    std::vector<std::string> seen{MainForm->LoadButtons[0]->label()};
    auto watch = [&] {
        if (seen.back() != MainForm->LoadButtons[0]->label())
            seen.push_back(MainForm->LoadButtons[0]->label());
        return std::string(MainForm->LoadButtons[0]->label()) == "fin 10.00";
    };
    if (HangsUp(c.fault) && c.link == Link::Pty) {
        // Nothing comes back on the dead line: the button keeps its caption and the filling stays active.
        ASSERT_TRUE(RunUntil([&] { return simulator->HangUps() == 1; }));
        RunFor(500);
        watch();
        EXPECT_EQ(MainForm->Rows.ActiveNozzle, 1);
        EXPECT_NE(Fl::has_timeout(FillingProgress), 0);
        Recover(c.fault);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_TRUE(RunUntil(watch)) << MainForm->LoadButtons[0]->label();
    EXPECT_EQ(simulator->PendingFaults(), 0u) << "the fault hit";
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    EXPECT_EQ(seen.front(), "Starting..");
    for (const std::string& caption : seen)
        EXPECT_TRUE(caption == "Starting.." || caption.rfind("vol.", 0) == 0 || caption.rfind("fin", 0) == 0)
            << caption;
    EXPECT_EQ(MainForm->Rows.MeasuredVolume[0], 10000);
    PressLoad(0);
    ASSERT_TRUE(RunUntil([] { return MainForm->Rows.ActiveNozzle == 0; }));
    EXPECT_EQ(MainForm->LoadButtons[0]->label(), std::string("Load 10l"));
}

INSTANTIATE_TEST_SUITE_P(Table, ProgressFaults, ::testing::ValuesIn(kProgressCases), CaseName<ProgressCase>);

// ---------------------------------------------------------------------------------------------------
// The running nozzle's button pressed again: stop a delivery, reset a finished or stopped one. Nothing is
// shown whatever the answer; the caption follows what the controller then reports.

struct StopCase {
    const char* name;
    Link link;
    bool reset;  // false: stop a delivery; true: reset a stopped one
    sim::Fault fault;
    const char* heard;
    uint8_t phase;  // the controller's nozzle afterwards
};

void PrintTo(const StopCase& c, std::ostream* out)
{
    PrintCase(c, out);
}

const StopCase kStopCases[] = {
    {"stop unanswered", Link::Pty, false, OnType(FaultKind::NoReply, ExchangeType::NozzleCommand), "stop", 0x30},
    {"stop cut short", Link::Pty, false, OnType(FaultKind::Truncate, ExchangeType::NozzleCommand), "stop", 0x46},
    {"stop refused", Link::Pty, false, OnType(FaultKind::Refuse, ExchangeType::NozzleCommand, '?'), "stop st", 0x30},
    {"stop late", Link::Pty, false, OnType(FaultKind::Late, ExchangeType::NozzleCommand, kLateShort), "stop", 0x46},
    {"stop answer corrupt", Link::Pty, false, OnType(FaultKind::BadChecksum, ExchangeType::NozzleCommand), "stop",
     0x46},
    {"stop line hangs up", Link::Pty, false, OnType(FaultKind::HangUp, ExchangeType::NozzleCommand), "stop", 0x30},
    {"stop connection reset", Link::Tcp, false, ResetAt(OnType(FaultKind::HangUp, ExchangeType::NozzleCommand)),
     "stop", 0x30},
    {"reset unanswered", Link::Pty, true, OnType(FaultKind::NoReply, ExchangeType::NozzleCommand), "stop", 0x46},
    {"reset refused", Link::Pty, true, OnType(FaultKind::Refuse, ExchangeType::NozzleCommand, '?'), "stop st", 0x46},
    {"reset late", Link::Pty, true, OnType(FaultKind::Late, ExchangeType::NozzleCommand, kLateShort), "stop", 0x10},
    {"reset line hangs up", Link::Pty, true, OnType(FaultKind::HangUp, ExchangeType::NozzleCommand), "stop", 0x46},
};

class StopFaults : public FaultInjection, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopFaults, EndAsDocumentedAndStopAgain)
{
    const StopCase& c = GetParam();
    Start(1, c.link);
    ASSERT_FALSE(HasFatalFailure());
    // Slow enough that the delivery is still running when it is stopped.
    WithController([](sim::Controller& k) { return k.NozzleAt(0, 0)->flowMlPerSecond = 500; });
    PressLoad(0);
    ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
    ASSERT_TRUE(RunUntil([] { return std::string(MainForm->LoadButtons[0]->label()).rfind("vol.", 0) == 0; }));
    if (c.reset) {
        PressLoad(0);
        ASSERT_TRUE(RunUntil([] { return std::string(MainForm->LoadButtons[0]->label()).rfind("stp", 0) == 0; }));
    }

    simulator->ScriptFault(c.fault);
    const uint64_t mark = Mark();
    PressLoad(0);
    ExpectHeard(mark, c.heard);
    EXPECT_EQ(simulator->PendingFaults(), 0u) << "the fault hit";
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    EXPECT_EQ(Phase(0), c.phase);
    EXPECT_EQ(MainForm->Rows.ActiveNozzle, 1);

    // The caption follows the controller (where the line still works); once the fault is over, pressing
    // again stops (and resets) the nozzle.
    Recover(c.fault);
    ASSERT_FALSE(HasFatalFailure());
    const char* follows = c.phase == 0x30 ? "vol." : c.phase == 0x46 ? "stp" : "Load 10l";
    ASSERT_TRUE(RunUntil([&] { return std::string(MainForm->LoadButtons[0]->label()).rfind(follows, 0) == 0; }))
        << MainForm->LoadButtons[0]->label();
    if (c.phase == 0x30) {
        PressLoad(0);
        ASSERT_TRUE(RunUntil([] { return std::string(MainForm->LoadButtons[0]->label()).rfind("stp", 0) == 0; }));
    }
    if (c.phase != 0x10)
        PressLoad(0);
    ASSERT_TRUE(RunUntil([] { return MainForm->Rows.ActiveNozzle == 0; }));
    EXPECT_EQ(MainForm->LoadButtons[0]->label(), std::string("Load 10l"));
    EXPECT_EQ(Phase(0), 0x10);
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
}

INSTANTIATE_TEST_SUITE_P(Table, StopFaults, ::testing::ValuesIn(kStopCases), CaseName<StopCase>);

// ---------------------------------------------------------------------------------------------------
// The diagnostics block (kind 2): a failed read leaves the text without a word.

struct DiagnosticsCase {
    const char* name;
    Link link;
    sim::Fault fault;
    bool shown;  // the block's values shown
};

void PrintTo(const DiagnosticsCase& c, std::ostream* out)
{
    PrintCase(c, out);
}

const char kDiagnosticsShown[] = "mass flow   0.0\npressure  200.5";

const DiagnosticsCase kDiagnosticsCases[] = {
    {"unanswered", Link::Pty, AtBlock(FaultKind::NoReply, 0x29), false},
    {"cut short", Link::Pty, AtBlock(FaultKind::Truncate, 0x29), false},
    {"late", Link::Pty, AtBlock(FaultKind::Late, 0x29, kLateRead), false},
    // A block that fails its checksum is not shown: the diagnostics are read again at the next progress poll.
    {"checksum wrong", Link::Pty, AtBlock(FaultKind::BadChecksum, 0x29), false},
    {"garbage after it", Link::Pty, AtBlock(FaultKind::Garbage, 0x29), true},
    {"line hangs up", Link::Pty, AtBlock(FaultKind::HangUp, 0x29), false},
    {"connection reset", Link::Tcp, ResetAt(AtBlock(FaultKind::HangUp, 0x29)), false},
};

class DiagnosticsFaults : public FaultInjection, public ::testing::WithParamInterface<DiagnosticsCase> {};

TEST_P(DiagnosticsFaults, LeaveTheTextAndReadAgain)
{
    const DiagnosticsCase& c = GetParam();
    Start(2, c.link);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(form->DiagsOutput->visible());
    ASSERT_STREQ(form->DiagsOutput->value(), kIdentShown);

    simulator->ScriptFault(c.fault);
    const uint64_t mark = Mark();
    Press("diagnostics", [] { RefreshDiagnostics(); });
    ExpectHeard(mark, "diag");
    EXPECT_EQ(simulator->PendingFaults(), 0u) << "the fault hit";
    EXPECT_STREQ(form->DiagsOutput->value(), c.shown ? kDiagnosticsShown : kIdentShown);
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();

    Recover(c.fault);
    ASSERT_FALSE(HasFatalFailure());
    form->DiagsOutput->value("");
    Press("diagnostics", [] { RefreshDiagnostics(); });
    EXPECT_STREQ(form->DiagsOutput->value(), kDiagnosticsShown);
}

INSTANTIATE_TEST_SUITE_P(Table, DiagnosticsFaults, ::testing::ValuesIn(kDiagnosticsCases),
                         CaseName<DiagnosticsCase>);

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The password state belongs to the controller it was read from: a read that did not get it leaves it
// unknown, and "Write" reads it again before anything else.
TEST_F(FaultInjection, PasswordStateIsNeverAnotherControllersOrAStaleOne)
{
    Start(1, Link::Pty);
    ASSERT_FALSE(HasFatalFailure());
    const Bytes noPassword(16, 0x11);
    Bytes asks(16, 0x00);
    asks[0] = 0x02;
    // First a controller that asks for no password ...
    WithController([&](sim::Controller& k) { k.Store(0, 0x5300, noPassword.data(), noPassword.size()); });
    PressRead();
    ASSERT_FALSE(form->PasswordInput->active());
    // ... then one that does, whose password state does not come.
    WithController([&](sim::Controller& k) { k.Store(0, 0x5300, asks.data(), asks.size()); });
    simulator->ScriptFault(AtBlock(FaultKind::NoReply, 0x5300));
    PressRead();
    EXPECT_TRUE(form->PasswordInput->active()) << "an unknown state leaves the password field open";
    ASSERT_TRUE(Alerts().empty()) << Alerts().front();

    Type(0, "11");
    uint64_t mark = Mark();
    PressWrite();
    // The read had a fault: the row and the counter are read again before the state.
    ExpectHeard(mark, "r0 cnt pw P R0 C U r0 cnt");
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    EXPECT_EQ(Shown(0), windowtest::CoefficientText(kElevenTenths));

    // Read again without the state, and the state still does not come before the write: nothing is sent.
    simulator->ScriptFault(AtBlock(FaultKind::NoReply, 0x5300, -1, 0, 2));
    PressRead();
    const Memory before = Snapshot();
    Type(1, "11");
    mark = Mark();
    PressWrite();
    ExpectHeard(mark, "r1 cnt pw");
    EXPECT_EQ(Alerts(), std::vector<std::string>{"The password state could not be read"});
    EXPECT_EQ(Changes(before, Snapshot()), "");
    EXPECT_STREQ(MainForm->CoefficientInputs[1]->value(), "11") << "the typed value stays for the next write";
}

// Alert sink that keeps the event loop turning while the alert stands, as a modal box does.
void AlertWhileTheLoopTurns(const char* text)
{
    RecordAlert(text);
    for (int i = 0; i < 30; ++i)
        Fl::wait(0.01);
}

// No filling poll gets between the steps of a "Write": every row is checked before the first byte, the polls
// go through the line's worker after the write as a whole, and the write's alert comes once it has ended.
TEST_F(FaultInjection, NoFillingPollBetweenTheStepsOfAWrite)
{
    Start(1, Link::Pty);
    ASSERT_FALSE(HasFatalFailure());
    PressLoad(0);
    ASSERT_EQ(MainForm->Rows.ActiveNozzle, 1);
    for (int i = 0; i < 20; ++i)
        Fl::wait(0.01);
    SetAlertSink(AlertWhileTheLoopTurns);
    Put(0, "abc");  // no key types it: the row is skipped with its alert all the same
    Type(1, "11");
    const uint64_t mark = Mark();
    PressWrite();
    SetAlertSink(RecordAlert);
    EXPECT_EQ(Alerts(), std::vector<std::string>{"Wrong value entered"});

    const std::string heard = Heard(mark);
    const size_t first = heard.find("P ");
    const size_t last = heard.rfind("cnt");
    ASSERT_NE(first, std::string::npos) << heard;
    ASSERT_NE(last, std::string::npos) << heard;
    EXPECT_EQ(heard.substr(first, last + 3 - first), "P R1 C U r1 cnt") << heard;
    // The alert comes once the write has ended; the polls go on behind it, never between the write's steps.
    const size_t poll = heard.find("poll", first);
    EXPECT_TRUE(poll == std::string::npos || poll > last) << "a poll during the write: " << heard;

    // The filling is followed again once the write is over.
    const uint64_t after = Mark();
    for (int i = 0; i < 30; ++i)
        Fl::wait(0.01);
    EXPECT_NE(Heard(after).find("poll"), std::string::npos);
    PressLoad(0);
    StopFillingProgress();
}

// The identification text is given its whole 250 ms, whatever line ends it holds: a wait ended at the
// first line end would leave the rest of a longer text on the wire.
TEST_F(FaultInjection, IdentificationTextIsGivenItsWholePause)
{
    sim::ControllerConfig config = SimulatedController(2, kNozzles);
    config.password = kPassword;
    config.identText = "UTRK HIA-2.07 CNG\r\nSN 0012345678 BUILD 14.03.24\r\n";
    kind = 2;
    Open(config);
    ASSERT_FALSE(HasFatalFailure());
    form->AddressInput->value("1");
    const uint64_t mark = Mark();
    PressRead();
    EXPECT_TRUE(Alerts().empty()) << Alerts().front();
    ExpectHeard(mark, kFullReadK2);
    EXPECT_STREQ(form->DiagsOutput->value(), kIdentShown);
    const std::vector<sim::Exchange> heard = Since(mark);
    ASSERT_GE(heard.size(), 4u);
    ASSERT_EQ(heard[2].type, ExchangeType::Ident);
    // The settings length is asked for only once the text's pause and the 20 ms before a read are over.
    EXPECT_GE(heard[3].timeMs - heard[2].timeMs, 250u + 20u);
    EXPECT_EQ(simulator->MalformedCount(), 0u);
}
