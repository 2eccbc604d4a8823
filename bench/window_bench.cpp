// End-to-end timings of the window's own handlers against the simulated controller on a pseudo-terminal,
// each set against the least time the line allows, and the process's CPU use while the window waits.
//
// The simulator paces what the controller sends at the stated baud rate after a stated turnaround; the
// master's bytes cross the pseudo-terminal at once. So two lower bounds are printed for each operation:
//   line bound: what this simulated line enforces: reply bytes at 10 bits a byte, one turnaround per
//               answered exchange, and the pauses the handlers must keep (their Sleep calls, the 50 ms
//               before a write's data frame, the filling itself). measured / line bound is the overhead.
//   wire bound: the same with the master's bytes on the wire too, as on a real RS-485 line. Over a
//               pseudo-terminal those cost nothing, so measured / wire bound can fall below 1.
#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include "app/alert.h"
#include "app/coefficients_page.h"
#include "app/connection_page.h"
#include "app/filling_page.h"
#include "app/interface_state.h"
#include "app/main_form.h"
#include "ports/port.h"
#include "settings/journal.h"
#include "sim/sim.h"
#include "protocol/frame_trace.h"
#include "support/tick.h"
#include "window_bench_support.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 7;
    int baud = 4800;
    int turnaroundMs = 3;
    int flowMlPerSecond = 2000;
    double idleSeconds = 10.0;
    bool detail = false;
    std::string trace;  // --trace FILE: the frame trace on, as dspcal --trace has it
};

constexpr int kNozzles = 8;
constexpr int kFillingNozzle = 0;
constexpr uint32_t kTestDoseMl = 10000;
// The Sleep calls of "Read.." on kinds 0 and 1 (before the length and before the block), and of "Write"
// once the records are written and once the counter is. The read-back that follows the commit keeps none.
constexpr double kReadPausesMs = 20 + 20;
constexpr double kWritePausesMs = 100 + 50;
// Before the data frame of every block write longer than one byte.
constexpr double kDataFramePauseMs = 50;
constexpr double kGoalRatio = 1.03;
constexpr double kGoalIdleCpu = 0.5;
constexpr double kGoalFillingCpu = 2.0;
constexpr double kGoalStallMs = 50;

std::vector<std::string> alerts;

void RecordAlert(const char* text)
{
    alerts.emplace_back(text);
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- CPU of this process, less the simulator's thread (it stands in for the controller) -------------

std::set<pid_t> Threads()
{
    std::set<pid_t> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                tids.insert(static_cast<pid_t>(std::atol(entry->d_name)));
        }
        closedir(dir);
    }
    return tids;
}

