// Build-time tool: draws the window's 64 x 64 logo and writes it as a 24-bit Windows bitmap.
#include "tools/binary_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 64;

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kBackground{255, 255, 255};
constexpr Rgb kBorder{11, 61, 145};
constexpr Rgb kField{21, 101, 192};
constexpr Rgb kDrop{255, 255, 255};
constexpr Rgb kFlame{255, 152, 0};

// The same gas drop and flame as the window icon, in a rounded square, at twice its scale.
Rgb PixelAt(int x, int y)
{
    const double cx = (x + 0.5) / 2.0;
    const double cy = (y + 0.5) / 2.0;
    const double n = kSize / 2.0;
    const double corner = 3.5;
    const double dx = std::fmax(std::fmax(corner - cx, 0.0), cx - (n - corner));
    const double dy = std::fmax(std::fmax(corner - cy, 0.0), cy - (n - corner));
    if (dx * dx + dy * dy > corner * corner)
        return kBackground;
    const bool inDrop = std::hypot(cx - 16, cy - 20) <= 8 || (cy >= 5 && cy < 20 && std::fabs(cx - 16) <= (cy - 5) / 15 * 7.6);
    if (inDrop) {
        const bool inFlame = std::hypot(cx - 16, cy - 22) <= 3.6 || (cy >= 14 && cy < 22 && std::fabs(cx - 16) <= (cy - 14) / 8 * 3.4);
        return inFlame ? kFlame : kDrop;
    }
    if (cx < 1 || cy < 1 || cx > n - 1 || cy > n - 1)
        return kBorder;
    return kField;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* output = OutputArgument(argc, argv, "usage: make_logo OUTPUT.bmp");
    const uint32_t rowBytes = kSize * 3;  // 192: already a multiple of 4, no row padding
    const uint32_t pixelBytes = rowBytes * kSize;
    const uint32_t headerBytes = 14 + 40;
    std::vector<uint8_t> file;
    file.push_back('B');
    file.push_back('M');
    Put32(file, headerBytes + pixelBytes);
    Put32(file, 0);
    Put32(file, headerBytes);
    Put32(file, 40);
    Put32(file, kSize);
    Put32(file, kSize);  // positive height: rows stored bottom-up
    Put16(file, 1);
    Put16(file, 24);
    Put32(file, 0);  // no compression
    Put32(file, pixelBytes);
    Put32(file, 2835);  // 72 dpi
    Put32(file, 2835);
    Put32(file, 0);
    Put32(file, 0);
    for (int y = kSize - 1; y >= 0; --y) {
        for (int x = 0; x < kSize; ++x) {
            const Rgb p = PixelAt(x, y);
            file.push_back(p.b);
            file.push_back(p.g);
            file.push_back(p.r);
        }
    }
    return WriteBinaryFile(output, file);
}
