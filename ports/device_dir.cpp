// Device directory rule shared by the serial port kind and port discovery.
#include "ports/device_dir.h"

#include <cstdlib>

std::string SerialDeviceDirectory()
{
    const char* dir = std::getenv("DSPCAL_DEV_DIR");
    if (dir != nullptr && dir[0] != '\0')
        return dir;
    return "/dev";
}

std::string SerialDevicePath(const char* name)
{
    return SerialDeviceDirectory() + "/" + name;
}
