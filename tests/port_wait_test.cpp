// PortWaitReadable: sleeping until a port may have input, for every kind; the serial kind over pseudo-terminals.
#include "ports/port.h"
#include "ports/port_private.h"
#include "support/clock.h"
#include "support/tick.h"
#include "port_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>

using porttest::Bytes;
using porttest::DeviceDir;
using porttest::PtyDevice;

namespace {

// Long enough that a wait which ends with 1 can only have been woken by the port.
constexpr int kLongWaitMs = 20000;
// A wait that must run out: it may not end sooner than this, whatever the machine's speed.
constexpr int kShortWaitMs = 60;

struct Timed {
    int result;
    uint32_t elapsedMs;
};

Timed Wait(uint16_t port, int ms)
{
    const uint32_t start = MonotonicMs();
    const int result = PortWaitReadable(port, ms);
    return {result, MonotonicMs() - start};
}

// The far end speaks after the wait has begun.
std::thread SendLater(PtyDevice& line, Bytes bytes)
{
    return std::thread([&line, bytes] {
        SleepMs(30);
        line.Send(bytes);
    });
}

}  // namespace

class SerialWaitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PortSystemStart();
        ASSERT_EQ(PortOpen(&port, "ttyWAIT0"), 0);
    }
    void TearDown() override
    {
        porttest::CloseAllPorts();
        PortSystemStop();
    }

    DeviceDir devices;
    PtyDevice line{devices, "ttyWAIT0"};
    uint16_t port = 0;
};

TEST_F(SerialWaitTest, WakesWhenBytesArriveAndLeavesThemInTheDriver)
{
    std::thread far = SendLater(line, {0x60, 0x01, 0x8F});
    const Timed t = Wait(port, kLongWaitMs);
    far.join();
    EXPECT_EQ(t.result, 1);
    // The wait reads nothing: the bytes are still the driver's until the port is asked.
    EXPECT_TRUE(porttest::WaitFor([&] { return line.DriverInput() == 3; }));
    EXPECT_EQ(porttest::ReadPort(port, 3), Bytes({0x60, 0x01, 0x8F}));
}

TEST_F(SerialWaitTest, ReturnsAtOnceWhenInputIsAlreadyWaiting)
{
    line.Send({0x11});
    ASSERT_TRUE(porttest::WaitFor([&] { return line.DriverInput() == 1; }));
    EXPECT_EQ(Wait(port, kLongWaitMs).result, 1);
}

