// USB access for port discovery: the libusb 0.1 operations, available only when the library could be loaded.
#pragma once
#include "ports/usb_records.h"

#include <cstddef>
#include <cstdint>

// Loads the library and reads its device tree on the first call; later calls do nothing. Always 1.
int UsbInit();

// The library's own operations with its own arguments and results. Where the library or the entry point
// is missing they answer at once: usb_get_busses and usb_open with null, usb_init with nothing, the
// others with -2. They have C++ linkage, so they can never be mistaken for the library's own symbols.
void usb_init();
int usb_find_busses();
int usb_find_devices();
usb_bus* usb_get_busses();
usb_dev_handle* usb_open(usb_device* device);
int usb_close(usb_dev_handle* handle);
int usb_get_string_simple(usb_dev_handle* handle, int index, char* buffer, size_t length);
int usb_control_msg(usb_dev_handle* handle, int requestType, int request, int value, int index, char* bytes,
                    int size, int timeout);

// A string descriptor as 8-bit text, NUL-terminated within length bytes: the number of characters stored,
// or a negative library error. Characters above U+00FF read as '?'.
int UsbGetString(usb_dev_handle* handle, uint8_t index, char* buffer, int length);
