// The list of port names the operator chooses from, built once at start-up.
#pragma once

constexpr int kPortNameListSize = 16;
constexpr int kListedNameSize = 20;  // a name of at most 19 characters and its NUL

extern char PortNameList[kPortNameListSize][kListedNameSize];
extern int PortNameCount;

// Fills PortNameList and PortNameCount: the serial ports the system registers, then the maker's USB
// devices, sorted (numbers that follow the same letters in numeric order). Always 1.
int DiscoverPorts();
