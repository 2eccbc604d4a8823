// Shared by the portable discovery and each platform's source of registered serial port names.
#pragma once

// The manufacturer string every one of the maker's devices (vendor 0x16C0) reports.
extern const char kMakerManufacturer[];

// Sort order of port names: COM names by their number; otherwise byte order, except that where two names
// run into digits after the same text the numbers compare by value (ttyS2 before ttyS10). Negative, 0 or
// positive like strcmp; a strict weak order, so it is safe for std::sort.
int ComparePortNames(const char* a, const char* b);

// Appends a name (at most 19 characters are kept) unless the list is full; false when full.
bool AddPortName(const char* name);

// The platform's pass: adds the serial ports the system registers through AddPortName.
void AddRegisteredSerialPorts();
