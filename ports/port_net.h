// Non-blocking IPv4 stream sockets for the TCP port kinds; each platform supplies one implementation.
#pragma once
#include <cstddef>
#include <cstdint>

// Wide enough for any platform's socket: a Win64 SOCKET is a 64-bit handle, and a socket cut down to
// 32 bits would name some other object. Either platform's invalid socket reads as -1 here.
using NetSocket = intptr_t;
constexpr NetSocket kNoSocket = -1;

// Paired per port, like the platform's socket library start and clean-up.
bool NetLibraryStart();
void NetLibraryStop();

// Non-blocking, keep-alive, no send coalescing; kNoSocket on failure.
NetSocket NetStreamSocket();
// Binds every local address at port (reusable at once after a close) and listens.
bool NetListen(NetSocket listener, uint16_t port, int backlog);
// A waiting client as a non-blocking socket, or kNoSocket when none waits; with it, the client's IPv4
// address (network byte order) and TCP port (host byte order).
NetSocket NetAccept(NetSocket listener, uint32_t* peerAddressNetOrder, uint16_t* peerPort);

enum class NetConnect { Connected, Pending, Failed };
NetConnect NetConnectStart(NetSocket s, uint32_t addressNetOrder, uint16_t port);
// Without waiting: Connected only when the attempt really succeeded, Failed when it was refused or erred.
NetConnect NetConnectCheck(NetSocket s);

constexpr long kNetWouldBlock = -2;
// Bytes received, 0 when the peer has closed, kNetWouldBlock when nothing waits, -1 on error.
long NetReceive(NetSocket s, uint8_t* buffer, size_t length);
// One send of everything: the bytes the system took, from the first (fewer than offered when it had no
// room for the rest), or -1 on error, would-block included. Never raises a signal.
long NetSend(NetSocket s, const uint8_t* data, size_t length);
// One socket to wait on: for input (or a client to accept), or, with forConnect, for a connect attempt
// to end either way.
struct NetWaitItem {
    NetSocket socket;
    bool forConnect;
};
// Sleeps until one of count sockets is ready as asked, or in error, at most ms milliseconds.
// 1: a socket is ready; 0: the time passed (with no sockets, the whole time).
int NetWait(const NetWaitItem* items, int count, int ms);

// Shuts both directions down and closes.
void NetClose(NetSocket s);

// A dotted-decimal IPv4 address in network byte order; false when the text is not one.
bool NetParseAddress(const char* text, uint32_t* addressNetOrder);
