// Where serial device names live: "/dev", or the directory named by DSPCAL_DEV_DIR (simulated or remapped ports).
#pragma once
#include <string>

std::string SerialDeviceDirectory();
// The device path for a port name: SerialDeviceDirectory() + "/" + name.
std::string SerialDevicePath(const char* name);
