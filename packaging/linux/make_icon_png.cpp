// Build-time tool: writes the window icon's picture as PNG files for the desktop's icon theme (the picture
// at its own size and at half of it), so that the repository holds no binary picture.
#include "tools/binary_file.h"
#include "tools/icon_raster.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t Crc32(const uint8_t* data, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

void Chunk(std::vector<uint8_t>& out, const char type[5], const std::vector<uint8_t>& data)
{
    PutBe32(out, static_cast<uint32_t>(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    PutBe32(out, Crc32(&out[start], out.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks: the pictures are a few kilobytes, and this needs
// no compression library on the build machine.
std::vector<uint8_t> ZlibStored(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    size_t at = 0;
    do {
        const size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        const bool last = at + n == raw.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < raw.size());
    uint32_t a = 1, b = 0;
    for (uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    PutBe32(out, (b << 16) | a);
    return out;
}

// 8-bit RGBA, no interlace; every row with filter type 0.
std::vector<uint8_t> PngFile(const Picture& p)
{
    std::vector<uint8_t> header;
    PutBe32(header, static_cast<uint32_t>(p.size));
    PutBe32(header, static_cast<uint32_t>(p.size));
    header.insert(header.end(), {8, 6, 0, 0, 0});
    std::vector<uint8_t> raw;
    for (int y = 0; y < p.size; ++y) {
        raw.push_back(0);
        for (int x = 0; x < p.size; ++x) {
            const Rgba& c = p.pixels[static_cast<size_t>(y * p.size + x)];
            raw.insert(raw.end(), {c.r, c.g, c.b, c.a});
        }
    }
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Chunk(out, "IHDR", header);
    Chunk(out, "IDAT", ZlibStored(raw));
    Chunk(out, "IEND", {});
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_icon_png FULL.png HALF.png\n");
        return 2;
    }
    Picture full;
    if (!ParsePicture(full)) {
        std::fprintf(stderr, "make_icon_png: the built-in icon picture is not a square one-character XPM\n");
        return 1;
    }
    if (WriteBinaryFile(argv[1], PngFile(full)) != 0)
        return 1;
    return WriteBinaryFile(argv[2], PngFile(Halve(full)));
}
