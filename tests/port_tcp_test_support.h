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
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// The first exchange of a scan: the identification read of address 01 (select, then the request frame),
// and the controller's reply.
inline Bytes ScanSelect()
{
    return {0x60, 0x01, 0x4A, 0x6C};
}
inline Bytes ScanRequest()
{
    return {0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x01, 0xDC};
}
inline Bytes ScanReply()
{
    return {0x25, 0xB5};
}

// A server that is slow to take a connection: its accept queue (backlog 0) is kept full by a connection of
// its own, so the system drops a new connection request and the caller's connect stays under way until it
// asks again (a second later) after MakeRoomAfter has emptied the queue on a thread of its own.
class SlowServer {
public:
    explicit SlowServer(uint16_t port) : listener_(port, 0), filler_(Peer::ConnectTo(port)) {}
    SlowServer(const SlowServer&) = delete;
    SlowServer& operator=(const SlowServer&) = delete;
    ~SlowServer()
    {
        Join();
        if (taken_ != kNoTestSocket)
            SocketClose(taken_);
    }

    bool Ready() const { return filler_ != nullptr; }

    void MakeRoomAfter(unsigned ms)
    {
        room_ = std::thread([this, ms] {
            SleepMs(ms);
            const uint32_t start = MonotonicMs();
            while (taken_ == kNoTestSocket && MonotonicMs() - start < kPatienceMs) {
                taken_ = SocketAccept(listener_.Socket());
                if (taken_ == kNoTestSocket)
                    SleepMs(1);
            }
        });
    }

    // The connection after the filler, once the room has been made.
    template <class Step>
    std::unique_ptr<Peer> Accept(Step step)
    {
        Join();
        EXPECT_NE(taken_, kNoTestSocket) << "the filler was never taken out of the queue";
        return listener_.Accept(step);
    }

private:
    void Join()
    {
        if (room_.joinable())
            room_.join();
    }

    Listener listener_;
    std::unique_ptr<Peer> filler_;
    TestSocket taken_ = kNoTestSocket;
    std::thread room_;
};

