// The fuzz build's stand-in for the libusb 0.1 library: entry points that a fuzz target supplies itself.
#pragma once

// Makes the next UsbInit find a "library" whose entry point name is function (null: the library lacks
// it). Entry points never provided are missing; with none provided the library itself is missing.
void UsbStandInProvide(const char* name, void* function);
