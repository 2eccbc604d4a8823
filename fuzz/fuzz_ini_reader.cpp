// Fuzz target: the settings file reader loading arbitrary bytes, then looked up by names of every kind.
#include "fuzz/scratch_file.h"
#include "settings/ini_reader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxNames = 8;  // header names and keys taken from the file for lookups
// The reader takes its file in blocks of this size; a filler this long puts the input across the boundary.
constexpr size_t kReadBlock = 600000;

// Header names and keys as they stand in the text (up to ']', '=', ';' or the line end).
void NamesInText(const std::string& text, std::vector<std::string>& sections, std::vector<std::string>& keys)
{
    size_t at = 0;
    while (at < text.size() && (sections.size() < kMaxNames || keys.size() < kMaxNames)) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line[0] == '[') {
            if (sections.size() < kMaxNames)
                sections.push_back(line.substr(1, line.find_first_of("];") - 1));
        } else if (keys.size() < kMaxNames) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                keys.push_back(line.substr(0, equals));
        }
        at = end + 1;
    }
}

// The checks every lookup must pass, with an output buffer of exactly bufferSize bytes.
void Lookup(TIniReader& reader, const std::string& section, const std::string& key, size_t bufferSize, int radix)
{
    std::unique_ptr<char[]> value(new char[bufferSize > 0 ? bufferSize : 1]);
    const int found = reader.ReadString(section.c_str(), key.c_str(), bufferSize > 0 ? value.get() : nullptr,
                                        bufferSize);
    if (found != 1 && found != 0 && found != -3)
        __builtin_trap();
    if (found == 1 && bufferSize > 0 && std::strlen(value.get()) >= bufferSize)
        __builtin_trap();

    char whole[kIniValueBufferSize];
    if (reader.ReadString(section.c_str(), key.c_str(), whole, sizeof whole) != found)
        __builtin_trap();
    if (found == 1 && std::strlen(whole) > TIniReader::kMaxValue)
        __builtin_trap();

    int16_t number = 0x5A5A;
    if (reader.ReadShort(section.c_str(), key.c_str(), &number, radix) != found)
        __builtin_trap();
    if (found != 1 && number != 0x5A5A)
        __builtin_trap();  // a failed lookup stored a number
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(64);
    const std::string key = input.ConsumeRandomLengthString(64);
    const size_t bufferSize = input.ConsumeIntegralInRange<size_t>(0, 520);
    const int radix = input.ConsumeIntegralInRange<int>(-2, 40);
    const uint8_t flags = input.ConsumeIntegral<uint8_t>();
    const uint8_t shift = input.ConsumeIntegral<uint8_t>();
    const std::string text = input.ConsumeRemainingBytesAsString();

    // Now and then (one input in 16: each costs a 600 kB file) the text sits across the reader's block
    // boundary, behind one long comment line.
    std::string file;
    if ((flags & 0x47) == 0x47) {
        file.assign(kReadBlock - shift, 'x');
        file[0] = ';';
        file[file.size() - 2] = '\r';
        file[file.size() - 1] = '\n';
    }
    file += text;
    const std::string path = WriteScratchFile("fuzz.ini", reinterpret_cast<const uint8_t*>(file.data()), file.size());

    TIniReader reader;
    if (reader.Load(path.c_str()) != 1)
        __builtin_trap();
    if (flags & 0x8) {
        // A second Load adds to what is held.
        const int32_t sections = reader.SectionCount();
        const int32_t entries = reader.EntryCount();
        if (reader.Load(path.c_str()) != 1 || reader.SectionCount() != 2 * sections ||
            reader.EntryCount() != 2 * entries)
            __builtin_trap();
    }

    Lookup(reader, section, key, bufferSize, radix);
    std::vector<std::string> sections;
    std::vector<std::string> keys;
    NamesInText(text, sections, keys);
    for (const std::string& s : sections) {
        Lookup(reader, s, key, bufferSize, radix);
        for (const std::string& k : keys)
            Lookup(reader, s, k, bufferSize, radix);
    }

    if (flags & 0x10) {
        reader.Clear();
        if (reader.SectionCount() != 0 || reader.EntryCount() != 0)
            __builtin_trap();
        char value[kIniValueBufferSize];
        const int expected = section.c_str()[0] == '\0' || key.c_str()[0] != '\0' ? -3 : 0;
        if (reader.ReadString(section.c_str(), key.c_str(), value, sizeof value) != expected)
            __builtin_trap();  // an emptied reader still holds a section
    }
    return 0;
}
