// The TCP port kinds' cases that every platform runs, and the look into the port table they take (a port's
// slot, the clients a server port holds). Beside a platform's piece (port_test_support.h,
// port_win32_test_support.h), which defines the test's sockets.
#pragma once
#include "port_test_common.h"

#include "ports/port.h"
#include "ports/port_net.h"
#include "ports/port_private.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace porttest {

inline PortSlot& SlotOf(uint16_t port)
{
    return PortTable()[port - 1];
}

inline std::string ServerName(uint16_t tcpPort)
{
    return "TCPS_" + std::to_string(tcpPort);
}

inline std::string ClientName(uint16_t tcpPort)
{
    return "TCPC_127.0.0.1:" + std::to_string(tcpPort);
}

inline int AcceptedClients(uint16_t port)
{
    int count = 0;
    for (NetSocket s : SlotOf(port).clientSockets)
        count += s != kNoSocket ? 1 : 0;
    return count;
}

// The TCP cases that hold alike on every platform. Each platform's test runs them under its own names and
// adds its own checks around them; a case's fatal failure ends only the case, so a test that goes on after
// one wraps it in ASSERT_NO_FATAL_FAILURE.
class TcpPortFixture : public PortSystemTest {
protected:
    // The server port sends to every client it has, and merges what two clients send, the first client's
    // bytes first whatever order they came in. delivered(port, first, second) holds once the three bytes of
    // the first and the two of the second are in the port's sockets, which each platform sees its own way.
    void ServerSendsToEveryClientAndMerges(const Bytes& request,
                                           const std::function<bool(uint16_t, Peer&, Peer&)>& delivered)
    {
        const uint16_t tcpPort = UnusedPort();
        const uint16_t port = OpenPort(ServerName(tcpPort));
        auto first = Peer::ConnectTo(tcpPort);
        ASSERT_TRUE(first);
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
        auto second = Peer::ConnectTo(tcpPort);
        ASSERT_TRUE(second);
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 2; }));

        WritePort(port, request);
        EXPECT_EQ(first->Receive(request.size()), request);
        EXPECT_EQ(second->Receive(request.size()), request);

        // The second client's bytes are in first; one pump still takes the first client's first.
        second->Send({0xC1, 0xC2});
        first->Send({0xA1, 0xA2, 0xA3});
        ASSERT_TRUE(WaitFor([&] { return delivered(port, *first, *second); }));
        EXPECT_EQ(PortBytesAvailable(port), 5);
        EXPECT_EQ(ReadPort(port, 5), Bytes({0xA1, 0xA2, 0xA3, 0xC1, 0xC2}));
    }

    void ClientThatLeavesIsFreedAfterItsLastBytes()
    {
        const uint16_t tcpPort = UnusedPort();
        const uint16_t port = OpenPort(ServerName(tcpPort));
        auto client = Peer::ConnectTo(tcpPort);
        ASSERT_TRUE(client);
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
        client->Send({0x42, 0x59, 0x45});
        client->Close();
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 0; }));
        EXPECT_EQ(ReadPort(port, 3), Bytes({0x42, 0x59, 0x45}));
    }

    // The server port at tcpPort, open as port, is closed while a client is connected and opened again:
    // it comes back at once under the same number, and a second open of the same TCP port is refused.
    void ServerPortReopensAtOnceButNotTwice(uint16_t tcpPort, uint16_t port)
    {
        auto client = Peer::ConnectTo(tcpPort);
        ASSERT_TRUE(client);
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
        // Closing first leaves the server's side of the connection waiting out TIME_WAIT.
        PortClose(port);
        ASSERT_TRUE(WaitFor([&] { return client->Ended(); }));
        client->Close();

        EXPECT_EQ(OpenPort(ServerName(tcpPort)), port);
        ExpectOpenRefused(ServerName(tcpPort));
    }

    // A client port connects on its first write, whose bytes are dropped unless the connect completed at
    // once; then bytes go both ways. whileIdle(port) adds a platform's checks of the port before that write.
    void ClientConnectsLazilyAndExchangesBothWays(const std::function<void(uint16_t)>& whileIdle)
    {
        const uint16_t tcpPort = UnusedPort();
        Listener server(tcpPort);
        const uint16_t port = OpenPort(ClientName(tcpPort));
        EXPECT_EQ(SlotOf(port).connected, 0);
        EXPECT_EQ(SlotOf(port).connecting, 0);
        whileIdle(port);

        PortWriteByte(port, 0x41);
        const bool connectedAtOnce = SlotOf(port).connected == 1;
        auto accepted = server.Accept([&] { PortBytesAvailable(port); });
        ASSERT_TRUE(accepted);
        ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));

        WritePort(port, {0x42, 0x43});
        EXPECT_EQ(accepted->Receive(connectedAtOnce ? 3 : 2),
                  connectedAtOnce ? Bytes({0x41, 0x42, 0x43}) : Bytes({0x42, 0x43}));

        const Bytes reply = {0x06, 0x00, 0xFF, 0x0A};
        accepted->Send(reply);
        EXPECT_EQ(ReadPort(port, reply.size()), reply);
    }

    // The end of a refused client port's case: a server at tcpPort appears at last, the client port
    // connects to it and its bytes arrive.
    void ServerAppearsAndTheClientConnects(uint16_t tcpPort, uint16_t port)
    {
        Listener server(tcpPort);
        auto accepted = server.Accept([&] { PortPurge(port); });
        ASSERT_TRUE(accepted);
        ASSERT_TRUE(WaitFor([&] { PortPurge(port); return SlotOf(port).connected == 1; }));
        WritePort(port, {0x48, 0x49});
        EXPECT_EQ(accepted->Receive(2), Bytes({0x48, 0x49}));
    }
};

}  // namespace porttest
