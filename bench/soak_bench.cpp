// Soak of the calibration path: "Read..", now and then a test filling, and "Write" with its read-back,
// over and over against the simulated controller for a stated time, with faults of every kind the
// simulator has injected at random. After each "Write" every new journal line is held against the
// controller's memory: what a line says the controller holds, it must hold, no line is confirmed without a
// commit the controller carried out, and no coefficient may change without a line. Then, as long again,
// `dspctl write` is killed (-9) at a random moment and `dspctl ports` started in its folder: no coefficient may
// change without a line there either, and no record of a write may be left. Prints the cycles, the faults
// that hit, the journal's results and the mismatches.
//
//   dspcal_soak [--seconds S] [--seed N] [--kinds 0,1,2] [--baud B] [--verbose] [--dspctl PATH]
//
// It runs the window in-process, so it needs a display (xvfb-run); scripts/soak.sh builds and runs it.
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
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/alert.h"
#include "app/coefficients_page.h"
#include "app/connection_page.h"
#include "app/filling_page.h"
#include "app/interface_state.h"
#include "app/main_form.h"
#include "ports/port.h"
#include "protocol/calibration.h"
#include "settings/journal.h"
#include "settings/write_intent.h"
#include "sim/sim.h"
#include "support/tick.h"
#include "tests/journal_csv_support.h"
#include "window_bench_support.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The password the window offers at start; the simulated controllers are given the same.
constexpr uint16_t kPassword = 5173;
constexpr int kNozzles = 4;
constexpr uint32_t kCommitAddress = 0x88FFFF;
// A bound on any one cycle, far beyond the sum of its time-outs: only there to turn a hang into a failure.
constexpr double kCycleBoundMs = 120000;

struct Options {
    double seconds = 60;
    uint32_t seed = 0;
    bool seeded = false;
    std::vector<int> kinds{0, 1, 2};
    int baud = 4800;
    bool verbose = false;
    std::string dspctl;  // default: ctl/dspctl beside the bench folder
};

extern "C" char** environ;

std::vector<std::string> alerts;

void RecordAlert(const char* text)
{
    alerts.emplace_back(text);
}

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

const sim::FaultKind kFaultKinds[] = {
    sim::FaultKind::NoReply, sim::FaultKind::Truncate, sim::FaultKind::BadChecksum, sim::FaultKind::WrongChannel,
    sim::FaultKind::BadBcd,  sim::FaultKind::Refuse,   sim::FaultKind::Garbage,     sim::FaultKind::Late,
    sim::FaultKind::HangUp,  sim::FaultKind::Drop,
};

struct Stats {
    unsigned cycles = 0;
    unsigned fillings = 0;
    std::map<std::string, unsigned> faultsHit;
    unsigned faultsHitTotal = 0;
    unsigned lines = 0;
    unsigned confirmed = 0;
    unsigned notConfirmed = 0;
    unsigned failed = 0;
    unsigned unknownValues = 0;
    unsigned mismatches = 0;
    unsigned unjournalled = 0;
    unsigned malformed = 0;
    unsigned kills = 0;
    unsigned killedLines = 0;
    unsigned killedChanges = 0;
    unsigned killedUnjournalled = 0;
    unsigned recordsLeft = 0;
    unsigned killedMalformed = 0;
    std::map<std::string, unsigned> alertsShown;
    double longestCycleMs = 0;
};

// RFC 4180 fields of one journal line (without its line end); an empty line is one empty field.
std::vector<std::string> Fields(const std::string& line)
{
    const std::vector<std::vector<std::string>> records = journalcsv::Records(line);
    return records.empty() ? std::vector<std::string>{""} : records.front();
}

// The journal from byte `from` on, as whole lines; `from` moves past them.
std::vector<std::string> NewLines(const fs::path& path, uintmax_t* from)
{
    std::vector<std::string> lines;
    std::string text;
    if (!journalcsv::ReadFrom(path.string(), *from, &text))
        return lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    *from += start;
    return lines;
}

