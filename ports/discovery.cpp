// Port discovery: the registered serial ports, then the maker's USB devices, as one sorted list of names.
#include "ports/discovery.h"
#include "ports/discovery_private.h"
#include "ports/usb.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// The one list the operator chooses from: the window's list and dspctl's "ports" show it, and an index into it
// names a port. Filled and read on the front end's main (event loop) thread only.
char PortNameList[kPortNameListSize][kListedNameSize];
int PortNameCount;

const char kMakerManufacturer[] = "CNG Dispenser Systems";

namespace {

constexpr uint16_t kMakerVendorId = 0x16C0;

// Vendor requests: device to host, vendor type, device recipient.
constexpr int kVendorRequestIn = 0xC0;
constexpr int kRequestSerialNumber = 32;
constexpr int kRequestChannelCount = 35;
constexpr int kSerialNumberReplySize = 8;
constexpr int kVendorTimeoutMs = 1000;
constexpr uint32_t kNoSerialNumber = 0xFFFFFFFF;

constexpr int kStringBufferSize = 256;

enum DeviceKind : uint8_t {
    kNotUsb = 0,
    kUsbKey = 1,
    kRs485Converter = 2,
    kKeyboard = 3,
    kRfidReader = 4,
    kOtherDevice = 255,
};

struct ProductKind {
    const char* product;
    DeviceKind kind;
};

const ProductKind kProductKinds[] = {
    {"Alder", kUsbKey},
    {"Birchwood", kRs485Converter},
    {"Rowan", kKeyboard},
    {"Damson", kRfidReader},
};

struct UsbDetails {
    uint8_t deviceKind;
    uint8_t channelCount;
    uint32_t serialNumber;
};

// What one discovery learns on its way, gone when it ends.
struct DiscoveryPass {
    // One record per list entry, read only while discovery runs (by the "UKEY" rule).
    UsbDetails usbDetails[kPortNameListSize] = {};
    // How many entries the registered-port pass made; the USB pass follows them.
    int registeredCount = 0;
};

DeviceKind KindOfProduct(const char* product)
{
    for (const ProductKind& row : kProductKinds)
        if (std::strcmp(product, row.product) == 0)
            return row.kind;
    return kOtherDevice;
}

bool ListFull()
{
    return PortNameCount >= kPortNameListSize;
}

bool ListHoldsKeyOrConverter(const DiscoveryPass& pass)
{
    for (int i = 0; i < PortNameCount; ++i)
        if (pass.usbDetails[i].deviceKind == kUsbKey || pass.usbDetails[i].deviceKind == kRs485Converter)
            return true;
    return false;
}

void AddUsbName(DiscoveryPass& pass, const char* name, const UsbDetails& details)
{
    // The maker's driver may already have registered the device as a serial port under this very name;
    // list it once, with what the device told about itself.
    for (int i = 0; i < pass.registeredCount; ++i) {
        if (std::strcmp(PortNameList[i], name) == 0) {
            pass.usbDetails[i] = details;
            return;
        }
    }
    if (ListFull())
        return;
    pass.usbDetails[PortNameCount] = details;
    AddPortName(name);
}

// An open device that is closed on every way out.
class OpenDevice {
public:
    explicit OpenDevice(usb_device* device) : handle_(usb_open(device)) {}
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    ~OpenDevice() { Close(); }

