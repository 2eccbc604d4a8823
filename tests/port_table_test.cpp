// Port table: numbering, kind choice by name, the empty results, and the receive ring's bounds.
#include "ports/port.h"
#include "ports/port_trace.h"
#include "port_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using porttest::Bytes;
using porttest::DeviceDir;
using porttest::PtyDevice;

class PortTableTest : public ::testing::Test {
protected:
    void SetUp() override { PortSystemStart(); }
    void TearDown() override
    {
        porttest::CloseAllPorts();
        PortSystemStop();
    }
};

TEST_F(PortTableTest, PortsThatAreNotOpenGiveEmptyResults)
{
    uint16_t stub = 0;
    ASSERT_EQ(PortOpen(&stub, "STUB"), 0);
    PortClose(stub);
    // 0, a slot never opened, one just closed, and numbers beyond the table.
    for (uint16_t port : {uint16_t{0}, uint16_t{5}, stub, uint16_t{33}, uint16_t{65535}}) {
        SCOPED_TRACE(port);
        uint8_t buffer[4] = {};
        EXPECT_EQ(PortRead(port, buffer, 1), 0);
        EXPECT_EQ(PortRead(port, buffer, 0), 0);
        EXPECT_EQ(PortBytesAvailable(port), 0);
        EXPECT_EQ(PortTxEmpty(port), 1);
        PortPurge(port);
        EXPECT_EQ(PortWrite(port, buffer, 4), PortWriteResult::Failed);
        EXPECT_EQ(PortWriteByte(port, 0x55), PortWriteResult::Failed);
        PortClose(port);
    }
}

TEST_F(PortTableTest, StubReceivesNothingAndDropsWrites)
{
    uint16_t first = 0, second = 0;
    ASSERT_EQ(PortOpen(&first, "STUB"), 0);
    // The same name is not looked for among open ports.
    ASSERT_EQ(PortOpen(&second, "STUB"), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);

    // The stub takes every byte written and keeps none.
    const uint8_t data[3] = {1, 2, 3};
    EXPECT_EQ(PortWrite(first, data, 3), PortWriteResult::Sent);
    EXPECT_EQ(PortWriteByte(first, 9), PortWriteResult::Sent);
    uint8_t buffer[1] = {};
    EXPECT_EQ(PortRead(first, buffer, 1), 0);
    EXPECT_EQ(PortRead(first, buffer, 0), 0);
    EXPECT_EQ(PortBytesAvailable(first), 0);
    EXPECT_EQ(PortTxEmpty(first), 1);
    PortPurge(first);
}

// A trace watcher's owner frees it once it is removed, so removal must wait for a call another thread is in:
// here a write that is inside the watcher, held there until the test lets it go.
TEST_F(PortTableTest, RemovingTheTraceWatcherWaitsForACallInProgress)
{
    struct Watcher {
        std::mutex lock;
        std::condition_variable changed;
        int calls = 0;
        bool inside = false;
        bool release = false;
    } watcher;
    const auto watch = [](void* context, uint16_t, PortTraceEvent, const uint8_t*, int) {
        auto* w = static_cast<Watcher*>(context);
        std::unique_lock<std::mutex> hold(w->lock);
        ++w->calls;
        w->inside = true;
        w->changed.notify_all();
        w->changed.wait(hold, [w] { return w->release; });
        w->inside = false;
    };
    uint16_t stub = 0;
    ASSERT_EQ(PortOpen(&stub, "STUB"), 0);
    PortSetTraceHook(watch, &watcher);
    std::thread writer([stub] { PortWriteByte(stub, 0x55); });
    {
        std::unique_lock<std::mutex> hold(watcher.lock);
        watcher.changed.wait(hold, [&] { return watcher.inside; });
    }
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        PortRemoveTraceHook(&watcher);
        removed = true;
    });
    // Time enough for a removal that does not wait to be done.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(removed) << "removed while a write was inside the watcher";
    {
        std::lock_guard<std::mutex> hold(watcher.lock);
        watcher.release = true;
    }
    watcher.changed.notify_all();
    writer.join();
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(watcher.inside);
    // Gone: a later write does not reach it.
    EXPECT_EQ(PortWriteByte(stub, 0x66), PortWriteResult::Sent);
    EXPECT_EQ(watcher.calls, 1);
}

