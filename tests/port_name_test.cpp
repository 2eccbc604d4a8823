// The port-name rule: a serial port is a name, never a path; a TCP name is exactly of its form; "STUB".
#include "ports/port_name.h"

#include <gtest/gtest.h>

#include <string>

TEST(CheckPortName, NamesAndWhatTheyName)
{
    using K = PortNameKind;
    struct Case {
        std::string name;
        PortNameKind kind;
    };
    const Case cases[] = {
        // Serial names as discovery lists them, on either system.
        {"ttyUSB0", K::Serial},
        {"ttyACM12", K::Serial},
        {"ttyS0", K::Serial},
        {"U_123456_1", K::Serial},
        {"UKEY", K::Serial},
        {"COM3", K::Serial},
        {"stub", K::Serial},
        {"STUB1", K::Serial},
        {"tcpc_1.2.3.4:5", K::Serial},
        {"a.b", K::Serial},
        {std::string(99, 'a'), K::Serial},
        // Paths, and what is no name.
        {"../dev/ttyUSB0", K::Refused},
        {"pts/3", K::Refused},
        {"/dev/ttyUSB0", K::Refused},
        {"ttyUSB0/", K::Refused},
        {"..", K::Refused},
        {".", K::Refused},
        {"tty..0", K::Refused},
        {"..\\COM3", K::Refused},
        {"\\\\.\\COM3", K::Refused},
        {"tty\nUSB0", K::Refused},
        {"ttyUSB0\t", K::Refused},
        {"tty\x7f", K::Refused},
        {"", K::Refused},
        {std::string(100, 'a'), K::Refused},
        // The stub: that name exactly.
        {"STUB", K::Stub},
        // TCP server: a port from 1 to 65535 and nothing after it.
        {"TCPS_1", K::TcpServer},
        {"TCPS_4001", K::TcpServer},
        {"TCPS_65535", K::TcpServer},
        {"TCPS_", K::Refused},
        {"TCPS_0", K::Refused},
        {"TCPS_65536", K::Refused},
        {"TCPS_04001", K::Refused},
        {"TCPS_4001 ", K::Refused},
        {"TCPS_4001x", K::Refused},
        {"TCPS_+4001", K::Refused},
        {"TCPS_http", K::Refused},
        {"TCPS_1234567", K::Refused},
        {"TCPS_99999999999999999999999", K::Refused},
        // TCP client: a dotted IPv4 address, ':' and a port, and nothing after.
        {"TCPC_127.0.0.1:7701", K::TcpClient},
        {"TCPC_192.168.1.50:4001", K::TcpClient},
        {"TCPC_0.0.0.0:1", K::TcpClient},
        {"TCPC_255.255.255.255:65535", K::TcpClient},
        {"TCPC_127.0.0.1:7701junk", K::Refused},
        {"TCPC_127.0.0.1:7701 ", K::Refused},
        {"TCPC_127.0.0.1:7701:1", K::Refused},
        {"TCPC_127.0.0.1", K::Refused},
        {"TCPC_127.0.0.1:", K::Refused},
        {"TCPC_127.0.0.1:0", K::Refused},
        {"TCPC_127.0.0.1:65536", K::Refused},
        {"TCPC_127.0.0.1:07701", K::Refused},
        {"TCPC_localhost:5000", K::Refused},
        {"TCPC_:5000", K::Refused},
        {"TCPC_300.1.1.1:5000", K::Refused},
        {"TCPC_256.0.0.1:5000", K::Refused},
        {"TCPC_127.1:5000", K::Refused},
        {"TCPC_127.0.0.1.1:5000", K::Refused},
        {"TCPC_127.0.0.01:5000", K::Refused},
        {"TCPC_0x7f.0.0.1:5000", K::Refused},
        {"TCPC_127..0.1:5000", K::Refused},
        {"TCPC_ 127.0.0.1:5000", K::Refused},
        {"TCPC_127.0.0.1/24:5000", K::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.name + "\"");
        EXPECT_EQ(CheckPortName(c.name.c_str()), c.kind);
    }
    EXPECT_EQ(CheckPortName(nullptr), K::Refused);
}