    usb_dev_handle* Handle() const { return handle_; }
    void Close()
    {
        if (handle_ != nullptr)
            usb_close(handle_);
        handle_ = nullptr;
    }

private:
    usb_dev_handle* handle_;
};

bool ReadString(usb_dev_handle* handle, uint8_t index, char (&text)[kStringBufferSize])
{
    return index != 0 && UsbGetString(handle, index, text, kStringBufferSize) >= 0;
}

uint32_t ReadSerialNumber(usb_dev_handle* handle)
{
    uint8_t reply[kSerialNumberReplySize] = {};
    const int got = usb_control_msg(handle, kVendorRequestIn, kRequestSerialNumber, 0, 0,
                                    reinterpret_cast<char*>(reply), kSerialNumberReplySize, kVendorTimeoutMs);
    if (got < 1)
        return kNoSerialNumber;
    // Little-endian; bytes the reply did not carry count as 0.
    uint32_t serial = 0;
    for (int i = 0; i < 4 && i < got; ++i)
        serial |= static_cast<uint32_t>(reply[i]) << (8 * i);
    return serial;
}

void ExamineDevice(DiscoveryPass& pass, usb_device* device)
{
    if (device->descriptor.idVendor != kMakerVendorId)
        return;
    OpenDevice open(device);
    usb_dev_handle* handle = open.Handle();
    if (handle == nullptr)
        return;

    char text[kStringBufferSize];
    if (!ReadString(handle, device->descriptor.iManufacturer, text) || std::strcmp(text, kMakerManufacturer) != 0)
        return;
    if (!ReadString(handle, device->descriptor.iProduct, text))
        return;

    UsbDetails details{};
    details.deviceKind = KindOfProduct(text);
    details.serialNumber = ReadSerialNumber(handle);

    uint8_t channels = 0;
    const int got = usb_control_msg(handle, kVendorRequestIn, kRequestChannelCount, 0, 0,
                                    reinterpret_cast<char*>(&channels), 1, kVendorTimeoutMs);
    open.Close();
    if (got < 1)
        return;
    details.channelCount = channels;

    char name[kListedNameSize];
    const unsigned long serial = details.serialNumber;
    if (channels == 0) {
        if (!ListHoldsKeyOrConverter(pass))
            AddUsbName(pass, "UKEY", details);
    } else if (channels == 1) {
        std::snprintf(name, sizeof name, "U_%lu", serial);
        AddUsbName(pass, name, details);
    } else {
        std::snprintf(name, sizeof name, "U_%lu_1", serial);
        AddUsbName(pass, name, details);
        std::snprintf(name, sizeof name, "U_%lu_2", serial);
        AddUsbName(pass, name, details);
    }
}

void AddUsbDevices(DiscoveryPass& pass)
{
    UsbInit();
    for (usb_bus* bus = usb_get_busses(); bus != nullptr; bus = bus->next) {
        for (usb_device* device = bus->devices; device != nullptr; device = device->next) {
            ExamineDevice(pass, device);
            if (ListFull())
                return;
        }
    }
}

void SortList()
{
    std::vector<std::string> names(PortNameList, PortNameList + PortNameCount);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return ComparePortNames(a.c_str(), b.c_str()) < 0;
    });
    for (int i = 0; i < PortNameCount; ++i)
        std::snprintf(PortNameList[i], kListedNameSize, "%s", names[static_cast<size_t>(i)].c_str());
}

bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

size_t DigitRun(const unsigned char* s)
{
    size_t n = 0;
    while (IsDigit(s[n]))
        ++n;
    return n;
}

// Two runs of decimal digits by value, without converting them, so no length can overflow.
int CompareNumbers(const unsigned char* a, size_t lengthA, const unsigned char* b, size_t lengthB)
{
    while (lengthA > 0 && *a == '0') {
        ++a;
        --lengthA;
    }
    while (lengthB > 0 && *b == '0') {
        ++b;
        --lengthB;
    }
    if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
    const int order = std::memcmp(a, b, lengthA);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

int ComparePortNames(const char* a, const char* b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);

    if (std::strncmp(a, "COM", 3) == 0 && std::strncmp(b, "COM", 3) == 0) {
        const int order = CompareNumbers(x + 3, DigitRun(x + 3), y + 3, DigitRun(y + 3));
        if (order != 0)
            return order;
        // Equal numbers: the general order below only settles ties, so the result is the same every run.
    }

    size_t i = 0;
    while (x[i] != '\0' && x[i] == y[i])
        ++i;
    if (x[i] == y[i])
        return 0;
    // Back to the start of the digits the names share at the difference: there both carry a number.
    size_t start = i;
    while (start > 0 && IsDigit(x[start - 1]))
        --start;
    if (IsDigit(x[start]) && IsDigit(y[start])) {
        const int order = CompareNumbers(x + start, DigitRun(x + start), y + start, DigitRun(y + start));
        if (order != 0)
            return order;
    }
    return x[i] < y[i] ? -1 : 1;
}

bool AddPortName(const char* name)
{
    if (ListFull())
        return false;
    std::snprintf(PortNameList[PortNameCount], kListedNameSize, "%.19s", name);
    ++PortNameCount;
    return true;
}

int DiscoverPorts()
{
    std::memset(PortNameList, 0, sizeof PortNameList);
    PortNameCount = 0;
    AddRegisteredSerialPorts();
    DiscoveryPass pass;
    pass.registeredCount = PortNameCount;

    if (!ListFull())
        AddUsbDevices(pass);

    if (PortNameCount >= 2)
        SortList();
    return 1;
}
