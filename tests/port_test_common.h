// What the port tests share on every platform: waiting with a deadline, whole reads and writes through the
// port layer, a recorder of what the port layer reports to the trace, a fixture with the port system running,
// and loopback TCP peers. The peers' few socket calls are
// declared here and defined by each platform's piece (port_test_support.h, port_win32_test_support.h), which
// the tests include instead of this file.
#pragma once
#include "ports/port.h"
#include "ports/port_trace.h"
#include "support/clock.h"
#include "support/tick.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// Failures name the result, not its bytes.
inline void PrintTo(PortWriteResult result, std::ostream* out)
{
    *out << (result == PortWriteResult::Sent ? "Sent" : "Failed");
}

namespace porttest {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kPatienceMs = 10000;

// Polls until the condition holds or the generous deadline passes; the result says which.
template <class Condition>
bool WaitFor(Condition condition, unsigned patienceMs = kPatienceMs)
{
    const uint32_t start = MonotonicMs();
    for (;;) {
        if (condition())
            return true;
        if (MonotonicMs() - start >= patienceMs)
            return false;
        SleepMs(1);
    }
}

// Takes count bytes from a non-blocking source, whose read(buffer, most) gives what it has now (0 or less
// for nothing), waiting for the rest as long as WaitFor does. out holds what came; true when that is all.
template <class Read>
bool ReadAll(size_t count, Read read, Bytes* out)
{
    uint8_t chunk[4096];
    return WaitFor([&] {
        const size_t want = count - out->size();
        const long n = read(chunk, want < sizeof chunk ? want : sizeof chunk);
        if (n > 0)
            out->insert(out->end(), chunk, chunk + n);
        return out->size() == count;
    });
}

// Whatever a non-blocking source has now, without waiting.
template <class Read>
Bytes ReadAvailable(Read read)
{
    Bytes out;
    uint8_t chunk[4096];
    long n;
    while ((n = read(chunk, sizeof chunk)) > 0)
        out.insert(out.end(), chunk, chunk + n);
    return out;
}

inline Bytes Pattern(size_t count, unsigned seed = 0)
{
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>((i * 7 + seed + i / 251) & 0xFF);
    return out;
}

// Reads exactly count bytes from an open port, failing the test if they do not all arrive.
inline Bytes ReadPort(uint16_t port, size_t count)
{
    Bytes out(count);
    const bool got = WaitFor([&] { return PortRead(port, out.data(), static_cast<int>(count)) == 1; });
    EXPECT_TRUE(got) << "port had " << PortBytesAvailable(port) << " of " << count << " bytes";
    return out;
}

inline PortWriteResult WritePort(uint16_t port, const Bytes& data)
{
    return PortWrite(port, data.data(), static_cast<int>(data.size()));
}

inline void CloseAllPorts()
{
    for (uint16_t port = 1; port <= 32; ++port)
        PortClose(port);
}

// A TCP port the port layer cannot open (status, -1 unless told), the caller's port number left as it was.
inline void ExpectOpenRefused(const std::string& name, int status = kPortOpenFailed)
{
    SCOPED_TRACE(name);
    uint16_t port = 77;
    EXPECT_EQ(PortOpen(&port, name.c_str()), status);
    EXPECT_EQ(port, 77);
}

// What the port layer reports to a trace watcher: one entry per report, in order.
struct TraceReport {
    PortTraceEvent event;
    Bytes bytes;
    bool operator==(const TraceReport& other) const { return event == other.event && bytes == other.bytes; }
};

inline void PrintTo(const TraceReport& report, std::ostream* out)
{
    static const char* const names[] = {"Sent", "Dropped", "Received", "PeerConnected", "PeerRefused", "PeerGone"};
    *out << names[static_cast<int>(report.event)] << " " << ::testing::PrintToString(report.bytes);
}

// Watches the port layer for as long as it lives; only the main thread moves bytes in these cases.
class TraceRecorder {
public:
    TraceRecorder() { PortSetTraceHook(Record, this); }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;
    ~TraceRecorder() { PortRemoveTraceHook(this); }

    // The reports since the last call.
    std::vector<TraceReport> Take()
    {
        std::vector<TraceReport> taken;
        taken.swap(reports_);
        return taken;
    }

private:
    static void Record(void* context, uint16_t, PortTraceEvent event, const uint8_t* data, int length)
    {
        static_cast<TraceRecorder*>(context)->reports_.push_back({event, Bytes(data, data + length)});
    }

    std::vector<TraceReport> reports_;
};

// What the port layer reports to a peer watcher: one entry per report, in order.
struct PeerReport {
    PortPeerEvent event;
    std::string peer;
    bool operator==(const PeerReport& other) const { return event == other.event && peer == other.peer; }
};

inline void PrintTo(const PeerReport& report, std::ostream* out)
{
    static const char* const names[] = {"Connected", "Refused", "Gone"};
    *out << names[static_cast<int>(report.event)] << " " << report.peer;
}

// Watches a TCP server port's peers for as long as it lives; only the main thread runs the port here.
class PeerRecorder {
public:
    PeerRecorder()
    {
        Reports().clear();
        PortSetPeerHook(Record);
    }
    PeerRecorder(const PeerRecorder&) = delete;
    PeerRecorder& operator=(const PeerRecorder&) = delete;
    ~PeerRecorder() { PortSetPeerHook(nullptr); }