TEST_F(SerialWaitTest, WakesForEachPieceOfAReplyThatTrickles)
{
    // The way a poll reply comes in at 4,800 baud: a few bytes, a pause, the rest.
    std::thread first = SendLater(line, {1, 2, 3});
    ASSERT_EQ(Wait(port, kLongWaitMs).result, 1);
    first.join();
    ASSERT_TRUE(porttest::WaitFor([&] { return PortBytesAvailable(port) == 3; }));
    // What the ring holds does not count: only new input ends the next wait.
    std::thread rest = SendLater(line, {4, 5, 6, 7, 8});
    EXPECT_EQ(Wait(port, kLongWaitMs).result, 1);
    rest.join();
    EXPECT_EQ(porttest::ReadPort(port, 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(SerialWaitTest, InputAlreadyInTheRingDoesNotEndTheWait)
{
    line.Send({0x42, 0x43});
    ASSERT_TRUE(porttest::WaitFor([&] { return PortBytesAvailable(port) == 2; }));
    const Timed t = Wait(port, kShortWaitMs);
    EXPECT_EQ(t.result, 0);
    EXPECT_GE(t.elapsedMs, static_cast<uint32_t>(kShortWaitMs - 1));
    EXPECT_EQ(PortBytesAvailable(port), 2);
}

TEST_F(SerialWaitTest, LetsTheTimePassWhenNothingComes)
{
    const Timed t = Wait(port, kShortWaitMs);
    EXPECT_EQ(t.result, 0);
    EXPECT_GE(t.elapsedMs, static_cast<uint32_t>(kShortWaitMs - 1));
}

TEST_F(SerialWaitTest, AFarEndThatIsGoneDoesNotWakeTheWait)
{
    // A hung-up line reports itself ready for ever; a wait that ended at once would make its caller spin.
    line.CloseMaster();
    const Timed t = Wait(port, kShortWaitMs);
    EXPECT_EQ(t.result, 0);
    EXPECT_GE(t.elapsedMs, static_cast<uint32_t>(kShortWaitMs - 1));
}

TEST_F(SerialWaitTest, AWaitOfNothingReturnsAtOnce)
{
    line.Send({0x01});
    EXPECT_EQ(PortWaitReadable(port, 0), 0);
    EXPECT_EQ(PortWaitReadable(port, -5), 0);
}

using PortWaitTest = porttest::PortSystemTest;

TEST_F(PortWaitTest, PortsThatCannotReceiveLetTheTimePass)
{
    uint16_t stub = 0;
    ASSERT_EQ(PortOpen(&stub, "STUB"), 0);
    const uint16_t closed = 9;
    for (uint16_t port : {uint16_t{0}, closed, stub}) {
        SCOPED_TRACE("port " + std::to_string(port));
        const Timed t = Wait(port, kShortWaitMs);
        EXPECT_EQ(t.result, 0);
        EXPECT_GE(t.elapsedMs, static_cast<uint32_t>(kShortWaitMs - 1));
    }
}

using porttest::Loopback;
using porttest::UnusedPort;

TEST_F(PortWaitTest, TcpServerWakesForANewClientAndForItsBytes)
{
    const uint16_t tcpPort = UnusedPort();
    uint16_t port = 0;
    ASSERT_EQ(PortOpen(&port, ("TCPS_" + std::to_string(tcpPort)).c_str()), 0);
    EXPECT_EQ(Wait(port, kShortWaitMs).result, 0);

    const int peer = socket(AF_INET, SOCK_STREAM, 0);
    std::thread knock([&] {
        SleepMs(30);
        const sockaddr_in to = Loopback(tcpPort);
        EXPECT_EQ(connect(peer, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    });
    EXPECT_EQ(Wait(port, kLongWaitMs).result, 1) << "a client waiting to be accepted";
    knock.join();
    EXPECT_EQ(PortBytesAvailable(port), 0);  // the service step accepts it

    std::thread speak([&] {
        SleepMs(30);
        const uint8_t bytes[2] = {0xAB, 0xCD};
        EXPECT_EQ(send(peer, bytes, sizeof bytes, MSG_NOSIGNAL), 2);
    });
    EXPECT_EQ(Wait(port, kLongWaitMs).result, 1) << "bytes from the accepted client";
    speak.join();
    EXPECT_EQ(porttest::ReadPort(port, 2), Bytes({0xAB, 0xCD}));
    close(peer);
}

TEST_F(PortWaitTest, TcpClientWakesForItsServersBytes)
{
    const uint16_t tcpPort = UnusedPort();
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in at = Loopback(tcpPort);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    uint16_t port = 0;
    ASSERT_EQ(PortOpen(&port, ("TCPC_127.0.0.1:" + std::to_string(tcpPort)).c_str()), 0);

    // Idle, a connect attempt is due at the next service step: the wait is only a short pause.
    EXPECT_EQ(PortWaitReadable(port, kLongWaitMs), 1);
    ASSERT_TRUE(porttest::WaitFor([&] {
        PortBytesAvailable(port);
        return PortTable()[port - 1].connected == 1;
    }));
    const int server = accept(listener, nullptr, nullptr);
    ASSERT_GE(server, 0);

    EXPECT_EQ(Wait(port, kShortWaitMs).result, 0) << "connected, nothing sent";
    std::thread speak([&] {
        SleepMs(30);
        const uint8_t bytes[3] = {0x01, 0x02, 0x03};
        EXPECT_EQ(send(server, bytes, sizeof bytes, MSG_NOSIGNAL), 3);
    });
    EXPECT_EQ(Wait(port, kLongWaitMs).result, 1);
    speak.join();
    EXPECT_EQ(porttest::ReadPort(port, 3), Bytes({0x01, 0x02, 0x03}));
    close(server);
    close(listener);
}