class Soak {
public:
    Soak(const Options& o, const fs::path& root) : options(o), root(root), random(o.seed) {}

    // One controller of the kind for the given time.
    void Run(int kind, double ms)
    {
        StartController(kind);
        const Clock::time_point start = Clock::now();
        while (MsSince(start) < ms)
            Cycle();
        StopController();
    }

    Stats stats;

private:
    void StartController(int kind)
    {
        sim::ControllerConfig config = sim::DefaultConfig(kind);
        config.nozzles = kNozzles;
        config.password = kPassword;
        config.passwordTries = 0;
        config.baud = options.baud;
        config.turnaroundMs = 3;
        config.authoriseMs = 50;
        for (int i = 0; i < kNozzles; ++i) {
            config.nozzle[0][i].coefficient = 1.0 + 0.01 * i;
            config.nozzle[0][i].ratioB = 1.0 + 0.001 * i;
            config.nozzle[0][i].pulsesPerLitre = 250;
            config.nozzle[0][i].flowMlPerSecond = 40000;
            config.nozzle[0][i].changeCounter = static_cast<uint16_t>(100 * i);
        }
        this->kind = kind;
        simulator = std::make_unique<sim::Simulator>(config);
        if (int err = simulator->StartPty((root / "dev" / "ttyUSB0").string())) {
            std::fprintf(stderr, "soak: simulator pty: %s\n", std::strerror(err));
            std::_Exit(1);
        }
        hangUps = 0;
        TogglePort();
        if (!windowbench::PortShownOpen()) {
            std::fprintf(stderr, "soak: the simulated port did not open\n");
            std::_Exit(1);
        }
    }

    void StopController()
    {
        if (windowbench::PortShownOpen())
            TogglePort();
        windowbench::RunUntilLineIdle();
        stats.malformed += static_cast<unsigned>(simulator->MalformedCount());
        simulator->Stop();
        simulator.reset();
    }

    int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

    // A fault of a random kind on a random exchange of the cycle to come; none now and then.
    void ScriptRandomFault()
    {
        if (Uniform(0, 9) == 0)
            return;
        sim::Fault f{kFaultKinds[Uniform(0, static_cast<int>(std::size(kFaultKinds)) - 1)]};
        f.times = Uniform(1, 3);
        switch (f.kind) {
        case sim::FaultKind::Late:
            f.value = Uniform(400, 4000);
            break;
        case sim::FaultKind::Refuse:
            f.value = "[X?"[Uniform(0, 2)];
            break;
        case sim::FaultKind::Truncate:
            f.value = Uniform(0, 6);
            break;
        case sim::FaultKind::HangUp:
            f.times = 1;
            break;
        default:
            break;
        }
        if (Uniform(0, 1) == 0) {
            // One parameter address the cycle reads or writes.
            const uint32_t record = kind == 2 ? (0x10u + 2u * static_cast<uint32_t>(Uniform(0, kNozzles - 1))) << 8
                                              : (0x10u + static_cast<uint32_t>(Uniform(0, kNozzles - 1))) << 8;
            const uint32_t addresses[] = {record, record, 0x4000, 0x4001, 0x88FFFF, 0x3100, 0x3101, 0x24,
                                          kind == 2 ? 0x06u : 0x5302u, kind == 2 ? 0x03u : 0x5300u};
            f.blockAddress = addresses[Uniform(0, static_cast<int>(std::size(addresses)) - 1)];
            f.skip = Uniform(0, 2);
        } else {
            f.skip = Uniform(0, 12);
        }
        simulator->ScriptFault(f);
        scripted = f;
    }

    // Every exchange of the cycle that a fault spoilt counts; what did not hit is cleared.
    void CountFaults()
    {
        for (const sim::Exchange& e : simulator->TranscriptSince(cycleMark)) {
            if (e.fault == sim::FaultKind::None)
                continue;
            ++stats.faultsHit[sim::FaultKindName(e.fault)];
            ++stats.faultsHitTotal;
        }
        simulator->ClearFaults();
    }

