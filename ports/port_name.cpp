// The port-name rule. A serial name is joined to the device folder (or to "\\.\" on Windows), so a '/' or a
// ".." in it would open whatever device the path leads to: another user's terminal, say, switched to 4,800
// baud and written to.
#include "ports/port_name.h"
#include "ports/port_private.h"

#include <cstring>

namespace {

constexpr char kStubName[] = "STUB";
constexpr char kServerPrefix[] = "TCPS_";
constexpr char kClientPrefix[] = "TCPC_";
constexpr size_t kLongestName = kPortNameSize - 1;

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal number from 1 to `highest` digits' worth, no sign and no leading zero (0 itself allowed), at
// *text; moves *text past it. false when there is none or it is above highest.
bool TakeNumber(const char** text, unsigned long highest)
{
    const char* p = *text;
    if (!IsDigit(*p))
        return false;
    if (*p == '0' && IsDigit(p[1]))
        return false;
    unsigned long value = 0;
    while (IsDigit(*p)) {
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > highest)
            return false;
        ++p;
    }
    *text = p;
    return true;
}

// A TCP port, 1 to 65535, ending the name.
bool IsTcpPort(const char* text)
{
    const char* p = text;
    return *p != '0' && TakeNumber(&p, 65535) && *p == '\0';
}

// Four dotted parts from 0 to 255, then ':' and a TCP port ending the name.
bool IsAddressAndPort(const char* text)
{
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.')
            return false;
        if (!TakeNumber(&p, 255))
            return false;
    }
    return *p == ':' && IsTcpPort(p + 1);
}

bool IsSerialName(const char* name)
{
    if (std::strcmp(name, ".") == 0 || std::strstr(name, "..") != nullptr)
        return false;
    for (const char* p = name; *p != '\0'; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    }
    return true;
}

}  // namespace

PortNameKind CheckPortName(const char* name)
{
    if (name == nullptr || name[0] == '\0' || std::strlen(name) > kLongestName)
        return PortNameKind::Refused;
    if (std::strcmp(name, kStubName) == 0)
        return PortNameKind::Stub;
    if (StartsWith(name, kServerPrefix))
        return IsTcpPort(name + std::strlen(kServerPrefix)) ? PortNameKind::TcpServer : PortNameKind::Refused;
    if (StartsWith(name, kClientPrefix))
        return IsAddressAndPort(name + std::strlen(kClientPrefix)) ? PortNameKind::TcpClient : PortNameKind::Refused;
    return IsSerialName(name) ? PortNameKind::Serial : PortNameKind::Refused;
}
