// Pseudo-terminal pairs that stand in for serial devices, and waiting helpers, for the port tests.
#pragma once
#include "ports/port.h"
#include "support/clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace porttest {

using Bytes = std::vector<uint8_t>;

constexpr unsigned kPatienceMs = 10000;

// Polls until the condition holds or the generous deadline passes; the result says which.
template <class Condition>
bool WaitFor(Condition condition, unsigned patienceMs = kPatienceMs)
{
    uint32_t start = MonotonicMs();
    for (;;) {
        if (condition())
            return true;
        if (MonotonicMs() - start >= patienceMs)
            return false;
        SleepMs(1);
    }
}

inline Bytes Pattern(size_t count, unsigned seed = 0)
{
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>((i * 7 + seed + i / 251) & 0xFF);
    return out;
}

// A temporary directory used as DSPCAL_DEV_DIR for as long as it lives.
class DeviceDir {
public:
    DeviceDir()
    {
        char pattern[] = "/tmp/dspcal-dev-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            path_ = pattern;
        setenv("DSPCAL_DEV_DIR", path_.c_str(), 1);
    }
    DeviceDir(const DeviceDir&) = delete;
    DeviceDir& operator=(const DeviceDir&) = delete;
    ~DeviceDir()
    {
        unsetenv("DSPCAL_DEV_DIR");
        std::string command = "rm -rf '" + path_ + "'";
        if (!path_.empty() && std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << path_;
    }
    std::string Entry(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A pseudo-terminal whose slave appears in the device directory under a port name. The test keeps the
// master (the far end of the line) and its own slave descriptor, used only to look at the driver's queues.
class PtyDevice {
public:
    PtyDevice(const DeviceDir& dir, const std::string& name)
    {
        char slaveName[256] = {};
        if (openpty(&master_, &slave_, slaveName, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed, errno " << errno;
            return;
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        link_ = dir.Entry(name);
        if (symlink(slaveName, link_.c_str()) != 0)
            ADD_FAILURE() << "symlink failed, errno " << errno;
    }
    PtyDevice(const PtyDevice&) = delete;
    PtyDevice& operator=(const PtyDevice&) = delete;
    ~PtyDevice()
    {
        CloseMaster();
        if (slave_ >= 0)
            close(slave_);
        if (!link_.empty())
            unlink(link_.c_str());
    }

    int Slave() const { return slave_; }
    int Master() const { return master_; }

    void CloseMaster()
    {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

    // The far end sends: everything, waiting for room as long as it must.
    void Send(const Bytes& data)
    {
        size_t done = 0;
        bool sent = WaitFor([&] {
            ssize_t put = write(master_, data.data() + done, data.size() - done);
            if (put > 0)
                done += static_cast<size_t>(put);
            return done == data.size();
        });
        ASSERT_TRUE(sent) << "far end could send only " << done << " of " << data.size();
    }

    // The far end receives exactly count bytes, or fails the test after the deadline.
    Bytes Receive(size_t count)
    {
        Bytes out;
        uint8_t chunk[4096];
        bool got = WaitFor([&] {
            size_t want = count - out.size();
            ssize_t n = read(master_, chunk, want < sizeof chunk ? want : sizeof chunk);
            if (n > 0)
                out.insert(out.end(), chunk, chunk + n);
            return out.size() == count;
        });
        EXPECT_TRUE(got) << "far end received " << out.size() << " of " << count;
        return out;
    }

    // Bytes the far end can read now, without waiting.
    Bytes Drain()
    {
        Bytes out;
        uint8_t chunk[4096];
        ssize_t n;
        while ((n = read(master_, chunk, sizeof chunk)) > 0)
            out.insert(out.end(), chunk, chunk + n);
        return out;
    }

    // Bytes waiting in the driver's input queue on the port's side.
    int DriverInput() const
    {
        int queued = -1;
        ioctl(slave_, FIONREAD, &queued);
        return queued;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string link_;
};

// Reads exactly count bytes from an open port, failing the test if they do not all arrive.
inline Bytes ReadPort(uint16_t port, size_t count)
{
    Bytes out(count);
    bool got = WaitFor([&] { return PortRead(port, out.data(), static_cast<int>(count)) == 1; });
    EXPECT_TRUE(got) << "port had " << PortBytesAvailable(port) << " of " << count << " bytes";
    return out;
}

inline void WritePort(uint16_t port, const Bytes& data)
{
    PortWrite(port, data.data(), static_cast<int>(data.size()));
}

inline void CloseAllPorts()
{
    for (uint16_t port = 1; port <= 32; ++port)
        PortClose(port);
}

inline sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// A port nobody listens on, below the range the system hands out to outgoing sockets, so that a
// connect to it can never meet itself.
inline uint16_t UnusedPort()
{
    static std::mt19937 pick(static_cast<unsigned>(getpid()) ^ MonotonicMs());
    for (;;) {
        const uint16_t port = static_cast<uint16_t>(20000 + pick() % 10000);
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any = Loopback(port);
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0;
        close(s);
        if (free)
            return port;
    }
}

}  // namespace porttest
