// "Read.." of the real window, built for Windows and run under wine, against the Linux dspsim behind a wine
// COM port (scripts/wine-bench.sh sets that up): each run's time over the least time the line allows.
//
// The line bound is counted as bench/window_bench.cpp counts it on Linux: the controller's reply bytes at
// 10 bits a byte, one turnaround per answered exchange, and the two 20 ms pauses "Read.." keeps. The master's
// bytes cross the pseudo-terminal at once and are left out. There is no simulator in this process to ask
// for a transcript, so the exchanges come from one of two places:
//   - a model of what "Read.." asks a kind 0 or 1 controller for, taken from the handler's code: checked
//     against the Linux benchmark's transcript-based figure (kind 1, 8 nozzles: 13 exchanges, 221 reply
//     bytes, 539.4 ms);
//   - with --sim-log, dspsim's --verbose output for the run itself, so a request asked again or a reply
//     cut short is counted as it went over the line.
#include <FL/Fl.H>
#include <FL/Fl_Choice.H>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/alert.h"
#include "app/connection_page.h"
#include "app/main_form.h"
#include "ports/discovery.h"
#include "ports/port.h"
#include "protocol/frames.h"
#include "support/tick.h"
#include "window_bench_support.h"

namespace {

// steady_clock is the performance counter under mingw-w64's threads library, well under a millisecond.
using Clock = std::chrono::steady_clock;

constexpr double kGoalRatio = 1.05;
// The Sleep calls of "Read.." on kinds 0 and 1: before the settings length and before the settings block.
constexpr double kReadPausesMs = 20 + 20;
// dspsim prints what it has recorded every 200 ms; a log that has not grown for this long is complete.
constexpr double kLogQuietMs = 700;
constexpr double kLogPatienceMs = 15000;
constexpr double kLogLateMs = 3000;

struct Options {
    int runs = 7;
    std::string port = "COM7";
    std::string simLog;
    int baud = 4800;
    int turnaroundMs = 3;
    int nozzles = 8;
    // dspsim's main settings block for a kind 1 controller.
    int settingsLength = 32;
};

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> alerts;

void RecordAlert(const char* text)
{
    alerts.emplace_back(text);
}

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "wine_read_bench: %s\n", what.c_str());
    for (const std::string& a : alerts)
        std::fprintf(stderr, "  alert: %s\n", a.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

// What went over the line in one "Read..".
struct LineCount {
    size_t exchanges = 0;
    size_t answered = 0;
    size_t masterBytes = 0;
    size_t replyBytes = 0;
};

double ByteMs(const Options& o)
{
    return 10.0 * 1000.0 / o.baud;
}

double LineBoundMs(const LineCount& c, const Options& o)
{
    return static_cast<double>(c.replyBytes) * ByteMs(o) + static_cast<double>(c.answered) * o.turnaroundMs +
           kReadPausesMs;
}

double WireBoundMs(const LineCount& c, const Options& o)
{
    return LineBoundMs(c, o) + static_cast<double>(c.masterBytes) * ByteMs(o);
}

bool operator==(const LineCount& a, const LineCount& b)
{
    return a.exchanges == b.exchanges && a.answered == b.answered && a.masterBytes == b.masterBytes &&
           a.replyBytes == b.replyBytes;
}

// The block reads of ReadSettings for a kind 0 or 1 controller, in order: the identification byte, the
// settings length, the settings block, the common counter record, one record per nozzle, the password
// state. Each is a select and a request frame; each reply is the block and its checksum byte.
LineCount ReadModel(const Options& o)
{
    std::vector<int> blocks = {1, 1, o.settingsLength, kCommonCounterRecordSize};
    for (int i = 0; i < o.nozzles; ++i)
        blocks.push_back(kNozzleRecordSize);
    blocks.push_back(kPasswordStateSize);
    LineCount c;
    for (int length : blocks) {
        ++c.exchanges;
        ++c.answered;
        c.masterBytes += kSelectFrameSize + kRequestFrameSize;
        c.replyBytes += static_cast<size_t>(length) + 1;
    }
    return c;
}

// --- dspsim's log ------------------------------------------------------------------------------------
// One line per exchange: "#N meaning [request bytes] -> [reply bytes]", then " (K bytes unsent)" when the
// master spoke again before the reply was out. The meaning holds no '['. A reply cut short after its line
// was printed is not seen here; such a read is asked for again, and the repeat is.

size_t HexCount(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string token;
    size_t n = 0;
    while (in >> token)
        ++n;
    return n;
}

// Bracketed text from position at; npos when there is none.
size_t Bracketed(const std::string& line, size_t at, std::string& inside)
{
    const size_t open = line.find('[', at);
    const size_t close = open == std::string::npos ? open : line.find(']', open);
    if (close == std::string::npos)
        return std::string::npos;
    inside = line.substr(open + 1, close - open - 1);
    return close + 1;
}

void CountLine(LineCount& c, const std::string& line)
{
    if (line.empty() || line[0] != '#')
        return;
    if (line.find("MALFORMED") != std::string::npos)
        Fail("the window sent a malformed frame: " + line);
    std::string raw, reply;
    const size_t after = Bracketed(line, 0, raw);
    if (after == std::string::npos)
        Fail("unreadable line in the simulator's log: " + line);
    ++c.exchanges;
    c.masterBytes += HexCount(raw);
    const size_t arrow = line.find(" -> [", after);
    if (arrow == std::string::npos)
        return;
    const size_t end = Bracketed(line, arrow, reply);
    size_t sent = HexCount(reply);
    unsigned long unsent = 0;
    if (end != std::string::npos && std::sscanf(line.c_str() + end, " (%lu bytes unsent)", &unsent) == 1)
        sent -= std::min<size_t>(sent, unsent);
    c.replyBytes += sent;
    if (sent > 0)
        ++c.answered;
}

// Reads the log as it grows; only whole lines are taken.
class SimLog {
public:
    explicit SimLog(std::string path) : path_(std::move(path)) {}

    bool Enabled() const { return !path_.empty(); }

    // New whole lines since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> lines;
        std::ifstream in(path_, std::ios::binary);
        if (!in)
            Fail("cannot read the simulator's log " + path_);
        in.seekg(static_cast<std::streamoff>(offset_));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t start = 0;
        for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        offset_ += start;
        return lines;
    }

    // Waits, keeping the window's events going, until no new line has come for kLogQuietMs, and returns
    // the lines that came meanwhile.
    std::vector<std::string> TakeWhenQuiet()
    {
        std::vector<std::string> lines;
        const Clock::time_point start = Clock::now();
        Clock::time_point lastNew = start;
        while (MsSince(lastNew) < kLogQuietMs) {
            if (MsSince(start) > kLogPatienceMs)
                Fail("the simulator's log did not settle");
            Fl::wait(0.05);
            std::vector<std::string> more = Take();
            if (!more.empty()) {
                lines.insert(lines.end(), more.begin(), more.end());
                lastNew = Clock::now();
            }
        }
        return lines;
    }

private:
    std::string path_;
    size_t offset_ = 0;
};

