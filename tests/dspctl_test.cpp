// The dspctl program against the simulator on a pseudo-terminal: the frames it sends (the window's own), what
// it prints, and the exit code of each way it can fail.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim.h"
#include "window_test_support.h"

extern char** environ;

namespace {

using namespace windowtest;

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<Expected> Joined(std::vector<Expected> a, const std::vector<Expected>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Each case has a folder of its own (cases of this unit run in parallel in one working directory): the
// device folder dspctl discovers its port in, and its working directory, where the journal goes.
class DspctlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::absolute(std::string("case-") + info->name()).string();
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/dev");
    }

    void Serve(const sim::ControllerConfig& config)
    {
        simulator = std::make_unique<sim::Simulator>(config);
        ASSERT_EQ(simulator->StartPty(dir + "/dev/ttyUSB0"), 0);
    }

    static std::string Program()
    {
        const char* binary = std::getenv("DSPCAL_BINARY_DIR");
        return std::string(binary ? binary : ".") + "/ctl/dspctl";
    }

    pid_t Spawn(std::vector<std::string> args)
    {
        args.insert(args.begin(), Program());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = {"DSPCAL_DEV_DIR=" + dir + "/dev"};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("DSPCAL_DEV_DIR=", 0) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    Outcome Finish(pid_t pid)
    {
        Outcome o;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.out = ReadFile(dir + "/out.txt");
        o.err = ReadFile(dir + "/err.txt");
        return o;
    }

    Outcome Run(const std::vector<std::string>& args) { return Finish(Spawn(args)); }

    template <typename F>
    auto WithController(F&& f)
    {
        return simulator->WithController(std::forward<F>(f));
    }

    std::string dir;
    std::unique_ptr<sim::Simulator> simulator;
};

TEST_F(DspctlTest, PortsListsTheDiscoveredPortsAndUsageErrorsExitOne)
{
    Serve(Controller(1));
    const Outcome ports = Run({"ports"});
    EXPECT_EQ(ports.code, 0) << ports.err;
    EXPECT_EQ(ports.out.substr(0, ports.out.find('\n') + 1), "ttyUSB0\n");

    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"frobnicate"},
        {"read", "--bogus"},
        {"write", "--value", "10.5"},
        {"write", "--nozzle", "1"},
        {"write", "--nozzle", "1", "--value", "10", "--filling-ml", "10000"},
        {"write", "--nozzle", "9", "--value", "10"},
        {"fill"},
        {"scan", "--from", "20", "--to", "10"},
    };
    for (const auto& args : wrong) {
        const Outcome o = Run(args);
        EXPECT_EQ(o.code, 1) << (args.empty() ? "(none)" : args[0]) << ": " << o.err;
        EXPECT_NE(o.err.find("dspctl: "), std::string::npos);
    }
    EXPECT_EQ(simulator->ExchangeCount(), 0u) << "nothing goes on the wire for wrong usage";
    const Outcome help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("120 ms"), std::string::npos) << "the scan's per-address time-out is stated";
}

TEST_F(DspctlTest, ReadSendsTheWindowsFramesAndPrintsEveryKind)
{
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Serve(Controller(kind, 3));
        const Outcome text = Run({"read"});
        ASSERT_EQ(text.code, 0) << text.err;
        ExpectTranscript(simulator->Transcript(), FullRead(kind, 3));
        EXPECT_NE(text.out.find("kind: " + std::to_string(kind) + "\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("nozzles: 3\n"), std::string::npos) << text.out;

        simulator->ClearTranscript();
        const Outcome json = Run({"read", "--json", "--trace", "trace.txt"});
        ASSERT_EQ(json.code, 0) << json.err;
        ExpectTranscript(simulator->Transcript(), FullRead(kind, 3));
        const uint64_t raw = WithController([](sim::Controller& c) { return c.CoefficientRaw(0, 1); });
        char coefficient[64];
        std::snprintf(coefficient, sizeof coefficient, "{\"nozzle\":2,\"read\":true,\"coefficient\":%f",
                      static_cast<double>(raw) / 4294967296.0);
        EXPECT_NE(json.out.find(coefficient), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"kind\":" + std::to_string(kind) + ","), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"common_counter\":27,"), std::string::npos) << json.out;
        EXPECT_NE(json.out.find("\"password_asked\":true}"), std::string::npos) << json.out;
        EXPECT_EQ(json.out.back(), '\n');
        // The trace names the frames of the read: its first is the identification byte's select.
        const std::string trace = ReadFile(dir + "/trace.txt");
        EXPECT_NE(trace.find(" -> 60 01 4A 6C  select 0x01 command 0x4A: read block ch2\n"), std::string::npos) << trace;
        EXPECT_NE(trace.find(" -> " + sim::HexBytes(Read(1, 0, 0x3100, 1).raw).substr(12) + "  read 0x003100 ch0 len 1\n"),
                  std::string::npos)
            << trace;
        std::filesystem::remove(dir + "/trace.txt");
        if (kind == 2) {
            EXPECT_NE(json.out.find("\"identification\":\"HIA-2.07\""), std::string::npos) << json.out;
        }
        simulator.reset();
    }
}

