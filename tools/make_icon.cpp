// Build-time tool: writes the window icon's picture as a Windows icon file (32 x 32 and 16 x 16, 32-bit
// with alpha) for the executable's resources, so that the repository holds no binary picture.
#include "tools/binary_file.h"
#include "tools/icon_raster.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One icon image: the bitmap header (height doubled for the mask), the colour rows bottom-up in BGRA,
// then the 1-bit transparency mask that older Windows draws with, rows padded to 32 bits.
std::vector<uint8_t> IconImage(const Picture& p)
{
    const uint32_t n = static_cast<uint32_t>(p.size);
    const uint32_t maskRow = (n + 31) / 32 * 4;
    std::vector<uint8_t> out;
    Put32(out, 40);
    Put32(out, n);
    Put32(out, 2 * n);
    Put16(out, 1);
    Put16(out, 32);
    Put32(out, 0);
    Put32(out, n * n * 4 + maskRow * n);
    for (int i = 0; i < 4; ++i)
        Put32(out, 0);
    for (int y = p.size - 1; y >= 0; --y) {
        for (int x = 0; x < p.size; ++x) {
            const Rgba& c = p.pixels[static_cast<size_t>(y * p.size + x)];
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
            out.push_back(c.a);
        }
    }
    for (int y = p.size - 1; y >= 0; --y) {
        std::vector<uint8_t> row(maskRow, 0);
        for (int x = 0; x < p.size; ++x) {
            if (p.pixels[static_cast<size_t>(y * p.size + x)].a < 128)
                row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<uint8_t> IconFile(const std::vector<Picture>& pictures)
{
    std::vector<std::vector<uint8_t>> images;
    for (const Picture& p : pictures)
        images.push_back(IconImage(p));
    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1);  // an icon, not a cursor
    Put16(out, static_cast<unsigned>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<uint8_t>(pictures[i].size));  // 256 would be written as 0
        out.push_back(static_cast<uint8_t>(pictures[i].size));
        out.push_back(0);  // not a palette image
        out.push_back(0);
        Put16(out, 1);
        Put16(out, 32);
        Put32(out, static_cast<uint32_t>(images[i].size()));
        Put32(out, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const std::vector<uint8_t>& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* output = OutputArgument(argc, argv, "usage: make_icon OUTPUT.ico");
    Picture big;
    if (!ParsePicture(big)) {
        std::fprintf(stderr, "make_icon: the built-in icon picture is not a square one-character XPM\n");
        return 1;
    }
    return WriteBinaryFile(output, IconFile({big, Halve(big)}));
}
