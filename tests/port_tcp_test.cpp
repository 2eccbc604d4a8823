// TCP server and client port kinds over loopback sockets.
#include "port_test_support.h"
#include "port_tcp_test_support.h"

#include "ports/port.h"
#include "ports/port_private.h"
#include "support/tick.h"

#include <gtest/gtest.h>

#include <csignal>
#include <linux/sockios.h>
#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

using namespace porttest;

namespace {

// True once the other side has acknowledged everything the peer sent, so it sits in that side's socket.
bool Delivered(const Peer& peer)
{
    int unacked = -1;
    return ioctl(static_cast<int>(peer.Socket()), SIOCOUTQ, &unacked) == 0 && unacked == 0;
}

}  // namespace

class TcpPortTest : public porttest::TcpPortFixture {};

TEST_F(TcpPortTest, NamesThatDoNotParseFailToOpen)
{
    const char* const names[] = {
        "TCPS_", "TCPS_0", "TCPS_65536", "TCPS_http", "TCPS_1234567",
        "TCPC_127.0.0.1", "TCPC_127.0.0.1:", "TCPC_127.0.0.1:0", "TCPC_localhost:5000", "TCPC_:5000",
        "TCPC_300.1.1.1:5000",
    };
    for (const char* name : names)
        porttest::ExpectOpenRefused(name, kPortBadName);
    // Nothing was kept by the failures.
    EXPECT_EQ(OpenPort("STUB"), 1);
}

TEST_F(TcpPortTest, ServerServesOnePeerAtATime)
{
    ServerServesOnePeerAtATime({0x02, 0x31, 0xFF, 0x00, 0x0D});
}

TEST_F(TcpPortTest, ClientThatLeavesIsFreedAfterItsLastBytes)
{
    ClientThatLeavesIsFreedAfterItsLastBytes();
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
    // The write that made the new connection waited for it, so its bytes come first, whole.
    EXPECT_EQ(porttest::WritePort(port, {0x4F, 0x4B}), PortWriteResult::Sent);
    Bytes expected(16, 0x55);
    expected.push_back(0x4F);
    expected.push_back(0x4B);
    EXPECT_EQ(again->Receive(expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(OrderlyAndReset, TcpPeerGoneTest, ::testing::Bool());

TEST_F(TcpPortTest, ServerPortReopensAtOnceButNotTwice)
{
    uint16_t tcpPort = UnusedPort();
    ServerPortReopensAtOnceButNotTwice(tcpPort, OpenPort(ServerName(tcpPort)));
}

TEST_F(TcpPortTest, ServerKeepsInputBeyondTheRingInTheSocket)
{
    uint16_t tcpPort = UnusedPort();
    uint16_t port = OpenPort(ServerName(tcpPort));
    auto client = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
    const Bytes data = porttest::Pattern(12000, 5);
    client->Send(data);
    ASSERT_TRUE(WaitFor([&] { return PortBytesAvailable(port) == 9999 && Delivered(*client); }));
    EXPECT_EQ(PortBytesAvailable(port), 9999);
    EXPECT_EQ(AcceptedClients(port), 1);
    Bytes head = porttest::ReadPort(port, 9999);
    Bytes tail = porttest::ReadPort(port, 2001);
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, data);
}

TEST_F(TcpPortTest, ClientConnectsLazilyAndLosesNothingWrittenMeanwhile)
{
    ClientConnectsLazilyAndExchangesBothWays([](uint16_t) {});
}

TEST_F(TcpPortTest, FirstExchangeWaitsForASlowConnect)
{
    FirstExchangeWaitsForASlowConnect();
}

TEST_F(TcpPortTest, RefusedWriteFailsAndIsTracedAsDropped)
{
    RefusedWriteFailsAndIsTracedAsDropped();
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
    EXPECT_EQ(PortWriteByte(port, 0x58), PortWriteResult::Failed);
    ServerAppearsAndTheClientConnects(tcpPort, port);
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

    // Opens a client port whose connect is under way at tick `now` to a server that does not answer: a
    // listener whose queue is full ignores new connection requests.
    void OpenToASilentServer(uint32_t now)
    {
        const uint16_t tcpPort = UnusedPort();
        silent = std::make_unique<Listener>(tcpPort, 0);
        filler = Peer::ConnectTo(tcpPort);
        ASSERT_TRUE(filler);
        ASSERT_EQ(PortOpen(&port, ClientName(tcpPort).c_str()), 0);
        TickSetForTest(now);
        PortPurge(port);
        ASSERT_EQ(SlotOf(port).connecting, 1);
    }

    std::unique_ptr<Listener> silent;
    std::unique_ptr<Peer> filler;
    uint16_t port = 0;
};

TEST_F(TcpConnectDeadlineTest, UnansweredAttemptIsGivenUpAfterTenSecondsAcrossTheWrap)
{
    ASSERT_NO_FATAL_FAILURE(OpenToASilentServer(0x2FFFF000u));  // low 16 bits 61440: the deadline wraps to 5904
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
    auto first = silent->Accept([] {});
    ASSERT_TRUE(first);
    auto accepted = silent->Accept([&] { PortPurge(port); });
    ASSERT_TRUE(accepted);
    ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));
    porttest::WritePort(port, {0x44});
    EXPECT_EQ(accepted->Receive(1), Bytes({0x44}));
}

// A write that waits for an attempt the server never answers gives up with the attempt at its deadline
// (the tick moved on by another thread while the write waits), and its bytes never go out later.
TEST_F(TcpConnectDeadlineTest, WriteWaitingForAnUnansweredConnectFailsAtTheDeadline)
{
    ASSERT_NO_FATAL_FAILURE(OpenToASilentServer(0x0001FF00u));

    std::thread clock([] {
        SleepMs(50);
        TickSetForTest(0x0001FF00u + 10000);
    });
    const PortWriteResult late = porttest::WritePort(port, ScanSelect());
    clock.join();
    EXPECT_EQ(late, PortWriteResult::Failed);
    EXPECT_EQ(SlotOf(port).connecting, 0);
    EXPECT_EQ(SlotOf(port).connected, 0);

    // Room at the server: the next write connects, and only its own bytes arrive.
    auto first = silent->Accept([] {});
    ASSERT_TRUE(first);
    EXPECT_EQ(porttest::WritePort(port, ScanRequest()), PortWriteResult::Sent);
    auto accepted = silent->Accept([] {});
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->Receive(ScanRequest().size()), ScanRequest());
    EXPECT_TRUE(accepted->Drain().empty());
}
