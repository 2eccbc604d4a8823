// Fuzz target: the port-name order must be a strict weak ordering, and sorting by it must never go astray;
// the port-name rule takes no path and only TCP names written exactly as their numbers print.
#include "ports/discovery.h"
#include "ports/discovery_private.h"
#include "ports/port_name.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxNames = 40;    // beyond 16, std::sort leaves insertion sort and relies on the order
constexpr size_t kCheckedNames = 6;  // all triples of the first few names are checked

int Sign(int order)
{
    return (order > 0) - (order < 0);
}

int Compare(const std::string& a, const std::string& b)
{
    return Sign(ComparePortNames(a.c_str(), b.c_str()));
}

void CheckTriple(const std::string& a, const std::string& b, const std::string& c)
{
    const int ab = Compare(a, b);
    const int bc = Compare(b, c);
    const int ac = Compare(a, c);
    // Less-than is transitive, and so is being equivalent (neither less).
    if (ab < 0 && bc < 0 && ac >= 0)
        __builtin_trap();
    if (ab == 0 && bc == 0 && ac != 0)
        __builtin_trap();
    // Equivalence carries the order: a ~ b and b < c give a < c, a < b and b ~ c give a < c.
    if (ab == 0 && bc < 0 && ac >= 0)
        __builtin_trap();
    if (ab < 0 && bc == 0 && ac >= 0)
        __builtin_trap();
}

// What the rule takes is a name: no path, no control character, within the port's 99 characters; a TCP name
// is the one its own numbers print to, in range.
void CheckNameRule(const std::string& name)
{
    const PortNameKind kind = CheckPortName(name.c_str());
    if (kind == PortNameKind::Refused)
        return;
    if (name.empty() || name.size() > 99)
        __builtin_trap();
    unsigned a = 0, b = 0, c = 0, d = 0, port = 0;
    char printed[64] = {};
    switch (kind) {
    case PortNameKind::Stub:
        if (name != "STUB")
            __builtin_trap();
        break;
    case PortNameKind::Serial:
        if (name == "." || name.find("..") != std::string::npos || name.find_first_of("/\\") != std::string::npos ||
            name.rfind("TCPC_", 0) == 0 || name.rfind("TCPS_", 0) == 0 || name == "STUB")
            __builtin_trap();
        for (char ch : name)
            if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
                __builtin_trap();
        break;
    case PortNameKind::TcpServer:
        if (std::sscanf(name.c_str(), "TCPS_%5u", &port) != 1 || port < 1 || port > 65535)
            __builtin_trap();
        std::snprintf(printed, sizeof printed, "TCPS_%u", port);
        if (name != printed)
            __builtin_trap();
        break;
    case PortNameKind::TcpClient:
        if (std::sscanf(name.c_str(), "TCPC_%3u.%3u.%3u.%3u:%5u", &a, &b, &c, &d, &port) != 5 || a > 255 || b > 255 ||
            c > 255 || d > 255 || port < 1 || port > 65535)
            __builtin_trap();
        std::snprintf(printed, sizeof printed, "TCPC_%u.%u.%u.%u:%u", a, b, c, d, port);
        if (name != printed)
            __builtin_trap();
        break;
    case PortNameKind::Refused:
        break;
    }
}

// And every TCP name printed from numbers in range is taken; with anything but a digit after it, it is not.
void CheckPrintedNames(FuzzedDataProvider& input)
{
    const unsigned a = input.ConsumeIntegral<uint8_t>(), b = input.ConsumeIntegral<uint8_t>();
    const unsigned c = input.ConsumeIntegral<uint8_t>(), d = input.ConsumeIntegral<uint8_t>();
    const unsigned port = input.ConsumeIntegralInRange<unsigned>(1, 65535);
    const char tail = input.ConsumeIntegral<char>();
    char client[64];
    char server[32];
    std::snprintf(client, sizeof client, "TCPC_%u.%u.%u.%u:%u", a, b, c, d, port);
    std::snprintf(server, sizeof server, "TCPS_%u", port);
    if (CheckPortName(client) != PortNameKind::TcpClient || CheckPortName(server) != PortNameKind::TcpServer)
        __builtin_trap();
    const bool digit = tail >= '0' && tail <= '9';
    if (tail != '\0' && !digit &&
        (CheckPortName((std::string(client) + tail).c_str()) != PortNameKind::Refused ||
         CheckPortName((std::string(server) + tail).c_str()) != PortNameKind::Refused))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    CheckPrintedNames(input);
    std::vector<std::string> names;
    while (input.remaining_bytes() > 0 && names.size() < kMaxNames)
        names.push_back(input.ConsumeRandomLengthString(32).c_str());

    for (const std::string& name : names)
        CheckNameRule(name);

    const size_t checked = std::min(names.size(), kCheckedNames);
    for (size_t i = 0; i < checked; ++i) {
        if (Compare(names[i], names[i]) != 0)
            __builtin_trap();  // irreflexive
        for (size_t j = 0; j < checked; ++j) {
            if (Compare(names[i], names[j]) != -Compare(names[j], names[i]))
                __builtin_trap();  // antisymmetric
            for (size_t k = 0; k < checked; ++k)
                CheckTriple(names[i], names[j], names[k]);
        }
    }

    // Sorted as discovery sorts: the result is ordered and holds the same names.
    std::vector<std::string> sorted = names;
    const auto less = [](const std::string& a, const std::string& b) {
        return ComparePortNames(a.c_str(), b.c_str()) < 0;
    };
    std::sort(sorted.begin(), sorted.end(), less);
    if (!std::is_sorted(sorted.begin(), sorted.end(), less))
        __builtin_trap();
    std::vector<std::string> a = names;
    std::vector<std::string> b = sorted;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b)
        __builtin_trap();

    // And into the list itself, where names are cut to 19 characters.
    std::memset(PortNameList, 0, sizeof PortNameList);
    PortNameCount = 0;
    for (const std::string& name : names)
        if (!AddPortName(name.c_str()))
            break;
    if (PortNameCount != static_cast<int>(std::min<size_t>(names.size(), kPortNameListSize)))
        __builtin_trap();
    std::vector<std::string> listed(PortNameList, PortNameList + PortNameCount);
    for (const std::string& name : listed)
        if (name.size() >= kListedNameSize)
            __builtin_trap();
    std::sort(listed.begin(), listed.end(), less);
    if (!std::is_sorted(listed.begin(), listed.end(), less))
        __builtin_trap();
    return 0;
}
