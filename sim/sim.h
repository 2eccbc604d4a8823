// The dispenser controller simulator: the far end of the line, served on a pseudo-terminal or over TCP.
//
// Typical test use:
//     sim::Simulator s;                         // kind 1, four nozzles, address 1, password 1234
//     s.StartPty(dir + "/ttyUSB0");             // DSPCAL_DEV_DIR=dir makes the tool open it
//     s.ScriptFault({sim::FaultKind::NoReply});  // the next answered exchange goes unanswered
//     ... drive the master ...
//     EXPECT_EQ(s.MalformedCount(), 0u);        // the master never sent a bad frame
//     auto t = s.Transcript();                  // decoded frames with their raw bytes and replies
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/config.h"
#include "sim/controller.h"
#include "sim/engine.h"
#include "sim/transcript.h"

namespace sim {

// The simulator's millisecond clock (monotonic, wrapping at 32 bits).
uint32_t ClockMs();

class Simulator {
public:
    explicit Simulator(const ControllerConfig& config = ControllerConfig());
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Serves a new pseudo-terminal whose slave side is linked (symlink) at linkPath; a symlink
    // already there is replaced, anything else is left alone and fails with EEXIST. An empty path
    // serves the terminal without a link (SlavePath() names it).
    // 0, or the errno of the step that failed. Only one line per simulator.
    int StartPty(const std::string& linkPath);
    // Listens on 127.0.0.1 at port (0: any free one, see TcpPort()); serves one client at a time,
    // a new client replacing the old. 0 or an errno.
    int StartTcp(uint16_t port);
    // Stops serving, closes the line and removes the link. Also done by the destructor.
    void Stop();

    // "/dev/pts/N" of the current pseudo-terminal (a hang-up makes a new one behind the same link).
    std::string SlavePath() const;
    std::string LinkPath() const;
    uint16_t TcpPort() const;
    // How many times the line was closed on purpose, and how many TCP clients were taken.
    unsigned HangUps() const;
    unsigned Connections() const;

    // Pace everything sent at baud (10 bits a byte; 0: no pacing) after a turnaround delay.
    void SetLineTiming(int baud, int turnaroundMs);

    // Scripted faults hit the next answered exchanges they match, in the order scripted.
    void ScriptFault(const Fault& fault);
    void ClearFaults();
    size_t PendingFaults() const;
    // Closes the line now, as the HangUp fault does.
    void HangUp();

    std::vector<Exchange> Transcript() const;
    // Entries with a sequence number above seq.
    std::vector<Exchange> TranscriptSince(uint64_t seq) const;
    std::vector<Exchange> Malformed() const;
    uint64_t ExchangeCount() const;
    uint64_t MalformedCount() const;
    void ClearTranscript();
    // Waits until at least count exchanges have been recorded since the start; false on time-out.
    bool WaitForExchanges(uint64_t count, int timeoutMs) const;

    // Runs f(Controller&) under the simulator's lock with the fillings moved on to now.
    // f must not call back into the simulator (the lock is not recursive).
    template <typename F>
    auto WithController(F&& f)
    {
        std::lock_guard<std::mutex> guard(mutex);
        engine.Model().Advance(ClockMs());
        return f(engine.Model());
    }

    // Conveniences over WithController.
    std::vector<uint8_t> ReadMemory(int channel, uint32_t address, size_t length);
    void StoreMemory(int channel, uint32_t address, const std::vector<uint8_t>& bytes);
    Nozzle NozzleState(int side, int index);
    // A delivery (phase 0x20, 0x21 or 0x30) goes on from volumeMl to doseMl at the nozzle's flow.
    void SetNozzle(int side, int index, uint8_t phase, uint32_t volumeMl, uint32_t doseMl = 10000);
    void SetSettingsKey(bool on);

private:
    // The thread, the line and the output queue; defined with the platform code.
    struct Server;

    void Serve();
    void Wake();

    mutable std::mutex mutex;
    mutable std::condition_variable recorded;
    Engine engine;
    std::unique_ptr<Server> server;
    std::atomic<int> baud;
};

}  // namespace sim