    void RecoverLine()
    {
        // A hung-up pseudo-terminal is a new one now: "Close Port", "Open Port", as the operator would.
        if (simulator->HangUps() == hangUps)
            return;
        hangUps = simulator->HangUps();
        if (windowbench::PortShownOpen())
            TogglePort();
        TogglePort();
        windowbench::RunUntilLineIdle();
    }

    void Filling(int nozzle)
    {
        ++stats.fillings;
        LoadButtonPressed(nozzle);
        windowbench::RunUntilLineIdle();
        const Clock::time_point start = Clock::now();
        while (MainForm->Rows.ActiveNozzle != 0 && MsSince(start) < 5000) {
            const char* label = MainForm->LoadButtons[nozzle]->label();
            if (label != nullptr && std::strncmp(label, "fin", 3) == 0)
                break;
            Fl::wait(0.01);
        }
        if (MainForm->Rows.ActiveNozzle != 0)
            LoadButtonPressed(nozzle);
        windowbench::RunUntilLineIdle();
        const Clock::time_point reset = Clock::now();
        while (MainForm->Rows.ActiveNozzle != 0 && MsSince(reset) < 3000)
            Fl::wait(0.01);
        if (MainForm->Rows.ActiveNozzle != 0)
            StopFillingProgress();
        windowbench::RunUntilLineIdle();
    }

    std::vector<uint64_t> Coefficients()
    {
        return simulator->WithController([](sim::Controller& c) {
            std::vector<uint64_t> all;
            for (int i = 0; i < kNozzles; ++i)
                all.push_back(c.CoefficientRaw(0, i));
            return all;
        });
    }

    bool CommitDropped()
    {
        for (const sim::Exchange& e : simulator->TranscriptSince(cycleMark))
            if (e.blockAddress == kCommitAddress && e.fault == sim::FaultKind::Drop)
                return true;
        return false;
    }

    unsigned Commits()
    {
        return simulator->WithController([](sim::Controller& c) { return c.commits; });
    }

    // committed: the controller carried out a commit during the write; a line may say "confirmed" only then.
    void CheckJournal(const std::vector<uint64_t>& before, bool committed, uintmax_t* offset)
    {
        const std::vector<uint64_t> after = Coefficients();
        std::vector<bool> journalled(kNozzles, false);
        for (const std::string& line : NewLines(root / "work" / kJournalFileName, offset)) {
            if (line == kJournalHeader)
                continue;
            const std::vector<std::string> f = Fields(line);
            ++stats.lines;
            if (f.size() != 12) {
                Mismatch("a journal line without its twelve fields: " + line);
                continue;
            }
            const int nozzle = std::atoi(f[5].c_str()) - 1;
            if (nozzle < 0 || nozzle >= kNozzles || f[3] != std::to_string(kind)) {
                Mismatch("a journal line for no nozzle of this controller: " + line);
                continue;
            }
            journalled[nozzle] = true;
            const std::string& result = f[11];
            if (result == "confirmed" && !committed)
                Mismatch("a confirmed line for a write the controller never committed: " + line);
            if (result == "confirmed")
                ++stats.confirmed;
            else if (result == "not confirmed")
                ++stats.notConfirmed;
            else if (result == "failed")
                ++stats.failed;
            else
                Mismatch("a journal line with an unknown result: " + line);
            if (f[7].empty() || f[9].empty()) {
                ++stats.unknownValues;
                if (result == "confirmed")
                    Mismatch("a confirmed line that does not say what the controller holds: " + line);
                continue;
            }
            const uint64_t held = after[nozzle];
            const unsigned counter =
                simulator->WithController([&](sim::Controller& c) { return c.ChangeCounter(0, nozzle); });
            if (f[7] != CoefficientText(held) || f[9] != std::to_string(counter))
                Mismatch("the journal says " + f[7] + " / " + f[9] + ", the controller holds " + CoefficientText(held) +
                         " / " + std::to_string(counter) + ": " + line);
        }
        for (int i = 0; i < kNozzles; ++i) {
            if (after[i] != before[i] && !journalled[i]) {
                Report("nozzle " + std::to_string(i + 1) + " changed from " + CoefficientText(before[i]) + " to " +
                       CoefficientText(after[i]) + " without a journal line");
                ++stats.unjournalled;
            }
        }
    }

