// What the discovery and USB tests share on every platform: the scripted stand-in for the USB library
// (tests/fake_libusb.h), environment variables, and serial ports that the system registers for the test
// alone. Each platform's part is in discovery_test_support_<platform>.cpp.
#pragma once
#include "ports/discovery.h"
#include "ports/discovery_private.h"
#include "ports/usb.h"
#include "ports/usb_loader.h"
#include "tests/fake_libusb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace discoverytest {

using Names = std::vector<std::string>;

// A library name under which nothing can be loaded.
extern const char kMissingLibrary[];

void SetVariable(const char* name, const std::string& value);
void ClearVariable(const char* name);

// A function of the stand-in library, looked up in the copy the layer has loaded; null while none is.
void* FakeSymbol(const char* library, const char* name);

inline int FakeCount(const char* library, const char* name)
{
    auto count = reinterpret_cast<fake_usb_count_fn>(FakeSymbol(library, name));
    return count != nullptr ? count() : -1;
}

inline std::string FakeLog(const char* library)
{
    auto log = reinterpret_cast<fake_usb_log_fn>(FakeSymbol(library, FAKE_USB_LOG));
    return log != nullptr ? log() : "";
}

// The serial ports the system registers, these and no others, while the object lives: nodes in a device
// directory of the test's own on Linux, values of the serial device map in a registry tree of the test's
// own on Windows.
class RegisteredPorts {
public:
    RegisteredPorts();
    ~RegisteredPorts();
    RegisteredPorts(const RegisteredPorts&) = delete;
    RegisteredPorts& operator=(const RegisteredPorts&) = delete;

    void Add(const std::string& name);
    // Where they are kept: the device directory, or the key under HKEY_CURRENT_USER that stands in for
    // HKEY_LOCAL_MACHINE.
    std::string Where() const;
    // The platform's serial port with this number (ttyS2, COM2).
    static std::string Numbered(int number);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Discovery against the stand-in library (FAKE_LIBUSB, defined by the build), with no serial ports
// registered but those a test adds.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        UsbUnload();
        SetVariable("DSPCAL_LIBUSB", FAKE_LIBUSB);
    }
    void TearDown() override
    {
        UsbUnload();
        ClearVariable("DSPCAL_LIBUSB");
        ClearVariable("DSPCAL_FAKE_USB");
    }

    // One of the maker's devices, with more fields after the manufacturer.
    static std::string Maker(const std::string& fields)
    {
        return std::string("dev;mfr=") + kMakerManufacturer + ";" + fields + "\n";
    }

    Names Discover(const std::string& tree)
    {
        UsbUnload();
        SetVariable("DSPCAL_FAKE_USB", tree);
        EXPECT_EQ(DiscoverPorts(), 1);
        if (FakeSymbol(FAKE_LIBUSB, FAKE_USB_OPEN_HANDLES) != nullptr) {
            EXPECT_EQ(FakeCount(FAKE_USB_OPEN_HANDLES), 0) << "a device was left open";
        }
        return Listed();
    }

    static Names Listed()
    {
        EXPECT_GE(PortNameCount, 0);
        EXPECT_LE(PortNameCount, kPortNameListSize);
        Names names;
        for (int i = 0; i < PortNameCount && i < kPortNameListSize; ++i) {
            EXPECT_LT(std::strlen(PortNameList[i]), static_cast<size_t>(kListedNameSize));
            names.emplace_back(PortNameList[i]);
        }
        return names;
    }

    static int FakeCount(const char* name) { return discoverytest::FakeCount(FAKE_LIBUSB, name); }
    static std::string FakeLog() { return discoverytest::FakeLog(FAKE_LIBUSB); }

    RegisteredPorts registered_;
};

}  // namespace discoverytest
