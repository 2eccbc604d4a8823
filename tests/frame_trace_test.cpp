// The frame trace: one "Read.." of the real window traced against the simulator, line by line against what the
// simulator saw, and the decoder's meanings of the frames a read does not use.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ports/port.h"
#include "protocol/controller.h"
#include "protocol/frame_trace.h"
#include "window_test_support.h"

namespace {

using namespace windowtest;

struct TraceLine {
    std::string direction;  // "->", "<-"
    std::string hex;
    std::string meaning;
};

// The lines after the heading, each "<ms> <dir> <hex>  <meaning>", the time stamp dropped.
std::vector<TraceLine> ReadTrace(const std::string& path)
{
    std::ifstream in(path);
    std::vector<TraceLine> lines;
    std::string text;
    while (std::getline(in, text)) {
        if (text.empty() || text[0] == '#')
            continue;
        std::istringstream fields(text);
        unsigned ms = 0;
        TraceLine line;
        fields >> ms >> line.direction;
        std::string rest;
        std::getline(fields, rest);
        rest = rest.substr(rest.find_first_not_of(' '));
        const size_t split = rest.find("  ");
        line.hex = rest.substr(0, split);
        line.meaning = split == std::string::npos ? "" : rest.substr(split + 2);
        lines.push_back(line);
    }
    return lines;
}

class FrameTraceTest : public WindowTest {};

TEST_F(FrameTraceTest, OneReadShowsEveryFrameAndReplyWithItsMeaning)
{
    sim::ControllerConfig config = SimulatedController(2, 2);
    Open(config);
    ASSERT_FALSE(HasFatalFailure());
    // A spoilt reply (asked for again) and a reply that never comes, so the trace has to say both.
    sim::Fault spoilt;
    spoilt.kind = sim::FaultKind::BadChecksum;
    spoilt.blockAddress = 0x3100;
    simulator->ScriptFault(spoilt);
    sim::Fault silent;
    silent.kind = sim::FaultKind::NoReply;
    silent.blockAddress = 0x02;
    simulator->ScriptFault(silent);
    simulator->ClearTranscript();

    const std::string path = "read-trace.txt";
    std::remove(path.c_str());
    std::string reason;
    FrameTrace trace;
    ASSERT_TRUE(trace.Start(path, &reason)) << reason;
    form->ReadButton->do_callback();
    RunUntilIdle();
    trace.Stop();

    // The wire is the traced read's own: the window's frames, nothing more.
    const std::vector<sim::Exchange> t = simulator->Transcript();
    std::vector<Expected> want = {Read(1, 2, 0x24, 1), StatusRequest(1)};
    Bytes ident = Select(1, 0x00);
    ident.push_back('1');
    want.push_back({sim::ExchangeType::Ident, ident});
    for (const Expected& e : {Read(1, 0, 0x3100, 1), Read(1, 0, 0x3100, 1), Read(1, 0, 0x3101, 40),
                              Read(1, 0, 0x4000, 6), Read(1, 0, 0x1000, 15), Read(1, 0, 0x1200, 15),
                              Read(1, 2, 0x02, 16)})
        want.push_back(e);
    ExpectTranscript(t, want);
    ASSERT_EQ(t.size(), want.size());

    const std::vector<TraceLine> lines = ReadTrace(path);
    // Per exchange: its frames sent, then its reply (or what stood for it).
    const std::vector<std::vector<std::string>> meanings = {
        {"select 0x01 command 0x4A: read block ch2", "read 0x000024 ch2 len 1", "data, 1 byte(s)"},
        {"select 0x01 command 0xF0: status block", "status block, status code 0x00"},
        {"select 0x01 command 0x00: identification", "identification request",
         "identification text \"UTRK HIA-2.07 CNG..\""},
        {"select 0x01 command 0x48: read block ch0", "read 0x003100 ch0 len 1", "data, 1 byte(s): bad checksum"},
        {"select 0x01 command 0x48: read block ch0", "read 0x003100 ch0 len 1", "data, 1 byte(s)"},
        {"select 0x01 command 0x48: read block ch0", "read 0x003101 ch0 len 40", "data, 40 byte(s)"},
        {"select 0x01 command 0x48: read block ch0", "read 0x004000 ch0 len 6", "data, 6 byte(s)"},
        {"select 0x01 command 0x48: read block ch0", "read 0x001000 ch0 len 15", "data, 15 byte(s)"},
        {"select 0x01 command 0x48: read block ch0", "read 0x001200 ch0 len 15", "data, 15 byte(s)"},
        {"select 0x01 command 0x4A: read block ch2", "read 0x000002 ch2 len 16", "time-out: no reply"},
    };
    size_t at = 0;
    for (size_t k = 0; k < meanings.size(); ++k) {
        SCOPED_TRACE("exchange " + std::to_string(k) + ": " + sim::Describe(t[k]));
        std::string sent;
        for (size_t m = 0; m < meanings[k].size(); ++m) {
            ASSERT_LT(at, lines.size());
            const TraceLine& line = lines[at++];
            EXPECT_EQ(line.meaning, meanings[k][m]);
            const bool last = m + 1 == meanings[k].size();
            if (!last) {
                EXPECT_EQ(line.direction, "->");
                sent += (sent.empty() ? "" : " ") + line.hex;
                continue;
            }
            {
                EXPECT_EQ(line.direction, "<-");
                EXPECT_EQ(line.hex, t[k].reply.empty() ? std::string("-") : sim::HexBytes(t[k].reply));
            }
        }
        EXPECT_EQ(sent, sim::HexBytes(t[k].raw));
    }
    EXPECT_EQ(at, lines.size()) << "no line beyond the read's own";
}

TEST(FrameTraceDecoderTest, WritesCommandsRefusalsAndStrayBytes)
{
    struct Step {
        bool sent;
        Bytes bytes;
        std::string lines;  // what these bytes finish, time stamps aside
    };
    const Bytes writeSelect = Select(1, 0x40);
    const Expected password = Write(1, 0, 0x5302, {51, 73});
    const Bytes request(password.raw.begin() + 4, password.raw.begin() + 12);
    const Bytes data(password.raw.begin() + 12, password.raw.end());
    const Expected start = Start(1, 2, 10000);
    const Bytes command(start.raw.begin() + 4, start.raw.end());
    Bytes status(16, 0);
    status[7] = '[';
    auto line = [](const char* direction, const Bytes& bytes, const std::string& meaning) {
        return std::string(direction) + " " + sim::HexBytes(bytes) + "  " + meaning + "\n";
    };
    const Bytes commandSelect = Select(1, 0x12);
    const Bytes pollSelect = Select(1, 0x82);
    const std::vector<Step> steps = {
        {false, {0x55}, ""},
        {true, writeSelect,
         line("<-", {0x55}, "bytes that belong to nothing") +
             line("->", writeSelect, "select 0x01 command 0x40: write block ch0")},
        {true, request, line("->", request, "write 0x005302 ch0 len 2: first byte 33")},
        {true, data, line("->", data, "data of the write, 1 byte(s)")},
        {false, {0xFF}, line("<-", {0xFF}, "refused (the status block says why)")},
        {true, Select(1, 0xF0), line("->", Select(1, 0xF0), "select 0x01 command 0xF0: status block")},
        {false, Bytes(status.begin(), status.begin() + 10), ""},
        {false, Bytes(status.begin() + 10, status.end()), line("<-", status, "status block, status code 0x5B '['")},
        {true, commandSelect, line("->", commandSelect, "select 0x01 command 0x12: nozzle command ch2")},
        {true, command, line("->", command, "nozzle ch2 code 0x01 flag 1 amount 10000 ml")},
        {false, {0x00}, line("<-", {0x00}, "acknowledged")},
        {true, pollSelect, line("->", pollSelect, "select 0x01 command 0x82: poll ch2")},
    };
    FrameTraceDecoder decoder;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& s = steps[i];
        const std::string got = s.sent ? decoder.Sent(s.bytes.data(), static_cast<int>(s.bytes.size()))
                                       : decoder.Received(s.bytes.data(), static_cast<int>(s.bytes.size()));
        EXPECT_EQ(got, s.lines);
    }
    EXPECT_EQ(decoder.Flush(), "<- -  time-out: no reply\n");
}

