// Linux serial port names: which device directory entries count, judged against a sysfs tree of the test's
// own, and on this machine against the kernel's own list of UARTs.
#include "ports/discovery_linux.h"
#include "tests/port_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Names = std::vector<std::string>;

Names Sorted(Names names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// A device directory with pseudo-terminals and other entries, and a sysfs tty class of the test's own.
class SerialDevices : public ::testing::Test {
protected:
    SerialDevices()
    {
        char pattern[] = "/tmp/dspcal-sys-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            sys_ = pattern;
        sysClassTty_ = sys_ + "/class/tty";
    }
    ~SerialDevices() override
    {
        std::string command = "rm -rf '" + sys_ + "'";
        if (!sys_.empty() && std::system(command.c_str()) != 0)
            ADD_FAILURE() << "could not remove " << sys_;
    }

    void Terminal(const std::string& name) { ptys_.push_back(std::make_unique<porttest::PtyDevice>(dev_, name)); }

    // The kernel's tty entry; with a device behind it and the UART type where given (negative: none).
    void Tty(const std::string& name, bool device = false, int type = -1)
    {
        const std::string tty = sysClassTty_ + "/" + name;
        ASSERT_EQ(std::system(("mkdir -p '" + tty + "'").c_str()), 0);
        if (device) {
            ASSERT_EQ(mkdir((tty + "/device").c_str(), 0755), 0);
        }
        if (type >= 0)
            std::ofstream(tty + "/type") << type << "\n";
    }

    Names List(bool systemRules)
    {
        Names names;
        ListSerialDevices(dev_.Entry(""), systemRules, sysClassTty_, names);
        return Sorted(names);
    }

    porttest::DeviceDir dev_;
    std::string sys_;
    std::string sysClassTty_;
    std::vector<std::unique_ptr<porttest::PtyDevice>> ptys_;
};

TEST_F(SerialDevices, SystemDirectoryListsOnlySerialDevicesTheKernelBacks)
{
    struct Row {
        const char* name;
        bool tty;
        bool device;
        int type;
        bool listed;
        const char* why;
    };
    const Row rows[] = {
        {"ttyS1", true, true, 4, true, "a detected 16550A"},
        {"ttyS2", true, true, 0, false, "placeholder UART (PORT_UNKNOWN)"},
        {"ttyS3", true, false, 4, false, "no device behind the tty"},
        {"ttyS4", true, true, -1, false, "no type in sysfs, and a terminal answers no TIOCGSERIAL"},
        {"ttyS5", false, false, -1, false, "no tty of the kernel"},
        {"ttyUSB0", true, true, -1, true, "USB converter"},
        {"ttyUSB1", false, false, -1, false, "stale node of an unplugged converter"},
        {"ttyACM0", true, true, -1, true, "CDC-ACM"},
        {"ttyAMA0", true, true, -1, true, "ARM UART"},
        {"rfcomm0", true, false, -1, true, "bound Bluetooth serial link"},
        {"U_77", false, false, -1, true, "the maker's own node"},
        {"tty5", true, false, -1, false, "a virtual console"},
        {"ttyUSB1234567890123", true, true, -1, true, "19 characters"},
        {"ttyUSB12345678901234", true, true, -1, false, "20 characters cannot be listed whole"},
    };
    Names expected;
    for (const Row& row : rows) {
        Terminal(row.name);
        if (row.tty)
            Tty(row.name, row.device, row.type);
        if (row.listed)
            expected.push_back(row.name);
    }
    // Not character devices, though named like serial ports.
    std::ofstream(dev_.Entry("ttyUSB9")) << "plain file";
    Tty("ttyUSB9", true);
    ASSERT_EQ(mkdir(dev_.Entry("ttyACM9").c_str(), 0755), 0);
    Tty("ttyACM9", true);

    const Names listed = List(true);
    EXPECT_EQ(listed, Sorted(expected));
    for (const Row& row : rows)
        EXPECT_EQ(std::count(listed.begin(), listed.end(), row.name), row.listed ? 1 : 0) << row.name << ": " << row.why;
}

TEST_F(SerialDevices, WithoutSysfsUartsMustAnswerTheTypeRequest)
{
    Terminal("ttyUSB0");
    Terminal("ttyS1");
    sysClassTty_ = sys_ + "/nowhere";
    EXPECT_EQ(List(true), Names{"ttyUSB0"});
}

TEST_F(SerialDevices, OtherDirectoryListsEveryCharacterDevice)
{
    Terminal("line");
    Terminal("ttyS1");  // no sysfs entry needed here
    ASSERT_EQ(symlink("/dev/null", dev_.Entry("null2").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/ttyUSB0", dev_.Entry("ttyUSB0").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dev_.Entry("a_name_of_twenty_ch").c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", dev_.Entry("a_name_of_twenty_chr").c_str()), 0);
    std::ofstream(dev_.Entry("file")) << "plain file";
    ASSERT_EQ(mkdir(dev_.Entry("sub").c_str(), 0755), 0);
    EXPECT_EQ(List(false), (Names{"a_name_of_twenty_ch", "line", "null2", "ttyS1"}));
}

TEST_F(SerialDevices, MissingDirectoryListsNothing)
{
    Names names;
    ListSerialDevices(dev_.Entry("gone"), false, sysClassTty_, names);
    ListSerialDevices(dev_.Entry("gone"), true, sysClassTty_, names);
    EXPECT_TRUE(names.empty());
}

// The kernel lists every ttyS port it registered with the UART its probe found ("unknown" for none).
TEST(SerialDevicesOfThisMachine, UartsAreExactlyTheDetectedOnes)
{
    std::ifstream proc("/proc/tty/driver/serial");
    std::string line;
    if (!std::getline(proc, line))
        GTEST_SKIP() << "/proc/tty/driver/serial is not readable here";
    std::set<std::string> detected;
    while (std::getline(proc, line)) {
        const size_t colon = line.find(':');
        const size_t uart = line.find("uart:");
        if (colon == std::string::npos || uart == std::string::npos)
            continue;
        const std::string name = "ttyS" + line.substr(0, colon);
        struct stat info;
        if (line.compare(uart, 12, "uart:unknown") != 0 && stat(("/dev/" + name).c_str(), &info) == 0 &&
            S_ISCHR(info.st_mode))
            detected.insert(name);
    }

    Names names;
    ListSerialDevices("/dev", true, "/sys/class/tty", names);
    std::set<std::string> listed;
    for (const std::string& name : names) {
        EXPECT_LE(name.size(), 19u);
        if (name.compare(0, 4, "ttyS") == 0 && name.size() > 4 && std::isdigit(static_cast<unsigned char>(name[4])))
            listed.insert(name);
    }
    EXPECT_EQ(listed, detected);
}

}  // namespace
