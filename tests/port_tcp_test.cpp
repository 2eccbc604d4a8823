// TCP server and client port kinds over loopback sockets.
#include "ports/port.h"
#include "ports/port_private.h"
#include "support/tick.h"
#include "port_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/sockios.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using porttest::Bytes;
using porttest::Loopback;
using porttest::UnusedPort;
using porttest::WaitFor;

namespace {

// One end of a test connection, non-blocking once connected.
class Peer {
public:
    explicit Peer(int fd = -1) : fd_(fd)
    {
        if (fd_ >= 0)
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { Close(); }

    static std::unique_ptr<Peer> ConnectTo(uint16_t port)
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = Loopback(port);
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ADD_FAILURE() << "connect failed, errno " << errno;
            close(s);
            return nullptr;
        }
        return std::make_unique<Peer>(s);
    }

    void Send(const Bytes& data)
    {
        ASSERT_EQ(send(fd_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    }

    // True once the other side has acknowledged everything sent, so it sits in that side's socket.
    bool Delivered() const
    {
        int unacked = -1;
        return ioctl(fd_, SIOCOUTQ, &unacked) == 0 && unacked == 0;
    }

    Bytes Receive(size_t count)
    {
        Bytes out;
        uint8_t chunk[4096];
        bool got = WaitFor([&] {
            size_t want = count - out.size();
            ssize_t n = recv(fd_, chunk, want < sizeof chunk ? want : sizeof chunk, 0);
            if (n > 0)
                out.insert(out.end(), chunk, chunk + n);
            return out.size() == count;
        });
        EXPECT_TRUE(got) << "received " << out.size() << " of " << count;
        return out;
    }

    // True once the other side has ended the connection.
    bool Ended()
    {
        uint8_t byte;
        return recv(fd_, &byte, 1, 0) == 0;
    }

    // Whatever has arrived, without waiting.
    Bytes Drain()
    {
        Bytes out;
        uint8_t chunk[4096];
        ssize_t n;
        while ((n = recv(fd_, chunk, sizeof chunk, 0)) > 0)
            out.insert(out.end(), chunk, chunk + n);
        return out;
    }

    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

    // An abortive close: the other side gets a reset instead of an orderly end.
    void Reset()
    {
        linger hard{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        Close();
    }

private:
    int fd_;
};

class Listener {
public:
    explicit Listener(uint16_t port, int backlog = 5)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at = Loopback(port);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << errno;
        EXPECT_EQ(listen(fd_, backlog), 0);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { close(fd_); }

    // The next connection, accepted while the port under test is kept busy by step.
    template <class Step>
    std::unique_ptr<Peer> Accept(Step step)
    {
        int s = -1;
        bool got = WaitFor([&] {
            step();
            s = accept(fd_, nullptr, nullptr);
            return s >= 0;
        });
        EXPECT_TRUE(got) << "no connection came";
        return got ? std::make_unique<Peer>(s) : nullptr;
    }

private:
    int fd_ = -1;
};

PortSlot& SlotOf(uint16_t port)
{
    return PortTable()[port - 1];
}

int AcceptedClients(uint16_t port)
{
    int count = 0;
    for (int32_t s : SlotOf(port).clientSockets)
        count += s >= 0 ? 1 : 0;
    return count;
}

}  // namespace

class TcpPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TickStart();
        PortSystemStart();
    }
    void TearDown() override
    {
        porttest::CloseAllPorts();
        PortSystemStop();
        TickStop();
    }

    uint16_t OpenPort(const std::string& name)
    {
        uint16_t port = 0;
        EXPECT_EQ(PortOpen(&port, name.c_str()), 0) << name;
        return port;
    }

    static std::string ServerName(uint16_t tcpPort) { return "TCPS_" + std::to_string(tcpPort); }
    static std::string ClientName(uint16_t tcpPort) { return "TCPC_127.0.0.1:" + std::to_string(tcpPort); }
};

TEST_F(TcpPortTest, NamesThatDoNotParseFailToOpen)
{
    const char* const names[] = {
        "TCPS_", "TCPS_0", "TCPS_65536", "TCPS_http", "TCPS_1234567",
        "TCPC_127.0.0.1", "TCPC_127.0.0.1:", "TCPC_127.0.0.1:0", "TCPC_localhost:5000", "TCPC_:5000",
        "TCPC_300.1.1.1:5000",
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        uint16_t port = 77;
        EXPECT_EQ(PortOpen(&port, name), -1);
        EXPECT_EQ(port, 77);
    }
    // Nothing was kept by the failures.
    EXPECT_EQ(OpenPort("STUB"), 1);
}

