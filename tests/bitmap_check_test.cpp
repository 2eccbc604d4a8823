// Bitmap headers that the toolkit's reader may be given, and those it must not be.
#include <gtest/gtest.h>

#include <FL/Fl_BMP_Image.H>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/bitmap_check.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put16(Bytes& b, size_t at, unsigned v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(BitmapCheckTest, AcceptsOnlyHeadersConsistentWithTheFile)
{
    const Bytes logo = ReadAll(fs::path(std::getenv("DSPCAL_BINARY_DIR")) / "app/logo.bmp");
    ASSERT_EQ(logo.size(), 54u + 64u * 64u * 3u);

    struct Case {
        const char* name;
        void (*change)(Bytes&);
        int sound;
    };
    const Case cases[] = {
        {"the logo as built", [](Bytes&) {}, 1},
        {"rows stored top-down", [](Bytes& b) { Put32(b, 22, static_cast<uint32_t>(-64)); }, 1},
        {"one pixel row missing", [](Bytes& b) { b.resize(b.size() - 192); }, 0},
        {"headers only", [](Bytes& b) { b.resize(54); }, 0},
        {"cut inside the header", [](Bytes& b) { b.resize(20); }, 0},
        {"empty file", [](Bytes& b) { b.clear(); }, 0},
        {"not BM", [](Bytes& b) { b[1] = 'A'; }, 0},
        {"width 0", [](Bytes& b) { Put32(b, 18, 0); }, 0},
        {"huge width", [](Bytes& b) { Put32(b, 18, 0x7FFFFFFF); }, 0},
        {"huge negative height", [](Bytes& b) { Put32(b, 22, 0x80000000u); }, 0},
        {"width beyond the rows present", [](Bytes& b) { Put32(b, 18, 65); }, 0},
        {"unknown depth", [](Bytes& b) { Put16(b, 28, 7); }, 0},
        {"unknown header size", [](Bytes& b) { Put32(b, 14, 41); }, 0},
        {"pixels before the headers end", [](Bytes& b) { Put32(b, 10, 20); }, 0},
        {"pixels past the end", [](Bytes& b) { Put32(b, 10, 0x7FFFFFFF); }, 0},
        {"smaller picture, same bytes", [](Bytes& b) { Put32(b, 18, 32); }, 1},
    };
    const fs::path file = fs::temp_directory_path() / ("dspcal-bitmap-" + std::to_string(getpid()) + ".bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = logo;
        c.change(bytes);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        EXPECT_EQ(BitmapLooksSound(file.c_str()), c.sound);
        if (c.sound) {
            // What passes, the toolkit reads into a picture of the stated size.
            Fl_BMP_Image image(file.c_str());
            EXPECT_EQ(image.fail(), 0);
            EXPECT_EQ(image.w(), bytes[18] | bytes[19] << 8);
            EXPECT_EQ(image.h(), 64);
        }
    }
    fs::remove(file);
    EXPECT_EQ(BitmapLooksSound(file.c_str()), 0) << "missing file";
}

}  // namespace
