// TCP server and client port kinds over Windows Sockets on loopback.
#include "port_win32_test_support.h"
#include "port_tcp_test_support.h"

#include "ports/port.h"
#include "ports/port_net.h"
#include "ports/port_private.h"
#include "support/tick.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

using namespace porttest;

// A Win64 SOCKET must reach the slot whole, and its invalid value must read as the port layer's own.
static_assert(sizeof(NetSocket) >= sizeof(SOCKET), "NetSocket holds a SOCKET");
static_assert(std::is_same<std::remove_extent_t<decltype(PortSlot::clientSockets)>, NetSocket>::value,
              "client entries hold a NetSocket");
static_assert(sizeof(PortSlot::handle) >= sizeof(SOCKET), "the slot's handle holds a SOCKET");

TEST(NetAddressTest, OnlyStrictDottedDecimalIsAnAddress)
{
    struct Case {
        const char* text;
        bool valid;
        uint8_t bytes[4];
    };
    const Case cases[] = {
        {"127.0.0.1", true, {127, 0, 0, 1}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"192.168.10.200", true, {192, 168, 10, 200}},
        {"10.1", false, {}},            // inet_addr's shortened form
        {"0x7f.0.0.1", false, {}},      // hexadecimal
        {"0177.0.0.1", false, {}},      // octal by its leading zero
        {"127.0.0.01", false, {}},
        {"127.000.0.1", false, {}},
        {"256.0.0.1", false, {}},
        {"1.2.3.1000", false, {}},
        {"1.2.3.4.", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1..2.3", false, {}},
        {".1.2.3", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.4 ", false, {}},
        {"1.2.3.-4", false, {}},
        {"+1.2.3.4", false, {}},
        {"", false, {}},
        {"localhost", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t address = 0xA5A5A5A5u;
        ASSERT_EQ(NetParseAddress(c.text, &address), c.valid);
        if (c.valid) {
            const uint8_t* wire = reinterpret_cast<const uint8_t*>(&address);
            EXPECT_EQ(Bytes(wire, wire + 4), Bytes(c.bytes, c.bytes + 4));
        } else {
            EXPECT_EQ(address, 0xA5A5A5A5u);
        }
    }
}

// The port layer starts the socket library for its first TCP port and cleans it up after its last; the
// test holds no start of its own here, so what it sees is the port layer's alone.
TEST(NetLibraryTest, StartedWhileAnyTcpPortIsOpen)
{
    TickStart();
    PortSystemStart();
    uint16_t server = 0;
    uint16_t client = 0;
    uint16_t other = 0;
    uint16_t tcpPort = 0;
    {
        porttest::Winsock forPicking;
        tcpPort = UnusedPort();
    }
    ASSERT_EQ(PortOpen(&server, ServerName(tcpPort).c_str()), 0);
    ASSERT_EQ(PortOpen(&client, ClientName(tcpPort).c_str()), 0);
    ASSERT_EQ(PortOpen(&other, ClientName(tcpPort).c_str()), 0);
    // Closing one of three must leave the library to the other two.
    PortClose(other);
    ASSERT_TRUE(WaitFor([&] {
        PortBytesAvailable(server);
        PortPurge(client);
        return SlotOf(client).connected == 1 && AcceptedClients(server) == 1;
    }));
    porttest::WritePort(client, {0x60, 0x01, 0x4A});
    EXPECT_EQ(porttest::ReadPort(server, 3), Bytes({0x60, 0x01, 0x4A}));
    porttest::WritePort(server, {0x85, 0xF4});
    EXPECT_EQ(porttest::ReadPort(client, 2), Bytes({0x85, 0xF4}));

    PortClose(client);
    PortClose(server);
    const SOCKET after = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(after, INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    if (after != INVALID_SOCKET)
        closesocket(after);
    PortSystemStop();
    TickStop();
}

class TcpPortWin32Test : public porttest::TcpPortFixture {
protected:
    porttest::Winsock winsock;
};

TEST_F(TcpPortWin32Test, NamesThatDoNotParseFailToOpen)
{
    const char* const names[] = {
        "TCPS_", "TCPS_0", "TCPS_65536", "TCPS_http",
        "TCPC_127.0.0.1", "TCPC_127.0.0.1:", "TCPC_127.0.0.1:0", "TCPC_localhost:5000", "TCPC_:5000",
        "TCPC_300.1.1.1:5000", "TCPC_127.1:5000", "TCPC_0x7f.0.0.1:5000",
    };
    for (const char* name : names)
        porttest::ExpectOpenRefused(name, kPortBadName);
    EXPECT_EQ(OpenPort("STUB"), 1);
}

TEST_F(TcpPortWin32Test, ServerServesOnePeerAtATime)
{
    ServerServesOnePeerAtATime({0x60, 0x01, 0x4A, 0x8D, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x01, 0x5C});
}

TEST_F(TcpPortWin32Test, ClientThatLeavesIsFreedAfterItsLastBytes)
{
    ClientThatLeavesIsFreedAfterItsLastBytes();
}

TEST_F(TcpPortWin32Test, ServerDropsAClientThatIsGoneWhenWritingToIt)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        const uint16_t tcpPort = UnusedPort();
        const uint16_t port = OpenPort(ServerName(tcpPort));
        auto client = Peer::ConnectTo(tcpPort);
        ASSERT_TRUE(client);
        ASSERT_TRUE(WaitFor([&] { PortPurge(port); return AcceptedClients(port) == 1; }));
        if (reset)
            client->Reset();
        else
            client->Close();
        EXPECT_TRUE(WaitFor([&] {
            PortWrite(port, Bytes(16, 0x55).data(), 16);
            return AcceptedClients(port) == 0;
        }));
        PortClose(port);
    }
}

TEST_F(TcpPortWin32Test, ServerPortReopensAtOnceButIsNotSharedOrTaken)
{
    const uint16_t tcpPort = UnusedPort();
    const uint16_t port = OpenPort(ServerName(tcpPort));
    ASSERT_NO_FATAL_FAILURE(ServerPortReopensAtOnceButNotTwice(tcpPort, port));

    // Nor may another program's socket take the port over with SO_REUSEADDR.
    const porttest::TestSocket thief = porttest::SocketOpen();
    BOOL on = TRUE;
    setsockopt(porttest::AsSocket(thief), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    EXPECT_NE(porttest::SocketBindAny(thief, tcpPort), 0);
    porttest::SocketClose(thief);

    // The port still serves.
    auto again = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(again);
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
    again->Send({0x06});
    EXPECT_EQ(porttest::ReadPort(port, 1), Bytes({0x06}));
}

TEST_F(TcpPortWin32Test, ClientConnectsLazilyAndExchangesBothWays)
{
    ClientConnectsLazilyAndExchangesBothWays([](uint16_t port) {
        EXPECT_NE(SlotOf(port).handle, kNoSocket);
        EXPECT_EQ(SlotOf(port).clientSockets[0], SlotOf(port).handle);
    });
}

TEST_F(TcpPortWin32Test, FirstExchangeWaitsForASlowConnect)
{
    FirstExchangeWaitsForASlowConnect();
}

TEST_F(TcpPortWin32Test, RefusedWriteFailsAndIsTracedAsDropped)
{
    RefusedWriteFailsAndIsTracedAsDropped();
}

TEST_F(TcpPortWin32Test, RefusedConnectGoesBackToIdleUntilTheServerAppears)
{
    // With the tick held still the 10 s deadline never passes: only the refusal itself, which Windows
    // reports in select's exception set, may send the client back to idle for a new attempt.
    TickStop();
    TickSetForTest(0x00010000u);
    const uint16_t tcpPort = UnusedPort();
    const uint16_t port = OpenPort(ClientName(tcpPort));
    // Refused attempts never count as connected.
    const uint32_t start = MonotonicMs();
    while (MonotonicMs() - start < 1500) {
        PortPurge(port);
        ASSERT_EQ(SlotOf(port).connected, 0);
        SleepMs(5);
    }
    ServerAppearsAndTheClientConnects(tcpPort, port);
}

TEST_F(TcpPortWin32Test, ClientReconnectsAfterThePeerCloses)
{
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        const uint16_t tcpPort = UnusedPort();
        Listener server(tcpPort);
        const uint16_t port = OpenPort(ClientName(tcpPort));
        auto accepted = server.Accept([&] { PortPurge(port); });
        ASSERT_TRUE(accepted);
        accepted->Send({0x01});
        EXPECT_EQ(porttest::ReadPort(port, 1), Bytes({0x01}));
        if (reset)
            accepted->Reset();
        else
            accepted->Close();

        // The next request reaches the server over a new connection instead of vanishing into the old one.
        auto again = server.Accept([&] {
            PortBytesAvailable(port);
            PortWriteByte(port, 0x00);
        });
        ASSERT_TRUE(again);
        ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));
        // The write that made the new connection waited for it, so its byte is there first.
        EXPECT_EQ(again->Receive(1), Bytes({0x00}));
        EXPECT_EQ(porttest::WritePort(port, {0x52}), PortWriteResult::Sent);
        const Bytes heard = again->Receive(1);
        EXPECT_EQ(heard, Bytes({0x52}));
        PortClose(port);
    }
}

TEST_F(TcpPortWin32Test, WaitWakesForInputAndForAClientKnocking)
{
    const uint16_t tcpPort = UnusedPort();
    const uint16_t port = OpenPort(ServerName(tcpPort));
    // Nothing comes: the time passes.
    EXPECT_EQ(PortWaitReadable(port, 50), 0);

    auto client = Peer::ConnectTo(tcpPort);
    ASSERT_TRUE(client);
    // A client waiting to be accepted ends the wait; the service step then takes it.
    EXPECT_EQ(PortWaitReadable(port, 20000), 1);
    ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
    client->Send({0x11, 0x22});
    EXPECT_EQ(PortWaitReadable(port, 20000), 1);
    EXPECT_EQ(porttest::ReadPort(port, 2), Bytes({0x11, 0x22}));
}
