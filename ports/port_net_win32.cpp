// Windows Sockets 2 behind the TCP port kinds.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "ports/port_net.h"

#include <climits>
#include <cstring>
#include <mutex>

namespace {

// The socket library is started when the first TCP port opens and cleaned up when the last one closes.
std::mutex libraryLock;
int libraryUsers = 0;

SOCKET Native(NetSocket s)
{
    return static_cast<SOCKET>(s);
}

NetSocket Wrap(SOCKET s)
{
    // INVALID_SOCKET, all bits set, reads as kNoSocket (-1).
    return s == INVALID_SOCKET ? kNoSocket : static_cast<NetSocket>(s);
}

bool SetNonBlocking(SOCKET s)
{
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool SetOption(SOCKET s, int level, int name)
{
    BOOL on = TRUE;
    return setsockopt(s, level, name, reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

}  // namespace

bool NetLibraryStart()
{
    std::lock_guard<std::mutex> hold(libraryLock);
    if (libraryUsers == 0) {
        WSADATA data{};
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            return false;
    }
    ++libraryUsers;
    return true;
}

void NetLibraryStop()
{
    std::lock_guard<std::mutex> hold(libraryLock);
    if (libraryUsers == 0)
        return;
    if (--libraryUsers == 0)
        WSACleanup();
}

NetSocket NetStreamSocket()
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    if (!SetNonBlocking(s) || !SetOption(s, SOL_SOCKET, SO_KEEPALIVE) ||
        !SetOption(s, IPPROTO_TCP, TCP_NODELAY)) {
        closesocket(s);
        return kNoSocket;
    }
    return Wrap(s);
}

bool NetListen(NetSocket listener, uint16_t port, int backlog)
{
    // Not SO_REUSEADDR: on Windows it lets a socket bind a port that another socket is listening on
    // and take its connections, and it is not needed to listen again at once, as connections waiting
    // out TIME_WAIT do not hold the port here. Exclusive use also stops any other program's socket from
    // taking the port over with SO_REUSEADDR while this one listens.
    const SOCKET s = Native(listener);
    if (!SetOption(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE))
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        return false;
    return listen(s, backlog) == 0;
}

NetSocket NetAccept(NetSocket listener, uint32_t* peerAddressNetOrder, uint16_t* peerPort)
{
    sockaddr_in peer{};
    int size = sizeof peer;
    SOCKET s = accept(Native(listener), reinterpret_cast<sockaddr*>(&peer), &size);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    *peerAddressNetOrder = peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
    *peerPort = peer.sin_family == AF_INET ? ntohs(peer.sin_port) : 0;
    // An accepted socket takes the listener's non-blocking mode; said again, as a blocking one would
    // stall the pump.
    if (!SetNonBlocking(s)) {
        closesocket(s);
        return kNoSocket;
    }
    return Wrap(s);
}

NetConnect NetConnectStart(NetSocket s, uint32_t addressNetOrder, uint16_t port)
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = addressNetOrder;
    remote.sin_port = htons(port);
    if (connect(Native(s), reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0)
        return NetConnect::Connected;
    switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
    case WSAEALREADY:
    case WSAEINVAL:  // older stacks' answer to a connect while one is under way
        return NetConnect::Pending;
    case WSAEISCONN:
        return NetConnect::Connected;
    default:
        return NetConnect::Failed;
    }
}

NetConnect NetConnectCheck(NetSocket s)
{
    // Windows reports a failed attempt in the exception set, not as writable.
    const SOCKET socket = Native(s);
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval now{0, 0};
    const int ready = select(0, nullptr, &writable, &failed, &now);
    if (ready == SOCKET_ERROR)
        return NetConnect::Failed;
    if (ready == 0)
        return NetConnect::Pending;
    int error = 0;
    int size = sizeof error;
    if (FD_ISSET(socket, &failed) ||
        getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 || error != 0)
        return NetConnect::Failed;
    return NetConnect::Connected;
}

long NetReceive(NetSocket s, uint8_t* buffer, size_t length)
{
    const int asked = length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(length);
    const int got = recv(Native(s), reinterpret_cast<char*>(buffer), asked, 0);
    if (got >= 0)
        return got;
    return WSAGetLastError() == WSAEWOULDBLOCK ? kNetWouldBlock : -1;
}

long NetSend(NetSocket s, const uint8_t* data, size_t length)
{
    // Windows raises no signal for a peer that has gone; the send just fails.
    if (length > static_cast<size_t>(INT_MAX))
        return -1;
    const int sent = send(Native(s), reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
    return sent == SOCKET_ERROR ? -1 : static_cast<long>(sent);
}

void NetClose(NetSocket s)
{
    if (s == kNoSocket)
        return;
    shutdown(Native(s), SD_BOTH);
    closesocket(Native(s));
}

// Strict dotted decimal, as inet_pton takes it elsewhere: four parts of one to three digits, each at
// most 255, none with a leading zero, nothing before, between or after but the three dots. inet_addr
// would also take octal, hexadecimal and shortened forms ("10.1" is 10.0.0.1), so a mistyped address
// would reach some other machine.
bool NetParseAddress(const char* text, uint32_t* addressNetOrder)
{
    if (text == nullptr)
        return false;
    uint8_t parts[4] = {};
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.')
            return false;
        if (*p < '0' || *p > '9')
            return false;
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            if (digits == 1 && value == 0)
                return false;  // a leading zero
            value = value * 10 + static_cast<unsigned>(*p++ - '0');
            if (++digits > 3 || value > 255)
                return false;
        }
        parts[part] = static_cast<uint8_t>(value);
    }
    if (*p != '\0')
        return false;
    // The bytes in order are the address in network byte order.
    uint32_t address = 0;
    static_assert(sizeof address == sizeof parts, "four bytes of address");
    std::memcpy(&address, parts, sizeof address);
    *addressNetOrder = address;
    return true;
}

int NetWait(const NetWaitItem* items, int count, int ms)
{
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    int watched = 0;
    for (int i = 0; i < count && watched < FD_SETSIZE; ++i) {
        if (items[i].socket == kNoSocket)
            continue;
        const SOCKET s = Native(items[i].socket);
        // A connect attempt ends writable (made) or in the exception set (failed).
        if (items[i].forConnect) {
            FD_SET(s, &writable);
            FD_SET(s, &failed);
        } else {
            FD_SET(s, &readable);
        }
        ++watched;
    }
    // select refuses to wait on no sockets at all.
    if (watched == 0) {
        Sleep(static_cast<DWORD>(ms));
        return 0;
    }
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    const int ready = select(0, &readable, &writable, &failed, &limit);
    // A socket in error is reported ready, so that the service or pump step finds out and mends it.
    return ready != 0 ? 1 : 0;
}