    void Mismatch(const std::string& what)
    {
        ++stats.mismatches;
        Report(what);
    }

    void Report(const std::string& what)
    {
        if (reported++ < 20)
            std::printf("  cycle %u, kind %d: %s\n", stats.cycles, kind, what.c_str());
    }

    void Cycle()
    {
        const Clock::time_point start = Clock::now();
        ++stats.cycles;
        alerts.clear();
        RecoverLine();
        cycleMark = simulator->ExchangeCount();
        scripted = sim::Fault();
        ScriptRandomFault();

        ReadSettings();
        windowbench::RunUntilLineIdle();
        RecoverLine();
        int filled = -1;
        if (Uniform(0, 3) == 0) {
            filled = Uniform(0, kNozzles - 1);
            Filling(filled);
            RecoverLine();
        }

        // Values that keep the coefficients near where they started: a few per cent either way.
        for (int i = 0; i < kNozzles; ++i) {
            if (Uniform(0, 2) == 0)
                continue;
            char text[32];
            if (i == filled && MainForm->Rows.MeasuredVolume[i] > 0)
                std::snprintf(text, sizeof text, "...");
            else
                std::snprintf(text, sizeof text, "%.3f", 9.7 + 0.001 * Uniform(0, 600));
            MainForm->CoefficientInputs[i]->value(text);
            MainForm->CoefficientInputs[i]->do_callback();
        }
        const std::vector<uint64_t> before = Coefficients();
        const unsigned commitsBefore = Commits();
        WriteParameters();
        windowbench::RunUntilLineIdle();
        // A commit acknowledged but dropped (the controller says it took it, and did not) is beyond what any
        // master can see; every other confirmed line needs a commit the controller carried out.
        CheckJournal(before, Commits() != commitsBefore || CommitDropped(), &journalOffset);
        CountFaults();
        RecoverLine();

        for (const std::string& a : alerts)
            ++stats.alertsShown[a.substr(0, a.find('\n'))];
        const double ms = MsSince(start);
        stats.longestCycleMs = std::max(stats.longestCycleMs, ms);
        if (ms > kCycleBoundMs) {
            std::fprintf(stderr, "soak: a cycle took %.0f ms\n", ms);
            std::_Exit(1);
        }
        if (options.verbose)
            std::printf("cycle %u kind %d: %.0f ms, fault %s, %zu alerts\n", stats.cycles, kind, ms,
                        sim::FaultKindName(scripted.kind), alerts.size());
    }

    const Options& options;
    fs::path root;
    std::mt19937 random;
    std::unique_ptr<sim::Simulator> simulator;
    int kind = 1;
    unsigned hangUps = 0;
    uint64_t cycleMark = 0;
    sim::Fault scripted;
    uintmax_t journalOffset = 0;
    unsigned reported = 0;
};

