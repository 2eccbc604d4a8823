// The TCP line: a loopback listener that serves one master connection at a time.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "sim/line_posix.h"

namespace sim {

int TcpLine::Listen(uint16_t wanted)
{
    if (listener >= 0)
        return EBUSY;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(wanted);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0
        || getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        int err = errno;
        close(fd);
        return err;
    }
    listener = fd;
    port = ntohs(a.sin_port);
    return 0;
}

bool TcpLine::Accept()
{
    if (listener < 0)
        return false;
    int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A line has one master: a new connection means the old one is stale.
    DropClient();
    client = fd;
    return true;
}

void TcpLine::DropClient()
{
    if (client < 0)
        return;
    shutdown(client, SHUT_RDWR);
    close(client);
    client = -1;
}

ssize_t TcpLine::Read(uint8_t* buffer, size_t size)
{
    if (client < 0)
        return -1;
    ssize_t n = recv(client, buffer, size, MSG_DONTWAIT);
    if (n > 0)
        return n;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    DropClient();
    return -1;
}

ssize_t TcpLine::Write(const uint8_t* data, size_t size)
{
    if (client < 0)
        return -1;
    // MSG_NOSIGNAL: a master that has gone must not take the simulator down with SIGPIPE.
    ssize_t n = send(client, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return n;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    DropClient();
    return -1;
}

void TcpLine::HangUp()
{
    DropClient();
}

void TcpLine::Reset()
{
    if (client < 0)
        return;
    // A zero linger time makes the close send a reset rather than the orderly end.
    const linger abortive{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close(client);
    client = -1;
}

void TcpLine::Close()
{
    DropClient();
    if (listener >= 0)
        close(listener);
    listener = -1;
}

}  // namespace sim
