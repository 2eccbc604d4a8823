// The port tests' POSIX piece: pseudo-terminal pairs that stand in for serial devices, a device directory of
// the test's own, and the loopback sockets of port_test_common.h over BSD sockets.
#pragma once
#include "port_test_common.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace porttest {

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
        const bool got = ReadAll(count, [&](uint8_t* buffer, size_t most) { return FromMaster(buffer, most); }, &out);
        EXPECT_TRUE(got) << "far end received " << out.size() << " of " << count;
        return out;
    }

    // Bytes the far end can read now, without waiting.
    Bytes Drain()
    {
        return ReadAvailable([&](uint8_t* buffer, size_t most) { return FromMaster(buffer, most); });
    }

    // Bytes waiting in the driver's input queue on the port's side.
    int DriverInput() const
    {
        int queued = -1;
        ioctl(slave_, FIONREAD, &queued);
        return queued;
    }

private:
    long FromMaster(uint8_t* buffer, size_t most) { return read(master_, buffer, most); }

    int master_ = -1;
    int slave_ = -1;
    std::string link_;
};

inline sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// --- The loopback sockets declared in port_test_common.h ---------------------------------------------

inline TestSocket SocketOpen()
{
    return socket(AF_INET, SOCK_STREAM, 0);
}

inline void SocketClose(TestSocket s)
{
    close(static_cast<int>(s));
}

inline void SocketNonBlocking(TestSocket s)
{
    const int fd = static_cast<int>(s);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

inline int SocketConnect(TestSocket s, uint16_t loopbackPort)
{
    const sockaddr_in to = Loopback(loopbackPort);
    return connect(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Reusable at once, so that a case may listen where an earlier one's connections wait out TIME_WAIT.
inline int SocketBindListener(TestSocket s, uint16_t loopbackPort)
{
    const int on = 1;
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = Loopback(loopbackPort);
    return bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&at), sizeof at);
}

inline int SocketBindAny(TestSocket s, uint16_t port)
{
    sockaddr_in any = Loopback(port);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    return bind(static_cast<int>(s), reinterpret_cast<const sockaddr*>(&any), sizeof any);
}

inline int SocketListen(TestSocket s, int backlog)
{
    return listen(static_cast<int>(s), backlog);
}

inline TestSocket SocketAccept(TestSocket listener)
{
    return accept(static_cast<int>(listener), nullptr, nullptr);
}

// A peer gone makes a send fail, never raise SIGPIPE.
inline long SocketSend(TestSocket s, const uint8_t* data, size_t length)
{
    return send(static_cast<int>(s), data, length, MSG_NOSIGNAL);
}

inline long SocketReceive(TestSocket s, uint8_t* buffer, size_t length)
{
    return recv(static_cast<int>(s), buffer, length, 0);
}

// Orderly or by a reset: either ends the connection.
inline bool SocketEnded(TestSocket s)
{
    uint8_t byte;
    const long n = recv(static_cast<int>(s), &byte, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

inline uint16_t SocketLocalPort(TestSocket s)
{
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

inline void SocketResetOnClose(TestSocket s)
{
    const linger hard{1, 0};
    setsockopt(static_cast<int>(s), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

inline int SocketError()
{
    return errno;
}

inline unsigned ProcessId()
{
    return static_cast<unsigned>(getpid());
}

}  // namespace porttest