TEST(FrameTraceDecoderTest, DroppedBytesAreMarkedAndNothingIsAwaitedForThem)
{
    enum class Event { Sent, Dropped, Received };
    struct Step {
        Event event;
        Bytes bytes;
        std::string lines;
    };
    const Expected read = Read(1, 2, 0x24, 1);
    const Bytes select(read.raw.begin(), read.raw.begin() + 4);
    const Bytes request(read.raw.begin() + 4, read.raw.end());
    auto line = [](const char* direction, const Bytes& bytes, const std::string& meaning) {
        return std::string(direction) + " " + sim::HexBytes(bytes) + "  " + meaning + "\n";
    };
    const std::string dropped = "dropped (not sent)";
    const std::vector<Step> steps = {
        {Event::Sent, select, line("->", select, "select 0x01 command 0x4A: read block ch2")},
        {Event::Sent, request, line("->", request, "read 0x000024 ch2 len 1")},
        // The next request's frames never went out: the last reply's wait is over all the same.
        {Event::Dropped, select, "<- -  time-out: no reply\n" + line("->", select, dropped)},
        {Event::Dropped, request, line("->", request, dropped)},
        // A select that went out, its request frame that did not: what comes is no reply to anything.
        {Event::Sent, select, line("->", select, "select 0x01 command 0x4A: read block ch2")},
        {Event::Dropped, request, line("->", request, dropped)},
        {Event::Received, {0xB5, 0x25}, ""},
    };
    FrameTraceDecoder decoder;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step& s = steps[i];
        const int n = static_cast<int>(s.bytes.size());
        const std::string got = s.event == Event::Sent      ? decoder.Sent(s.bytes.data(), n)
                                : s.event == Event::Dropped ? decoder.Dropped(s.bytes.data(), n)
                                                            : decoder.Received(s.bytes.data(), n);
        EXPECT_EQ(got, s.lines);
    }
    EXPECT_EQ(decoder.Flush(), line("<-", {0xB5, 0x25}, "bytes that belong to nothing"));
}

