// Public port interface: ports opened by name, numbered 1 to 32, each with a non-blocking receive ring.
#pragma once
#include <cstdint>

// 0 opened (number written to *port); 9 port system not started; 1 table full; 3 empty name;
// serial: the operating system's error code (and 0 written to *port); TCP: -1.
int PortOpen(uint16_t* port, const char* name);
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
void PortWrite(uint16_t port, const uint8_t* data, int length);
void PortWriteByte(uint16_t port, uint8_t value);

void PortSystemStart();
void PortSystemStop();
