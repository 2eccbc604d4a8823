// Stands in for the run-time loader of the USB library, so the USB layer runs in-process on scripted answers.
#include "fuzz/usb_library_stand_in.h"
#include "ports/usb_loader.h"

#include <cstring>
#include <map>
#include <string>

namespace {

std::map<std::string, void*>& Provided()
{
    static std::map<std::string, void*> functions;
    return functions;
}

int handle;  // only its address is used: the "library" handle

}  // namespace

void UsbStandInProvide(const char* name, void* function)
{
    Provided()[name] = function;
}

void* UsbLibraryOpen()
{
    return Provided().empty() ? nullptr : &handle;
}

void* UsbLibrarySymbol(void*, const char* name)
{
    const auto found = Provided().find(name);
    return found != Provided().end() ? found->second : nullptr;
}

void UsbLibraryClose(void*) {}
