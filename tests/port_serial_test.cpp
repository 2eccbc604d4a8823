// Serial port kind over pseudo-terminals: raw bytes both ways, purge, exclusive open, failures, bounds.
#include "ports/port.h"
#include "port_test_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using porttest::Bytes;
using porttest::DeviceDir;
using porttest::PtyDevice;

namespace {

Bytes EveryByteValue()
{
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    return all;
}

}  // namespace

// Each test gets a fresh port system; TearDown closes every port before stopping the system, so no
// test leaves an open slot or a locked device to the next.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { PortSystemStart(); }
    void TearDown() override
    {
        porttest::CloseAllPorts();
        PortSystemStop();
    }

    // The slot is preset to 77 so that seeing 1 afterwards proves PortOpen wrote it. An ASSERT
    // here returns only from this helper, not from the calling test, which then goes on with an
    // unopened port.
    void OpenLine()
    {
        port = 77;
        ASSERT_EQ(PortOpen(&port, "ttyDSP0"), 0);
        ASSERT_EQ(port, 1);
    }

    // Declared before line because members are built in declaration order and line is created
    // inside devices; they are destroyed in reverse, so the pseudo-terminal goes first.
    DeviceDir devices;
    PtyDevice line{devices, "ttyDSP0"};
    uint16_t port = 0;
};

TEST_F(SerialPortTest, LineIsRaw4800EightNoneOneWithoutFlowControl)
{
    OpenLine();
    termios t{};
    // The settings are read back through the test's slave descriptor, so they show what the port
    // applied to the device itself.
    ASSERT_EQ(tcgetattr(line.Slave(), &t), 0);
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | BRKINT), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    // VMIN and VTIME of zero make a read return at once with whatever is there.
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(SerialPortTest, EveryByteValueCrossesUnchangedBothWays)
{
    OpenLine();
    const Bytes all = EveryByteValue();

    EXPECT_EQ(porttest::WritePort(port, all), PortWriteResult::Sent);
    EXPECT_EQ(line.Receive(all.size()), all);
    EXPECT_EQ(PortWriteByte(port, 0x0D), PortWriteResult::Sent);
    EXPECT_EQ(PortWriteByte(port, 0x11), PortWriteResult::Sent);
    EXPECT_EQ(line.Receive(2), Bytes({0x0D, 0x11}));

    // The far end now sends; after the read, an empty drain shows the port echoed nothing back.
    line.Send(all);
    EXPECT_EQ(porttest::ReadPort(port, all.size()), all);
    // Nothing came back: no echo on the line.
    EXPECT_TRUE(line.Drain().empty());
}