// --- The window ----------------------------------------------------------------------------------------

struct Run {
    double measuredMs = 0;
    LineCount line;
    bool fromLog = false;
};

void CheckRead(const Options& o)
{
    const auto& controller = MainForm->Line().SessionWhenIdle().TheController();
    if (!alerts.empty())
        Fail("Read..: the window showed an alert");
    if (controller.ControllerKind() != 1 || controller.NozzleTotal() != o.nozzles)
        Fail("Read.. did not read a kind 1 controller of " + std::to_string(o.nozzles) + " nozzles (kind " +
             std::to_string(controller.ControllerKind()) + ", " + std::to_string(controller.NozzleTotal()) +
             " nozzles)");
    if (!controller.CommonCounterRead())
        Fail("Read.. did not get the common counter record");
    for (int i = 0; i < controller.NozzleTotal(); ++i) {
        if (!controller.NozzleRecordRead(i))
            Fail("Read.. did not get the record of nozzle " + std::to_string(i + 1));
    }
}

Run TimeRead(const Options& o, SimLog& log)
{
    // Whatever an earlier run left in the log is not this run's.
    if (log.Enabled())
        log.TakeWhenQuiet();
    const Clock::time_point start = Clock::now();
    ReadSettings();
    windowbench::RunUntilLineIdle();
    Run run;
    run.measuredMs = MsSince(start);
    CheckRead(o);
    if (!log.Enabled()) {
        run.line = ReadModel(o);
        return run;
    }
    for (const std::string& line : log.TakeWhenQuiet())
        CountLine(run.line, line);
    // A simulator held up on a loaded machine prints late: a read that looks short is given a while longer
    // before it is counted as it stands.
    const Clock::time_point late = Clock::now();
    while (run.line.exchanges < ReadModel(o).exchanges && MsSince(late) < kLogLateMs) {
        Fl::wait(0.05);
        for (const std::string& line : log.Take())
            CountLine(run.line, line);
    }
    if (run.line.exchanges == 0)
        Fail("Read.. left nothing in the simulator's log");
    run.fromLog = true;
    return run;
}

