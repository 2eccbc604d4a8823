// The window icon's picture as pixels, for the build-time tools that write it as a Windows icon and as
// the desktop's PNG icons.
#pragma once
#include <cstdint>
#include <vector>

struct Rgba {
    uint8_t r, g, b, a;
};

struct Picture {
    int size = 0;
    std::vector<Rgba> pixels;  // rows top to bottom
};

// The icon is kept as a square XPM with one character a pixel and "#RRGGBB" or "None" colours; anything
// else is refused rather than drawn wrong.
bool ParsePicture(Picture& picture);
// Half the size, each pixel the alpha-weighted mean of four, as the toolkit's own small icon is made.
Picture Halve(const Picture& big);
