// Registered serial port names on Windows: the port names that serial drivers enter in the registry's
// serial device map.
//
// The Windows NT 4 way of asking for COM1 to COM99 by value name is left out, and with it the version
// check that chose it: a 64-bit program never runs on a system that old, and the version that
// GetVersionExA reports on Windows 8.1 and later is whatever the program's manifest claims, not the truth.
#include "ports/discovery_win32.h"
#include "ports/discovery.h"
#include "ports/discovery_private.h"

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

namespace {

constexpr char kSerialDeviceMap[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
constexpr size_t kLongestName = kListedNameSize - 1;
// Data longer than this holds no name the list could take whole.
constexpr DWORD kDataSize = 80;
// The longest value name the registry allows, and its NUL. The value name is the driver's device object,
// which says nothing about the port, so no length of it may hide a port.
constexpr DWORD kValueNameSize = 16384;

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey()
    {
        if (key_ != nullptr)
            RegCloseKey(key_);
    }

    bool Open(HKEY root, const char* path) { return RegOpenKeyExA(root, path, 0, KEY_READ, &key_) == ERROR_SUCCESS; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

void ListSerialDeviceMap(std::vector<std::string>& names)
{
    RegistryKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, kSerialDeviceMap))
        return;
    DWORD values = 0;
    if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS)
        return;

    std::vector<char> valueName(kValueNameSize);
    for (DWORD index = 0; index < values; ++index) {
        DWORD valueNameSize = kValueNameSize;
        BYTE data[kDataSize];
        DWORD dataSize = sizeof data;
        DWORD type = REG_NONE;
        const LONG result =
            RegEnumValueA(key.Get(), index, valueName.data(), &valueNameSize, nullptr, &type, data, &dataSize);
        if (result == ERROR_NO_MORE_ITEMS)
            break;  // values removed since the count was taken
        // ERROR_MORE_DATA: the data does not fit, so it is no name the list can hold.
        if (result != ERROR_SUCCESS)
            continue;
        std::string name;
        if (PortNameFromRegistryData(type, data, std::min<DWORD>(dataSize, sizeof data), name))
            names.push_back(name);
    }
}

}  // namespace

bool PortNameFromRegistryData(unsigned long type, const unsigned char* data, unsigned long size, std::string& name)
{
    if (type != REG_SZ || data == nullptr)
        return false;
    const char* text = reinterpret_cast<const char*>(data);
    const size_t length = static_cast<size_t>(std::find(text, text + size, '\0') - text);
    if (length == 0 || length > kLongestName)
        return false;
    name.assign(text, length);
    return true;
}

void AddRegisteredSerialPorts()
{
    std::vector<std::string> names;
    ListSerialDeviceMap(names);
    // Sorted before the list's limit cuts them, so the same ports are kept whatever the registry's order;
    // a name two drivers claim is listed once.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return ComparePortNames(a.c_str(), b.c_str()) < 0;
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names)
        if (!AddPortName(name.c_str()))
            break;
}
