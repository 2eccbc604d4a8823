// The port tests' Windows piece, for the tests that run under wine: the test's own start of the socket
// library, and the loopback sockets of port_test_common.h over Windows Sockets.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "port_test_common.h"
// Every Windows port test looks into the port table's slots (SlotOf), the serial one too.
#include "port_tcp_test_support.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace porttest {

// The test's own use of the socket library, beside the port layer's.
class Winsock {
public:
    Winsock()
    {
        WSADATA data{};
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        EXPECT_TRUE(started_);
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    ~Winsock()
    {
        if (started_)
            WSACleanup();
    }

private:
    bool started_ = false;
};

// --- The loopback sockets declared in port_test_common.h ---------------------------------------------
// A Win64 SOCKET is a 64-bit handle: TestSocket holds it whole, and INVALID_SOCKET reads as -1 there.

inline SOCKET AsSocket(TestSocket s)
{
    return static_cast<SOCKET>(s);
}

inline sockaddr_in Ipv4(ULONG host, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(host);
    return a;
}

inline TestSocket SocketOpen()
{
    return static_cast<TestSocket>(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
}

inline void SocketClose(TestSocket s)
{
    closesocket(AsSocket(s));
}

inline void SocketNonBlocking(TestSocket s)
{
    u_long on = 1;
    ioctlsocket(AsSocket(s), FIONBIO, &on);
}

inline int SocketConnect(TestSocket s, uint16_t loopbackPort)
{
    const sockaddr_in to = Ipv4(INADDR_LOOPBACK, loopbackPort);
    return connect(AsSocket(s), reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// No SO_REUSEADDR: on Windows it would let the listener take a port another socket holds.
inline int SocketBindListener(TestSocket s, uint16_t loopbackPort)
{
    const sockaddr_in at = Ipv4(INADDR_LOOPBACK, loopbackPort);
    return bind(AsSocket(s), reinterpret_cast<const sockaddr*>(&at), sizeof at);
}

inline int SocketBindAny(TestSocket s, uint16_t port)
{
    const sockaddr_in any = Ipv4(INADDR_ANY, port);
    return bind(AsSocket(s), reinterpret_cast<const sockaddr*>(&any), sizeof any);
}

inline int SocketListen(TestSocket s, int backlog)
{
    return listen(AsSocket(s), backlog);
}

inline TestSocket SocketAccept(TestSocket listener)
{
    return static_cast<TestSocket>(accept(AsSocket(listener), nullptr, nullptr));
}

inline long SocketSend(TestSocket s, const uint8_t* data, size_t length)
{
    return send(AsSocket(s), reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
}

inline long SocketReceive(TestSocket s, uint8_t* buffer, size_t length)
{
    return recv(AsSocket(s), reinterpret_cast<char*>(buffer), static_cast<int>(length), 0);
}

// Orderly or by a reset: either ends the connection.
inline bool SocketEnded(TestSocket s)
{
    char byte;
    const int n = recv(AsSocket(s), &byte, 1, 0);
    return n == 0 || (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK);
}

inline uint16_t SocketLocalPort(TestSocket s)
{
    sockaddr_in local{};
    int size = sizeof local;
    if (getsockname(AsSocket(s), reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

inline void SocketResetOnClose(TestSocket s)
{
    linger hard{1, 0};
    setsockopt(AsSocket(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

inline int SocketError()
{
    return WSAGetLastError();
}

inline unsigned ProcessId()
{
    return static_cast<unsigned>(GetCurrentProcessId());
}

}  // namespace porttest
