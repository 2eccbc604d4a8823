// Which names the port layer opens. A serial port is a name in the device folder ("ttyUSB0", "COM3"), never
// a path; a network port is "TCPC_" + a dotted IPv4 address + ':' + a TCP port, or "TCPS_" + a TCP port,
// with nothing after; "STUB" is the stub. PortOpen refuses every other name, and both front ends ask here
// first, so that a wrong name is said as such before anything is opened.
#pragma once

enum class PortNameKind { Refused, Serial, Stub, TcpServer, TcpClient };

// What a port name names; Refused for nullptr, an empty name, a path ('/', '\\', ".." or "."), a control
// character, more than the 99 characters a port keeps, and a TCP name that is not exactly of its form (TCP
// ports 1 to 65535, address parts 0 to 255, no leading zeros).
PortNameKind CheckPortName(const char* name);
