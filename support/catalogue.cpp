// Message catalogue: a .mo file held whole in memory, looked up by first byte and binary search.
#include "support/catalogue.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

constexpr uint32_t kMagic = 0x950412DE;         // as read from a little-endian file
constexpr uint32_t kMagicSwapped = 0xDE120495;  // the same magic written big-endian
constexpr size_t kHeaderSize = 28;
constexpr size_t kMaxPath = 999;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

struct Catalogue {
    // The file's bytes; every key and translation points into them, each ended by its own NUL.
    std::unique_ptr<char[]> image;
    std::unique_ptr<const char*[]> keys;
    std::unique_ptr<const char*[]> translations;
    int32_t count = 0;
    bool swapped = false;  // the file was written in the opposite byte order
    // Keys beginning with byte c are keys[first[c]] .. keys[last[c]]; first[c] is -1 when there are
    // none. All 256 first bytes have an entry, so no key can index outside the table.
    int32_t first[256];
    int32_t last[256];

    Catalogue()
    {
        for (int32_t& f : first)
            f = -1;
        for (int32_t& l : last)
            l = -1;
    }
};

// The program's one language: loaded by the front end's main before any other thread starts (and by tests
// between their cases), then only read, from any thread, through Translate.
Catalogue current;

// Explicit byte order, so the result does not depend on the machine's.
uint32_t Word(const unsigned char* p, bool bigEndian)
{
    if (bigEndian)
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Points strings[i] at each of the `count` strings that the descriptor table at `table` describes.
// False when the table or a string (with its terminating NUL) lies outside the file.
bool ResolveStrings(const Catalogue& c, uint64_t size, uint32_t table, const char** strings)
{
    const uint64_t tableEnd = uint64_t(table) + uint64_t(c.count) * 8;
    if (tableEnd > size)
        return false;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(c.image.get());
    for (int32_t i = 0; i < c.count; ++i) {
        const unsigned char* descriptor = bytes + table + uint64_t(i) * 8;
        const uint32_t length = Word(descriptor, c.swapped);
        const uint32_t offset = Word(descriptor + 4, c.swapped);
        if (uint64_t(offset) + length + 1 > size || bytes[uint64_t(offset) + length] != 0)
            return false;
        strings[i] = c.image.get() + offset;
    }
    return true;
}

// Fills the tables of a catalogue whose image holds `size` bytes; false when the file is malformed.
bool Index(Catalogue& c, uint64_t size)
{
    const unsigned char* header = reinterpret_cast<const unsigned char*>(c.image.get());
    const uint32_t count = Word(header + 8, c.swapped);
    const uint32_t keyTable = Word(header + 12, c.swapped);
    const uint32_t translationTable = Word(header + 16, c.swapped);
    // The hash table (header words 5 and 6) is not used.
    if (count == 0)
        return true;
    // Each string needs an 8-byte descriptor in both tables: more than that cannot fit in the file.
    if (uint64_t(count) * 16 > size)
        return false;
    c.count = static_cast<int32_t>(count);
    c.keys.reset(new (std::nothrow) const char*[count]);
    c.translations.reset(new (std::nothrow) const char*[count]);
    if (!c.keys || !c.translations)
        return false;
    if (!ResolveStrings(c, size, keyTable, c.keys.get()) ||
        !ResolveStrings(c, size, translationTable, c.translations.get()))
        return false;

    // The lookup relies on the keys being sorted; a catalogue that is not would silently miss translations.
    for (int32_t i = 1; i < c.count; ++i) {
        if (std::strcmp(c.keys[i - 1], c.keys[i]) > 0)
            return false;
    }
    int previous = -1;
    for (int32_t i = 0; i < c.count; ++i) {
        const int byte = static_cast<unsigned char>(c.keys[i][0]);
        if (byte != previous)
            c.first[byte] = i;
        c.last[byte] = i;
        previous = byte;
    }
    return true;
}

}  // namespace

int LoadCatalogue(const char* file, const char* dir)
{
    if (file == nullptr || dir == nullptr)
        return -1;
    char path[kMaxPath + 1];
    const int length = std::snprintf(path, sizeof path, "%s/%s", dir, file);
    if (length < 0 || static_cast<size_t>(length) > kMaxPath)
        return -1;  // a cut path would name another file
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path, "rb"));
    if (!f)
        return -1;
    unsigned char header[kHeaderSize];
    if (std::fread(header, 1, kHeaderSize, f.get()) != kHeaderSize)
        return -2;
    const uint32_t magic = Word(header, false);
    if (magic != kMagic && magic != kMagicSwapped)
        return -3;

    // Everything is built aside and only replaces the catalogue held once the whole file checked out.
    Catalogue next;
    next.swapped = magic == kMagicSwapped;
    if (std::fseek(f.get(), 0, SEEK_END) != 0)
        return -4;
    const long size = std::ftell(f.get());
    if (size < static_cast<long>(kHeaderSize) || std::fseek(f.get(), 0, SEEK_SET) != 0)
        return -4;
    next.image.reset(new (std::nothrow) char[static_cast<size_t>(size)]);
    if (!next.image || std::fread(next.image.get(), 1, static_cast<size_t>(size), f.get()) != static_cast<size_t>(size))
        return -4;
    f.reset();
    if (!Index(next, static_cast<uint64_t>(size)))
        return -4;
    current = std::move(next);
    return 1;
}

const char* Translate(const char* key)
{
    if (key == nullptr || current.count == 0)
        return key;
    int32_t lo = current.first[static_cast<unsigned char>(key[0])];
    if (lo < 0)
        return key;
    int32_t hi = current.last[static_cast<unsigned char>(key[0])];
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int order = std::strcmp(key, current.keys[mid]);
        if (order == 0)
            return current.translations[mid];
        if (order > 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return key;
}

void FreeCatalogue()
{
    current = Catalogue();
}