TEST_F(SerialPortTest, BytesArrivingBetweenReadsAreAllDeliveredInOrder)
{
    OpenLine();
    // Reading two of three leaves 0xA2 buffered. The wait until three are available (A2, A3, A4)
    // comes before A5 is sent, so the final read of four must join bytes already held with one
    // still arriving.
    line.Send({0xA0, 0xA1, 0xA2});
    EXPECT_EQ(porttest::ReadPort(port, 2), Bytes({0xA0, 0xA1}));
    line.Send({0xA3, 0xA4});
    ASSERT_TRUE(porttest::WaitFor([&] { return PortBytesAvailable(port) == 3; }));
    line.Send({0xA5});
    EXPECT_EQ(porttest::ReadPort(port, 4), Bytes({0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(PortBytesAvailable(port), 0);
}

TEST_F(SerialPortTest, PurgeDiscardsTheRingAndTheDriverInput)
{
    OpenLine();
    line.Send({1, 2, 3});
    ASSERT_TRUE(porttest::WaitFor([&] { return PortBytesAvailable(port) == 3; }));
    // The first three are already in the port's ring; these two are waited on while they still sit
    // in the driver's input, so the purge has to clear both places.
    line.Send({4, 5});
    ASSERT_TRUE(porttest::WaitFor([&] { return line.DriverInput() == 2; }));

    PortPurge(port);
    EXPECT_EQ(line.DriverInput(), 0);
    EXPECT_EQ(PortBytesAvailable(port), 0);

    // Only bytes sent after the purge may come out.
    line.Send({6, 7});
    EXPECT_EQ(porttest::ReadPort(port, 2), Bytes({6, 7}));
}

TEST_F(SerialPortTest, SecondOpenOfTheSameDeviceFailsUntilTheFirstCloses)
{
    OpenLine();
    // Also under another name for the same device.
    ASSERT_EQ(symlink(ttyname(line.Slave()), devices.Entry("ttyALIAS").c_str()), 0);
    // Both names must fail as busy and leave the slot reset to 0 rather than the preset 77.
    for (const char* name : {"ttyDSP0", "ttyALIAS"}) {
        SCOPED_TRACE(name);
        uint16_t second = 77;
        int status = PortOpen(&second, name);
        EXPECT_TRUE(status == EBUSY || status == EWOULDBLOCK) << status;
        EXPECT_EQ(PortOpenFault(status), PortFault::Busy);
        EXPECT_EQ(second, 0);
    }

    // Closing frees both the device and slot 1, so the same name reopens into slot 1 again.
    PortClose(port);
    uint16_t again = 0;
    EXPECT_EQ(PortOpen(&again, "ttyDSP0"), 0);
    EXPECT_EQ(again, 1);
}

TEST_F(SerialPortTest, FailedOpensReportTheErrorAndLeaveNothingBehind)
{
    // Creates an empty regular file among the devices; opening it fails with ENOTTY because it is
    // not a terminal.
    ASSERT_EQ(close(open(devices.Entry("plainfile").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    struct Case {
        const char* name;
        int status;
        PortFault fault;
    };
    // Each twice: a failure must not leave the device locked or the slot taken.
    const Case cases[] = {{"ttyMISSING", ENOENT, PortFault::Missing},
                          {"plainfile", ENOTTY, PortFault::Other},
                          {"plainfile", ENOTTY, PortFault::Other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t failed = 77;
        EXPECT_EQ(PortOpen(&failed, c.name), c.status);
        EXPECT_EQ(PortOpenFault(c.status), c.fault);
        EXPECT_FALSE(PortOpenReason(c.status).empty());
        EXPECT_EQ(failed, 0);
    }
    // A final successful open into slot 1 shows that none of the failures kept the slot or the
    // device.
    OpenLine();
}

TEST_F(SerialPortTest, TransmitEmptyComesBackAfterAWrite)
{
    OpenLine();
    EXPECT_EQ(PortTxEmpty(port), 1);
    porttest::WritePort(port, porttest::Pattern(64));
    // The far end reads the 64 bytes so the output can drain; the wait gives it time to empty.
    line.Receive(64);
    EXPECT_TRUE(porttest::WaitFor([&] { return PortTxEmpty(port) == 1; }));
}

TEST_F(SerialPortTest, WriteToAFullLineGivesUpInsteadOfHanging)
{
    OpenLine();
    // Fill the line from the test's own descriptor until the driver takes no more.
    int filler = line.Slave();
    // Non-blocking, so the fill loop ends with EAGAIN once the driver is full instead of blocking
    // the test.
    fcntl(filler, F_SETFL, fcntl(filler, F_GETFL) | O_NONBLOCK);
    const Bytes chunk(4096, 0xEE);
    size_t filled = 0;
    ssize_t put;
    while ((put = write(filler, chunk.data(), chunk.size())) > 0)
        filled += static_cast<size_t>(put);
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);

    // Returns once its time-out has run out; a blocking write would never return here.
    porttest::TraceRecorder trace;
    const PortWriteResult timedOut = porttest::WritePort(port, Bytes(8, 0x42));

    // The far end reads again; a later write goes through whole, after at most the part of the
    // timed-out write that the driver took, never a retried or reordered copy of it.
    Bytes seen;
    // Drains until every filler byte has been read, which frees room for the marker.
    ASSERT_TRUE(porttest::WaitFor([&] {
        Bytes more = line.Drain();
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= filled;
    }));
    const Bytes marker = {0x01, 0x02, 0x03};
    EXPECT_EQ(porttest::WritePort(port, marker), PortWriteResult::Sent);
    ASSERT_TRUE(porttest::WaitFor([&] {
        Bytes more = line.Drain();
        seen.insert(seen.end(), more.begin(), more.end());
        return seen.size() >= filled + marker.size() && Bytes(seen.end() - 3, seen.end()) == marker;
    }));
    // Whatever lies between the filler and the marker came from the timed-out write. For example,
    // with 4096 filled and 4104 seen, taken is 4104 - 4096 - 3 = 5.
    size_t taken = seen.size() - filled - marker.size();
    EXPECT_LE(taken, 8u);
    Bytes expected(filled, 0xEE);
    expected.insert(expected.end(), taken, 0x42);
    expected.insert(expected.end(), marker.begin(), marker.end());
    EXPECT_EQ(seen, expected);
    // The write failed unless the driver found room for all of it after all; the trace shows as sent
    // just what the driver took, the rest as dropped.
    EXPECT_EQ(timedOut, taken == 8 ? PortWriteResult::Sent : PortWriteResult::Failed);
    // The expected trace lists the taken part as sent and the rest as dropped. Neither report is
    // listed when its part is empty, and the marker's report comes last.
    std::vector<porttest::TraceReport> reports;
    if (taken > 0)
        reports.push_back({PortTraceEvent::Sent, Bytes(taken, 0x42)});
    if (taken < 8)
        reports.push_back({PortTraceEvent::Dropped, Bytes(8 - taken, 0x42)});
    reports.push_back({PortTraceEvent::Sent, marker});
    EXPECT_EQ(trace.Take(), reports);
}

TEST_F(SerialPortTest, ALineWhoseFarEndIsGoneNeitherHangsNorDelivers)
{
    OpenLine();
    // With the master closed, no far end can read.
    line.CloseMaster();
    porttest::TraceRecorder trace;
    // All 32 bytes must be reported as dropped in one report.
    EXPECT_EQ(porttest::WritePort(port, porttest::Pattern(32)), PortWriteResult::Failed);
    EXPECT_EQ(trace.Take(), (std::vector<porttest::TraceReport>{{PortTraceEvent::Dropped, porttest::Pattern(32)}}));
    uint8_t buffer[1] = {};
    EXPECT_EQ(PortRead(port, buffer, 1), 0);
    EXPECT_EQ(PortBytesAvailable(port), 0);
    // These calls on the dead line only have to return; their results are not checked.
    PortPurge(port);
    PortTxEmpty(port);
    PortClose(port);
}
