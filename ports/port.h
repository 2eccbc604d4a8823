// Public port interface: ports opened by name, numbered 1 to 32, each with a non-blocking receive ring.
#pragma once
#include <cstdint>
#include <string>

// PortOpen's results. The port layer's own codes are negative, so that none can be taken for the
// operating system's error number that a serial device's failure returns as it is (errno on POSIX,
// GetLastError() on Windows; 0 is then also written to *port).
constexpr int kPortOpened = 0;
constexpr int kPortOpenFailed = -1;      // TCP: a name too long, no socket, or a port not to be listened on
constexpr int kPortTableFull = -2;
constexpr int kPortNoName = -3;
constexpr int kPortBadName = -4;         // not a port name (ports/port_name.h): a path, or a TCP name malformed
constexpr int kPortSystemStopped = -9;   // PortSystemStart has not run
int PortOpen(uint16_t* port, const char* name);

// What a failed open means to the person at the keyboard.
enum class PortFault {
    None,        // opened
    Permission,  // the user may not use the device (Linux: not in the dialout group)
    Busy,        // another program holds the port
    Missing,     // no such device: unplugged, or never there
    Other,
};
// Sorts a PortOpen result; positive results are sorted by the platform's own error numbers.
PortFault PortOpenFault(int result);
// The operating system's own words for a positive result; empty for the port layer's own codes.
std::string PortOpenReason(int result);
void PortClose(uint16_t port);
// All or nothing: 1 when exactly length bytes were copied and consumed, else 0.
int PortRead(uint16_t port, uint8_t* destination, int length);
int PortBytesAvailable(uint16_t port);
int PortTxEmpty(uint16_t port);
// Sleeps until the port may have input that its ring does not hold yet (or a connection needs its
// service step), for at most ms milliseconds; reads nothing. 1: woken by the port; 0: the time passed.
// A port that cannot receive (0, not open, the stub) lets the whole time pass.
int PortWaitReadable(uint16_t port, int ms);
void PortPurge(uint16_t port);
// Whether every byte of a write went out. A TCP client port whose connection is still being made waits for
// it (never past the attempt's deadline) rather than drop the bytes; Failed when it could not be made, when
// the port is 0 or not open, or when the system took only part of the bytes (the rest never went out).
// The stub takes every byte. A length of 0 or less sends nothing and is Sent.
enum class PortWriteResult { Sent, Failed };
PortWriteResult PortWrite(uint16_t port, const uint8_t* data, int length);
PortWriteResult PortWriteByte(uint16_t port, uint8_t value);

// Who is on a TCP server port, which serves one peer at a time: a peer taken, a peer refused because one is
// served already (its connection is closed at once), the peer served gone. peer is its "address:port".
// Called in the thread that runs the port operation that saw it.
enum class PortPeerEvent { Connected, Refused, Gone };
using PortPeerHook = void (*)(uint16_t port, PortPeerEvent event, const char* peer);
// nullptr removes the watcher.
void PortSetPeerHook(PortPeerHook hook);

void PortSystemStart();
void PortSystemStop();
