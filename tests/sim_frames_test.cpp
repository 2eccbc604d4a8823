// The simulator's own checksum, BCD and frame builders against the protocol's worked examples.
#include <gtest/gtest.h>

#include "sim/frames.h"
#include "sim/raw_client.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(SimFramesTest, ChecksumWorkedExamples)
{
    const uint8_t abc[] = {0x61, 0x62, 0x63};
    const uint8_t zero[] = {0x00};
    const uint8_t ff[] = {0xFF};
    EXPECT_EQ(sim::Checksum(abc, 3), 0xBB);
    EXPECT_EQ(sim::Checksum(zero, 1), 0xFF);
    EXPECT_EQ(sim::Checksum(ff, 1), 0x00);
    EXPECT_EQ(sim::Checksum(abc, 0), -1);
}

TEST(SimFramesTest, FramesAsTheMasterSendsThem)
{
    struct Case {
        const char* what;
        Bytes built;
        Bytes wire;
    } cases[] = {
        {"poll all at 1", sim::SelectFrame(1, 0x8F), {0x60, 0x01, 0x8F, 0xE7}},
        {"status block at 1", sim::SelectFrame(1, 0xF0), {0x60, 0x01, 0xF0, 0x19}},
        {"read 0x3100 ch0 len 1", sim::ReadRequest(1, 0x3100, 0, 1),
         {0x60, 0x01, 0x48, 0x68, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x01, 0xDB}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.built, c.wire) << c.what;
}

TEST(SimFramesTest, AmountsTravelAsBcdOfTenMillilitreSteps)
{
    // 10 000 ml start: 00 00 10 00 with flag 1; 500 000 ml: 00 05 00 00; preset 1 234 560 ml: 12 34 56.
    Bytes start = sim::NozzleCommandFrame(1, 1, 0x01, 1, 10000);
    EXPECT_EQ(Bytes(start.begin() + 4, start.begin() + 11), (Bytes{0x01, 0x01, 0x01, 0x00, 0x00, 0x10, 0x00}));
    Bytes full = sim::NozzleCommandFrame(1, 1, 0x01, 1, 500000);
    EXPECT_EQ(Bytes(full.begin() + 7, full.begin() + 11), (Bytes{0x00, 0x05, 0x00, 0x00}));
    Bytes preset = sim::PresetFrame(1, 2, 1234560, 7);
    EXPECT_EQ(Bytes(preset.begin() + 4, preset.begin() + 11), (Bytes{0x02, 0x00, 0x12, 0x34, 0x56, 0x07, 0x00}));

    const uint8_t good[] = {0x00, 0x12, 0x34};
    const uint8_t bad[] = {0x00, 0x12, 0x3A};
    EXPECT_EQ(sim::GetBcd(good, 3), 1234);
    EXPECT_EQ(sim::GetBcd(bad, 3), -1);
}

TEST(SimFramesTest, BlockAddressesTravelMiddleHighLow)
{
    uint8_t three[3];
    sim::PutBlockAddress(0x88FFFF, three);
    EXPECT_EQ(Bytes(three, three + 3), (Bytes{0xFF, 0x88, 0xFF}));
    EXPECT_EQ(sim::GetBlockAddress(three), 0x88FFFFu);
}

}  // namespace
