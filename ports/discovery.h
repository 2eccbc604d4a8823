// The list of port names the operator chooses from, built at start-up and again each time the window's list
// is opened.
#pragma once

constexpr int kPortNameListSize = 16;
constexpr int kListedNameSize = 20;  // a name of at most 19 characters and its NUL

extern char PortNameList[kPortNameListSize][kListedNameSize];
extern int PortNameCount;

// Fills PortNameList and PortNameCount: the serial ports the system registers, then the maker's USB
// devices, sorted (numbers that follow the same letters in numeric order). Always 1.
int DiscoverPorts();
