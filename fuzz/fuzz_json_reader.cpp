// The backup's JSON reader: json::Parse over the input with limits taken from its front, and json::ParseFile
// over the rest as a file. Checks that a value taken stays within every limit (depth, string bytes, elements),
// holds strings in valid UTF-8 and keys given once per object; that a refusal says where, within the input;
// and that the file reader agrees with the text reader and refuses a file past its size.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "ctl/json_reader.h"
#include "scratch_file.h"

namespace {

bool ValidUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        if (n > 1) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d >= 0x90))
                return false;
        }
        i += n;
    }
    return true;
}

// enclosing: the arrays and objects around v.
void Check(const json::Value& v, const json::Limits& limits, int enclosing)
{
    const bool container = v.type == json::Type::Array || v.type == json::Type::Object;
    const int depth = enclosing + (container ? 1 : 0);
    if (depth > limits.maxDepth)
        __builtin_trap();
    switch (v.type) {
    case json::Type::String:
        if (v.text.size() > limits.maxString || !ValidUtf8(v.text))
            __builtin_trap();
        break;
    case json::Type::Number:
        if (v.text.empty() || v.text.find_first_not_of("0123456789+-.eE") != std::string::npos)
            __builtin_trap();
        break;
    case json::Type::Array:
        if (v.items.size() > limits.maxElements)
            __builtin_trap();
        for (const json::Value& item : v.items)
            Check(item, limits, depth);
        break;
    case json::Type::Object: {
        if (v.members.size() > limits.maxElements)
            __builtin_trap();
        std::set<std::string> keys;
        for (const auto& [key, member] : v.members) {
            if (key.size() > limits.maxString || !ValidUtf8(key) || !keys.insert(key).second)
                __builtin_trap();
            if (v.Find(key) != &member)
                __builtin_trap();
            Check(member, limits, depth);
        }
        break;
    }
    case json::Type::Null:
    case json::Type::Bool:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    json::Limits limits;
    limits.maxBytes = in.ConsumeIntegralInRange<size_t>(0, 1 << 16);
    limits.maxDepth = in.ConsumeIntegralInRange<int>(1, 40);
    limits.maxString = in.ConsumeIntegralInRange<size_t>(0, 5000);
    limits.maxElements = in.ConsumeIntegralInRange<size_t>(0, 2000);
    const std::string text = in.ConsumeRemainingBytesAsString();

    json::Value value;
    json::Error error;
    const bool parsed = json::Parse(text, &value, &error, limits);
    if (parsed)
        Check(value, limits, 0);
    else if (error.offset > text.size() || error.what.empty())
        __builtin_trap();

    // The same bytes as a file: taken exactly when the text is and it is within the size limit.
    const std::string path =
        WriteScratchFile("backup.json", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    json::Value fromFile;
    std::string reason;
    const bool read = json::ParseFile(path, &fromFile, &reason, limits);
    if (text.size() > limits.maxBytes ? read : read != parsed)
        __builtin_trap();
    if (!read && reason.compare(0, path.size() + 2, path + ": ") != 0)
        __builtin_trap();
    return 0;
}
