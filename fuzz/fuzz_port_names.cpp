// Fuzz target: the port-name order must be a strict weak ordering, and sorting by it must never go astray.
#include "ports/discovery.h"
#include "ports/discovery_private.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<std::string> names;
    while (input.remaining_bytes() > 0 && names.size() < kMaxNames)
        names.push_back(input.ConsumeRandomLengthString(32).c_str());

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
