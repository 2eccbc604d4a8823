// Fuzz target: the in-place settings writer may change one region of a file only, and the reader finds its value.
#include "fuzz/scratch_file.h"
#include "settings/ini_reader.h"
#include "settings/ini_writer.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The writer streams its file in blocks of this size; a filler this long puts the input across the boundary.
constexpr size_t kWriteBlock = 60000;
// Limits within which the reader sees a file exactly as the writer does (no line reaches the reader's
// 512-character line limit, even after the edit).
constexpr size_t kWellFormedName = 100;
constexpr size_t kWellFormedLine = 300;

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

// Where the file changed: after == before[0, a) + middle + before[b, n).
class Edit {
public:
    Edit(const std::string& before, const std::string& after) : before(before), after(after)
    {
        const size_t shorter = std::min(before.size(), after.size());
        while (prefix < shorter && before[prefix] == after[prefix])
            ++prefix;
        while (suffix < shorter && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
            ++suffix;
    }

    // True when the file after is the file before with [a, b) replaced by middle.
    bool Is(size_t a, size_t b, const std::string& middle) const
    {
        return a <= b && b <= before.size() && after.size() == before.size() - (b - a) + middle.size() &&
               a <= prefix && before.size() - b <= suffix && after.compare(a, middle.size(), middle) == 0;
    }

    size_t Prefix() const { return prefix; }
    size_t Suffix() const { return suffix; }

private:
    const std::string& before;
    const std::string& after;
    size_t prefix = 0;
    size_t suffix = 0;
};

// The writer may have: appended the section, inserted the key line after a line end, or rewritten one
// value in place (the text after an '=' up to ';', a line end or the end of the file).
bool IsOneAllowedEdit(const std::string& before, const std::string& after, const std::string& section,
                      const std::string& key, const std::string& value)
{
    const std::string keyLine = key + "=" + value + "\r\n";
    const size_t n = before.size();
    const Edit edit(before, after);
    if (edit.Is(n, n, "\r\n[" + section + "]\r\n" + keyLine) || edit.Is(n, n, "\r\n" + keyLine))
        return true;

    const size_t low = n - std::min(n, edit.Suffix());
    for (size_t a = std::max<size_t>(low, 1); a <= edit.Prefix() && a <= n; ++a) {
        if (IsLineEnd(before[a - 1]) && edit.Is(a, a, keyLine))
            return true;
    }

    // A rewritten value starts after an '=' (any of a line's, since the key may hold '=' itself) that lies
    // within the unchanged prefix, and ends where the value does.
    size_t b = 0;
    for (size_t a = 1; a <= edit.Prefix() && a <= n; ++a) {
        if (before[a - 1] != '=')
            continue;
        if (b < a) {
            b = a;
            while (b < n && before[b] != ';' && !IsLineEnd(before[b]))
                ++b;
        }
        const size_t oldLength = b - a;
        std::string written = value;
        if (value.size() < oldLength)
            written.append(oldLength - value.size(), ' ');
        if (edit.Is(a, b, written))
            return true;
    }
    return false;
}

bool HasAny(const std::string& text, const char* bytes)
{
    return text.find_first_of(bytes) != std::string::npos;
}

// Names and a file within which the reader and the writer agree on every header and key line.
bool IsWellFormed(const std::string& file, const std::string& section, const std::string& key,
                  const std::string& value)
{
    if (section.size() > kWellFormedName || key.size() > kWellFormedName || value.size() > kWellFormedName)
        return false;
    if (HasAny(section, "\r\n;]") || HasAny(key, "\r\n;=") || HasAny(value, "\r\n;"))
        return false;
    if (key[0] == '[' || key.back() == ' ' || (!value.empty() && value.back() == ' '))
        return false;
    if (file.find('\0') != std::string::npos)
        return false;
    // Line by line as the reader collects them: comments dropped, none too long, and no line that the
    // reader takes for the key but the writer does not ("key  =").
    size_t at = 0;
    while (at < file.size()) {
        size_t end = at;
        while (end < file.size() && !IsLineEnd(file[end]))
            ++end;
        std::string line = file.substr(at, end - at);
        line = line.substr(0, line.find(';'));
        if (line.size() > kWellFormedLine)
            return false;
        if (line.compare(0, key.size(), key) == 0) {
            size_t i = key.size();
            while (i < line.size() && line[i] == ' ')
                ++i;
            if (i > key.size() && i < line.size() && line[i] == '=')
                return false;
        }
        at = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    // As C strings: that is all the writer sees of them.
    const std::string section = input.ConsumeRandomLengthString(64).c_str();
    const std::string key = input.ConsumeRandomLengthString(64).c_str();
    const std::string value = input.ConsumeRandomLengthString(300).c_str();
    const uint8_t flags = input.ConsumeIntegral<uint8_t>();
    const uint8_t shift = input.ConsumeIntegral<uint8_t>();
    std::string before = input.ConsumeRemainingBytesAsString();

    // Now and then the text sits across the writer's block boundary, behind one long comment line.
    if ((flags & 0x7) == 0x7) {
        std::string filler(kWriteBlock - shift, 'x');
        filler[0] = ';';
        filler[filler.size() - 2] = '\r';
        filler[filler.size() - 1] = '\n';
        before = filler + before;
    }
    const bool missing = (flags & 0x38) == 0x38;
    std::string path = ScratchDirectory() + "/fuzz.ini";
    if (missing)
        unlink(path.c_str());
    else
        path = WriteScratchFile("fuzz.ini", reinterpret_cast<const uint8_t*>(before.data()), before.size());

    const int result = IniWriteString(path.c_str(), section.c_str(), key.c_str(), value.c_str());
    std::string after;
    const bool exists = ReadWholeFile(path, after);

    if (section.empty() || key.empty()) {
        if (result != 0 || exists == missing || (exists && after != before))
            __builtin_trap();  // an empty name touched the file
        return 0;
    }
    if (result != 1 || !exists)
        __builtin_trap();
    if (missing) {
        if (after != "[" + section + "]\r\n" + key + "=" + value + "\r\n")
            __builtin_trap();
        return 0;
    }
    if (!IsOneAllowedEdit(before, after, section, key, value))
        __builtin_trap();  // bytes outside the edited value and the inserted line changed

    if (IsWellFormed(before, section, key, value)) {
        TIniReader reader;
        char found[kIniValueBufferSize];
        if (reader.Load(path.c_str()) != 1 ||
            reader.ReadString(section.c_str(), key.c_str(), found, sizeof found) != 1 || value != found)
            __builtin_trap();  // the reader does not find what was written
    }
    return 0;
}