    // The reports since the last call.
    std::vector<PeerReport> Take()
    {
        std::vector<PeerReport> taken;
        taken.swap(Reports());
        return taken;
    }

private:
    static std::vector<PeerReport>& Reports()
    {
        static std::vector<PeerReport> reports;
        return reports;
    }
    static void Record(uint16_t, PortPeerEvent event, const char* peer) { Reports().push_back({event, peer}); }
};

// The tick and the port system running for each case; whatever a case leaves open is closed after it.
class PortSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TickStart();
        PortSystemStart();
    }
    void TearDown() override
    {
        CloseAllPorts();
        PortSystemStop();
        TickStop();
    }

    uint16_t OpenPort(const std::string& name)
    {
        uint16_t port = 0;
        EXPECT_EQ(PortOpen(&port, name.c_str()), 0) << name;
        return port;
    }
};

// --- The test's own loopback sockets -------------------------------------------------------------------
// Wide enough for either platform's socket, as the port layer holds them; -1 is none.
using TestSocket = intptr_t;
constexpr TestSocket kNoTestSocket = -1;

// A blocking IPv4 stream socket, or kNoTestSocket.
inline TestSocket SocketOpen();
inline void SocketClose(TestSocket s);
inline void SocketNonBlocking(TestSocket s);
// The next four return what the system call returned: 0 on success.
inline int SocketConnect(TestSocket s, uint16_t loopbackPort);
// Binds a listener of the test's on the loopback interface.
inline int SocketBindListener(TestSocket s, uint16_t loopbackPort);
// Binds every local address at port.
inline int SocketBindAny(TestSocket s, uint16_t port);
inline int SocketListen(TestSocket s, int backlog);
// A waiting connection, or kNoTestSocket when none waits (the listener is non-blocking).
inline TestSocket SocketAccept(TestSocket listener);
// One send or receive; what the system call returned (bytes, 0 for the peer's end, negative on failure).
inline long SocketSend(TestSocket s, const uint8_t* data, size_t length);
inline long SocketReceive(TestSocket s, uint8_t* buffer, size_t length);
// True once the other side has ended the connection, in order or by a reset.
inline bool SocketEnded(TestSocket s);
// The local TCP port a connected socket was given.
inline uint16_t SocketLocalPort(TestSocket s);
// The next close resets the connection instead of ending it in order.
inline void SocketResetOnClose(TestSocket s);
// The error code of the last failed socket call.
inline int SocketError();
inline unsigned ProcessId();

// A port nobody listens on, below the range the system hands out to outgoing sockets, so that a
// connect to it can never meet itself.
inline uint16_t UnusedPort()
{
    static std::mt19937 pick(ProcessId() ^ MonotonicMs());
    for (;;) {
        const uint16_t port = static_cast<uint16_t>(20000 + pick() % 10000);
        const TestSocket s = SocketOpen();
        const bool free = SocketBindAny(s, port) == 0;
        SocketClose(s);
        if (free)
            return port;
    }
}

// One end of a test connection, non-blocking once connected.
class Peer {
public:
    explicit Peer(TestSocket s = kNoTestSocket) : s_(s)
    {
        if (s_ != kNoTestSocket)
            SocketNonBlocking(s_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { Close(); }

    static std::unique_ptr<Peer> ConnectTo(uint16_t port)
    {
        const TestSocket s = SocketOpen();
        if (SocketConnect(s, port) != 0) {
            ADD_FAILURE() << "connect failed, error " << SocketError();
            SocketClose(s);
            return nullptr;
        }
        return std::make_unique<Peer>(s);
    }

    TestSocket Socket() const { return s_; }
    // How the other side sees this end: "127.0.0.1:<port>".
    std::string Text() const { return "127.0.0.1:" + std::to_string(SocketLocalPort(s_)); }

    void Send(const Bytes& data)
    {
        ASSERT_EQ(SocketSend(s_, data.data(), data.size()), static_cast<long>(data.size()));
    }

    Bytes Receive(size_t count)
    {
        Bytes out;
        const bool got = ReadAll(count, [&](uint8_t* buffer, size_t most) { return FromSocket(buffer, most); }, &out);
        EXPECT_TRUE(got) << "received " << out.size() << " of " << count;
        return out;
    }

    bool Ended() { return SocketEnded(s_); }

    // Whatever has arrived, without waiting.
    Bytes Drain()
    {
        return ReadAvailable([&](uint8_t* buffer, size_t most) { return FromSocket(buffer, most); });
    }

    void Close()
    {
        if (s_ != kNoTestSocket)
            SocketClose(s_);
        s_ = kNoTestSocket;
    }

    // An abortive close: the other side gets a reset instead of an orderly end.
    void Reset()
    {
        SocketResetOnClose(s_);
        Close();
    }

private:
    long FromSocket(uint8_t* buffer, size_t most) { return SocketReceive(s_, buffer, most); }

    TestSocket s_;
};

class Listener {
public:
    explicit Listener(uint16_t port, int backlog = 5)
    {
        s_ = SocketOpen();
        EXPECT_EQ(SocketBindListener(s_, port), 0) << SocketError();
        EXPECT_EQ(SocketListen(s_, backlog), 0);
        SocketNonBlocking(s_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { SocketClose(s_); }

    TestSocket Socket() const { return s_; }

    // The next connection, accepted while the port under test is kept busy by step.
    template <class Step>
    std::unique_ptr<Peer> Accept(Step step)
    {
        TestSocket s = kNoTestSocket;
        const bool got = WaitFor([&] {
            step();
            s = SocketAccept(s_);
            return s != kNoTestSocket;
        });
        EXPECT_TRUE(got) << "no connection came";
        return got ? std::make_unique<Peer>(s) : nullptr;
    }

private:
    TestSocket s_ = kNoTestSocket;
};

}  // namespace porttest