TEST_F(DspctlTest, WriteSendsWhatTheWindowsWriteSendsAndJournalsIt)
{
    sim::ControllerConfig config = Controller(1);
    config.password = 5173;
    config.nozzle[0][0].coefficient = 1.0;
    config.nozzle[0][0].ratioB = 1.25;
    Serve(config);
    const Bytes next = simulator->ReadMemory(0, 0x1100, 1);

    const Outcome o = Run({"write", "--nozzle", "1", "--value", "10.5"});
    ASSERT_EQ(o.code, 0) << o.err;
    // 10.5 raises A by 5 % and B keeps its ratio, as the window's table of cases has it.
    EXPECT_EQ(WithController([](sim::Controller& c) { return c.CoefficientRaw(0, 0); }), 4509715661ull);
    const Bytes record = simulator->ReadMemory(0, 0x1000, 19);
    ExpectTranscript(simulator->Transcript(),
                     Joined(FullRead(1, 4), {
                                                Write(1, 0, 0x5302, {51, 73}),
                                                Write(1, 0, 0x1000, Concat(record, next)),
                                                Write(1, 0, 0x4001, Concat({28, 0}, TodayBytes())),
                                                Write(1, 0, 0x88FFFF, {'U'}),
                                                Read(1, 0, 0x1000, 19),
                                                Read(1, 0, 0x4000, 6),
                                            }));
    const auto rows = JournalRows(dir + "/dspcal-journal.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][kJournalNozzle], "1");
    EXPECT_EQ(rows[1][kJournalPort], "ttyUSB0");
    EXPECT_EQ(rows[1][kJournalResult], "confirmed");

    // "..." after a test filling that showed 9 500 ml: the value 100 000 / 9 500 on a kind 2 controller,
    // sent as the window sends it.
    sim::ControllerConfig k2 = Controller(2);
    k2.password = 5173;
    simulator.reset();
    Serve(k2);
    const Outcome measured = Run({"write", "--nozzle", "2", "--filling-ml", "9500"});
    ASSERT_EQ(measured.code, 0) << measured.err;
    const auto t = simulator->Transcript();
    const size_t read = FullRead(2, 4).size();
    ASSERT_GT(t.size(), read + 2);
    const int32_t thousandths = 10526;  // floor(100000 / 9500 x 1000 + 0.5)
    const Bytes command = Concat({2, static_cast<uint8_t>(thousandths & 0xFF), static_cast<uint8_t>(thousandths >> 8)},
                                 TodayBytes());
    EXPECT_EQ(sim::HexBytes(t[read].raw), sim::HexBytes(Write(1, 2, 0x03, {0x35, 0x14}).raw));
    EXPECT_EQ(sim::HexBytes(t[read + 1].raw), sim::HexBytes(Write(1, 2, 0x06, command).raw));
    EXPECT_EQ(sim::HexBytes(t[read + 2].raw), sim::HexBytes(Write(1, 0, 0x88FFFF, {'U'}).raw));
    // Two seconds later the whole read again is the read-back.
    ExpectTranscript(std::vector<sim::Exchange>(t.begin() + static_cast<long>(read) + 3, t.end()), FullRead(2, 4));
}

TEST_F(DspctlTest, EachFailureHasItsExitCodeAndSaysWhy)
{
    struct Case {
        const char* name;
        std::function<void(sim::ControllerConfig&)> configure;
        std::function<void(sim::Simulator&)> fault;
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"no controller at the address", nullptr, nullptr, {"read", "--address", "9"}, 2, "No connection"},
        {"the port is not there", nullptr, nullptr, {"read", "--port", "ttyUSB7"}, 2, "ttyUSB7"},
        {"wrong password", nullptr, nullptr, {"write", "--nozzle", "1", "--value", "10.5"}, 3, "Wrong password"},
        {"settings key off", [](sim::ControllerConfig& c) { c.password = 5173; c.settingsKey = false; }, nullptr,
         {"write", "--nozzle", "1", "--value", "10.5"}, 3, "key"},
        {"value outside 5 to 20", [](sim::ControllerConfig& c) { c.password = 5173; }, nullptr,
         {"write", "--nozzle", "1", "--value", "25"}, 1, "outside 5 to 20"},
        {"the record write unanswered", [](sim::ControllerConfig& c) { c.password = 5173; },
         [](sim::Simulator& s) {
             sim::Fault f;
             f.kind = sim::FaultKind::NoReply;
             f.blockAddress = 0x1000;
             f.on = sim::Mask(sim::ExchangeType::BlockWrite);
             s.ScriptFault(f);
         },
         {"write", "--nozzle", "1", "--value", "10.5"}, 2, "Check connection"},
        {"written but not confirmed", [](sim::ControllerConfig& c) { c.password = 5173; },
         [](sim::Simulator& s) {
             sim::Fault f;
             f.kind = sim::FaultKind::Drop;
             f.blockAddress = 0x1000;
             s.ScriptFault(f);
         },
         {"write", "--nozzle", "1", "--value", "10.5"}, 4, "did not confirm"},
        {"diagnostics of a kind 1 controller", nullptr, nullptr, {"diag"}, 3, "no CNG diagnostics"},
        {"scan where nothing answers", nullptr, nullptr, {"scan", "--from", "5", "--to", "7"}, 2, "no address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = Controller(1);
        if (c.configure)
            c.configure(config);
        Serve(config);
        if (c.fault)
            c.fault(*simulator);
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, c.code) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(simulator->MalformedCount(), 0u);
        simulator.reset();
    }
}

