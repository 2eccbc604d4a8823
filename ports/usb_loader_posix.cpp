// Loads the libusb 0.1 library with dlopen under its Linux name.
#include "ports/usb_loader.h"

#include <cstdlib>
#include <dlfcn.h>

namespace {

constexpr char kLibraryName[] = "libusb-0.1.so.4";

}  // namespace

void* UsbLibraryOpen()
{
    // The tests put a scripted stand-in for the library here; nothing else sets it.
    const char* name = std::getenv("DSPCAL_LIBUSB");
    if (name == nullptr || name[0] == '\0')
        name = kLibraryName;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* UsbLibrarySymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void UsbLibraryClose(void* library)
{
    dlclose(library);
}