// A loopback address where connections are refused: bound, never listening, held for the test's length.
class RefusingAddress {
public:
    RefusingAddress()
    {
        s_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (s_ >= 0 && bind(s_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
            getsockname(s_, reinterpret_cast<sockaddr*>(&at), &size) == 0)
            port_ = ntohs(at.sin_port);
    }
    RefusingAddress(const RefusingAddress&) = delete;
    RefusingAddress& operator=(const RefusingAddress&) = delete;
    ~RefusingAddress()
    {
        if (s_ >= 0)
            close(s_);
    }
    uint16_t Port() const { return port_; }

private:
    int s_ = -1;
    uint16_t port_ = 0;
};

sockaddr_in LoopbackAt(uint16_t port)
{
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    return at;
}

// Stands between a client port and the simulator as a network serial server that is slow to take a
// connection: its accept queue (backlog 0) is held full by a connection of its own for makeRoomMs, so the
// system drops the port's connection request and the port's connect stays under way until it asks again,
// a second later. Then it carries bytes both ways until it is destroyed.
class SlowRelay {
public:
    SlowRelay(uint16_t target, unsigned makeRoomMs) : target_(target)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at = LoopbackAt(0);
        socklen_t size = sizeof at;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            listen(listener_, 0) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
            return;
        const sockaddr_in self = LoopbackAt(ntohs(at.sin_port));
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        if (filler_ < 0 || connect(filler_, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0)
            return;
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this, makeRoomMs] { Run(makeRoomMs); });
    }
    SlowRelay(const SlowRelay&) = delete;
    SlowRelay& operator=(const SlowRelay&) = delete;
    ~SlowRelay()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int s : {listener_, filler_, queued_, near_, far_})
            if (s >= 0)
                close(s);
    }

    // 0 when it could not be set up.
    uint16_t Port() const { return port_; }