// Runs the event loop for ms, so the window is drawn and its port list settled.
void RunLoopFor(double ms)
{
    const Clock::time_point start = Clock::now();
    for (double left = ms; left > 0; left = ms - MsSince(start))
        Fl::wait(left / 1000.0);
}

void OpenPort(const Options& o)
{
    int index = -1;
    for (int i = 0; i < PortNameCount; ++i) {
        if (o.port == PortNameList[i])
            index = i;
    }
    if (index < 0) {
        std::string listed;
        for (int i = 0; i < PortNameCount; ++i)
            listed += std::string(" ") + PortNameList[i];
        Fail(o.port + " is not in the window's port list (" + (listed.empty() ? " none" : listed) + " )");
    }
    MainForm->PortChoice->value(index);
    TogglePort();
    if (!windowbench::PortShownOpen())
        Fail("the window could not open " + o.port);
}

// --- Report ----------------------------------------------------------------------------------------------

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const std::vector<Run>& runs, const Options& o)
{
    const LineCount model = ReadModel(o);
    std::vector<double> measured, ratios;
    for (size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const double bound = LineBoundMs(run.line, o);
        measured.push_back(run.measuredMs);
        ratios.push_back(run.measuredMs / bound);
        std::printf("  run %zu: %8.1f ms   line bound %6.1f ms   measured/line bound %.3f", r + 1, run.measuredMs,
                    bound, run.measuredMs / bound);
        if (run.fromLog && !(run.line == model))
            std::printf("   (%zu exchanges, %zu reply bytes on the line: not the model's)", run.line.exchanges,
                        run.line.replyBytes);
        std::printf("\n");
    }
    const double ratio = Median(ratios);
    std::printf("\n%-30s measured %8.1f ms (min %.1f, max %.1f)   measured/line bound %.3f (best %.3f)  %s\n",
                "Read.. (ReadSettings), wine", Median(measured), *std::min_element(measured.begin(), measured.end()),
                *std::max_element(measured.begin(), measured.end()), ratio,
                *std::min_element(ratios.begin(), ratios.end()),
                ratio <= kGoalRatio ? "[goal <= 1.05 met]" : "[goal <= 1.05 NOT met]");
    std::printf("%-30s   model: %zu exchanges, %zu master bytes, %zu reply bytes, %.0f ms of pauses: line bound "
                "%.1f ms, wire bound %.1f ms\n",
                "", model.exchanges, model.masterBytes, model.replyBytes, kReadPausesMs, LineBoundMs(model, o),
                WireBoundMs(model, o));
    const size_t agreeing = static_cast<size_t>(std::count_if(runs.begin(), runs.end(), [&](const Run& run) {
        return run.fromLog && run.line == model;
    }));
    if (runs.front().fromLog)
        std::printf("%-30s   bounds counted from the simulator's log; %zu of %zu runs went over the line as the model "
                    "says\n",
                    "", agreeing, runs.size());
    else
        std::printf("%-30s   bounds from the model (no simulator log given)\n", "");
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    windowbench::OptionReader options("[--runs N] [--port COMn] [--sim-log FILE] [--baud B] [--turnaround MS]"
                                      " [--nozzles N] [--settings-length N]\n"
                                      "  the line's figures must be those dspsim was started with (--kind 1)");
    options.Int("--runs", &o.runs, 1);
    options.Text("--port", &o.port);
    options.Text("--sim-log", &o.simLog);
    options.Int("--baud", &o.baud, 1);
    options.Int("--turnaround", &o.turnaroundMs, 0);
    options.Int("--nozzles", &o.nozzles, 1, kMaxNozzles);
    options.Int("--settings-length", &o.settingsLength, 1, kMaxBlockLength);
    options.Read(argc, argv);
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = ParseOptions(argc, argv);
    SetAlertSink(RecordAlert);
    SimLog log(o.simLog);

    // As the program starts its window (nothing here reads a caption).
    TickStart();
    windowbench::StartWindow();
    RunLoopFor(200);
    OpenPort(o);

    std::printf("dspcal \"Read..\" under wine: %s, kind 1 controller, %d nozzles, %d baud (%.3f ms a byte), "
                "turnaround %d ms; %d runs\n\n",
                o.port.c_str(), o.nozzles, o.baud, ByteMs(o), o.turnaroundMs, o.runs);
    std::fflush(stdout);

    // A first read fills the window; it is not counted.
    TimeRead(o, log);
    std::vector<Run> runs;
    for (int r = 0; r < o.runs; ++r)
        runs.push_back(TimeRead(o, log));
    Report(runs, o);
    std::fflush(stdout);

    TogglePort();
    PortSystemStop();
    TickStop();
    return 0;
}
