// Header checks of a Windows bitmap file.
#include "app/bitmap_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

unsigned Le16(const uint8_t* p)
{
    return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8;
}

constexpr int kFileHeader = 14;
constexpr uint32_t kCoreHeader = 12;  // the old OS/2 form: 16-bit width and height
constexpr uint32_t kUncompressed = 0;
constexpr uint32_t kBitfields = 3;

}  // namespace

int BitmapLooksSound(const char* path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return 0;
    if (std::fseek(file.get(), 0, SEEK_END) != 0)
        return 0;
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return 0;

    uint8_t header[kFileHeader + 40] = {};
    const size_t got = std::fread(header, 1, sizeof header, file.get());
    if (got < kFileHeader + kCoreHeader || header[0] != 'B' || header[1] != 'M')
        return 0;
    const uint32_t pixelOffset = Le32(header + 10);
    const uint32_t infoSize = Le32(header + 14);
    long width;
    long height;
    unsigned depth;
    uint32_t compression = kUncompressed;
    if (infoSize == kCoreHeader) {
        width = static_cast<long>(Le16(header + 18));
        height = static_cast<long>(Le16(header + 20));
        depth = Le16(header + 24);
    } else if (infoSize == 40 || infoSize == 52 || infoSize == 56 || infoSize == 64 || infoSize == 108 ||
               infoSize == 124) {
        if (got < kFileHeader + 40)
            return 0;
        width = static_cast<int32_t>(Le32(header + 18));
        height = static_cast<int32_t>(Le32(header + 22));
        depth = Le16(header + 28);
        compression = Le32(header + 30);
    } else {
        return 0;
    }
    height = std::labs(height);  // negative: rows stored top-down
    if (width < 1 || width > kMaxBitmapSide || height < 1 || height > kMaxBitmapSide)
        return 0;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32)
        return 0;
    if (pixelOffset < kFileHeader + infoSize || pixelOffset >= static_cast<unsigned long>(size))
        return 0;
    if (compression == kUncompressed || compression == kBitfields) {
        const long rowBytes = (width * static_cast<long>(depth) + 31) / 32 * 4;
        if (static_cast<long>(pixelOffset) + rowBytes * height > size)
            return 0;
    }
    return 1;
}