TEST_F(PortTableTest, OnlyTheExactNameStubIsTheStub)
{
    DeviceDir devices;  // empty: every serial name is a device that does not exist
    struct Case {
        const char* name;
        int status;
    };
    const Case cases[] = {
        {"STUB", 0},          {"stub", ENOENT},      {"Stub", ENOENT},     {"STUB ", ENOENT},
        {"STUB1", ENOENT},    {"tcps_4000", ENOENT}, {"tcpc_1.2.3.4:5", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint16_t port = 77;
        EXPECT_EQ(PortOpen(&port, c.name), c.status);
        EXPECT_EQ(port, c.status == 0 ? 1 : 0);
        PortClose(port);
    }
}

TEST_F(PortTableTest, EmptyNameIsRefusedAndTheOutputLeftAlone)
{
    uint16_t port = 77;
    EXPECT_EQ(PortOpen(&port, ""), kPortNoName);
    EXPECT_EQ(PortOpen(&port, nullptr), kPortNoName);
    EXPECT_EQ(port, 77);
}

TEST_F(PortTableTest, ThirtyThirdOpenFailsUntilOneCloses)
{
    for (uint16_t expected = 1; expected <= 32; ++expected) {
        uint16_t port = 0;
        ASSERT_EQ(PortOpen(&port, "STUB"), 0);
        ASSERT_EQ(port, expected);
    }
    uint16_t port = 77;
    EXPECT_EQ(PortOpen(&port, "STUB"), kPortTableFull);
    EXPECT_EQ(port, 77);
    // Table full is found before the name is looked at.
    EXPECT_EQ(PortOpen(&port, ""), kPortTableFull);

    PortClose(7);
    EXPECT_EQ(PortOpen(&port, "STUB"), 0);
    EXPECT_EQ(port, 7);
}

TEST_F(PortTableTest, NamesLongerThan99CharactersAreRejected)
{
    DeviceDir devices;
    struct Case {
        std::string name;
        int status;
        uint16_t portAfter;
    };
    const Case cases[] = {
        // 99 characters fit: the device is looked for under its whole name.
        {std::string(99, 'a'), ENOENT, 0},
        {std::string(100, 'a'), ENAMETOOLONG, 0},
        {"TCPS_" + std::string(95, '1'), -1, 77},
        {"TCPC_127.0.0.1:" + std::string(85, '1'), -1, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        uint16_t port = 77;
        EXPECT_EQ(PortOpen(&port, c.name.c_str()), c.status);
        EXPECT_EQ(port, c.portAfter);
    }
    // The failed opens left every slot free.
    uint16_t port = 0;
    ASSERT_EQ(PortOpen(&port, "STUB"), 0);
    EXPECT_EQ(port, 1);
}

// A serial port is a name in the device folder: a path that leads to a real terminal opens nothing, leaves
// the terminal's settings as they were and writes nothing to it. The same terminal under a plain name opens.
TEST_F(PortTableTest, APathToATerminalIsRefusedAndNothingReachesIt)
{
    DeviceDir devices;
    ASSERT_EQ(mkdir(devices.Entry("sub").c_str(), 0700), 0);
    PtyDevice line(devices, "sub/ttyUSB9");
    ASSERT_FALSE(HasFatalFailure());
    const char* slave = ttyname(line.Slave());
    ASSERT_NE(slave, nullptr);
    const std::string slavePath = slave;
    ASSERT_EQ(slavePath.compare(0, 9, "/dev/pts/"), 0) << slavePath;
    // "pts/N" reaches the terminal from the device folder as it does from /dev.
    ASSERT_EQ(symlink("/dev/pts", devices.Entry("pts").c_str()), 0);
    const std::string folder = devices.Entry("");
    const std::string folderName = folder.substr(folder.rfind('/', folder.size() - 2) + 1);
    termios before{};
    ASSERT_EQ(tcgetattr(line.Slave(), &before), 0);

    const std::string paths[] = {
        "sub/ttyUSB9",
        "../" + folderName + "sub/ttyUSB9",
        "./sub/ttyUSB9",
        "sub/../sub/ttyUSB9",
        slavePath.substr(5),  // pts/N
        slavePath,
    };
    const Bytes frame = {0x60, 0x01, 0x4A, 0x6C};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        if (path[0] != '/') {
            ASSERT_EQ(access((folder + path).c_str(), F_OK), 0) << "the path leads nowhere";
        }
        uint16_t port = 77;
        EXPECT_EQ(PortOpen(&port, path.c_str()), kPortBadName);
        EXPECT_EQ(port, 0);
        EXPECT_EQ(PortWrite(port, frame.data(), static_cast<int>(frame.size())), PortWriteResult::Failed);
    }
    // Whatever a write had sent would be at the far end by now.
    porttest::WaitFor([] { return false; }, 100);
    EXPECT_TRUE(line.Drain().empty()) << "bytes reached the terminal";
    termios after{};
    ASSERT_EQ(tcgetattr(line.Slave(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);

    // Every slot is still free, and the terminal under a name of the folder is a port like any other.
    ASSERT_EQ(symlink(slavePath.c_str(), devices.Entry("ttyUSB9").c_str()), 0);
    uint16_t port = 0;
    ASSERT_EQ(PortOpen(&port, "ttyUSB9"), kPortOpened);
    EXPECT_EQ(port, 1);
    ASSERT_EQ(PortWrite(port, frame.data(), static_cast<int>(frame.size())), PortWriteResult::Sent);
    EXPECT_EQ(line.Receive(frame.size()), frame);
}

class PortRingTest : public PortTableTest {
protected:
    void SetUp() override
    {
        PortTableTest::SetUp();
        ASSERT_EQ(PortOpen(&port, "ttyRING"), 0);
    }

    // Passes count bytes through the port so that the ring's indices move on by count.
    void Advance(size_t count)
    {
        while (count > 0) {
            size_t chunk = count < 4000 ? count : 4000;
            Bytes data = porttest::Pattern(chunk);
            line.Send(data);
            ASSERT_EQ(porttest::ReadPort(port, chunk), data);
            count -= chunk;
        }
    }

    DeviceDir devices;
    PtyDevice line{devices, "ttyRING"};
    uint16_t port = 0;
};

TEST_F(PortRingTest, ReadIsAllOrNothing)
{
    line.Send({1, 2, 3, 4, 5});
    ASSERT_TRUE(porttest::WaitFor([&] { return PortBytesAvailable(port) == 5; }));
    uint8_t buffer[8] = {};
    EXPECT_EQ(PortRead(port, buffer, 8), 0);
    EXPECT_EQ(PortBytesAvailable(port), 5);

    line.Send({6, 7, 8});
    EXPECT_EQ(porttest::ReadPort(port, 8), Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(PortBytesAvailable(port), 0);

    // Length 0 or less consumes nothing and succeeds; no destination with a length fails.
    line.Send({9});
    ASSERT_TRUE(porttest::WaitFor([&] { return PortBytesAvailable(port) == 1; }));
    EXPECT_EQ(PortRead(port, buffer, 0), 1);
    EXPECT_EQ(PortRead(port, buffer, -4), 1);
    EXPECT_EQ(PortRead(port, nullptr, 1), 0);
    EXPECT_EQ(PortBytesAvailable(port), 1);
}

TEST_F(PortRingTest, ReadsStraddlingTheEndOfTheRingKeepOrderAndCount)
{
    Advance(9990);
    Bytes data = porttest::Pattern(30, 3);
    line.Send(data);
    // Head has wrapped past 0, tail has not.
    ASSERT_TRUE(porttest::WaitFor([&] { return PortBytesAvailable(port) == 30; }));
    Bytes first(4), second(20), third(6);
    ASSERT_EQ(PortRead(port, first.data(), 4), 1);
    EXPECT_EQ(PortBytesAvailable(port), 26);
    ASSERT_EQ(PortRead(port, second.data(), 20), 1);  // 9,994 to 13 across the end
    ASSERT_EQ(PortRead(port, third.data(), 6), 1);
    Bytes joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    joined.insert(joined.end(), third.begin(), third.end());
    EXPECT_EQ(joined, data);
    EXPECT_EQ(PortBytesAvailable(port), 0);
}

TEST_F(PortRingTest, InputBeyondTheRingWaitsInTheDriverUncorrupted)
{
    Advance(5000);  // so that the full ring also wraps
    const size_t total = 12000;
    Bytes data = porttest::Pattern(total, 11);
    size_t sent = 0;
    // Keep the driver feeding the ring until all is sent; nothing is read from the ring meanwhile.
    ASSERT_TRUE(porttest::WaitFor([&] {
        ssize_t put = write(line.Master(), data.data() + sent, total - sent);
        if (put > 0)
            sent += static_cast<size_t>(put);
        PortBytesAvailable(port);
        return sent == total;
    }));
    ASSERT_TRUE(porttest::WaitFor([&] {
        return PortBytesAvailable(port) == 9999 && line.DriverInput() == int(total - 9999);
    }));
    // A full ring takes no more: the newest bytes stay in the driver.
    EXPECT_EQ(PortBytesAvailable(port), 9999);

    Bytes head = porttest::ReadPort(port, 9999);
    Bytes tail = porttest::ReadPort(port, total - 9999);
    head.insert(head.end(), tail.begin(), tail.end());
    EXPECT_EQ(head, data);
}
