// UTRK frame layouts and checksum, from the protocol's worked examples.
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Frame(const uint8_t* frame, int size)
{
    return Bytes(frame, frame + size);
}

TEST(FrameChecksum, WorkedExamples)
{
    struct Case {
        Bytes bytes;
        int expected;
    };
    const Case cases[] = {
        {{'a', 'b', 'c'}, 0xBB},
        {{0x00}, 0xFF},
        {{0xFF}, 0x00},
        {{0x60, 0x01, 0x8F}, 0xE7},
        {{0x60, 0x01, 0xF0}, 0x19},
        {{0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x01}, 0xDB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameChecksum(c.bytes.data(), static_cast<int>(c.bytes.size())), c.expected);
}

TEST(FrameChecksum, EmptyOrMissingStringIsMinusOne)
{
    const uint8_t byte = 0x42;
    EXPECT_EQ(FrameChecksum(&byte, 0), -1);
    EXPECT_EQ(FrameChecksum(&byte, -5), -1);
    EXPECT_EQ(FrameChecksum(nullptr, 3), -1);
}

TEST(Frames, SelectFrame)
{
    uint8_t frame[kSelectFrameSize];
    BuildSelectFrame(frame, 0x01, kSelectPollAll);
    EXPECT_EQ(Frame(frame, kSelectFrameSize), (Bytes{0x60, 0x01, 0x8F, 0xE7}));
    BuildSelectFrame(frame, 0x01, kSelectStatusBlock);
    EXPECT_EQ(Frame(frame, kSelectFrameSize), (Bytes{0x60, 0x01, 0xF0, 0x19}));
}

TEST(Frames, BlockRequestCarriesAddressMiddleHighLow)
{
    uint8_t frame[kRequestFrameSize];
    BuildBlockRequest(frame, false, 0x3100, 0x77, 1);
    // A read never carries a data byte.
    EXPECT_EQ(Frame(frame, kRequestFrameSize), (Bytes{0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x01, 0xDB}));

    BuildBlockRequest(frame, true, 0x123456, 0xAB, 200);
    const Bytes head{0x01, 0x00, 0x34, 0x12, 0x56, 0xAB, 200};
    EXPECT_EQ(Frame(frame, 7), head);
    EXPECT_EQ(frame[7], FrameChecksum(head.data(), 7));
}

TEST(Frames, NozzleCommandAndPresetAmounts)
{
    uint8_t frame[kRequestFrameSize];
    // 500 000 ml travels as 50 000 tens of millilitres.
    ASSERT_TRUE(BuildNozzleCommandFrame(frame, 3, 0x01, 1, 50000));
    Bytes head{0x03, 0x01, 0x01, 0x00, 0x05, 0x00, 0x00};
    EXPECT_EQ(Frame(frame, 7), head);
    EXPECT_EQ(frame[7], FrameChecksum(head.data(), 7));

    // 1 234 560 ml as the six digits 12 34 56.
    ASSERT_TRUE(BuildPresetFrame(frame, 2, 123456, 0x5A));
    head = {0x02, 0x00, 0x12, 0x34, 0x56, 0x5A, 0x00};
    EXPECT_EQ(Frame(frame, 7), head);
    EXPECT_EQ(frame[7], FrameChecksum(head.data(), 7));

    ASSERT_TRUE(BuildNozzleCommandFrame(frame, 1, 0x0F, 0, kMaxCommandTens));
    EXPECT_EQ(Frame(frame + 3, 4), (Bytes{0x99, 0x99, 0x99, 0x99}));
}

TEST(Frames, AmountsBeyondTheDigitsAreNotCutOff)
{
    uint8_t frame[kRequestFrameSize] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    const Bytes untouched(frame, frame + kRequestFrameSize);
    EXPECT_FALSE(BuildNozzleCommandFrame(frame, 1, 0x01, 1, kMaxCommandTens + 1));
    EXPECT_FALSE(BuildPresetFrame(frame, 1, kMaxPresetTens + 1, 0));
    EXPECT_EQ(Frame(frame, kRequestFrameSize), untouched);
}

TEST(Frames, WriteDataFrameIsTheTailAndItsChecksum)
{
    const uint8_t data[] = {0x11, 0x22, 0x33};
    uint8_t frame[kMaxBlockLength];
    ASSERT_EQ(BuildWriteDataFrame(frame, data, 3), 3);
    const uint8_t tail[] = {0x22, 0x33};
    EXPECT_EQ(Frame(frame, 3), (Bytes{0x22, 0x33, static_cast<uint8_t>(FrameChecksum(tail, 2))}));

    std::vector<uint8_t> big(kMaxBlockLength + 1, 0x01);
    EXPECT_EQ(BuildWriteDataFrame(frame, big.data(), kMaxBlockLength), kMaxBlockLength);
    EXPECT_EQ(BuildWriteDataFrame(frame, big.data(), kMaxBlockLength + 1), 0);
    EXPECT_EQ(BuildWriteDataFrame(frame, data, 1), 0);
    EXPECT_EQ(BuildWriteDataFrame(frame, nullptr, 3), 0);
}

TEST(Frames, ChannelsThatFitTheirCommandByte)
{
    for (int channel = -2; channel <= 10; ++channel) {
        EXPECT_EQ(IsNozzleChannel(channel), channel >= 1 && channel <= 8) << channel;
        // Channel 8 would turn the write command 0x40 into the read command 0x48.
        EXPECT_EQ(IsBlockChannel(channel), channel >= 0 && channel <= 7) << channel;
    }
}

TEST(Frames, PackedBcd)
{
    uint8_t out[4];
    PutBcd(out, 4, 12345678);
    EXPECT_EQ(Frame(out, 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(GetBcd(out, 4), 12345678u);
    const uint8_t volume[] = {0x00, 0x12, 0x34};
    EXPECT_EQ(GetBcd(volume, 3), 1234u);
}

}  // namespace