TEST_F(TcpPortTest, ServerSendsToEveryClientAndMergesWhatTheySend)
{
    uint16_t tcpPort = UnusedPort();
    uint16_t port = OpenPort(ServerName(tcpPort));
    auto first = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
    auto second = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 2; }));

    const Bytes request = {0x02, 0x31, 0xFF, 0x00, 0x0D};
    porttest::WritePort(port, request);
    EXPECT_EQ(first->Receive(request.size()), request);
    EXPECT_EQ(second->Receive(request.size()), request);

    // The second client's bytes are in first; one pump still takes the first client's first.
    second->Send({0xC1, 0xC2});
    first->Send({0xA1, 0xA2, 0xA3});
    ASSERT_TRUE(WaitFor([&] { return first->Delivered() && second->Delivered(); }));
    EXPECT_EQ(PortBytesAvailable(port), 5);
    EXPECT_EQ(porttest::ReadPort(port, 5), Bytes({0xA1, 0xA2, 0xA3, 0xC1, 0xC2}));
}

TEST_F(TcpPortTest, SeventeenthClientWaitsUntilOneOfSixteenLeaves)
{
    uint16_t tcpPort = UnusedPort();
    uint16_t port = OpenPort(ServerName(tcpPort));
    std::vector<std::unique_ptr<Peer>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(Peer::ConnectTo(tcpPort));
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == i + 1; }));
    }
    auto late = Peer::ConnectTo(tcpPort);
    for (int i = 0; i < 50; ++i)
        PortBytesAvailable(port);
    EXPECT_EQ(AcceptedClients(port), 16);
    PortWriteByte(port, 0x61);
    for (auto& client : clients)
        EXPECT_EQ(client->Receive(1), Bytes({0x61}));
    EXPECT_TRUE(late->Drain().empty());

    clients[4]->Close();
    // Writes keep going out; the late client hears one once it has taken the freed entry.
    Bytes heard;
    ASSERT_TRUE(WaitFor([&] {
        PortBytesAvailable(port);
        PortWriteByte(port, 0x62);
        heard = late->Drain();
        return !heard.empty();
    }));
    EXPECT_EQ(heard, Bytes(heard.size(), 0x62));
    EXPECT_EQ(AcceptedClients(port), 16);
}

TEST_F(TcpPortTest, ClientThatLeavesIsFreedAfterItsLastBytes)
{
    uint16_t tcpPort = UnusedPort();
    uint16_t port = OpenPort(ServerName(tcpPort));
    auto client = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
    client->Send({0x42, 0x59, 0x45});
    client->Close();
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 0; }));
    EXPECT_EQ(porttest::ReadPort(port, 3), Bytes({0x42, 0x59, 0x45}));
}

// A peer gone by an orderly close or by a reset; writes alone must find out, without SIGPIPE.
class TcpPeerGoneTest : public TcpPortTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TcpPortTest::SetUp();
        previous_ = std::signal(SIGPIPE, SIG_DFL);
    }
    void TearDown() override
    {
        std::signal(SIGPIPE, previous_);
        TcpPortTest::TearDown();
    }
    void Leave(Peer& peer)
    {
        if (GetParam())
            peer.Reset();
        else
            peer.Close();
    }

private:
    void (*previous_)(int) = SIG_DFL;
};

TEST_P(TcpPeerGoneTest, ServerDropsTheClientOnWrite)
{
    uint16_t tcpPort = UnusedPort();
    uint16_t port = OpenPort(ServerName(tcpPort));
    auto client = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(WaitFor([&] { PortPurge(port); return AcceptedClients(port) == 1; }));
    Leave(*client);
    EXPECT_TRUE(WaitFor([&] {
        PortWrite(port, Bytes(16, 0x55).data(), 16);
        return AcceptedClients(port) == 0;
    }));
}

TEST_P(TcpPeerGoneTest, ClientRebuildsItsConnectionOnWrite)
{
    uint16_t tcpPort = UnusedPort();
    Listener server(tcpPort);
    uint16_t port = OpenPort(ClientName(tcpPort));
    auto accepted = server.Accept([&] { PortPurge(port); });
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));
    Leave(*accepted);
    auto again = server.Accept([&] { PortWrite(port, Bytes(16, 0x55).data(), 16); });
    ASSERT_TRUE(again);
    ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));
    porttest::WritePort(port, {0x4F, 0x4B});
    EXPECT_EQ(again->Receive(2), Bytes({0x4F, 0x4B}));
}

INSTANTIATE_TEST_SUITE_P(OrderlyAndReset, TcpPeerGoneTest, ::testing::Bool());

TEST_F(TcpPortTest, ServerPortReopensAtOnceButNotTwice)
{
    uint16_t tcpPort = UnusedPort();
    uint16_t port = OpenPort(ServerName(tcpPort));
    auto client = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
    // Closing first leaves the server's side of the connection waiting out TIME_WAIT.
    PortClose(port);
    ASSERT_TRUE(WaitFor([&] { return client->Ended(); }));
    client->Close();

    EXPECT_EQ(OpenPort(ServerName(tcpPort)), port);
    uint16_t second = 77;
    EXPECT_EQ(PortOpen(&second, ServerName(tcpPort).c_str()), -1);
    EXPECT_EQ(second, 77);
}

