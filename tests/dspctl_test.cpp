// The dspctl program against the simulator on a pseudo-terminal: the frames it sends (the window's own), what
// it prints, and the exit code of each way it can fail.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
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

#include "dspctl_test_support.h"
#include "port_test_support.h"
#include "sim/sim.h"
#include "window_test_support.h"

namespace {

using namespace windowtest;
using namespace dspctltest;

std::vector<Expected> Joined(std::vector<Expected> a, const std::vector<Expected>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What fill reads before anything else, to know the nozzle count: the kind byte (and the status of a kind 2),
// the main settings' length and block; no identification text.
std::vector<Expected> FillHead(int kind)
{
    std::vector<Expected> head = {Read(1, 2, 0x24, 1)};
    if (kind == 2)
        head.push_back(StatusRequest(1));
    const int settingsLength[] = {16, 32, 40};
    head.push_back(Read(1, 0, 0x3100, 1));
    head.push_back(Read(1, 0, 0x3101, settingsLength[kind]));
    return head;
}

// The first n exchanges of a transcript (all of it when it is shorter).
std::vector<sim::Exchange> Head(const std::vector<sim::Exchange>& t, size_t n)
{
    return std::vector<sim::Exchange>(t.begin(), t.begin() + static_cast<long>(std::min(n, t.size())));
}

class DspctlTest : public DspctlCase {
protected:
    template <typename F>
    auto WithController(F&& f)
    {
        return simulator->WithController(std::forward<F>(f));
    }
};

TEST_F(DspctlTest, PortsListsTheDiscoveredPortsAndUsageErrorsExitOne)
{
    Serve(SimulatedController(1));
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
        {"fill", "--nozzle", "1", "--stall-seconds", "0"},
        {"fill", "--nozzle", "1", "--stall-seconds", "1.5"},
        {"read", "--stall-seconds", "5"},
        {"--help", "--json"},
        {"--json", "--version"},
        {"read", "--user-folder", "--folder", "."},
        {"--folder", ".", "ports", "--user-folder"},
        {"read", "--folder"},
        {"read", "--folder", ""},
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
        Serve(SimulatedController(kind, 3));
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
    sim::ControllerConfig config = SimulatedController(1);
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
    // The record before the change goes once the journal has the line.
    EXPECT_FALSE(std::filesystem::exists(dir + "/dspcal-write-intent.csv"));

    // "..." after a test filling that showed 9 500 ml: the value 100 000 / 9 500 on a kind 2 controller,
    // sent as the window sends it.
    sim::ControllerConfig k2 = SimulatedController(2);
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
        sim::ControllerConfig config = SimulatedController(1);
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
    sim::ControllerConfig config = SimulatedController(2);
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
    Serve(SimulatedController(1));
    const Outcome done = Run({"fill", "--nozzle", "1"});
    ASSERT_EQ(done.code, 0) << done.err;
    const auto t = simulator->Transcript();
    const std::vector<Expected> start =
        Joined(FillHead(1), {Poll(1, 1), TakeRemote(1, 1), Poll(1, 1), Start(1, 1, 10000)});
    ASSERT_GE(t.size(), start.size());
    ExpectTranscript(Head(t, start.size()), start);
    for (size_t i = start.size(); i < t.size(); ++i)
        EXPECT_EQ(sim::HexBytes(t[i].raw), sim::HexBytes(Poll(1, 1).raw));
    // Not a terminal: plain lines, the last the final volume.
    const std::string last = done.out.substr(done.out.rfind('\n', done.out.size() - 2) + 1);
    EXPECT_EQ(last, "fin 10.00 l\n") << done.out;
    EXPECT_EQ(done.out.find('\r'), std::string::npos);

    // A slow filling interrupted: the stop goes out before dspctl ends, for Ctrl+C as for the end of the
    // session (a kill, a closed terminal or SSH connection).
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        sim::ControllerConfig slow = SimulatedController(1);
        slow.nozzle[0][1].flowMlPerSecond = 100;
        simulator.reset();
        Serve(slow);
        const pid_t pid = Spawn({"fill", "--nozzle", "2"});
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 1000 && ReadFile(dir + "/out.txt").find("vol.") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        kill(pid, signal);
        const Outcome stopped = Finish(pid);
        EXPECT_EQ(stopped.code, 130) << stopped.err;
        EXPECT_NE(stopped.err.find("the filling was stopped"), std::string::npos) << stopped.err;
        const auto s = simulator->Transcript();
        ASSERT_FALSE(s.empty());
        EXPECT_EQ(sim::HexBytes(s.back().raw), sim::HexBytes(Stop(1, 2).raw));
        EXPECT_NE(simulator->NozzleState(0, 1).phase, 0x30) << "the controller is no longer delivering";
    }
}

TEST_F(DspctlTest, FillStopsADeliveryWhoseVolumeStandsStill)
{
    // From the start: the nozzle reports a delivery whose volume never leaves 0.
    sim::ControllerConfig still = SimulatedController(1);
    still.nozzle[0][0].flowMlPerSecond = 0;
    Serve(still);
    const Outcome stalled = Run({"fill", "--nozzle", "1", "--stall-seconds", "1"});
    EXPECT_EQ(stalled.code, 2) << stalled.err;
    EXPECT_NE(stalled.err.find("has stayed at 0.00 l for 1 s"), std::string::npos) << stalled.err;
    EXPECT_NE(stalled.err.find("the filling was stopped"), std::string::npos) << stalled.err;
    const auto t = simulator->Transcript();
    const std::vector<Expected> start =
        Joined(FillHead(1), {Poll(1, 1), TakeRemote(1, 1), Poll(1, 1), Start(1, 1, 10000)});
    ASSERT_GT(t.size(), start.size() + 1);
    ExpectTranscript(Head(t, start.size()), start);
    for (size_t i = start.size(); i + 1 < t.size(); ++i)
        EXPECT_EQ(sim::HexBytes(t[i].raw), sim::HexBytes(Poll(1, 1).raw));
    EXPECT_EQ(sim::HexBytes(t.back().raw), sim::HexBytes(Stop(1, 1).raw));
    EXPECT_EQ(simulator->NozzleState(0, 0).phase, sim::kPhaseStopped);

    // A meter that stops counting half-way: the volume rises, then stands; the stop comes at that volume.
    sim::ControllerConfig slow = SimulatedController(1);
    slow.nozzle[0][2].flowMlPerSecond = 1000;
    simulator.reset();
    Serve(slow);
    const pid_t pid = Spawn({"fill", "--nozzle", "3", "--stall-seconds", "1", "--json"});
    ASSERT_GT(pid, 0);
    uint32_t frozen = 0;
    for (int i = 0; i < 1000 && frozen == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frozen = WithController([](sim::Controller& c) -> uint32_t {
            sim::Nozzle* n = c.NozzleAt(0, 2);
            if (n->phase != sim::kPhaseFilling || n->volumeMl < 300)
                return 0;
            const uint32_t volume = n->volumeMl - n->volumeMl % 10;
            n->flowMlPerSecond = 0;
            c.SetNozzle(0, 2, sim::kPhaseFilling, volume, n->doseMl, sim::ClockMs());
            return volume;
        });
    }
    ASSERT_NE(frozen, 0u);
    const Outcome half = Finish(pid);
    EXPECT_EQ(half.code, 2) << half.err;
    EXPECT_EQ(half.out, "{\"nozzle\":3,\"dose_ml\":10000,\"result\":\"stalled\",\"volume_ml\":" +
                            std::to_string(frozen) + ",\"stop_acknowledged\":true}\n");
    const auto h = simulator->Transcript();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(sim::HexBytes(h.back().raw), sim::HexBytes(Stop(1, 3).raw));
    EXPECT_EQ(simulator->NozzleState(0, 2).phase, sim::kPhaseStopped);
    EXPECT_EQ(simulator->MalformedCount(), 0u);
}

// Replies that stop while commands still arrive: the controller goes on delivering what it last heard. After
// the five seconds of silence the stop goes out before dspctl gives the filling up, and the controller stops.
TEST_F(DspctlTest, FillStopsAFillingWhoseRepliesStop)
{
    struct Case {
        const char* name;
        sim::Fault fault;
        const char* acknowledged;  // what the JSON result says of the stop
    };
    sim::Fault pollsUnheard{sim::FaultKind::NoReply};
    pollsUnheard.on = sim::Mask(sim::ExchangeType::PollOne);
    pollsUnheard.times = -1;
    // Every reply comes after the master has stopped waiting for it, the stop's own acknowledgement too.
    sim::Fault repliesLate{sim::FaultKind::Late, 1500};
    repliesLate.times = -1;
    const Case cases[] = {
        {"the polls unheard", pollsUnheard, "true"},
        {"every reply too late", repliesLate, "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig slow = SimulatedController(1);
        slow.nozzle[0][0].flowMlPerSecond = 200;
        Serve(slow);
        const pid_t pid = Spawn({"fill", "--nozzle", "1", "--json"});
        ASSERT_GT(pid, 0);
        for (int k = 0; k < 1000 && simulator->NozzleState(0, 0).volumeMl < 300; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(simulator->NozzleState(0, 0).phase, sim::kPhaseFilling);
        const uint64_t mark = simulator->ExchangeCount();
        simulator->ScriptFault(c.fault);
        const Outcome o = Finish(pid);
        EXPECT_EQ(o.code, 2) << o.err;
        EXPECT_NE(o.err.find("the nozzle stopped answering"), std::string::npos) << o.err;
        EXPECT_EQ(o.out.rfind("{\"nozzle\":1,\"dose_ml\":10000,\"result\":\"no_answer\",\"volume_ml\":", 0), 0u)
            << o.out;
        EXPECT_NE(o.out.find(std::string(",\"stop_acknowledged\":") + c.acknowledged + "}\n"), std::string::npos)
            << o.out;
        // Polls through the silence, then the stop, and nothing after it.
        const auto t = simulator->TranscriptSince(mark);
        ASSERT_GE(t.size(), 2u);
        for (size_t k = 0; k + 1 < t.size(); ++k)
            EXPECT_EQ(sim::HexBytes(t[k].raw), sim::HexBytes(Poll(1, 1).raw)) << k;
        EXPECT_EQ(sim::HexBytes(t.back().raw), sim::HexBytes(Stop(1, 1).raw));
        const sim::Nozzle after = simulator->NozzleState(0, 0);
        EXPECT_EQ(after.phase, sim::kPhaseStopped) << "the controller is no longer delivering";
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(simulator->NozzleState(0, 0).volumeMl, after.volumeMl);
        const auto rows = JournalRows(dir + "/dspcal-fillings.csv");
        ASSERT_EQ(rows.size(), 2u);
        ASSERT_EQ(rows[1].size(), 9u);
        EXPECT_EQ(rows[1][8], "no answer");
        EXPECT_EQ(simulator->MalformedCount(), 0u);
        simulator.reset();
        std::filesystem::remove(dir + "/dspcal-fillings.csv");
    }
}

TEST_F(DspctlTest, FillStartsNothingOnALineThatDoesNotAnswerOrForANozzleNotThere)
{
    struct Case {
        const char* name;
        sim::Fault fault;
        std::vector<Expected> sent;  // after the head
    };
    sim::Fault remote;
    remote.kind = sim::FaultKind::NoReply;
    remote.on = sim::Mask(sim::ExchangeType::NozzleCommand);
    remote.times = -1;
    sim::Fault poll;
    poll.kind = sim::FaultKind::NoReply;
    poll.on = sim::Mask(sim::ExchangeType::PollOne);
    poll.skip = 1;
    poll.times = -1;
    const Case cases[] = {
        {"the remote-control request unanswered", remote, {Poll(1, 1), TakeRemote(1, 1)}},
        {"the poll before the start unanswered", poll, {Poll(1, 1), TakeRemote(1, 1), Poll(1, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(SimulatedController(1));
        simulator->ScriptFault(c.fault);
        const Outcome o = Run({"fill", "--nozzle", "1", "--json"});
        EXPECT_EQ(o.code, 2) << o.err;
        EXPECT_NE(o.err.find("No connection"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "") << "nothing started, no result";
        ExpectTranscript(simulator->Transcript(), Joined(FillHead(1), c.sent));
        EXPECT_EQ(simulator->NozzleState(0, 0).phase, sim::kPhaseIdle);
        simulator.reset();
    }

    // Nozzle 3 of a controller with two (kinds 1 and 2): the head is read, nothing else goes out.
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        Serve(SimulatedController(kind, 2));
        const Outcome o = Run({"fill", "--nozzle", "3"});
        EXPECT_EQ(o.code, 1) << o.err;
        EXPECT_NE(o.err.find("the controller has 2 nozzle(s); there is no nozzle 3"), std::string::npos) << o.err;
        ExpectTranscript(simulator->Transcript(), FillHead(kind));
        simulator.reset();
    }
}

// A TCP server port listens on every address: who connected is said on stderr and in the trace, and while
// one peer is served a second one is closed at once. (The read's first request goes out before any peer can
// be there; its reply time-out is the while in which the peers come.)
TEST_F(DspctlTest, ATcpServerPortSaysWhoIsOnItAndServesOneAtATime)
{
    const uint16_t tcpPort = porttest::UnusedPort();
    const pid_t pid = Spawn({"read", "--port", "TCPS_" + std::to_string(tcpPort), "--trace", "trace.txt"});
    ASSERT_GT(pid, 0);
    // Until dspctl listens, a connect is refused.
    auto connect = [&] {
        for (int k = 0; k < 5000; ++k) {
            const porttest::TestSocket s = porttest::SocketOpen();
            if (porttest::SocketConnect(s, tcpPort) == 0)
                return std::make_unique<porttest::Peer>(s);
            porttest::SocketClose(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::unique_ptr<porttest::Peer>();
    };
    auto first = connect();
    ASSERT_TRUE(first);
    auto second = connect();
    ASSERT_TRUE(second);
    EXPECT_TRUE(porttest::WaitFor([&] { return second->Ended(); })) << "the second peer is closed";
    const Outcome o = Finish(pid);
    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_NE(o.err.find("dspctl: peer " + first->Text() + " connected\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("dspctl: peer " + second->Text() + " refused: another peer is served\n"), std::string::npos)
        << o.err;
    const std::string trace = ReadFile(dir + "/trace.txt");
    EXPECT_NE(trace.find(" peer " + first->Text() + " connected\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" peer " + second->Text() + " refused: another peer is served\n"), std::string::npos)
        << trace;
}

TEST_F(DspctlTest, BadAddressesAndValuesAreRefusedBeforeAnyByte)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.password = 5173;
    Serve(config);
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    std::vector<Case> cases;
    // Read as the window reads its field would have made 101 address 01 and 1zz address 1.
    for (const char* address : {"101", "1zz", "0", "00", "100", "", " ", "0x", "-1", "+1", "1 1", "g", "1.0"}) {
        cases.push_back({{"read", "--address", address}, "--address needs a hexadecimal address from 1 to FF"});
        cases.push_back({{"scan", "--from", address}, "--from needs a hexadecimal address from 1 to FF"});
        cases.push_back({{"scan", "--to", address}, "--to needs a hexadecimal address from 1 to FF"});
    }
    // Forms a C reader takes in part or in another sense: none is sent, the port is not even opened.
    for (const char* value : {"0x10", "10abc", "1e1", "10.5.1", "10,5.1", "-10", "+10", ",", " ", "1 0", "inf", "nan"})
        cases.push_back({{"write", "--nozzle", "1", "--value", value}, "Wrong value entered"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[c.args.size() - 2] + " '" + c.args.back() + "'");
        const Outcome o = Run(c.args);
        EXPECT_EQ(o.code, 1) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(simulator->ExchangeCount(), 0u) << Describe(simulator->Transcript());
    EXPECT_TRUE(JournalRows(dir + "/dspcal-journal.csv").empty());

    // The forms taken: spaces around, a "0x" before, either case.
    for (const char* address : {" 1 ", "0x01", "01"}) {
        SCOPED_TRACE(std::string("address '") + address + "'");
        simulator->ClearTranscript();
        const Outcome o = Run({"read", "--address", address});
        EXPECT_EQ(o.code, 0) << o.err;
        ExpectTranscript(simulator->Transcript(), FullRead(1, 4));
    }
    simulator->ClearTranscript();
    const Outcome scan = Run({"scan", "--from", "0xfe", "--to", " FF"});
    EXPECT_EQ(scan.code, 2) << scan.err;
    ExpectTranscript(simulator->Transcript(), {Read(0xFE, 2, 0x24, 1), Read(0xFF, 2, 0x24, 1)});
}

TEST_F(DspctlTest, ACommaIsTheDecimalPointOfAValue)
{
    // "10,5" writes the very record "10.5" writes (+5 %), on kind 1 as a record and on kind 2 as thousandths.
    for (int kind : {1, 2}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        std::vector<std::string> written;
        for (const char* value : {"10.5", "10,5", " 10,5 "}) {
            SCOPED_TRACE(std::string("value '") + value + "'");
            sim::ControllerConfig config = SimulatedController(kind);
            config.password = 5173;
            config.nozzle[0][0].coefficient = 1.0;
            config.nozzle[0][0].ratioB = 1.25;
            Serve(config);
            const Outcome o = Run({"write", "--nozzle", "1", "--value", value});
            EXPECT_EQ(o.code, 0) << o.err;
            const size_t read = FullRead(kind, 4).size();
            const auto t = simulator->Transcript();
            ASSERT_GT(t.size(), read + 1);
            // The password, then the record (kind 1) or the coefficient command (kind 2).
            EXPECT_EQ(t[read + 1].type, sim::ExchangeType::BlockWrite);
            written.push_back(sim::HexBytes(t[read + 1].raw));
            if (kind == 1) {
                EXPECT_EQ(WithController([](sim::Controller& c) { return c.CoefficientRaw(0, 0); }), 4509715661ull);
            } else {
                const Bytes command = Concat({1, static_cast<uint8_t>(10500 & 0xFF), static_cast<uint8_t>(10500 >> 8)},
                                             TodayBytes());
                EXPECT_EQ(written.back(), sim::HexBytes(Write(1, 2, 0x06, command).raw));
            }
            simulator.reset();
            std::filesystem::remove(dir + "/dspcal-journal.csv");
        }
        ASSERT_EQ(written.size(), 3u);
        EXPECT_EQ(written[1], written[0]);
        EXPECT_EQ(written[2], written[0]);
    }
}

// Whatever did not come is printed as not known, never as a value, and fails the read: a nozzle row, the
// password state.
TEST_F(DspctlTest, ReadWithAnUnreadPartPrintsWhatItHasAndExitsTwo)
{
    struct Case {
        const char* name;
        int kind;
        int64_t blockAddress;  // the block read left unanswered
        const char* err;
        std::vector<const char*> json;
        std::vector<const char*> text;
    };
    const Case cases[] = {
        {"a nozzle row",
         1,
         0x1100,
         "nozzle 2 could not be read",
         {"{\"nozzle\":2,\"read\":false},{\"nozzle\":3,\"read\":true,", "\"password_asked\":true}\n"},
         {"nozzle 1: * ", "nozzle 2: ??? (not read)\nnozzle 3: * ", "password: asked\n"}},
        {"the password state, kind 1",
         1,
         0x5300,
         "the password state could not be read",
         {"{\"nozzle\":2,\"read\":true,", "\"password_asked\":null}\n"},
         {"nozzle 2: * ", "password: unknown\n"}},
        {"the password state, kind 2",
         2,
         0x02,
         "the password state could not be read",
         {"{\"nozzle\":2,\"read\":true,", "\"password_asked\":null}\n"},
         {"nozzle 2: * ", "password: unknown\n"}},
    };
    for (const Case& c : cases) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (json ? ", --json" : ", text"));
            sim::ControllerConfig config = SimulatedController(c.kind, 3);
            // A controller that asks for none: an unread state must not pass for it.
            config.passwordRequired = c.blockAddress == 0x1100;
            Serve(config);
            sim::Fault f;
            f.kind = sim::FaultKind::NoReply;
            f.on = sim::Mask(sim::ExchangeType::BlockRead);
            f.blockAddress = c.blockAddress;
            f.times = -1;
            simulator->ScriptFault(f);
            const Outcome o = json ? Run({"read", "--json"}) : Run({"read"});
            EXPECT_EQ(o.code, 2) << o.err;
            EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
            ExpectTranscript(simulator->Transcript(), FullRead(c.kind, 3));
            for (const char* part : json ? c.json : c.text)
                EXPECT_NE(o.out.find(part), std::string::npos) << part << "\n" << o.out;
            EXPECT_EQ(o.out.find("not asked"), std::string::npos) << o.out;
            EXPECT_EQ(o.out.find("\"password_asked\":false"), std::string::npos) << o.out;
            simulator.reset();
        }
    }
}

TEST_F(DspctlTest, JsonResultsOfPortsScanWriteAndFill)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.password = 5173;
    config.answerBroadcast = false;
    config.nozzle[0][0].coefficient = 1.0;
    Serve(config);

    const Outcome text = Run({"ports"});
    ASSERT_EQ(text.code, 0) << text.err;
    std::string names;
    for (size_t at = 0; at < text.out.size();) {
        const size_t end = text.out.find('\n', at);
        names += std::string(names.empty() ? "" : ",") + "\"" + text.out.substr(at, end - at) + "\"";
        at = end + 1;
    }
    const Outcome ports = Run({"ports", "--json"});
    EXPECT_EQ(ports.code, 0) << ports.err;
    EXPECT_EQ(ports.out, "{\"ports\":[" + names + "]}\n");
    EXPECT_EQ(ports.out.rfind("{\"ports\":[\"ttyUSB0\"", 0), 0u) << ports.out;

    const Outcome scan = Run({"scan", "--from", "1", "--to", "3", "--json"});
    EXPECT_EQ(scan.code, 0) << scan.err;
    EXPECT_EQ(scan.out, "{\"from\":1,\"to\":3,\"answered\":[{\"address\":1,\"kind\":1}]}\n");
    const Outcome none = Run({"scan", "--from", "5", "--to", "7", "--json"});
    EXPECT_EQ(none.code, 2) << none.err;
    EXPECT_EQ(none.out, "{\"from\":5,\"to\":7,\"answered\":[]}\n");

    const Outcome write = Run({"write", "--nozzle", "1", "--value", "10.5", "--json"});
    EXPECT_EQ(write.code, 0) << write.err;
    const unsigned counter = WithController([](sim::Controller& c) { return c.ChangeCounter(0, 0); });
    EXPECT_EQ(write.out, "{\"nozzle\":1,\"result\":\"confirmed\",\"known\":true,\"coefficient\":1.050000,"
                         "\"change_counter\":" + std::to_string(counter) + "}\n");

    // Written, but the controller keeps what it had: the result says so beside exit 4.
    sim::Fault drop;
    drop.kind = sim::FaultKind::Drop;
    drop.blockAddress = 0x1000;
    simulator->ScriptFault(drop);
    const Outcome unconfirmed = Run({"write", "--nozzle", "1", "--value", "10.5", "--json"});
    EXPECT_EQ(unconfirmed.code, 4) << unconfirmed.err;
    const std::string held = "{\"nozzle\":1,\"result\":\"not confirmed\",\"known\":true,\"coefficient\":1.050000,";
    EXPECT_EQ(unconfirmed.out.rfind(held, 0), 0u) << unconfirmed.out;

    const Outcome fill = Run({"fill", "--nozzle", "2", "--json"});
    EXPECT_EQ(fill.code, 0) << fill.err;
    EXPECT_EQ(fill.out, "{\"nozzle\":2,\"dose_ml\":10000,\"result\":\"finished\",\"volume_ml\":10000,"
                        "\"stop_acknowledged\":null}\n");
    EXPECT_EQ(simulator->MalformedCount(), 0u);
}

// The saved port as a user writes dspcal.ini by hand (README, "Against a real controller"): section «Общие»
// and key «Порт», code page 1251 bytes taken as Latin-1 and written as UTF-8.
void SavePort(const std::string& folder, const std::string& port)
{
    std::ofstream ini(folder + "/dspcal.ini", std::ios::binary | std::ios::trunc);
    ini << "[\xc3\x8e\xc3\xa1\xc3\xb9\xc3\xa8\xc3\xa5]\r\n\xc3\x8f\xc3\xae\xc3\xb0\xc3\xb2=" << port << "\r\n";
}

// --user-folder and --folder: the saved port is the working folder's (the controller is on ttyUSB1, an idle
// one on ttyUSB0 is the first discovered and the one the starting directory's dspcal.ini names), and the
// journal, port.out and a relative trace go there; nothing is read from or written to the starting directory.
TEST_F(DspctlTest, UserFolderAndFolderAreWhereItReadsAndWrites)
{
    struct Case {
        const char* name;
        std::string folder;
        std::vector<std::string> args;
        std::vector<std::string> env;
    };
    const std::string data = dir + "/data";
    const std::string chosen = dir + "/chosen folder";
    const Case cases[] = {
        {"--user-folder", data + "/dspcal",
         {"--user-folder", "write", "--nozzle", "1", "--value", "10.5", "--trace", "trace.txt"},
         {"XDG_DATA_HOME=" + data}},
        // After the command, as every option may be.
        {"--folder", chosen,
         {"write", "--nozzle", "1", "--folder", chosen, "--value", "10.5", "--trace", "trace.txt"},
         {"XDG_DATA_HOME=" + dir + "/unused"}},
    };
    SavePort(dir, "ttyUSB0");
    std::filesystem::create_directories(chosen);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::ControllerConfig config = SimulatedController(1);
        config.password = 5173;
        Serve(config, "ttyUSB1");
        sim::Simulator idle(SimulatedController(1));
        ASSERT_EQ(idle.StartPty(dir + "/dev/ttyUSB0"), 0);

        if (c.name == std::string("--user-folder")) {
            // First use makes the folder, as the window's --user-folder does.
            ASSERT_FALSE(std::filesystem::exists(c.folder));
            const Outcome first = Run({"--user-folder", "ports"}, c.env);
            ASSERT_EQ(first.code, 0) << first.err;
            EXPECT_TRUE(std::filesystem::is_directory(c.folder + "/ru"));
        }
        SavePort(c.folder, "ttyUSB1");

        auto counter = [this] { return WithController([](sim::Controller& k) { return k.ChangeCounter(0, 0); }); };
        const unsigned before = counter();
        const Outcome o = Run(c.args, c.env);
        ASSERT_EQ(o.code, 0) << o.err;
        EXPECT_EQ(idle.ExchangeCount(), 0u) << Describe(idle.Transcript());
        EXPECT_EQ(counter(), before + 1) << "written on the controller the working folder names";
        const auto rows = JournalRows(c.folder + "/dspcal-journal.csv");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1][kJournalPort], "ttyUSB1");
        EXPECT_EQ(rows[1][kJournalNozzle], "1");
        EXPECT_EQ(rows[1][kJournalResult], "confirmed");
        EXPECT_NE(ReadFile(c.folder + "/trace.txt").find(" -> 60 01 4A 6C  select 0x01 command 0x4A"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::is_regular_file(c.folder + "/port.out"));
        for (const char* written : {"dspcal-journal.csv", "trace.txt", "port.out"})
            EXPECT_FALSE(std::filesystem::exists(dir + "/" + written)) << written;
        simulator.reset();
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/unused"));
}

// A working folder that cannot be had ends dspctl with exit 2 and why, before the port system starts: nothing
// is sent, not even port.out is written.
TEST_F(DspctlTest, AWorkingFolderThatWillNotDoSendsNothing)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> env;
        std::string says;
    };
    const std::string file = dir + "/a file";
    std::ofstream(file) << "not a folder\n";
    std::vector<Case> cases = {
        // Tests run as root here: a folder under a regular file is one that no one can make.
        {"the user's folder cannot be made", {"--user-folder"}, {"XDG_DATA_HOME=" + file + "/data"},
         "dspctl: --user-folder: cannot make the working folder " + file + "/data/dspcal: "},
        {"the user's folder is a file", {"--user-folder"}, {"XDG_DATA_HOME=" + dir + "/home"},
         "dspctl: --user-folder: cannot make the working folder " + dir + "/home/dspcal: "},
        {"--folder not there", {"--folder", dir + "/missing"}, {},
         "dspctl: --folder: the folder " + dir + "/missing does not exist; nothing sent\n"},
        {"--folder a file", {"--folder", file}, {}, "dspctl: --folder: " + file + " is not a folder; nothing sent\n"},
    };
    // A folder no one may write in, root included.
    if (std::filesystem::is_directory("/sys"))
        cases.push_back({"--folder not writable", {"--folder", "/sys"}, {}, "dspctl: --folder: cannot write in /sys: "});
    std::filesystem::create_directories(dir + "/home");
    std::ofstream(dir + "/home/dspcal") << "not a folder\n";

    sim::ControllerConfig config = SimulatedController(1);
    config.password = 5173;
    Serve(config);
    auto counter = [this] { return WithController([](sim::Controller& k) { return k.ChangeCounter(0, 0); }); };
    const unsigned before = counter();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.options;
        for (const char* a : {"write", "--nozzle", "1", "--value", "10.5"})
            args.push_back(a);
        const Outcome o = Run(args, c.env);
        EXPECT_EQ(o.code, 2) << o.err;
        EXPECT_EQ(o.err.rfind(c.says, 0), 0u) << o.err;
        EXPECT_NE(o.err.find("; nothing sent\n"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(simulator->ExchangeCount(), 0u) << Describe(simulator->Transcript());
    EXPECT_EQ(counter(), before);
    for (const char* written : {"dspcal-journal.csv", "port.out"})
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + written)) << written;
    EXPECT_FALSE(std::filesystem::exists(file + "/data"));
    EXPECT_TRUE(std::filesystem::is_regular_file(dir + "/home/dspcal"));
}

// Where the record before the change cannot be written (the file size limit stands for a full disk), nothing of
// the write goes out: the simulator hears only the read before it, and dspctl says why with exit 2.
TEST_F(DspctlTest, AWriteWhoseRecordCannotBeWrittenSendsNothing)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.password = 5173;
    Serve(config);
    const std::string journal = dir + "/dspcal-journal.csv";
    std::ofstream(journal) << "time,port,address,kind,ident,nozzle,old_coefficient,new_coefficient,old_counter,"
                              "new_counter,measured_litres,result\n";
    const Bytes before = simulator->ReadMemory(0, 0x1000, 19);

    // Enough for port.out's header and the message, not for the record: the child inherits the limit, and
    // writes past it fail with EFBIG instead of ending it.
    rlimit kept{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
    rlimit small = kept;
    small.rlim_cur = 160;
    struct sigaction ignore {}, keptAction{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &keptAction), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const pid_t pid = Spawn({"write", "--nozzle", "1", "--value", "10.5"});
    setrlimit(RLIMIT_FSIZE, &kept);
    sigaction(SIGXFSZ, &keptAction, nullptr);
    const Outcome o = Finish(pid);

    EXPECT_EQ(o.code, 2) << o.err;
    EXPECT_NE(o.err.find("dspcal-write-intent.csv: File too large; nothing sent"), std::string::npos) << o.err;
    ExpectTranscript(simulator->Transcript(), FullRead(1, 4));
    EXPECT_EQ(simulator->ReadMemory(0, 0x1000, 19), before);
    EXPECT_EQ(JournalRows(journal).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir + "/dspcal-write-intent.csv"));
}

// A write killed at any moment after its record is on the disk is settled by the next dspctl there, whatever
// its command: one "not confirmed" line for the nozzle with what the controller then holds, and the record
// gone. The step at the moment goes unanswered, so that the kill lands while the write waits for it.
TEST_F(DspctlTest, AWriteKilledPartWayIsJournalledByTheNextStart)
{
    struct Case {
        const char* name;
        uint32_t unanswered;       // the block of the step that goes unanswered
        sim::ExchangeType type;    // and its type
        size_t heard;              // exchanges of the write heard, the unanswered one last, when the kill comes
        std::vector<std::string> next;
    };
    const Case cases[] = {
        {"the password write unanswered", 0x5302, sim::ExchangeType::BlockWrite, 1, {"ports"}},
        {"after the record, the counter unanswered", 0x4001, sim::ExchangeType::BlockWrite, 3, {"ports"}},
        {"after the counter, the commit unanswered", 0x88FFFF, sim::ExchangeType::BlockWrite, 4, {"read"}},
        {"after the commit, the read-back unanswered", 0x1000, sim::ExchangeType::BlockRead, 5,
         {"report", "--out", "report.html"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir + "/dspcal-journal.csv");
        sim::ControllerConfig config = SimulatedController(1);
        config.password = 5173;
        config.nozzle[0][0].coefficient = 1.0;
        Serve(config);
        sim::Fault f;
        f.kind = sim::FaultKind::NoReply;
        f.blockAddress = c.unanswered;
        f.on = sim::Mask(c.type);
        // The read before the write reads the record too.
        f.skip = c.type == sim::ExchangeType::BlockRead ? 1 : 0;
        simulator->ScriptFault(f);
        const size_t read = FullRead(1, 4).size();

        const pid_t pid = Spawn({"write", "--nozzle", "1", "--value", "10.5"});
        ASSERT_TRUE(simulator->WaitForExchanges(read + c.heard, 20000)) << Describe(simulator->Transcript());
        kill(pid, SIGKILL);
        EXPECT_EQ(Finish(pid).code, 128 + SIGKILL);
        ASSERT_TRUE(std::filesystem::exists(dir + "/dspcal-write-intent.csv"));
        // The journal has its header line only: the write never got to its own line.
        EXPECT_EQ(JournalRows(dir + "/dspcal-journal.csv").size(), 1u);

        const Outcome o = Run(c.next);
        EXPECT_NE(o.err.find("A write that was cut off is in the journal now, as not confirmed, with what the "
                             "controller holds (nozzles 1)"),
                  std::string::npos)
            << o.err;
        EXPECT_FALSE(std::filesystem::exists(dir + "/dspcal-write-intent.csv"));
        const auto rows = JournalRows(dir + "/dspcal-journal.csv");
        ASSERT_EQ(rows.size(), 2u);
        const uint64_t held = WithController([](sim::Controller& k) { return k.CoefficientRaw(0, 0); });
        const unsigned counter = WithController([](sim::Controller& k) { return k.ChangeCounter(0, 0); });
        EXPECT_EQ(rows[1][kJournalNozzle], "1");
        EXPECT_EQ(rows[1][kJournalPort], "ttyUSB0");
        EXPECT_EQ(rows[1][kJournalOldCoefficient], "1.000000");
        EXPECT_EQ("* " + rows[1][kJournalNewCoefficient], windowtest::CoefficientText(held));
        EXPECT_EQ(rows[1][kJournalNewCounter], std::to_string(counter));
        EXPECT_EQ(rows[1][kJournalResult], "not confirmed");
        // Once the record has been written the controller changes: from the record on, it holds the new value.
        EXPECT_EQ(held != 4294967296ull, c.heard >= 2) << held;

        // Settled once: the next start finds nothing to do.
        const Outcome again = Run({"ports"});
        EXPECT_EQ(again.err, "");
        EXPECT_EQ(JournalRows(dir + "/dspcal-journal.csv").size(), 2u);
        simulator.reset();
    }
}

// A port name is a name, not a path, and a TCP name has nothing after its port: anything else ends dspctl
// with exit 1 and says so before a port is opened, whether it comes with --port or from dspcal.ini. Each path
// here leads to a controller's terminal, and the TCP names to a controller listening at that port.
TEST_F(DspctlTest, PortNamesThatAreNoNamesExitOneAndNothingIsSent)
{
    sim::ControllerConfig config = SimulatedController(1);
    config.password = 5173;
    Serve(config);
    sim::Simulator listening(config);
    ASSERT_EQ(listening.StartTcp(0), 0);
    const std::string tcpPort = std::to_string(listening.TcpPort());
    // "terminals/N" reaches the controller's terminal from the device folder as "pts/N" does from /dev.
    const std::string slave = simulator->SlavePath();
    ASSERT_EQ(slave.compare(0, 9, "/dev/pts/"), 0) << slave;
    ASSERT_EQ(symlink("/dev/pts", (dir + "/dev/terminals").c_str()), 0);
    const std::string names[] = {
        "../dev/x",
        "../dev/ttyUSB0",
        "pts/3",
        "terminals/" + slave.substr(9),
        slave,
        "TCPC_127.0.0.1:7701junk",
        "TCPC_127.0.0.1:" + tcpPort + "junk",
        "TCPC_127.0.0.1:" + tcpPort + "/x",
        "TCPS_" + tcpPort + "x",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        for (const auto& args : std::vector<std::vector<std::string>>{
                 {"read", "--port", name}, {"write", "--nozzle", "1", "--value", "10.5", "--port", name}}) {
            SCOPED_TRACE(args[0]);
            const Outcome o = Run(args);
            EXPECT_EQ(o.code, 1) << o.err;
            EXPECT_EQ(o.err.rfind("dspctl: --port " + name + " is not a port name: ", 0), 0u) << o.err;
            EXPECT_EQ(o.out, "");
        }
        // The same name saved in dspcal.ini, with no --port.
        SavePort(dir, name);
        const Outcome saved = Run({"write", "--nozzle", "1", "--value", "10.5"});
        EXPECT_EQ(saved.code, 1) << saved.err;
        EXPECT_EQ(saved.err.rfind("dspctl: the port " + name + " (saved in dspcal.ini) is not a port name: ", 0), 0u)
            << saved.err;
    }
    EXPECT_EQ(simulator->ExchangeCount(), 0u) << Describe(simulator->Transcript());
    EXPECT_EQ(listening.ExchangeCount(), 0u) << Describe(listening.Transcript());
    EXPECT_EQ(listening.Connections(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir + "/dspcal-journal.csv"));

    // The names of the same two controllers as names.
    SavePort(dir, "ttyUSB0");
    const Outcome pty = Run({"read"});
    EXPECT_EQ(pty.code, 0) << pty.err;
    const Outcome tcp = Run({"read", "--port", "TCPC_127.0.0.1:" + tcpPort});
    EXPECT_EQ(tcp.code, 0) << tcp.err;
    EXPECT_EQ(listening.Connections(), 1u);
}

}  // namespace