TEST_F(DspctlTest, DiagAndScanReportWhatTheControllerAnswers)
{
    sim::ControllerConfig config = Controller(2);
    config.answerBroadcast = false;
    Serve(config);
    const Outcome diag = Run({"diag"});
    ASSERT_EQ(diag.code, 0) << diag.err;
    EXPECT_NE(diag.out.find("pressure  200.5"), std::string::npos) << diag.out;
    EXPECT_EQ(simulator->Transcript().back().type, sim::ExchangeType::BlockRead);
    EXPECT_EQ(sim::HexBytes(simulator->Transcript().back().raw), sim::HexBytes(Read(1, 2, 0x29, 24).raw));

    simulator->ClearTranscript();
    const Outcome scan = Run({"scan", "--from", "1", "--to", "3"});
    ASSERT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(scan.out, "01 kind 2\n");
    ExpectTranscript(simulator->Transcript(), {Read(1, 2, 0x24, 1), Read(2, 2, 0x24, 1), Read(3, 2, 0x24, 1)});
}

TEST_F(DspctlTest, FillFollowsTheFillingAndCtrlCStopsIt)
{
    Serve(Controller(1));
    const Outcome done = Run({"fill", "--nozzle", "1"});
    ASSERT_EQ(done.code, 0) << done.err;
    const auto t = simulator->Transcript();
    ASSERT_GE(t.size(), 4u);
    ExpectTranscript(std::vector<sim::Exchange>(t.begin(), t.begin() + 4),
                     {Poll(1, 1), TakeRemote(1, 1), Poll(1, 1), Start(1, 1, 10000)});
    for (size_t i = 4; i < t.size(); ++i)
        EXPECT_EQ(sim::HexBytes(t[i].raw), sim::HexBytes(Poll(1, 1).raw));
    // Not a terminal: plain lines, the last the final volume.
    const std::string last = done.out.substr(done.out.rfind('\n', done.out.size() - 2) + 1);
    EXPECT_EQ(last, "fin 10.00 l\n") << done.out;
    EXPECT_EQ(done.out.find('\r'), std::string::npos);

    // A slow filling interrupted: the stop goes out before dspctl ends.
    sim::ControllerConfig slow = Controller(1);
    slow.nozzle[0][1].flowMlPerSecond = 100;
    simulator.reset();
    Serve(slow);
    const pid_t pid = Spawn({"fill", "--nozzle", "2"});
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1000 && ReadFile(dir + "/out.txt").find("vol.") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGINT);
    const Outcome stopped = Finish(pid);
    EXPECT_EQ(stopped.code, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("the filling was stopped"), std::string::npos) << stopped.err;
    const auto s = simulator->Transcript();
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(sim::HexBytes(s.back().raw), sim::HexBytes(Stop(1, 2).raw));
    EXPECT_NE(simulator->NozzleState(0, 1).phase, 0x30) << "the controller is no longer delivering";
}

}  // namespace
