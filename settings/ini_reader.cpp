// Reads a sectioned settings file whole into memory and answers lookups by section and key.
#include "settings/ini_reader.h"

#include <cstdlib>
#include <cstring>

#include "support/numbers.h"

namespace {

constexpr size_t kMaxName = 499;   // header names and keys: the work buffer keeps room for its NUL
constexpr size_t kMaxPiece = 500;  // a key reaching this length is dropped, a value is cut here

char* CopyOf(const char* text, size_t length)
{
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

}  // namespace

TIniReader::TIniReader() : readBuffer(new char[kReadBlock])
{
    line[0] = '\0';
}

TIniReader::~TIniReader()
{
    Clear();
}

int TIniReader::Load(const char* path)
{
    file.reset();
    if (path == nullptr)
        return 0;
    file.reset(std::fopen(path, "rb"));
    if (!file)
        return 0;

    // Keys above the first header of this file belong to no section, whatever an earlier Load held.
    currentSection = -1;
    size_t collected = 0;
    bool comment = false;
    char* const block = readBuffer.get();
    for (;;) {
        const size_t got = std::fread(block, 1, kReadBlock, file.get());
        for (size_t i = 0; i < got; ++i) {
            const char c = block[i];
            if (c == '\r' || c == '\n') {
                if (collected > 0) {
                    line[collected] = '\0';
                    ParseLine(line);
                    collected = 0;
                }
                comment = false;
            } else if (c == ';') {
                comment = true;
            } else if (!comment) {
                line[collected++] = c;
                // An over-long line loses its first kLineMax bytes; the rest is read as a line of its own.
                if (collected == kLineMax)
                    collected = 0;
            }
        }
        // A short block means end of file or a read error; a line cut by a block boundary carries over.
        if (got < kReadBlock)
            break;
    }
    if (std::ferror(file.get()))
        return 0;
    if (collected > 0) {
        line[collected] = '\0';
        ParseLine(line);
    }
    return 1;
}

void TIniReader::ParseLine(const char* text)
{
    if (text[0] == '[') {
        const char* name = text + 1;
        size_t length = 0;
        while (name[length] != '\0' && name[length] != ']' && length < kMaxName)
            ++length;
        AddSection(name, length);
        return;
    }

    size_t keyLength = 0;
    while (text[keyLength] != '=') {
        if (text[keyLength] == '\0')
            return;
        if (++keyLength == kMaxPiece)
            return;
    }
    const char* value = text + keyLength + 1;
    while (keyLength > 1 && text[keyLength - 1] == ' ')
        --keyLength;
    size_t valueLength = 0;
    while (value[valueLength] != '\0' && valueLength < kMaxPiece)
        ++valueLength;
    while (valueLength > 0 && value[valueLength - 1] == ' ')
        --valueLength;
    AddEntry(text, keyLength, value, valueLength);
}

void TIniReader::AddSection(const char* name, size_t length)
{
    char* copy = CopyOf(name, length);
    if (copy != nullptr && sections.Add(copy)) {
        sectionCount = sections.Count();
        currentSection = sectionCount - 1;
    } else {
        // Keys under a header that could not be kept must not land in the section above it.
        std::free(copy);
        currentSection = -1;
    }
}

void TIniReader::AddEntry(const char* key, size_t keyLength, const char* value, size_t valueLength)
{
    IniEntry* entry = static_cast<IniEntry*>(std::malloc(sizeof(IniEntry)));
    if (entry == nullptr)
        return;
    entry->section = currentSection;
    entry->key = CopyOf(key, keyLength);
    entry->value = CopyOf(value, valueLength);
    if (entry->key == nullptr || entry->value == nullptr || !entries.Add(entry)) {
        std::free(entry->key);
        std::free(entry->value);
        std::free(entry);
    }
}

const char* TIniReader::Find(const char* section, const char* key, int* result) const
{
    if (section == nullptr || section[0] == '\0') {
        *result = -3;
        return nullptr;
    }
    if (key == nullptr || key[0] == '\0') {
        *result = 0;
        return nullptr;
    }
    int32_t wanted = -1;
    for (int32_t i = 0; i < sections.Count(); ++i) {
        const char* name = static_cast<const char*>(sections.At(i));
        if (name != nullptr && std::strcmp(name, section) == 0) {
            wanted = i;
            break;
        }
    }
    if (wanted < 0) {
        *result = -3;
        return nullptr;
    }
    for (int32_t i = 0; i < entries.Count(); ++i) {
        const IniEntry* entry = static_cast<const IniEntry*>(entries.At(i));
        if (entry != nullptr && entry->section == wanted && std::strcmp(entry->key, key) == 0) {
            *result = 1;
            return entry->value;
        }
    }
    *result = 0;
    return nullptr;
}

int TIniReader::ReadString(const char* section, const char* key, char* value, size_t valueSize)
{
    int result = 0;
    const char* found = Find(section, key, &result);
    if (found != nullptr && value != nullptr && valueSize > 0) {
        size_t length = std::strlen(found);
        if (length > valueSize - 1)
            length = valueSize - 1;
        std::memcpy(value, found, length);
        value[length] = '\0';
    }
    return result;
}

int TIniReader::ReadShort(const char* section, const char* key, int16_t* number, int radix)
{
    int result = 0;
    const char* found = Find(section, key, &result);
    if (found == nullptr)
        return result;

    const unsigned char* p = reinterpret_cast<const unsigned char*>(found);
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    // Unsigned on purpose: the sum wraps like the 32-bit original instead of overflowing a signed int.
    uint32_t n = 0;
    for (; *p != '\0'; ++p) {
        // ASCII only: a locale set by the toolkit must not turn 8-bit letters into digits.
        const int upper = (*p >= 'a' && *p <= 'z') ? *p - ('a' - 'A') : *p;
        const int digit = DigitValue(upper);
        if (!IsDigitOfRadix(digit, radix))
            break;
        n = n * static_cast<uint32_t>(radix) + static_cast<uint32_t>(digit);
    }
    if (negative)
        n = 0u - n;
    if (number != nullptr)
        *number = static_cast<int16_t>(static_cast<uint16_t>(n));
    return result;
}

void TIniReader::Clear()
{
    for (int32_t i = 0; i < entries.Count(); ++i) {
        IniEntry* entry = static_cast<IniEntry*>(entries.At(i));
        if (entry != nullptr) {
            std::free(entry->key);
            std::free(entry->value);
        }
    }
    entries.FreeAll();
    sections.FreeAll();
    sectionCount = 0;
    currentSection = -1;
}