// Nanoseconds a thread has run, from its scheduler statistics (finer than the clock ticks of stat);
// from user and system time in stat where the kernel keeps no such statistics.
double ThreadCpuNs(pid_t tid)
{
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    std::ifstream schedstat(task + "/schedstat");
    double ns = 0;
    if (schedstat >> ns)
        return ns;
    std::ifstream stat(task + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold blanks: state is field 3, utime 14, stime 15.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::atof(field.c_str());
        if (i == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) * 1e9 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ProcessCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

struct CpuMark {
    Clock::time_point wall;
    double process;
    double simulator;
};

pid_t simulatorThread = 0;

CpuMark MarkCpu()
{
    return {Clock::now(), ProcessCpuNs(), simulatorThread ? ThreadCpuNs(simulatorThread) : 0.0};
}

struct CpuUse {
    double seconds;
    double appPercent;  // every thread of the program but the simulator's
};

CpuUse CpuSince(const CpuMark& from)
{
    const CpuMark to = MarkCpu();
    const double wallNs = std::chrono::duration<double, std::nano>(to.wall - from.wall).count();
    const double app = (to.process - from.process) - (to.simulator - from.simulator);
    return {wallNs / 1e9, 100.0 * app / wallNs};
}

// --- Lower bounds from the simulator's transcript ----------------------------------------------------

struct Bound {
    size_t exchanges = 0;
    size_t answered = 0;
    size_t masterBytes = 0;
    size_t replyBytes = 0;
    double pausesMs = 0;
    double otherMs = 0;  // time the far end takes by itself (a filling)
};

double ByteMs(const Options& o)
{
    return 10.0 * 1000.0 / o.baud;
}

void Count(Bound& b, const sim::Exchange& e)
{
    ++b.exchanges;
    b.masterBytes += e.raw.size();
    const size_t sent = e.reply.size() - std::min(e.unsent, e.reply.size());
    b.replyBytes += sent;
    if (sent > 0)
        ++b.answered;
    if (e.type == sim::ExchangeType::BlockWrite && e.length > 1)
        b.pausesMs += kDataFramePauseMs;
}

double LineBoundMs(const Bound& b, const Options& o)
{
    return static_cast<double>(b.replyBytes) * ByteMs(o) + static_cast<double>(b.answered) * o.turnaroundMs +
           b.pausesMs + b.otherMs;
}

double WireBoundMs(const Bound& b, const Options& o)
{
    return LineBoundMs(b, o) + static_cast<double>(b.masterBytes) * ByteMs(o);
}

struct Run {
    double measuredMs;
    Bound bound;
    double stallMs = 0;  // the longest the event loop was held meanwhile
};

// The read-back that ends a "Write" (kinds 0 and 1): from the start of its first read to the handler's
// end, which also takes in the journal's lines; and the line bound of its reads alone.
struct ReadBackRun {
    double measuredMs;
    Bound bound;
};

// Where the time between exchanges went, from the simulator's clock (1 ms steps): each exchange's start
// after the one before, less the previous reply's line time and turnaround.
void PrintDetail(const char* operation, const std::vector<sim::Exchange>& t, const Options& o)
{
    std::printf("  %s, exchange by exchange (simulator clock, ms):\n", operation);
    for (size_t i = 0; i < t.size(); ++i) {
        const sim::Exchange& e = t[i];
        std::printf("    %-60s", sim::Describe(e).substr(0, 60).c_str());
        if (i > 0) {
            const sim::Exchange& p = t[i - 1];
            const double line = static_cast<double>(p.reply.size() - std::min(p.unsent, p.reply.size())) * ByteMs(o) +
                                (p.reply.empty() ? 0 : o.turnaroundMs);
            const double gap = static_cast<double>(e.timeMs - p.timeMs);
            std::printf(" +%5.0f  (previous reply %5.1f, data gap %u)", gap, line, p.dataGapMs);
        }
        std::printf("\n");
    }
}

// --- The window on the simulated line ----------------------------------------------------------------

struct Bench {
    Options options;
    fs::path root;
    sim::Simulator* simulator = nullptr;
    xMainForm* form = nullptr;
    double authoriseMs = 0;  // from the start command to the first litre
};

// Fails the whole run: a figure taken from a wrong exchange would be worse than none.
[[noreturn]] void Fail(Bench& bench, const std::string& what)
{
    std::fprintf(stderr, "window_bench: %s\n", what.c_str());
    for (const std::string& a : alerts)
        std::fprintf(stderr, "  alert: %s\n", a.c_str());
    if (bench.simulator != nullptr) {
        for (const sim::Exchange& e : bench.simulator->TranscriptSince(0))
            std::fprintf(stderr, "  %s\n", sim::Describe(e).c_str());
    }
    // Not exit(): the simulator thread is still running, and its owner would abort.
    std::fflush(nullptr);
    std::_Exit(1);
}

void CheckClean(Bench& bench, const char* operation)
{
    if (!alerts.empty())
        Fail(bench, std::string(operation) + ": the window showed an alert");
    if (bench.simulator->MalformedCount() != 0)
        Fail(bench, std::string(operation) + ": the master sent a malformed frame");
}

size_t CountType(const std::vector<sim::Exchange>& t, sim::ExchangeType type)
{
    return static_cast<size_t>(
        std::count_if(t.begin(), t.end(), [&](const sim::Exchange& e) { return e.type == type; }));
}

Run TimeRead(Bench& bench)
{
    const auto& controller = MainForm->Line().SessionWhenIdle().TheController();
    bench.simulator->ClearTranscript();
    windowbench::StallMeter stall;
    const Clock::time_point start = Clock::now();
    ReadSettings();
    windowbench::RunUntilLineIdle();
    const double ms = MsSince(start);
    const double stallMs = stall.LongestMs();
    CheckClean(bench, "Read..");
    const std::vector<sim::Exchange> t = bench.simulator->Transcript();
    // Identification, length, block, common counter, eight records, password state.
    if (t.size() != 5 + kNozzles || CountType(t, sim::ExchangeType::BlockRead) != t.size() ||
        controller.NozzleTotal() != kNozzles)
        Fail(bench, "Read.. did not read the eight-nozzle controller as expected");
    if (bench.options.detail)
        PrintDetail("Read..", t, bench.options);
    Run run{ms, {}, stallMs};
    for (const sim::Exchange& e : t)
        Count(run.bound, e);
    run.bound.pausesMs += kReadPausesMs;
    return run;
}

Run TimeWrite(Bench& bench, int round, ReadBackRun* readBack)
{
    // Alternately up and down by 5 %, so repeated rounds keep the coefficients where they were.
    const char* value = round % 2 == 0 ? "10.5" : "9.524";
    for (int i = 0; i < kNozzles; ++i) {
        MainForm->CoefficientInputs[i]->value(value);
        MainForm->Rows.CoefficientEdited[i] = 1;
    }
    bench.form->PasswordInput->value("1234");
    bench.simulator->ClearTranscript();
    windowbench::StallMeter stall;
    const Clock::time_point start = Clock::now();
    WriteParameters();
    windowbench::RunUntilLineIdle();
    const double ms = MsSince(start);
    const double stallMs = stall.LongestMs();
    const uint32_t endedMs = sim::ClockMs();
    CheckClean(bench, "Write");
    const std::vector<sim::Exchange> t = bench.simulator->Transcript();
    // Password, eight records, common counter and date, commit; then the eight records and the counter read
    // back.
    const size_t writes = 1 + kNozzles + 2;
    if (t.size() != writes + kNozzles + 1 || CountType(t, sim::ExchangeType::BlockWrite) != writes ||
        CountType(t, sim::ExchangeType::BlockRead) != kNozzles + 1)
        Fail(bench, "Write did not write the password, eight records, the counter and the commit, and read the "
                    "records and the counter back");
    readBack->bound = Bound();
    for (size_t i = writes; i < t.size(); ++i)
        Count(readBack->bound, t[i]);
    readBack->measuredMs = static_cast<double>(endedMs - t[writes].timeMs);
    for (const sim::Exchange& e : t) {
        if (e.refusal != 0)
            Fail(bench, "Write: the controller refused " + sim::Describe(e));
    }
    if (bench.options.detail)
        PrintDetail("Write", t, bench.options);
    Run run{ms, {}, stallMs};
    for (const sim::Exchange& e : t)
        Count(run.bound, e);
    run.bound.pausesMs += kWritePausesMs;
    return run;
}

bool LabelStartsWith(const Fl_Button* button, const char* prefix)
{
    const char* label = button->label();
    return label != nullptr && std::strncmp(label, prefix, std::strlen(prefix)) == 0;
}

// Runs the event loop, as Fl::run does, until the condition holds; false after patienceMs.
template <class Condition>
bool RunLoopUntil(Condition condition, double patienceMs)
{
    const Clock::time_point start = Clock::now();
    while (!condition()) {
        if (MsSince(start) > patienceMs)
            return false;
        Fl::wait(0.05);
    }
    return true;
}

// The event loop with nothing to do, waiting as long as Fl::run would.
void RunLoopIdle(double ms)
{
    const Clock::time_point start = Clock::now();
    for (double left = ms; left > 0; left = ms - MsSince(start))
        Fl::wait(left / 1000.0);
}

struct FillingRun {
    Run run;
    CpuUse cpu;
};

FillingRun TimeFilling(Bench& bench)
{
    const Options& o = bench.options;
    Fl_Button* button = MainForm->LoadButtons[kFillingNozzle];
    bench.simulator->ClearTranscript();
    const double fillMs = 1000.0 * kTestDoseMl / o.flowMlPerSecond;
    const double patienceMs = 3 * fillMs + 10000;

    const CpuMark cpuStart = MarkCpu();
    windowbench::StallMeter stall;
    const Clock::time_point start = Clock::now();
    LoadButtonPressed(kFillingNozzle);
    if (!RunLoopUntil([&] { return LabelStartsWith(button, "fin"); }, patienceMs))
        Fail(bench, std::string("the test filling never showed \"fin\"; the button reads \"") + button->label() + "\"");
    const double ms = MsSince(start);
    const CpuUse cpu = CpuSince(cpuStart);
    CheckClean(bench, "Load 10l");

    const std::vector<sim::Exchange> t = bench.simulator->Transcript();
    Run run{ms, {}, stall.LongestMs()};
    // Everything up to the start command is on the critical path; after it the controller authorises
    // and fills at its own pace, and the poll that sees the end is the last thing waited for.
    auto startCommand = std::find_if(t.begin(), t.end(), [](const sim::Exchange& e) {
        return e.type == sim::ExchangeType::NozzleCommand && e.code == 0x01;
    });
    if (startCommand == t.end() || startCommand->amountMl != kTestDoseMl)
        Fail(bench, "no 10-litre start command on the wire");
    for (auto it = t.begin(); it != startCommand; ++it)
        Count(run.bound, *it);
    auto lastPoll = std::find_if(t.rbegin(), t.rend(), [](const sim::Exchange& e) {
        return e.type == sim::ExchangeType::PollOne;
    });
    if (lastPoll == t.rend())
        Fail(bench, "no poll of the filling nozzle on the wire");
    Count(run.bound, *lastPoll);
    run.bound.otherMs = bench.authoriseMs + fillMs;

    // Reset, as the operator does with a second press, and wait until the caption is back.
    LoadButtonPressed(kFillingNozzle);
    windowbench::RunUntilLineIdle();
    if (!RunLoopUntil([&] { return MainForm->Rows.ActiveNozzle == 0; }, 5000))
        Fail(bench, "the finished filling did not reset");
    CheckClean(bench, "reset after the filling");
    return {run, cpu};
}

// "Read.." of a controller that stops answering after its main settings: every exchange left waits out its
// time-out and the line's settling. The window must stay responsive all the while.
Run TimeDeadRead(Bench& bench)
{
    sim::Fault silent;
    silent.kind = sim::FaultKind::NoReply;
    silent.skip = 3;  // identification, the settings' length, the settings
    silent.times = -1;
    bench.simulator->ScriptFault(silent);
    windowbench::StallMeter stall;
    const Clock::time_point start = Clock::now();
    ReadSettings();
    windowbench::RunUntilLineIdle();
    Run run{MsSince(start), {}, stall.LongestMs()};
    bench.simulator->ClearFaults();
    alerts.clear();
    return run;
}

// "Write" of a kind 2 controller: one command per nozzle, then the whole read again.
Run TimeWriteKind2(Bench& bench, int round)
{
    const char* value = round % 2 == 0 ? "10.5" : "9.524";
    for (int i = 0; i < kNozzles; ++i) {
        MainForm->CoefficientInputs[i]->value(value);
        MainForm->Rows.CoefficientEdited[i] = 1;
    }
    bench.form->PasswordInput->value("1234");
    windowbench::StallMeter stall;
    const Clock::time_point start = Clock::now();
    WriteParameters();
    windowbench::RunUntilLineIdle();
    Run run{MsSince(start), {}, stall.LongestMs()};
    CheckClean(bench, "Write, kind 2");
    return run;
}

// --- Report ------------------------------------------------------------------------------------------

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Measured time and the event loop's longest stall, for operations without a line bound here.
void ReportStall(const char* name, const std::vector<Run>& runs)
{
    std::vector<double> measured, stalls;
    for (const Run& r : runs) {
        measured.push_back(r.measuredMs);
        stalls.push_back(r.stallMs);
    }
    const double worst = *std::max_element(stalls.begin(), stalls.end());
    std::printf("%-34s measured %8.1f ms   event loop's longest stall %.1f ms (median %.1f)  %s\n", name,
                Median(measured), worst, Median(stalls),
                worst < kGoalStallMs ? "[goal < 50 ms met]" : "[goal < 50 ms NOT met]");
}

void Report(const char* name, const std::vector<Run>& runs, const Options& o)
{
    std::vector<double> measured, ratios, wireRatios;
    for (const Run& r : runs) {
        measured.push_back(r.measuredMs);
        ratios.push_back(r.measuredMs / LineBoundMs(r.bound, o));
        wireRatios.push_back(r.measuredMs / WireBoundMs(r.bound, o));
    }
    const Run& first = runs.front();
    const double ratio = Median(ratios);
    std::printf("%-34s measured %8.1f ms (min %.1f, max %.1f)   line bound %8.1f ms   measured/line bound %.3f"
                " (best %.3f)  %s\n",
                name, Median(measured), *std::min_element(measured.begin(), measured.end()),
                *std::max_element(measured.begin(), measured.end()), LineBoundMs(first.bound, o), ratio,
                *std::min_element(ratios.begin(), ratios.end()),
                ratio <= kGoalRatio ? "[goal <= 1.03 met]" : "[goal <= 1.03 NOT met]");
    std::vector<double> stalls;
    for (const Run& r : runs)
        stalls.push_back(r.stallMs);
    const double worstStall = *std::max_element(stalls.begin(), stalls.end());
    std::printf("%-34s   event loop's longest stall %.1f ms (median %.1f)  %s\n", "", worstStall, Median(stalls),
                worstStall < kGoalStallMs ? "[goal < 50 ms met]" : "[goal < 50 ms NOT met]");
    std::printf("%-34s   %zu exchanges, %zu master bytes, %zu reply bytes, %.0f ms of pauses%s;"
                " wire bound %.1f ms, measured/wire bound %.3f\n",
                "", first.bound.exchanges, first.bound.masterBytes, first.bound.replyBytes, first.bound.pausesMs,
                first.bound.otherMs > 0 ? " + the filling itself" : "", WireBoundMs(first.bound, o),
                Median(wireRatios));
}

// What the read-back adds to "Write", and the part of it that is the journal's eight lines on the disk.
void ReportReadBack(const std::vector<ReadBackRun>& runs, const Options& o)
{
    std::vector<double> measured;
    for (const ReadBackRun& r : runs)
        measured.push_back(r.measuredMs);
    const Bound& b = runs.front().bound;
    std::printf("%-34s measured %8.1f ms (min %.1f, max %.1f)   line bound %8.1f ms   (%zu reads, %zu reply bytes;"
                " simulator clock, journal included)\n",
                "  of which read-back and journal", Median(measured),
                *std::min_element(measured.begin(), measured.end()),
                *std::max_element(measured.begin(), measured.end()), LineBoundMs(b, o), b.exchanges, b.replyBytes);

    // The journal alone: eight lines, each written and synced to the disk, in a file of its own.
    std::vector<double> journalMs;
    for (int r = 0; r < o.runs; ++r) {
        const std::string path = "bench-journal-" + std::to_string(r) + ".csv";
        JournalEntry e;
        e.time = std::time(nullptr);
        e.port = "ttyUSB0";
        e.address = "1";
        e.kind = 1;
        e.oldCoefficient = "1.000000";
        e.newCoefficient = "1.050000";
        e.oldCounter = 12;
        e.newCounter = 13;
        e.result = JournalResult::Confirmed;
        CalibrationJournal journal;
        std::string reason;
        if (!journal.Open(path, &reason)) {
            std::fprintf(stderr, "window_bench: %s\n", reason.c_str());
            return;
        }
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kNozzles; ++i) {
            e.nozzle = i + 1;
            journal.Append(JournalLine(e), &reason);
        }
        journalMs.push_back(MsSince(start));
        journal.Close();
        std::remove(path.c_str());
    }
    std::printf("%-34s measured %8.1f ms (min %.1f, max %.1f)   8 lines, each synced to the disk\n",
                "  the journal alone", Median(journalMs), *std::min_element(journalMs.begin(), journalMs.end()),
                *std::max_element(journalMs.begin(), journalMs.end()));
}

void ReportCpu(const char* name, const CpuUse& use, double goal)
{
    std::printf("%-34s %6.3f %% of a core over %.1f s  %s\n", name, use.appPercent, use.seconds,
                use.appPercent < goal ? "[goal met]" : "[goal NOT met]");
}

Options ParseOptions(int argc, char** argv)
{
    Options o;
    windowbench::OptionReader options(
        "[--runs N] [--turnaround MS] [--flow ML_PER_S] [--idle-seconds S] [--detail] [--trace FILE]");
    options.Int("--runs", &o.runs, 1);
    options.Int("--turnaround", &o.turnaroundMs, 0);
    options.Int("--flow", &o.flowMlPerSecond, 100);
    options.Real("--idle-seconds", &o.idleSeconds, 1.0);
    options.Flag("--detail", &o.detail);
    options.Text("--trace", &o.trace);
    options.Read(argc, argv);
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    Bench bench;
    bench.options = ParseOptions(argc, argv);
    const Options& o = bench.options;
    std::string traceProblem;
    FrameTrace trace;
    if (!o.trace.empty() && !trace.Start(o.trace, &traceProblem)) {
        std::fprintf(stderr, "trace %s: %s\n", o.trace.c_str(), traceProblem.c_str());
        return 1;
    }

    // A device folder holding only the simulated port, and a working folder for port.out.
    char pattern[] = "/tmp/dspcal-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    bench.root = pattern;
    fs::create_directories(bench.root / "dev");
    fs::create_directories(bench.root / "work");
    fs::current_path(bench.root / "work");
    setenv("DSPCAL_DEV_DIR", (bench.root / "dev").c_str(), 1);
    SetAlertSink(RecordAlert);

    sim::ControllerConfig config = sim::DefaultConfig(1);
    config.nozzles = kNozzles;
    config.baud = o.baud;
    config.turnaroundMs = o.turnaroundMs;
    for (auto& side : config.nozzle)
        for (auto& nozzle : side)
            nozzle.flowMlPerSecond = static_cast<uint32_t>(o.flowMlPerSecond);
    bench.authoriseMs = config.authoriseMs;
    if (const char* problem = config.Check()) {
        std::fprintf(stderr, "simulator configuration: %s\n", problem);
        return 1;
    }

    // Which thread is the simulator's: it appears as the simulator starts.
    TickStart();
    const std::set<pid_t> before = Threads();
    sim::Simulator simulator(config);
    if (int err = simulator.StartPty((bench.root / "dev" / "ttyUSB0").string())) {
        std::fprintf(stderr, "simulator pty: %s\n", std::strerror(err));
        return 1;
    }
    for (pid_t tid : Threads())
        if (!before.count(tid))
            simulatorThread = tid;
    bench.simulator = &simulator;

    // As the program starts its window (the catalogue left out: the English captions are compared).
    bench.form = windowbench::StartWindow();
    RunLoopUntil([] { return false; }, 200);
    TogglePort();
    if (!windowbench::PortShownOpen())
        Fail(bench, "the simulated port did not open");

    std::printf("dspcal window benchmark: simulated kind 1 controller, %d nozzles, %d baud (%.3f ms a byte), "
                "turnaround %d ms, test filling at %d ml/s; median of %d runs\n\n",
                kNozzles, o.baud, ByteMs(o), o.turnaroundMs, o.flowMlPerSecond, o.runs);

    std::vector<Run> reads, writes, fillings;
    std::vector<ReadBackRun> readBacks;
    std::vector<CpuUse> fillingCpu;
    // A first read fills the window; it is not counted.
    TimeRead(bench);
    for (int r = 0; r < o.runs; ++r)
        reads.push_back(TimeRead(bench));
    Report("Read.. (ReadSettings)", reads, o);
    for (int r = 0; r < o.runs; ++r) {
        ReadBackRun readBack{};
        writes.push_back(TimeWrite(bench, r, &readBack));
        readBacks.push_back(readBack);
    }
    Report("Write, 8 coefficients", writes, o);
    ReportReadBack(readBacks, o);
    for (int r = 0; r < o.runs; ++r) {
        FillingRun f = TimeFilling(bench);
        fillings.push_back(f.run);
        fillingCpu.push_back(f.cpu);
    }
    char fillingName[64];
    std::snprintf(fillingName, sizeof fillingName, "Load 10l to \"fin\" at %d ml/s", o.flowMlPerSecond);
    Report(fillingName, fillings, o);

    std::printf("\n");
    // Idle: the port open, the window showing what was read, nothing pressed.
    RunLoopUntil([] { return false; }, 500);
    const CpuMark idleStart = MarkCpu();
    RunLoopIdle(o.idleSeconds * 1000);
    ReportCpu("CPU, idle with the port open", CpuSince(idleStart), kGoalIdleCpu);
    CpuUse worst = fillingCpu.front();
    CpuUse sum{0, 0};
    for (const CpuUse& c : fillingCpu) {
        if (c.appPercent > worst.appPercent)
            worst = c;
        sum.seconds += c.seconds;
        sum.appPercent += c.appPercent * c.seconds;
    }
    sum.appPercent /= sum.seconds;
    ReportCpu("CPU, following a test filling", sum, kGoalFillingCpu);
    std::printf("%-34s (worst single filling %.3f %%)\n", "", worst.appPercent);

    std::printf("\n");
    ReportStall("Read.., silent after the settings", {TimeDeadRead(bench)});

    // The same window over a kind 2 controller, plugged in where the first was.
    TogglePort();
    windowbench::RunUntilLineIdle();
    simulator.Stop();
    sim::ControllerConfig config2 = sim::DefaultConfig(2);
    config2.nozzles = kNozzles;
    config2.baud = o.baud;
    config2.turnaroundMs = o.turnaroundMs;
    sim::Simulator kind2(config2);
    if (int err = kind2.StartPty((bench.root / "dev" / "ttyUSB0").string())) {
        std::fprintf(stderr, "simulator pty: %s\n", std::strerror(err));
        return 1;
    }
    bench.simulator = &kind2;
    TogglePort();
    if (!windowbench::PortShownOpen())
        Fail(bench, "the kind 2 simulated port did not open");
    ReadSettings();
    windowbench::RunUntilLineIdle();
    CheckClean(bench, "Read.., kind 2");
    std::vector<Run> kind2Writes;
    for (int r = 0; r < std::min(o.runs, 3); ++r)
        kind2Writes.push_back(TimeWriteKind2(bench, r));
    ReportStall("Write, kind 2, 8 coefficients", kind2Writes);
    kind2.Stop();
    bench.simulator = &simulator;

    TogglePort();
    windowbench::RunUntilLineIdle();
    PortSystemStop();
    TickStop();
    fs::current_path("/");
    std::error_code ignored;
    fs::remove_all(bench.root, ignored);
    return 0;
}