TEST_F(TcpPortTest, ServerKeepsInputBeyondTheRingInTheSocket)
{
    uint16_t tcpPort = UnusedPort();
    uint16_t port = OpenPort(ServerName(tcpPort));
    auto client = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
    const Bytes data = porttest::Pattern(12000, 5);
    client->Send(data);
    ASSERT_TRUE(WaitFor([&] { return PortBytesAvailable(port) == 9999 && client->Delivered(); }));
    EXPECT_EQ(PortBytesAvailable(port), 9999);
    EXPECT_EQ(AcceptedClients(port), 1);
    Bytes head = porttest::ReadPort(port, 9999);
    Bytes tail = porttest::ReadPort(port, 2001);
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, data);
}

TEST_F(TcpPortTest, ClientConnectsLazilyAndDropsWhatIsWrittenBefore)
{
    uint16_t tcpPort = UnusedPort();
    Listener server(tcpPort);
    uint16_t port = OpenPort(ClientName(tcpPort));
    EXPECT_EQ(SlotOf(port).connected, 0);
    EXPECT_EQ(SlotOf(port).connecting, 0);

    // The first write starts the connect; unless that completed at once, its bytes are dropped.
    PortWriteByte(port, 0x41);
    bool connectedAtOnce = SlotOf(port).connected == 1;
    auto accepted = server.Accept([&] { PortBytesAvailable(port); });
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));

    porttest::WritePort(port, {0x42, 0x43});
    EXPECT_EQ(accepted->Receive(connectedAtOnce ? 3 : 2),
              connectedAtOnce ? Bytes({0x41, 0x42, 0x43}) : Bytes({0x42, 0x43}));

    const Bytes reply = {0x06, 0x00, 0xFF, 0x0A};
    accepted->Send(reply);
    EXPECT_EQ(porttest::ReadPort(port, reply.size()), reply);
}

TEST_F(TcpPortTest, RefusedConnectGoesBackToIdleUntilTheServerAppears)
{
    uint16_t tcpPort = UnusedPort();
    uint16_t port = OpenPort(ClientName(tcpPort));
    // A refused attempt makes the socket writable too; that must not count as connected.
    for (int i = 0; i < 20; ++i) {
        PortPurge(port);
        ASSERT_EQ(SlotOf(port).connected, 0) << "attempt " << i;
        SleepMs(1);
    }
    PortWriteByte(port, 0x58);

    Listener server(tcpPort);
    auto accepted = server.Accept([&] { PortPurge(port); });
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));
    porttest::WritePort(port, {0x48, 0x49});
    EXPECT_EQ(accepted->Receive(2), Bytes({0x48, 0x49}));
}

TEST_F(TcpPortTest, ClientRebuildsAfterTheServerClosesItsSide)
{
    uint16_t tcpPort = UnusedPort();
    Listener server(tcpPort);
    uint16_t port = OpenPort(ClientName(tcpPort));
    auto accepted = server.Accept([&] { PortPurge(port); });
    ASSERT_TRUE(accepted);
    accepted->Send({0x01});
    EXPECT_EQ(porttest::ReadPort(port, 1), Bytes({0x01}));
    accepted->Close();

    // The next request reaches the server over a new connection instead of vanishing into the old one.
    auto again = server.Accept([&] { PortBytesAvailable(port); });
    ASSERT_TRUE(again);
    ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));
    porttest::WritePort(port, {0x52});
    EXPECT_EQ(again->Receive(1), Bytes({0x52}));
}

// The connect deadline is driven by hand here, so the tick thread stays off.
class TcpConnectDeadlineTest : public ::testing::Test {
protected:
    void SetUp() override { PortSystemStart(); }
    void TearDown() override
    {
        porttest::CloseAllPorts();
        PortSystemStop();
    }
};

TEST_F(TcpConnectDeadlineTest, UnansweredAttemptIsGivenUpAfterTenSecondsAcrossTheWrap)
{
    uint16_t tcpPort = UnusedPort();
    // A listener whose queue is full ignores new connection requests, like a server that never answers.
    Listener silent(tcpPort, 0);
    auto filler = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(filler);

    uint16_t port = 0;
    ASSERT_EQ(PortOpen(&port, ("TCPC_127.0.0.1:" + std::to_string(tcpPort)).c_str()), 0);
    TickSetForTest(0x2FFFF000u);  // low 16 bits 61440: the deadline wraps to 5904
    PortPurge(port);
    ASSERT_EQ(SlotOf(port).connecting, 1);
    EXPECT_EQ(SlotOf(port).connectDeadline, 5904);

    TickSetForTest(0x2FFFF000u + 9999);
    PortPurge(port);
    EXPECT_EQ(SlotOf(port).connecting, 1);

    TickSetForTest(0x2FFFF000u + 10000);
    PortPurge(port);
    EXPECT_EQ(SlotOf(port).connecting, 0);
    EXPECT_EQ(SlotOf(port).connected, 0);
    EXPECT_EQ(SlotOf(port).clientSockets[0], SlotOf(port).handle);

    // Once the server has room, the next attempt (on a fresh socket) gets through.
    auto first = silent.Accept([] {});
    ASSERT_TRUE(first);
    auto accepted = silent.Accept([&] { PortPurge(port); });
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));
    porttest::WritePort(port, {0x44});
    EXPECT_EQ(accepted->Receive(1), Bytes({0x44}));
}
