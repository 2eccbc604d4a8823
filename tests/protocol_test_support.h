// The controller simulator on a pseudo-terminal, opened through the port layer, with the one UTRK
// dispenser of the window on it; and the window's way of driving a step machine.
#pragma once
#include "ports/port.h"
#include "protocol/trk.h"
#include "sim/sim.h"
#include "support/clock.h"
#include "support/tick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace prototest {

using Bytes = std::vector<uint8_t>;

// A step machine that has not finished in this long is a fault of the test, not slowness.
constexpr uint32_t kPatienceMs = 20000;
constexpr ExchangeResult kStuck = static_cast<ExchangeResult>(99);

// Calls until anything but Pending with 1 ms sleeps; kStuck (and a failure) if it never ends.
template <class Step>
ExchangeResult RunSteps(Step step)
{
    const uint32_t started = MonotonicMs();
    for (;;) {
        const ExchangeResult result = step();
        if (result != kExchangePending)
            return result;
        if (MonotonicMs() - started > kPatienceMs) {
            ADD_FAILURE() << "step machine did not finish";
            return kStuck;
        }
        SleepMs(1);
    }
}

// Polls a condition with 1 ms sleeps; false if it never held.
template <class Condition>
bool WaitFor(Condition condition)
{
    const uint32_t started = MonotonicMs();
    while (!condition()) {
        if (MonotonicMs() - started > kPatienceMs)
            return false;
        SleepMs(1);
    }
    return true;
}

// The dispenser as the window's start-up configures it: slot 0 of tables, six nozzles on channels 1..8.
inline std::unique_ptr<UTRKTrk> WindowDispenser(EngineTables& tables, uint16_t port, int address = 1)
{
    auto trk = std::make_unique<UTRKTrk>(tables, 0, 1, 0, 0, 0);
    trk->protocol = kProtocolUtrk;
    trk->nozzleCount = 6;
    trk->sideCount = 1;
    trk->channelMapOffset = 0;
    for (int i = 0; i < 8; ++i)
        trk->channelMap[i] = static_cast<int8_t>(i + 1);
    trk->address = address;
    trk->port = port;
    return trk;
}

// A controller that fills quickly and answers at once: tests wait for the protocol, not for litres.
inline sim::ControllerConfig QuickController(int nozzles = 6)
{
    sim::ControllerConfig config;
    config.nozzles = nozzles;
    config.authoriseMs = 20;
    for (auto& side : config.nozzle)
        for (auto& nozzle : side)
            nozzle.flowMlPerSecond = 40000;
    return config;
}

// Temporary device directory, simulator served on a pty linked in it, port system and port open.
class SimLine {
public:
    explicit SimLine(const sim::ControllerConfig& config) : simulator(config)
    {
        char pattern[] = "/tmp/dspcal-proto-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        dir = pattern;
        setenv("DSPCAL_DEV_DIR", dir.c_str(), 1);
        const int started = simulator.StartPty(dir + "/ttySIM0");
        EXPECT_EQ(started, 0) << "simulator pty";
        PortSystemStart();
        EXPECT_EQ(PortOpen(&port, "ttySIM0"), 0);
    }
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;
    ~SimLine()
    {
        PortClose(port);
        PortSystemStop();
        simulator.Stop();
        unsetenv("DSPCAL_DEV_DIR");
        if (!dir.empty() && std::system(("rm -rf '" + dir + "'").c_str()) != 0)
            ADD_FAILURE() << "could not remove " << dir;
    }

    // Exchanges recorded after seq, once at least `count` exist in all.
    std::vector<sim::Exchange> Since(uint64_t seq, uint64_t count = 0)
    {
        if (count > 0) {
            EXPECT_TRUE(simulator.WaitForExchanges(count, static_cast<int>(kPatienceMs)));
        }
        return simulator.TranscriptSince(seq);
    }
    // The raw bytes the master sent for the exchanges after seq, in order.
    Bytes RawSince(uint64_t seq)
    {
        Bytes all;
        for (const sim::Exchange& e : simulator.TranscriptSince(seq))
            all.insert(all.end(), e.raw.begin(), e.raw.end());
        return all;
    }
    std::string Describe(uint64_t seq)
    {
        std::string text;
        for (const sim::Exchange& e : simulator.TranscriptSince(seq))
            text += sim::Describe(e) + "\n";
        return text;
    }

    sim::Simulator simulator;
    uint16_t port = 0;
    std::string dir;
};

// Tick running, fresh engine tables, simulator connected and the window's dispenser on it.
class WireTest : public ::testing::Test {
protected:
    void SetUp() override { TickStart(); }
    void TearDown() override
    {
        // The master never sends a frame the controller cannot decode, unless a test breaks one off.
        if (line && !framesMayBreak) {
            EXPECT_EQ(line->simulator.MalformedCount(), 0u) << line->Describe(0);
        }
        trk.reset();
        line.reset();
        TimerClearAll();
        TickStop();
    }

    void Connect(const sim::ControllerConfig& config = QuickController(), int address = 1)
    {
        line = std::make_unique<SimLine>(config);
        trk = WindowDispenser(tables, line->port, address);
    }
    uint64_t Mark() { return line->simulator.ExchangeCount(); }
    sim::Simulator& Sim() { return line->simulator; }

    // Before the dispenser, which leaves them when destroyed.
    EngineTables tables;
    std::unique_ptr<SimLine> line;
    std::unique_ptr<UTRKTrk> trk;
    bool framesMayBreak = false;
};

// Fills the timer table; every later TimerSet yields -1 until TimerClearAll.
inline void ClaimEveryTimer()
{
    while (TimerSet(60000) >= 0) {
    }
}

}  // namespace prototest
