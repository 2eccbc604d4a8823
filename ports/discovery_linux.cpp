// Registered serial port names on Linux: the serial devices that really exist in the device directory.
#include "ports/discovery_linux.h"
#include "ports/device_dir.h"
#include "ports/discovery.h"
#include "ports/discovery_private.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kSystemDeviceDirectory[] = "/dev";
constexpr char kSysClassTty[] = "/sys/class/tty";
constexpr size_t kLongestName = kListedNameSize - 1;

// Kernel names of serial lines: USB converters, CDC-ACM modems, ARM UARTs, bound Bluetooth serial links
// and the 8250 family.
const char* const kKernelSerialPrefixes[] = {"ttyUSB", "ttyACM", "ttyAMA", "rfcomm", "ttyS"};
constexpr char kUartPrefix[] = "ttyS";
// The maker's own driver names its nodes U_ and the device's serial number.
constexpr char kMakerPrefix[] = "U_";

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool IsCharacterDevice(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    int Get() const { return fd_; }

private:
    int fd_;
};

// The UART type the serial core reports (PORT_UNKNOWN for a placeholder); -1 when it cannot be learned.
int UartTypeFromSysfs(const std::string& ttyDirectory)
{
    std::ifstream in(ttyDirectory + "/type");
    int type = -1;
    if (!(in >> type))
        return -1;
    return type;
}

int UartTypeFromDevice(const std::string& devicePath)
{
    FileDescriptor fd(open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        return -1;
    serial_struct info{};
    if (ioctl(fd.Get(), TIOCGSERIAL, &info) != 0)
        return -1;
    return info.type;
}

// The 8250 driver registers a fixed number of ttyS ports (often 32) whether or not a UART answers at
// their addresses; only the type its probe found tells a real port from a placeholder. The type is read
// from sysfs first: that needs no open, which would raise DTR and RTS on a real line and needs the
// dialout group. Newer kernels point the tty's device entry at a serial-core port rather than at the
// 8250 driver, so the type is checked for every ttyS, not only where the driver is named serial8250.
bool IsDetectedUart(const std::string& devicePath, const std::string& ttyDirectory, bool haveSysfs)
{
    int type = -1;
    if (haveSysfs) {
        if (!Exists(ttyDirectory + "/device"))
            return false;
        type = UartTypeFromSysfs(ttyDirectory);
    }
    if (type < 0)
        type = UartTypeFromDevice(devicePath);
    return type > PORT_UNKNOWN;
}

bool IsSystemSerialPort(const char* name, const std::string& devicePath, const std::string& sysClassTty,
                        bool haveSysfs)
{
    if (StartsWith(name, kMakerPrefix))
        return true;
    const bool known = std::any_of(std::begin(kKernelSerialPrefixes), std::end(kKernelSerialPrefixes),
                                   [name](const char* prefix) { return StartsWith(name, prefix); });
    if (!known)
        return false;
    const std::string ttyDirectory = sysClassTty + "/" + name;
    // A node left behind in a static /dev, with no tty of the kernel behind it, is no port.
    if (haveSysfs && !Exists(ttyDirectory))
        return false;
    if (StartsWith(name, kUartPrefix))
        return IsDetectedUart(devicePath, ttyDirectory, haveSysfs);
    return true;
}

}  // namespace

void ListSerialDevices(const std::string& directory, bool systemRules, const std::string& sysClassTty,
                       std::vector<std::string>& names)
{
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
    if (!dir)
        return;
    const bool haveSysfs = systemRules && Exists(sysClassTty);
    while (const dirent* entry = readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strlen(name) > kLongestName)
            continue;
        const std::string path = directory + "/" + name;
        if (!IsCharacterDevice(path))
            continue;
        if (systemRules && !IsSystemSerialPort(name, path, sysClassTty, haveSysfs))
            continue;
        names.emplace_back(name);
    }
}

void AddRegisteredSerialPorts()
{
    const std::string directory = SerialDeviceDirectory();
    std::string bare = directory;
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    std::vector<std::string> names;
    ListSerialDevices(directory, bare == kSystemDeviceDirectory, kSysClassTty, names);
    // Sorted before the list's limit cuts them, so the same ports are kept whatever the directory order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return ComparePortNames(a.c_str(), b.c_str()) < 0;
    });
    for (const std::string& name : names)
        if (!AddPortName(name.c_str()))
            break;
}
