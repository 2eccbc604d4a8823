// Platform side of the USB access layer: finding the libusb 0.1 library and its entry points at run time.
#pragma once

// The library handle, or null when the library is not installed.
void* UsbLibraryOpen();
// An entry point of the loaded library, or null when it lacks that name.
void* UsbLibrarySymbol(void* library, const char* name);
void UsbLibraryClose(void* library);

// Forgets the loaded library and every entry point, so the next UsbInit loads afresh. The program loads
// once and never unloads; this exists for the tests, which load a different library in each case.
void UsbUnload();