// The TCP cases that hold alike on every platform. Each platform's test runs them under its own names and
// adds its own checks around them; a case's fatal failure ends only the case, so a test that goes on after
// one wraps it in ASSERT_NO_FATAL_FAILURE.
class TcpPortFixture : public PortSystemTest {
protected:
    // The server port serves one peer at a time: a second peer that connects meanwhile is closed at once,
    // what it sent never reaches the port, and it hears nothing written; each peer taken, refused or gone
    // is reported with its address and port, to the peer watcher and to the trace. Once the peer served has
    // gone, the next one is taken.
    void ServerServesOnePeerAtATime(const Bytes& request)
    {
        const uint16_t tcpPort = UnusedPort();
        const uint16_t port = OpenPort(ServerName(tcpPort));
        PeerRecorder peers;
        TraceRecorder trace;
        // A write before any peer is there waits for the first one (a converter connects a moment after the
        // port is opened), and the bytes reach it.
        decltype(Peer::ConnectTo(tcpPort)) first;
        std::thread knock([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            first = Peer::ConnectTo(tcpPort);
        });
        EXPECT_EQ(WritePort(port, request), PortWriteResult::Sent);
        knock.join();
        ASSERT_TRUE(first);
        EXPECT_EQ(first->Receive(request.size()), request);
        EXPECT_EQ(AcceptedClients(port), 1);
        const std::string firstText = first->Text();
        EXPECT_EQ(peers.Take(), (std::vector<PeerReport>{{PortPeerEvent::Connected, firstText}}));
        EXPECT_EQ(trace.Take(), (std::vector<TraceReport>{
                                    {PortTraceEvent::PeerConnected, Bytes(firstText.begin(), firstText.end())},
                                    {PortTraceEvent::Sent, request}}));

        auto second = Peer::ConnectTo(tcpPort);
        ASSERT_TRUE(second);
        const std::string secondText = second->Text();
        second->Send({0xC1, 0xC2});
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return second->Ended(); }));
        EXPECT_EQ(AcceptedClients(port), 1);
        EXPECT_EQ(peers.Take(), (std::vector<PeerReport>{{PortPeerEvent::Refused, secondText}}));
        EXPECT_EQ(trace.Take(), (std::vector<TraceReport>{
                                    {PortTraceEvent::PeerRefused, Bytes(secondText.begin(), secondText.end())}}));

        EXPECT_EQ(WritePort(port, request), PortWriteResult::Sent);
        EXPECT_EQ(first->Receive(request.size()), request);
        first->Send({0xA1, 0xA2, 0xA3});
        EXPECT_EQ(ReadPort(port, 3), Bytes({0xA1, 0xA2, 0xA3}));
        EXPECT_EQ(PortBytesAvailable(port), 0) << "the refused peer's bytes never reach the port";

        first->Close();
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 0; }));
        EXPECT_EQ(peers.Take(), (std::vector<PeerReport>{{PortPeerEvent::Gone, firstText}}));
        auto third = Peer::ConnectTo(tcpPort);
        ASSERT_TRUE(third);
        ASSERT_TRUE(WaitFor([&] { PortBytesAvailable(port); return AcceptedClients(port) == 1; }));
        EXPECT_EQ(peers.Take(), (std::vector<PeerReport>{{PortPeerEvent::Connected, third->Text()}}));
        EXPECT_EQ(WritePort(port, request), PortWriteResult::Sent);
        EXPECT_EQ(third->Receive(request.size()), request);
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

    // A client port connects on its first write, which waits for the connection and so loses none of its
    // bytes; then bytes go both ways. whileIdle(port) adds a platform's checks of the port before that write.
    void ClientConnectsLazilyAndExchangesBothWays(const std::function<void(uint16_t)>& whileIdle)
    {
        const uint16_t tcpPort = UnusedPort();
        Listener server(tcpPort);
        const uint16_t port = OpenPort(ClientName(tcpPort));
        EXPECT_EQ(SlotOf(port).connected, 0);
        EXPECT_EQ(SlotOf(port).connecting, 0);
        whileIdle(port);

        EXPECT_EQ(PortWriteByte(port, 0x41), PortWriteResult::Sent);
        EXPECT_EQ(SlotOf(port).connected, 1);
        auto accepted = server.Accept([&] { PortBytesAvailable(port); });
        ASSERT_TRUE(accepted);

        EXPECT_EQ(WritePort(port, {0x42, 0x43}), PortWriteResult::Sent);
        EXPECT_EQ(accepted->Receive(3), Bytes({0x41, 0x42, 0x43}));

        const Bytes reply = {0x06, 0x00, 0xFF, 0x0A};
        accepted->Send(reply);
        EXPECT_EQ(ReadPort(port, reply.size()), reply);
    }

    // The first exchange of a scan through a connection that takes its time to be made, the write either
    // starting the connect or coming while it is under way: the write waits for it, and the frames arrive
    // whole and in order, and the reply comes back.
    void FirstExchangeWaitsForASlowConnect()
    {
        const struct {
            const char* name;
            bool connectFirst;  // a read or purge has started the connect before the write
        } cases[] = {{"the write starts the connect", false}, {"the connect is under way", true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const uint16_t tcpPort = UnusedPort();
            SlowServer server(tcpPort);
            ASSERT_TRUE(server.Ready());
            const uint16_t port = OpenPort(ClientName(tcpPort));
            if (c.connectFirst) {
                PortPurge(port);
                ASSERT_EQ(SlotOf(port).connecting, 1);
            }
            server.MakeRoomAfter(20);

            EXPECT_EQ(WritePort(port, ScanSelect()), PortWriteResult::Sent);
            EXPECT_EQ(SlotOf(port).connected, 1);
            EXPECT_EQ(WritePort(port, ScanRequest()), PortWriteResult::Sent);
            auto accepted = server.Accept([&] { PortBytesAvailable(port); });
            ASSERT_TRUE(accepted);
            Bytes request = ScanSelect();
            const Bytes frame = ScanRequest();
            request.insert(request.end(), frame.begin(), frame.end());
            EXPECT_EQ(accepted->Receive(request.size()), request);
            accepted->Send(ScanReply());
            EXPECT_EQ(ReadPort(port, ScanReply().size()), ScanReply());
            EXPECT_TRUE(accepted->Drain().empty());
            PortClose(port);
        }
    }

    // A write to a client port whose connect is refused fails, and its bytes are reported dropped, never
    // sent; once a server is there the next write goes out, and only its bytes arrive.
    void RefusedWriteFailsAndIsTracedAsDropped()
    {
        const uint16_t tcpPort = UnusedPort();
        const uint16_t port = OpenPort(ClientName(tcpPort));
        TraceRecorder trace;
        EXPECT_EQ(WritePort(port, ScanSelect()), PortWriteResult::Failed);
        EXPECT_EQ(PortWriteByte(port, 0x31), PortWriteResult::Failed);
        EXPECT_EQ(SlotOf(port).connected, 0);
        EXPECT_EQ(trace.Take(), (std::vector<TraceReport>{{PortTraceEvent::Dropped, ScanSelect()},
                                                          {PortTraceEvent::Dropped, {0x31}}}));

        Listener server(tcpPort);
        EXPECT_EQ(WritePort(port, ScanRequest()), PortWriteResult::Sent);
        auto accepted = server.Accept([] {});
        ASSERT_TRUE(accepted);
        EXPECT_EQ(accepted->Receive(ScanRequest().size()), ScanRequest());
        EXPECT_EQ(trace.Take(), (std::vector<TraceReport>{{PortTraceEvent::Sent, ScanRequest()}}));
        EXPECT_TRUE(accepted->Drain().empty());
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
