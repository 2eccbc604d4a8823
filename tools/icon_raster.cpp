// The window icon's picture as pixels (see icon_raster.h).
#include "tools/icon_raster.h"
#include "app/app_icon_picture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Reads one XPM colour value: "None" becomes fully transparent, and "#RRGGBB" becomes opaque, so
// "#FF9800" gives r 255, g 152, b 0, a 255.
static bool ParseColour(const char* text, Rgba& out)
{
    if (std::strcmp(text, "None") == 0) {
        out = Rgba{0, 0, 0, 0};
        return true;
    }
    if (text[0] != '#' || std::strlen(text) != 7)
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text + 1, &end, 16);
    // strtoul stops at the first character that is not hex, so a value such as "#12G456" leaves
    // end short of the terminator and is refused.
    if (*end != '\0')
        return false;
    out = Rgba{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 255};
    return true;
}

bool ParsePicture(Picture& picture)
{
    int w = 0, h = 0, colours = 0, perPixel = 0;
    if (kAppIconXpmLines < 1 || std::sscanf(kAppIconXpm[0], "%d %d %d %d", &w, &h, &colours, &perPixel) != 4)
        return false;
    // The width must be even for Halve. The line count must match exactly, so a 32-pixel icon with
    // 5 colours needs 1 + 5 + 32 = 38 lines.
    if (w != h || w <= 0 || w > 256 || w % 2 != 0 || perPixel != 1 || colours <= 0 || colours > 256 ||
        kAppIconXpmLines != 1 + colours + h)
        return false;
    Rgba table[256] = {};
    bool known[256] = {};
    for (int i = 0; i < colours; ++i) {
        const char* line = kAppIconXpm[1 + i];
        char value[16] = {};
        // A colour line is its key character, then " c " and the value. Scanning from line + 1
        // takes at most 15 characters of value.
        if (std::strlen(line) < 4 || std::sscanf(line + 1, " c %15s", value) != 1)
            return false;
        // The cast keeps keys above 127 inside the 256-entry tables. A repeated key takes the
        // colour of its later line.
        const unsigned char key = static_cast<unsigned char>(line[0]);
        if (!ParseColour(value, table[key]))
            return false;
        known[key] = true;
    }
    picture.size = w;
    picture.pixels.clear();
    for (int y = 0; y < h; ++y) {
        const char* row = kAppIconXpm[1 + colours + y];
        if (std::strlen(row) != static_cast<size_t>(w))
            return false;
        for (int x = 0; x < w; ++x) {
            const unsigned char key = static_cast<unsigned char>(row[x]);
            if (!known[key])
                return false;
            picture.pixels.push_back(table[key]);
        }
    }
    return true;
}

Picture Halve(const Picture& big)
{
    Picture small;
    small.size = big.size / 2;
    for (int y = 0; y < small.size; ++y) {
        for (int x = 0; x < small.size; ++x) {
            // Weighting by alpha keeps transparent pixels from darkening edges: one opaque red
            // pixel among three transparent ones gives r = 255*255/255 = 255 and a = 255/4 = 63.
            unsigned r = 0, g = 0, b = 0, a = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const Rgba& p = big.pixels[static_cast<size_t>((2 * y + dy) * big.size + 2 * x + dx)];
                    r += p.r * p.a;
                    g += p.g * p.a;
                    b += p.b * p.a;
                    a += p.a;
                }
            }
            // When all four pixels are transparent there is no colour to average, and this also
            // avoids dividing by zero.
            if (a == 0)
                small.pixels.push_back(Rgba{0, 0, 0, 0});
            else
                small.pixels.push_back(Rgba{static_cast<uint8_t>(r / a), static_cast<uint8_t>(g / a),
                                            static_cast<uint8_t>(b / a), static_cast<uint8_t>(a / 4)});
        }
    }
    return small;
}