// dspctl in dir with args, DSPCAL_DEV_DIR=dev; its output goes nowhere. The child's pid.
pid_t SpawnDspctl(const std::string& program, const fs::path& dir, const fs::path& dev, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"DSPCAL_DEV_DIR=" + dev.string()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DSPCAL_DEV_DIR=", 15) != 0)
            env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// dspctl write killed at random moments, each followed by dspctl ports in the same folder, which settles it:
// every coefficient the controller changed must then have its journal line, and no record may be left.
class KillSoak {
public:
    KillSoak(const Options& o, const fs::path& root, Stats& stats)
        : options(o), dir(root / "killed"), dev(root / "killed-dev"), stats(stats), random(o.seed + 1)
    {
        fs::create_directories(dir);
        fs::create_directories(dev);
    }

    void Run(int kind, double ms)
    {
        sim::ControllerConfig config = sim::DefaultConfig(kind);
        config.nozzles = kNozzles;
        config.password = kPassword;
        config.passwordTries = 0;
        config.baud = options.baud;
        config.turnaroundMs = 3;
        sim::Simulator simulator(config);
        if (int err = simulator.StartPty((dev / "ttyUSB0").string())) {
            std::fprintf(stderr, "soak: simulator pty: %s\n", std::strerror(err));
            std::_Exit(1);
        }
        const Clock::time_point start = Clock::now();
        while (MsSince(start) < ms)
            Cycle(simulator, kind);
        // A write killed in the middle of a frame leaves it cut off: counted apart from the window's.
        stats.killedMalformed += static_cast<unsigned>(simulator.MalformedCount());
    }

private:
    std::vector<uint64_t> Coefficients(sim::Simulator& simulator)
    {
        std::vector<uint64_t> c(kNozzles);
        for (int i = 0; i < kNozzles; ++i)
            c[i] = simulator.WithController([&](sim::Controller& k) { return k.CoefficientRaw(0, i); });
        return c;
    }

    void Cycle(sim::Simulator& simulator, int kind)
    {
        const std::vector<uint64_t> before = Coefficients(simulator);
        const int nozzle = std::uniform_int_distribution<int>(1, kNozzles)(random);
        char value[32];
        std::snprintf(value, sizeof value, "%.3f", 9.7 + 0.001 * std::uniform_int_distribution<int>(0, 600)(random));
        // A kind 2 write ends with a read two seconds after its commit: its moments reach further.
        const int killAfterMs = std::uniform_int_distribution<int>(0, kind == 2 ? 4500 : 2500)(random);
        const pid_t writer =
            SpawnDspctl(options.dspctl, dir, dev, {"write", "--nozzle", std::to_string(nozzle), "--value", value});
        int status = 0;
        const Clock::time_point start = Clock::now();
        bool ended = false;
        while (!ended && MsSince(start) < killAfterMs) {
            ended = waitpid(writer, &status, WNOHANG) == writer;
            if (!ended)
                usleep(1000);
        }
        if (!ended) {
            kill(writer, SIGKILL);
            waitpid(writer, &status, 0);
            ++stats.kills;
        }
        const pid_t next = SpawnDspctl(options.dspctl, dir, dev, {"ports"});
        waitpid(next, &status, 0);

        const std::vector<uint64_t> after = Coefficients(simulator);
        std::vector<bool> journalled(kNozzles, false);
        for (const std::string& line : NewLines(dir / kJournalFileName, &offset)) {
            const std::vector<std::string> f = Fields(line);
            if (line == kJournalHeader || f.size() != 12)
                continue;
            ++stats.killedLines;
            const int i = std::atoi(f[5].c_str()) - 1;
            if (i >= 0 && i < kNozzles)
                journalled[i] = true;
        }
        for (int i = 0; i < kNozzles; ++i) {
            if (after[i] == before[i])
                continue;
            ++stats.killedChanges;
            if (!journalled[i]) {
                ++stats.killedUnjournalled;
                std::printf("  killed write, kind %d: nozzle %d changed from %s to %s without a journal line\n", kind,
                            i + 1, CoefficientText(before[i]).c_str(), CoefficientText(after[i]).c_str());
            }
        }
        if (fs::exists(dir / kWriteIntentFileName)) {
            ++stats.recordsLeft;
            std::printf("  killed write, kind %d: the record of the write is still there\n", kind);
            fs::remove(dir / kWriteIntentFileName);
        }
    }

    const Options& options;
    fs::path dir;
    fs::path dev;
    Stats& stats;
    std::mt19937 random;
    uintmax_t offset = 0;
};

Options ParseOptions(int argc, char** argv)
{
    Options o;
    windowbench::OptionReader options("[--seconds S] [--seed N] [--kinds 0,1,2] [--baud B] [--verbose]");
    options.Real("--seconds", &o.seconds, 1.0);
    options.Value("--seed", [&](const char* text) {
        o.seed = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
        o.seeded = true;
    });
    options.Value("--kinds", [&](const char* text) {
        o.kinds.clear();
        for (const char* p = text; *p != '\0'; ++p) {
            if (*p >= '0' && *p <= '2')
                o.kinds.push_back(*p - '0');
        }
        if (o.kinds.empty())
            o.kinds = {1};
    });
    options.Int("--baud", &o.baud, 0);
    options.Flag("--verbose", &o.verbose);
    options.Value("--dspctl", [&](const char* text) { o.dspctl = text; });
    options.Read(argc, argv);
    if (o.dspctl.empty())
        o.dspctl = (fs::absolute(argv[0]).parent_path().parent_path() / "ctl" / "dspctl").string();
    if (!o.seeded)
        o.seed = std::random_device()();
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = ParseOptions(argc, argv);

    // A device folder holding only the simulated port, and a working folder for port.out and the journal.
    char pattern[] = "/tmp/dspcal-soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path root = pattern;
    fs::create_directories(root / "dev");
    fs::create_directories(root / "work");
    fs::current_path(root / "work");
    setenv("DSPCAL_DEV_DIR", (root / "dev").c_str(), 1);
    SetAlertSink(RecordAlert);

    TickStart();
    // The simulated port must exist when the window discovers the ports: a first controller is linked now.
    sim::Simulator placeholder(sim::DefaultConfig(1));
    placeholder.StartPty((root / "dev" / "ttyUSB0").string());
    windowbench::StartWindow();
    placeholder.Stop();

    std::printf("dspcal soak: %.0f s, seed %u, kinds", options.seconds, options.seed);
    for (int k : options.kinds)
        std::printf(" %d", k);
    std::printf(", %d nozzles, %d baud; faults of every kind at random\n", kNozzles, options.baud);
    std::fflush(stdout);

    Soak soak(options, root);
    const double share = options.seconds * 1000.0 / static_cast<double>(options.kinds.size());
    for (int kind : options.kinds)
        soak.Run(kind, share);
    KillSoak killed(options, root, soak.stats);
    for (int kind : options.kinds)
        killed.Run(kind, share);

    const Stats& s = soak.stats;
    std::printf("cycles                          %u (test fillings %u; longest cycle %.1f s)\n", s.cycles, s.fillings,
                s.longestCycleMs / 1000);
    std::printf("faults injected                 %u:", s.faultsHitTotal);
    for (const auto& [name, count] : s.faultsHit)
        std::printf(" %s %u,", name.c_str(), count);
    std::printf("\n");
    std::printf("journal lines                   %u\n", s.lines);
    std::printf("  writes confirmed              %u\n", s.confirmed);
    std::printf("  writes not confirmed          %u\n", s.notConfirmed);
    std::printf("  writes reported as failed     %u\n", s.failed);
    std::printf("  lines that leave what the controller holds open   %u\n", s.unknownValues);
    std::printf("mismatches journal / memory     %u\n", s.mismatches);
    std::printf("coefficients changed unjournalled  %u\n", s.unjournalled);
    std::printf("malformed frames from the tool  %u\n", s.malformed);
    std::printf("dspctl write killed (-9)        %u (journal lines after them %u, coefficients changed %u)\n",
                s.kills, s.killedLines, s.killedChanges);
    std::printf("  changed without a journal line  %u\n", s.killedUnjournalled);
    std::printf("  records of a write left         %u\n", s.recordsLeft);
    std::printf("  frames cut off by the kill      %u\n", s.killedMalformed);
    std::printf("alerts shown:\n");
    for (const auto& [text, count] : s.alertsShown)
        std::printf("  %5u  %s\n", count, text.c_str());

    PortSystemStop();
    TickStop();
    fs::current_path("/");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    std::fflush(stdout);
    const bool clean = s.mismatches == 0 && s.unjournalled == 0 && s.malformed == 0 && s.killedUnjournalled == 0 &&
                       s.recordsLeft == 0;
    // Not exit(): the window's toolkit state is left to the process's end, as the program does.
    std::_Exit(clean ? 0 : 1);
}
