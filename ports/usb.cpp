// The USB access layer: each libusb 0.1 entry point resolved on its own, and string descriptors as 8-bit text.
#include "ports/usb.h"
#include "ports/usb_loader.h"

#include <algorithm>
#include <cerrno>

namespace {

// Spelled as the library spells them, so each pointer is looked up under its own name.
struct EntryPoints {
    void (*usb_init)();
    int (*usb_find_busses)();
    int (*usb_find_devices)();
    usb_bus* (*usb_get_busses)();
    usb_dev_handle* (*usb_open)(usb_device*);
    int (*usb_close)(usb_dev_handle*);
    int (*usb_get_string_simple)(usb_dev_handle*, int, char*, size_t);
    int (*usb_control_msg)(usb_dev_handle*, int, int, int, int, char*, int, int);
};

// The loaded libusb, one for the process as the library's own bus and device lists are; loaded and used by
// discovery, on the front end's main (event loop) thread only.
EntryPoints entry{};
void* library = nullptr;
bool loaded = false;

constexpr int kNotAvailable = -2;

constexpr int kStandardDeviceIn = 0x80;
constexpr int kGetDescriptor = 6;
constexpr int kStringDescriptor = 3;
constexpr int kEnglishUnitedStates = 0x0409;
constexpr int kDescriptorTimeoutMs = 5000;
constexpr int kDescriptorBufferSize = 256;

template <typename Function>
void Resolve(Function& slot, const char* name)
{
    slot = reinterpret_cast<Function>(UsbLibrarySymbol(library, name));
}

}  // namespace

int UsbInit()
{
    if (loaded)
        return 1;
    library = UsbLibraryOpen();
    if (library != nullptr) {
        Resolve(entry.usb_init, "usb_init");
        Resolve(entry.usb_find_busses, "usb_find_busses");
        Resolve(entry.usb_find_devices, "usb_find_devices");
        Resolve(entry.usb_get_busses, "usb_get_busses");
        Resolve(entry.usb_open, "usb_open");
        Resolve(entry.usb_close, "usb_close");
        Resolve(entry.usb_get_string_simple, "usb_get_string_simple");
        Resolve(entry.usb_control_msg, "usb_control_msg");
        usb_init();
    }
    usb_find_busses();
    usb_find_devices();
    loaded = true;
    return 1;
}

void UsbUnload()
{
    if (library != nullptr)
        UsbLibraryClose(library);
    library = nullptr;
    entry = EntryPoints{};
    loaded = false;
}

void usb_init()
{
    if (entry.usb_init != nullptr)
        entry.usb_init();
}

int usb_find_busses()
{
    return entry.usb_find_busses != nullptr ? entry.usb_find_busses() : kNotAvailable;
}

int usb_find_devices()
{
    return entry.usb_find_devices != nullptr ? entry.usb_find_devices() : kNotAvailable;
}

usb_bus* usb_get_busses()
{
    return entry.usb_get_busses != nullptr ? entry.usb_get_busses() : nullptr;
}

usb_dev_handle* usb_open(usb_device* device)
{
    return entry.usb_open != nullptr ? entry.usb_open(device) : nullptr;
}

int usb_close(usb_dev_handle* handle)
{
    return entry.usb_close != nullptr ? entry.usb_close(handle) : kNotAvailable;
}

int usb_get_string_simple(usb_dev_handle* handle, int index, char* buffer, size_t length)
{
    if (entry.usb_get_string_simple == nullptr)
        return kNotAvailable;
    return entry.usb_get_string_simple(handle, index, buffer, length);
}

int usb_control_msg(usb_dev_handle* handle, int requestType, int request, int value, int index, char* bytes,
                    int size, int timeout)
{
    if (entry.usb_control_msg == nullptr)
        return kNotAvailable;
    return entry.usb_control_msg(handle, requestType, request, value, index, bytes, size, timeout);
}

int UsbGetString(usb_dev_handle* handle, uint8_t index, char* buffer, int length)
{
    if (buffer == nullptr || length < 1)
        return -EINVAL;

    int result = usb_get_string_simple(handle, index, buffer, static_cast<size_t>(length));
    if (result >= 0) {
        // Whatever the library counted, the text ends inside the caller's buffer.
        result = std::min(result, length - 1);
        buffer[result] = '\0';
        return result;
    }

    // Some devices answer only the plain descriptor request. Zeroed, so that a reply too short to carry
    // the type byte reads as "not a string descriptor" rather than as stale memory.
    uint8_t reply[kDescriptorBufferSize] = {};
    result = usb_control_msg(handle, kStandardDeviceIn, kGetDescriptor, (kStringDescriptor << 8) + index,
                             kEnglishUnitedStates, reinterpret_cast<char*>(reply), kDescriptorBufferSize,
                             kDescriptorTimeoutMs);
    if (result < 0)
        return result;
    if (reply[1] != kStringDescriptor) {
        buffer[0] = '\0';
        return 0;
    }

    // UTF-16LE units after the two-byte header, which counts as unit 0.
    const int received = std::min(result, kDescriptorBufferSize);
    const int units = std::min<int>(reply[0], received) / 2;
    int stored = 0;
    for (int unit = 1; unit < units && stored < length - 1; ++unit) {
        const uint8_t low = reply[2 * unit];
        const uint8_t high = reply[2 * unit + 1];
        buffer[stored++] = high == 0 ? static_cast<char>(low) : '?';
    }
    buffer[stored] = '\0';
    return stored;
}