private:
    // The next connection waiting at the listener, or -1 once stopped.
    int AcceptNext()
    {
        pollfd waiting{listener_, POLLIN, 0};
        while (!stop_) {
            if (poll(&waiting, 1, 10) > 0)
                return accept(listener_, nullptr, nullptr);
        }
        return -1;
    }

    void Run(unsigned makeRoomMs)
    {
        SleepMs(makeRoomMs);
        queued_ = AcceptNext();
        near_ = AcceptNext();
        if (near_ < 0)
            return;
        far_ = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in to = LoopbackAt(target_);
        if (connect(far_, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            return;
        pollfd ends[2] = {{near_, POLLIN, 0}, {far_, POLLIN, 0}};
        uint8_t buffer[512];
        while (!stop_) {
            if (poll(ends, 2, 10) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if ((ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                    continue;
                const ssize_t got = recv(ends[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return;
                if (send(ends[1 - i].fd, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got)
                    return;
            }
        }
    }

    uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int filler_ = -1;
    int queued_ = -1;  // the filler's accepted end
    int near_ = -1;    // the port's connection
    int far_ = -1;     // to the simulator
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class FrameTraceTcpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TickStart();
        PortSystemStart();
    }
    void TearDown() override
    {
        trace.Stop();
        PortClose(port);
        PortSystemStop();
        TickStop();
    }

    // A fresh client port to tcpPort on loopback: nothing has connected it yet.
    void OpenClient(uint16_t tcpPort)
    {
        PortClose(port);
        port = 0;
        ASSERT_EQ(PortOpen(&port, ("TCPC_127.0.0.1:" + std::to_string(tcpPort)).c_str()), 0);
    }

    uint16_t port = 0;
    FrameTrace trace;
};

// A scan's first probe through a network serial server that is slow to take the connection: the port's
// first write finds its connection still being made, waits for it, and the controller answers in time.
// Then a probe to a server that refuses: its frames never go out, and the trace says so instead of showing
// them sent.
TEST_F(FrameTraceTcpTest, FirstProbeOfAFreshConnectionIsAnsweredAndRefusedFramesAreMarkedDropped)
{
    sim::Simulator simulator(SimulatedController(2, 2));
    ASSERT_EQ(simulator.StartTcp(0), 0);
    SlowRelay relay(simulator.TcpPort(), 20);
    ASSERT_NE(relay.Port(), 0);
    RefusingAddress refusing;
    ASSERT_NE(refusing.Port(), 0);
    const std::string path = "tcp-trace.txt";
    std::remove(path.c_str());
    std::string reason;
    ASSERT_TRUE(trace.Start(path, &reason)) << reason;

    ASSERT_NO_FATAL_FAILURE(OpenClient(relay.Port()));
    uint8_t ident = 0;
    EXPECT_EQ(ProbeIdentification(port, 0x01, 120, &ident), kExchangeDone);
    ASSERT_NO_FATAL_FAILURE(OpenClient(refusing.Port()));
    // The select could not go out, so neither does the request, and nothing is waited for.
    EXPECT_EQ(ProbeIdentification(port, 0x01, 120, &ident), kProbeNotSent);
    trace.Stop();

    const std::vector<sim::Exchange> t = simulator.Transcript();
    const Expected read = Read(1, 2, 0x24, 1);
    ExpectTranscript(t, {read});
    ASSERT_EQ(t.size(), 1u);
    const Bytes select(read.raw.begin(), read.raw.begin() + 4);
    const Bytes request(read.raw.begin() + 4, read.raw.end());
    struct Want {
        const char* direction;
        Bytes bytes;
        std::string meaning;
    };
    const std::vector<Want> want = {
        {"->", select, "select 0x01 command 0x4A: read block ch2"},
        {"->", request, "read 0x000024 ch2 len 1"},
        {"<-", t[0].reply, "data, 1 byte(s)"},
        {"->", select, "dropped (not sent)"},
    };
    const std::vector<TraceLine> lines = ReadTrace(path);
    ASSERT_EQ(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(lines[i].direction, want[i].direction);
        EXPECT_EQ(lines[i].hex, sim::HexBytes(want[i].bytes));
        EXPECT_EQ(lines[i].meaning, want[i].meaning);
    }
}

// Each trace is its owner's: one started over another takes the ports over, the earlier one's end leaves it
// watching, and each file holds only the bytes written while it was the one watching.
TEST_F(FrameTraceTcpTest, ATraceStartedOverAnotherKeepsWatchingWhenTheEarlierOneEnds)
{
    ASSERT_EQ(PortOpen(&port, "STUB"), 0);
    const std::string earlierPath = "earlier-trace.txt";
    const std::string laterPath = "later-trace.txt";
    std::remove(earlierPath.c_str());
    std::remove(laterPath.c_str());
    std::string reason;
    FrameTrace earlier;
    ASSERT_TRUE(earlier.Start(earlierPath, &reason)) << reason;
    EXPECT_EQ(PortWriteByte(port, 0x11), PortWriteResult::Sent);
    ASSERT_TRUE(trace.Start(laterPath, &reason)) << reason;
    EXPECT_EQ(PortWriteByte(port, 0x22), PortWriteResult::Sent);
    earlier.Stop();
    EXPECT_EQ(PortWriteByte(port, 0x33), PortWriteResult::Sent);
    trace.Stop();
    EXPECT_EQ(PortWriteByte(port, 0x44), PortWriteResult::Sent);

    const auto hexes = [](const std::string& path) {
        std::vector<std::string> written;
        for (const TraceLine& line : ReadTrace(path)) {
            EXPECT_EQ(line.direction, "->");
            EXPECT_EQ(line.meaning, "bytes of no frame");
            written.push_back(line.hex);
        }
        return written;
    };
    EXPECT_EQ(hexes(earlierPath), std::vector<std::string>({"11"}));
    EXPECT_EQ(hexes(laterPath), std::vector<std::string>({"22", "33"}));
}

}  // namespace
