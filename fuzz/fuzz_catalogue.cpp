// Fuzz target: the message catalogue loader and lookup fed arbitrary message-object files.
#include "fuzz/scratch_file.h"
#include "support/catalogue.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kFuzzFile[] = "fuzz.mo";
constexpr char kKnownFile[] = "known.mo";
constexpr size_t kMaxProbes = 64;    // NUL-terminated pieces of the input tried as keys
constexpr uint32_t kMaxChecked = 256;  // keys of a loaded catalogue checked one by one

// A valid one-entry catalogue, loaded before each input: a rejected input must leave it in place.
constexpr char kKnownKey[] = "Open";
constexpr char kKnownTranslation[] = "Offen";

void Put32(std::vector<uint8_t>& out, uint32_t word)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

std::vector<uint8_t> KnownCatalogue()
{
    std::vector<uint8_t> mo;
    const uint32_t keyLength = sizeof kKnownKey - 1;
    const uint32_t translationLength = sizeof kKnownTranslation - 1;
    Put32(mo, 0x950412DE);
    Put32(mo, 0);
    Put32(mo, 1);   // strings
    Put32(mo, 28);  // key descriptors
    Put32(mo, 36);  // translation descriptors
    Put32(mo, 0);
    Put32(mo, 0);
    Put32(mo, keyLength);
    Put32(mo, 44);
    Put32(mo, translationLength);
    Put32(mo, 44 + keyLength + 1);
    mo.insert(mo.end(), kKnownKey, kKnownKey + keyLength + 1);
    mo.insert(mo.end(), kKnownTranslation, kKnownTranslation + translationLength + 1);
    return mo;
}

uint32_t Word(const uint8_t* p, bool bigEndian)
{
    if (bigEndian)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The C string a descriptor names, or false when it lies outside the input.
bool StringAt(const uint8_t* data, size_t size, uint32_t table, uint32_t i, bool big, std::string& out)
{
    const uint64_t at = uint64_t(table) + uint64_t(i) * 8;
    if (at + 8 > size)
        return false;
    const uint32_t length = Word(data + at, big);
    const uint32_t offset = Word(data + at + 4, big);
    if (uint64_t(offset) + length + 1 > size)
        return false;
    const char* text = reinterpret_cast<const char*>(data + offset);
    out.assign(text, strnlen(text, length));
    return true;
}

// Every key of a catalogue that loaded must be found again, with its own translation where it is unique.
void CheckEveryKeyFound(const uint8_t* data, size_t size)
{
    const bool big = Word(data, false) == 0xDE120495;
    const uint32_t count = Word(data + 8, big);
    const uint32_t keys = Word(data + 12, big);
    const uint32_t translations = Word(data + 16, big);
    std::string previous, key, next, translation;
    for (uint32_t i = 0; i < count && i < kMaxChecked; ++i) {
        if (!StringAt(data, size, keys, i, big, key) || !StringAt(data, size, translations, i, big, translation))
            __builtin_trap();  // the loader accepted a descriptor outside the file
        const bool hasNext = i + 1 < count && StringAt(data, size, keys, i + 1, big, next);
        const bool unique = (i == 0 || previous != key) && (!hasNext || next != key);
        const char* found = Translate(key.c_str());
        if (found == key.c_str())
            __builtin_trap();  // a key of the catalogue is not found
        if (unique && translation != found)
            __builtin_trap();  // found, but with another key's translation
        previous = key;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::vector<uint8_t> known = KnownCatalogue();
    WriteScratchFile(kKnownFile, known.data(), known.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string& dir = ScratchDirectory();
    if (LoadCatalogue(kKnownFile, dir.c_str()) != 1)
        __builtin_trap();
    WriteScratchFile(kFuzzFile, data, size);
    const int result = LoadCatalogue(kFuzzFile, dir.c_str());
    if (result != 1 && result != -2 && result != -3 && result != -4)
        __builtin_trap();

    if (result != 1) {
        const std::string key = kKnownKey;
        if (std::strcmp(Translate(key.c_str()), kKnownTranslation) != 0)
            __builtin_trap();  // a rejected file replaced the catalogue held before
    } else {
        CheckEveryKeyFound(data, size);
    }

    // Every NUL-terminated piece of the input as a key, each in a buffer of its own size.
    size_t start = 0;
    for (size_t probes = 0; start <= size && probes < kMaxProbes; ++probes) {
        const void* end = start < size ? std::memchr(data + start, 0, size - start) : nullptr;
        const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (data + start))
                                             : size - start;
        const std::string key(reinterpret_cast<const char*>(data + start), length);
        const char* text = Translate(key.c_str());
        if (text == nullptr)
            __builtin_trap();
        // A translation comes from the input, or after a rejected input from the catalogue held before.
        const bool fromInput = result == 1;
        if (text != key.c_str() &&
            (fromInput ? std::strlen(text) > size : std::strcmp(text, kKnownTranslation) != 0))
            __builtin_trap();
        start += length + 1;
    }

    FreeCatalogue();
    const std::string key = kKnownKey;
    if (Translate(key.c_str()) != key.c_str())
        __builtin_trap();  // an emptied catalogue still translates
    return 0;
}
