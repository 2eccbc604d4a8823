// Linux source of registered serial port names: the serial devices present in the device directory.
#pragma once
#include <string>
#include <vector>

// Appends the names in directory that can serve as serial ports, in directory order. With systemRules
// (the real "/dev") only serial device names count, and only those the kernel backs with a tty in
// sysClassTty ("/sys/class/tty"); a ttyS name also needs a UART that the kernel detected. Otherwise (a
// directory named by DSPCAL_DEV_DIR) every entry that resolves to a character device counts. Names
// longer than 19 characters are left out, since a shortened name would open nothing.
void ListSerialDevices(const std::string& directory, bool systemRules, const std::string& sysClassTty,
                       std::vector<std::string>& names);
