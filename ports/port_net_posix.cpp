// POSIX sockets behind the TCP port kinds.
#include "ports/port_net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/clock.h"

namespace {

// The TCP server's listening socket and its 16 clients.
constexpr nfds_t kMaxNetWait = 17;

}  // namespace

bool NetLibraryStart()
{
    return true;
}

void NetLibraryStop() {}

NetSocket NetStreamSocket()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0)
        return kNoSocket;
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
        close(s);
        return kNoSocket;
    }
    return s;
}

bool NetListen(NetSocket listener, uint16_t port, int backlog)
{
    // Without it a port reopened right after a close fails to bind while old connections sit in
    // TIME_WAIT; it does not let a second socket listen on a port that is in use.
    int on = 1;
    if (setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return false;
    return listen(listener, backlog) == 0;
}

NetSocket NetAccept(NetSocket listener, uint32_t* peerAddressNetOrder, uint16_t* peerPort)
{
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    // Accepted sockets do not inherit non-blocking mode here, and a blocking one would stall the pump.
    int s = accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (s < 0)
        return kNoSocket;
    *peerAddressNetOrder = peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
    *peerPort = peer.sin_family == AF_INET ? ntohs(peer.sin_port) : 0;
    return s;
}

NetConnect NetConnectStart(NetSocket s, uint32_t addressNetOrder, uint16_t port)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = addressNetOrder;
    remote.sin_port = htons(port);
    if (connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0)
        return NetConnect::Connected;
    if (errno == EINPROGRESS || errno == EALREADY || errno == EINTR)
        return NetConnect::Pending;
    if (errno == EISCONN)
        return NetConnect::Connected;
    return NetConnect::Failed;
}

NetConnect NetConnectCheck(NetSocket s)
{
    pollfd watch{static_cast<int>(s), POLLOUT, 0};
    int ready = poll(&watch, 1, 0);
    if (ready < 0)
        return errno == EINTR ? NetConnect::Pending : NetConnect::Failed;
    if (ready == 0)
        return NetConnect::Pending;
    // A refused attempt also makes the socket writable; only a clear SO_ERROR means connected.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0 ||
        (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return NetConnect::Failed;
    return NetConnect::Connected;
}

long NetReceive(NetSocket s, uint8_t* buffer, size_t length)
{
    for (;;) {
        ssize_t got = recv(s, buffer, length, 0);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kNetWouldBlock : -1;
    }
}

long NetSend(NetSocket s, const uint8_t* data, size_t length)
{
    // MSG_NOSIGNAL: a peer that has gone must end the connection, not the process with SIGPIPE.
    ssize_t sent;
    do
        sent = send(s, data, length, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent < 0 ? -1 : static_cast<long>(sent);
}

void NetClose(NetSocket s)
{
    if (s < 0)
        return;
    shutdown(s, SHUT_RDWR);
    close(s);
}

bool NetParseAddress(const char* text, uint32_t* addressNetOrder)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return false;
    *addressNetOrder = parsed.s_addr;
    return true;
}

int NetWait(const NetWaitItem* items, int count, int ms)
{
    pollfd fds[kMaxNetWait];
    nfds_t n = 0;
    for (int i = 0; i < count && n < kMaxNetWait; ++i) {
        if (items[i].socket != kNoSocket)
            fds[n++] = {static_cast<int>(items[i].socket),  // a descriptor here, which fits an int
                        static_cast<short>(items[i].forConnect ? POLLOUT : POLLIN), 0};
    }
    const uint32_t start = MonotonicMs();
    for (;;) {
        const uint32_t spent = MonotonicMs() - start;
        if (spent >= static_cast<uint32_t>(ms))
            return 0;
        const int ready = poll(n > 0 ? fds : nullptr, n, ms - static_cast<int>(spent));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 ? 1 : 0;
    }
}
